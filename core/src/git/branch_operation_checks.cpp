#include "git/branch_operation_checks.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "git/git_folder_runs.h"
#include "git/sanitize.h"
#include "git/worktree_list.h"
#include "platform/file_system.h"
#include "platform/system_path.h"

namespace wrenfold::git::detail {
namespace {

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

} // namespace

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
    arguments.insert(arguments.end(), {"--git-path", "BISECT_START"});
    auto located =
        require_success(run_in_folder(runner, folder, std::move(arguments), cancel), shown);
    if (!located) {
        return std::unexpected(std::move(located.error()));
    }
    std::vector<fs::path> paths;
    for (const std::string& line : answer_lines(located->stdout_text)) {
        paths.push_back(folder / platform::path_from_text(line));
    }
    if (paths.size() != std::size(kOperationsInProgress) + 2) {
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
    // A bisect not yet stepped leaves HEAD on the branch: a commit there would go in under the
    // bisect, whose next step then checks out a commit of its own over the deploy's. The tree's
    // own state file tells it, stepped or not; a bisect in another worktree is no matter here.
    if (const fs::path& bisect = paths.back(); entry_exists(bisect)) {
        std::string branch =
            branch_in_state_file(bisect.parent_path(), platform::path_text(bisect.filename()));
        // A bisect begun on a detached HEAD keeps the commit's id there.
        if ((branch.size() == 40 || branch.size() == 64) && std::ranges::all_of(branch, [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            })) {
            branch.clear();
        }
        return std::unexpected(branch_command_failed(
            branch.empty()
                ? std::string("A bisect is in progress in the repository: finish it or abort it "
                              "(git bisect reset) before deploying into the checked-out branch. "
                              "Nothing was written.")
                : fmt::format("A bisect of the branch {} is in progress in the repository: finish "
                              "it or abort it (git bisect reset) before deploying into that "
                              "branch. Nothing was written.",
                              replace_control_characters(decode_utf8_lossy(branch)))));
    }
    // With the index locked the commit (made from an index of its own) would still go in, while
    // the user's index could not follow it and would stage the commit's undoing.
    if (fs::path lock = paths.front(); entry_exists(lock += ".lock")) {
        return std::unexpected(branch_command_failed(index_locked_text(
            "index.lock", "before deploying into the checked-out branch. Nothing was written.")));
    }
    return std::move(paths.front());
}

std::string index_locked_text(std::string_view lock, std::string_view then) {
    return fmt::format("The repository's index is locked ({}): another git process is running in "
                       "the repository, or one stopped and left the file behind. Let it finish, "
                       "or remove the file, {}",
                       lock, then);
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

} // namespace wrenfold::git::detail
