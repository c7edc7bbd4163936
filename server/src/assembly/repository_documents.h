// What the port adapters share to reach a git repository side and the documents of a project:
// opening a side (root, ref of its branch, package directories), and reading the documents of
// named components from a repository or from a retrieved local project. Used by the object
// retrieval, git document writer, repository container and permission ports.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_ports.h"
#include "git/force_ignore_answers.h"
#include "git/git_runner.h"
#include "git/repository_commands.h"
#include "git/sfdx_project.h"
#include "git/source_locations.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

// An opened repository side: where and at which ref it is read, its package directories and what
// its project file replaces as the CLI deploys.
struct RepositoryProject {
    git::RepositorySource source;
    git::PackageDirectories directories;
    ProjectReplacements replacements;
};

// The ref a side's branch is read at: none (the working tree) for a current local branch that is
// not to be created; a branch to be created reads its base, else "HEAD"; any other its name.
std::optional<std::string> repository_ref_for_branch(const BranchSelection& branch);

git::RepositorySource repository_source_for_branch(std::shared_ptr<const git::GitRunner> runner,
                                                   const std::filesystem::path& root,
                                                   const BranchSelection& branch);

// Validates the path, finds its root (the path of a bare repository, else the top-level folder),
// builds the side's source and reads its package directories. With `allow_missing_project` (a
// target: its texts name the target's project file) a repository without sfdx-project.json
// gives none instead of the repository error. A repository
// without a commit is read from its working tree, whatever ref the branch would give. `cancel`,
// when given, outlives the project: the side's git runs stop when it reports a cancel.
AppResult<std::optional<RepositoryProject>>
open_repository_endpoint(const std::shared_ptr<const git::GitRunner>& runner, std::string_view path,
                         const BranchSelection& branch, bool allow_missing_project,
                         const CancelCheck* cancel = nullptr);

// A repository side opened for a listing, with the index of its files.
struct ListedRepositorySide {
    RepositoryProject project;
    std::shared_ptr<const git::SourceIndex> index;
};

// What listing one more type of the side last listed needs no second read of. A side read at a
// ref reads one commit, whose package directories and files never change: its root, that commit
// (the source reads at its id from then on), its package directories and its file index are kept
// while the same side is listed, and a further listing asks git only where the branch is now (one
// run); a branch that moved is read again at its new commit. Listing another side drops what was
// kept. A side read from its working tree is read afresh each time, as its files change under it;
// only what its ".forceignore" answered is kept, for the files whose governing file is unchanged.
class RepositorySideCache {
public:
    // As `open_repository_endpoint` (a repository without sfdx-project.json is an error), with
    // the side's file index. The project's source reads with `cancel`, which must outlive it.
    AppResult<ListedRepositorySide> open(const std::shared_ptr<const git::GitRunner>& runner,
                                         const RepositoryEndpoint& endpoint,
                                         const CancelCheck& cancel);

private:
    struct Kept {
        RepositoryEndpoint endpoint;
        std::string commit;
        ListedRepositorySide side; // its source without a cancel
    };
    std::mutex mutex_;
    std::optional<Kept> kept_;
    git::ForceIgnoreAnswers force_ignore_answers_;
};

// The main file of each named component of `type`, read from the copy the export uses, wherever
// below a package directory it is kept; names without a safe path and names the side does not
// hold are left out. Any other read failure ends it with the repository error.
AppResult<ComponentTexts> read_repository_component_documents(const RepositoryProject& project,
                                                              const std::set<std::string>& names,
                                                              MetadataType type);

// The same from a local project's "force-app/main/default", never through a link; files that
// are missing or cannot be read are left out.
ComponentTexts read_project_component_documents(const std::filesystem::path& project,
                                                const std::set<std::string>& names,
                                                MetadataType type);

// The permission container files of the repository at the endpoint, with the project they were
// listed from; none when the repository has no sfdx-project.json and `allow_missing_project`.
struct EndpointPermissionFiles {
    RepositoryProject project;
    std::set<ContainerChoice> files;
};
AppResult<std::optional<EndpointPermissionFiles>>
list_endpoint_permission_files(const std::shared_ptr<const git::GitRunner>& runner,
                               const RepositoryEndpoint& endpoint, bool allow_missing_project);

} // namespace wrenfold
