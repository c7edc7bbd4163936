#include "git/source_format_layout.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/repository_path_texts.h"
#include "git/sanitize.h"
#include "git/sfdx_project.h"
#include "metadata/source_files.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"
#include "platform/private_temp_folder.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using LayoutKind = SourceLayout::Kind;

constexpr std::string_view kUnsafePath = "The repository contains an unsafe metadata path.";
constexpr std::string_view kUnderivablePath =
    "The plugin could not derive a repository path for this component:";
constexpr std::string_view kUnparsableProject =
    "The repository's sfdx-project.json could not be parsed.";

struct PermissionFolder {
    PermissionContainerKind kind;
    std::string_view folder;
    std::string_view suffix;
};
constexpr PermissionFolder kProfiles{PermissionContainerKind::Profile, "profiles",
                                     ".profile-meta.xml"};
constexpr PermissionFolder kPermissionSets{PermissionContainerKind::PermissionSet, "permissionsets",
                                           ".permissionset-meta.xml"};

const PermissionFolder& permission_folder(PermissionContainerKind kind) {
    return kind == PermissionContainerKind::Profile ? kProfiles : kPermissionSets;
}

void add_safe(std::vector<std::string>& candidates, std::string path) {
    if (check_safe_relative_path_strict(path)) {
        candidates.push_back(std::move(path));
    }
}

std::string kind_words(std::error_code code) {
    return std::string(platform::error_kind_wording(platform::OsError::from_errno(code.value())));
}

// A working-tree file is read through its path: no folder on the way below the repository root
// may be a link, or the read would leave the repository.
bool passes_through_link(const fs::path& root, std::string_view relative) {
    fs::path folder = root;
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = relative.find('/', from);
        if (slash == std::string_view::npos) {
            return false;
        }
        folder /= std::string(relative.substr(from, slash - from));
        if (entry_kind(folder) != EntryKind::Folder) {
            return true;
        }
        from = slash + 1;
    }
}

// The files of one candidate below the first root that holds any; empty when none does.
GitResult<std::pair<std::string, std::vector<std::string>>>
candidate_files(const RepositorySource& source, std::span<const std::string> roots,
                std::string_view candidate) {
    for (const std::string& root : roots) {
        const std::string prefix = fmt::format("{}/{}", root, candidate);
        auto listed = list_repository_files(source, prefix);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        std::vector<std::string> kept;
        for (std::string& path : *listed) {
            if (path == prefix || (path.size() > prefix.size() && path.starts_with(prefix) &&
                                   path[prefix.size()] == '/')) {
                kept.push_back(std::move(path));
            }
        }
        if (!kept.empty()) {
            return std::pair{root, std::move(kept)};
        }
    }
    return std::pair{std::string(), std::vector<std::string>{}};
}

GitResult<void> write_exported_file(const fs::path& target, std::string_view relative,
                                    std::string_view bytes) {
    std::error_code created;
    fs::create_directories(target.parent_path(), created);
    if (created) {
        return std::unexpected(
            GitError{GitErrorKind::Io, fmt::format("Could not create the metadata directory: {}",
                                                   kind_words(created))});
    }
    auto written = platform::write_new_private_file(target, bytes);
    if (!written) {
        if (written.error() == std::errc::file_exists) {
            return std::unexpected(unsafe_metadata_path_error(relative));
        }
        return std::unexpected(
            GitError{GitErrorKind::Io, fmt::format("Could not write the metadata file: {}",
                                                   kind_words(written.error()))});
    }
    return {};
}

} // namespace

std::vector<std::string> component_candidate_paths(MetadataType type, std::string_view name) {
    std::vector<std::string> candidates;
    if (type.tag() == MetadataType::Tag::DataRecord || name.empty()) {
        return candidates;
    }
    const SourceLayout& layout = type.descriptor().source_layout;
    switch (layout.kind) {
    case LayoutKind::CodeFile:
        add_safe(candidates, fmt::format("{}/{}.{}", layout.folder, name, layout.extension()));
        add_safe(candidates,
                 fmt::format("{}/{}.{}-meta.xml", layout.folder, name, layout.extension()));
        break;
    case LayoutKind::BundleFolder:
        add_safe(candidates, fmt::format("{}/{}", layout.folder, name));
        break;
    case LayoutKind::ObjectField:
    case LayoutKind::ObjectFolder:
        add_safe(candidates, fmt::format("objects/{}", name));
        break;
    default:
        if (auto path = component_metadata_path(layout, name)) {
            candidates.push_back(std::move(*path));
        }
        break;
    }
    return candidates;
}

GitResult<void> export_repository_components(const RepositorySource& source,
                                             std::span<const std::string> package_directories,
                                             const ComponentSelection& selection,
                                             const fs::path& output_folder) {
    const std::vector<std::string> roots = source_roots(package_directories);
    std::set<std::string> written;
    std::set<std::string> listed;
    for (const auto& [type, names] : selection) {
        for (const std::string& name : names) {
            for (const std::string& candidate : component_candidate_paths(type, name)) {
                // An object picked with its fields names its folder twice (as CustomObject and
                // as the fields' owner): its files are listed and read once.
                if (!listed.insert(candidate).second) {
                    continue;
                }
                auto found = candidate_files(source, roots, candidate);
                if (!found) {
                    return std::unexpected(std::move(found.error()));
                }
                const auto& [root, files] = *found;
                for (const std::string& file : files) {
                    const std::string relative = file.substr(root.size() + 1);
                    if (!check_safe_relative_path_strict(relative)) {
                        return std::unexpected(unsafe_metadata_path_error(relative));
                    }
                    if (written.contains(relative)) {
                        continue;
                    }
                    if (!source.ref && passes_through_link(source.root, file)) {
                        continue;
                    }
                    auto bytes = read_repository_file(source, file);
                    if (!bytes) {
                        return std::unexpected(std::move(bytes.error()));
                    }
                    fs::path target = output_folder;
                    target /= fs::path(relative, fs::path::generic_format);
                    if (auto done = write_exported_file(target, relative, *bytes); !done) {
                        return done;
                    }
                    written.insert(relative);
                }
            }
        }
    }
    return {};
}

std::optional<std::string> permission_container_path(PermissionContainerKind kind,
                                                     std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    const PermissionFolder& folder = permission_folder(kind);
    std::string path = fmt::format("{}/{}{}", folder.folder, name, folder.suffix);
    if (!check_safe_relative_path_strict(path)) {
        return std::nullopt;
    }
    return path;
}

GitResult<std::set<ContainerChoice>>
list_repository_permission_files(const RepositorySource& source,
                                 std::span<const std::string> package_directories) {
    std::set<ContainerChoice> found;
    for (const std::string& root : source_roots(package_directories)) {
        for (const PermissionFolder* folder : {&kProfiles, &kPermissionSets}) {
            const std::string prefix = fmt::format("{}/{}", root, folder->folder);
            auto listed = list_repository_files(source, prefix);
            if (!listed) {
                return std::unexpected(std::move(listed.error()));
            }
            for (const std::string& path : *listed) {
                if (path.size() <= prefix.size() + 1 + folder->suffix.size() ||
                    !path.starts_with(prefix) || path[prefix.size()] != '/' ||
                    !path.ends_with(folder->suffix)) {
                    continue;
                }
                const std::string_view name = std::string_view(path).substr(
                    prefix.size() + 1, path.size() - prefix.size() - 1 - folder->suffix.size());
                if (name.find('/') == std::string_view::npos) {
                    found.insert(ContainerChoice{folder->kind, std::string(name)});
                }
            }
        }
    }
    return found;
}

GitResult<std::map<ContainerChoice, std::string>>
read_permission_container_file(const RepositorySource& source,
                               std::span<const std::string> package_directories,
                               std::span<const ContainerChoice> keys) {
    const std::vector<std::string> roots = source_roots(package_directories);
    std::map<ContainerChoice, std::string> documents;
    for (const ContainerChoice& key : keys) {
        const std::optional<std::string> path = permission_container_path(key.kind, key.api_name);
        if (!path) {
            continue;
        }
        for (const std::string& root : roots) {
            auto bytes = read_repository_file(source, fmt::format("{}/{}", root, *path));
            if (bytes) {
                documents.insert_or_assign(key, std::move(*bytes));
                break;
            }
            if (bytes.error().kind != GitErrorKind::FileMissing) {
                return std::unexpected(std::move(bytes.error()));
            }
        }
    }
    return documents;
}

GitError unsafe_metadata_path_error(std::string_view path) {
    return GitError{GitErrorKind::UnsafePath, fmt::format("{} Offending path: {}", kUnsafePath,
                                                          replace_control_characters(path))};
}

GitError not_regular_file_error(std::string_view path) {
    return GitError{GitErrorKind::UnsafePath, not_regular_file_text(path)};
}

GitError case_collision_error(std::string_view path) {
    return GitError{GitErrorKind::UnsafePath, case_collision_text(path)};
}

GitError underivable_path_error(std::string_view text) {
    return GitError{GitErrorKind::UnsafePath,
                    fmt::format("{} {}", kUnderivablePath, replace_control_characters(text))};
}

GitError unparsable_project_error(std::span<const std::string> refused) {
    if (refused.empty()) {
        return GitError{GitErrorKind::ProjectFile, std::string(kUnparsableProject)};
    }
    return GitError{GitErrorKind::ProjectFile,
                    fmt::format("{} Refused package directories: {}", kUnparsableProject,
                                refused_directory_list(refused))};
}

} // namespace wrenfold::git
