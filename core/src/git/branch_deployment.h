// Deployment into a git branch: the selected components become Salesforce DX source files of the
// branch and one commit there, made in a temporary worktree (removed afterwards) or, when the
// branch is the one checked out (an unborn one too), in the repository's own working tree without
// ever overwriting the user's uncommitted work. The git deploy port of the server assembly calls
// it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/git_runner.h"
#include "git/repository_commands.h"
#include "git/work_folder_writer.h"
#include "model/cancel_check.h"
#include "model/deploy_outcome.h"
#include "model/workflow_endpoint.h"

namespace wrenfold::git {

inline constexpr std::string_view kBareTargetText =
    "A bare repository cannot be a deployment target.";
inline constexpr std::string_view kInvalidNewBranchText =
    "The new branch name is not a valid git branch name.";
inline constexpr std::string_view kInvalidBaseText =
    "The base of the new branch is not a valid git reference.";
inline constexpr std::string_view kDeploymentCancelledText = "The deployment was cancelled.";
inline constexpr std::string_view kNothingToCommitText =
    "The deployment produced no files to commit.";

// The folder that keeps the temporary worktrees and path lists (the workspace folder's
// `tarnwick`, owner-only), and the shared runner, which takes the file for the messages of a
// run that may start a hook in that folder where the system's temporary folder takes none: a
// deploy makes the folder before its first such run.
struct RepositoryHandle {
    std::filesystem::path folder;
    std::shared_ptr<const GitRunner> runner;
};

RepositoryHandle new_repository_handle(std::filesystem::path folder,
                                       std::shared_ptr<const GitRunner> runner);

// Where the commit happens.
struct WorkFolder {
    std::filesystem::path path;
    // The user's own working tree: nothing with uncommitted changes may be written or deleted.
    bool user_tree = false;
    // Where the project file comes from when the folder has none, and is not committed from:
    // the user's tree, for the root commit of a branch in a repository without a commit.
    std::optional<std::filesystem::path> project_folder;
};

// What is left of the temporary worktree of a commit that was made once the results may go out.
// Its files, which take seconds to delete in a large repository, were set aside in a folder of
// the handle's and git forgot the worktree, so that nothing of it shows in the repository (the
// branch free, `git worktree list` as before the deploy). Where that could not be done, the
// worktree is still git's, its HEAD detached from the branch, which can be checked out, deployed
// into again or deleted all the same. `remove` deletes what is left, once; at the latest the
// handle's end does. A removal that fails leaves a folder git prunes, never a branch held.
class PendingWorktreeRemoval {
public:
    // `worktree`, when git still knows it, goes with git's record of it; `files` is the folder
    // its files were set aside in (the worktree itself when none was).
    PendingWorktreeRemoval(std::shared_ptr<const GitRunner> runner,
                           std::filesystem::path repository,
                           std::optional<std::filesystem::path> worktree,
                           std::filesystem::path files);
    ~PendingWorktreeRemoval();
    PendingWorktreeRemoval(const PendingWorktreeRemoval&) = delete;
    PendingWorktreeRemoval& operator=(const PendingWorktreeRemoval&) = delete;

    // Deletes the files and, when git still knows the worktree, the worktree and git's record of
    // it; a second call does nothing.
    void remove();
    const std::optional<std::filesystem::path>& worktree() const { return worktree_; }
    const std::filesystem::path& files() const { return files_; }

private:
    std::shared_ptr<const GitRunner> runner_;
    std::filesystem::path repository_;
    std::optional<std::filesystem::path> worktree_;
    std::filesystem::path files_;
    std::once_flag removed_;
};

struct RepositoryCommit {
    std::string commit; // the new commit's id
    std::vector<ComponentOutcomeRow> outcomes;
    // What the user must know of a commit that was made: a part of its aftermath that failed.
    std::vector<std::string> notes;
    // The local branch the commit moved: a remote branch's is the local one made on it.
    std::string branch = {};
    // The temporary worktree the commit was made in, when the caller takes its removal.
    std::shared_ptr<PendingWorktreeRemoval> pending_removal = nullptr;

    bool operator==(const RepositoryCommit&) const = default;
};

// Where the next temporary worktree of this process goes: "git-worktree-{process id}-{n}" in the
// handle's folder.
std::filesystem::path next_worktree_path(const RepositoryHandle& handle);

// The branch's name without "{remote}/" in front for a remote branch.
std::string local_branch_name(const BranchSelection& branch);

GitResult<bool> local_branch_exists(const GitRunner& runner,
                                    const std::filesystem::path& repository,
                                    const std::string& name);

// What the review of a deploy into a remote branch must say when the commit builds on another
// commit than the one compared with: the local branch of the remote one's name exists and stands
// ahead of it, behind it, or apart from it, and the deploy commits onto the local branch. None for
// any other branch, or when both name one commit. None too where git cannot tell (a history it
// cannot walk, a run that fails): the note only advises, and the comparison goes on without it.
std::optional<std::string> remote_branch_review_note(const GitRunner& runner,
                                                     const std::filesystem::path& repository,
                                                     const BranchSelection& branch);

// "Tarnwick: {count} component(s) from {source label}".
std::string deployment_commit_message(std::size_t components, std::string_view source_label);

// Told once when a cancel comes while git runs in the user's own tree, which it does not stop:
// the text says so ("Cancelling: git's commit in your working tree runs to its end ...").
using CancelWaitNotice = std::function<void(std::string_view text)>;

// "Cancelling: git's commit in your working tree runs to its end (its hooks have up to {seconds}
// seconds); the deployed files are written."
std::string cancel_waits_for_commit_text(std::chrono::nanoseconds git_timeout);

// When the temporary worktree of a deployment goes: before `deploy_to_repository` returns, or,
// after a commit, out of git's sight before it returns and its files deleted when the caller runs
// the result's `pending_removal` (a failed deployment removes it before returning all the same).
enum class WorktreeRemoval { BeforeReturning, ByCaller };

// Checks the repository and branch, chooses the work folder, commits, and removes the temporary
// worktree on every outcome; a branch made here is deleted again when no commit was made. A branch
// being rebased or bisected in any worktree is refused before anything is written. In a repository
// without a commit, a branch other than the checked-out (unborn) one gets its root commit in a
// temporary worktree, the user's HEAD and tree untouched. A cancel reported by `cancel` before the
// first file is written stops the deployment with "The deployment was cancelled." (kind
// `Cancelled`); in a temporary worktree a later one still ends the running git (and its hooks) at
// once, while in the user's own tree the writing, staging and commit then run to their end,
// `cancel_waits` told so once. A failure there from the first write on ends with what stays written
// and how to go back to the branch's files ("git restore" for the files the branch held, deleting
// the new ones, named), leaving out and naming apart the files saved over since they were written;
// a lock left on the user's index is named. A commit that was made (HEAD moved) is reported,
// whatever ended git after it. `repository` is any folder of the repository, found here with the
// texts of `find_repository`. `source_is_repository` tells the stale-file sweep whether the source
// could have held the bundles' Jest tests (see `plan_work_folder`).
GitResult<RepositoryCommit>
deploy_to_repository(const RepositoryHandle& handle, const std::filesystem::path& repository,
                     const BranchSelection& branch, std::span<const DeployDocument> documents,
                     const PermissionDocumentTexts& permissions,
                     const std::set<ContainerChoice>& created_permissions,
                     std::string_view source_label, const CancelCheck& cancel,
                     bool source_is_repository,
                     WorktreeRemoval removal = WorktreeRemoval::BeforeReturning,
                     const CancelWaitNotice& cancel_waits = {});

// Writes the files into the work folder, then stages exactly the paths written or deleted there
// at their exact spellings, whatever core.ignoreCase says (also those its .gitignore matches),
// and commits the index without naming a path, so the user's hooks run and may stage more. Every
// refusal comes before the first write: the plan's own, an operation in progress or unresolved
// conflicts in the user's own tree, uncommitted work of the user's at a touched path, a missing
// committer identity. In the user's own tree the commit is made from an index of its own put
// back to HEAD, so the user's staged changes stay out of it and their index is touched only to
// follow the commit (a failure of that is a note). A commit made on HEAD meanwhile becomes the
// parent; one made while git's commit runs (git then refuses to move HEAD) means no commit of the
// deploy's, which is said, never taken for the deploy's. Staging is checked on the index the
// commit is made from before the commit (each written file has an entry holding it, none flagged;
// each deleted path none), and the commit against what was staged after it: a component whose
// path staging left out, or that the commit does not hold as staged (a hook took it out or put the
// parent's text back), is a failed row naming what happened. In the user's own tree a file the
// deployment does not change (by the blob git would stage) is not rewritten, and a file written
// ends on disk as a checkout of the commit leaves it (line ends, filters) when the commit holds
// what was staged for it and the file still holds what was written: an edit saved while the
// commit ran stays, and a file a hook put back keeps the deployed text. Files outside a sparse
// checkout are committed with their entry's mode without reaching the disk and stay flagged
// skip-worktree.
GitResult<RepositoryCommit> commit_components_to_worktree(
    const RepositoryHandle& handle, const std::filesystem::path& repository,
    const WorkFolder& work_folder, std::span<const DeployDocument> documents,
    const PermissionDocumentTexts& permissions,
    const std::set<ContainerChoice>& created_permissions, std::string_view source_label,
    const CancelCheck& cancel, bool source_is_repository,
    const CancelWaitNotice& cancel_waits = {});

} // namespace wrenfold::git
