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
#include <utility>
#include <vector>

#include "app/app_ports.h"
#include "git/force_ignore_answers.h"
#include "git/git_runner.h"
#include "git/repository_commands.h"
#include "git/sfdx_project.h"
#include "git/source_locations.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

// An opened repository side: where and at which ref it is read, its package directories, the one
// a component new to it is written to, and what its project file replaces as the CLI deploys.
struct RepositoryProject {
    git::RepositorySource source;
    git::PackageDirectories directories;
    ProjectReplacements replacements;
    std::optional<std::string> default_directory = std::nullopt;
};

// The ref a side's branch is read at: none (the working tree) for a current local branch that is
// not to be created; a branch to be created reads its base, else "HEAD"; any other its name.
std::optional<std::string> repository_ref_for_branch(const BranchSelection& branch);

git::RepositorySource repository_source_for_branch(std::shared_ptr<const git::GitRunner> runner,
                                                   const std::filesystem::path& root,
                                                   const BranchSelection& branch);

// Validates the path, finds its root (the path of a bare repository, else the top-level folder),
// builds the side's source and reads its package directories; every text about its project file
// names `side`. A target without sfdx-project.json is a project not made yet and gives none; a
// source without one is the repository error. A repository without a commit is read from its
// working tree, unless the branch names a commit all the same (a remote branch fetched into it).
// `cancel`, when given, outlives the project: the side's git runs stop when it reports a cancel.
AppResult<std::optional<RepositoryProject>>
open_repository_endpoint(const std::shared_ptr<const git::GitRunner>& runner, std::string_view path,
                         const BranchSelection& branch, git::ProjectSide side,
                         const CancelCheck* cancel = nullptr);

// A repository side opened for a listing, with the index of its files.
struct ListedRepositorySide {
    RepositoryProject project;
    std::shared_ptr<const git::SourceIndex> index;
};

// What one reading of a side gave, as it was read: where (its root, and the commit read or none
// for the working tree) and, for a project, its package directories and the index of its files
// with the ".forceignore" files that governed them. Its source has no cancel.
struct ReadRepositorySide {
    git::RepositorySource source;
    std::optional<ListedRepositorySide> listed; // none: the side holds no sfdx-project.json
};

// What the picker, a comparison's export and the review's checks share of the sides they read, so
// that each side is read once and every road decides on the same reading. Two sides are kept (a
// comparison's source and target), the one used least recently giving way to a third. A side read
// at a ref reads one commit, whose package directories and files never change: its root, that
// commit (the source reads at its id from then on), its package directories and its file index
// are kept, and a further opening asks git only where the branch is now (one run); a branch that
// moved is read again at its new commit. A side read from its working tree is read afresh each
// time, as its files change under it; what its ".forceignore" answered is kept, for the files
// whose governing file is unchanged.
class RepositorySideCache {
public:
    // As `open_repository_endpoint` for a source (a repository without sfdx-project.json is an
    // error), with the side's file index. The project's source reads with `cancel`, which must
    // outlive it.
    AppResult<ListedRepositorySide> open(const std::shared_ptr<const git::GitRunner>& runner,
                                         const RepositoryEndpoint& endpoint,
                                         const CancelCheck& cancel);
    // The same for either side: a target without sfdx-project.json gives none.
    AppResult<std::optional<ListedRepositorySide>>
    open(const std::shared_ptr<const git::GitRunner>& runner, const RepositoryEndpoint& endpoint,
         git::ProjectSide side, const CancelCheck& cancel);
    // What the last opening of the side read, without asking git anything; none when it was not
    // opened (or was given way since) or its opening failed.
    std::optional<ReadRepositorySide> last_read(const RepositoryEndpoint& endpoint) const;

private:
    struct Side {
        RepositoryEndpoint endpoint;
        std::optional<std::string> commit; // of a side read at a ref, while its reading is kept
        std::optional<ReadRepositorySide> read;
        std::shared_ptr<git::ForceIgnoreAnswers> answers;
    };
    static constexpr std::size_t kKeptSides = 2;
    // The side's entry, made when missing and moved last; its answers.
    std::pair<std::optional<Side>, std::shared_ptr<git::ForceIgnoreAnswers>>
    use(const RepositoryEndpoint& endpoint);
    void keep(const RepositoryEndpoint& endpoint, std::optional<std::string> commit,
              std::optional<ReadRepositorySide> read);
    // The side's entry, made when missing (giving way to the one used least recently) and moved
    // last. Under the lock.
    Side& last_used(const RepositoryEndpoint& endpoint);

    mutable std::mutex mutex_;
    std::vector<Side> sides_; // the one used last at the end
};

// The main file of each named component of `type`, read from the copy the export uses, wherever
// below a package directory it is kept; names without a safe path and names the side does not
// hold are left out. Any other read failure ends it with the repository error.
AppResult<ComponentTexts> read_repository_component_documents(const RepositoryProject& project,
                                                              const std::set<std::string>& names,
                                                              MetadataType type);

// The same from a temporary project's package folder (`kPackageFolder`), never through a link;
// files that are missing or cannot be read are left out.
ComponentTexts read_project_component_documents(const std::filesystem::path& project,
                                                const std::set<std::string>& names,
                                                MetadataType type);

// The permission container files of the repository at the endpoint, with the project they were
// listed from; none for a target that has no sfdx-project.json.
struct EndpointPermissionFiles {
    RepositoryProject project;
    std::set<ContainerChoice> files;
};
AppResult<std::optional<EndpointPermissionFiles>>
list_endpoint_permission_files(const std::shared_ptr<const git::GitRunner>& runner,
                               const RepositoryEndpoint& endpoint, git::ProjectSide side);

} // namespace wrenfold
