// The port adapters that give the application its metadata documents: the temporary workspace of
// a comparison, retrievals from orgs into such a workspace, the documents of one type read from a
// local project, and the Layout and CustomField documents of one side for a merge. The assembly
// builds them over the shared CLI gateway and git runner and the workspace folder of
// "initialize".
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/app_ports.h"
#include "cli/command_gateway.h"
#include "git/git_runner.h"
#include "model/progress.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kRetrievalTimeLimit{600};
// The API version of the workspaces the ports prepare for their own use.
inline constexpr std::string_view kWorkspaceApiVersion = "65.0";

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

} // namespace wrenfold
