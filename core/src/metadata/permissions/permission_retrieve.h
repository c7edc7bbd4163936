// Fetches the Profile and PermissionSet documents of both sides of a permission transfer through
// the Salesforce CLI, side by side on two threads, into one private temporary workspace, and
// hands back the workspace with the checked path of every container file. The permission
// retrieval port and the field-level security planner call it; reading the files is theirs.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "cli/command_gateway.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata/permissions/retrieved_container_files.h"
#include "metadata/retrieval/retrieve_error.h"
#include "metadata/retrieval/workspace.h"
#include "model/cancel_check.h"

namespace wrenfold {

struct RetrievedPermissionContainers {
    // Now the caller's: it removes the workspace when done.
    std::shared_ptr<Workspace> workspace;
    // Every requested key of a side; empty for a side without keys.
    ContainerFilePaths source_files;
    ContainerFilePaths target_files;
};

// Checks the request (aliases, at least one key, container names, one identity per side), makes
// a workspace, writes both manifests (containers and the subjects' components), retrieves the
// sides with keys at the same time and checks their files. The first failure ends it; from the
// workspace on, the workspace is removed and its removal failure listed in `cleanup_errors`. A
// side without keys costs no CLI call.
std::expected<RetrievedPermissionContainers, RetrieveFailure> retrieve_permission_containers(
    const PermissionRetrievalSettings& settings, std::string_view source_alias,
    std::string_view target_alias, const std::set<PermissionComponentKey>& source_keys,
    const std::set<PermissionComponentKey>& target_keys,
    const std::set<PermissionSubject>& subjects, const CancelCheck& cancel);

// One side: `sf project retrieve start --manifest {project}/manifest/package.xml --target-org
// {alias} --json` in the project folder, its answer judged, then the files checked. An empty key
// set returns an empty map at once, touching nothing; otherwise `root` must be present.
// `source_side` names the side in the failure of a job the org ended without success.
std::expected<ContainerFilePaths, RetrieveError> retrieve_permission_side(
    const CliGateway& gateway, std::string_view alias, const std::filesystem::path& project,
    const std::set<PermissionComponentKey>& keys, const std::optional<ProjectRoot>& root,
    std::chrono::nanoseconds timeout, const CancelCheck& cancel,
    const DirectoryListingFunction& list_directory, bool source_side);

// Whether a container's full name may become a file name: not empty; no "/", "\", "..", ":",
// any of <>"|?*, control character or ill-formed UTF-8; not ".". Real full names carry ":" as
// "%3A", so a colon is refused wherever it stands.
bool is_valid_container_full_name(std::string_view name);
// Why such a name is refused, by the retrieval and by the container screen alike.
inline constexpr std::string_view kInvalidContainerNameText =
    "Invalid permission metadata full name";

} // namespace wrenfold
