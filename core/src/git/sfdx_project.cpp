#include "git/sfdx_project.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "git/sanitize.h"
#include "metadata/source_files.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingProject =
    "The source repository is not an SFDX project (missing sfdx-project.json).";
constexpr std::string_view kNoSafeDirectory =
    "The source repository lists package directories, but none of them is a safe relative path:";
constexpr std::string_view kProjectFile = "sfdx-project.json";

// The project file is a small document of a few levels; anything deeper is not one.
constexpr int kMaxProjectNesting = 64;
struct ProjectTooDeep {};

void add_once(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) {
        list.push_back(std::move(text));
    }
}

} // namespace

std::optional<PackageDirectories> parse_sfdx_project(std::string_view bytes) {
    if (bytes.size() > kProjectFileLimit) {
        return std::nullopt;
    }
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(bytes,
                                     [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                         if (depth > kMaxProjectNesting) {
                                             throw ProjectTooDeep{};
                                         }
                                         return true;
                                     });
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const ProjectTooDeep&) {
        return std::nullopt;
    }
    if (!root.is_object()) {
        return std::nullopt;
    }
    const auto entries = root.find("packageDirectories");
    if (entries == root.end() || !entries->is_array()) {
        return std::nullopt;
    }
    PackageDirectories directories;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) {
            continue;
        }
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) {
            continue;
        }
        std::string_view text = trim_white_space(path->get_ref<const std::string&>());
        while (text.ends_with('/')) {
            text.remove_suffix(1);
        }
        if (text.empty()) {
            continue;
        }
        add_once(check_safe_relative_path_strict(text) ? directories.accepted : directories.refused,
                 std::string(text));
    }
    if (directories.accepted.empty() && directories.refused.empty()) {
        return std::nullopt;
    }
    return directories;
}

GitResult<PackageDirectories> read_package_directories(const RepositorySource& source) {
    auto bytes = read_repository_file(source, kProjectFile);
    if (!bytes) {
        if (bytes.error().kind != GitErrorKind::FileMissing) {
            return std::unexpected(std::move(bytes.error()));
        }
        if (source.ref) {
            // A ref that names no commit reads as a missing file too; listing the ref tells the
            // two apart and reports what git said about the ref.
            if (auto listed = list_repository_files(source, kProjectFile); !listed) {
                return std::unexpected(std::move(listed.error()));
            }
        }
        return std::unexpected(no_safe_package_directory_error({}));
    }
    std::optional<PackageDirectories> directories = parse_sfdx_project(*bytes);
    if (!directories) {
        return std::unexpected(no_safe_package_directory_error({}));
    }
    if (directories->accepted.empty()) {
        return std::unexpected(no_safe_package_directory_error(directories->refused));
    }
    return std::move(*directories);
}

std::string join_main_default(std::string_view directory) {
    return fmt::format("{}/{}", directory, "main/default");
}

std::vector<std::string> source_roots(std::span<const std::string> directories) {
    std::vector<std::string> roots;
    roots.reserve(directories.size());
    for (const std::string& directory : directories) {
        roots.push_back(join_main_default(directory));
    }
    return roots;
}

std::string refused_directory_list(std::span<const std::string> refused) {
    std::string text;
    const std::size_t shown = std::min<std::size_t>(refused.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += redact_path_for_display(refused[i]);
    }
    if (refused.size() > 3) {
        text += ", \u2026";
    }
    return text;
}

GitError no_safe_package_directory_error(std::span<const std::string> refused) {
    if (refused.empty()) {
        return GitError{GitErrorKind::ProjectFile, std::string(kMissingProject)};
    }
    return GitError{GitErrorKind::ProjectFile,
                    fmt::format("{} {}", kNoSafeDirectory, refused_directory_list(refused))};
}

std::expected<std::vector<fs::path>, FieldReadError> list_folder_entries(const fs::path& folder,
                                                                         std::string_view label) {
    return list_folder(folder, fmt::format("Could not list {} directory", label),
                       fmt::format("Could not read {} directory entry", label));
}

std::expected<std::vector<ComponentDocument>, FieldReadError>
list_project_components(MetadataType type, const fs::path& source_folder) {
    const SourceLayout& layout = type.descriptor().source_layout;
    if (layout.kind != SourceLayout::Kind::ObjectSubfolderFile) {
        return std::unexpected(invalid_document_error(
            source_folder, fmt::format("metadata type {} is not an object-child type", type.id())));
    }
    const fs::path objects = source_folder / "objects";
    if (entry_kind(objects) != EntryKind::Folder) {
        return std::vector<ComponentDocument>{};
    }
    const std::string ending = fmt::format(".{}-meta.xml", layout.suffix);
    auto object_folders = list_folder_entries(objects, "objects");
    if (!object_folders) {
        return std::unexpected(std::move(object_folders.error()));
    }
    std::vector<std::pair<std::string, fs::path>> found;
    for (const fs::path& object_folder : *object_folders) {
        if (entry_kind(object_folder) != EntryKind::Folder) {
            continue;
        }
        const std::string object = entry_name(object_folder);
        if (object.empty() || object.find('.') != std::string::npos) {
            continue;
        }
        const fs::path sub_folder = object_folder / std::string(layout.folder);
        if (entry_kind(sub_folder) != EntryKind::Folder) {
            continue;
        }
        auto files = list_folder_entries(sub_folder, layout.folder);
        if (!files) {
            return std::unexpected(std::move(files.error()));
        }
        for (const fs::path& file : *files) {
            if (entry_kind(file) != EntryKind::File) {
                continue;
            }
            const std::string name = entry_name(file);
            if (name.size() <= ending.size() || !name.ends_with(ending)) {
                continue;
            }
            const std::string_view member =
                std::string_view(name).substr(0, name.size() - ending.size());
            if (member.find('.') != std::string_view::npos) {
                continue;
            }
            std::string full_name = fmt::format("{}.{}", object, member);
            if (member_has_namespace_prefix(full_name)) {
                continue;
            }
            found.emplace_back(std::move(full_name), file);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<ComponentDocument> documents;
    documents.reserve(found.size());
    for (auto& [full_name, file] : found) {
        auto document =
            read_component_document(type, std::move(full_name), file, layout.root_element);
        if (!document) {
            return std::unexpected(std::move(document.error()));
        }
        documents.push_back(std::move(*document));
    }
    return documents;
}

} // namespace wrenfold::git
