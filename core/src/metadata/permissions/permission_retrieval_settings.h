// What the two-sided retrieval of profiles and permission sets runs with: where its temporary
// workspace may be made, the API version of that project, the time limit and gateway of each
// side's retrieve command and the folder listing. The permission retrieval, field-level security
// and single-package deploy ports build it; the profile-reference filter uses the reference test.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_gateway.h"
#include "metadata/retrieval/workspace.h"
#include "model/permission_types.h"

namespace wrenfold {

using DirectoryListing = std::expected<std::vector<std::filesystem::path>, std::error_code>;
using DirectoryListingFunction = std::function<DirectoryListing(const std::filesystem::path&)>;

// A plain value, never changed once built: both side threads of the retrieval read it at once.
struct PermissionRetrievalSettings {
    WorkspaceSettings workspace;
    // Written as the source API version of the temporary project.
    std::string api_version;
    // Of each side's retrieve command.
    std::chrono::nanoseconds retrieve_timeout{};
    // Borrowed: the ports hold the gateway for the whole call, so the record never outlives it.
    const CliGateway& gateway;
    // Stateless, so any number of threads may call it at once. Never null.
    std::shared_ptr<const DirectoryListingFunction> list_directory;
};

// A new shared function object over `list_directory_paths`, for records that the single-package
// deploy fills itself.
std::shared_ptr<const DirectoryListingFunction> make_directory_listing_function();

// API version "65.0", a 600-second retrieve time limit, `gateway` borrowed and a new
// `make_directory_listing_function`.
PermissionRetrievalSettings new_permission_retrieval_settings(const CliGateway& gateway,
                                                              WorkspaceSettings workspace);

// The entries of a folder (files and folders, not recursive) in the order the platform lists
// them; an entry that cannot be read fails the whole listing.
DirectoryListing list_directory_paths(const std::filesystem::path& folder);

// "PermissionSet" or "Profile": the kind wherever a container's kind is written into a text.
std::string_view container_kind_text(PermissionContainerKind kind);

// Whether `name` (exact bytes, case included) is among the available references of its own
// `kind`; another kind's set never answers for it.
bool is_reference_available(const PermissionReferenceMap& available, PermissionReferenceKind kind,
                            std::string_view name);

} // namespace wrenfold
