#include "assembly/repository_documents.h"

#include <algorithm>
#include <utility>

#include "assembly/git_repository_ports.h"
#include "assembly/port_errors.h"
#include "domain/component_paths.h"
#include "git/source_format_layout.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Larger component documents are not read (no metadata document comes near it).
constexpr std::uint64_t kComponentDocumentLimit = std::uint64_t{64} << 20;

std::optional<std::string> main_path_of(MetadataType type, std::string_view name) {
    auto path = component_main_path(type.descriptor().source_layout, name);
    if (!path) {
        return std::nullopt;
    }
    return std::move(*path);
}

bool is_missing_project_file(const git::GitError& error, git::ProjectSide side) {
    return error.kind == git::GitErrorKind::ProjectFile &&
           error.message == git::no_safe_package_directory_error({}, side).message;
}

} // namespace

std::optional<std::string> repository_ref_for_branch(const BranchSelection& branch) {
    if (branch.create) {
        return branch.base ? *branch.base : std::string("HEAD");
    }
    if (branch.is_current && branch.kind == BranchKind::Local) {
        return std::nullopt;
    }
    return branch.name;
}

git::RepositorySource repository_source_for_branch(std::shared_ptr<const git::GitRunner> runner,
                                                   const fs::path& root,
                                                   const BranchSelection& branch) {
    return git::new_repository_source(platform::path_text(root), repository_ref_for_branch(branch),
                                      std::move(runner));
}

namespace {

// The side's root and the ref it is read at, with the commit that ref names now (none for the
// working tree, and for a ref that names no commit: the reads report what git says of it).
struct OpenedSource {
    git::RepositorySource source;
    std::optional<std::string> commit;
};

AppResult<OpenedSource> open_repository_source(const std::shared_ptr<const git::GitRunner>& runner,
                                               std::string_view path, const BranchSelection& branch,
                                               const CancelCheck* cancel) {
    if (cancel != nullptr && cancel->is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    auto root = resolve_repository_root(*runner, platform::path_from_text(path));
    if (!root) {
        return std::unexpected(app_error_from_repository_error(root.error().text()));
    }
    OpenedSource opened{repository_source_for_branch(runner, *root, branch), std::nullopt};
    opened.source.cancel = cancel;
    if (!opened.source.ref) {
        return opened;
    }
    auto commit = git::resolve_source_commit(opened.source);
    if (!commit) {
        return std::unexpected(app_error_from_repository_error(commit.error().text()));
    }
    if (*commit) {
        // A remote branch fetched into a repository without a commit of its own, or a new branch
        // based on one, is read at its commit too: the deployment builds on it.
        opened.commit = std::move(**commit);
        return opened;
    }
    // A repository without a commit has no HEAD to read: its files are the working tree, and a
    // deployment into it commits there.
    auto has_commit = git::repository_has_commit(*runner, *root);
    if (!has_commit) {
        return std::unexpected(app_error_from_repository_error(has_commit.error().text()));
    }
    if (!*has_commit) {
        opened.source.ref.reset();
    }
    return opened;
}

// Only a target may be no project yet (a new repository the deployment fills): without a project
// file it reads as none; a source without one is refused. Every text names the side.
AppResult<std::optional<RepositoryProject>> read_repository_project(git::RepositorySource source,
                                                                    git::ProjectSide side) {
    auto file = git::read_project_file(source, side);
    if (!file) {
        if (side == git::ProjectSide::Target && is_missing_project_file(file.error(), side)) {
            return std::nullopt;
        }
        return std::unexpected(app_error_from_repository_error(file.error().text()));
    }
    return RepositoryProject{std::move(source), std::move(file->directories),
                             std::move(file->replacements), std::move(file->default_directory)};
}

// The project at the source (none: a target that holds no sfdx-project.json) and the index of its
// files.
AppResult<std::optional<ListedRepositorySide>> read_listed_side(git::RepositorySource source,
                                                                git::ProjectSide side,
                                                                git::ForceIgnoreAnswers& answers) {
    auto project = read_repository_project(std::move(source), side);
    if (!project) {
        return std::unexpected(std::move(project.error()));
    }
    if (!*project) {
        return std::nullopt;
    }
    auto index =
        git::SourceIndex::read((*project)->source, (*project)->directories.accepted, &answers);
    if (!index) {
        return std::unexpected(app_error_from_repository_error(index.error().text()));
    }
    return ListedRepositorySide{std::move(**project),
                                std::make_shared<const git::SourceIndex>(std::move(*index))};
}

} // namespace

AppResult<std::optional<RepositoryProject>>
open_repository_endpoint(const std::shared_ptr<const git::GitRunner>& runner, std::string_view path,
                         const BranchSelection& branch, git::ProjectSide side,
                         const CancelCheck* cancel) {
    auto opened = open_repository_source(runner, path, branch, cancel);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    return read_repository_project(std::move(opened->source), side);
}

std::pair<std::optional<RepositorySideCache::Side>, std::shared_ptr<git::ForceIgnoreAnswers>>
RepositorySideCache::use(const RepositoryEndpoint& endpoint) {
    std::lock_guard lock(mutex_);
    const bool known = std::ranges::find(sides_, endpoint, &Side::endpoint) != sides_.end();
    Side& side = last_used(endpoint);
    if (!known) {
        return {std::nullopt, side.answers};
    }
    return {side, side.answers};
}

RepositorySideCache::Side& RepositorySideCache::last_used(const RepositoryEndpoint& endpoint) {
    auto found = std::ranges::find(sides_, endpoint, &Side::endpoint);
    if (found != sides_.end()) {
        std::rotate(found, found + 1, sides_.end());
        return sides_.back();
    }
    if (sides_.size() >= kKeptSides) {
        sides_.erase(sides_.begin());
    }
    sides_.push_back(
        Side{endpoint, std::nullopt, std::nullopt, std::make_shared<git::ForceIgnoreAnswers>()});
    return sides_.back();
}

void RepositorySideCache::keep(const RepositoryEndpoint& endpoint,
                               std::optional<std::string> commit,
                               std::optional<ReadRepositorySide> read) {
    if (read) {
        read->source.cancel = nullptr;
        if (read->listed) {
            read->listed->project.source.cancel = nullptr;
        }
    }
    std::lock_guard lock(mutex_);
    // One given way to other sides while it was read is kept again, as the one used last.
    Side& side = last_used(endpoint);
    side.commit = std::move(commit);
    side.read = std::move(read);
}

std::optional<ReadRepositorySide>
RepositorySideCache::last_read(const RepositoryEndpoint& endpoint) const {
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(sides_, endpoint, &Side::endpoint);
    if (found == sides_.end()) {
        return std::nullopt;
    }
    return found->read;
}

AppResult<ListedRepositorySide>
RepositorySideCache::open(const std::shared_ptr<const git::GitRunner>& runner,
                          const RepositoryEndpoint& endpoint, const CancelCheck& cancel) {
    auto opened = open(runner, endpoint, git::ProjectSide::Source, cancel);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    return std::move(**opened);
}

AppResult<std::optional<ListedRepositorySide>>
RepositorySideCache::open(const std::shared_ptr<const git::GitRunner>& runner,
                          const RepositoryEndpoint& endpoint, git::ProjectSide side,
                          const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    auto [kept, answers] = use(endpoint);
    // Where the branch is now, asked in the root found before; anything amiss there (the folder
    // gone, the branch deleted) is found and told by opening the side afresh below.
    std::optional<git::RepositorySource> at_commit;
    if (kept && kept->commit && kept->read && kept->read->listed) {
        git::RepositorySource source = kept->read->source;
        source.ref = repository_ref_for_branch(endpoint.branch);
        source.cancel = &cancel;
        auto commit = git::resolve_source_commit(source);
        if (commit && *commit && **commit == *kept->commit) {
            ListedRepositorySide side = std::move(*kept->read->listed);
            side.project.source.cancel = &cancel;
            return side;
        }
        if (commit && *commit) {
            source.ref = std::move(**commit);
            at_commit = std::move(source);
        }
    }
    std::optional<std::string> commit_read;
    git::RepositorySource source;
    if (at_commit) {
        source = std::move(*at_commit);
        commit_read = source.ref;
    } else {
        auto opened = open_repository_source(runner, endpoint.path, endpoint.branch, &cancel);
        if (!opened) {
            keep(endpoint, std::nullopt, std::nullopt);
            return std::unexpected(std::move(opened.error()));
        }
        source = std::move(opened->source);
        // Every read of the side from here on is of this one commit, whatever the branch does.
        if (opened->commit) {
            source.ref = opened->commit;
            commit_read = std::move(opened->commit);
        }
    }
    auto listed = read_listed_side(source, side, *answers);
    if (!listed) {
        keep(endpoint, std::nullopt, std::nullopt);
        return std::unexpected(std::move(listed.error()));
    }
    keep(endpoint, *listed ? commit_read : std::nullopt, ReadRepositorySide{source, *listed});
    return listed;
}

AppResult<ComponentTexts> read_repository_component_documents(const RepositoryProject& project,
                                                              const std::set<std::string>& names,
                                                              MetadataType type) {
    const SourceLayout& layout = type.descriptor().source_layout;
    if (layout.kind == SourceLayout::Kind::ContainerChild && layout.fixed_file_name) {
        // A custom label may be kept in a labels file of any name: the file holding it is shown.
        auto files = git::read_container_member_files(project.source, project.directories.accepted,
                                                      type, names);
        if (!files) {
            return std::unexpected(app_error_from_repository_error(files.error().text()));
        }
        return std::move(*files);
    }
    std::vector<std::string> paths;
    std::vector<const std::string*> named;
    for (const std::string& name : names) {
        if (auto relative = main_path_of(type, name)) {
            paths.push_back(std::move(*relative));
            named.push_back(&name);
        }
    }
    auto files = git::read_kept_files(project.source, project.directories.accepted, paths);
    if (!files) {
        return std::unexpected(app_error_from_repository_error(files.error().text()));
    }
    ComponentTexts texts;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (auto file = files->find(paths[i]); file != files->end()) {
            texts.emplace(*named[i], std::move(file->second));
        }
    }
    return texts;
}

ComponentTexts read_project_component_documents(const fs::path& project,
                                                const std::set<std::string>& names,
                                                MetadataType type) {
    ComponentTexts texts;
    const fs::path folder = project / kPackageFolder;
    for (const std::string& name : names) {
        const auto relative = main_path_of(type, name);
        if (!relative) {
            continue;
        }
        auto text = platform::read_file_below(folder, *relative, kComponentDocumentLimit);
        if (text) {
            texts.emplace(name, std::move(*text));
        }
    }
    return texts;
}

AppResult<std::optional<EndpointPermissionFiles>>
list_endpoint_permission_files(const std::shared_ptr<const git::GitRunner>& runner,
                               const RepositoryEndpoint& endpoint, git::ProjectSide side) {
    auto opened = open_repository_endpoint(runner, endpoint.path, endpoint.branch, side);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    if (!*opened) {
        return std::nullopt;
    }
    auto files =
        git::list_repository_permission_files((*opened)->source, (*opened)->directories.accepted);
    if (!files) {
        return std::unexpected(app_error_from_repository_error(files.error().text()));
    }
    return EndpointPermissionFiles{std::move(**opened), std::move(*files)};
}

} // namespace wrenfold
