// The adapters through which the application reaches git repositories given by the user: the
// inspection and creation of a repository, the probe that tells whether one may be created, the
// check of a git deployment target's branch, the listing and export of a side's components, its
// permission container files and the deployment into a branch. Installed by the server assembly
// over its one shared git runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_ports.h"
#include "app/app_service.h"
#include "concurrency/task_executor.h"
#include "git/branch_deployment.h"
#include "git/git_runner.h"
#include "git/repository_commands.h"
#include "model/progress.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

inline constexpr std::string_view kBareDeploymentTarget = git::kBareTargetText;
inline constexpr std::string_view kInvalidNewBranchName = git::kInvalidNewBranchText;

// Which side an operation that needs a git repository asked about.
enum class GitSideRole : std::uint8_t { Source, Side, Target };

// The repository of a git side; an org side fails with Validation and "The selected source is
// not a git repository." / "The selected side is not a git repository." / "The selected target
// is not a git repository.", before any git run.
AppResult<RepositoryEndpoint> require_git_side(const WorkflowEndpoint& endpoint, GitSideRole role);

// The assembly's one git runner: over a process runner of its own (not the CLI gateway's) that
// keeps git's output as bytes, writing its records to the server's session log.
std::shared_ptr<const git::GitRunner> make_shared_git_runner(std::shared_ptr<SessionLogger> logger);

// Checks the folder and that git knows it; the root of a bare repository is the folder itself,
// of any other the top-level folder git reports.
git::GitResult<std::filesystem::path> resolve_repository_root(const git::GitRunner& runner,
                                                              const std::filesystem::path& path);

// The local name of a branch to create: "{remote}/" dropped from the front of the name when the
// branch is a remote one and the name continues after it.
std::string strip_folder_prefix(const BranchSelection& branch);

RepositoryInspection app_repository_inspection(const git::RepositoryInspection& inspection);

// The git runner every port of a repository side shares.
using SharedGitRunner = std::shared_ptr<const git::GitRunner>;

class RepositorySideCache;

// What the listing, export and review ports capture: the progress reporter and the git runner,
// and what they keep of the sides they read.
struct GitPortContext {
    std::shared_ptr<ProgressReporter> progress;
    SharedGitRunner runner;
    std::shared_ptr<RepositorySideCache> sides = nullptr;
};

// What the git deploy port captures: also the workspace folder the client gave, and the thread
// that deletes the files of the temporary worktrees of commits already reported (none: deleted
// before the port answers). Its last holder waits for the deletions queued there.
struct GitDeployContext {
    std::shared_ptr<ProgressReporter> progress;
    SharedGitRunner runner;
    std::string workspace_root;
    std::shared_ptr<TaskExecutor> worktree_removals = nullptr;
};

// Inspects the repository that holds the folder.
AppResult<RepositoryInspection> inspect_repository_at(const SharedGitRunner& runner,
                                                      std::string_view path);
// Creates a repository in the folder, then inspects it.
AppResult<RepositoryInspection> init_repository_at(const SharedGitRunner& runner,
                                                   std::string_view path);
// True when a repository may be created in the folder and git works.
bool probe_repository_at(const SharedGitRunner& runner, std::string_view path);
// None when the target branch can be used, else the problem; only a git failure is an error.
AppResult<std::optional<std::string>> check_repository_branch(const SharedGitRunner& runner,
                                                              const RepositoryEndpoint& endpoint);

// The components of a type in the side's package directories, with a warning for each file left
// out; a repository without sfdx-project.json fails with the repository error.
AppResult<ComponentListing> list_git_side_components(const GitPortContext& context,
                                                     const RepositoryEndpoint& endpoint,
                                                     MetadataType type, const CancelCheck& cancel);
// Copies the selected components' files into the package folder; a target side that is not a
// source-format project has nothing to copy.
AppResult<RepositoryExportReport> export_repository_components_to_package(
    const GitPortContext& context, const RepositoryEndpoint& endpoint,
    const ComponentSelection& selection, const std::filesystem::path& package_folder,
    RetrieveSide side, const CancelCheck& cancel);
// The profiles and permission sets of the side; none for a repository that is not a project.
AppResult<PermissionContainers>
list_repository_permission_containers(const SharedGitRunner& runner,
                                      const RepositoryEndpoint& endpoint);
// The text of one container file of the side; empty for a repository that is not a project or
// a container it does not hold.
AppResult<std::string> read_repository_permission_container(const SharedGitRunner& runner,
                                                            const RepositoryEndpoint& endpoint,
                                                            const ContainerChoice& container);

// The deployment into a branch: reports the deploy, finds the repository's root, makes `tarnwick`
// below the workspace folder owner-only (refusing one that others can write or that is a link) to
// keep the temporary worktree, and commits the rows' documents and the permission documents as
// one commit of the target's branch. The files of a commit's temporary worktree, which git no
// longer knows when the port answers, are deleted on the context's `worktree_removals`, so that
// the results do not wait for them.
AppResult<GitDeployOutcome> commit_to_repository_branch(const GitDeployContext& context,
                                                        const GitDeployRequest& request,
                                                        const CancelCheck& cancel);

// What the branch's .forceignore refuses of the components a comparison would add to it, decided
// as the deployment's writer places them, on the reading of the side the comparison exported
// (its commit or working tree, project file and ".forceignore" files); the side is read now only
// when it was not. The deployment itself reads the branch as it is when it runs.
AppResult<std::vector<AdditionVerdict>>
left_out_additions(const GitPortContext& context, const RepositoryEndpoint& endpoint,
                   const std::vector<AddedComponentFiles>& components, const CancelCheck& cancel);

// What the listing, the export and the review's checks share of the sides they read.
std::shared_ptr<RepositorySideCache> new_repository_side_cache();

// The ports: each binds its adapter above to what it captures.
GitRepositoryInspectionPort make_git_repository_inspection_port(SharedGitRunner runner);
GitRepositoryInitPort make_git_repository_init_port(SharedGitRunner runner);
GitRepositoryProbePort make_git_repository_probe_port(SharedGitRunner runner);
GitBranchPort make_git_branch_port(SharedGitRunner runner);
// The listing, the export and the review's check of added components read a side through the
// `sides` they are given (each a cache of its own when none).
GitComponentListingPort
make_git_component_listing_port(std::shared_ptr<ProgressReporter> progress, SharedGitRunner runner,
                                std::shared_ptr<RepositorySideCache> sides = nullptr);
GitDocumentWriterPort
make_git_document_writer_port(std::shared_ptr<ProgressReporter> progress, SharedGitRunner runner,
                              std::shared_ptr<RepositorySideCache> sides = nullptr);
GitLeftOutAdditionsPort
make_git_left_out_additions_port(SharedGitRunner runner,
                                 std::shared_ptr<RepositorySideCache> sides = nullptr);
RepositoryContainerListingPort make_repository_container_listing_port(SharedGitRunner runner);
RepositoryContainerFilePort make_repository_container_file_port(SharedGitRunner runner);
GitDeployPort make_git_deploy_port(std::shared_ptr<ProgressReporter> progress,
                                   SharedGitRunner runner, std::string workspace_root);

} // namespace wrenfold
