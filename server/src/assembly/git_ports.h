// The adapters through which the application reaches git repositories given by the user: the
// inspection and creation of a repository, the probe that tells whether one may be created, and
// the check of a git deployment target's branch. Installed by the server assembly over its one
// shared git runner.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_ports.h"
#include "app/app_service.h"
#include "git/git_runner.h"
#include "git/repository_commands.h"
#include "workflow/workflow_endpoint.h"

namespace wrenfold {

inline constexpr std::string_view kBareDeploymentTarget =
    "A bare repository cannot be a deployment target.";
inline constexpr std::string_view kInvalidNewBranchName =
    "The new branch name is not a valid git branch name.";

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

// Inspects the repository that holds the folder.
GitRepositoryInspectionPort
make_git_repository_inspection_port(std::shared_ptr<const git::GitRunner> runner);
// Creates a repository in the folder, then inspects it.
GitRepositoryInitPort
make_git_repository_init_port(std::shared_ptr<const git::GitRunner> runner);
// True when a repository may be created in the folder and git works.
GitRepositoryProbePort make_git_repository_probe_port(std::shared_ptr<const git::GitRunner> runner);
// None when the target branch can be used, else the problem; only a git failure is an error.
GitBranchPort make_git_branch_port(std::shared_ptr<const git::GitRunner> runner);

} // namespace wrenfold
