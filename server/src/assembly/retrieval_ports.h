// The port adapters that give the application its metadata documents: the temporary workspace of
// a comparison, retrievals from orgs into such a workspace, the documents of one type read from a
// local project, the Layout and CustomField documents of one side for a merge, and the
// dependencies of components in an org. Each adapter is a named function; its `make_*_port` binds
// it to the shared CLI gateway and git runner and the workspace folder of "initialize".
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ports.h"
#include "cli/cli_envelope.h"
#include "cli/command_gateway.h"
#include "git/git_runner.h"
#include "model/progress.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kRetrievalTimeLimit{600};
// The API version of the workspaces the ports prepare for their own use.
inline constexpr std::string_view kWorkspaceApiVersion = "65.0";
// Each CLI call of the org dependency discovery.
inline constexpr std::chrono::seconds kDependencyTimeLimit{120};

// What the retrievals from an org run with.
struct OrgRetrievalContext {
    std::shared_ptr<ProgressReporter> progress;
    std::shared_ptr<const CliGateway> gateway;
    std::string workspace_root;
};

// What the object retrieval of one type runs with: a git side is read through the runner.
struct ObjectRetrievalContext {
    MetadataType type;
    OrgRetrievalContext org;
    std::shared_ptr<const git::GitRunner> runner;
};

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

// What the dependency query port runs with.
struct DependencyPortContext {
    std::shared_ptr<ProgressReporter> progress;
    std::shared_ptr<const CliGateway> gateway;
    DependencyDiscoveryService service;
    std::chrono::nanoseconds time_limit{};
};

// The adapters, each the body of one port.
AppResult<std::shared_ptr<Workspace>>
prepare_comparison_workspace(const std::string& workspace_root);
AppResult<RetrievedWorkspace> retrieve_comparison_side(const OrgRetrievalContext& context,
                                                       const ManifestRetrievalRequest& request,
                                                       const CancelCheck& cancel);
AppResult<ComponentTexts> retrieve_object_documents(const ObjectRetrievalContext& context,
                                                    const ObjectRetrievalRequest& request,
                                                    const CancelCheck& cancel);
AppResult<LocalDocuments>
read_project_documents_by_type(MetadataType type, const std::filesystem::path& package_folder,
                               const std::map<std::string, std::string>& repository_paths);
AppResult<DependencyAutoSelection>
query_org_dependencies(const DependencyPortContext& context, std::string_view alias,
                       const std::vector<ComponentKey>& components, const CancelCheck& cancel);

// A new workspace below the workspace folder, shared; its folder goes when the last holder lets
// it go.
WorkspacePreparationPort make_workspace_preparation_port(std::string workspace_root);

// Retrieves one side into a new workspace, or into the request's workspace (only what it does
// not hold yet, and without reporting progress when nothing is left to fetch).
ManifestRetrievalPort make_manifest_retrieval_port(std::shared_ptr<ProgressReporter> progress,
                                                   std::shared_ptr<const CliGateway> gateway,
                                                   std::string workspace_root);

// The documents of `type` (Layout or CustomField) for the requested names, from a git side or
// retrieved from an org's target side into a workspace that is gone again when it returns. For
// CustomField the names are "{object}.{field}": the objects are retrieved and each field document
// the org holds is returned.
ObjectRetrievalPort make_object_retrieval_port(MetadataType type,
                                               std::shared_ptr<ProgressReporter> progress,
                                               std::shared_ptr<const CliGateway> gateway,
                                               std::shared_ptr<const git::GitRunner> runner,
                                               std::string workspace_root);

// The documents of one type in a local project's package folder, by the type's reader.
LocalDocumentReaderPort make_local_document_reader_port();

// Reports `resolvingDependencyIds`; a failure carries the alias as its detail. Each CLI call of
// the discovery gets `time_limit` (tests shorten it).
DependencyQueryPort make_dependency_query_port(
    std::shared_ptr<ProgressReporter> progress, std::shared_ptr<const CliGateway> gateway,
    DependencyDiscoveryService service, std::chrono::nanoseconds time_limit = kDependencyTimeLimit);
// The org dependency discovery behind the port: Selected or Disabled; only a cancellation
// fails.
std::expected<DependencyAutoSelection, RestError>
auto_select_org_dependencies(const DependencyRequest& request, std::string_view alias,
                             const std::vector<ComponentKey>& components,
                             const CancelCheck& cancel);
DependencyDiscoveryService org_dependency_discovery_service();

} // namespace wrenfold
