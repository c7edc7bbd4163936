/*
 * Builds the settings record for permission retrieval and supplies the folder listing it carries.
 * Two small helpers sit beside it: the text for a container kind, and a reference lookup limited
 * to one kind.
 */
#include "metadata/permissions/permission_retrieval_settings.h"

#include "platform/file_system.h"
#include "platform/system_path.h"

namespace wrenfold {

// The version and time limit are fixed here rather than taken from the caller; the workspace is
// moved in.
PermissionRetrievalSettings new_permission_retrieval_settings(const CliGateway& gateway,
                                                              WorkspaceSettings workspace) {
    return PermissionRetrievalSettings{
        .workspace = std::move(workspace),
        .api_version = "65.0",
        .retrieve_timeout = std::chrono::seconds(600),
        .gateway = gateway,
        .list_directory = make_directory_listing_function(),
    };
}

// Wraps the free function; the shared pointer lets copies of the settings record share one listing
// object.
std::shared_ptr<const DirectoryListingFunction> make_directory_listing_function() {
    return std::make_shared<const DirectoryListingFunction>(list_directory_paths);
}

// A failed folder read becomes its error code. Each entry name is joined to folder, so the
// returned paths include the folder.
DirectoryListing list_directory_paths(const std::filesystem::path& folder) {
    const auto entries = platform::list_folder_entries(folder);
    if (!entries) {
        return std::unexpected(entries.error().to_error_code());
    }
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : *entries) {
        paths.push_back(folder / platform::path_from_text(entry.name));
    }
    return paths;
}

// Any kind other than Profile is written as "PermissionSet".
std::string_view container_kind_text(PermissionContainerKind kind) {
    return kind == PermissionContainerKind::Profile ? "Profile" : "PermissionSet";
}

// Finds kind's own set first, then tests the exact name; a kind with no set gives false.
bool is_reference_available(const PermissionReferenceMap& available, PermissionReferenceKind kind,
                            std::string_view name) {
    const auto names = available.find(kind);
    return names != available.end() && names->second.contains(std::string(name));
}

} // namespace wrenfold
