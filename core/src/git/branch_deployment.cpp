#include "git/branch_deployment.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "git/sanitize.h"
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
        return branch_command_failed(kDeploymentCancelledText);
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

std::string worktree_name(std::uint64_t number) {
    return fmt::format("git-worktree-{}-{}", platform::current_process_id(), number);
}

std::size_t argument_bytes(const std::set<std::string>& paths) {
    std::size_t total = 0;
    for (const std::string& path : paths) {
        total += path.size() + 1;
    }
    return total;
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
    WorkFile(WorkFile&&) = default;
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

// How the committed paths reach git: on the command line after "--", or, for a list too long
// for the command line, through a NUL-separated list file in the handle's folder.
class PathArguments {
public:
    static GitResult<PathArguments> make(const fs::path& folder,
                                         const std::set<std::string>& paths) {
        PathArguments made;
        if (argument_bytes(paths) <= kPathArgumentBudget) {
            made.arguments_.reserve(paths.size() + 1);
            made.arguments_.emplace_back("--");
            made.arguments_.insert(made.arguments_.end(), paths.begin(), paths.end());
            return made;
        }
        std::string list;
        for (const std::string& path : paths) {
            list += path;
            list += '\0';
        }
        auto file = WorkFile::make(folder, "paths");
        if (!file) {
            return std::unexpected(list_failure(file.error()));
        }
        if (auto written = file->write(list); !written) {
            return std::unexpected(list_failure(written.error()));
        }
        made.arguments_ = {fmt::format("--pathspec-from-file={}", file->path()),
                           "--pathspec-file-nul"};
        made.file_.emplace(std::move(*file));
        return made;
    }

    const std::vector<std::string>& arguments() const { return arguments_; }

private:
    static GitError list_failure(const platform::OsError& error) {
        return GitError{GitErrorKind::Io, fmt::format("Could not write the list of paths to "
                                                      "commit: {}",
                                                      platform::error_kind_wording(error))};
    }

    std::optional<WorkFile> file_;
    std::vector<std::string> arguments_;
};

std::vector<std::string> with_paths(std::vector<std::string> arguments,
                                    const PathArguments& paths) {
    arguments.insert(arguments.end(), paths.arguments().begin(), paths.arguments().end());
    return arguments;
}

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
        while (next != paths.end() && (bytes == 0 || bytes + next->size() < kPathArgumentBudget)) {
            bytes += next->size() + 1;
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

// The index a commit in the user's own tree is made from: a copy of the user's index put back to
// HEAD (a repository without a commit starts from none), kept in the handle's folder. The user's
// staged work stays out of the commit, and the user's own index is never left half-staged by a
// failed commit.
class TemporaryIndex {
public:
    static GitResult<TemporaryIndex> make(const RepositoryHandle& handle, const fs::path& folder,
                                          bool has_commit, std::span<const fs::path> shown,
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
        const GitRunner& runner = *handle.runner;
        auto located = run_in_folder(runner, folder, {"rev-parse", "--git-path", "index"}, cancel);
        if (!located) {
            return std::unexpected(run_failure(located.error()));
        }
        if (located->exit_code == 0) {
            const fs::path index =
                folder / platform::path_from_text(trim_white_space(located->stdout_text));
            auto bytes = platform::read_file_below(
                index.parent_path(), platform::path_text(index.filename()), kIndexCopyLimit);
            if (bytes) {
                if (auto written = made.file_.write(*bytes); !written) {
                    return std::unexpected(index_failure(written.error()));
                }
            }
        }
        if (auto reset = require_success(run_in_folder(runner, folder, {"read-tree", "-m", "HEAD"},
                                                       cancel, made.environment()),
                                         shown);
            !reset) {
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

GitResult<WorktreePlan> add_worktree(const RepositoryHandle& handle, const fs::path& repository,
                                     const BranchSelection& branch, const std::string& local,
                                     const CancelCheck& cancel) {
    const GitRunner& runner = *handle.runner;
    const fs::path worktree =
        handle.folder / platform::path_from_text(worktree_name(work_counter.fetch_add(1)));
    remove_folder(worktree);
    if (auto created = platform::create_folders(handle.folder); !created) {
        return std::unexpected(
            GitError{GitErrorKind::Io, fmt::format("Could not create the temporary worktree: {}",
                                                   platform::error_kind_wording(created.error()))});
    }
    auto exists = local_branch_exists(runner, repository, local);
    if (!exists) {
        return std::unexpected(std::move(exists.error()));
    }
    WorktreePlan plan{WorkFolder{worktree, false}, true, std::nullopt};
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

// The commit HEAD names in the folder; empty when it names none or git cannot tell.
std::string head_commit(const GitRunner& runner, const fs::path& folder) {
    auto head = run_in_folder(runner, folder, {"rev-parse", "--verify", "--quiet", "HEAD"});
    if (!head || head->exit_code != 0) {
        return {};
    }
    return std::string(trim_white_space(head->stdout_text));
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
    auto plan = plan_work_folder(runner, repository, folder, documents, permissions,
                                 created_permissions, source_is_repository);
    if (!plan) {
        return std::unexpected(std::move(plan.error()));
    }
    const std::set<std::string> paths = plan->touched_paths();
    if (paths.empty()) {
        return std::unexpected(branch_command_failed(kNothingToCommitText));
    }
    const fs::path shown[] = {repository, folder};
    if (work_folder.user_tree) {
        if (auto clean = refuse_uncommitted_changes(runner, repository, folder, paths, cancel);
            !clean) {
            return std::unexpected(std::move(clean.error()));
        }
    }
    const std::string before = head_commit(runner, folder);
    std::optional<TemporaryIndex> index;
    if (work_folder.user_tree) {
        auto made = TemporaryIndex::make(handle, folder, !before.empty(), shown, cancel);
        if (!made) {
            return std::unexpected(std::move(made.error()));
        }
        index.emplace(std::move(*made));
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(branch_command_failed(kDeploymentCancelledText));
    }
    // From the first write on, git in the user's own tree runs to its end: a stopped staging or
    // commit would leave the user's files written and half-committed. A temporary worktree is
    // removed whatever happens in it, so a cancel still ends its git at once.
    const NeverCancelled never;
    const CancelCheck& git_cancel =
        work_folder.user_tree ? static_cast<const CancelCheck&>(never) : cancel;
    const std::span<const EnvironmentPair> environment =
        index ? index->environment() : std::span<const EnvironmentPair>{};
    if (auto applied = apply_work_folder_plan(folder, *plan); !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    // Each path is staged by its exact name, whatever core.ignoreCase says: "add" and a commit
    // naming paths look entries up without regard to letter case there, and would refuse a
    // rename in letter case or change another spelling's entry. "update-index" applies the clean
    // filters as "add" does, and takes a written path that .gitignore matches (an LWC named
    // "logs") like any other; "--replace" lets a file take the place of a folder's entries, or
    // the reverse, as "add" does. Deletions go first, so the new spelling finds its name free.
    const std::set<std::string> deleted(plan->deletions.begin(), plan->deletions.end());
    std::set<std::string> written;
    std::ranges::set_difference(paths, deleted, std::inserter(written, written.end()));
    const auto stage = [&](std::vector<std::string> arguments) -> GitResult<void> {
        auto staged = require_success(
            run_in_folder(runner, folder, std::move(arguments), git_cancel, environment), shown);
        if (!staged) {
            return std::unexpected(std::move(staged.error()));
        }
        return {};
    };
    if (auto removed = in_path_runs({"update-index", "--force-remove"}, deleted, stage); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    if (auto added = in_path_runs({"update-index", "--add", "--replace"}, written, stage); !added) {
        return std::unexpected(std::move(added.error()));
    }
    const std::string message = deployment_commit_message(plan->outcomes.size(), source_label);
    auto committed = run_in_folder(runner, folder, {"commit", "--no-gpg-sign", "-m", message},
                                   git_cancel, environment);
    // A HEAD that moved means the commit was made, whatever ended git afterwards (a cancel or the
    // time-out while a post-commit hook ran): it is reported, never taken for a failure.
    std::string after = head_commit(runner, folder);
    if (!after.empty() && after != before) {
        if (work_folder.user_tree) {
            // The user's index follows the commit for exactly its paths; their other staged
            // work stays staged.
            auto listed = PathArguments::make(handle.folder, paths);
            if (listed) {
                (void)run_in_folder(runner, folder, with_paths({"reset", "-q", "HEAD"}, *listed));
            }
        }
        return RepositoryCommit{std::move(after), std::move(plan->outcomes)};
    }
    if (auto done = require_success(std::move(committed), shown); !done) {
        return std::unexpected(std::move(done.error()));
    }
    auto head = require_success(run_in_folder(runner, folder, {"rev-parse", "HEAD"}), shown);
    if (!head) {
        return std::unexpected(std::move(head.error()));
    }
    return RepositoryCommit{std::string(trim_white_space(head->stdout_text)),
                            std::move(plan->outcomes)};
}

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
        return std::unexpected(branch_command_failed(kDeploymentCancelledText));
    }

    auto has_commit = repository_has_commit(runner, repository);
    if (!has_commit) {
        return std::unexpected(std::move(has_commit.error()));
    }
    WorktreePlan plan{WorkFolder{repository, true}, false, std::nullopt};
    if (!*has_commit) {
        // A repository without a commit has no branch to add a worktree for: its first commit
        // is made in place, on the selected branch.
        const fs::path shown[] = {repository};
        if (auto pointed = require_success(
                run_in_folder(runner, repository,
                              {"symbolic-ref", "HEAD", fmt::format("refs/heads/{}", local)}),
                shown);
            !pointed) {
            return std::unexpected(std::move(pointed.error()));
        }
    } else {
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
