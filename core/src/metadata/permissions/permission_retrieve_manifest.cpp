/*
 * Turns a set of permission containers, plus the subjects whose grants are wanted, into
 * package.xml text and writes it under a project folder. render_permission_manifest groups
 * subjects by metadata type name and containers by kind, orders the blocks and passes them to
 * render_manifest_blocks, which escapes the text or refuses it. write_permission_manifest creates
 * the parent folder, renders, then replaces the file through a handle on that folder. A rendering
 * failure writes no file.
 */
#include "metadata/permissions/permission_retrieve_manifest.h"

#include <map>
#include <vector>

#include "domain/name_checks.h"
#include "metadata/package_manifest.h"
#include "model/permission_subjects.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Maps each subject kind to the metadata type name that becomes its block's <name> and also orders
// the blocks.
std::string_view subject_type_name(PermissionSubjectKind kind) {
    switch (kind) {
    case PermissionSubjectKind::Field:
        return "CustomField";
    case PermissionSubjectKind::Object:
        return "CustomObject";
    case PermissionSubjectKind::ApexClass:
        return "ApexClass";
    case PermissionSubjectKind::ApexPage:
        return "ApexPage";
    case PermissionSubjectKind::Tab:
        return "CustomTab";
    case PermissionSubjectKind::RecordType:
        return "RecordType";
    }
    return "CustomObject";
}

// Keeps the OS's numeric error when there is one; otherwise it reports a generic I/O error, so
// os_error is set in both cases.
std::error_code manifest_error_code_of(const platform::OsError& error) {
    if (const auto code = error.code()) {
        return {*code, std::generic_category()};
    }
    return std::make_error_code(std::errc::io_error);
}

} // namespace

std::expected<std::string, ManifestWriteError>
render_permission_manifest(std::string_view api_version,
                           std::span<const PermissionComponentKey> keys,
                           const std::set<PermissionSubject>& subjects) {
    // std::map sorts type names by bytes, and std::set sorts and removes repeats among members.
    // For example, two CustomField subjects on Case give one block with Case.Origin before
    // Case.Subject.
    std::map<std::string_view, std::set<std::string>> subject_members;
    for (const PermissionSubject& subject : subjects) {
        subject_members[subject_type_name(subject.kind)].insert(permission_subject_key(subject));
    }
    // Views into the keys' names, used only within this call while the span is alive; a key listed
    // twice appears once.
    std::set<std::string_view> permission_sets;
    std::set<std::string_view> profiles;
    for (const PermissionComponentKey& key : keys) {
        (key.kind() == PermissionContainerKind::Profile ? profiles : permission_sets)
            .insert(key.full_name());
    }

    // The container blocks follow the subject blocks even where byte order would put them
    // between CustomTab and RecordType.
    std::vector<ManifestBlock> blocks;
    for (const auto& [name, members] : subject_members) {
        blocks.push_back(ManifestBlock{name, {members.begin(), members.end()}});
    }
    if (!permission_sets.empty()) {
        blocks.push_back(
            ManifestBlock{"PermissionSet", {permission_sets.begin(), permission_sets.end()}});
    }
    if (!profiles.empty()) {
        blocks.push_back(ManifestBlock{"Profile", {profiles.begin(), profiles.end()}});
    }
    return render_manifest_blocks(api_version, blocks);
}

std::expected<std::filesystem::path, PermissionManifestWriteError>
write_permission_manifest(std::string_view api_version, const std::filesystem::path& path,
                          std::span<const PermissionComponentKey> keys,
                          const std::set<PermissionSubject>& subjects) {
    const std::filesystem::path absolute = normalize_absolute_path(path);
    const std::filesystem::path parent = absolute.parent_path();
    // The folder is created before rendering, so a manifest that cannot be rendered may leave the
    // new parent folder behind, but never a file.
    if (auto created = platform::create_folders(parent); !created) {
        return std::unexpected(
            PermissionManifestWriteError{"Could not create permission manifest parent directory",
                                         created.error().to_error_code()});
    }
    const auto text = render_permission_manifest(api_version, keys, subjects);
    // The rendering error's detail is not carried over; every render refusal becomes
    // invalid_argument.
    if (!text) {
        return std::unexpected(
            PermissionManifestWriteError{"Could not write permission manifest",
                                         std::make_error_code(std::errc::invalid_argument)});
    }
    auto folder = platform::FolderHandle::open(parent);
    if (!folder) {
        return std::unexpected(PermissionManifestWriteError{
            "Could not write permission manifest", manifest_error_code_of(folder.error())});
    }
    // Written by file name inside the opened folder; an existing file of that name is replaced.
    if (auto written = folder->replace_file(platform::path_text(absolute.filename()), *text);
        !written) {
        return std::unexpected(PermissionManifestWriteError{
            "Could not write permission manifest", manifest_error_code_of(written.error())});
    }
    return absolute;
}

} // namespace wrenfold
