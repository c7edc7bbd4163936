// The permission ports of the application: the permission documents of both sides (a git side's
// from its files, an org's retrieved into a temporary workspace with the subjects' components
// beside them), the merge of the source's documents into the target's, the transfer of the
// source's field-level security into the target's profiles and permission sets in batches of
// their own, the plan of the container screen, and the preparation of the permission documents
// that travel inside a single package. Each port's adapter is a named function; its `make_*_port`
// binds it to what it runs with, and the assembly installs the ports.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ports.h"
#include "cli/command_gateway.h"
#include "deployment/permission_transfer/fls_synchronizer.h"
#include "git/git_runner.h"
#include "logging/session_logger.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata/retrieval/retrieve_error.h"
#include "model/progress.h"

namespace wrenfold {

// Each container, licence and PermissionSet listing of a permission transfer.
inline constexpr std::chrono::seconds kPermissionCatalogueTimeLimit{120};

// What the ports that deploy into an org through the CLI run with: the workspace folder their
// temporary projects and retrievals go below, the progress reporter, the shared gateway and git
// runner, and the session log.
struct OrgDeployContext {
    std::filesystem::path workspace_folder;
    std::shared_ptr<ProgressReporter> progress;
    std::shared_ptr<const CliGateway> gateway;
    std::shared_ptr<const git::GitRunner> runner;
    std::shared_ptr<SessionLogger> logger;
};

// The containers retrieved from one org into a temporary workspace, with the file of each; the
// workspace goes when the result is let go.
struct RetrievedContainerFiles {
    std::shared_ptr<Workspace> workspace;
    std::map<ContainerChoice, std::filesystem::path> files;
};
using PermissionContainerRetrievalService =
    std::function<std::expected<RetrievedContainerFiles, RetrieveFailure>(
        const PermissionRetrievalSettings& settings, std::string_view alias,
        const PermissionContainers& containers, const std::set<PermissionSubject>& subjects,
        const CancelCheck& cancel)>;

// What the permission retrieval port runs with.
struct PermissionRetrievalContext {
    std::shared_ptr<const CliGateway> gateway;
    std::shared_ptr<const git::GitRunner> runner;
    std::string workspace_root;
    PermissionContainerRetrievalService service;
};

using PermissionMergeService = std::function<std::expected<PermissionDocuments, std::string>(
    const PermissionMergeRequest& request)>;

// What the permission transfer plan port runs with.
struct PermissionPlanContext {
    std::shared_ptr<ProgressReporter> progress;
    std::shared_ptr<const CliGateway> gateway;
    std::shared_ptr<const git::GitRunner> runner;
};

// The adapters, each the body of one port.
AppResult<PermissionDocumentsBySide> retrieve_permission_documents(
    const PermissionRetrievalContext& context, const WorkflowEndpoint& source,
    const WorkflowEndpoint& target, const PermissionContainers& containers,
    const std::set<PermissionSubject>& subjects, const CancelCheck& cancel);
AppResult<PermissionDocuments> merge_permission_containers(const PermissionMergeService& service,
                                                           const PermissionMergeRequest& request);
AppResult<FlsSynchronizedRows>
synchronize_field_permissions_through_cli(const OrgDeployContext& context,
                                          const FlsSynchronizationRequest& request,
                                          const CancelCheck& cancel);
AppResult<std::vector<PermissionContainerCandidate>>
plan_permission_containers(const PermissionPlanContext& context, const SideSelection& source_side,
                           const SideSelection& target_side, const CancelCheck& cancel);

// Each side's documents: a git side's from the repository files, an org side's retrieved (no
// CLI run when no container is asked for) and read from the workspace, which is removed before
// the port returns.
PermissionRetrievalPort make_permission_retrieval_port(std::shared_ptr<const CliGateway> gateway,
                                                       std::shared_ptr<const git::GitRunner> runner,
                                                       std::string workspace_root,
                                                       PermissionContainerRetrievalService service);

// The merge's failure text as an Operation error.
PermissionMergePort make_permission_merge_port(PermissionMergeService service);

// Reports `synchronizingFls`, refuses a git target (Validation, "This operation requires a
// Salesforce org endpoint."), attaches a git source's documents, and runs the transfer with a
// plain deployer (no tests, no flags) per batch. Any failure is the run's error mapped.
FlsSynchronizationPort make_fls_synchronization_port(std::filesystem::path workspace_folder,
                                                     std::shared_ptr<ProgressReporter> progress,
                                                     std::shared_ptr<const CliGateway> gateway,
                                                     std::shared_ptr<const git::GitRunner> runner,
                                                     std::shared_ptr<SessionLogger> logger);

// Reports `matchingFlsContainers`, lists both sides (the source first; a target repository
// without a project lists nothing) and plans the candidates; a git target checks no licence.
PermissionTransferPlanPort
make_permission_transfer_plan_port(std::shared_ptr<ProgressReporter> progress,
                                   std::shared_ptr<const CliGateway> gateway,
                                   std::shared_ptr<const git::GitRunner> runner);

// The permission documents, decided rows and retrieval of a single-package deploy, when its mode
// and edits ask for them (nothing otherwise, the source not even looked at). The caller removes
// the retrieval's workspace after its deploy.
AppResult<FlsPreparedChanges> prepare_package_permissions(const OrgDeployContext& context,
                                                          const SinglePackageDeployRequest& request,
                                                          const CancelCheck& cancel);

// The services behind the permission ports, in the port's own terms.
// One org's containers (its alias as both sides, its containers as the source set); a container
// with a blank name is refused as an invalid request.
std::expected<RetrievedContainerFiles, RetrieveFailure>
retrieve_org_permission_containers(const PermissionRetrievalSettings& settings,
                                   std::string_view alias, const PermissionContainers& containers,
                                   const std::set<PermissionSubject>& subjects,
                                   const CancelCheck& cancel);

// The documents whose text the merge changed, new permission sets included; a failure is its
// text.
std::expected<PermissionDocuments, std::string>
merge_requested_permission_documents(const PermissionMergeRequest& request);

} // namespace wrenfold
