// The port adapters of permission documents: one side's Profile and PermissionSet documents
// retrieved from its org through the CLI, and the merge of the source's documents into the
// target's. The assembly builds them over the shared CLI gateway and the workspace folder of
// "initialize".
#pragma once

#include <memory>
#include <string>

#include "app/app_ports.h"
#include "cli/command_gateway.h"

namespace wrenfold {

// An org side's documents of the containers (with the subjects' components in the manifest),
// read from a temporary workspace that is gone again when the port returns. No container: no
// CLI call and an empty map.
PermissionRetrievalPort make_permission_retrieval_port(std::shared_ptr<const CliGateway> gateway,
                                                       std::string workspace_root);

// The merged documents of the containers whose text changed (new permission sets included).
PermissionMergePort make_permission_merge_port();

} // namespace wrenfold
