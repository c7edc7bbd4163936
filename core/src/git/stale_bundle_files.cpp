#include "git/stale_bundle_files.h"

#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "domain/ascii_text.h"
#include "domain/component_paths.h"
#include "domain/relative_path.h"
#include "domain/unicode_text.h"
#include "git/source_format_layout.h"
#include "platform/file_system.h"

namespace wrenfold::git::detail {
namespace {

// The bundle's folder opened without links; none when there is no folder to sweep: nothing
// there, or a link or a file the writer refuses to write through anyway.
GitResult<std::optional<FolderHandle>> open_bundle_folder(const FolderHandle& root,
                                                          const fs::path& work_folder,
                                                          const std::string& folder) {
    auto top = root.open_below(folder);
    if (top) {
        return std::optional<FolderHandle>(std::move(*top));
    }
    if (platform::is_not_found(top.error())) {
        return std::optional<FolderHandle>();
    }
    const auto kind = platform::entry_type_below(work_folder, folder);
    if ((kind && *kind != EntryType::Folder) ||
        (!kind && platform::is_link_on_the_way(kind.error()))) {
        return std::optional<FolderHandle>();
    }
    return std::unexpected(write_io_failure("Could not read the bundle directory", top.error()));
}

// The tracked regular files of the bundle folder that nothing deployed writes; links, untracked
// files and (from an org source) the bundle's tooling files are never touched: they never reach
// an org, so a bundle deployed from one lacks them without having lost them, while a repository
// source keeps them like any other file of its bundles. Nor is a file whose path is not
// valid UTF-8: no source index holds it, so no deployed bundle could have said it was gone.
GitResult<void> collect_stale_files(FolderHandle top, const std::string& folder,
                                    const std::set<std::string>& tracked,
                                    const std::set<std::string>& written, bool sweep_tooling_files,
                                    std::set<std::string>& stale) {
    struct Frame {
        FolderHandle folder;
        std::string path; // relative to the work folder
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{std::move(top), folder});
    while (!stack.empty()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        auto entries = frame.folder.list();
        if (!entries) {
            return std::unexpected(
                write_io_failure("Could not read the bundle directory", entries.error()));
        }
        for (const platform::FolderEntry& entry : *entries) {
            std::string path = join_path(frame.path, entry.name);
            // Every path here starts with the bundle's folder and a "/"; a tooling folder is
            // passed over whole, unread.
            if (!sweep_tooling_files) {
                const std::string_view inside = std::string_view(path).substr(folder.size() + 1);
                if (is_bundle_tooling_file(entry.type == EntryType::Folder
                                               ? fmt::format("{}/", inside)
                                               : std::string(inside))) {
                    continue;
                }
            }
            if (entry.type == EntryType::Folder) {
                auto inner = frame.folder.open_below(entry.name);
                if (!inner) {
                    return std::unexpected(
                        write_io_failure("Could not read the bundle directory", inner.error()));
                }
                stack.push_back(Frame{std::move(*inner), std::move(path)});
            } else if (entry.type == EntryType::Regular && !written.contains(path) &&
                       tracked.contains(path) && is_valid_utf8(path)) {
                stale.insert(std::move(path));
            }
        }
    }
    return {};
}

} // namespace

GitResult<std::vector<std::string>>
find_stale_files(const fs::path& work_folder, std::span<const DeployedBundle> bundles,
                 const std::set<std::string, std::less<>>& indexed,
                 const std::set<std::string>& written, bool sweep_tooling_files) {
    auto root = FolderHandle::open(work_folder);
    if (!root) {
        return std::unexpected(
            write_io_failure("Could not read the bundle directory", root.error()));
    }
    std::vector<std::string> folders;
    // None for a folder absent from disk: a sparse checkout may keep the bundle in the index only.
    std::vector<std::optional<FolderHandle>> opened;
    for (const DeployedBundle& bundle : bundles) {
        auto top = open_bundle_folder(*root, work_folder, bundle.repository_folder);
        if (!top) {
            return std::unexpected(std::move(top.error()));
        }
        bool absent = false;
        if (!*top) {
            const auto kind = platform::entry_type_below(work_folder, bundle.repository_folder);
            absent = !kind && platform::is_not_found(kind.error());
        }
        if (*top || absent) {
            folders.push_back(bundle.repository_folder);
            opened.push_back(std::move(*top));
        }
    }
    if (folders.empty()) {
        return std::vector<std::string>();
    }
    // The tracked files below the bundles' folders, from the index's listing the plan read.
    std::set<std::string> listed;
    for (const std::string& folder : folders) {
        const std::string prefix = folder + "/";
        for (auto next = indexed.lower_bound(prefix);
             next != indexed.end() && is_below(*next, folder); ++next) {
            listed.insert(*next);
        }
    }
    const std::set<std::string>* tracked = &listed;
    std::set<std::string> stale;
    for (std::size_t i = 0; i < folders.size() && !tracked->empty(); ++i) {
        if (!opened[i]) {
            // Every tracked file of a bundle that is not on disk at all is one git keeps in the
            // index alone; those the deployed bundle lacks are stale as any other.
            const std::string prefix = folders[i] + "/";
            for (auto next = tracked->lower_bound(prefix);
                 next != tracked->end() && is_below(*next, folders[i]); ++next) {
                const std::string_view inside = std::string_view(*next).substr(prefix.size());
                bool tooling = false;
                for (std::size_t slash = inside.find('/'); !sweep_tooling_files && !tooling;
                     slash = inside.find('/', slash + 1)) {
                    tooling = is_bundle_tooling_file(
                        slash == std::string_view::npos ? std::string(inside)
                                                        : std::string(inside.substr(0, slash + 1)));
                    if (slash == std::string_view::npos) {
                        break;
                    }
                }
                if (!tooling && !written.contains(*next) && is_valid_utf8(*next)) {
                    stale.insert(*next);
                }
            }
            continue;
        }
        if (auto found = collect_stale_files(std::move(*opened[i]), folders[i], *tracked, written,
                                             sweep_tooling_files, stale);
            !found) {
            return std::unexpected(std::move(found.error()));
        }
    }
    return std::vector<std::string>(stale.begin(), stale.end());
}

// A stale bundle file that another spelling of a planned file in its folder takes the place of
// (`utils.js` of a bundle that now has `Utils.js`) is replaced by that file, as a kept spelling
// is: renamed rather than deleted, so that a disk that ignores letter case and still answers the
// old name from its cache leads to the renamed file, never to a deleted one. `stale` is the
// number of the plan's last deletions that the stale-file sweep found.
void pair_stale_spellings(WorkFolderPlan& plan, std::size_t stale) {
    std::map<std::pair<std::string_view, std::string>, PlannedFile*> spellings;
    for (PlannedFile& file : plan.files) {
        if (file.replaces.empty()) {
            spellings.emplace(std::pair(path_folder(file.path), ascii_lower(name_of(file.path))),
                              &file);
        }
    }
    for (std::size_t i = plan.deletions.size() - stale; i < plan.deletions.size(); ++i) {
        const std::string& path = plan.deletions[i];
        const auto found = spellings.find(std::pair(path_folder(path), ascii_lower(name_of(path))));
        if (found != spellings.end() && found->second->replaces.empty()) {
            found->second->replaces = path;
        }
    }
}

} // namespace wrenfold::git::detail
