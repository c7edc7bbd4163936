/*
 * Adapts git library results to the application's ports: git failures mostly become AppErrors
 * through app_error_from_repository_error, and git inspections are copied into the application's
 * RepositoryInspection. The make_*_port functions bind each adapter with std::bind_front to a
 * shared git runner or a context, so every call a port later receives uses the same runner,
 * progress reporter and RepositorySideCache. Listing, export and the check of left-out additions
 * read a side through the context's cache when one is given, or else through a local cache that
 * lasts only for the call; the additions check first reuses the comparison's last reading. The
 * deploy port prepares an owner-only work folder, builds one deploy document per comparison row,
 * and hands worktree deletion to the context's worker when there is one.
 */
#include "assembly/git_repository_ports.h"

#include <functional>
#include <utility>

#include "assembly/port_errors.h"
#include "assembly/repository_documents.h"
#include "concurrency/worker_thread.h"
#include "deployment/single_package_outcomes.h"
#include "domain/shared_operations.h"
#include "git/repository_listing.h"
#include "git/sfdx_project.h"
#include "git/source_format_layout.h"
#include "git/work_folder_writer.h"
#include "metadata/retrieval/workspace.h"
#include "platform/file_system.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Every port turns the user's path text into a filesystem path through this one platform helper.
fs::path as_path(std::string_view text) {
    return platform::path_from_text(text);
}

AppError repository_error(const git::GitError& error) {
    return app_error_from_repository_error(error.text());
}

// The root is resolved first, so a folder inside a working tree is inspected at its top level; a
// failure in either step becomes the repository error.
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

std::string repository_side_label(const RepositoryEndpoint& endpoint) {
    return endpoint_label(WorkflowEndpoint::git(endpoint));
}

} // namespace

// Only the wording depends on the role: GitSideRole::Side keeps the generic text set first, and an
// org side fails before any git run.
AppResult<RepositoryEndpoint> require_git_side(const WorkflowEndpoint& endpoint, GitSideRole role) {
    if (endpoint.is_git()) {
        return endpoint.as_git();
    }
    std::string_view text = "The selected side is not a git repository.";
    if (role == GitSideRole::Source) {
        text = "The selected source is not a git repository.";
    } else if (role == GitSideRole::Target) {
        text = "The selected target is not a git repository.";
    }
    return std::unexpected(make_app_error(ErrorKind::Validation, std::string(text)));
}

// The process runner keeps git's output as bytes up to the default capture limit, and wrapping it
// with the session logger makes each git run write a record to the server's log.
std::shared_ptr<const git::GitRunner>
make_shared_git_runner(std::shared_ptr<SessionLogger> logger) {
    return std::make_shared<const git::GitRunner>(
        git::with_session_logger(git::new_git_runner(std::make_shared<const ProcessRunner>(
                                     kDefaultCaptureLimit, CapturedOutput::Bytes)),
                                 std::move(logger)));
}

// find_repository reports both the root and whether the repository is bare; only the root is kept
// here, and a lookup failure passes through unchanged.
git::GitResult<fs::path> resolve_repository_root(const git::GitRunner& runner,
                                                 const fs::path& path) {
    auto found = git::find_repository(runner, path);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    return std::move(found->root);
}

// Delegates to git::local_branch_name; for example, remote "origin" with name "origin/feature"
// gives "feature", while a local branch keeps its name.
std::string strip_folder_prefix(const BranchSelection& branch) {
    return git::local_branch_name(branch);
}

// Branches are copied in git's order, with room reserved so the list allocates once.
RepositoryInspection app_repository_inspection(const git::RepositoryInspection& inspection) {
    RepositoryInspection out;
    out.sfdx_project = inspection.has_project_file;
    out.current_branch = inspection.current_branch;
    out.branches.reserve(inspection.branches.size());
    for (const auto& branch : inspection.branches) {
        out.branches.push_back(RepositoryBranch{branch.name, branch.remote, branch.current});
    }
    return out;
}

AppResult<RepositoryInspection> inspect_repository_at(const SharedGitRunner& runner,
                                                      std::string_view path) {
    return inspect_at(runner, as_path(path));
}

// When creation fails, nothing is inspected; otherwise the new repository is described through
// inspect_at, exactly as an existing one would be.
AppResult<RepositoryInspection> init_repository_at(const SharedGitRunner& runner,
                                                   std::string_view path) {
    const fs::path folder = as_path(path);
    if (auto created = git::init_repository(*runner, folder); !created) {
        return std::unexpected(repository_error(created.error()));
    }
    return inspect_at(runner, folder);
}

// Answers only yes or no, so any failure to reach git or the folder reads as false.
bool probe_repository_at(const SharedGitRunner& runner, std::string_view path) {
    return git::check_git_usable_at(*runner, as_path(path));
}

// The order of steps decides the answer. A failed lookup is an error, and a bare repository gets
// kBareDeploymentTarget before anything else, so even an invalid name to create yields the bare
// text. A branch that will not be created is accepted unchecked, and only then does git check the
// local name at the root: remote "origin/feature" is checked as "feature".
AppResult<std::optional<std::string>> check_repository_branch(const SharedGitRunner& runner,
                                                              const RepositoryEndpoint& endpoint) {
    const fs::path path = as_path(endpoint.path);
    auto found = git::find_repository(*runner, path);
    if (!found) {
        return std::unexpected(repository_error(found.error()));
    }
    if (found->bare) {
        return std::string(kBareDeploymentTarget);
    }
    if (!endpoint.branch.create) {
        return std::nullopt;
    }
    auto valid_name =
        git::check_branch_name(*runner, found->root, strip_folder_prefix(endpoint.branch));
    if (!valid_name) {
        return std::unexpected(repository_error(valid_name.error()));
    }
    // A false result means git rejected the name, which is an answer about the target rather than
    // an error.
    if (!*valid_name) {
        return std::string(kInvalidNewBranchName);
    }
    return std::nullopt;
}

AppResult<ComponentListing> list_git_side_components(const GitPortContext& context,
                                                     const RepositoryEndpoint& endpoint,
                                                     MetadataType type, const CancelCheck& cancel) {
    // Progress is reported before the side is opened, so the label shows while git reads the
    // repository.
    report_progress(*context.progress, ProgressStage::ListingObjects, std::nullopt, std::nullopt,
                    repository_side_label(endpoint));
    // Without a shared cache, a local one serves this call only and its reading is dropped when
    // the call returns.
    RepositorySideCache unkept;
    RepositorySideCache& sides = context.sides ? *context.sides : unkept;
    auto side = sides.open(context.runner, endpoint, cancel);
    if (!side) {
        return std::unexpected(std::move(side.error()));
    }
    auto listed = git::list_repository_components(side->project.source, *side->index, type);
    if (!listed) {
        return std::unexpected(repository_error(listed.error()));
    }
    // A directory the side cannot read would otherwise leave its components out without a word.
    std::vector<std::string> notes;
    for (const std::string& refused : side->project.directories.refused) {
        notes.push_back(git::refused_directory_note(refused));
    }
    // So is a .forceignore link that was not followed.
    const std::vector<std::string>& unfollowed = side->index->force_ignore().notes();
    notes.insert(notes.end(), unfollowed.begin(), unfollowed.end());
    // The notes go in at the front, in order: refused directories, then unfollowed .forceignore
    // links, then the listing's own warnings.
    listed->warnings.insert(listed->warnings.begin(), std::make_move_iterator(notes.begin()),
                            std::make_move_iterator(notes.end()));
    return std::move(*listed);
}

AppResult<RepositoryExportReport> export_repository_components_to_package(
    const GitPortContext& context, const RepositoryEndpoint& endpoint,
    const ComponentSelection& selection, const fs::path& package_folder, RetrieveSide side,
    const CancelCheck& cancel) {
    report_progress(*context.progress, ProgressStage::RetrievingMetadata, std::nullopt,
                    std::nullopt, repository_side_label(endpoint));
    // The side as the picker last read it, where that reading still holds; and what this reading
    // finds is what the review's checks of the side then decide on.
    RepositorySideCache unkept;
    RepositorySideCache& sides = context.sides ? *context.sides : unkept;
    // A target that is not a source-format project simply holds none of the components.
    auto opened = sides.open(
        context.runner, endpoint,
        side == RetrieveSide::Target ? git::ProjectSide::Target : git::ProjectSide::Source, cancel);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    if (!*opened) {
        return RepositoryExportReport{};
    }
    const RepositoryProject& project = (*opened)->project;
    // The target's copy of a class renamed only in letter case is the source's class: the org
    // holds one for both spellings.
    auto exported = git::export_repository_components(
        project.source, *(*opened)->index, selection, package_folder,
        side == RetrieveSide::Target ? git::Spelling::AnyCase : git::Spelling::Exact,
        side == RetrieveSide::Target ? "the target repository" : "the source repository");
    if (!exported) {
        return std::unexpected(repository_error(exported.error()));
    }
    // The report also carries the project's replacements and the repository's root folder as the
    // export found them.
    exported->replacements = project.replacements;
    exported->repository_folder = project.source.root;
    if (side == RetrieveSide::Target) {
        // The review compares with the remote branch; a deploy commits onto the local one.
        if (auto note = git::remote_branch_review_note(*context.runner, project.source.root,
                                                       endpoint.branch)) {
            exported->warnings.push_back(std::move(*note));
        }
    }
    return std::move(*exported);
}

AppResult<PermissionContainers>
list_repository_permission_containers(const SharedGitRunner& runner,
                                      const RepositoryEndpoint& endpoint) {
    auto listed = list_endpoint_permission_files(runner, endpoint, git::ProjectSide::Target);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    if (!*listed) {
        return PermissionContainers{};
    }
    return std::move((*listed)->files);
}

AppResult<std::string> read_repository_permission_container(const SharedGitRunner& runner,
                                                            const RepositoryEndpoint& endpoint,
                                                            const ContainerChoice& container) {
    auto project =
        open_repository_endpoint(runner, endpoint.path, endpoint.branch, git::ProjectSide::Target);
    if (!project) {
        return std::unexpected(std::move(project.error()));
    }
    if (!*project) {
        return std::string();
    }
    auto files = git::read_permission_container_file(
        (*project)->source, (*project)->directories.accepted, std::span(&container, 1));
    if (!files) {
        return std::unexpected(repository_error(files.error()));
    }
    const auto found = files->find(container);
    return found == files->end() ? std::string() : std::move(found->second);
}

AppResult<GitDeployOutcome> commit_to_repository_branch(const GitDeployContext& context,
                                                        const GitDeployRequest& request,
                                                        const CancelCheck& cancel) {
    report_progress(*context.progress, ProgressStage::DeployingPackage, std::nullopt, std::nullopt,
                    repository_side_label(request.target));
    // The workspace folder is created first when missing; a filesystem failure becomes an
    // Operation error with the platform's text.
    const fs::path folder = as_path(context.workspace_root);
    if (auto created = platform::create_folders(folder); !created) {
        return std::unexpected(make_app_error(ErrorKind::Operation, created.error().text()));
    }
    // The same owner-only parent the temporary workspaces use, made and checked the same way.
    const fs::path work_parent = folder / "tarnwick";
    if (auto parent = prepare_temp_parent(work_parent); !parent) {
        return std::unexpected(
            make_app_error(ErrorKind::Operation, format_workspace_error(parent.error())));
    }
    std::vector<git::DeployDocument> documents;
    documents.reserve(request.rows.size());
    // Each row looks up its source root and its executable files by the row's key; a row with
    // neither gets an empty root and an empty set.
    for (const ComparisonRow& row : request.rows) {
        const auto root = request.source_roots.find(row.key());
        const auto executable = request.executable_files.find(row.key());
        documents.push_back(git::DeployDocument{
            &*row.component, outcome_operation_of(row.change),
            root != request.source_roots.end() ? root->second : std::string(),
            executable != request.executable_files.end() ? executable->second
                                                         : std::set<std::string>()});
    }
    // With a removal worker, the caller deletes the worktree after the answer (ByCaller); without
    // one, the deployment deletes it before returning. The deployment's progress messages are
    // forwarded under the DeployingPackage stage.
    auto deployed = git::deploy_to_repository(
        git::new_repository_handle(work_parent, context.runner), as_path(request.target.path),
        request.target.branch, documents, request.permission_documents,
        request.created_permission_containers, request.source_label, cancel,
        request.source_is_repository,
        context.worktree_removals ? git::WorktreeRemoval::ByCaller
                                  : git::WorktreeRemoval::BeforeReturning,
        [&progress = *context.progress](std::string_view text) {
            report_progress_message(progress, ProgressStage::DeployingPackage, std::string(text));
        });
    // The pending removal is moved into the queued job, and the result of execute is discarded.
    if (deployed && deployed->pending_removal) {
        // A refused job is dropped here, and the deletion runs before the answer.
        (void)context.worktree_removals->execute(
            [pending = std::move(deployed->pending_removal)] { pending->remove(); });
    }
    if (!deployed) {
        // Stopped before anything was written: the operation's own cancel, as for every step.
        if (deployed.error().kind == git::GitErrorKind::Cancelled) {
            return std::unexpected(cancelled_error());
        }
        return std::unexpected(repository_error(deployed.error()));
    }
    return GitDeployOutcome{std::move(deployed->commit), std::move(deployed->outcomes),
                            std::move(deployed->notes), std::move(deployed->branch)};
}

AppResult<std::vector<AdditionVerdict>>
left_out_additions(const GitPortContext& context, const RepositoryEndpoint& endpoint,
                   const std::vector<AddedComponentFiles>& components, const CancelCheck& cancel) {
    // An empty list is answered at once, without reading the side or checking for cancellation.
    if (components.empty()) {
        return std::vector<AdditionVerdict>();
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // The side the comparison read: its commit (or working tree), project file and
    // ".forceignore" files. Read now only when the comparison did not read it here.
    std::optional<ReadRepositorySide> read =
        context.sides ? context.sides->last_read(endpoint) : std::nullopt;
    if (!read) {
        RepositorySideCache unkept;
        // The target side is opened so that a missing project counts as empty rather than as an
        // error.
        RepositorySideCache& sides = context.sides ? *context.sides : unkept;
        if (auto opened = sides.open(context.runner, endpoint, git::ProjectSide::Target, cancel);
            !opened) {
            return std::unexpected(std::move(opened.error()));
        }
        read = sides.last_read(endpoint);
        if (!read) {
            // If no reading exists even after opening, the answer is one default verdict per
            // component.
            return std::vector<AdditionVerdict>(components.size());
        }
    }
    git::RepositorySource source = read->source;
    // The cancel check is set on a copy, so the cached reading is left unchanged.
    source.cancel = &cancel;
    // A side without sfdx-project.json is written below the default package directory.
    std::string default_directory;
    std::span<const std::string> candidates;
    const git::SourceIndex* index = nullptr;
    // Without a listed project, the default directory stays empty, there are no candidate
    // directories, and the index is null.
    if (read->listed) {
        const RepositoryProject& project = read->listed->project;
        if (!project.default_directory) {
            // A project file the deployment refuses on its own.
            return std::vector<AdditionVerdict>(components.size());
        }
        default_directory = *project.default_directory;
        candidates = project.directories.accepted;
        index = read->listed->index.get();
    }
    auto refused =
        git::left_out_added_components(source, default_directory, candidates, index, components);
    if (!refused) {
        if (refused.error().kind == git::GitErrorKind::Cancelled) {
            return std::unexpected(cancelled_error());
        }
        return std::unexpected(repository_error(refused.error()));
    }
    return std::move(*refused);
}

std::shared_ptr<RepositorySideCache> new_repository_side_cache() {
    return std::make_shared<RepositorySideCache>();
}

GitRepositoryInspectionPort make_git_repository_inspection_port(SharedGitRunner runner) {
    // bind_front copies the shared runner into the callable, so the port keeps the runner alive
    // for as long as the port exists.
    return std::bind_front(&inspect_repository_at, std::move(runner));
}

GitRepositoryInitPort make_git_repository_init_port(SharedGitRunner runner) {
    return std::bind_front(&init_repository_at, std::move(runner));
}

GitRepositoryProbePort make_git_repository_probe_port(SharedGitRunner runner) {
    return std::bind_front(&probe_repository_at, std::move(runner));
}

GitBranchPort make_git_branch_port(SharedGitRunner runner) {
    return std::bind_front(&check_repository_branch, std::move(runner));
}

GitComponentListingPort
make_git_component_listing_port(std::shared_ptr<ProgressReporter> progress, SharedGitRunner runner,
                                std::shared_ptr<RepositorySideCache> sides) {
    // The listing port always holds a cache, a new one when none is given, so its readings persist
    // across its calls. The writer and additions ports pass a null cache on, and each of their
    // calls then reads afresh.
    return std::bind_front(&list_git_side_components,
                           GitPortContext{std::move(progress), std::move(runner),
                                          sides ? std::move(sides) : new_repository_side_cache()});
}

GitDocumentWriterPort make_git_document_writer_port(std::shared_ptr<ProgressReporter> progress,
                                                    SharedGitRunner runner,
                                                    std::shared_ptr<RepositorySideCache> sides) {
    return std::bind_front(
        &export_repository_components_to_package,
        GitPortContext{std::move(progress), std::move(runner), std::move(sides)});
}

GitLeftOutAdditionsPort
make_git_left_out_additions_port(SharedGitRunner runner,
                                 std::shared_ptr<RepositorySideCache> sides) {
    // No progress reporter is captured; left_out_additions never reports progress.
    return std::bind_front(&left_out_additions,
                           GitPortContext{nullptr, std::move(runner), std::move(sides)});
}

RepositoryContainerListingPort make_repository_container_listing_port(SharedGitRunner runner) {
    return std::bind_front(&list_repository_permission_containers, std::move(runner));
}

RepositoryContainerFilePort make_repository_container_file_port(SharedGitRunner runner) {
    return std::bind_front(&read_repository_permission_container, std::move(runner));
}

GitDeployPort make_git_deploy_port(std::shared_ptr<ProgressReporter> progress,
                                   SharedGitRunner runner, std::string workspace_root) {
    // start_worker gives the deploy port its own removal thread, so worktree deletions run after
    // the port has answered.
    return std::bind_front(&commit_to_repository_branch,
                           GitDeployContext{std::move(progress), std::move(runner),
                                            std::move(workspace_root), start_worker()});
}

} // namespace wrenfold
