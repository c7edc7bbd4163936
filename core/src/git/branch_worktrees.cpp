#include "git/branch_worktrees.h"

#include <cstdint>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "platform/current_process.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/folder_tree.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace detail {

// Numbers the temporary worktrees and path lists of this process; never reused.
std::atomic<std::uint64_t> work_counter{0};

namespace {

std::string worktree_name(std::uint64_t number) {
    return fmt::format("git-worktree-{}-{}", platform::current_process_id(), number);
}

} // namespace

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

// "update-ref" writes HEAD alone: no file of the tree is looked at and no hook runs, where
// "checkout --detach" would read the whole index. HEAD is the worktree's own, so the user's
// checkout is untouched.
bool detach_worktree_head(const GitRunner& runner, const fs::path& worktree,
                          const std::string& commit) {
    auto detached = run_in_folder(runner, worktree, {"update-ref", "--no-deref", "HEAD", commit});
    return detached && detached->exit_code == 0;
}

fs::path aside_folder(const fs::path& worktree) {
    return worktree.parent_path() /
           platform::path_from_text(platform::path_text(worktree.filename()) + "-aside");
}

std::shared_ptr<PendingWorktreeRemoval>
release_worktree(std::shared_ptr<const GitRunner> runner, const fs::path& repository,
                 const fs::path& worktree, const std::string& commit, const fs::path& aside) {
    // Detached first, the branch is free whichever step below fails.
    if (!detach_worktree_head(*runner, worktree, commit)) {
        return nullptr;
    }
    const auto left_as_is = [&](const fs::path& files) {
        return std::make_shared<PendingWorktreeRemoval>(runner, repository, worktree, files);
    };
    // The worktree is renamed whole, and a new folder at its name gets a copy of its `.git` file
    // (the way to its record, which `worktree remove` checks): a rename, a folder and a small
    // file however many files the branch holds, and a link in the worktree is never followed.
    constexpr std::uint64_t kGitFileLimit = 64 * 1024;
    auto git_file = platform::read_file_below(worktree, ".git", kGitFileLimit);
    auto parent = platform::FolderHandle::open(worktree.parent_path());
    const std::string name = platform::path_text(worktree.filename());
    if (!git_file || !parent ||
        !parent->rename_entry(name, platform::path_text(aside.filename()))) {
        return left_as_is(worktree);
    }
    // Closed before git deletes it: Windows deletes no folder held open.
    if (auto remade = parent->make_new_folder(name);
        !remade || !remade->write_file(".git", *git_file, true)) {
        return left_as_is(aside);
    }
    auto removed = run_in_folder(*runner, repository,
                                 {"worktree", "remove", "--force", platform::path_text(worktree)});
    if (!removed || removed->exit_code != 0) {
        return left_as_is(aside);
    }
    return std::make_shared<PendingWorktreeRemoval>(std::move(runner), repository, std::nullopt,
                                                    aside);
}

namespace {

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

} // namespace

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

} // namespace detail

PendingWorktreeRemoval::PendingWorktreeRemoval(std::shared_ptr<const GitRunner> runner,
                                               std::filesystem::path repository,
                                               std::optional<std::filesystem::path> worktree,
                                               std::filesystem::path files)
    : runner_(std::move(runner)), repository_(std::move(repository)),
      worktree_(std::move(worktree)), files_(std::move(files)) {}

PendingWorktreeRemoval::~PendingWorktreeRemoval() {
    try {
        remove();
    } catch (...) {
        // A removal that failed leaves a folder of the server's, or one with a detached HEAD that
        // git prunes: nothing the user trips over.
    }
}

void PendingWorktreeRemoval::remove() {
    std::call_once(removed_, [this] {
        if (worktree_) {
            detail::remove_worktree(*runner_, repository_, *worktree_);
        }
        detail::remove_folder(files_);
    });
}

std::filesystem::path next_worktree_path(const RepositoryHandle& handle) {
    using namespace detail;
    return handle.folder / platform::path_from_text(worktree_name(work_counter.load()));
}

} // namespace wrenfold::git
