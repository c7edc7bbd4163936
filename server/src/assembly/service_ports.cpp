/*
 * Builds the port callables the server calls, each a lambda that captures shared collaborators
 * (CLI gateway, progress reporter, git runner, workspace root) and a replaceable service function,
 * then calls that service and turns its own error type into an AppResult error. The dependency
 * query and quick deploy ports report a progress stage before calling their service and attach the
 * org alias as the error detail. The permission retrieval port reads the source side and then the
 * target side, each from a git repository or from an org through a retrieval workspace, and stops
 * at the first failure. Default services for dependency discovery and permission set listing are
 * defined here too.
 */
#include "assembly/service_ports.h"

#include <utility>

#include <fmt/format.h>

#include "assembly/catalogue_ports.h"
#include "assembly/port_errors.h"
#include "assembly/repository_documents.h"
#include "dependency/org_dependency_discovery.h"
#include "deployment/permission_transfer/fls_catalog.h"
#include "git/source_format_layout.h"
#include "platform/file_contents.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Opens the repository at the endpoint's path and branch, then reads the chosen container files
// from its accepted package directories; a repository read error is turned into an app error from
// its text alone.
AppResult<PermissionDocuments>
git_side_documents(const std::shared_ptr<const git::GitRunner>& runner,
                   const RepositoryEndpoint& endpoint, const PermissionContainers& containers) {
    auto project = open_repository_endpoint(runner, endpoint.path, endpoint.branch, false);
    if (!project) {
        return std::unexpected(std::move(project.error()));
    }
    // The reader takes its keys as a vector, so the container set is copied into one in the set's
    // order.
    const std::vector<ContainerChoice> keys(containers.begin(), containers.end());
    auto files = git::read_permission_container_file((*project)->source,
                                                     (*project)->directories.accepted, keys);
    if (!files) {
        return std::unexpected(app_error_from_repository_error(files.error().text()));
    }
    return PermissionDocuments(files->begin(), files->end());
}

// The alias is checked before the empty-container shortcut, so a blank alias is refused even when
// nothing would be retrieved.
AppResult<PermissionDocuments>
org_side_documents(const std::shared_ptr<const CliGateway>& gateway,
                   const std::string& workspace_root,
                   const PermissionContainerRetrievalService& service, const WorkflowEndpoint& side,
                   const PermissionContainers& containers,
                   const std::set<PermissionSubject>& subjects, const CancelCheck& cancel) {
    auto alias = require_org_alias(side);
    if (!alias) {
        return std::unexpected(std::move(alias.error()));
    }
    // With no containers the service is never called and no workspace settings are made.
    if (containers.empty()) {
        return PermissionDocuments{};
    }
    auto workspace = app_workspace_settings_for(workspace_root);
    if (!workspace) {
        return std::unexpected(std::move(workspace.error()));
    }
    const PermissionRetrievalSettings settings =
        new_permission_retrieval_settings(*gateway, std::move(*workspace));
    // On success the service hands back a map from each container to the path of the file it
    // retrieved.
    auto retrieved = service(settings, *alias, containers, subjects, cancel);
    if (!retrieved) {
        // A cancelled retrieval stays a cancellation.
        return std::unexpected(app_error_from_retrieve_failure(retrieved.error()));
    }
    PermissionDocuments documents;
    for (const auto& [container, path] : retrieved->files) {
        // Any one unreadable file fails the whole side with an Operation error carrying the OS
        // message, for example "No such file or directory" when the retrieved file is gone.
        auto text = platform::read_regular_file_no_follow(path);
        if (!text) {
            return std::unexpected(make_app_error(
                ErrorKind::Operation,
                fmt::format("Could not read permission metadata: {}", text.error().message())));
        }
        documents.emplace(container, std::move(*text));
    }
    // The workspace goes with `retrieved`, its removal failure ignored.
    return documents;
}

} // namespace

// The stage is reported before the service runs, so it is published even when the service fails; a
// failure keeps the service's message and gets the alias as its detail.
DependencyQueryPort make_dependency_query_port(std::shared_ptr<ProgressReporter> progress,
                                               std::shared_ptr<const CliGateway> gateway,
                                               DependencyDiscoveryService service,
                                               std::chrono::nanoseconds time_limit) {
    return
        [progress = std::move(progress), gateway = std::move(gateway), service = std::move(service),
         time_limit](std::string_view alias, const std::vector<ComponentKey>& components,
                     const CancelCheck& cancel) -> AppResult<DependencyAutoSelection> {
            report_progress(*progress, ProgressStage::ResolvingDependencyIds);
            // The request bundles the gateway, the factory's time limit and the same progress
            // reporter, so the service can report further progress.
            const DependencyRequest request{gateway, time_limit, progress};
            auto selected = service(request, alias, components, cancel);
            if (!selected) {
                return std::unexpected(
                    with_alias_detail(app_error_from_rest_error(selected.error()), alias));
            }
            return std::move(*selected);
        };
}

// A fresh query context is built for every call, and any failure from auto_select_dependencies is
// wrapped as a CLI RestError.
DependencyDiscoveryService org_dependency_discovery_service() {
    return [](const DependencyRequest& request, std::string_view alias,
              const std::vector<ComponentKey>& components,
              const CancelCheck& cancel) -> std::expected<DependencyAutoSelection, RestError> {
        DependencyQueryContext context(*request.gateway, request.time_limit);
        context.with_progress_reporter(request.progress);
        auto selection = auto_select_dependencies(context, alias, components, cancel);
        if (!selection) {
            return std::unexpected(RestError::cli(std::move(selection.error())));
        }
        return std::move(*selection);
    };
}

// Unlike the dependency port, the time limit is the fixed kQuickDeployTimeLimit rather than a
// factory argument.
QuickDeployPort make_quick_deploy_port(std::shared_ptr<ProgressReporter> progress,
                                       std::shared_ptr<const CliGateway> gateway,
                                       std::string workspace_root, QuickDeployService service) {
    return [progress = std::move(progress), gateway = std::move(gateway),
            workspace_root = std::move(workspace_root), service = std::move(service)](
               std::string_view job_id, std::string_view alias,
               const CancelCheck& cancel) -> AppResult<QuickDeployAnswer> {
        report_progress(*progress, ProgressStage::DeployingPackage);
        // The workspace root text is turned into a path on each call and passed as the deploy's
        // working folder.
        auto deployed = service(*gateway, kQuickDeployTimeLimit, job_id, alias,
                                platform::path_from_text(workspace_root), cancel);
        if (!deployed) {
            return std::unexpected(with_alias_detail(
                make_app_error(ErrorKind::Operation, std::move(deployed.error())), alias));
        }
        return std::move(*deployed);
    };
}

// Each call uses the fixed kCatalogueTimeLimit; a catalogue failure is wrapped in an AdapterError
// with an empty second part, so it is mapped exactly like any other adapter error, and a cancelled
// listing comes out with the Cancelled kind.
PermissionSetCatalogPort make_permission_set_catalog_port(std::shared_ptr<const CliGateway> gateway,
                                                          PermissionSetCatalogService service) {
    return [gateway = std::move(gateway), service = std::move(service)](
               std::string_view alias,
               const CancelCheck& cancel) -> AppResult<std::vector<PermissionSetEntry>> {
        auto listed = service(*gateway, kCatalogueTimeLimit, alias, cancel);
        if (!listed) {
            return std::unexpected(
                app_error_from_adapter_error(AdapterError{std::move(listed.error()), {}}));
        }
        return std::move(*listed);
    };
}

// Which sets are listed and how their names are formed is left to list_org_permission_sets; each
// returned name becomes one entry.
std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure>
list_org_permission_set_entries(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                                std::string_view alias, const CancelCheck& cancel) {
    auto names = list_org_permission_sets(gateway, time_limit, alias, cancel);
    if (!names) {
        return std::unexpected(std::move(names.error()));
    }
    std::vector<PermissionSetEntry> entries;
    entries.reserve(names->size());
    for (std::string& name : *names) {
        // The same name fills both of the first two fields and the third is left empty, so `name`
        // is copied, not moved.
        entries.push_back(PermissionSetEntry{name, name, std::nullopt});
    }
    return entries;
}

PermissionRetrievalPort make_permission_retrieval_port(
    std::shared_ptr<const CliGateway> gateway, std::shared_ptr<const git::GitRunner> runner,
    std::string workspace_root, PermissionContainerRetrievalService service) {
    return [gateway = std::move(gateway), runner = std::move(runner),
            workspace_root = std::move(workspace_root), service = std::move(service)](
               const WorkflowEndpoint& source, const WorkflowEndpoint& target,
               const PermissionContainers& containers, const std::set<PermissionSubject>& subjects,
               const CancelCheck& cancel) -> AppResult<PermissionDocumentsBySide> {
        // Git sides read committed files and ignore subjects and cancellation; org sides go
        // through the retrieval service.
        const auto side_documents =
            [&](const WorkflowEndpoint& side) -> AppResult<PermissionDocuments> {
            if (side.is_git()) {
                return git_side_documents(runner, side.as_git(), containers);
            }
            return org_side_documents(gateway, workspace_root, service, side, containers, subjects,
                                      cancel);
        };
        // The source is read completely before the target, and a source failure returns at once,
        // so no target retrieval is started.
        auto from_source = side_documents(source);
        if (!from_source) {
            return std::unexpected(std::move(from_source.error()));
        }
        auto from_target = side_documents(target);
        if (!from_target) {
            return std::unexpected(std::move(from_target.error()));
        }
        return PermissionDocumentsBySide{std::move(*from_source), std::move(*from_target)};
    };
}

// The merge service's error string becomes a message failure, which comes out with the Operation
// kind and the text unchanged.
PermissionMergePort make_permission_merge_port(PermissionMergeService service) {
    return [service = std::move(service)](
               const PermissionMergeRequest& request) -> AppResult<PermissionDocuments> {
        auto merged = service(request);
        if (!merged) {
            return std::unexpected(app_error_from_adapter_error(
                AdapterError{AdapterError::MessageFailure{std::move(merged.error())}, {}}));
        }
        return std::move(*merged);
    };
}

} // namespace wrenfold
