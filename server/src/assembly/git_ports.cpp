/*
 * Builds the git ports over a shared GitRunner: repository inspection, init followed by
 * inspection, a usability probe, and the branch check of a repository deployment target.
 * Inspection first resolves the repository root, then converts git's inspection into the
 * application's RepositoryInspection. The root is the path itself for a bare repository and the
 * top-level folder otherwise. Git errors become application errors through their text.
 */
#include "assembly/git_ports.h"

#include <utility>

#include "assembly/port_errors.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

fs::path as_path(std::string_view text) {
    return fs::path(std::string(text));
}

AppError repository_error(const git::GitError& error) {
    return app_error_from_repository_error(error.text());
}

// Root resolution comes first, so the inspection always runs at the root rather than at a
// subfolder path.
AppResult<RepositoryInspection> inspect_at(const std::shared_ptr<const git::GitRunner>& runner,
                                           const fs::path& path) {
    auto root = resolve_repository_root(*runner, path);
    if (!root) {
        return std::unexpected(repository_error(root.error()));
    }
    auto inspection = git::inspect_repository(runner, *root);
    if (!inspection) {
        return std::unexpected(repository_error(inspection.error()));
    }
    return app_repository_inspection(*inspection);
}

} // namespace

std::shared_ptr<const git::GitRunner>
make_shared_git_runner(std::shared_ptr<SessionLogger> logger) {
    // A runner over a process runner that captures bytes up to the default limit, wrapped with the
    // session logger.
    return std::make_shared<const git::GitRunner>(
        git::with_session_logger(git::new_git_runner(std::make_shared<const ProcessRunner>(
                                     kDefaultCaptureLimit, CapturedOutput::Bytes)),
                                 std::move(logger)));
}

git::GitResult<fs::path> resolve_repository_root(const git::GitRunner& runner,
                                                 const fs::path& path) {
    // Validation comes first, so the bareness and top-level queries only run on a path that passed
    // it.
    if (auto valid = git::validate_repository_path(runner, path); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    auto bare = git::is_bare_repository(runner, path);
    if (!bare) {
        return std::unexpected(std::move(bare.error()));
    }
    if (*bare) {
        return path;
    }
    return git::repository_top_level(runner, path);
}

std::string strip_folder_prefix(const BranchSelection& branch) {
    // For example, kind Remote with remote "origin" turns "origin/feature" into "feature".
    // "origin" alone, "originx/feature" or a local branch keep the name unchanged; the size check
    // keeps the index in range.
    if (branch.kind == BranchKind::Remote && branch.name.size() > branch.remote.size() &&
        branch.name.starts_with(branch.remote) && branch.name[branch.remote.size()] == '/') {
        return branch.name.substr(branch.remote.size() + 1);
    }
    return branch.name;
}

RepositoryInspection app_repository_inspection(const git::RepositoryInspection& inspection) {
    RepositoryInspection out;
    out.sfdx_project = inspection.has_project_file;
    out.current_branch = inspection.current_branch;
    // Copies only name, remote and current flag of each branch.
    out.branches.reserve(inspection.branches.size());
    for (const auto& branch : inspection.branches) {
        out.branches.push_back(RepositoryBranch{branch.name, branch.remote, branch.current});
    }
    return out;
}

GitRepositoryInspectionPort
make_git_repository_inspection_port(std::shared_ptr<const git::GitRunner> runner) {
    return [runner = std::move(runner)](std::string_view path) {
        return inspect_at(runner, as_path(path));
    };
}

GitRepositoryInitPort
make_git_repository_init_port(std::shared_ptr<const git::GitRunner> runner) {
    return [runner = std::move(runner)](std::string_view path) -> AppResult<RepositoryInspection> {
        const fs::path folder = as_path(path);
        // The folder is initialised, then inspected through the same root resolution as the
        // inspection port.
        if (auto created = git::init_repository(*runner, folder); !created) {
            return std::unexpected(repository_error(created.error()));
        }
        return inspect_at(runner, folder);
    };
}

GitRepositoryProbePort
make_git_repository_probe_port(std::shared_ptr<const git::GitRunner> runner) {
    return [runner = std::move(runner)](std::string_view path) {
        return git::check_git_usable_at(*runner, as_path(path));
    };
}

GitBranchPort make_git_branch_port(std::shared_ptr<const git::GitRunner> runner) {
    // Returns nullopt when the target is acceptable. It returns a fixed marker string for a bare
    // repository or an invalid new branch name, and an error when git itself fails.
    return [runner = std::move(runner)](
               const RepositoryEndpoint& endpoint) -> AppResult<std::optional<std::string>> {
        const fs::path path = as_path(endpoint.path);
        if (auto valid = git::validate_repository_path(*runner, path); !valid) {
            return std::unexpected(repository_error(valid.error()));
        }
        auto bare = git::is_bare_repository(*runner, path);
        if (!bare) {
            return std::unexpected(repository_error(bare.error()));
        }
        if (*bare) {
            // A bare repository yields the kBareDeploymentTarget marker rather than an error.
            return std::string(kBareDeploymentTarget);
        }
        // Validated and known not to be bare: the root is the top-level folder.
        auto root = git::repository_top_level(*runner, path);
        if (!root) {
            return std::unexpected(repository_error(root.error()));
        }
        // A branch that is not being created needs no name check.
        if (!endpoint.branch.create) {
            return std::nullopt;
        }
        // The name is checked without its remote prefix. Failing to run the check is an error,
        // while a false answer becomes the kInvalidNewBranchName marker.
        auto valid_name =
            git::check_branch_name(*runner, *root, strip_folder_prefix(endpoint.branch));
        if (!valid_name) {
            return std::unexpected(repository_error(valid_name.error()));
        }
        if (!*valid_name) {
            return std::string(kInvalidNewBranchName);
        }
        return std::nullopt;
    };
}

} // namespace wrenfold
