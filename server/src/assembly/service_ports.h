// The port adapters over services that other parts of the system bring: dependency discovery,
// Quick Deploy, the org's permission sets, the retrieval of permission containers and their
// merge. Each adapter reports its stage, calls its service with the shared gateway and the fixed
// time limit, and maps the failure; the service comes in as a function so that the part that
// builds it installs the adapter over it in the assembly.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ports.h"
#include "assembly/port_errors.h"
#include "cli/cli_envelope.h"
#include "cli/command_gateway.h"
#include "git/git_runner.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata/retrieval/retrieve_error.h"
#include "model/progress.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kQuickDeployTimeLimit{1860};
// Each CLI call of the org dependency discovery.
inline constexpr std::chrono::seconds kDependencyTimeLimit{120};

// What the dependency discovery runs with: the gateway, the time limit of each of its calls and
// the reporter through which it tells its later stages.
struct DependencyRequest {
    std::shared_ptr<const CliGateway> gateway;
    std::chrono::nanoseconds time_limit{};
    std::shared_ptr<ProgressReporter> progress;
};
using DependencyDiscoveryService = std::function<std::expected<DependencyAutoSelection, RestError>(
    const DependencyRequest& request, std::string_view source_alias,
    const std::vector<ComponentKey>& components, const CancelCheck& cancel)>;
// Reports `resolvingDependencyIds`; a failure carries the alias as its detail. Each CLI call of
// the discovery gets `time_limit` (tests shorten it).
DependencyQueryPort make_dependency_query_port(
    std::shared_ptr<ProgressReporter> progress, std::shared_ptr<const CliGateway> gateway,
    DependencyDiscoveryService service, std::chrono::nanoseconds time_limit = kDependencyTimeLimit);
// The org dependency discovery behind the port: Selected or Disabled; only a cancellation
// fails.
DependencyDiscoveryService org_dependency_discovery_service();

// The Quick Deploy of a validated job, run in the workspace folder; a failure is its text.
using QuickDeployService = std::function<std::expected<QuickDeployAnswer, std::string>(
    const CliGateway& gateway, std::chrono::nanoseconds time_limit, std::string_view job_id,
    std::string_view target_alias, const std::filesystem::path& working_folder,
    const CancelCheck& cancel)>;
// Reports `deployingPackage`; any failure is Operation with the service's text and the alias as
// its detail.
QuickDeployPort make_quick_deploy_port(std::shared_ptr<ProgressReporter> progress,
                                       std::shared_ptr<const CliGateway> gateway,
                                       std::string workspace_root, QuickDeployService service);

// A failure of the permission container and licence catalogue: cancelled, or a text.
using PermissionSetCatalogService =
    std::function<std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure>(
        const CliGateway& gateway, std::chrono::nanoseconds time_limit, std::string_view alias,
        const CancelCheck& cancel)>;
PermissionSetCatalogPort make_permission_set_catalog_port(std::shared_ptr<const CliGateway> gateway,
                                                          PermissionSetCatalogService service);

// The org's permission sets by API name (profile-owned ones left out), each as its own label and
// without a licence.
std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure>
list_org_permission_set_entries(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                                std::string_view alias, const CancelCheck& cancel);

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
// Each side's documents: a git side's from the repository files, an org side's retrieved (no
// CLI run when no container is asked for) and read from the workspace, which is removed before
// the port returns.
PermissionRetrievalPort make_permission_retrieval_port(std::shared_ptr<const CliGateway> gateway,
                                                       std::shared_ptr<const git::GitRunner> runner,
                                                       std::string workspace_root,
                                                       PermissionContainerRetrievalService service);

using PermissionMergeService = std::function<std::expected<PermissionDocuments, std::string>(
    const PermissionMergeRequest& request)>;
// The merge's failure text as an Operation error.
PermissionMergePort make_permission_merge_port(PermissionMergeService service);

} // namespace wrenfold
