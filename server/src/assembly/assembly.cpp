/*
 * Builds the application for one workspace. The data folder and the `sf` program are resolved
 * through an injected environment, and one CLI gateway and one git runner are created. These are
 * wired, together with the progress reporter and session log, into the ports of `AppPorts`; a few
 * more ports are attached through the `App`'s `with_` calls. `make_app_factory` captures a single
 * result cache, so every assembly it builds shares CLI results, while each build reads the
 * environment anew.
 */
#include "assembly/assembly.h"

#include "app/app.h"
#include "assembly/cli_preparation_gateway.h"
#include "assembly/git_repository_ports.h"
#include "assembly/metadata_deploy_ports.h"
#include "assembly/org_catalogue_ports.h"
#include "assembly/permission_ports.h"
#include "assembly/record_ports.h"
#include "assembly/retrieval_ports.h"
#include "cli/cli_locator.h"
#include "cli/process_runner.h"
#include "data/bundles/target_health_fix.h"
#include "data/preparation/org_preparation.h"
#include "domain/environment_variables.h"
#include "endpoint_memory.h"
#include "platform/system_path.h"

namespace wrenfold {

// Binds the real environment-variable reader and the file startability check; tests build an
// `AssemblyEnvironment` with their own functions instead.
AssemblyEnvironment process_assembly_environment() {
    return AssemblyEnvironment{&read_env_var, &is_startable_file};
}

AppAssembly build_app_assembly(const std::string& workspace_root,
                               std::shared_ptr<ProgressReporter> progress,
                               std::shared_ptr<SessionLogger> session_logger,
                               std::shared_ptr<CliResultCache> cli_cache,
                               const AssemblyEnvironment& environment) {
    // A null reporter is replaced so every port below receives a usable one.
    if (!progress) {
        progress = new_progress_reporter();
    }
    // Read once here: later changes of the environment do not move the data folder or `sf`.
    const std::optional<std::filesystem::path> data_folder =
        resolve_user_data_folder(environment.environment);
    // The folder may be empty; the header says the memory then remembers nothing.
    auto endpoint_memory = std::make_shared<FileEndpointMemory>(data_folder);

    const CliPlatform platform = current_cli_platform();
    // Discovery looks at PATH and HOME, then at the platform's fixed locations, following the
    // platform's rules, and uses `sf_probe` to test candidates.
    SfDiscoveryInput discovery{environment.environment("PATH"), environment.environment("HOME"),
                               fixed_sf_locations(platform), sf_rule_set(platform)};
    std::string program = locate_sf_cli(discovery, environment.sf_probe);
    // The git runner logs through the same session log as the CLI gateway.
    auto git_runner = make_shared_git_runner(session_logger);
    // A single gateway serves every CLI-backed port. `cli_cache` is copied into it here and moved
    // into the result only at the end; moving it earlier would hand the gateway an empty pointer.
    auto gateway = std::make_shared<const CliGateway>(
        std::move(program), std::make_shared<const ProcessRunner>(), session_logger, cli_cache);

    AppPorts ports;
    ports.bundle_listing = make_bundle_listing_port(progress, gateway);
    ports.constraint_model_listing = make_constraint_model_listing_port(progress, gateway);
    ports.org_catalog = make_org_catalog_port(progress, gateway);
    ports.object_catalog = make_object_catalog_port(progress, gateway);
    ports.metadata_listing = make_metadata_listing_port(progress, gateway);
    ports.apex_class_listing = make_apex_class_listing_port(progress, gateway);
    // Besides the gateway, this port gets the dependency discovery service that does the work.
    ports.dependency_query =
        make_dependency_query_port(progress, gateway, org_dependency_discovery_service());
    ports.org_info = make_org_info_port(gateway);
    ports.text_sanitizer = make_text_sanitizer_port();
    ports.record_name_selection = record_name_selection_port();
    ports.field_catalog = make_field_catalog_port(gateway);
    ports.user_permission_catalog = make_user_permission_catalog_port(gateway);
    // The permission set catalog is given the function that lists the org's permission set
    // entries.
    ports.permission_set_catalog =
        make_permission_set_catalog_port(gateway, list_org_permission_set_entries);
    ports.external_key_field_catalog = make_external_key_field_catalog_port(gateway);
    // The git ports share the runner, and through it the session log.
    ports.git_repository_inspection = make_git_repository_inspection_port(git_runner);
    ports.git_repository_probe = make_git_repository_probe_port(git_runner);
    ports.git_repository_init = make_git_repository_init_port(git_runner);
    ports.git_branch = make_git_branch_port(git_runner);
    // The picker, a comparison's export and the review's checks read each side once between them.
    const auto repository_sides = new_repository_side_cache();
    ports.git_component_listing =
        make_git_component_listing_port(progress, git_runner, repository_sides);
    ports.git_document_writer =
        make_git_document_writer_port(progress, git_runner, repository_sides);
    ports.git_left_out_additions = make_git_left_out_additions_port(git_runner, repository_sides);
    ports.git_deploy = make_git_deploy_port(progress, git_runner, workspace_root);
    ports.repository_container_listing = make_repository_container_listing_port(git_runner);
    ports.repository_container_file = make_repository_container_file_port(git_runner);
    // The workspace folder is captured as the client gave it; the ports derive their workspace
    // settings from it on every call.
    ports.workspace_preparation = make_workspace_preparation_port(workspace_root);
    ports.manifest_retrieval = make_manifest_retrieval_port(progress, gateway, workspace_root);
    // This port retrieves Layout; a second retrieval for CustomField is installed as the default
    // on the `App` below.
    ports.object_retrieval = make_object_retrieval_port(MetadataType::Layout, progress, gateway,
                                                        git_runner, workspace_root);
    ports.local_document_reader = make_local_document_reader_port();
    // The retrieval and merge functions are passed in, so the ports hold no permission logic of
    // their own.
    ports.permission_retrieval = make_permission_retrieval_port(gateway, git_runner, workspace_root,
                                                                retrieve_org_permission_containers);
    ports.permission_merge = make_permission_merge_port(merge_requested_permission_documents);
    // The deploy and FLS ports take the workspace as a filesystem path, converted from the
    // client's text.
    ports.single_package_deploy = make_single_package_deploy_port(
        platform::path_from_text(workspace_root), progress, gateway, git_runner, session_logger);
    ports.fls_synchronization = make_fls_synchronization_port(
        platform::path_from_text(workspace_root), progress, gateway, git_runner, session_logger);
    ports.permission_transfer_plan =
        make_permission_transfer_plan_port(progress, gateway, git_runner);
    ports.deploy_outcome_log = make_deploy_outcome_log_port(session_logger);
    // One record context backs every record-based port, so they all share the same gateway,
    // progress and log.
    const RecordPortContext record_context{progress, gateway, session_logger};
    // Record gateways are built from that context and shared by the Revenue Cloud document and
    // bundle graph ports.
    const RecordGatewayFactory record_gateways = cli_record_gateways(record_context);
    ports.revenue_cloud_documents = make_revenue_cloud_document_port(progress, record_gateways);
    ports.bundle_graph = make_bundle_graph_port(record_gateways);
    ports.target_health_check =
        make_target_health_check_port(record_context, target_health_check_service());
    ports.target_health_fix = make_target_health_fix_port(record_context, &fix_target_health);
    ports.bundle_transfer = make_bundle_transfer_port(record_context, bundle_transfer_service());
    ports.constraint_model_transfer =
        make_constraint_model_transfer_port(record_context, constraint_model_transfer_service());
    // The one preparation gateway of the application, shared by the two org preparation ports.
    const auto preparation_gateway = std::make_shared<const CliPreparationGateway>(
        workspace_root, gateway, progress, session_logger, org_preparation_services());
    // The `App` is built by value, extended through chained `with_` calls, then moved into shared
    // ownership. Both org preparation ports share one gateway: the first surveys and the second
    // applies.
    auto app = std::make_shared<App>(
        App(std::move(ports))
            .with_default_object_retrieval(make_object_retrieval_port(
                MetadataType::CustomField, progress, gateway, git_runner, workspace_root))
            .with_quick_deploy(make_quick_deploy_port(progress, gateway, workspace_root,
                                                      quick_deploy_service(gateway, progress)))
            .with_org_login(make_org_login_port(progress, gateway))
            .with_org_preparation(
                make_org_preparation_port(preparation_gateway,
                                          shared_preparation_report(&survey_org_preparation)),
                make_org_preparation_port(preparation_gateway,
                                          shared_preparation_report(&apply_org_preparation)))
            .with_expression_set_versions(
                make_expression_set_version_listing_port(gateway),
                make_expression_set_version_activation_port(gateway, session_logger)));

    return AppAssembly{std::move(app), std::move(cli_cache), std::move(endpoint_memory)};
}

// The cache is captured by value, so every assembly the factory produces holds the same cache.
AppFactory make_app_factory(std::shared_ptr<CliResultCache> cli_cache) {
    return [cli_cache](const std::string& workspace_root,
                       std::shared_ptr<ProgressReporter> progress,
                       std::shared_ptr<SessionLogger> session_logger) {
        // Each call passes the live process environment, so every build resolves the data folder
        // and `sf` again.
        return build_app_assembly(workspace_root, std::move(progress), std::move(session_logger),
                                  cli_cache, process_assembly_environment());
    };
}

} // namespace wrenfold
