/*
 * Checks the files a permission retrieval left for one side before anything reads them.
 * capture_project_root must run first and records the project folder with its file identity.
 * collect_retrieved_container_files then walks each container kind's folder, lists it through the
 * supplied function, and maps every requested key to exactly one regular file spelled in the
 * requested case. The stored ProjectRoot is compared again by check_project_root before the walk,
 * before the listing, after each kind's files and once more at the end, so a folder swapped
 * part-way through is refused. Status calls never follow links, and each failure becomes a
 * RetrieveError naming the alias and one key.
 */
#include "metadata/permissions/retrieved_container_files.h"

#include <ranges>
#include <string>
#include <vector>

#include "abort.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "platform/file_status.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;

// Wraps a rule violation as invalid permission metadata. It carries the key's kind and full name
// so the message points at one component; the caller chooses the key, either the group's anchor or
// the key being checked.
std::unexpected<RetrieveError> invalid_container_file(std::string_view alias,
                                                      const PermissionComponentKey& key,
                                                      std::string message) {
    return std::unexpected(RetrieveError(RetrieveInvalidPermissionMetadata{
        std::string(alias), key.kind(), key.full_name(), std::move(message)}));
}

// Wraps an operating-system error other than not-found as a run failure, keeping only the error's
// text.
std::unexpected<RetrieveError> run_failure(std::string_view alias, const platform::OsError& error) {
    return std::unexpected(RetrieveError(RetrieveRun{std::string(alias), error.text()}));
}

// The kind's folder below the project, each folder on the way a real folder (never a link).
std::expected<fs::path, RetrieveError> walk_to_kind_folder(std::string_view alias,
                                                           const fs::path& root,
                                                           PermissionContainerKind kind,
                                                           const PermissionComponentKey& anchor) {
    fs::path partial = root;
    std::vector<std::string_view> components;
    // Each segment of the package folder is checked on its own. For force-app/main/default this
    // gives three segments, and the kind's folder is pushed as a fourth. One status call on the
    // joined path would not notice a link in an earlier segment.
    for (const auto part : std::views::split(kPackageFolder, '/')) {
        components.emplace_back(part.begin(), part.end());
    }
    components.push_back(permission_container_folder(kind));
    for (const std::string_view component : components) {
        partial /= platform::path_from_text(component);
        // A no-follow status reports a link as a link, so a link anywhere on the way fails the
        // Directory test below instead of being walked through.
        const auto status = platform::status_no_follow(partial);
        if (!status) {
            // Not-found means the retrieval left nothing there and is reported as metadata; any
            // other status error is a run failure.
            if (platform::is_not_found(status.error())) {
                return invalid_container_file(alias, anchor,
                                              "expected metadata directory is missing");
            }
            return run_failure(alias, status.error());
        }
        if (status->kind != FileKind::Directory) {
            return invalid_container_file(alias, anchor,
                                          "expected metadata directory is not a regular directory");
        }
    }
    // The path is built lexically, e.g. root/force-app/main/default/profiles, and every segment
    // has been checked to be a real folder.
    return partial;
}

} // namespace

std::expected<ProjectRoot, RetrieveError>
capture_project_root(std::string_view alias, const fs::path& project,
                     const std::set<PermissionComponentKey>& keys) {
    // The first key of the set is the anchor named in every error here, so an empty set would
    // leave nothing to report against.
    check_invariant(!keys.empty(), "a project root is captured only for a side with keys");
    const PermissionComponentKey& anchor = *keys.begin();
    // Normalised the same way collect_retrieved_container_files normalises its project argument,
    // so both work on the same form of the path.
    fs::path path = normalize_absolute_path(project);
    const auto status = platform::status_no_follow(path);
    if (!status) {
        if (platform::is_not_found(status.error())) {
            return invalid_container_file(alias, anchor, "project root is missing");
        }
        return run_failure(alias, status.error());
    }
    if (status->kind != FileKind::Directory) {
        return invalid_container_file(alias, anchor, "project root is not a regular directory");
    }
    // The identity is taken only once the path is known to be a real folder, and later checks
    // compare against it.
    auto identity = platform::file_identity_of(path);
    if (!identity) {
        return run_failure(alias, identity.error());
    }
    return ProjectRoot{std::move(path), *identity};
}

std::expected<void, RetrieveError> check_project_root(const ProjectRoot& root,
                                                      std::string_view alias,
                                                      const PermissionComponentKey& anchor) {
    // Same order as at capture: kind without following links first, then identity. A link pointing
    // back to the original folder therefore fails as a link rather than matching by identity.
    const auto status = platform::status_no_follow(root.path);
    if (!status) {
        if (platform::is_not_found(status.error())) {
            return invalid_container_file(alias, anchor, "project root disappeared");
        }
        return run_failure(alias, status.error());
    }
    if (status->kind != FileKind::Directory) {
        return invalid_container_file(
            alias, anchor, "project root was replaced by a non-directory or symbolic link");
    }
    const auto identity = platform::file_identity_of(root.path);
    if (!identity) {
        return run_failure(alias, identity.error());
    }
    // Here the path is still a real folder but a different one, e.g. the original was moved away
    // and a new folder was made under the same name.
    if (*identity != root.identity) {
        return invalid_container_file(alias, anchor, "project root identity changed");
    }
    return {};
}

std::expected<ContainerFilePaths, RetrieveError> collect_retrieved_container_files(
    std::string_view alias, const fs::path& project, const std::set<PermissionComponentKey>& keys,
    const ProjectRoot& root, const DirectoryListingFunction& list_directory) {
    check_invariant(!keys.empty(), "retrieved container files are collected only for keys");
    // Every folder path below is built from this normalised root, which the exact-case parent
    // comparison relies on.
    const fs::path project_root = normalize_absolute_path(project);
    ContainerFilePaths files;

    // The set orders permission sets before profiles, each kind's keys by name.
    for (auto group = keys.begin(); group != keys.end();) {
        const PermissionContainerKind kind = group->kind();
        const PermissionComponentKey& anchor = *group;
        // group..group_end is the run of keys of one kind. Because the set orders by kind first,
        // each kind forms one contiguous run and its folder is walked and listed once. A kind with
        // no keys is never visited, so its folder may be missing or even be a file.
        auto group_end = group;
        while (group_end != keys.end() && group_end->kind() == kind) {
            ++group_end;
        }
        // Every root check for this kind names the run's first key.
        const auto checked = [&]() { return check_project_root(root, alias, anchor); };

        // The root is checked before the walk, before the listing and after the files, so a swap
        // between any two steps is caught at the next check.
        if (auto ok = checked(); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        auto folder = walk_to_kind_folder(alias, project_root, kind, anchor);
        if (!folder) {
            return std::unexpected(std::move(folder.error()));
        }
        if (auto ok = checked(); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        // The listing goes through the supplied function, and any failure becomes one metadata
        // error without its own error code.
        const DirectoryListing listing = list_directory(*folder);
        if (!listing) {
            return invalid_container_file(alias, anchor,
                                          "could not enumerate the expected metadata directory");
        }
        // A case-insensitive file system may hand back a name in another case, and a
        // case-sensitive one may hold two names that differ only in case: both are refused.
        std::map<std::string, std::vector<fs::path>> by_folded_name;
        // Entries are keyed by lower-cased filename, with invalid UTF-8 replaced rather than
        // rejected. For example, Admin.profile-meta.xml and ADMIN.PROFILE-META.XML share one key
        // holding two paths.
        for (const fs::path& entry : *listing) {
            by_folded_name[to_lower_full(to_utf8_lossy(platform::path_text(entry.filename())))]
                .push_back(entry);
        }

        for (auto key = group; key != group_end; ++key) {
            // The exact expected name, e.g. Admin.profile-meta.xml for the profile key Admin; it
            // is looked up by its folded form.
            const std::string expected =
                key->full_name() + std::string(permission_container_file_suffix(kind));
            const auto found = by_folded_name.find(to_lower_full(expected));
            if (found == by_folded_name.end()) {
                return invalid_container_file(alias, *key, "expected metadata file is missing");
            }
            // Two entries that fold to the same name are refused even when one of them is spelled
            // exactly.
            if (found->second.size() > 1) {
                return invalid_container_file(
                    alias, *key, "duplicate case-folded metadata file identities were retrieved");
            }
            fs::path file = normalize_absolute_path(found->second.front());
            // The parent comparison requires the entry to lie directly in this kind's folder. The
            // name comparison refuses a lone entry that matches only after folding, e.g.
            // admin.profile-meta.xml for Admin.
            if (file.parent_path() != *folder || platform::path_text(file.filename()) != expected) {
                return invalid_container_file(
                    alias, *key,
                    "retrieved metadata filename does not use the exact requested case");
            }
            // Status is taken again without following links, because the listing gives no kind and
            // the entry may have changed since it was listed.
            const auto status = platform::status_no_follow(file);
            if (!status) {
                if (platform::is_not_found(status.error())) {
                    return invalid_container_file(
                        alias, *key, "enumerated metadata file disappeared before validation");
                }
                return run_failure(alias, status.error());
            }
            // A link is refused whatever it points to, even a regular file or a folder.
            if (status->kind == FileKind::SymbolicLink) {
                return invalid_container_file(alias, *key,
                                              "expected metadata file is a symbolic link");
            }
            // A FIFO, socket or device is refused too: reading one could block for ever.
            if (status->kind != FileKind::Regular) {
                return invalid_container_file(alias, *key,
                                              "expected metadata path is not a regular file");
            }
            // Keys in the set are distinct, so each key is placed exactly once.
            files.emplace(*key, std::move(file));
        }

        if (auto ok = checked(); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        group = group_end;
    }
    // A last check after every kind, naming the set's first key.
    if (auto ok = check_project_root(root, alias, *keys.begin()); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return files;
}

} // namespace wrenfold
