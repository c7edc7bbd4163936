// The package.xml that tells one side of the permission retrieval what to fetch: the requested
// Profile and PermissionSet containers and, beside them, the components whose grants the caller
// works with, so they arrive together. The two-sided permission retrieval writes one per side.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "metadata/package_manifest.h"
#include "metadata/permissions/permission_models.h"

namespace wrenfold {

// The subject types in byte order of their names (ApexClass, ApexPage, CustomField, CustomObject,
// CustomTab, RecordType), then PermissionSet, then Profile; each only with members, members in
// byte order without repeats, everything escaped. A text XML cannot carry (a control character,
// bytes that are not UTF-8) fails rather than be written ill-formed.
std::expected<std::string, ManifestWriteError>
render_permission_manifest(std::string_view api_version,
                           std::span<const PermissionComponentKey> keys,
                           const std::set<PermissionSubject>& subjects);

struct PermissionManifestWriteError {
    // "Could not create permission manifest parent directory" or "Could not write permission
    // manifest".
    std::string message;
    std::error_code os_error;
};

// Renders and writes the manifest at `path` (made absolute), creating missing parent folders and
// replacing an earlier file; returns the absolute path written. A manifest that cannot be
// rendered is not written ("Could not write permission manifest", invalid argument).
std::expected<std::filesystem::path, PermissionManifestWriteError>
write_permission_manifest(std::string_view api_version, const std::filesystem::path& path,
                          std::span<const PermissionComponentKey> keys,
                          const std::set<PermissionSubject>& subjects);

} // namespace wrenfold
