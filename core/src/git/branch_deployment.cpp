#include "git/branch_deployment.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "git/blob_id.h"
#include "git/listed_file_reader.h"
#include "git/sanitize.h"
#include "git/worktree_list.h"
#include "platform/current_process.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/folder_tree.h"
#include "platform/os_error.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

// Numbers the temporary worktrees and path lists of this process; never reused.
std::atomic<std::uint64_t> work_counter{0};

GitError branch_command_failed(std::string_view message) {
    return GitError{GitErrorKind::CommandFailed, std::string(message)};
}

// The deployment stopped by its operation's cancel: told apart by its kind, not by its words.
GitError deployment_cancelled() {
    return GitError{GitErrorKind::Cancelled, std::string(kDeploymentCancelledText)};
}

GitRunResult run_in_folder(const GitRunner& runner, const fs::path& folder,
                           std::vector<std::string> arguments,
                           const CancelCheck& cancel = NeverCancelled{},
                           std::span<const EnvironmentPair> environment = {}) {
    return run_git(runner, folder, arguments, cancel, environment);
}

// A run the operation's cancellation stopped (before it started, or while git or one of its
// hooks ran) ends the deployment with its own text.
GitError run_failure(const GitRunError& error) {
    if (error.kind == GitRunErrorKind::Cancelled) {
        return deployment_cancelled();
    }
    return map_git_run_error(error);
}

// A finished run that failed, named for the user without the local folders.
GitError failed_run(const GitOutput& output, std::span<const fs::path> paths) {
    return branch_command_failed(git_failure_text(output, paths));
}

// The result of a run that must succeed.
GitResult<GitOutput> require_success(GitRunResult result, std::span<const fs::path> paths) {
    if (!result) {
        return std::unexpected(run_failure(result.error()));
    }
    if (result->exit_code != 0) {
        return std::unexpected(failed_run(*result, paths));
    }
    return std::move(*result);
}

// The non-empty lines of a git answer.
std::vector<std::string> answer_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim_white_space(text.substr(0, end));
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

std::string worktree_name(std::uint64_t number) {
    return fmt::format("git-worktree-{}-{}", platform::current_process_id(), number);
}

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

// The first path of a "status --porcelain -z" answer: entries "XY path", a rename or copy
// followed by its origin as a separate entry.
std::optional<std::string> first_status_path(std::string_view output) {
    const std::size_t end = output.find('\0');
    const std::string_view entry = output.substr(0, end);
    if (entry.size() < 4) {
        return std::nullopt;
    }
    return std::string(entry.substr(3));
}

// What a path argument takes of the command line at most: its bytes, a space before it, the
// quotes around it, and a backslash before each quote or backslash in it (Windows).
std::size_t argument_length(std::string_view path) {
    return path.size() + 3 + static_cast<std::size_t>(std::ranges::count_if(path, [](char c) {
               return c == '"' || c == '\\';
           }));
}

// Runs `head`, "--" and the paths in as few runs as the command line allows; `each` gets the
// arguments of one run in turn and stops the runs with its failure.
template <typename Run>
GitResult<void> in_path_runs(const std::vector<std::string>& head,
                             const std::set<std::string>& paths, Run each) {
    auto next = paths.begin();
    while (next != paths.end()) {
        std::vector<std::string> arguments = head;
        arguments.emplace_back("--");
        std::size_t bytes = 0;
        while (next != paths.end() &&
               (bytes == 0 || bytes + argument_length(*next) < kPathArgumentBudget)) {
            bytes += argument_length(*next);
            arguments.push_back(*next++);
        }
        if (auto ran = each(std::move(arguments)); !ran) {
            return ran;
        }
    }
    return {};
}

// Refuses a commit in the user's own tree when any path it would write or delete holds staged,
// unstaged, untracked or ignored content of the user's.
GitResult<void> refuse_uncommitted_changes(const GitRunner& runner, const fs::path& repository,
                                           const fs::path& work_folder,
                                           const std::set<std::string>& paths,
                                           const CancelCheck& cancel) {
    const fs::path shown[] = {repository, work_folder};
    return in_path_runs(
        {"status", "--porcelain", "-z", "--untracked-files=all", "--ignored"}, paths,
        [&](std::vector<std::string> arguments) -> GitResult<void> {
            auto status = require_success(
                run_in_folder(runner, work_folder, std::move(arguments), cancel), shown);
            if (!status) {
                return std::unexpected(std::move(status.error()));
            }
            if (auto path = first_status_path(status->stdout_text)) {
                return std::unexpected(branch_command_failed(fmt::format(
                    "The file {} has uncommitted changes in the repository; commit or discard "
                    "them first.",
                    replace_control_characters(decode_utf8_lossy(*path)))));
            }
            return {};
        });
}

// An operation git keeps going across several commands: a commit without paths made while it
// runs would conclude it (a merge commit of a merge whose other side is missing, a commit under
// the cherry-picked commit's author), so the checked-out branch takes no deploy until the user
// has finished or aborted it. Each is told by its state file in the repository's git folder.
struct OperationInProgress {
    std::string_view state; // the name git keeps below its folder (`rev-parse --git-path`)
    std::string_view name;
    std::string_view command; // the git command that finishes or aborts it
};

constexpr OperationInProgress kOperationsInProgress[] = {
    {"MERGE_HEAD", "A merge", "git merge"},
    {"CHERRY_PICK_HEAD", "A cherry-pick", "git cherry-pick"},
    {"REVERT_HEAD", "A revert", "git revert"},
    {"rebase-merge", "A rebase", "git rebase"},
    {"rebase-apply", "A rebase", "git rebase"},
    {"sequencer", "A cherry-pick or revert of several commits", "git cherry-pick or git revert"},
};

// `git am` keeps its state where a rebase keeps it, with this marker inside.
constexpr std::string_view kMailboxMarker = "applying";

std::string operation_in_progress_text(std::string_view name, std::string_view command) {
    return fmt::format("{} is in progress in the repository: finish it or abort it ({} --continue "
                       "or --abort) before deploying into the checked-out branch. Nothing was "
                       "written.",
                       name, command);
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The branch a rebase or bisect of a worktree works on, as git keeps it in its state file
// ("refs/heads/{name}", or the name alone); empty when the file is absent or names a commit.
std::string branch_in_state_file(const fs::path& state_folder, std::string_view file) {
    constexpr std::uint64_t kStateFileLimit = 4096;
    auto text = platform::read_file_below(state_folder, file, kStateFileLimit);
    if (!text) {
        return {};
    }
    std::string_view name = trim_white_space(*text);
    constexpr std::string_view kHeads = "refs/heads/";
    if (name.starts_with(kHeads)) {
        name.remove_prefix(kHeads.size());
    }
    return std::string(name);
}

// A rebase or a bisect detaches HEAD in its worktree, which `git worktree list` then shows as
// detached: a deploy took the branch for one checked out nowhere and git refused its temporary
// worktree with words of its own. Each detached worktree's state (through `rev-parse --git-path`
// there, as a linked worktree keeps it apart) tells whether `branch` is the one being rebased or
// bisected, which is refused as an operation in progress before anything is written.
GitResult<void> check_branch_not_in_operation(const GitRunner& runner, const fs::path& repository,
                                              const std::string& branch,
                                              const CancelCheck& cancel) {
    const fs::path shown[] = {repository};
    auto listed = require_success(
        run_in_folder(runner, repository, {"worktree", "list", "--porcelain"}, cancel), shown);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    const auto worktrees = read_worktree_list(listed->stdout_text);
    if (!worktrees) {
        return std::unexpected(branch_command_failed(
            "The repository's worktrees cannot be told apart: a worktree's path holds a line "
            "feed, or git listed them in a form the server cannot read. Move that worktree (git "
            "worktree move) before deploying into a branch that is not checked out. Nothing was "
            "written."));
    }
    std::vector<fs::path> detached;
    for (const ListedWorktree& worktree : *worktrees) {
        if (worktree.detached) {
            detached.push_back(platform::path_from_text(worktree.path));
        }
    }
    const std::string shown_branch = replace_control_characters(decode_utf8_lossy(branch));
    for (const fs::path& worktree : detached) {
        auto located =
            run_in_folder(runner, worktree,
                          {"rev-parse", "--git-path", "rebase-merge", "--git-path", "rebase-apply",
                           "--git-path", "BISECT_LOG", "--git-path", "BISECT_START"},
                          cancel);
        if (!located) {
            return std::unexpected(run_failure(located.error()));
        }
        const std::vector<std::string> lines = answer_lines(located->stdout_text);
        if (located->exit_code != 0 || lines.size() != 4) {
            continue; // a worktree gone from disk holds no operation
        }
        std::vector<fs::path> states;
        for (const std::string& line : lines) {
            states.push_back(worktree / platform::path_from_text(line));
        }
        // `git am` keeps its state where a rebase does, but runs on a branch it leaves attached.
        const bool rebased = branch_in_state_file(states[0], "head-name") == branch ||
                             (!entry_exists(states[1] / platform::path_from_text(kMailboxMarker)) &&
                              branch_in_state_file(states[1], "head-name") == branch);
        if (rebased) {
            return std::unexpected(branch_command_failed(fmt::format(
                "A rebase of the branch {} is in progress in the repository: finish it or abort "
                "it (git rebase --continue or --abort) before deploying into that branch. Nothing "
                "was written.",
                shown_branch)));
        }
        if (entry_exists(states[2]) &&
            branch_in_state_file(states[3].parent_path(),
                                 platform::path_text(states[3].filename())) == branch) {
            return std::unexpected(branch_command_failed(fmt::format(
                "A bisect of the branch {} is in progress in the repository: finish it or abort "
                "it (git bisect reset) before deploying into that branch. Nothing was written.",
                shown_branch)));
        }
    }
    return {};
}

// What the user's own tree must be before anything is written into it: no operation in progress
// and no lock on its index (found through `rev-parse --git-path`, since the tree may itself be a
// linked worktree whose state lies apart from the main one). Answers where the tree's index lies.
GitResult<fs::path> check_no_operation_in_progress(const GitRunner& runner, const fs::path& folder,
                                                   std::span<const fs::path> shown,
                                                   const CancelCheck& cancel) {
    std::vector<std::string> arguments = {"rev-parse", "--git-path", "index"};
    for (const OperationInProgress& operation : kOperationsInProgress) {
        arguments.insert(arguments.end(), {"--git-path", std::string(operation.state)});
    }
    auto located =
        require_success(run_in_folder(runner, folder, std::move(arguments), cancel), shown);
    if (!located) {
        return std::unexpected(std::move(located.error()));
    }
    std::vector<fs::path> paths;
    for (const std::string& line : answer_lines(located->stdout_text)) {
        paths.push_back(folder / platform::path_from_text(line));
    }
    if (paths.size() != std::size(kOperationsInProgress) + 1) {
        return std::unexpected(failed_run(*located, shown));
    }
    for (std::size_t i = 0; i < std::size(kOperationsInProgress); ++i) {
        const OperationInProgress& operation = kOperationsInProgress[i];
        const fs::path& state = paths[i + 1];
        if (!entry_exists(state)) {
            continue;
        }
        if (operation.state == "rebase-apply" &&
            entry_exists(state / platform::path_from_text(kMailboxMarker))) {
            return std::unexpected(branch_command_failed(
                operation_in_progress_text("Applying patches with git am", "git am")));
        }
        return std::unexpected(
            branch_command_failed(operation_in_progress_text(operation.name, operation.command)));
    }
    // With the index locked the commit (made from an index of its own) would still go in, while
    // the user's index could not follow it and would stage the commit's undoing.
    if (fs::path lock = paths.front(); entry_exists(lock += ".lock")) {
        return std::unexpected(branch_command_failed(
            "The repository's index is locked (index.lock): another git process is running in "
            "the repository, or one stopped and left the file behind. Let it finish, or remove "
            "the file, before deploying into the checked-out branch. Nothing was written."));
    }
    return std::move(paths.front());
}

// Puts the index the environment names back to HEAD without looking at the files on disk ("-i"):
// a file the user staged and edited again is no reason to refuse, and stays as the user left it.
GitResult<void> reset_index_to_head(const GitRunner& runner, const fs::path& folder,
                                    std::span<const EnvironmentPair> environment,
                                    std::span<const fs::path> shown, const CancelCheck& cancel) {
    auto reset = require_success(
        run_in_folder(runner, folder, {"read-tree", "-i", "-m", "HEAD"}, cancel, environment),
        shown);
    if (!reset) {
        return std::unexpected(std::move(reset.error()));
    }
    return {};
}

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

// The folder is gone afterwards whatever stood there; a link is removed, never followed.
void remove_folder(const fs::path& path) {
    (void)platform::remove_tree_no_follow(path);
}

// Removes the temporary worktree and git's record of it; failures are not reported.
void remove_worktree(const GitRunner& runner, const fs::path& repository, const fs::path& path) {
    auto removed = run_in_folder(runner, repository,
                                 {"worktree", "remove", "--force", platform::path_text(path)});
    remove_folder(path);
    if (!removed || removed->exit_code != 0) {
        (void)run_in_folder(runner, repository, {"worktree", "prune"});
    }
}

struct WorktreePlan {
    WorkFolder work_folder;
    bool worktree_added = false;
    std::optional<std::string> created_branch; // deleted again when the commit fails
};

// After a failed or stopped "worktree add": the half-made worktree, git's record of it and the
// branch the command was to make are gone again, so that the branch can be made, checked out or
// deleted without a "worktree prune" by hand. A branch that existed before is never touched.
void undo_worktree_add(const GitRunner& runner, const fs::path& repository,
                       const fs::path& worktree, const std::optional<std::string>& new_branch) {
    remove_folder(worktree);
    (void)run_in_folder(runner, repository, {"worktree", "prune"});
    if (new_branch) {
        (void)run_in_folder(runner, repository, {"branch", "-D", *new_branch});
    }
}

// A fresh folder name for a temporary worktree in the handle's folder, which is made when missing;
// nothing is left at that name.
GitResult<fs::path> new_worktree_folder(const RepositoryHandle& handle) {
    fs::path worktree =
        handle.folder / platform::path_from_text(worktree_name(work_counter.fetch_add(1)));
    remove_folder(worktree);
    if (auto created = platform::create_folders(handle.folder); !created) {
        return std::unexpected(
            GitError{GitErrorKind::Io, fmt::format("Could not create the temporary worktree: {}",
                                                   platform::error_kind_wording(created.error()))});
    }
    return worktree;
}

GitResult<WorktreePlan> add_worktree(const RepositoryHandle& handle, const fs::path& repository,
                                     const BranchSelection& branch, const std::string& local,
                                     const CancelCheck& cancel) {
    const GitRunner& runner = *handle.runner;
    auto made = new_worktree_folder(handle);
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    const fs::path worktree = std::move(*made);
    auto exists = local_branch_exists(runner, repository, local);
    if (!exists) {
        return std::unexpected(std::move(exists.error()));
    }
    WorktreePlan plan{WorkFolder{worktree, false, std::nullopt}, true, std::nullopt};
    std::vector<std::string> arguments = {"worktree", "add"};
    if (branch.create) {
        if (!*exists) {
            plan.created_branch = local;
        }
        arguments.insert(arguments.end(), {"-b", local, platform::path_text(worktree),
                                           branch.base ? *branch.base : std::string("HEAD")});
    } else if (*exists) {
        arguments.insert(arguments.end(), {platform::path_text(worktree), local});
    } else {
        arguments.insert(arguments.end(),
                         {"-b", local, platform::path_text(worktree), branch.name});
    }
    // The branch "-b" makes, when it did not exist: removed again if the worktree is not made.
    const std::optional<std::string> made_by_add =
        *exists ? std::nullopt : std::optional<std::string>(local);
    auto added = run_in_folder(runner, repository, std::move(arguments), cancel);
    if (!added) {
        undo_worktree_add(runner, repository, worktree, made_by_add);
        return std::unexpected(run_failure(added.error()));
    }
    if (added->exit_code != 0) {
        undo_worktree_add(runner, repository, worktree, made_by_add);
        const fs::path shown[] = {repository, worktree};
        return std::unexpected(failed_run(*added, shown));
    }
    return plan;
}

// A worktree whose HEAD is the new branch `local`, unborn, with nothing in its index or tree, for
// the root commit of a branch in a repository that has no commit yet: `worktree add` needs a
// commit to check out, so it checks out one of the empty tree (made here, never referenced), and
// the worktree then leaves it for the unborn branch. The user's HEAD and tree are never touched.
GitResult<WorktreePlan> add_root_worktree(const RepositoryHandle& handle,
                                          const fs::path& repository, const std::string& local,
                                          const CancelCheck& cancel) {
    const GitRunner& runner = *handle.runner;
    auto made = new_worktree_folder(handle);
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    const fs::path worktree = std::move(*made);
    const fs::path shown[] = {repository, worktree};
    // "mktree" of no entries (its input is empty) is the empty tree in the repository's hash.
    auto tree = require_success(run_in_folder(runner, repository, {"mktree"}, cancel), shown);
    if (!tree) {
        return std::unexpected(std::move(tree.error()));
    }
    // The empty commit names no one the user knows; it is only ever checked out here.
    const EnvironmentPair identity[] = {{"GIT_AUTHOR_NAME", "Tarnwick"},
                                        {"GIT_AUTHOR_EMAIL", "tarnwick@localhost"},
                                        {"GIT_COMMITTER_NAME", "Tarnwick"},
                                        {"GIT_COMMITTER_EMAIL", "tarnwick@localhost"}};
    auto empty = require_success(
        run_in_folder(runner, repository,
                      {"commit-tree", std::string(trim_white_space(tree->stdout_text)), "-m",
                       "Tarnwick: the empty tree"},
                      cancel, identity),
        shown);
    if (!empty) {
        return std::unexpected(std::move(empty.error()));
    }
    auto added = run_in_folder(runner, repository,
                               {"worktree", "add", "--detach", platform::path_text(worktree),
                                std::string(trim_white_space(empty->stdout_text))},
                               cancel);
    if (!added || added->exit_code != 0) {
        undo_worktree_add(runner, repository, worktree, std::nullopt);
        return std::unexpected(added ? failed_run(*added, shown) : run_failure(added.error()));
    }
    auto orphan = run_in_folder(runner, worktree, {"checkout", "-q", "--orphan", local}, cancel);
    if (!orphan || orphan->exit_code != 0) {
        remove_worktree(runner, repository, worktree);
        return std::unexpected(orphan ? failed_run(*orphan, shown) : run_failure(orphan.error()));
    }
    // The user's tree may hold the project file the comparison read, not committed yet: its
    // package directories place the files, and it stays out of the root commit, so that the new
    // branch checks out over it.
    return WorktreePlan{WorkFolder{worktree, false, repository}, true, local};
}

// The commit HEAD names in the folder; empty when it names none or git cannot tell.
std::string head_commit(const GitRunner& runner, const fs::path& folder) {
    auto head = run_in_folder(runner, folder, {"rev-parse", "--verify", "--quiet", "HEAD"});
    if (!head || head->exit_code != 0) {
        return {};
    }
    return std::string(trim_white_space(head->stdout_text));
}

// Whether the commit HEAD moved to is the one the deploy's `git commit` made. A commit that ended
// with an exit code made none when it failed (git refuses to move HEAD that a commit of the
// user's moved while the hooks ran) and made it when it succeeded. One that git did not end (the
// time-out or a cancel, while a hook ran) made it when HEAD holds the index it was to commit.
bool is_deploy_commit(const GitRunner& runner, const fs::path& folder,
                      const GitRunResult& committed, const std::string& head,
                      std::span<const EnvironmentPair> environment) {
    if (committed) {
        return committed->exit_code == 0;
    }
    auto same = run_in_folder(runner, folder, {"diff-index", "--cached", "--quiet", head, "--"},
                              NeverCancelled{}, environment);
    return !same || same->exit_code == 0;
}

// Whether a hook runs before git commits (pre-commit, prepare-commit-msg, commit-msg): only
// then can a commit that ran past its time-out be laid to a hook. `--git-path` follows
// core.hooksPath.
bool has_commit_hook(const GitRunner& runner, const fs::path& folder) {
    auto located = run_in_folder(runner, folder,
                                 {"rev-parse", "--git-path", "hooks/pre-commit", "--git-path",
                                  "hooks/prepare-commit-msg", "--git-path", "hooks/commit-msg"});
    if (!located || located->exit_code != 0) {
        return true; // unknown: the hooks may have run
    }
    return std::ranges::any_of(answer_lines(located->stdout_text), [&](const std::string& line) {
        return entry_exists(folder / platform::path_from_text(line));
    });
}

// The checks that need no answer from the repository about its branches.
GitResult<void> check_branch_selection(const GitRunner& runner, const fs::path& repository,
                                       const BranchSelection& branch, const std::string& local) {
    if (branch.create) {
        auto valid = check_branch_name(runner, repository, local);
        if (!valid) {
            return std::unexpected(std::move(valid.error()));
        }
        if (!*valid) {
            return std::unexpected(branch_command_failed(kInvalidNewBranchText));
        }
        // A base that git would read as an option never reaches its command line.
        if (branch.base && (branch.base->empty() || !is_usable_ref_text(*branch.base))) {
            return std::unexpected(branch_command_failed(kInvalidBaseText));
        }
    } else if (local.empty() || !is_usable_ref_text(local) || !is_usable_ref_text(branch.name)) {
        return std::unexpected(branch_command_failed(kInvalidRefText));
    }
    return {};
}

// Git needs a committer to commit; asked before anything is written, so that a repository
// without an identity (`user.useConfigOnly` and no `user.email`, say) refuses the deploy with
// nothing to undo.
GitResult<void> check_committer_identity(const GitRunner& runner, const fs::path& folder,
                                         std::span<const fs::path> shown,
                                         const CancelCheck& cancel) {
    auto identity = run_in_folder(runner, folder, {"var", "GIT_COMMITTER_IDENT"}, cancel);
    if (!identity) {
        return std::unexpected(run_failure(identity.error()));
    }
    if (identity->exit_code != 0) {
        return std::unexpected(branch_command_failed(fmt::format(
            "Git does not know who commits in this repository: set user.name and user.email "
            "(git config) before deploying into a branch. Nothing was written. ({})",
            git_failure_text(*identity, shown))));
    }
    return {};
}

// One entry of the index a commit is made from, as "ls-files --stage -v" shows it.
struct StagedEntry {
    char tag = 0;         // "H" for a plain entry; "S" skip-worktree; lower case assume-unchanged
    std::string blob;     // the staged object
    bool differs = false; // the file on disk is not what the entry holds ("--modified")
};

// The entries of the index (the one `environment` names) at the paths; a path without an entry
// at stage 0 is absent. One run lists the entries and the files on disk that differ from them.
GitResult<std::map<std::string, StagedEntry>>
read_staged_entries(const GitRunner& runner, const fs::path& folder,
                    const std::set<std::string>& paths,
                    std::span<const EnvironmentPair> environment, std::span<const fs::path> shown,
                    const CancelCheck& cancel) {
    std::map<std::string, StagedEntry> entries;
    auto listed = in_path_runs(
        {"ls-files", "--cached", "--modified", "--stage", "-v", "-z"}, paths,
        [&](std::vector<std::string> arguments) -> GitResult<void> {
            auto run = require_success(
                run_in_folder(runner, folder, std::move(arguments), cancel, environment), shown);
            if (!run) {
                return std::unexpected(std::move(run.error()));
            }
            // "{tag} {mode} {object} {stage}\t{path}", NUL-ended; a file on disk that differs
            // from its entry comes again under the tag "C".
            std::string_view rest = run->stdout_text;
            while (!rest.empty()) {
                const std::size_t end = rest.find('\0');
                const std::string_view entry = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
                const auto line = parse_index_listing_line(entry, true);
                if (!line) {
                    continue;
                }
                const std::string path(line->path);
                if (line->tag == 'C') {
                    entries[path].differs = true;
                    continue;
                }
                if (line->stage != 0) {
                    continue; // an unmerged stage is no staged file
                }
                StagedEntry& staged = entries[path];
                staged.tag = line->tag;
                staged.blob = std::string(line->object);
            }
            return {};
        });
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    std::erase_if(entries, [](const auto& entry) { return entry.second.blob.empty(); });
    return entries;
}

std::string not_staged_text(std::string_view path, std::string_view what_git_did) {
    return fmt::format("Git did not stage {} as written ({}), so this component was not "
                       "committed.",
                       replace_control_characters(decode_utf8_lossy(path)), what_git_did);
}

// Staging, checked on the index the commit is made from before the commit: each written file has
// an entry that holds the file on disk, flagged neither skip-worktree nor assume-unchanged (git
// keeps an entry so flagged as it was, and says nothing); a file outside the sparse checkout has
// its entry flagged skip-worktree, as staged from its copy; each deleted path has none. Answers
// the paths staging left out, with what git did instead.
std::map<std::string, std::string> paths_left_out(const std::map<std::string, StagedEntry>& entries,
                                                  const std::set<std::string>& written,
                                                  const std::set<std::string>& outside_sparse,
                                                  const std::set<std::string>& deleted) {
    std::map<std::string, std::string> left_out;
    for (const std::string& path : written) {
        const auto found = entries.find(path);
        if (found == entries.end()) {
            left_out.emplace(path, not_staged_text(path, "the index holds no entry for it"));
            continue;
        }
        const StagedEntry& entry = found->second;
        if (outside_sparse.contains(path)) {
            if (entry.tag != 'S') {
                left_out.emplace(path, not_staged_text(path, "its entry outside the sparse "
                                                             "checkout is not flagged "
                                                             "skip-worktree"));
            }
        } else if (entry.tag == 'S' || entry.tag == 's') {
            left_out.emplace(path, not_staged_text(path, "the index marks it skip-worktree and "
                                                         "kept the version before"));
        } else if (entry.tag >= 'a' && entry.tag <= 'z') {
            left_out.emplace(path, not_staged_text(path, "the index marks it assume-unchanged "
                                                         "and kept the version before"));
        } else if (entry.differs) {
            left_out.emplace(path, not_staged_text(path, "the index holds another version than "
                                                         "the file written"));
        }
    }
    for (const std::string& path : deleted) {
        if (entries.contains(path)) {
            left_out.emplace(path, not_staged_text(path, "the index still holds the deleted file"));
        }
    }
    return left_out;
}

// Whether `path` is one of the files of the component named `name`: a folder or file of that
// name on the way ("classes/A.cls", "lwc/card/card.js"), or, for a member named "Parent.Child",
// the parent's folder and the member's file ("objects/Account/fields/Amount__c.field-meta.xml").
bool component_holds_path(std::string_view name, std::string_view path) {
    const auto names_segment = [&path](std::string_view wanted) {
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view segment = path.substr(start, end - start);
            if (segment == wanted ||
                (segment.size() > wanted.size() && segment.starts_with(wanted) &&
                 segment[wanted.size()] == '.')) {
                return true;
            }
            start = end + 1;
        }
        return false;
    };
    if (!name.empty() && names_segment(name)) {
        return true;
    }
    const std::size_t dot = name.find('.');
    return dot != std::string_view::npos && names_segment(name.substr(0, dot)) &&
           names_segment(name.substr(dot + 1));
}

// Marks failed every succeeded row of a component holding `path` (every row when none does).
void fail_rows_of_path(std::vector<ComponentOutcomeRow>& outcomes, std::string_view path,
                       const std::string& message) {
    bool matched = false;
    for (ComponentOutcomeRow& row : outcomes) {
        if (component_holds_path(row.name, path)) {
            matched = true;
            if (row.status == OutcomeStatus::Succeeded) {
                row.status = OutcomeStatus::Failed;
                row.message = message;
            }
        }
    }
    if (!matched) {
        for (ComponentOutcomeRow& row : outcomes) {
            if (row.status == OutcomeStatus::Succeeded) {
                row.status = OutcomeStatus::Failed;
                row.message = message;
            }
        }
    }
}

// After the commit: each staged path holds what was staged or, where a hook of the user's staged
// it again, something other than the parent's; each deleted path is gone; and the commit stands on
// the commit its index was built on, so that nothing of another commit is undone by it. One git
// run reads the commit and the trees on the way to the paths, each once, and the parent's trees
// only where the commit holds another blob than was staged. A component
// with a path the commit lacks, or that staging left out (`left_out`, with what git did), is a
// failure, never a success. A path that matches no component fails every component. Adds to
// `as_staged` the staged paths the commit holds as staged.
GitResult<void> check_commit_holds_plan(const GitRunner& runner, const fs::path& folder,
                                        const std::string& commit, const std::string& base,
                                        const std::map<std::string, std::string>& staged,
                                        const std::set<std::string>& deleted,
                                        const std::map<std::string, std::string>& left_out,
                                        std::vector<ComponentOutcomeRow>& outcomes,
                                        std::set<std::string>& as_staged) {
    std::set<std::string> paths(deleted);
    for (const auto& [path, blob] : staged) {
        paths.insert(path);
    }
    const std::vector<std::string> arguments = {"cat-file", "--batch"};
    const NeverCancelled never;
    auto session = GitSession::start(runner, folder, arguments, never);
    if (!session) {
        return std::unexpected(map_git_run_error(session.error()));
    }
    auto held = read_commit_entries(*session, commit, paths);
    if (!held) {
        return std::unexpected(std::move(held.error()));
    }
    const bool on_base =
        base.empty() ? held->parents.empty() : held->parents == std::vector<std::string>{base};
    if (!on_base) {
        session->finish();
        for (ComponentOutcomeRow& row : outcomes) {
            row.status = OutcomeStatus::Failed;
            row.message = "The commit was made on a commit that appeared while the deploy staged "
                          "its files, and may undo that commit's changes: check the branch's "
                          "last two commits.";
        }
        return {};
    }
    // The parent's entries matter only where the commit holds another blob than was staged: a
    // hook put the path back, or staged it again with text of its own.
    std::set<std::string> changed;
    for (const auto& [path, blob] : staged) {
        if (const auto found = held->ids.find(path);
            found != held->ids.end() && found->second != blob && !left_out.contains(path)) {
            changed.insert(path);
        }
    }
    CommitEntries parent;
    if (!changed.empty() && !base.empty()) {
        auto read = read_commit_entries(*session, base, changed);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        parent = std::move(*read);
    }
    session->finish();
    std::map<std::string, std::string> failures(left_out);
    for (const std::string& path : paths) {
        if (failures.contains(path)) {
            continue;
        }
        const auto holds = held->ids.find(path);
        const auto parent_holds = parent.ids.find(path);
        const std::string shown = replace_control_characters(decode_utf8_lossy(path));
        const auto kept = staged.find(path);
        if (kept == staged.end()) { // deleted
            if (holds != held->ids.end()) {
                failures.emplace(path, fmt::format("The commit still holds {}, which the "
                                                   "deployment deleted: a hook of the repository "
                                                   "staged it again during the commit, so this "
                                                   "component was not committed.",
                                                   shown));
            }
        } else if (holds == held->ids.end()) {
            failures.emplace(path, fmt::format("The commit does not hold {}, which was staged "
                                               "for it: a hook of the repository took it out "
                                               "during the commit, so this component was not "
                                               "committed.",
                                               shown));
        } else if (holds->second != kept->second && parent_holds != parent.ids.end() &&
                   parent_holds->second == holds->second) {
            failures.emplace(path, fmt::format("A hook of the repository put {} back to its text "
                                               "in the parent commit during the commit, so this "
                                               "component's change was not committed.",
                                               shown));
        } else if (holds->second == kept->second) {
            as_staged.insert(path);
        }
    }
    for (const auto& [path, message] : failures) {
        fail_rows_of_path(outcomes, path, message);
    }
    return {};
}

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

GitError scratch_failure(const platform::OsError& error) {
    return GitError{GitErrorKind::Io, fmt::format("Could not prepare the files of the commit: {}",
                                                  platform::error_kind_wording(error))};
}

// The blobs git would stage for the deployed bytes of `files` at their paths, by path: as
// `update-index` stages a file of the work folder, with the clean filters, line-end conversion and
// working-tree encoding its attributes give. The bytes are written into `scratch` beside copies of
// the work folder's .gitattributes on their way, and hashed there (`hash-object`, which writes no
// object) as the work tree of the repository whose git folder is `git_folder`, so that its
// settings, filters and info/attributes apply. Unlike staging, the hash does not keep the CRLF of
// an entry that holds them where the conversion is automatic: such a file then counts as changed
// and is written, as any changed file is. A file that cannot be copied, or whose run git refuses (a
// required filter that fails), has no blob here.
GitResult<std::map<std::string, std::string>>
blobs_git_would_stage(const GitRunner& runner, const fs::path& folder, const fs::path& git_folder,
                      const fs::path& scratch, std::span<const PlannedFile* const> files) {
    std::map<std::string, std::string> blobs;
    if (files.empty()) {
        return blobs;
    }
    if (auto made = platform::create_folders(scratch); !made) {
        return std::unexpected(scratch_failure(made.error()));
    }
    constexpr std::string_view kAttributes = ".gitattributes";
    std::set<std::string> hashed;
    std::set<std::string, std::less<>> folders_seen;
    for (const PlannedFile* file : files) {
        if (!write_component_files(scratch, scratch / platform::path_from_text(file->path),
                                   file->bytes, KeptFolderListings())) {
            continue;
        }
        hashed.insert(file->path);
        // The attributes of each folder on the way, the top one included.
        std::string_view path = file->path;
        while (true) {
            const std::size_t slash = path.rfind('/');
            path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
            if (!folders_seen.emplace(path).second) {
                break;
            }
            const std::string attributes =
                path.empty() ? std::string(kAttributes) : fmt::format("{}/{}", path, kAttributes);
            if (auto text = platform::read_file_below(folder, attributes, kRepositoryFileLimit)) {
                (void)write_component_files(scratch, scratch / platform::path_from_text(attributes),
                                            *text, KeptFolderListings());
            }
            if (path.empty()) {
                break;
            }
        }
    }
    const EnvironmentPair environment[] = {
        {"GIT_DIR", platform::path_text(fs::absolute(git_folder))},
        {"GIT_WORK_TREE", platform::path_text(fs::absolute(scratch))}};
    auto ran = in_path_runs(
        {"hash-object"}, hashed, [&](std::vector<std::string> arguments) -> GitResult<void> {
            const auto first = std::ranges::find(arguments, "--") + 1;
            const std::vector<std::string> paths(first, arguments.end());
            auto run =
                run_in_folder(runner, scratch, std::move(arguments), NeverCancelled{}, environment);
            if (!run) {
                return std::unexpected(run_failure(run.error()));
            }
            const std::vector<std::string> ids = answer_lines(run->stdout_text);
            if (run->exit_code != 0 || ids.size() != paths.size()) {
                return {};
            }
            for (std::size_t i = 0; i < paths.size(); ++i) {
                blobs.emplace(paths[i], ids[i]);
            }
            return {};
        });
    if (!ran) {
        return std::unexpected(std::move(ran.error()));
    }
    return blobs;
}

// Whether an attributes file of the work folder may convert what git stages at one of `files`
// (a filter, an end-of-line or encoding rule): a .gitattributes on the way to it, or the
// repository's info/attributes.
bool attributes_may_apply(const fs::path& folder, const fs::path& git_folder,
                          std::span<const PlannedFile* const> files) {
    constexpr std::string_view kAttributes = ".gitattributes";
    if (platform::read_file_below(git_folder, "info/attributes", kRepositoryFileLimit)) {
        return true;
    }
    std::set<std::string, std::less<>> folders_seen;
    for (const PlannedFile* file : files) {
        std::string_view path = file->path;
        while (true) {
            const std::size_t slash = path.rfind('/');
            path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
            if (!folders_seen.emplace(path).second) {
                break;
            }
            const std::string attributes =
                path.empty() ? std::string(kAttributes) : fmt::format("{}/{}", path, kAttributes);
            if (platform::entry_type_below(folder, attributes)) {
                return true;
            }
            if (path.empty()) {
                break;
            }
        }
    }
    return false;
}

// The files of the user's tree the deployment leaves as they are: those for which git would stage
// the blob their index entry holds. A file whose bytes on disk are the deployed ones is one (the
// path has no uncommitted change, so the entry holds the disk's blob). Without an attributes
// file, git converts nothing but CRLF (core.autocrlf), so deployed bytes without a CR are staged
// as they are and their blob id is worked out here; the others that have an entry are hashed as
// git would stage them, in one run. Rewriting such a file would give it a new time, and where git
// converts it on checkout (line ends, a smudge filter), other bytes than git's own.
GitResult<std::set<std::string>> unchanged_files(const GitRunner& runner, const fs::path& folder,
                                                 const fs::path& git_folder,
                                                 const fs::path& scratch,
                                                 const WorkFolderPlan& plan) {
    std::set<std::string> unchanged;
    std::vector<const PlannedFile*> asked;
    for (const PlannedFile& file : plan.files) {
        if (file.outside_sparse || !file.replaces.empty() || file.entry_object.empty()) {
            continue;
        }
        auto bytes = platform::read_file_below(folder, file.path, kRepositoryFileLimit);
        if (!bytes) {
            continue; // gone from disk, or one the writer deals with
        }
        if (*bytes == file.bytes) {
            unchanged.insert(file.path);
        } else {
            asked.push_back(&file);
        }
    }
    if (asked.empty()) {
        return unchanged;
    }
    if (!attributes_may_apply(folder, git_folder, asked)) {
        std::erase_if(asked, [&](const PlannedFile* file) {
            // A SHA-256 repository's ids are asked of git.
            if (file->entry_object.size() != 40 || file->bytes.find('\r') != std::string::npos) {
                return false;
            }
            if (sha1_blob_id(file->bytes) == file->entry_object) {
                unchanged.insert(file->path);
            }
            return true;
        });
    }
    auto blobs = blobs_git_would_stage(runner, folder, git_folder, scratch, asked);
    if (!blobs) {
        return std::unexpected(std::move(blobs.error()));
    }
    for (const PlannedFile* file : asked) {
        if (const auto blob = blobs->find(file->path);
            blob != blobs->end() && blob->second == file->entry_object) {
            unchanged.insert(file->path);
        }
    }
    return unchanged;
}

// The planned files outside the sparse checkout go into the index without reaching the disk:
// written into a scratch folder that stands in for the work tree, staged from there (the index's
// attributes and its rule for files it keeps with CRLF applied, as for any other file), and
// flagged skip-worktree, as a merge of the commit would leave them. An entry flagged already is
// cleared first: git would keep it as it is. Each keeps its entry's mode: the copy has the
// default permissions, so an executable entry is staged executable again.
GitResult<void> stage_outside_sparse(const GitRunner& runner, const fs::path& folder,
                                     const fs::path& scratch, const WorkFolderPlan& plan,
                                     std::span<const EnvironmentPair> environment,
                                     std::span<const fs::path> shown, const CancelCheck& cancel) {
    std::set<std::string> outside;
    std::set<std::string> executable; // of those
    std::set<std::string> flagged;
    for (const PlannedFile& file : plan.files) {
        if (!file.outside_sparse) {
            continue;
        }
        (file.entry_mode == "100755" ? executable : outside).insert(file.path);
        if (file.flagged_entry) {
            flagged.insert(file.path);
        }
        if (auto written =
                write_component_files(scratch, scratch / platform::path_from_text(file.path),
                                      file.bytes, KeptFolderListings());
            !written) {
            return std::unexpected(
                GitError{GitErrorKind::Io, fmt::format("Could not prepare the files of the "
                                                       "commit: {}",
                                                       written.error().text())});
        }
    }
    if (outside.empty() && executable.empty()) {
        return {};
    }
    std::vector<EnvironmentPair> scratch_environment(environment.begin(), environment.end());
    scratch_environment.push_back({"GIT_WORK_TREE", platform::path_text(fs::absolute(scratch))});
    const auto stage = [&](std::span<const EnvironmentPair> with) {
        return [&runner, &folder, &shown, &cancel,
                with](std::vector<std::string> arguments) -> GitResult<void> {
            auto staged = require_success(
                run_in_folder(runner, folder, std::move(arguments), cancel, with), shown);
            if (!staged) {
                return std::unexpected(std::move(staged.error()));
            }
            return {};
        };
    };
    if (auto cleared =
            in_path_runs({"update-index", "--no-skip-worktree"}, flagged, stage(environment));
        !cleared) {
        return cleared;
    }
    if (auto added = in_path_runs({"update-index", "--add", "--replace"}, outside,
                                  stage(scratch_environment));
        !added) {
        return added;
    }
    if (auto added = in_path_runs({"update-index", "--add", "--replace", "--chmod=+x"}, executable,
                                  stage(scratch_environment));
        !added) {
        return added;
    }
    outside.merge(executable);
    return in_path_runs({"update-index", "--skip-worktree"}, outside, stage(environment));
}

// In the user's own tree, each file the deployment wrote (`written`: its path and the bytes
// written) ends as a checkout of the commit leaves it (line ends and smudge filters applied): git
// writes the entries of the commit's index into a scratch folder in one run, and a file whose
// bytes differ is written again from there. Only while it holds exactly the bytes written: an
// edit saved meanwhile (during the commit's hooks, say) stays, as the caller's choice of paths
// keeps a file whose committed blob is not the one staged for it (a hook put the parent's back)
// as written.
GitResult<void> follow_checkout(const GitRunner& runner, const fs::path& folder,
                                const fs::path& scratch,
                                const std::map<std::string, std::string_view>& written_bytes,
                                std::span<const EnvironmentPair> environment) {
    if (written_bytes.empty()) {
        return {};
    }
    std::set<std::string> written;
    for (const auto& [path, bytes] : written_bytes) {
        written.insert(path);
    }
    const std::string prefix = platform::path_text(fs::absolute(scratch)) + "/";
    auto checked_out =
        in_path_runs({"checkout-index", "--force", "--quiet", fmt::format("--prefix={}", prefix)},
                     written, [&](std::vector<std::string> arguments) -> GitResult<void> {
                         // A path a hook took out of the commit is not in the index: git says so,
                         // exits with 1 and checks the others out.
                         auto run = run_in_folder(runner, folder, std::move(arguments),
                                                  NeverCancelled{}, environment);
                         if (!run) {
                             return std::unexpected(run_failure(run.error()));
                         }
                         return {};
                     });
    if (!checked_out) {
        return checked_out;
    }
    // One listing per folder for all of them: a fresh one per file lists a folder of a thousand
    // classes a thousand times.
    const KeptFolderListings listings;
    for (const std::string& path : written) {
        auto wanted = platform::read_file_below(scratch, path, kRepositoryFileLimit);
        if (!wanted) {
            continue; // none checked out: nothing to follow
        }
        auto held = platform::read_file_below(folder, path, kRepositoryFileLimit);
        if (!held || *held == *wanted || *held != written_bytes.at(path)) {
            continue;
        }
        if (auto rewritten = write_component_files(folder, folder / platform::path_from_text(path),
                                                   *wanted, listings);
            !rewritten) {
            return std::unexpected(GitError{GitErrorKind::Io, rewritten.error().text()});
        }
    }
    return {};
}

} // namespace

RepositoryHandle new_repository_handle(fs::path folder, std::shared_ptr<const GitRunner> runner) {
    return RepositoryHandle{std::move(folder), std::move(runner)};
}

std::filesystem::path next_worktree_path(const RepositoryHandle& handle) {
    return handle.folder / platform::path_from_text(worktree_name(work_counter.load()));
}

std::string local_branch_name(const BranchSelection& branch) {
    if (branch.kind == BranchKind::Remote && branch.name.size() > branch.remote.size() &&
        branch.name.starts_with(branch.remote) && branch.name[branch.remote.size()] == '/') {
        return branch.name.substr(branch.remote.size() + 1);
    }
    return branch.name;
}

GitResult<bool> local_branch_exists(const GitRunner& runner, const fs::path& repository,
                                    const std::string& name) {
    auto result =
        run_in_folder(runner, repository,
                      {"rev-parse", "--verify", "--quiet", fmt::format("refs/heads/{}", name)});
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    return result->exit_code == 0;
}

std::string deployment_commit_message(std::size_t components, std::string_view source_label) {
    return fmt::format("Tarnwick: {} component(s) from {}", components, source_label);
}

GitResult<RepositoryCommit> commit_components_to_worktree(
    const RepositoryHandle& handle, const fs::path& repository, const WorkFolder& work_folder,
    std::span<const DeployDocument> documents, const PermissionDocumentTexts& permissions,
    const std::set<ContainerChoice>& created_permissions, std::string_view source_label,
    const CancelCheck& cancel, bool source_is_repository) {
    const GitRunner& runner = *handle.runner;
    const fs::path& folder = work_folder.path;
    auto plan =
        plan_work_folder(runner, repository, folder, documents, permissions, created_permissions,
                         source_is_repository, work_folder.project_folder);
    if (!plan) {
        return std::unexpected(std::move(plan.error()));
    }
    const std::set<std::string> paths = plan->touched_paths();
    if (paths.empty()) {
        return std::unexpected(branch_command_failed(kNothingToCommitText));
    }
    const fs::path shown[] = {repository, folder};
    // Every refusal comes before the first write: the user's tree is either deployed into to the
    // end or left as it was.
    std::optional<fs::path> user_index;
    if (work_folder.user_tree) {
        auto located = check_no_operation_in_progress(runner, folder, shown, cancel);
        if (!located) {
            return std::unexpected(std::move(located.error()));
        }
        user_index = std::move(*located);
        if (auto clean = refuse_uncommitted_changes(runner, repository, folder, paths, cancel);
            !clean) {
            return std::unexpected(std::move(clean.error()));
        }
    }
    if (auto identity = check_committer_identity(runner, folder, shown, cancel); !identity) {
        return std::unexpected(std::move(identity.error()));
    }
    std::string before = head_commit(runner, folder);
    std::optional<TemporaryIndex> index;
    if (user_index) {
        auto made =
            TemporaryIndex::make(handle, folder, *user_index, !before.empty(), shown, cancel);
        if (!made) {
            return std::unexpected(std::move(made.error()));
        }
        index.emplace(std::move(*made));
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(deployment_cancelled());
    }
    // From the first write on, git in the user's own tree runs to its end: a stopped staging or
    // commit would leave the user's files written and half-committed. A temporary worktree is
    // removed whatever happens in it, so a cancel still ends its git at once.
    const NeverCancelled never;
    const CancelCheck& git_cancel =
        work_folder.user_tree ? static_cast<const CancelCheck&>(never) : cancel;
    const std::span<const EnvironmentPair> environment =
        index ? index->environment() : std::span<const EnvironmentPair>{};
    // A file of the user's tree that the deployment does not change keeps its bytes and its
    // time: git status would show it rewritten with other line ends.
    std::set<std::string> unchanged;
    if (user_index && !before.empty()) {
        // `--git-path index` names the index in the tree's own git folder.
        WorkCopyFolder copies(handle.folder, "blobs");
        auto found =
            unchanged_files(runner, folder, user_index->parent_path(), copies.path(), *plan);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        unchanged = std::move(*found);
    }
    if (auto applied = apply_work_folder_plan(folder, *plan, KeptFolderListings(), unchanged);
        !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    // Each path is staged by its exact name, whatever core.ignoreCase says: "add" and a commit
    // naming paths look entries up without regard to letter case there, and would refuse a
    // rename in letter case or change another spelling's entry. "update-index" applies the clean
    // filters as "add" does, and takes a written path that .gitignore matches (an LWC named
    // "logs") like any other; "--replace" lets a file take the place of a folder's entries, or
    // the reverse. Deletions go first, so the new spelling finds its name free. The commit then
    // names no path: it commits the index, which holds HEAD's tree plus exactly these entries.
    const std::set<std::string> deleted(plan->deletions.begin(), plan->deletions.end());
    std::set<std::string> written; // written to disk
    std::set<std::string> outside_sparse;
    for (const PlannedFile& file : plan->files) {
        (file.outside_sparse ? outside_sparse : written).insert(file.path);
    }
    std::erase_if(written, [&deleted](const std::string& path) { return deleted.contains(path); });
    std::optional<WorkCopyFolder> sparse_copies;
    if (!outside_sparse.empty()) {
        sparse_copies.emplace(handle.folder, "sparse");
        if (auto made = platform::create_folders(sparse_copies->path()); !made) {
            return std::unexpected(scratch_failure(made.error()));
        }
    }
    const auto stage = [&](std::vector<std::string> arguments) -> GitResult<void> {
        auto staged = require_success(
            run_in_folder(runner, folder, std::move(arguments), git_cancel, environment), shown);
        if (!staged) {
            return std::unexpected(std::move(staged.error()));
        }
        return {};
    };
    const auto stage_plan = [&]() -> GitResult<void> {
        if (auto removed = in_path_runs({"update-index", "--force-remove"}, deleted, stage);
            !removed) {
            return removed;
        }
        if (auto added = in_path_runs({"update-index", "--add", "--replace"}, written, stage);
            !added) {
            return added;
        }
        if (!sparse_copies) {
            return {};
        }
        return stage_outside_sparse(runner, folder, sparse_copies->path(), *plan, environment,
                                    shown, git_cancel);
    };
    if (auto staged = stage_plan(); !staged) {
        return std::unexpected(std::move(staged.error()));
    }
    // A commit the user made meanwhile (in a terminal, while the files were written) moved HEAD
    // past the commit the index was built on: committing that index would undo the user's
    // commit. The index is built again on the new HEAD. Once "git commit" runs, it refuses by
    // itself when HEAD moves under it; the check after the commit covers the moment between.
    if (std::string now = head_commit(runner, folder); now != before) {
        if (auto reset = reset_index_to_head(runner, folder, environment, shown, git_cancel);
            !reset) {
            return std::unexpected(std::move(reset.error()));
        }
        if (auto staged = stage_plan(); !staged) {
            return std::unexpected(std::move(staged.error()));
        }
        before = std::move(now);
    }
    // What was staged is what the commit must hold: read from the index itself, since git keeps
    // another blob than a fresh hash of the file would give (the CRLF of an entry that holds
    // them), and checked before the commit.
    auto entries = read_staged_entries(runner, folder, paths, environment, shown, git_cancel);
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    std::set<std::string> staged_paths(written);
    staged_paths.insert(outside_sparse.begin(), outside_sparse.end());
    const std::map<std::string, std::string> left_out =
        paths_left_out(*entries, staged_paths, outside_sparse, deleted);
    std::map<std::string, std::string> planned;
    for (const std::string& path : staged_paths) {
        if (const auto entry = entries->find(path); entry != entries->end()) {
            planned.emplace(path, entry->second.blob);
        }
    }
    const std::string message = deployment_commit_message(plan->outcomes.size(), source_label);
    auto committed = run_in_folder(runner, folder, {"commit", "--no-gpg-sign", "-m", message},
                                   git_cancel, environment);
    // A HEAD that moved means the commit was made, whatever ended git afterwards (a cancel or the
    // time-out while a post-commit hook ran): it is reported, never taken for a failure.
    std::string after = head_commit(runner, folder);
    if (!after.empty() && after != before &&
        !is_deploy_commit(runner, folder, committed, after, environment)) {
        // Git refuses to move HEAD when a commit of the user's moved it while the deploy's own
        // commit ran its hooks: the commit now on HEAD is the user's, not the deploy's.
        return std::unexpected(branch_command_failed(fmt::format(
            "Git made no commit: another commit ({}) was made on the branch while the deploy's "
            "commit ran, so git did not move the branch to the deploy's. Deploy again.{}",
            std::string_view(after).substr(0, 12),
            committed ? fmt::format(" ({})", git_failure_text(*committed, shown)) : "")));
    }
    if (after.empty() || after == before) {
        if (!committed && committed.error().kind == GitRunErrorKind::TimedOut) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(runner.timeout()).count();
            if (has_commit_hook(runner, folder)) {
                return std::unexpected(branch_command_failed(fmt::format(
                    "The commit's hooks ran past git's time-out of {} seconds and were stopped: "
                    "nothing was committed.",
                    seconds)));
            }
            return std::unexpected(branch_command_failed(
                fmt::format("The commit ran past git's time-out of {} seconds and was stopped: "
                            "nothing was committed.",
                            seconds)));
        }
        if (auto done = require_success(std::move(committed), shown); !done) {
            // The files written stay in the user's tree, where a deploy again is refused over
            // them: the user must know they are there.
            if (work_folder.user_tree) {
                done.error().message = fmt::format(
                    "Git made no commit, and the deployed files stay written in the working tree, "
                    "unstaged (git status lists them): commit them once git's refusal is dealt "
                    "with, or discard them before deploying again. ({})",
                    done.error().text());
            }
            return std::unexpected(std::move(done.error()));
        }
        return std::unexpected(branch_command_failed("Git made no commit."));
    }
    RepositoryCommit result{after, std::move(plan->outcomes), {}};
    std::set<std::string> as_staged;
    if (auto held = check_commit_holds_plan(runner, folder, after, before, planned, deleted,
                                            left_out, result.outcomes, as_staged);
        !held) {
        result.notes.push_back(fmt::format(
            "The commit could not be compared with the files written: {}", held.error().text()));
    }
    if (work_folder.user_tree) {
        // The files written whose commit holds what was staged for them.
        std::map<std::string, std::string_view> rewritten;
        for (const PlannedFile& file : plan->files) {
            if (written.contains(file.path) && !unchanged.contains(file.path) &&
                as_staged.contains(file.path)) {
                rewritten.emplace(file.path, file.bytes);
            }
        }
        WorkCopyFolder checkout(handle.folder, "checkout");
        if (auto followed =
                follow_checkout(runner, folder, checkout.path(), rewritten, environment);
            !followed) {
            result.notes.push_back(fmt::format(
                "The deployed files could not be brought to the form git checks them out in "
                "(line ends, filters), so git status may show them as changed: {}",
                followed.error().text()));
        }
        // The user's index follows the commit for exactly its paths; their other staged work
        // stays staged.
        auto followed =
            in_path_runs({"reset", "-q", "HEAD"}, paths,
                         [&](std::vector<std::string> arguments) -> GitResult<void> {
                             auto reset = require_success(
                                 run_in_folder(runner, folder, std::move(arguments)), shown);
                             if (!reset) {
                                 return std::unexpected(std::move(reset.error()));
                             }
                             return {};
                         });
        if (!followed) {
            result.notes.push_back(fmt::format(
                "The repository's index could not be brought to the commit for the deployed "
                "files, so git status may show them as changed until \"git reset -q HEAD\" is "
                "run for them: {}",
                followed.error().text()));
        }
    }
    return result;
}

namespace {

// Whether the commit a deploy into `branch` builds on exists: the remote branch it names, or the
// base of a new one. The user's HEAD plays no part (a repository without a commit has none).
GitResult<bool> names_commit(const GitRunner& runner, const fs::path& repository,
                             const BranchSelection& branch) {
    std::optional<std::string> ref;
    if (branch.create) {
        ref = branch.base;
    } else if (branch.kind == BranchKind::Remote) {
        ref = branch.name;
    }
    if (!ref || ref->empty() || !is_usable_ref_text(*ref)) {
        return false;
    }
    auto result =
        run_in_folder(runner, repository, {"rev-parse", "--verify", "--quiet", *ref + "^{commit}"});
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    return result->exit_code == 0;
}

} // namespace

GitResult<RepositoryCommit> deploy_to_repository(
    const RepositoryHandle& handle, const fs::path& repository, const BranchSelection& branch,
    std::span<const DeployDocument> documents, const PermissionDocumentTexts& permissions,
    const std::set<ContainerChoice>& created_permissions, std::string_view source_label,
    const CancelCheck& cancel, bool source_is_repository) {
    const GitRunner& runner = *handle.runner;
    if (auto valid = validate_repository_path(runner, repository); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    auto bare = is_bare_repository(runner, repository);
    if (!bare) {
        return std::unexpected(std::move(bare.error()));
    }
    if (*bare) {
        return std::unexpected(branch_command_failed(kBareTargetText));
    }
    const std::string local = local_branch_name(branch);
    if (auto checked = check_branch_selection(runner, repository, branch, local); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(deployment_cancelled());
    }

    auto has_commit = repository_has_commit(runner, repository);
    if (!has_commit) {
        return std::unexpected(std::move(has_commit.error()));
    }
    WorktreePlan plan{WorkFolder{repository, true, std::nullopt}, false, std::nullopt};
    bool worktree_of_branch = *has_commit;
    if (!*has_commit) {
        // A repository without a commit: its checked-out (unborn) branch gets its first commit in
        // place. Any other branch that does not exist yet gets its root commit in a worktree of
        // its own, so that the user's HEAD and tree stay as they are; one that exists (fetched
        // before the first commit) is deployed into as in any repository.
        auto unborn = current_branch_name(runner, repository);
        if (!unborn) {
            return std::unexpected(std::move(unborn.error()));
        }
        if (!*unborn || **unborn != local) {
            auto exists = local_branch_exists(runner, repository, local);
            if (!exists) {
                return std::unexpected(std::move(exists.error()));
            }
            // A remote branch fetched before the first commit (or a new branch based on one)
            // has a commit to build on: the deploy commits on top of it as in any repository.
            auto based =
                *exists ? GitResult<bool>(false) : names_commit(runner, repository, branch);
            if (!based) {
                return std::unexpected(std::move(based.error()));
            }
            if (*exists || *based) {
                worktree_of_branch = true;
            } else {
                auto added = add_root_worktree(handle, repository, local, cancel);
                if (!added) {
                    return std::unexpected(std::move(added.error()));
                }
                plan = std::move(*added);
            }
        }
    }
    if (worktree_of_branch) {
        // The branch checked out in the user's tree is committed to there: a worktree cannot
        // check it out a second time. What the tree holds now decides, not what the client saw.
        std::optional<std::string> current;
        if (!branch.create) {
            auto named = current_branch_name(runner, repository);
            if (!named) {
                return std::unexpected(std::move(named.error()));
            }
            current = std::move(*named);
        }
        if (!current || *current != local) {
            if (!branch.create) {
                if (auto free = check_branch_not_in_operation(runner, repository, local, cancel);
                    !free) {
                    return std::unexpected(std::move(free.error()));
                }
            }
            auto added = add_worktree(handle, repository, branch, local, cancel);
            if (!added) {
                return std::unexpected(std::move(added.error()));
            }
            plan = std::move(*added);
        }
    }

    auto committed = commit_components_to_worktree(handle, repository, plan.work_folder, documents,
                                                   permissions, created_permissions, source_label,
                                                   cancel, source_is_repository);
    if (plan.worktree_added) {
        remove_worktree(runner, repository, plan.work_folder.path);
        if (!committed && plan.created_branch) {
            (void)run_in_folder(runner, repository, {"branch", "-D", *plan.created_branch});
        }
    }
    return committed;
}

} // namespace wrenfold::git
