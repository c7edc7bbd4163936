#include "git/sfdx_project.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/component_paths.h"
#include "domain/json_reading.h"
#include "domain/name_checks.h"
#include "git/sanitize.h"
#include "metadata/source_files.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

// The side whose project file a text is about.
std::string_view side_name(ProjectSide side) {
    return side == ProjectSide::Target ? "target" : "source";
}

// The project file is a small document of a few levels. The CLI reads any depth; what lies
// deeper than this is never a package directory nor a replacement, so it is dropped as it is
// read rather than kept.
constexpr int kKeptProjectNesting = 32;

void add_once(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) {
        list.push_back(std::move(text));
    }
}

// The project file's root object; none when the bytes are not one (not JSON, too large, or
// another kind of value).
std::optional<nlohmann::json> parse_project_root(std::string_view bytes) {
    if (bytes.size() > kProjectFileLimit) {
        return std::nullopt;
    }
    // The CLI reads the file with JSON.parse, which takes a lone surrogate escape.
    const std::string text = replace_lone_surrogate_escapes(bytes);
    nlohmann::json root;
    try {
        // The parser keeps its own stack of open values, so a deep file costs no deep recursion;
        // a value past the kept depth is read and dropped (an object's member with it).
        root = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t event,
                                              nlohmann::json&) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::key || event == Event::object_end || event == Event::array_end) {
                return true;
            }
            return depth <= kKeptProjectNesting;
        });
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!root.is_object()) {
        return std::nullopt;
    }
    return root;
}

// The package directories of the root, and the one a component new to the side is written to:
// the first safe directory marked default (later entries unread for it), else the first safe one.
// The CLI takes the top folder for a package directory, named "." by every reader here.
struct ListedDirectories {
    PackageDirectories directories;
    std::optional<std::string> default_directory;
};

ListedDirectories directories_of(const nlohmann::json& root) {
    ListedDirectories listed;
    const auto entries = root.find("packageDirectories");
    if (entries == root.end() || !entries->is_array()) {
        return listed;
    }
    PackageDirectories& directories = listed.directories;
    bool default_found = false;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) {
            continue;
        }
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) {
            continue;
        }
        const std::string& written = path->get_ref<const std::string&>();
        auto normalized = names_top_folder(written) ? std::optional<std::string>(".")
                                                    : normalize_package_directory(written);
        if (!normalized) {
            add_once(directories.refused, written);
            continue;
        }
        if (normalized->empty()) {
            continue;
        }
        const auto marked = entry.find("default");
        const bool is_default =
            marked != entry.end() && marked->is_boolean() && marked->get<bool>();
        if (!listed.default_directory || (is_default && !default_found)) {
            listed.default_directory = *normalized;
            default_found = is_default;
        }
        add_once(directories.accepted, std::move(*normalized));
    }
    return listed;
}

// Reads the member `name` of an entry into `value`: false when it is there but no text.
bool read_entry_text(const nlohmann::json& entry, const char* name,
                     std::optional<std::string>& value) {
    const auto member = entry.find(name);
    if (member == entry.end()) {
        return true;
    }
    if (!member->is_string()) {
        return false;
    }
    value = member->get<std::string>();
    return true;
}

ProjectReplacements replacements_of(const nlohmann::json& root) {
    const auto entries = root.find("replacements");
    // The CLI replaces nothing for null, passes over an entry that is a number, a text, a boolean
    // or an array, and stops on any other shape (an object, a null entry): what it would send is
    // then unknown.
    if (entries == root.end() || entries->is_null()) {
        return {};
    }
    const ProjectReplacements unreadable{{}, true};
    if (!entries->is_array()) {
        return unreadable;
    }
    ProjectReplacements replacements;
    for (const auto& entry : *entries) {
        if (entry.is_null()) {
            return unreadable;
        }
        if (!entry.is_object()) {
            continue;
        }
        TextReplacement replacement;
        std::optional<std::string> regex;
        // The CLI ignores a "filename" or "glob" that is no text: it names no file.
        if (!read_entry_text(entry, "filename", replacement.filename)) {
            replacement.filename.reset();
        }
        if (!read_entry_text(entry, "glob", replacement.glob)) {
            replacement.glob.reset();
        }
        if (!read_entry_text(entry, "stringToReplace", replacement.string_to_replace) ||
            !read_entry_text(entry, "regexToReplace", regex)) {
            return unreadable;
        }
        replacement.uses_regex = regex.has_value();
        replacements.entries.push_back(std::move(replacement));
    }
    return replacements;
}

} // namespace

std::optional<ProjectFile> parse_project_file(std::string_view bytes) {
    const auto root = parse_project_root(bytes);
    if (!root) {
        return std::nullopt;
    }
    ListedDirectories listed = directories_of(*root);
    return ProjectFile{std::move(listed.directories), replacements_of(*root),
                       std::move(listed.default_directory)};
}

std::optional<PackageDirectories> parse_sfdx_project(std::string_view bytes) {
    auto file = parse_project_file(bytes);
    if (!file || (file->directories.accepted.empty() && file->directories.refused.empty())) {
        return std::nullopt;
    }
    return std::move(file->directories);
}

ProjectReplacements parse_project_replacements(std::string_view bytes) {
    auto file = parse_project_file(bytes);
    return file ? std::move(file->replacements) : ProjectReplacements{};
}

GitResult<ProjectFile> read_project_file(const RepositorySource& source, ProjectSide side) {
    auto bytes = read_repository_file(source, kProjectFileName, RepositoryFileRole::Other);
    if (!bytes) {
        // A folder in the file's place is no project still to be made: a deployment into such a
        // branch could write nowhere.
        if (bytes.error() == folder_entry_error(kProjectFileName)) {
            return std::unexpected(GitError{
                GitErrorKind::ProjectFile,
                fmt::format("The {} repository's sfdx-project.json is a folder, not a project "
                            "file.",
                            side_name(side))});
        }
        if (auto reason = unreadable_file_reason(bytes.error(), kProjectFileName)) {
            return std::unexpected(
                GitError{GitErrorKind::ProjectFile,
                         fmt::format("The {} repository's sfdx-project.json cannot be read: {}.",
                                     side_name(side), *reason)});
        }
        if (bytes.error().kind != GitErrorKind::FileMissing) {
            return std::unexpected(std::move(bytes.error()));
        }
        if (source.ref) {
            // A ref that names no commit reads as a missing file too; listing the ref tells the
            // two apart and reports what git said about the ref.
            if (auto listed = list_repository_files(source, kProjectFileName); !listed) {
                return std::unexpected(std::move(listed.error()));
            }
        }
        return std::unexpected(no_safe_package_directory_error({}, side));
    }
    // A project file that is there but says nothing usable is named as such, never as missing.
    if (bytes->size() > kProjectFileLimit) {
        return std::unexpected(GitError{
            GitErrorKind::ProjectFile,
            fmt::format("The {} repository's sfdx-project.json is not read: it is larger than "
                        "{} MiB.",
                        side_name(side), kProjectFileLimit >> 20)});
    }
    auto file = parse_project_file(*bytes);
    if (!file) {
        return std::unexpected(GitError{
            GitErrorKind::ProjectFile,
            fmt::format("The {} repository's sfdx-project.json is not a project file: it is not "
                        "a JSON object.",
                        side_name(side))});
    }
    if (file->directories.accepted.empty() && file->directories.refused.empty()) {
        return std::unexpected(
            GitError{GitErrorKind::ProjectFile,
                     fmt::format("The {} repository's sfdx-project.json lists no package "
                                 "directories.",
                                 side_name(side))});
    }
    if (file->directories.accepted.empty()) {
        return std::unexpected(no_safe_package_directory_error(file->directories.refused, side));
    }
    return std::move(*file);
}

GitResult<PackageDirectories> read_package_directories(const RepositorySource& source,
                                                       ProjectSide side) {
    auto file = read_project_file(source, side);
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    return std::move(file->directories);
}

std::string join_main_default(std::string_view directory) {
    if (directory == ".") {
        return "main/default";
    }
    return fmt::format("{}/{}", directory, "main/default");
}

namespace {

// A package directory the project file names, shown as written: a refused absolute or drive path
// is the user's own text and is named whole, not by its last name.
std::string shown_directory(std::string_view written) {
    constexpr std::size_t kShownLimit = 60;
    return std::string(
        first_characters(replace_control_characters(strip_url_credentials(written)), kShownLimit));
}

} // namespace

std::string refused_directory_list(std::span<const std::string> refused) {
    std::string text;
    const std::size_t shown = std::min<std::size_t>(refused.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += shown_directory(refused[i]);
    }
    if (refused.size() > 3) {
        text += ", \u2026";
    }
    return text;
}

std::string refused_directory_note(std::string_view refused) {
    return fmt::format(
        "The package directory {} of sfdx-project.json is not read: it is not a safe relative "
        "path.",
        shown_directory(refused));
}

GitError no_safe_package_directory_error(std::span<const std::string> refused, ProjectSide side) {
    if (refused.empty()) {
        return GitError{
            GitErrorKind::ProjectFile,
            fmt::format("The {} repository is not an SFDX project (missing sfdx-project.json).",
                        side_name(side))};
    }
    return GitError{GitErrorKind::ProjectFile,
                    fmt::format("The {} repository lists package directories, but none of them is "
                                "a safe relative path: {}",
                                side_name(side), refused_directory_list(refused))};
}

} // namespace wrenfold::git
