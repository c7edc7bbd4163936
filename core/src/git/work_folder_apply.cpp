/*
 * Carries out a work folder plan on disk: every planned deletion first, then each planned file
 * through the component writers. A replaced file whose replacement sits in the same folder
 * (another letter case of its name) is renamed onto the replacement rather than removed. Each
 * rename destination is collected, and PlannedSpellings then reports it as already spelt so during
 * the writes, while the disk may still give the old spelling. KeptFolderListings keeps each
 * folder's listing by path, so repeated spelling checks in one folder can share a listing.
 */
#include "git/work_folder_writer.h"

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "git/work_folder_failures.h"
#include "git/work_folder_paths.h"
#include "git/work_folder_records.h"
#include "platform/os_error.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using platform::FolderHandle;

} // namespace

namespace detail {
namespace {

// A linear scan of the plan's files: true when any of them names `path` as the file it replaces.
bool is_replaced(const WorkFolderPlan& plan, std::string_view path) {
    return std::ranges::any_of(plan.files,
                               [path](const PlannedFile& file) { return file.replaces == path; });
}

// A failed removal of a file that a planned file replaces names that file; any other deletion is
// worded as a stale bundle file.
GitError removal_failure(const WorkFolderPlan& plan, const std::string& path,
                         const OsError& error) {
    if (is_replaced(plan, path)) {
        return GitError{GitErrorKind::Io,
                        fmt::format("Could not remove the file {} that the deployed spelling "
                                    "replaces: {}",
                                    shown_path(path), platform::error_kind_wording(error))};
    }
    return write_io_failure("Could not remove the stale bundle file", error);
}

// The writer's look-up, except that a destination the plan renamed a file to is taken as spelt
// so: the plan settled its spelling, and the disk may still answer from before the rename.
class PlannedSpellings final : public FolderLookup {
public:
    PlannedSpellings(const FolderLookup& disk, const std::set<fs::path>& renamed)
        : disk_(disk), renamed_(renamed) {}

    // Entry types come from the disk unchanged; only the listing check is overridden.
    std::expected<EntryType, OsError> entry_type(const FolderHandle& folder,
                                                 std::string_view name) const override {
        return disk_.entry_type(folder, name);
    }
    std::expected<bool, OsError> lists_name(const FolderHandle& folder, const fs::path& folder_path,
                                            std::string_view name) const override {
        // A rename destination counts as listed whatever the disk's listing says, so the writer
        // does not take the deployed spelling for a collision with the old one.
        if (renamed_.contains(folder_path / platform::path_from_text(name))) {
            return true;
        }
        return disk_.lists_name(folder, folder_path, name);
    }

private:
    const FolderLookup& disk_;
    const std::set<fs::path>& renamed_;
};

} // namespace
} // namespace detail

// Answers from the kept listing of `folder_path` when it holds the name. Otherwise the folder is
// listed afresh and that listing replaces the kept one, so a name written since the last listing
// is still found.
std::expected<bool, platform::OsError> KeptFolderListings::lists_name(const FolderHandle& folder,
                                                                      const fs::path& folder_path,
                                                                      std::string_view name) const {
    if (const auto kept = listings_.find(folder_path);
        kept != listings_.end() && kept->second.contains(name)) {
        return true;
    }
    auto entries = folder.list();
    if (!entries) {
        return std::unexpected(entries.error());
    }
    std::set<std::string, std::less<>> names;
    for (platform::FolderEntry& entry : *entries) {
        names.insert(std::move(entry.name));
    }
    const bool listed = names.contains(name);
    listings_.insert_or_assign(folder_path, std::move(names));
    return listed;
}

// Deletions run before writes, so a replaced spelling is gone or renamed before its replacement is
// written. `reached`, when given, gets each path in the order it is acted on, deletions first.
GitResult<void> apply_work_folder_plan(const fs::path& work_folder, const WorkFolderPlan& plan,
                                       const FolderLookup& lookup,
                                       const std::set<std::string>& unchanged,
                                       std::vector<std::string>* reached) {
    using namespace detail;
    const auto reach = [reached](const std::string& path) {
        if (reached != nullptr) {
            reached->push_back(path);
        }
    };
    // A replaced file in the folder of the file replacing it (another letter case of its name) is
    // renamed rather than deleted: the name the disk may still know for it then leads to the
    // renamed file, never to a deleted one.
    std::map<std::string_view, std::string_view> renames; // deletion: destination
    // Example: replaces "classes/Foo.cls" and path "classes/FOO.cls" share the folder "classes",
    // so the pair joins `renames`. A replaced file in another folder is not paired and is deleted.
    for (const PlannedFile& file : plan.files) {
        if (!file.replaces.empty() && path_folder(file.replaces) == path_folder(file.path)) {
            renames.emplace(file.replaces, file.path);
        }
    }
    std::set<fs::path> renamed;
    // The root is opened only when there is something to delete; failing to open it is reported as
    // the first deletion's failure.
    if (!plan.deletions.empty()) {
        auto root = FolderHandle::open(work_folder);
        if (!root) {
            return std::unexpected(removal_failure(plan, plan.deletions.front(), root.error()));
        }
        for (const std::string& path : plan.deletions) {
            reach(path);
            auto folder = root->open_below(path_folder(path));
            // Only a regular file is renamed; anything else fails to be removed as a file.
            const auto rename = renames.find(path);
            // A folder that cannot be opened counts as holding an entry of kind Other, so no
            // rename is tried and the removal below reports the open failure, or skips the path
            // when the folder is not found.
            const auto kind = folder ? folder->entry_type(name_of(path))
                                     : std::expected<EntryType, OsError>(EntryType::Other);
            // A rename is tried when the old name is a regular file or is not found at all; an
            // entry of any other kind falls through to removal, which fails on it.
            if (rename != renames.end() &&
                (kind ? *kind == EntryType::Regular : platform::is_not_found(kind.error()))) {
                auto moved = folder ? folder->rename_entry(name_of(path), name_of(rename->second))
                                    : std::expected<void, OsError>(std::unexpected(folder.error()));
                if (!moved && !platform::is_not_found(moved.error())) {
                    return std::unexpected(GitError{
                        GitErrorKind::Io,
                        fmt::format("Could not rename the file {} to the deployed spelling {}: {}",
                                    shown_path(path), shown_path(name_of(rename->second)),
                                    platform::error_kind_wording(moved.error()))});
                }
                // Recorded even when the source was already gone, so the destination's spelling is
                // trusted for the writes below.
                renamed.insert(below(work_folder, rename->second));
                continue;
            }
            auto removed = folder ? folder->remove_file(name_of(path))
                                  : std::expected<void, OsError>(std::unexpected(folder.error()));
            // Removing a file that is already absent counts as done.
            if (!removed && !platform::is_not_found(removed.error())) {
                return std::unexpected(removal_failure(plan, path, removed.error()));
            }
        }
    }
    const PlannedSpellings spellings(lookup, renamed);
    for (const PlannedFile& file : plan.files) {
        // Files outside the sparse checkout, and those git would stage unchanged, are neither
        // written nor reported through `reached`.
        if (file.outside_sparse || unchanged.contains(file.path)) {
            continue;
        }
        reach(file.path);
        // Writes go through the planned spellings, so a rename destination is not refused as a
        // case collision.
        if (auto written = write_component_files(work_folder, below(work_folder, file.path),
                                                 file.bytes, spellings, file.executable);
            !written) {
            return std::unexpected(from_writer(written.error()));
        }
    }
    return {};
}

} // namespace wrenfold::git
