// The Salesforce DX project file of a repository side: which package directories sfdx-project.json
// names, which of them are safe to use, the source roots below them, the texts about a project
// file that gives no usable directory, and the text replacements the CLI makes as it deploys. Also
// the scan of the nine object sub-folder types (list views, record types, ...) of a local
// source-format project. The git ports read every repository side through these, and the branch
// writer reads a work folder's project file with the same reader; the local document reader calls
// the scan.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository_commands.h"
#include "metadata/component_document.h"
#include "metadata_types/metadata_type.h"
#include "model/project_replacements.h"

namespace wrenfold::git {

// Package directories in file order, each once: the accepted ones as
// `normalize_package_directory` gives them, the refused ones as the file writes them.
struct PackageDirectories {
    std::vector<std::string> accepted; // safe relative paths; "." for the top folder
    std::vector<std::string> refused;  // unsafe ones, kept only to be shown

    bool operator==(const PackageDirectories&) const = default;
};

// Files larger than this are not read as a project file (the CLI reads any size; no real project
// file comes near it).
inline constexpr std::size_t kProjectFileLimit = std::size_t{16} << 20;

// The side of a comparison a repository's project file belongs to: its texts name it.
enum class ProjectSide : std::uint8_t { Source, Target };

// The package directories of sfdx-project.json's bytes. None: not a project (not JSON, too large,
// no "packageDirectories" array, or no usable entry at all). With an empty
// `accepted` list the file named only unsafe directories.
std::optional<PackageDirectories> parse_sfdx_project(std::string_view bytes);

// The "replacements" of sfdx-project.json's bytes, in file order, read as the CLI reads them:
// null names none, and an entry that is a number, a text, a boolean or an array is passed over.
// Unreadable when neither an array nor null, when an entry is null, or when an entry's
// "stringToReplace" or "regexToReplace" is not a text; none for bytes that are not a project file.
ProjectReplacements parse_project_replacements(std::string_view bytes);

// What a side's project file says, read once.
struct ProjectFile {
    PackageDirectories directories;
    ProjectReplacements replacements;
    // Where a deployment into the side writes a component new to it: the first safe package
    // directory marked default, else the first safe one; none when no directory is safe.
    std::optional<std::string> default_directory = std::nullopt;
};

// The one reading of sfdx-project.json's bytes that the sides of a comparison and the branch
// writer share, so that both take a file alike (its depth, its size, its lone surrogates). None
// when the bytes are no project file (too large, not JSON, not an object); both directory lists
// empty when it names no package directory.
std::optional<ProjectFile> parse_project_file(std::string_view bytes);

// Reads sfdx-project.json at the root of the side, failing as `read_package_directories` does.
GitResult<ProjectFile> read_project_file(const RepositorySource& source,
                                         ProjectSide side = ProjectSide::Source);

// Reads sfdx-project.json at the root of the side. A missing file, a file that is not a project
// and one that names only unsafe directories are `ProjectFile` errors with the texts of
// `no_safe_package_directory_error`; every other failure of git (an unusable git, an unknown
// ref) comes back as git reported it. Every text names the side. On success `accepted` is never
// empty.
GitResult<PackageDirectories> read_package_directories(const RepositorySource& source,
                                                       ProjectSide side = ProjectSide::Source);

// "{directory}/main/default".
std::string join_main_default(std::string_view directory);

// The first three entries shown for display, joined with ", ", then ", …" when there are more.
std::string refused_directory_list(std::span<const std::string> refused);

// "The package directory {} of sfdx-project.json is not read: it is not a safe relative path.",
// the directory shown as `refused_directory_list` shows it: the listing's note for each refused
// directory of a project that has others to read.
std::string refused_directory_note(std::string_view refused);

// "The source repository is not an SFDX project (missing sfdx-project.json)." for an empty list,
// else "The source repository lists package directories, but none of them is a safe relative
// path: {list}"; "target" in place of "source" for the target's file.
GitError no_safe_package_directory_error(std::span<const std::string> refused,
                                         ProjectSide side = ProjectSide::Source);

} // namespace wrenfold::git
