/*
 * Adapts the application's permission ports onto the retrieval, merge, field-level security
 * planning and transfer code. Each public adapter takes the context that a make_*_port function
 * bound into it, plus the port's own arguments, and turns every lower-level failure into an
 * AppResult error. Retrieval reads a git side from its repository files and an org side through an
 * injected service, whose files are then read from a temporary workspace. The FLS adapters build a
 * run context whose catalog, settings, deployer and target catalog fields are raw pointers to
 * objects local to the adapter call, so that context must not outlive the call. The services at
 * the end convert between the client's ContainerChoice values and PermissionComponentKey, and
 * refuse blank names.
 */
#include "assembly/permission_ports.h"

#include <functional>
#include <utility>

#include <fmt/format.h>

#include "app/deploy/package_preparation.h"
#include "assembly/cli_permission_target_catalog.h"
#include "assembly/port_errors.h"
#include "assembly/repository_documents.h"
#include "assembly/repository_permissions.h"
#include "deployment/deploy_gateway.h"
#include "deployment/permission_transfer/fls_catalog.h"
#include "deployment/permission_transfer/fls_planning.h"
#include "deployment/permission_transfer/permission_batch_deployer.h"
#include "domain/unicode_text.h"
#include "git/source_format_layout.h"
#include "metadata/permissions/permission_container_merge.h"
#include "metadata/permissions/permission_retrieve.h"
#include "platform/file_contents.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// A container named by the client becomes a key only with a name that is not blank.
std::optional<PermissionComponentKey> container_key_of(const ContainerChoice& container) {
    if (is_blank(container.api_name)) {
        return std::nullopt;
    }
    return PermissionComponentKey(container.kind, container.api_name);
}

// Re-keys a whole map of texts. A single blank container name fails all of it with the
// invalid-name text, so a map holding {Profile, ""} and {Profile, "Admin"} yields no keys at all.
std::expected<PermissionDocumentTexts, std::string> keyed_texts(const PermissionDocuments& texts) {
    PermissionDocumentTexts keyed;
    for (const auto& [container, text] : texts) {
        auto key = container_key_of(container);
        if (!key) {
            return std::unexpected(std::string(kInvalidContainerNameText));
        }
        keyed.emplace(std::move(*key), text);
    }
    return keyed;
}

// Turns a key back into the client's form through its full name, so results from the retrieval and
// merge code come back keyed the way the ports expect.
ContainerChoice choice_of(const PermissionComponentKey& key) {
    return ContainerChoice{key.kind(), key.full_name()};
}

// What every run of a port call lends its context.
struct FlsCollaborators {
    CliPermissionContainerCatalog containers;
    PermissionRetrievalSettings retrieval;
};

// Builds the container catalog and retrieval settings for one FLS run from the workspace folder's
// settings. The gateway is dereferenced here, so it must not be null, and each catalog listing is
// held to kPermissionCatalogueTimeLimit.
AppResult<FlsCollaborators> fls_collaborators(const std::filesystem::path& workspace_folder,
                                              const std::shared_ptr<const CliGateway>& gateway) {
    auto settings = app_workspace_settings_for(platform::path_text(workspace_folder));
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    return FlsCollaborators{CliPermissionContainerCatalog(gateway, kPermissionCatalogueTimeLimit),
                            new_permission_retrieval_settings(*gateway, std::move(*settings))};
}

// The context of one run without its batch deployer; a git source's documents attached.
AppResult<FlsSynchronizationContext>
fls_context(const FlsCollaborators& collaborators, const WorkflowEndpoint& source,
            std::string target_alias, const std::shared_ptr<const git::GitRunner>& runner,
            const std::shared_ptr<SessionLogger>& logger) {
    FlsSynchronizationContext context;
    if (source.is_org()) {
        auto alias = require_org_alias(source);
        if (!alias) {
            return std::unexpected(std::move(alias.error()));
        }
        context.source_alias = std::move(*alias);
    } else {
        // A git source has no org of its own, so the source alias falls back to the target's. This
        // copy has to come before the move on the next assignment, or the source alias would be
        // read from a moved-from string.
        context.source_alias = target_alias;
    }
    context.target_alias = std::move(target_alias);
    // These are addresses into `collaborators`, so that object must stay alive for as long as the
    // returned context is used. Both adapters below keep it in a local AppResult for the whole
    // run.
    context.container_catalog = &collaborators.containers;
    context.retrieval_settings = &collaborators.retrieval;
    context.logger = logger;
    // The repository helper attaches a git source's documents to the context, and any error it
    // returns becomes this function's error.
    return with_repository_permission_documents(std::move(context), source, runner);
}

AppResult<PermissionDocuments>
git_side_documents(const std::shared_ptr<const git::GitRunner>& runner,
                   const RepositoryEndpoint& endpoint, git::ProjectSide side,
                   const PermissionContainers& containers) {
    // The side tells the repository helper whether this is the source or the target project, and
    // its errors name that side, as the retrieval tests check.
    auto project = open_repository_endpoint(runner, endpoint.path, endpoint.branch, side);
    if (!project) {
        return std::unexpected(std::move(project.error()));
    }
    // A target without a project file is a project not made yet: it holds no container.
    if (!*project) {
        return PermissionDocuments{};
    }
    // Copies the ordered container set into a vector for the reader, which looks only in the
    // project's accepted directories.
    const std::vector<ContainerChoice> keys(containers.begin(), containers.end());
    auto files = git::read_permission_container_file((*project)->source,
                                                     (*project)->directories.accepted, keys);
    if (!files) {
        return std::unexpected(app_error_from_repository_error(files.error().text()));
    }
    // Copies the container-to-text pairs the reader returned into the port's ordered document map.
    return PermissionDocuments(files->begin(), files->end());
}

AppResult<PermissionDocuments>
org_side_documents(const std::shared_ptr<const CliGateway>& gateway,
                   const std::string& workspace_root,
                   const PermissionContainerRetrievalService& service, const WorkflowEndpoint& side,
                   const PermissionContainers& containers,
                   const std::set<PermissionSubject>& subjects, const CancelCheck& cancel) {
    // The alias is checked before the empty-container shortcut, so a blank alias is refused even
    // when nothing would be retrieved.
    auto alias = require_org_alias(side);
    if (!alias) {
        return std::unexpected(std::move(alias.error()));
    }
    // No container asked for means no service call and no workspace; the side yields an empty map.
    if (containers.empty()) {
        return PermissionDocuments{};
    }
    auto workspace = app_workspace_settings_for(workspace_root);
    if (!workspace) {
        return std::unexpected(std::move(workspace.error()));
    }
    // Settings are built on each call from the workspace root, and a failure there ends the side
    // before the service runs.
    const PermissionRetrievalSettings settings =
        new_permission_retrieval_settings(*gateway, std::move(*workspace));
    auto retrieved = service(settings, *alias, containers, subjects, cancel);
    if (!retrieved) {
        // A cancelled retrieval stays a cancellation.
        return std::unexpected(app_error_from_retrieve_failure(retrieved.error()));
    }
    PermissionDocuments documents;
    for (const auto& [container, path] : retrieved->files) {
        // Each retrieved file is read in turn, and the first one that cannot be read fails the
        // whole side with the platform's message appended. For example, a removed file gives
        // "Could not read permission metadata: No such file or directory".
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

// One side's documents, from where the side lives.
AppResult<PermissionDocuments>
side_permission_documents(const PermissionRetrievalContext& context, const WorkflowEndpoint& side,
                          git::ProjectSide project_side, const PermissionContainers& containers,
                          const std::set<PermissionSubject>& subjects, const CancelCheck& cancel) {
    // Any endpoint that is not git goes down the org path, whose first step is require_org_alias.
    if (side.is_git()) {
        return git_side_documents(context.runner, side.as_git(), project_side, containers);
    }
    return org_side_documents(context.gateway, context.workspace_root, context.service, side,
                              containers, subjects, cancel);
}
} // namespace

AppResult<PermissionDocumentsBySide> retrieve_permission_documents(
    const PermissionRetrievalContext& context, const WorkflowEndpoint& source,
    const WorkflowEndpoint& target, const PermissionContainers& containers,
    const std::set<PermissionSubject>& subjects, const CancelCheck& cancel) {
    // The source is fetched first, and its failure returns at once, so the target side is then
    // never read or retrieved. Both sides are asked for the same containers and subjects.
    auto from_source = side_permission_documents(context, source, git::ProjectSide::Source,
                                                 containers, subjects, cancel);
    if (!from_source) {
        return std::unexpected(std::move(from_source.error()));
    }
    auto from_target = side_permission_documents(context, target, git::ProjectSide::Target,
                                                 containers, subjects, cancel);
    if (!from_target) {
        return std::unexpected(std::move(from_target.error()));
    }
    return PermissionDocumentsBySide{std::move(*from_source), std::move(*from_target)};
}

AppResult<PermissionDocuments> merge_permission_containers(const PermissionMergeService& service,
                                                           const PermissionMergeRequest& request) {
    // The service fails with a bare string. It is wrapped as a message failure with an empty
    // second member, so the shared adapter-error mapping decides its kind; the tests show this as
    // Operation with the text unchanged.
    auto merged = service(request);
    if (!merged) {
        return std::unexpected(app_error_from_adapter_error(
            AdapterError{AdapterError::MessageFailure{std::move(merged.error())}, {}}));
    }
    return std::move(*merged);
}

AppResult<FlsSynchronizedRows>
synchronize_field_permissions_through_cli(const OrgDeployContext& context,
                                          const FlsSynchronizationRequest& request,
                                          const CancelCheck& cancel) {
    // Progress is reported before any check, so even a refused request shows the synchronizing
    // stage.
    report_progress(*context.progress, ProgressStage::SynchronizingFls);
    // Default DeployOptions give a plain deploy for every batch. The deployer, the workspace
    // settings and the batch deployer all live only for this call.
    DeployRequestSettings deployer(context.gateway, DeployOptions{}, context.progress);
    auto workspace = app_workspace_settings_for(platform::path_text(context.workspace_folder));
    if (!workspace) {
        return std::unexpected(std::move(workspace.error()));
    }
    const auto batches = new_permission_batch_deployer(
        deployer, std::move(*workspace), std::string(kPermissionBatchApiVersion), context.logger);
    auto collaborators = fls_collaborators(context.workspace_folder, context.gateway);
    if (!collaborators) {
        return std::unexpected(std::move(collaborators.error()));
    }
    // A git target has no org alias, so it is refused here with a Validation error before any
    // container is listed or deployed.
    auto target_alias = require_org_alias(side_endpoint(request.target));
    if (!target_alias) {
        return std::unexpected(std::move(target_alias.error()));
    }
    // The org the package went to, as it was addressed there.
    std::string target =
        request.target_username.empty() ? std::move(*target_alias) : request.target_username;
    // With target_username "u1" the run targets "u1"; with it empty, the run targets the alias
    // taken from the request's target side.
    auto run = fls_context(*collaborators, request.source, std::move(target), context.runner,
                           context.logger);
    if (!run) {
        return std::unexpected(std::move(run.error()));
    }
    // `batches` and `target_catalog` are locals, so these raw pointers stay valid only until this
    // function returns, and synchronize_field_permissions must finish with them before then.
    run->batch_deployer = batches.get();
    // Built for the run's target alias with std::nullopt in the place where the planning adapter
    // passes the source listing's repository.
    const CliPermissionTargetCatalog target_catalog(run->target_alias, std::nullopt,
                                                    context.gateway, kPermissionCatalogueTimeLimit);
    run->target_catalog = &target_catalog;
    auto rows = synchronize_field_permissions(*run, request.edits, request.mode, request.containers,
                                              cancel);
    if (!rows) {
        return std::unexpected(app_error_from_adapter_error(rows.error()));
    }
    return std::move(*rows);
}

AppResult<std::vector<PermissionContainerCandidate>>
plan_permission_containers(const PermissionPlanContext& context, const SideSelection& source_side,
                           const SideSelection& target_side, const CancelCheck& cancel) {
    // Listing runs source first, then target. Either listing failure ends the plan before the
    // other side or the licence catalog is touched.
    report_progress(*context.progress, ProgressStage::MatchingFlsContainers);
    const WorkflowEndpoint source = side_endpoint(source_side);
    const WorkflowEndpoint target = side_endpoint(target_side);
    auto source_listing = list_endpoint_permission_containers(
        *context.gateway, kPermissionCatalogueTimeLimit, context.runner, source,
        git::ProjectSide::Source, cancel);
    if (!source_listing) {
        return std::unexpected(std::move(source_listing.error()));
    }
    auto target_listing = list_endpoint_permission_containers(
        *context.gateway, kPermissionCatalogueTimeLimit, context.runner, target,
        git::ProjectSide::Target, cancel);
    if (!target_listing) {
        return std::unexpected(std::move(target_listing.error()));
    }
    // Only an org target gets a catalog; for a git target the planner receives nullptr.
    std::optional<CliPermissionTargetCatalog> catalog;
    if (target.is_org()) {
        auto alias = require_org_alias(target);
        if (!alias) {
            return std::unexpected(std::move(alias.error()));
        }
        // The source listing's repository is moved into the catalog. After this only
        // source_listing->containers is read, and moving another member leaves it intact.
        catalog.emplace(std::move(*alias), std::move(source_listing->repository), context.gateway,
                        kPermissionCatalogueTimeLimit);
    }
    auto candidates =
        plan_permission_transfer(source_listing->containers, target_listing->containers,
                                 catalog ? &*catalog : nullptr, cancel);
    if (!candidates) {
        return std::unexpected(app_error_from_adapter_error(candidates.error()));
    }
    return std::move(*candidates);
}

AppResult<FlsPreparedChanges> prepare_package_permissions(const OrgDeployContext& context,
                                                          const SinglePackageDeployRequest& request,
                                                          const CancelCheck& cancel) {
    // There is nothing to prepare when the mode is None or no edit is given. An empty result comes
    // back before the workspace settings, the source or the gateway are used.
    if (request.fls_mode == FlsMode::None || request.permission_edits.empty()) {
        return FlsPreparedChanges{};
    }
    auto collaborators = fls_collaborators(context.workspace_folder, context.gateway);
    if (!collaborators) {
        return std::unexpected(std::move(collaborators.error()));
    }
    // Unlike the synchronization adapter, this one passes the request's target_username as the
    // target exactly as given, with no alias fallback and no org check here.
    auto run = fls_context(*collaborators, request.source, request.target_username, context.runner,
                           context.logger);
    if (!run) {
        return std::unexpected(std::move(run.error()));
    }
    const CliPermissionTargetCatalog target_catalog(run->target_alias, std::nullopt,
                                                    context.gateway, kPermissionCatalogueTimeLimit);
    // `target_catalog` is local, so the prepared changes must not keep this pointer past the
    // return.
    run->target_catalog = &target_catalog;
    auto prepared = prepare_field_permission_changes(*run, request.permission_edits,
                                                     request.fls_mode, request.containers, cancel);
    if (!prepared) {
        return std::unexpected(app_error_from_adapter_error(prepared.error()));
    }
    return std::move(*prepared);
}

PermissionRetrievalPort make_permission_retrieval_port(
    std::shared_ptr<const CliGateway> gateway, std::shared_ptr<const git::GitRunner> runner,
    std::string workspace_root, PermissionContainerRetrievalService service) {
    // std::bind_front stores the context by value in the returned callable, so the gateway,
    // runner, root and service live as long as the port does. The port's own arguments follow the
    // bound context.
    return std::bind_front(&retrieve_permission_documents,
                           PermissionRetrievalContext{std::move(gateway), std::move(runner),
                                                      std::move(workspace_root),
                                                      std::move(service)});
}

PermissionMergePort make_permission_merge_port(PermissionMergeService service) {
    return std::bind_front(&merge_permission_containers, std::move(service));
}

FlsSynchronizationPort make_fls_synchronization_port(std::filesystem::path workspace_folder,
                                                     std::shared_ptr<ProgressReporter> progress,
                                                     std::shared_ptr<const CliGateway> gateway,
                                                     std::shared_ptr<const git::GitRunner> runner,
                                                     std::shared_ptr<SessionLogger> logger) {
    // The OrgDeployContext is stored in the port, so each call builds a fresh deployer,
    // collaborators and catalogs from the same shared gateway and runner.
    return std::bind_front(&synchronize_field_permissions_through_cli,
                           OrgDeployContext{std::move(workspace_folder), std::move(progress),
                                            std::move(gateway), std::move(runner),
                                            std::move(logger)});
}

PermissionTransferPlanPort
make_permission_transfer_plan_port(std::shared_ptr<ProgressReporter> progress,
                                   std::shared_ptr<const CliGateway> gateway,
                                   std::shared_ptr<const git::GitRunner> runner) {
    return std::bind_front(
        &plan_permission_containers,
        PermissionPlanContext{std::move(progress), std::move(gateway), std::move(runner)});
}
std::expected<RetrievedContainerFiles, RetrieveFailure>
retrieve_org_permission_containers(const PermissionRetrievalSettings& settings,
                                   std::string_view alias, const PermissionContainers& containers,
                                   const std::set<PermissionSubject>& subjects,
                                   const CancelCheck& cancel) {
    // This is an ordered set, so two choices with the same kind and name collapse into one
    // requested key.
    std::set<PermissionComponentKey> keys;
    for (const ContainerChoice& container : containers) {
        auto key = container_key_of(container);
        if (!key) {
            // A blank name refuses the whole request before any CLI call is made.
            return std::unexpected(RetrieveFailure{
                RetrieveInvalidRequest{std::string(kInvalidContainerNameText)}, {}});
        }
        keys.insert(std::move(*key));
    }
    // The org's alias fills both alias parameters and the keys go in as the source set, as the
    // header's contract for this service says.
    auto retrieved =
        retrieve_permission_containers(settings, alias, alias, keys, {}, subjects, cancel);
    if (!retrieved) {
        return std::unexpected(std::move(retrieved.error()));
    }
    RetrievedContainerFiles files;
    // The workspace handle moves into the result, so the temporary files stay until the caller
    // lets the result go.
    files.workspace = std::move(retrieved->workspace);
    for (auto& [key, path] : retrieved->source_files) {
        files.files.emplace(choice_of(key), std::move(path));
    }
    return files;
}

std::expected<PermissionDocuments, std::string>
merge_requested_permission_documents(const PermissionMergeRequest& request) {
    // The source is re-keyed first, so a blank source name fails before the target map is
    // examined.
    auto source = keyed_texts(request.source);
    if (!source) {
        return std::unexpected(std::move(source.error()));
    }
    auto target = keyed_texts(request.target);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    // Only documents whose text the merge changed come back; each is re-keyed below by its full
    // name for the port.
    auto merged = merge_permission_documents(*source, *target, request.selection, request.mode);
    if (!merged) {
        return std::unexpected(std::move(merged.error()));
    }
    PermissionDocuments documents;
    for (auto& [key, text] : *merged) {
        documents.emplace(choice_of(key), std::move(text));
    }
    return documents;
}

} // namespace wrenfold
