#include "git/sfdx_project.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/name_checks.h"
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
        const std::string& written = path->get_ref<const std::string&>();
        auto normalized = normalize_package_directory(written);
        if (!normalized) {
            add_once(directories.refused, written);
        } else if (!normalized->empty()) {
            add_once(directories.accepted, std::move(*normalized));
        }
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

std::string refused_directory_note(std::string_view refused) {
    return fmt::format(
        "The package directory {} of sfdx-project.json is not read: it is not a safe relative "
        "path.",
        redact_path_for_display(refused));
}

GitError no_safe_package_directory_error(std::span<const std::string> refused) {
    if (refused.empty()) {
        return GitError{GitErrorKind::ProjectFile, std::string(kMissingProject)};
    }
    return GitError{GitErrorKind::ProjectFile,
                    fmt::format("{} {}", kNoSafeDirectory, refused_directory_list(refused))};
}

} // namespace wrenfold::git
