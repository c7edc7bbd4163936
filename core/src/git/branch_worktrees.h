// Where a commit into a branch is made apart from the user's own files: the temporary worktrees
// (added for a branch, or for the root commit of a branch in a repository without a commit, and
// removed again), the temporary index of a commit in the user's tree, and the scratch folders of
// copies. Internal to the branch deployment.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "git/git_folder_runs.h"
#include "platform/current_process.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"
#include "platform/system_path.h"

namespace wrenfold::git::detail {

extern std::atomic<std::uint64_t> work_counter;

void remove_folder(const fs::path& path);

// A file of this process in the handle's folder, "git-{kind}-{process id}-{n}", removed when it
// goes, together with a lock that a git stopped while writing it left beside it.
class WorkFile {
public:
    static std::expected<WorkFile, platform::OsError> make(const fs::path& folder,
                                                           std::string_view kind) {
        auto opened = platform::FolderHandle::open(folder);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        WorkFile made;
        made.folder_ = std::move(*opened);
        made.name_ = fmt::format("git-{}-{}-{}", kind, platform::current_process_id(),
                                 work_counter.fetch_add(1));
        made.path_ =
            platform::path_text(fs::absolute(folder) / platform::path_from_text(made.name_));
        return made;
    }

    WorkFile() = default;
    // The moved-from file names nothing, so that only the new owner removes the file.
    WorkFile(WorkFile&& other) noexcept
        : folder_(std::move(other.folder_)), name_(std::exchange(other.name_, {})),
          path_(std::exchange(other.path_, {})) {}
    WorkFile& operator=(WorkFile&&) = delete;
    ~WorkFile() {
        if (!name_.empty()) {
            (void)folder_.remove_file(name_);
            (void)folder_.remove_file(name_ + ".lock");
        }
    }

    std::expected<void, platform::OsError> write(std::string_view bytes) const {
        return folder_.write_file(name_, bytes, true);
    }
    // Absolute, so that git finds it from any folder it runs in.
    const std::string& path() const { return path_; }

private:
    platform::FolderHandle folder_;
    std::string name_;
    std::string path_;
};

GitResult<void> reset_index_to_head(const GitRunner& runner, const fs::path& folder,
                                    std::span<const EnvironmentPair> environment,
                                    std::span<const fs::path> shown, const CancelCheck& cancel);

// Git refuses to put an index with unmerged entries back to a commit; the user's conflicts (left
// by "git stash pop", say) are named as such.
constexpr std::string_view kUnresolvedConflictsText =
    "The repository's index has unresolved conflicts: resolve and stage them, or undo what left "
    "them, before deploying into the checked-out branch. Nothing was written.";

// The index a commit in the user's own tree is made from: a copy of the user's index put back to
// HEAD (a repository without a commit starts from none), kept in the handle's folder. The user's
// staged work stays out of the commit, and the user's own index is never left half-staged by a
// failed commit.
class TemporaryIndex {
public:
    static GitResult<TemporaryIndex> make(const RepositoryHandle& handle, const fs::path& folder,
                                          const fs::path& user_index, bool has_commit,
                                          std::span<const fs::path> shown,
                                          const CancelCheck& cancel) {
        auto file = WorkFile::make(handle.folder, "index");
        if (!file) {
            return std::unexpected(index_failure(file.error()));
        }
        TemporaryIndex made(std::move(*file));
        if (!has_commit) {
            return made;
        }
        // The copy keeps what git knows of the files on disk, so that the commit does not read
        // every file of a large tree again; a copy that cannot be made only costs that time.
        auto bytes = platform::read_file_below(
            user_index.parent_path(), platform::path_text(user_index.filename()), kIndexCopyLimit);
        if (bytes) {
            if (auto written = made.file_.write(*bytes); !written) {
                return std::unexpected(index_failure(written.error()));
            }
        }
        if (auto reset =
                reset_index_to_head(*handle.runner, folder, made.environment(), shown, cancel);
            !reset) {
            if (made.has_unmerged_entries(*handle.runner, folder, cancel)) {
                return std::unexpected(branch_command_failed(kUnresolvedConflictsText));
            }
            return std::unexpected(std::move(reset.error()));
        }
        return made;
    }

    // GIT_INDEX_FILE, for every git run of the commit.
    std::span<const EnvironmentPair> environment() const { return environment_; }

private:
    // The user's index is copied whole; one larger than this is not held in memory.
    static constexpr std::uint64_t kIndexCopyLimit = std::uint64_t{512} << 20;

    explicit TemporaryIndex(WorkFile file)
        : file_(std::move(file)), environment_{{"GIT_INDEX_FILE", file_.path()}} {}

    bool has_unmerged_entries(const GitRunner& runner, const fs::path& folder,
                              const CancelCheck& cancel) const {
        auto listed =
            run_in_folder(runner, folder, {"ls-files", "--unmerged", "-z"}, cancel, environment());
        return listed && listed->exit_code == 0 && !listed->stdout_text.empty();
    }

    static GitError index_failure(const platform::OsError& error) {
        return GitError{GitErrorKind::Io,
                        fmt::format("Could not prepare the index of the commit: {}",
                                    platform::error_kind_wording(error))};
    }

    WorkFile file_;
    std::vector<EnvironmentPair> environment_;
};

void remove_worktree(const GitRunner& runner, const fs::path& repository, const fs::path& path);

// Points the worktree's HEAD at the commit itself instead of its branch; false when git refused.
bool detach_worktree_head(const GitRunner& runner, const fs::path& worktree,
                          const std::string& commit);

// The folder beside a temporary worktree that its files are set aside in: "{its name}-aside".
fs::path aside_folder(const fs::path& worktree);

// The temporary worktree of the commit `commit`, made and checked, taken out of the user's sight
// before its files are deleted: its HEAD detached from the branch, its files moved to `aside`
// (beside it, nothing standing there) by a rename, and git's record of it removed together with
// the copy of its `.git` file left at its path. The deletion of what is left is the handle's. A
// step that fails leaves the worktree to the handle as it stands, git's still; none when even the
// HEAD could not be detached, and the caller removes the worktree at once.
std::shared_ptr<PendingWorktreeRemoval>
release_worktree(std::shared_ptr<const GitRunner> runner, const fs::path& repository,
                 const fs::path& worktree, const std::string& commit, const fs::path& aside);

struct WorktreePlan {
    WorkFolder work_folder;
    bool worktree_added = false;
    std::optional<std::string> created_branch; // deleted again when the commit fails
};

GitResult<WorktreePlan> add_worktree(const RepositoryHandle& handle, const fs::path& repository,
                                     const BranchSelection& branch, const std::string& local,
                                     const CancelCheck& cancel);

GitResult<WorktreePlan> add_root_worktree(const RepositoryHandle& handle,
                                          const fs::path& repository, const std::string& local,
                                          const CancelCheck& cancel);

// A folder of this process in the handle's folder for copies of files that do not go to the work
// folder's disk as they are, "git-{kind}-{process id}-{n}"; removed with all it holds when it goes.
class WorkCopyFolder {
public:
    WorkCopyFolder(const fs::path& handle_folder, std::string_view kind)
        : path_(handle_folder / platform::path_from_text(fmt::format("git-{}-{}-{}", kind,
                                                                     platform::current_process_id(),
                                                                     work_counter.fetch_add(1)))) {
        remove_folder(path_);
    }
    WorkCopyFolder(const WorkCopyFolder&) = delete;
    WorkCopyFolder& operator=(const WorkCopyFolder&) = delete;
    ~WorkCopyFolder() { remove_folder(path_); }

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace wrenfold::git::detail
