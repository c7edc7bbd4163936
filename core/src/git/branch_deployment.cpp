#include "git/branch_deployment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "git/branch_operation_checks.h"
#include "git/branch_worktrees.h"
#include "git/commit_advice.h"
#include "git/commit_staging.h"
#include "git/git_folder_runs.h"
#include "git/user_tree_files.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

} // namespace

namespace detail {
namespace {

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

// The lock file of the user's index, as the note names it, when one stands: left by a hook, or by
// another git process that still runs.
std::optional<std::string> index_lock(const std::optional<fs::path>& user_index) {
    if (!user_index) {
        return std::nullopt;
    }
    fs::path lock = *user_index;
    lock += ".lock";
    if (!entry_exists(lock)) {
        return std::nullopt;
    }
    return replace_control_characters(decode_utf8_lossy(platform::path_text(lock)));
}

// A cancel seen while git runs in the user's own tree: git runs on to its end all the same, and
// the user is told once why the cancel does not end the deployment at once.
class CancelWaitingForGit final : public CancelCheck {
public:
    CancelWaitingForGit(const CancelCheck& cancel, std::function<void()> told)
        : cancel_(cancel), told_(std::move(told)) {}
    bool is_cancelled() const override {
        if (told_ && cancel_.is_cancelled()) {
            std::call_once(once_, told_);
        }
        return false;
    }

private:
    const CancelCheck& cancel_;
    std::function<void()> told_;
    mutable std::once_flag once_;
};

} // namespace
} // namespace detail

std::string cancel_waits_for_commit_text(std::chrono::nanoseconds git_timeout) {
    return fmt::format(
        "Cancelling: git's commit in your working tree runs to its end (its hooks have up to {} "
        "seconds); the deployed files are written.",
        std::chrono::duration_cast<std::chrono::seconds>(git_timeout).count());
}

RepositoryHandle new_repository_handle(fs::path folder, std::shared_ptr<const GitRunner> runner) {
    auto own = std::make_shared<const GitRunner>(with_error_file_folder(*runner, folder));
    return RepositoryHandle{std::move(folder), std::move(own)};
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
    using namespace detail;
    auto result =
        run_in_folder(runner, repository,
                      {"rev-parse", "--verify", "--quiet", fmt::format("refs/heads/{}", name)});
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    return result->exit_code == 0;
}

std::optional<std::string> remote_branch_review_note(const GitRunner& runner,
                                                     const fs::path& repository,
                                                     const BranchSelection& branch) {
    using namespace detail;
    const std::string local = local_branch_name(branch);
    if (branch.kind != BranchKind::Remote || branch.create || local == branch.name ||
        !is_usable_ref_text(local) || !is_usable_ref_text(branch.name)) {
        return std::nullopt;
    }
    // A failure of either run is in the server's log with git's own text.
    auto exists = local_branch_exists(runner, repository, local);
    if (!exists || !*exists) {
        return std::nullopt;
    }
    // Commits of the local branch the remote one lacks, then the reverse.
    auto counted = run_in_folder(runner, repository,
                                 {"rev-list", "--left-right", "--count",
                                  fmt::format("refs/heads/{}...{}", local, branch.name), "--"});
    if (!counted) {
        return std::nullopt;
    }
    const std::vector<std::string> lines = answer_lines(counted->stdout_text);
    unsigned long ahead = 0;
    unsigned long behind = 0;
    if (counted->exit_code != 0 || lines.size() != 1 ||
        std::sscanf(lines.front().c_str(), "%lu %lu", &ahead, &behind) != 2) {
        return std::nullopt;
    }
    if (ahead == 0 && behind == 0) {
        return std::nullopt;
    }
    const auto commits = [](unsigned long count) {
        return fmt::format("{} commit{}", count, count == 1 ? "" : "s");
    };
    const std::string shown_local = replace_control_characters(decode_utf8_lossy(local));
    const std::string shown_remote = replace_control_characters(decode_utf8_lossy(branch.name));
    std::string stands;
    if (behind == 0) {
        stands = fmt::format("is {} ahead of {}", commits(ahead), shown_remote);
    } else if (ahead == 0) {
        stands = fmt::format("is {} behind {}", commits(behind), shown_remote);
    } else {
        stands = fmt::format("has diverged from {} ({} of its own, {} of {} it lacks)",
                             shown_remote, commits(ahead), commits(behind), shown_remote);
    }
    return fmt::format("The deploy commits onto the local branch {}, which {}: the review "
                       "compares with {}, so its rows may not be what the commit changes.",
                       shown_local, stands, shown_remote);
}

std::string deployment_commit_message(std::size_t components, std::string_view source_label) {
    return fmt::format("Tarnwick: {} component(s) from {}", components, source_label);
}

GitResult<RepositoryCommit> commit_components_to_worktree(
    const RepositoryHandle& handle, const fs::path& repository, const WorkFolder& work_folder,
    std::span<const DeployDocument> documents, const PermissionDocumentTexts& permissions,
    const std::set<ContainerChoice>& created_permissions, std::string_view source_label,
    const CancelCheck& cancel, bool source_is_repository, const CancelWaitNotice& cancel_waits) {
    using namespace detail;
    const GitRunner& runner = *handle.runner;
    const fs::path& folder = work_folder.path;
    // A temporary worktree that git made sparse with the user's patterns is read as the branch
    // is; the user's own tree needs its project file on the disk, where the CLI reads it.
    auto plan =
        plan_work_folder(runner, repository, folder, documents, permissions, created_permissions,
                         source_is_repository, work_folder.project_folder, KeptFolderListings(),
                         !work_folder.user_tree);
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
    // commit would leave the user's files written and half-committed. A cancel meanwhile is only
    // told to the user. A temporary worktree (a new branch's, say) is different on purpose, and
    // must stay so: it holds nothing of the user's and is removed whatever happens in it, so a
    // cancel there ends its git and hooks at once rather than waiting out a hook that hangs, and
    // leaves nothing for the user to clean up.
    const CancelWaitingForGit waiting(
        cancel, cancel_waits ? std::function<void()>([&cancel_waits, &runner] {
            cancel_waits(cancel_waits_for_commit_text(runner.timeout()));
        })
                             : std::function<void()>());
    const CancelCheck& git_cancel =
        work_folder.user_tree ? static_cast<const CancelCheck&>(waiting) : cancel;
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
    // Every failure from the first write on leaves files written in the user's tree: it ends,
    // here alone, with what stays written and how to go back to the branch's files.
    std::vector<std::string> reached;
    bool write_failed = false;
    auto committed_written = [&]() -> GitResult<RepositoryCommit> {
        if (auto applied =
                apply_work_folder_plan(folder, *plan, KeptFolderListings(), unchanged, &reached);
            !applied) {
            write_failed = true;
            return std::unexpected(std::move(applied.error()));
        }
        // Each path is staged by its exact name, whatever core.ignoreCase says: "add" and a commit
        // naming paths look entries up without regard to letter case there, and would refuse a
        // rename in letter case or change another spelling's entry. "update-index" applies the
        // clean filters as "add" does, and takes a written path that .gitignore matches (an LWC
        // named "logs") like any other; "--replace" lets a file take the place of a folder's
        // entries, or the reverse. Deletions go first, so the new spelling finds its name free. The
        // commit then names no path: it commits the index, which holds HEAD's tree plus exactly
        // these entries.
        const std::set<std::string> deleted(plan->deletions.begin(), plan->deletions.end());
        std::set<std::string> written; // written to disk
        std::set<std::string> outside_sparse;
        // Of those written, the new files the source keeps executable: written so, but where
        // core.fileMode is false git would stage them as new files without the bit.
        std::set<std::string> executable;
        for (const PlannedFile& file : plan->files) {
            (file.outside_sparse ? outside_sparse : written).insert(file.path);
            if (file.executable && !file.outside_sparse) {
                executable.insert(file.path);
            }
        }
        std::erase_if(written,
                      [&deleted](const std::string& path) { return deleted.contains(path); });
        std::optional<WorkCopyFolder> sparse_copies;
        if (!outside_sparse.empty()) {
            sparse_copies.emplace(handle.folder, "sparse");
            if (auto made = platform::create_folders(sparse_copies->path()); !made) {
                return std::unexpected(scratch_failure(made.error()));
            }
        }
        const auto stage = [&](std::vector<std::string> arguments) -> GitResult<void> {
            auto staged = require_success(
                run_in_folder(runner, folder, std::move(arguments), git_cancel, environment),
                shown);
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
            if (auto marked = in_path_runs({"update-index", "--chmod=+x"}, executable, stage);
                !marked) {
                return marked;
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
        // A HEAD that moved means the commit was made, whatever ended git afterwards (a cancel or
        // the time-out while a post-commit hook ran): it is reported, never taken for a failure.
        std::string after = head_commit(runner, folder);
        if (!after.empty() && after != before &&
            !is_deploy_commit(runner, folder, committed, after, environment)) {
            // Git refuses to move HEAD when a commit of the user's moved it while the deploy's own
            // commit ran its hooks: the commit now on HEAD is the user's, not the deploy's.
            return std::unexpected(branch_command_failed(fmt::format(
                "Git made no commit: another commit ({}) was made on the branch while the deploy's "
                "commit ran, so git did not move the branch to the deploy's.{}{}",
                std::string_view(after).substr(0, 12),
                work_folder.user_tree ? "" : " Deploy again.",
                committed ? fmt::format(" ({})", git_failure_text(*committed, shown)) : "")));
        }
        if (after.empty() || after == before) {
            if (!committed && committed.error().kind == GitRunErrorKind::TimedOut) {
                const auto seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(runner.timeout()).count();
                if (has_commit_hook(runner, folder)) {
                    return std::unexpected(branch_command_failed(
                        fmt::format("The commit's hooks ran past git's time-out of {} seconds and "
                                    "were stopped: "
                                    "nothing was committed.",
                                    seconds)));
                }
                return std::unexpected(branch_command_failed(
                    fmt::format("The commit ran past git's time-out of {} seconds and was stopped: "
                                "nothing was committed.",
                                seconds)));
            }
            if (auto done = require_success(std::move(committed), shown); !done) {
                if (work_folder.user_tree) {
                    done.error().message =
                        fmt::format("Git made no commit. ({})", done.error().text());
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
            result.notes.push_back(
                fmt::format("The commit could not be compared with the files written: {}",
                            held.error().text()));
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
                result.notes.push_back(
                    index_not_following_note(paths, !outside_sparse.empty(), index_lock(user_index),
                                             followed.error().text(), current_platform_rules()));
            } else if (!outside_sparse.empty()) {
                if (auto flagged = flag_outside_sparse_again(runner, folder, outside_sparse, shown);
                    !flagged) {
                    result.notes.push_back(fmt::format(
                        "The deployed files outside the sparse checkout could not be flagged "
                        "skip-worktree again, so git status shows them as deleted: run \"git "
                        "sparse-checkout reapply\" before committing anything else. ({})",
                        flagged.error().text()));
                }
            }
        }
        return result;
    }();
    if (!committed_written && work_folder.user_tree) {
        // The files written stay in the user's tree, where a deploy again is refused over them:
        // the user must know they are there and how to be rid of them.
        committed_written.error().message +=
            written_tree_note(written_tree(folder, *plan, unchanged, reached, write_failed),
                              index_lock(user_index), current_platform_rules());
    }
    return committed_written;
}

namespace {

// Whether the commit a deploy into `branch` builds on exists: the remote branch it names, or the
// base of a new one. The user's HEAD plays no part (a repository without a commit has none).
GitResult<bool> names_commit(const GitRunner& runner, const fs::path& repository,
                             const BranchSelection& branch) {
    using namespace detail;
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
    const RepositoryHandle& handle, const fs::path& given, const BranchSelection& branch,
    std::span<const DeployDocument> documents, const PermissionDocumentTexts& permissions,
    const std::set<ContainerChoice>& created_permissions, std::string_view source_label,
    const CancelCheck& cancel, bool source_is_repository, WorktreeRemoval removal,
    const CancelWaitNotice& cancel_waits) {
    using namespace detail;
    const GitRunner& runner = *handle.runner;
    // The one lookup of the repository a deploy makes: its texts tell a folder that is no
    // repository, one that cannot be read, a bare one and one git refuses as another user's.
    auto found = find_repository(runner, given);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    if (found->bare) {
        return std::unexpected(branch_command_failed(kBareTargetText));
    }
    const fs::path& repository = found->root;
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
                                                   cancel, source_is_repository, cancel_waits);
    if (committed) {
        committed->branch = local;
    }
    if (plan.worktree_added) {
        // Only the files of a worktree that no longer holds the branch may outlive the call.
        if (committed && removal == WorktreeRemoval::ByCaller) {
            const fs::path aside = aside_folder(plan.work_folder.path);
            remove_folder(aside); // left by an earlier process of the same number
            committed->pending_removal = release_worktree(
                handle.runner, repository, plan.work_folder.path, committed->commit, aside);
            if (committed->pending_removal) {
                return committed;
            }
        }
        remove_worktree(runner, repository, plan.work_folder.path);
        if (!committed && plan.created_branch) {
            (void)run_in_folder(runner, repository, {"branch", "-D", *plan.created_branch});
        }
    }
    return committed;
}

} // namespace wrenfold::git
