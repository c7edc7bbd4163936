// The services behind the permission ports, in the port's own terms: the containers of one org
// retrieved into a temporary workspace (with the subjects' components beside them), and the
// merge of the source's documents into the target's. The assembly installs the port adapters
// over them.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "assembly/service_ports.h"

namespace wrenfold {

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
