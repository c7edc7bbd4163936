/*
 * Builds the field-level security ports: synchronising field permissions into a target org,
 * planning permission-container candidates, and preparing the permission changes that travel
 * inside a single-package deploy. Synchronisation and preparation share two helpers.
 * fls_collaborators reads the workspace settings into a container catalogue and retrieval
 * settings. fls_context then fills a synchronisation context that points at those collaborators,
 * so they must outlive it. Each run then attaches a target catalogue held on its own stack, runs
 * the permission-transfer code, and maps adapter errors to application errors.
 */
#include "assembly/fls_ports.h"

#include <utility>

#include "app/deploy/package_preparation.h"
#include "assembly/cli_permission_target_catalog.h"
#include "assembly/port_errors.h"
#include "assembly/repository_permissions.h"
#include "deployment/deploy_gateway.h"
#include "deployment/permission_transfer/fls_planning.h"
#include "deployment/permission_transfer/permission_batch_deployer.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// What every run of a port call lends its context.
struct FlsCollaborators {
    CliPermissionContainerCatalog containers;
    PermissionRetrievalSettings retrieval;
};

// Returns the settings error when the workspace settings cannot be read for the folder; otherwise
// builds both collaborators from the gateway and those settings.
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
    // An org source uses its own alias; any other source is given the target alias as its source
    // alias.
    if (source.is_org()) {
        auto alias = require_org_alias(source);
        if (!alias) {
            return std::unexpected(std::move(alias.error()));
        }
        context.source_alias = std::move(*alias);
    } else {
        context.source_alias = target_alias;
    }
    context.target_alias = std::move(target_alias);
    // Raw pointers into collaborators: the context is only usable while the caller keeps
    // collaborators alive.
    context.container_catalog = &collaborators.containers;
    context.retrieval_settings = &collaborators.retrieval;
    context.logger = logger;
    // For a repository source this attaches the permission documents read through the git runner.
    return with_repository_permission_documents(std::move(context), source, runner);
}

} // namespace

FlsSynchronizationPort make_fls_synchronization_port(std::filesystem::path workspace_folder,
                                                     std::shared_ptr<ProgressReporter> progress,
                                                     std::shared_ptr<const CliGateway> gateway,
                                                     std::shared_ptr<const git::GitRunner> runner,
                                                     std::shared_ptr<SessionLogger> logger) {
    return [workspace_folder = std::move(workspace_folder), progress = std::move(progress),
            gateway = std::move(gateway), runner = std::move(runner), logger = std::move(logger)](
               const FlsSynchronizationRequest& request,
               const CancelCheck& cancel) -> AppResult<std::vector<PermissionOutcomeRow>> {
        // The stage is reported before any check, so even a refused request reports it.
        report_progress(*progress, ProgressStage::SynchronizingFls);
        DeployRequestSettings deployer(gateway, DeployOptions{});
        // Workspace settings are read here for the batch deployer, and read again inside
        // fls_collaborators.
        auto workspace = app_workspace_settings_for(platform::path_text(workspace_folder));
        if (!workspace) {
            return std::unexpected(std::move(workspace.error()));
        }
        const auto batches = new_permission_batch_deployer(
            deployer, std::move(*workspace), std::string(kPermissionBatchApiVersion), logger);
        auto collaborators = fls_collaborators(workspace_folder, gateway);
        if (!collaborators) {
            return std::unexpected(std::move(collaborators.error()));
        }
        // A repository target is refused here with a Validation error; the test expects no CLI
        // call before this point.
        auto target_alias = require_org_alias(side_endpoint(request.target));
        if (!target_alias) {
            return std::unexpected(std::move(target_alias.error()));
        }
        // The org the package went to, as it was addressed there.
        std::string target =
            request.target_username.empty() ? std::move(*target_alias) : request.target_username;
        auto context = fls_context(*collaborators, side_endpoint(request.source), std::move(target),
                                   runner, logger);
        if (!context) {
            return std::unexpected(std::move(context.error()));
        }
        // batches is owned by this call; the context holds only its raw pointer.
        context->batch_deployer = batches.get();
        // The target catalogue lives on this lambda's stack, so the context is not used after the
        // lambda returns.
        const CliPermissionTargetCatalog target_catalog(context->target_alias, std::nullopt,
                                                        gateway, kPermissionCatalogueTimeLimit);
        context->target_catalog = &target_catalog;
        auto rows = synchronize_field_permissions(*context, request.edits, request.mode,
                                                  request.containers, cancel);
        if (!rows) {
            // Transfer failures are adapter errors and need mapping, unlike the earlier failures,
            // which are already application errors.
            return std::unexpected(app_error_from_adapter_error(rows.error()));
        }
        return std::move(*rows);
    };
}

PermissionTransferPlanPort
make_permission_transfer_plan_port(std::shared_ptr<ProgressReporter> progress,
                                   std::shared_ptr<const CliGateway> gateway,
                                   std::shared_ptr<const git::GitRunner> runner) {
    return
        [progress = std::move(progress), gateway = std::move(gateway), runner = std::move(runner)](
            const SideSelection& source_side, const SideSelection& target_side,
            const CancelCheck& cancel) -> AppResult<std::vector<PermissionContainerCandidate>> {
            report_progress(*progress, ProgressStage::MatchingFlsContainers);
            // Both selections are turned into endpoints once and reused for the listings and the
            // org check.
            const WorkflowEndpoint source = side_endpoint(source_side);
            const WorkflowEndpoint target = side_endpoint(target_side);
            // The source is listed first; a failure of either listing is returned as it stands.
            auto source_listing = list_endpoint_permission_containers(
                *gateway, kPermissionCatalogueTimeLimit, runner, source, false, cancel);
            if (!source_listing) {
                return std::unexpected(std::move(source_listing.error()));
            }
            auto target_listing = list_endpoint_permission_containers(
                *gateway, kPermissionCatalogueTimeLimit, runner, target, true, cancel);
            if (!target_listing) {
                return std::unexpected(std::move(target_listing.error()));
            }
            // Only an org target gets a catalogue; a repository target plans with a null
            // catalogue.
            std::optional<CliPermissionTargetCatalog> catalog;
            if (target.is_org()) {
                auto alias = require_org_alias(target);
                if (!alias) {
                    return std::unexpected(std::move(alias.error()));
                }
                // The source listing's repository is moved into the catalogue; only its containers
                // are read afterwards.
                catalog.emplace(std::move(*alias), std::move(source_listing->repository), gateway,
                                kPermissionCatalogueTimeLimit);
            }
            auto candidates =
                plan_permission_transfer(source_listing->containers, target_listing->containers,
                                         catalog ? &*catalog : nullptr, cancel);
            if (!candidates) {
                return std::unexpected(app_error_from_adapter_error(candidates.error()));
            }
            return std::move(*candidates);
        };
}

AppResult<FlsPreparedChanges>
prepare_package_permissions(const std::filesystem::path& workspace_folder,
                            const std::shared_ptr<const CliGateway>& gateway,
                            const std::shared_ptr<const git::GitRunner>& runner,
                            const std::shared_ptr<SessionLogger>& logger,
                            const SinglePackageDeployRequest& request, const CancelCheck& cancel) {
    // With mode None or no edits, the result is empty, and no settings, catalogue or source is
    // touched.
    if (request.fls_mode == FlsMode::None || request.permission_edits.empty()) {
        return FlsPreparedChanges{};
    }
    auto collaborators = fls_collaborators(workspace_folder, gateway);
    if (!collaborators) {
        return std::unexpected(std::move(collaborators.error()));
    }
    // Here the request's target username is used as the target alias as given, with no fallback to
    // the org alias as in the synchronisation port.
    auto context = fls_context(*collaborators, side_endpoint(request.source),
                               request.target_username, runner, logger);
    if (!context) {
        return std::unexpected(std::move(context.error()));
    }
    // Held on this function's stack, so the context pointing at it must not escape this call.
    const CliPermissionTargetCatalog target_catalog(context->target_alias, std::nullopt, gateway,
                                                    kPermissionCatalogueTimeLimit);
    context->target_catalog = &target_catalog;
    auto prepared = prepare_field_permission_changes(*context, request.permission_edits,
                                                     request.fls_mode, request.containers, cancel);
    if (!prepared) {
        return std::unexpected(app_error_from_adapter_error(prepared.error()));
    }
    return std::move(*prepared);
}

} // namespace wrenfold
