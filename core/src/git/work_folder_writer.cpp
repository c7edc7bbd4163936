#include "git/work_folder_writer.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "deployment/component_batch.h"
#include "domain/ascii_text.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/relative_path.h"
#include "domain/repository_path_texts.h"
#include "domain/unicode_text.h"
#include "git/sanitize.h"
#include "git/sfdx_project.h"
#include "git/source_format_layout.h"
#include "git/source_locations.h"
#include "metadata/merging/container_child_reader.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata_types/metadata_type.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using LayoutKind = SourceLayout::Kind;
using platform::EntryType;
using platform::FolderHandle;
using platform::OsError;

constexpr std::string_view kProjectFileName = "sfdx-project.json";
constexpr std::string_view kDefaultPackageDirectory = "force-app";
GitError write_io_failure(std::string_view sentence, const OsError& error) {
    return GitError{GitErrorKind::Io,
                    fmt::format("{}: {}", sentence, platform::error_kind_wording(error))};
}

GitError writer_command_failed(std::string message) {
    return GitError{GitErrorKind::CommandFailed, std::move(message)};
}

// The writers' failures keep their text; those about the file system are I/O failures, the rest
// (links, folders, other spellings, unsafe names) refuse the path.
GitError from_writer(const DeployGatewayError& error) {
    const bool io = error.message.starts_with("Could not ");
    return GitError{io ? GitErrorKind::Io : GitErrorKind::UnsafePath, error.message};
}

fs::path below(const fs::path& folder, std::string_view relative) {
    return folder / platform::path_from_text(relative);
}

// A name that could only give a path leaving its folder, or one no file system can hold in every
// place the repository may be checked out, is refused as unsafe rather than as underivable.
GitError refused_name(std::string_view name) {
    return !name.empty() && !check_safe_relative_path_strict(name)
               ? unsafe_metadata_path_error(name)
               : underivable_path_error(name);
}

GitResult<std::string> checked(std::string path) {
    if (!check_safe_relative_path_strict(path)) {
        return std::unexpected(unsafe_metadata_path_error(path));
    }
    return path;
}

std::string join_path(std::string_view package_folder, std::string_view relative) {
    return fmt::format("{}/{}", package_folder, relative);
}

// The package directories of the work folder: the one new files go to, and those searched for
// files the branch already has.
struct PackageLayout {
    std::string default_directory;
    std::vector<std::string> candidates;
    // The branch's files below the package directories: a component kept outside main/default,
    // or in a sub-folder, is written back where it is.
    std::optional<SourceIndex> kept = std::nullopt;
};

// Where the branch keeps a file: its repository path, and whether it is spelt there in another
// letter case than the deployed component.
struct KeptFile {
    std::string location;
    bool other_spelling = false;
};

// Where the branch already keeps `relative` (a file, or a bundle's folder) anywhere below the
// package directories: the repository path of the copy the export reads, so that a component kept
// twice is written only where it is used. None when the branch keeps none.
std::optional<KeptFile> kept_file(const PackageLayout& layout, std::string_view relative,
                                  Spelling spelling) {
    if (!layout.kept) {
        return std::nullopt;
    }
    std::vector<SourceCopy> copies = layout.kept->copies_of(relative, spelling);
    if (copies.empty()) {
        return std::nullopt;
    }
    return KeptFile{std::move(copies.front().location), !copies.front().other_spelling.empty()};
}

std::optional<std::string> kept_location(const PackageLayout& layout, std::string_view relative,
                                         Spelling spelling) {
    auto kept = kept_file(layout, relative, spelling);
    if (!kept) {
        return std::nullopt;
    }
    return std::move(kept->location);
}

// `relative`'s file name in the folder of `location`, a repository path.
std::string beside(std::string_view location, std::string_view relative) {
    const std::size_t folder_end = location.rfind('/');
    const std::size_t name_start = relative.rfind('/') + 1;
    return fmt::format("{}/{}", location.substr(0, folder_end), relative.substr(name_start));
}

// The kept file at `location` (a repository path) that `replacement`, the deployed file, takes
// the place of when the two differ: the org holds one component for both spellings, so the kept
// file goes in the same commit and the branch never holds the class twice. Empty when they are
// one path.
std::string replaced_file(std::string location, std::string_view replacement) {
    return location != replacement ? std::move(location) : std::string();
}

// The layout the project file in `folder` gives; none when the folder has no such file.
GitResult<std::optional<PackageLayout>> project_layout_in(const fs::path& folder) {
    auto root = FolderHandle::open(folder);
    if (!root) {
        return std::unexpected(write_io_failure("Could not check the metadata file", root.error()));
    }
    const auto type = root->entry_type(kProjectFileName);
    if (!type && platform::is_not_found(type.error())) {
        return std::nullopt;
    }
    if (!type) {
        return std::unexpected(write_io_failure("Could not check the metadata file", type.error()));
    }
    // A link or a folder in place of the project file reads as no project at all.
    auto text = root->read_file(kProjectFileName, kProjectFileLimit);
    if (!text) {
        return std::unexpected(unparsable_project_error({}));
    }
    PackageDirectoryChoice choice = read_package_directory_paths(*text);
    if (!choice.default_path) {
        return std::unexpected(unparsable_project_error(choice.refused_paths));
    }
    PackageLayout layout{std::move(*choice.default_path), {}};
    if (auto listed = parse_sfdx_project(*text); listed && !listed->accepted.empty()) {
        layout.candidates = std::move(listed->accepted);
    } else {
        layout.candidates = {layout.default_directory};
    }
    return layout;
}

// The work folder's own project file decides; without one, the project file of
// `project_folder` (never committed from there), and without that the six-line default, which
// joins the plan.
GitResult<PackageLayout> read_package_layout(const fs::path& work_folder,
                                             const std::optional<fs::path>& project_folder,
                                             WorkFolderPlan& plan) {
    for (const fs::path* folder : {&work_folder, project_folder ? &*project_folder : nullptr}) {
        if (folder == nullptr) {
            continue;
        }
        auto layout = project_layout_in(*folder);
        if (!layout) {
            return std::unexpected(std::move(layout.error()));
        }
        if (*layout) {
            return std::move(**layout);
        }
    }
    auto owned = std::make_shared<const std::string>(kDefaultProjectFile);
    plan.files.push_back(PlannedFile{std::string(kProjectFileName), *owned, owned});
    return PackageLayout{std::string(kDefaultPackageDirectory),
                         {std::string(kDefaultPackageDirectory)}};
}

// The repository path of the folder of a bundle the branch does not keep: in the first
// candidate whose source root holds it as a real folder, reached without links; else in the
// default's.
std::string new_bundle_location(const fs::path& work_folder, const PackageLayout& layout,
                                std::string_view bundle_folder) {
    auto root = FolderHandle::open(work_folder);
    if (root) {
        for (const std::string& candidate : layout.candidates) {
            std::string location = join_path(join_main_default(candidate), bundle_folder);
            if (root->open_below(location)) {
                return location;
            }
        }
    }
    return join_path(join_main_default(layout.default_directory), bundle_folder);
}

// The package folder of a file the listing does not give (an ignored one): the first candidate's
// whose source root holds the first of `relatives`, else the default's.
std::string file_package_folder(const fs::path& work_folder, const PackageLayout& layout,
                                std::span<const std::string> relatives) {
    for (const std::string& relative : relatives) {
        const ComponentDestination destination = locate_component_destination(
            work_folder, layout.candidates, layout.default_directory, relative);
        if (destination.existing) {
            return destination.package_folder;
        }
    }
    return join_main_default(layout.default_directory);
}

// Where a document of the branch is, or goes: its path from the work folder, and whether the
// branch has it there as a regular file.
struct DocumentDestination {
    std::string path;
    bool existing = false;
};

// Where the branch keeps the document anywhere below a package directory, else as
// `locate_component_destination` finds it in a "main/default".
DocumentDestination document_destination(const fs::path& work_folder, const PackageLayout& packages,
                                         const std::string& relative) {
    if (auto kept = kept_location(packages, relative, Spelling::Exact)) {
        const auto type = platform::entry_type_below(work_folder, *kept);
        return DocumentDestination{std::move(*kept), type && *type == EntryType::Regular};
    }
    const ComponentDestination found = locate_component_destination(
        work_folder, packages.candidates, packages.default_directory, relative);
    return DocumentDestination{join_path(found.package_folder, relative), found.existing};
}

// A bundle that was deployed: where it lies, so that its stale files can be found.
struct DeployedBundle {
    std::string repository_folder; // its folder, from the work folder
};

struct WrittenContainerGroup {
    std::string_view root_element;
    std::vector<merging::ContainerEntry> entries;
    std::vector<ComponentOutcomeRow> outcomes; // in the order the members joined
};

ComponentOutcomeRow outcome_of(const DeployDocument& deployed) {
    return ComponentOutcomeRow{deployed.document->name,
                               deployed.document->metadata_type,
                               {},
                               deployed.change,
                               OutcomeStatus::Succeeded};
}

void add_file(WorkFolderPlan& plan, std::string path, std::string_view bytes,
              std::string replaces = {}, bool executable = false) {
    plan.files.push_back(PlannedFile{std::move(path), bytes, nullptr, std::move(replaces)});
    plan.files.back().executable = executable;
}

void add_owned_file(WorkFolderPlan& plan, std::string path, std::string bytes) {
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    plan.files.push_back(PlannedFile{std::move(path), *owned, owned});
}

GitResult<void> plan_code_file(const fs::path& work_folder, const PackageLayout& packages,
                               const SourceLayout& layout, const ComponentDocument& document,
                               const std::set<std::string>& executable, WorkFolderPlan& plan) {
    if (document.name.empty() || !document.code_file) {
        return std::unexpected(underivable_path_error(document.name));
    }
    auto body = checked(fmt::format("{}/{}.{}", layout.folder, document.name, layout.extension()));
    if (!body) {
        return std::unexpected(std::move(body.error()));
    }
    auto sidecar = checked(*body + std::string(kMetadataFileEnding));
    if (!sidecar) {
        return std::unexpected(std::move(sidecar.error()));
    }
    // The body and the sidecar the comparison read, each found on its own as the export finds it.
    // Both are written at the deployed spelling beside the body found (else the sidecar), and
    // replace what was found; a copy the comparison left out stays.
    const std::optional<KeptFile> kept_body = kept_file(packages, *body, Spelling::AnyCase);
    const std::optional<KeptFile> kept_sidecar = kept_file(packages, *sidecar, Spelling::AnyCase);
    std::string body_path;
    if (kept_body) {
        body_path = beside(kept_body->location, *body);
    } else if (kept_sidecar) {
        body_path = beside(kept_sidecar->location, *body);
    } else {
        const std::string relatives[] = {*sidecar, *body};
        body_path = join_path(file_package_folder(work_folder, packages, relatives), *body);
    }
    std::string sidecar_path = body_path + std::string(kMetadataFileEnding);
    std::string body_replaces = kept_body ? replaced_file(kept_body->location, body_path) : "";
    add_file(plan, std::move(body_path), document.code_file->text, std::move(body_replaces),
             executable.contains(*body));
    if (!document.text.empty()) {
        std::string sidecar_replaces =
            kept_sidecar ? replaced_file(kept_sidecar->location, sidecar_path) : "";
        add_file(plan, std::move(sidecar_path), document.text, std::move(sidecar_replaces),
                 executable.contains(*sidecar));
    }
    return {};
}

GitResult<std::optional<DeployedBundle>>
plan_bundle(const fs::path& work_folder, const PackageLayout& packages, const SourceLayout& layout,
            const ComponentDocument& document, const std::set<std::string>& executable,
            WorkFolderPlan& plan) {
    if (document.name.empty()) {
        return std::unexpected(underivable_path_error(document.name));
    }
    auto folder = checked(fmt::format("{}/{}", layout.folder, document.name));
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    std::vector<std::string> relatives;
    relatives.reserve(document.bundle_files.size());
    for (const auto& [file, text] : document.bundle_files) {
        if (file.empty()) {
            return std::unexpected(underivable_path_error(document.name));
        }
        auto relative = checked(fmt::format("{}/{}", *folder, file));
        if (!relative) {
            return std::unexpected(std::move(relative.error()));
        }
        relatives.push_back(std::move(*relative));
    }
    std::optional<std::string> kept = kept_location(packages, *folder, Spelling::Exact);
    std::string location =
        kept ? std::move(*kept) : new_bundle_location(work_folder, packages, *folder);
    std::size_t next = 0;
    for (const auto& [file, text] : document.bundle_files) {
        add_file(plan, join_path(location, file), text, {}, executable.contains(relatives[next++]));
    }
    // Only a bundle the branch keeps has files this deploy can leave stale: a folder of the
    // bundle's name that holds no bundle (a README alone) keeps what it holds.
    if (relatives.empty() || !kept) {
        return std::optional<DeployedBundle>();
    }
    return DeployedBundle{std::move(location)};
}

GitResult<void> plan_single_file(const fs::path& work_folder, const PackageLayout& packages,
                                 const SourceLayout& layout, const ComponentDocument& document,
                                 const std::set<std::string>& executable, WorkFolderPlan& plan) {
    auto derived = component_metadata_path(layout, document.name);
    if (!derived) {
        return std::unexpected(refused_name(document.name));
    }
    auto relative = checked(std::move(*derived));
    if (!relative) {
        return std::unexpected(std::move(relative.error()));
    }
    if (target_spelling_of(layout) == Spelling::AnyCase) {
        if (auto kept = kept_file(packages, *relative, Spelling::AnyCase);
            kept && kept->other_spelling) {
            std::string path = beside(kept->location, *relative);
            std::string replaces = replaced_file(std::move(kept->location), path);
            add_file(plan, std::move(path), document.text, std::move(replaces));
            return {};
        }
    }
    add_file(plan, document_destination(work_folder, packages, *relative).path, document.text, {},
             executable.contains(*relative));
    return {};
}

std::string file_name_text(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return name.empty() ? std::string(relative) : std::string(name);
}

// The file of the branch that holds a member of a container spread over files: its path below a
// source root and in the repository.
struct KeptMemberFile {
    std::string relative;
    std::string location;
};

// Where the branch keeps each member of a container of a fixed name (the custom labels), which
// may lie in any labels file of any package directory: the first file in path order that holds
// it, the one the comparison read. A member no file holds is absent. A file of another root is
// none of the container's and is never written into; one that does not read as the container
// might hold the member deployed, and writing it into another file would keep it twice, so the
// deploy is refused.
using KeptMembers = std::map<std::string, KeptMemberFile, std::less<>>;

GitResult<KeptMembers> read_kept_members(const fs::path& work_folder, const PackageLayout& packages,
                                         const SourceLayout& layout) {
    KeptMembers kept;
    if (!packages.kept) {
        return kept;
    }
    auto members = packages.kept->container_members(
        layout, [&](const ListedFile& file) -> GitResult<std::optional<std::string>> {
            auto text = platform::read_file_below(work_folder, file.path, kContainerDocumentLimit);
            if (!text && platform::is_not_found(text.error())) {
                return std::nullopt;
            }
            if (!text) {
                return std::unexpected(
                    write_io_failure("Could not read the metadata file", text.error()));
            }
            return std::optional<std::string>(std::move(*text));
        });
    if (!members) {
        return std::unexpected(std::move(members.error()));
    }
    if (!members->unparsable.empty()) {
        return std::unexpected(writer_command_failed(
            fmt::format("The container document {} in the target branch could not be parsed.",
                        replace_control_characters(decode_utf8_lossy(
                            file_name_text(members->unparsable.front().relative))))));
    }
    for (const auto& [key, member] : members->members) {
        const IndexedFile& file = members->files[member.files.front()].place;
        kept.emplace(key, KeptMemberFile{file.relative, file.file->path});
    }
    return kept;
}

// The container groups of a deployment, by the container's path below a source root and the
// repository path of the file the branch keeps it in (empty when found as any other document).
using ContainerGroups =
    std::map<std::pair<std::string, std::string>, WrittenContainerGroup, std::less<>>;

GitResult<void> collect_container_member(const PackageLayout& packages, const SourceLayout& layout,
                                         const DeployDocument& deployed,
                                         const KeptMembers* kept_members, ContainerGroups& groups) {
    const ComponentDocument& document = *deployed.document;
    auto main_path = component_main_path(layout, document.name);
    if (!main_path) {
        return std::unexpected(refused_name(document.name));
    }
    auto relative = checked(std::move(*main_path));
    if (!relative) {
        return std::unexpected(std::move(relative.error()));
    }
    // A member the branch keeps in a file of the container is updated in that file; any other
    // joins the members bound for the container's own file, wherever the branch keeps it, so
    // that the file is written once with all of them.
    std::string location;
    if (kept_members != nullptr) {
        if (const auto kept = kept_members->find(document.name); kept != kept_members->end()) {
            *relative = kept->second.relative;
            location = kept->second.location;
        } else if (auto kept_file = kept_location(packages, *relative, Spelling::Exact)) {
            location = std::move(*kept_file);
        }
    }
    auto parts = merging::split_container_children(document.text, document.path);
    if (!parts) {
        return std::unexpected(writer_command_failed(
            "The source document of a container component could not be parsed."));
    }
    const auto split = split_at_first_dot(document.name);
    const std::string_view key = split ? split->second : std::string_view(document.name);
    const auto child =
        std::find_if(parts->children.begin(), parts->children.end(),
                     [&](const auto& c) { return c.tag == layout.child_element && c.key == key; });
    if (child == parts->children.end()) {
        return std::unexpected(writer_command_failed(
            "The source document of a container component has no matching element."));
    }
    WrittenContainerGroup& group = groups[std::pair(std::move(*relative), std::move(location))];
    group.root_element = layout.root_element;
    group.entries.push_back(merging::ContainerEntry{child->tag, child->key, child->text});
    group.outcomes.push_back(outcome_of(deployed));
    return {};
}

// Members by tag, then key; of two with one tag and key the later deployed one stays.
std::vector<merging::ContainerEntry> sorted_entries(std::vector<merging::ContainerEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.tag, a.key) < std::tie(b.tag, b.key);
    });
    std::vector<merging::ContainerEntry> kept;
    kept.reserve(entries.size());
    for (auto& entry : entries) {
        if (!kept.empty() && kept.back().tag == entry.tag && kept.back().key == entry.key) {
            kept.back() = std::move(entry);
        } else {
            kept.push_back(std::move(entry));
        }
    }
    return kept;
}

GitResult<void> plan_container(const fs::path& work_folder, const PackageLayout& packages,
                               const std::string& relative, const std::string& location,
                               WrittenContainerGroup& group, WorkFolderPlan& plan) {
    const DocumentDestination destination =
        location.empty() ? document_destination(work_folder, packages, relative)
                         : DocumentDestination{location, true};
    const std::string& repository_path = destination.path;
    const fs::path path = below(work_folder, repository_path);
    const std::vector<merging::ContainerEntry> entries = sorted_entries(std::move(group.entries));
    // Looked up below the work folder a name at a time: a document kept deep in the branch is
    // found however long the work folder's own path is.
    const auto status = platform::entry_type_below(work_folder, repository_path);
    std::string text;
    if (!status && platform::is_not_found(status.error())) {
        std::vector<std::string_view> children;
        children.reserve(entries.size());
        for (const auto& entry : entries) {
            children.push_back(entry.text);
        }
        text = merging::write_container_document(group.root_element, children);
    } else if (!status && !platform::is_link_on_the_way(status.error())) {
        return std::unexpected(
            write_io_failure("Could not check the metadata file", status.error()));
    } else if (!status || *status != EntryType::Regular) {
        return std::unexpected(from_writer(not_regular_metadata_path_failure(path)));
    } else {
        auto existing =
            platform::read_file_below(work_folder, repository_path, kContainerDocumentLimit);
        if (!existing) {
            return std::unexpected(
                write_io_failure("Could not read the metadata file", existing.error()));
        }
        auto merged =
            merging::merge_container_children(*existing, group.root_element, entries, path);
        if (!merged) {
            return std::unexpected(writer_command_failed(fmt::format(
                "The container document {} in the target branch could "
                "not be parsed.",
                replace_control_characters(decode_utf8_lossy(file_name_text(relative))))));
        }
        text = std::move(*merged);
    }
    add_owned_file(plan, repository_path, std::move(text));
    for (auto& outcome : group.outcomes) {
        plan.outcomes.push_back(std::move(outcome));
    }
    return {};
}

GitResult<void> plan_permission_document(const fs::path& work_folder, const PackageLayout& packages,
                                         const ContainerChoice& container, const std::string& text,
                                         bool created, WorkFolderPlan& plan) {
    auto relative = permission_container_path(container.kind, container.api_name);
    if (!relative) {
        return std::unexpected(underivable_path_error(container.api_name));
    }
    const DocumentDestination destination = document_destination(work_folder, packages, *relative);
    // Profiles are never created in a repository: only one the branch has is brought up to date.
    if (container.kind == PermissionContainerKind::Profile && !destination.existing) {
        return {};
    }
    const std::string& repository_path = destination.path;
    // A document made afresh from the source would replace everything the branch's own file
    // holds.
    if (created && destination.existing) {
        plan.outcomes.push_back(ComponentOutcomeRow{
            container.api_name,
            metadata_type_from_api_type_name(container_kind_text(container.kind)).value(),
            fmt::format("The repository already has {}: the permission set made from the source "
                        "was not written over it.",
                        replace_control_characters(decode_utf8_lossy(repository_path))),
            OutcomeOperation::Add, OutcomeStatus::Failed});
        return {};
    }
    add_file(plan, repository_path, text);
    return {};
}

// One git run of the planner in the work folder; a run that fails names both folders.
GitResult<GitOutput> run_writer_git(const GitRunner& runner, const fs::path& repository,
                                    const fs::path& work_folder,
                                    const std::vector<std::string>& arguments) {
    auto result = run_git(runner, work_folder, arguments);
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    if (result->exit_code != 0) {
        const fs::path paths[] = {repository, work_folder};
        return std::unexpected(writer_command_failed(git_failure_text(*result, paths)));
    }
    return std::move(*result);
}

// How the work folder's index flags an entry that git leaves out of a commit however it changes.
enum class HiddenEntry : std::uint8_t { AssumeUnchanged, SkipWorktree };

std::string_view flag_name(HiddenEntry flag) {
    return flag == HiddenEntry::AssumeUnchanged ? "assume-unchanged" : "skip-worktree";
}

// An entry of the index at stage 0: its mode and object id.
struct IndexedEntry {
    std::string mode;
    std::string object;
};

// What the work folder's index says of the paths a plan touches: its gitlinks (submodules), and
// the entries flagged so that git takes them as unchanged.
struct IndexMarks {
    std::set<std::string, std::less<>> paths; // every entry's
    std::set<std::string, std::less<>> gitlinks;
    std::map<std::string, HiddenEntry, std::less<>> flagged;
    std::map<std::string, IndexedEntry, std::less<>> entries; // at stage 0
};

GitResult<IndexMarks> read_index_marks(const GitRunner& runner, const fs::path& repository,
                                       const fs::path& work_folder) {
    // "-v" tells an assume-unchanged entry by a lower-case tag and a skip-worktree one by "S" or
    // "s"; "--stage" gives the mode, 160000 for a gitlink.
    const std::vector<std::string> arguments = {"ls-files", "--stage", "-v", "-z"};
    auto result = run_writer_git(runner, repository, work_folder, arguments);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    IndexMarks marks;
    for (std::string& entry : split_nul_listing(result->stdout_text)) {
        const auto line = parse_index_listing_line(entry, true);
        if (!line) {
            continue;
        }
        const char tag = line->tag;
        std::string path(line->path);
        marks.paths.insert(path);
        if (line->stage == 0) {
            marks.entries.insert_or_assign(
                path, IndexedEntry{std::string(line->mode), std::string(line->object)});
        }
        if (line->mode == "160000") {
            marks.gitlinks.insert(std::move(path));
        } else if (tag == 'S' || tag == 's') {
            marks.flagged.emplace(std::move(path), HiddenEntry::SkipWorktree);
        } else if (tag >= 'a' && tag <= 'z') {
            marks.flagged.emplace(std::move(path), HiddenEntry::AssumeUnchanged);
        }
    }
    return marks;
}

// The bundle's folder opened without links; none when there is no folder to sweep: nothing
// there, or a link or a file the writer refuses to write through anyway.
GitResult<std::optional<FolderHandle>> open_bundle_folder(const FolderHandle& root,
                                                          const fs::path& work_folder,
                                                          const std::string& folder) {
    auto top = root.open_below(folder);
    if (top) {
        return std::optional<FolderHandle>(std::move(*top));
    }
    if (platform::is_not_found(top.error())) {
        return std::optional<FolderHandle>();
    }
    const auto kind = platform::entry_type_below(work_folder, folder);
    if ((kind && *kind != EntryType::Folder) ||
        (!kind && platform::is_link_on_the_way(kind.error()))) {
        return std::optional<FolderHandle>();
    }
    return std::unexpected(write_io_failure("Could not read the bundle directory", top.error()));
}

// The tracked regular files of the bundle folder that nothing deployed writes; links, untracked
// files and (from an org source) the bundle's tooling files are never touched: they never reach
// an org, so a bundle deployed from one lacks them without having lost them, while a repository
// source keeps them like any other file of its bundles. Nor is a file whose path is not
// valid UTF-8: no source index holds it, so no deployed bundle could have said it was gone.
GitResult<void> collect_stale_files(FolderHandle top, const std::string& folder,
                                    const std::set<std::string>& tracked,
                                    const std::set<std::string>& written, bool sweep_tooling_files,
                                    std::set<std::string>& stale) {
    struct Frame {
        FolderHandle folder;
        std::string path; // relative to the work folder
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{std::move(top), folder});
    while (!stack.empty()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        auto entries = frame.folder.list();
        if (!entries) {
            return std::unexpected(
                write_io_failure("Could not read the bundle directory", entries.error()));
        }
        for (const platform::FolderEntry& entry : *entries) {
            std::string path = join_path(frame.path, entry.name);
            // Every path here starts with the bundle's folder and a "/"; a tooling folder is
            // passed over whole, unread.
            if (!sweep_tooling_files) {
                const std::string_view inside = std::string_view(path).substr(folder.size() + 1);
                if (is_bundle_tooling_file(entry.type == EntryType::Folder
                                               ? fmt::format("{}/", inside)
                                               : std::string(inside))) {
                    continue;
                }
            }
            if (entry.type == EntryType::Folder) {
                auto inner = frame.folder.open_below(entry.name);
                if (!inner) {
                    return std::unexpected(
                        write_io_failure("Could not read the bundle directory", inner.error()));
                }
                stack.push_back(Frame{std::move(*inner), std::move(path)});
            } else if (entry.type == EntryType::Regular && !written.contains(path) &&
                       tracked.contains(path) && is_valid_utf8(path)) {
                stale.insert(std::move(path));
            }
        }
    }
    return {};
}

GitResult<std::vector<std::string>>
find_stale_files(const fs::path& work_folder, std::span<const DeployedBundle> bundles,
                 const std::set<std::string, std::less<>>& indexed,
                 const std::set<std::string>& written, bool sweep_tooling_files) {
    auto root = FolderHandle::open(work_folder);
    if (!root) {
        return std::unexpected(
            write_io_failure("Could not read the bundle directory", root.error()));
    }
    std::vector<std::string> folders;
    // None for a folder absent from disk: a sparse checkout may keep the bundle in the index only.
    std::vector<std::optional<FolderHandle>> opened;
    for (const DeployedBundle& bundle : bundles) {
        auto top = open_bundle_folder(*root, work_folder, bundle.repository_folder);
        if (!top) {
            return std::unexpected(std::move(top.error()));
        }
        bool absent = false;
        if (!*top) {
            const auto kind = platform::entry_type_below(work_folder, bundle.repository_folder);
            absent = !kind && platform::is_not_found(kind.error());
        }
        if (*top || absent) {
            folders.push_back(bundle.repository_folder);
            opened.push_back(std::move(*top));
        }
    }
    if (folders.empty()) {
        return std::vector<std::string>();
    }
    // The tracked files below the bundles' folders, from the index's listing the plan read.
    std::set<std::string> listed;
    for (const std::string& folder : folders) {
        const std::string prefix = folder + "/";
        for (auto next = indexed.lower_bound(prefix);
             next != indexed.end() && is_below(*next, folder); ++next) {
            listed.insert(*next);
        }
    }
    const std::set<std::string>* tracked = &listed;
    std::set<std::string> stale;
    for (std::size_t i = 0; i < folders.size() && !tracked->empty(); ++i) {
        if (!opened[i]) {
            // Every tracked file of a bundle that is not on disk at all is one git keeps in the
            // index alone; those the deployed bundle lacks are stale as any other.
            const std::string prefix = folders[i] + "/";
            for (auto next = tracked->lower_bound(prefix);
                 next != tracked->end() && is_below(*next, folders[i]); ++next) {
                const std::string_view inside = std::string_view(*next).substr(prefix.size());
                bool tooling = false;
                for (std::size_t slash = inside.find('/'); !sweep_tooling_files && !tooling;
                     slash = inside.find('/', slash + 1)) {
                    tooling = is_bundle_tooling_file(
                        slash == std::string_view::npos ? std::string(inside)
                                                        : std::string(inside.substr(0, slash + 1)));
                    if (slash == std::string_view::npos) {
                        break;
                    }
                }
                if (!tooling && !written.contains(*next) && is_valid_utf8(*next)) {
                    stale.insert(*next);
                }
            }
            continue;
        }
        if (auto found = collect_stale_files(std::move(*opened[i]), folders[i], *tracked, written,
                                             sweep_tooling_files, stale);
            !found) {
            return std::unexpected(std::move(found.error()));
        }
    }
    return std::vector<std::string>(stale.begin(), stale.end());
}

// The files replaced by planned files become the plan's first deletions, each once. A component
// deployed under both spellings keeps both files: a path also written is never removed. A file
// two planned files would replace is replaced by the first.
void list_replaced_files(WorkFolderPlan& plan, const std::set<std::string>& written) {
    std::set<std::string> listed;
    for (PlannedFile& file : plan.files) {
        if (file.replaces.empty()) {
            continue;
        }
        if (written.contains(file.replaces) || !listed.insert(file.replaces).second) {
            file.replaces.clear();
            continue;
        }
        plan.deletions.push_back(file.replaces);
    }
}

std::string_view path_folder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A stale bundle file that another spelling of a planned file in its folder takes the place of
// (`utils.js` of a bundle that now has `Utils.js`) is replaced by that file, as a kept spelling
// is: renamed rather than deleted, so that a disk that ignores letter case and still answers the
// old name from its cache leads to the renamed file, never to a deleted one. `stale` is the
// number of the plan's last deletions that the stale-file sweep found.
void pair_stale_spellings(WorkFolderPlan& plan, std::size_t stale) {
    std::map<std::pair<std::string_view, std::string>, PlannedFile*> spellings;
    for (PlannedFile& file : plan.files) {
        if (file.replaces.empty()) {
            spellings.emplace(std::pair(path_folder(file.path), ascii_lower(name_of(file.path))),
                              &file);
        }
    }
    for (std::size_t i = plan.deletions.size() - stale; i < plan.deletions.size(); ++i) {
        const std::string& path = plan.deletions[i];
        const auto found = spellings.find(std::pair(path_folder(path), ascii_lower(name_of(path))));
        if (found != spellings.end() && found->second->replaces.empty()) {
            found->second->replaces = path;
        }
    }
}

// The folders of the plan's deletions with each deleted name lowered (ASCII): another spelling
// of a destination that the plan itself removes is no collision.
std::set<std::pair<std::string_view, std::string>> removed_spellings(const WorkFolderPlan& plan) {
    std::set<std::pair<std::string_view, std::string>> removed;
    for (const std::string& path : plan.deletions) {
        removed.emplace(path_folder(path), ascii_lower(name_of(path)));
    }
    return removed;
}

// What the writer would refuse that the tree already shows: a folder, a link or another file that
// is not a regular one (a FIFO) at a planned destination, a link or a file on the way to it, a
// name this file system finds under another spelling that the plan does not remove, or a folder
// where a file is deleted. Found before anything is written, it refuses the whole plan, so that
// no file is left written by a deployment that cannot end.
GitResult<void> check_destinations(const fs::path& work_folder, const WorkFolderPlan& plan,
                                   const FolderLookup& lookup) {
    auto root = FolderHandle::open(work_folder);
    if (!root) {
        return std::unexpected(write_io_failure("Could not check the metadata file", root.error()));
    }
    // In path order the walk opens each folder once.
    std::vector<std::pair<std::string_view, bool>> paths; // path, written
    paths.reserve(plan.files.size() + plan.deletions.size());
    for (const PlannedFile& file : plan.files) {
        paths.emplace_back(file.path, true);
    }
    for (const std::string& path : plan.deletions) {
        paths.emplace_back(path, false);
    }
    std::ranges::sort(paths);
    const auto removed = removed_spellings(plan);
    platform::FolderWalk walk(std::move(*root));
    // The last folder opened below the work folder, the work folder's own handle standing for
    // itself.
    std::optional<std::pair<std::string_view, FolderHandle>> folder;
    for (const auto& [path, written] : paths) {
        const auto type = walk.entry_type(path);
        const bool refused =
            type ? (written ? *type != EntryType::Regular : *type == EntryType::Folder)
                 : platform::is_link_on_the_way(type.error());
        if (refused) {
            return std::unexpected(
                from_writer(not_regular_metadata_path_failure(below(work_folder, path))));
        }
        if (!type && !platform::is_not_found(type.error())) {
            return std::unexpected(
                write_io_failure("Could not check the metadata file", type.error()));
        }
        const std::string_view name = name_of(path);
        if (!written || !is_ascii(name) ||
            removed.contains(std::pair(path_folder(path), ascii_lower(name)))) {
            continue;
        }
        // A file system that ignores letter case finds the name under another spelling; only
        // the folder's own listing tells.
        const std::string_view parent = path_folder(path);
        if (!parent.empty() && (!folder || folder->first != parent)) {
            auto opened = walk.root().open_below(parent);
            if (!opened) {
                folder.reset();
                continue; // a folder the writer makes: nothing stands in it yet
            }
            folder.emplace(parent, std::move(*opened));
        }
        const FolderHandle& holder = parent.empty() ? walk.root() : folder->second;
        const auto found = lookup.entry_type(holder, name);
        if (!found && !platform::is_not_found(found.error())) {
            return std::unexpected(
                write_io_failure("Could not check the metadata file", found.error()));
        }
        if (!found) {
            continue;
        }
        const auto exact = lookup.lists_name(holder, below(work_folder, parent), name);
        if (!exact) {
            return std::unexpected(
                write_io_failure("Could not read the metadata directory", exact.error()));
        }
        if (!*exact) {
            return std::unexpected(
                GitError{GitErrorKind::UnsafePath, case_collision_text(decode_utf8_lossy(name))});
        }
    }
    return {};
}

// The gitlink at `path` or at one of its folders, if any.
std::optional<std::string_view> submodule_holding(const IndexMarks& marks, std::string_view path) {
    for (std::size_t end = path.size(); end != std::string_view::npos && end > 0;
         end = path.rfind('/', end - 1)) {
        if (const auto found = marks.gitlinks.find(path.substr(0, end));
            found != marks.gitlinks.end()) {
            return *found;
        }
        if (end == 0) {
            break;
        }
    }
    return std::nullopt;
}

std::string shown_path(std::string_view path) {
    return replace_control_characters(decode_utf8_lossy(path));
}

// Git's pattern match of a sparse-checkout definition: "*" and "?" never cross a "/", "**" does
// (and "**/" also matches no folder at all), "[...]" is a class, "\" takes the next character as
// it is.
bool glob_matches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    const char first = pattern.front();
    if (first == '*') {
        if (pattern.starts_with("**")) {
            std::string_view rest = pattern.substr(2);
            if (rest.starts_with('/') && glob_matches(rest.substr(1), text)) {
                return true;
            }
            for (std::size_t skip = 0; skip <= text.size(); ++skip) {
                if (glob_matches(rest, text.substr(skip))) {
                    return true;
                }
            }
            return false;
        }
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (glob_matches(pattern.substr(1), text.substr(skip))) {
                return true;
            }
            if (skip < text.size() && text[skip] == '/') {
                break;
            }
        }
        return false;
    }
    if (text.empty()) {
        return false;
    }
    if (first == '?') {
        return text.front() != '/' && glob_matches(pattern.substr(1), text.substr(1));
    }
    if (first == '[') {
        std::size_t at = 1;
        const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
        at += negated ? 1 : 0;
        bool matched = false;
        bool first_in_class = true;
        while (at < pattern.size() && (first_in_class || pattern[at] != ']')) {
            first_in_class = false;
            char low = pattern[at];
            char high = low;
            if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
                high = pattern[at + 2];
                at += 2;
            }
            matched = matched || (text.front() >= low && text.front() <= high);
            ++at;
        }
        if (at >= pattern.size()) { // no closing bracket: a literal "["
            return text.front() == '[' && glob_matches(pattern.substr(1), text.substr(1));
        }
        return matched != negated && text.front() != '/' &&
               glob_matches(pattern.substr(at + 1), text.substr(1));
    }
    if (first == '\\' && pattern.size() > 1) {
        return text.front() == pattern[1] && glob_matches(pattern.substr(2), text.substr(1));
    }
    return text.front() == first && glob_matches(pattern.substr(1), text.substr(1));
}

// The last pattern of a definition that matches `path` (a file, or a folder): true when it
// includes, false when it excludes ("!"), none when no pattern speaks of it.
std::optional<bool> last_pattern_match(std::span<const std::string> patterns, std::string_view path,
                                       bool folder) {
    for (auto next = patterns.rbegin(); next != patterns.rend(); ++next) {
        std::string_view pattern = trim_white_space(*next);
        if (pattern.empty() || pattern.starts_with('#')) {
            continue;
        }
        const bool negative = pattern.starts_with('!');
        pattern.remove_prefix(negative ? 1 : 0);
        if (pattern.ends_with('/')) {
            if (!folder) {
                continue;
            }
            pattern.remove_suffix(1);
        }
        bool matched = false;
        if (pattern.find('/') == std::string_view::npos) {
            matched = glob_matches(pattern, name_of(path));
        } else {
            pattern.remove_prefix(pattern.starts_with('/') ? 1 : 0);
            matched = glob_matches(pattern, path);
        }
        if (matched) {
            return !negative;
        }
    }
    return std::nullopt;
}

// The work folder's sparse checkout: none when git keeps every file on disk there.
struct SparseCheckout {
    bool cone = false;
    std::vector<std::string> definition;
};

GitResult<std::optional<SparseCheckout>> read_sparse_checkout(const GitRunner& runner,
                                                              const fs::path& repository,
                                                              const fs::path& work_folder) {
    const std::vector<std::string> settings = {"config", "--bool", "--get-regexp",
                                               "^core\\.sparsecheckout"};
    auto setting = run_git(runner, work_folder, settings);
    if (!setting) {
        return std::unexpected(map_git_run_error(setting.error()));
    }
    SparseCheckout sparse;
    bool enabled = false;
    std::string_view rest = setting->stdout_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (ascii_lower(line) == "core.sparsecheckout true") {
            enabled = true;
        } else if (ascii_lower(line) == "core.sparsecheckoutcone true") {
            sparse.cone = true;
        }
    }
    if (!enabled) {
        return std::nullopt;
    }
    const std::vector<std::string> list = {"sparse-checkout", "list"};
    auto listed = run_writer_git(runner, repository, work_folder, list);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    rest = listed->stdout_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        line = sparse.cone ? trim_white_space(line) : line;
        if (!line.empty()) {
            sparse.definition.emplace_back(line);
        }
    }
    return sparse;
}

// A submodule is another repository: a file written into its folder is none of the branch's
// (git would drop the gitlink to take it), and a deletion there removes none. An entry git takes
// as unchanged would be left out of the commit, and hides a local edit that the write would lose.
// A real sparse checkout flags the files it leaves off the disk skip-worktree: such a file, and a
// new one its definition leaves out, is committed as a merge would commit it, without reaching
// the disk.
GitResult<void> check_index_entries(const GitRunner& runner, const fs::path& repository,
                                    const fs::path& work_folder, const IndexMarks& index_marks,
                                    WorkFolderPlan& plan) {
    const IndexMarks* marks = &index_marks;
    const bool any_skipped = std::ranges::any_of(marks->flagged, [](const auto& entry) {
        return entry.second == HiddenEntry::SkipWorktree;
    });
    std::optional<SparseCheckout> sparse;
    if (any_skipped) {
        auto read = read_sparse_checkout(runner, repository, work_folder);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        sparse = std::move(*read);
    }
    if (marks->gitlinks.empty() && marks->flagged.empty()) {
        return {};
    }
    std::set<std::string> outside;         // planned paths the sparse checkout keeps off the disk
    std::set<std::string> flagged_outside; // of those, the ones with an entry already
    for (const std::string& path : plan.touched_paths()) {
        if (const auto submodule = submodule_holding(*marks, path)) {
            return std::unexpected(GitError{
                GitErrorKind::UnsafePath,
                fmt::format("The metadata path {} lies in the submodule {}: a deployment never "
                            "writes into a submodule nor replaces it. Deploy into the "
                            "submodule's own repository instead.",
                            shown_path(path), shown_path(*submodule))});
        }
        const auto flagged = marks->flagged.find(path);
        if (flagged == marks->flagged.end()) {
            if (sparse && !sparse_definition_holds(sparse->cone, sparse->definition, path) &&
                !platform::entry_type_below(work_folder, path)) {
                outside.insert(path);
            }
            continue;
        }
        if (flagged->second == HiddenEntry::SkipWorktree && sparse) {
            const auto type = platform::entry_type_below(work_folder, path);
            if (!type && platform::is_not_found(type.error())) {
                outside.insert(path);
                flagged_outside.insert(path);
                continue;
            }
        }
        const std::string_view flag = flag_name(flagged->second);
        return std::unexpected(GitError{
            GitErrorKind::UnsafePath,
            fmt::format("The repository's index marks {} {}: git would leave the deployed file "
                        "out of the commit, and a local change to it is hidden from git status. "
                        "Clear the flag (git update-index --no-{} -- {}) and deploy again.",
                        shown_path(path), flag, flag, shown_path(path))});
    }
    for (PlannedFile& file : plan.files) {
        file.outside_sparse = outside.contains(file.path);
        file.flagged_entry = flagged_outside.contains(file.path);
    }
    return {};
}

void note_index_entries(const IndexMarks& marks, WorkFolderPlan& plan) {
    for (PlannedFile& file : plan.files) {
        if (const auto entry = marks.entries.find(file.path); entry != marks.entries.end()) {
            file.entry_mode = entry->second.mode;
            file.entry_object = entry->second.object;
        }
        // The source's mode is that of a file new to the branch only: an entry keeps its own, and
        // a file renamed into another spelling's place keeps that file's.
        file.executable = file.executable && file.entry_mode.empty() && file.replaces.empty();
    }
}

bool is_replaced(const WorkFolderPlan& plan, std::string_view path) {
    return std::ranges::any_of(plan.files,
                               [path](const PlannedFile& file) { return file.replaces == path; });
}

GitError removal_failure(const WorkFolderPlan& plan, const std::string& path,
                         const OsError& error) {
    if (is_replaced(plan, path)) {
        return GitError{GitErrorKind::Io,
                        fmt::format("Could not remove the file {} that the deployed spelling "
                                    "replaces: {}",
                                    shown_path(path), platform::error_kind_wording(error))};
    }
    return write_io_failure("Could not remove the stale bundle file", error);
}

// The writer's look-up, except that a destination the plan renamed a file to is taken as spelt
// so: the plan settled its spelling, and the disk may still answer from before the rename.
class PlannedSpellings final : public FolderLookup {
public:
    PlannedSpellings(const FolderLookup& disk, const std::set<fs::path>& renamed)
        : disk_(disk), renamed_(renamed) {}

    std::expected<EntryType, OsError> entry_type(const FolderHandle& folder,
                                                 std::string_view name) const override {
        return disk_.entry_type(folder, name);
    }
    std::expected<bool, OsError> lists_name(const FolderHandle& folder, const fs::path& folder_path,
                                            std::string_view name) const override {
        if (renamed_.contains(folder_path / platform::path_from_text(name))) {
            return true;
        }
        return disk_.lists_name(folder, folder_path, name);
    }

private:
    const FolderLookup& disk_;
    const std::set<fs::path>& renamed_;
};

// The rows a planned file carries: the outcomes [first, last) of the components it holds, or the
// permission container whose document it is.
struct FileRows {
    std::size_t first = 0;
    std::size_t last = 0;
    const ContainerChoice* permission = nullptr;
    // The component whose files these are, when the file holds one component alone.
    const DeployDocument* deployed = nullptr;
};

// Gives the files planned since the last call the rows they carry.
void note_rows(std::vector<FileRows>& rows, const WorkFolderPlan& plan, FileRows carried) {
    rows.resize(plan.files.size(), carried);
}

// Where a file planned at the default source root goes below `root`, the source root a repository
// source keeps the component under; none when the file is planned elsewhere, or when the root is
// not a safe folder inside one of the work folder's package directories.
std::optional<std::string> below_source_root(const PackageLayout& packages, std::string_view root,
                                             std::string_view path) {
    const std::string default_root = join_main_default(packages.default_directory) + "/";
    if (root.empty() || !path.starts_with(default_root) || !check_safe_relative_path_strict(root)) {
        return std::nullopt;
    }
    const bool inside = std::ranges::any_of(packages.candidates, [root](std::string_view folder) {
        return !folder.empty() && is_at_or_below(root, folder);
    });
    if (!inside) {
        return std::nullopt;
    }
    std::string moved = join_path(root, path.substr(default_root.size()));
    if (!check_safe_relative_path_strict(moved)) {
        return std::nullopt;
    }
    return moved;
}

// Where each planned file of a component new to the branch would go below the source root its
// repository source keeps it under (`below_source_root`); none for every other file. A component
// is new when its row adds it and the branch tracks none of its planned files: one the branch
// keeps anywhere stays where it is.
std::vector<std::optional<std::string>> source_root_places(const PackageLayout& packages,
                                                           const IndexMarks& marks,
                                                           const std::vector<FileRows>& rows,
                                                           const WorkFolderPlan& plan) {
    std::vector<std::optional<std::string>> places(plan.files.size());
    std::set<const DeployDocument*> kept;
    for (std::size_t i = 0; i < plan.files.size() && i < rows.size(); ++i) {
        const DeployDocument* deployed = rows[i].deployed;
        const PlannedFile& file = plan.files[i];
        if (deployed == nullptr || file.path == kProjectFileName) {
            continue;
        }
        if (deployed->change != OutcomeOperation::Add || !file.replaces.empty() ||
            marks.paths.contains(file.path)) {
            kept.insert(deployed);
            continue;
        }
        places[i] = below_source_root(packages, deployed->source_root, file.path);
    }
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (places[i] && kept.contains(rows[i].deployed)) {
            places[i].reset();
        }
    }
    return places;
}

// A component new to the branch is planned at the default source root, which may be the very
// folder the branch's ".forceignore" leaves out: the project keeps its components elsewhere, as
// the repository source shows. Its files move below the source's source root when each of them
// has a place there (`places`), one of them is left out where it was planned, and none is left
// out at its new place. `left_out` answers for the plan's files, then its deletions, then the
// places given, in order; a moved file's answer becomes its new place's.
void move_to_source_roots(const std::vector<FileRows>& rows,
                          const std::vector<std::optional<std::string>>& places,
                          std::vector<bool>& left_out, WorkFolderPlan& plan) {
    struct Component {
        std::vector<std::size_t> files;
        bool placed = true;
        bool was_left_out = false;
        bool left_out_there = false;
    };
    std::map<const DeployDocument*, Component> components;
    std::size_t next_place = plan.files.size() + plan.deletions.size();
    for (std::size_t i = 0; i < plan.files.size() && i < rows.size(); ++i) {
        if (rows[i].deployed == nullptr || plan.files[i].path == kProjectFileName) {
            continue;
        }
        Component& component = components[rows[i].deployed];
        component.files.push_back(i);
        component.was_left_out = component.was_left_out || left_out[i];
        if (!places[i]) {
            component.placed = false;
            continue;
        }
        component.left_out_there = component.left_out_there || left_out[next_place++];
    }
    for (const auto& [deployed, component] : components) {
        if (!component.placed || !component.was_left_out || component.left_out_there) {
            continue;
        }
        for (const std::size_t i : component.files) {
            plan.files[i].path = *places[i];
            left_out[i] = false;
        }
    }
}

// Whether `path`, a planned file of `deployed`, is a file of a bundle other than a metadata file
// directly in the bundle's folder.
bool is_bundle_extra_file(const DeployDocument* deployed, std::string_view path) {
    if (deployed == nullptr || deployed->document->metadata_type.descriptor().source_layout.kind !=
                                   LayoutKind::BundleFolder) {
        return false;
    }
    const std::string_view folder = path_folder(path);
    return !(path.ends_with("-meta.xml") && name_of(folder) == deployed->document->name);
}

// A file the work folder's ".forceignore" leaves out is never written: the Salesforce CLI would
// not read it, and the copy it reads would stay as it was while the deployment said it succeeded.
// A component new to the branch first moves below its source's source root where that helps
// (`move_to_source_roots`). The rows of a file still left out fail with the text naming it and
// the ".forceignore", and none of their files is written; a stale bundle file so left out is
// kept. When nothing is left to write, the deployment is refused with that text.
GitResult<void> leave_out_ignored_files(const GitRunner& runner, const ForceIgnore& ignore,
                                        const PackageLayout& packages, const IndexMarks& marks,
                                        const std::vector<FileRows>& rows, WorkFolderPlan& plan) {
    if (ignore.empty() || (plan.files.empty() && plan.deletions.empty())) {
        return {};
    }
    std::vector<std::string_view> paths;
    for (const PlannedFile& file : plan.files) {
        paths.push_back(file.path);
    }
    paths.insert(paths.end(), plan.deletions.begin(), plan.deletions.end());
    // The source-root places are asked in the same run as the plan's own paths.
    const std::vector<std::optional<std::string>> places =
        source_root_places(packages, marks, rows, plan);
    for (const std::optional<std::string>& place : places) {
        if (place) {
            paths.push_back(*place);
        }
    }
    const NeverCancelled never;
    auto left_out = ignore.left_out(runner, never, paths);
    if (!left_out) {
        return std::unexpected(std::move(left_out.error()));
    }
    move_to_source_roots(rows, places, *left_out, plan);
    std::optional<std::string> refusal;
    std::set<std::size_t> failed; // into `plan.outcomes`
    std::vector<bool> dropped(plan.files.size(), false);
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (!(*left_out)[i]) {
            continue;
        }
        // A bundle's file other than its metadata file (a test) is no part of what the CLI
        // deploys: the bundle goes without it, as the review said it would.
        if (i < rows.size() && is_bundle_extra_file(rows[i].deployed, plan.files[i].path)) {
            dropped[i] = true;
            continue;
        }
        const std::string text =
            left_out_write_text(plan.files[i].path, *ignore.file_for(plan.files[i].path));
        if (!refusal) {
            refusal = text;
        }
        dropped[i] = true;
        const FileRows carried = i < rows.size() ? rows[i] : FileRows{};
        for (std::size_t row = carried.first; row < carried.last; ++row) {
            failed.insert(row);
            if (plan.outcomes[row].status == OutcomeStatus::Succeeded) {
                plan.outcomes[row].status = OutcomeStatus::Failed;
                plan.outcomes[row].message = text;
            }
        }
        if (carried.permission != nullptr) {
            plan.outcomes.push_back(ComponentOutcomeRow{
                carried.permission->api_name,
                metadata_type_from_api_type_name(container_kind_text(carried.permission->kind))
                    .value(),
                text, OutcomeOperation::Add, OutcomeStatus::Failed});
        }
    }
    std::set<std::string> kept; // deletions no longer made
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const FileRows carried = i < rows.size() ? rows[i] : FileRows{};
        for (std::size_t row = carried.first; row < carried.last && !dropped[i]; ++row) {
            dropped[i] = failed.contains(row);
        }
        if (dropped[i] && !plan.files[i].replaces.empty()) {
            kept.insert(plan.files[i].replaces);
        }
    }
    // A bundle that is not written keeps the files the deployment would have found stale.
    std::set<std::string_view> unwritten_folders;
    std::set<std::string_view> replaced; // by a file still written
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (dropped[i]) {
            unwritten_folders.insert(path_folder(plan.files[i].path));
        } else if (!plan.files[i].replaces.empty()) {
            replaced.insert(plan.files[i].replaces);
        }
    }
    for (std::size_t i = 0; i < plan.deletions.size(); ++i) {
        const std::string& path = plan.deletions[i];
        const bool in_unwritten =
            !replaced.contains(path) &&
            std::ranges::any_of(unwritten_folders, [&](std::string_view folder) {
                return !folder.empty() && is_below(path, folder);
            });
        if ((*left_out)[plan.files.size() + i] || in_unwritten) {
            kept.insert(path);
        }
    }
    std::vector<PlannedFile> written;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (!dropped[i]) {
            written.push_back(std::move(plan.files[i]));
        }
    }
    plan.files = std::move(written);
    std::erase_if(plan.deletions, [&](const std::string& path) { return kept.contains(path); });
    if (refusal && plan.files.empty() && plan.deletions.empty()) {
        return std::unexpected(GitError{GitErrorKind::CommandFailed, std::move(*refusal)});
    }
    return {};
}

} // namespace

GitResult<std::vector<std::optional<std::string>>>
left_out_added_components(const RepositorySource& source,
                          std::span<const AddedComponentFiles> components) {
    std::vector<std::optional<std::string>> out(components.size());
    if (components.empty()) {
        return out;
    }
    PackageLayout packages{std::string(kDefaultPackageDirectory),
                           {std::string(kDefaultPackageDirectory)}};
    if (auto text = read_repository_file(source, kProjectFileName); text) {
        PackageDirectoryChoice choice = read_package_directory_paths(*text);
        if (!choice.default_path) {
            return out;
        }
        packages.default_directory = std::move(*choice.default_path);
        if (auto listed = parse_sfdx_project(*text); listed && !listed->accepted.empty()) {
            packages.candidates = std::move(listed->accepted);
        } else {
            packages.candidates = {packages.default_directory};
        }
    } else if (text.error().kind != GitErrorKind::FileMissing) {
        return out;
    }
    auto ignore = ForceIgnore::read(source, packages.candidates);
    if (!ignore) {
        return std::unexpected(std::move(ignore.error()));
    }
    if (ignore->empty()) {
        return out;
    }
    // Each component's files at the default source root, then at its source root when each has
    // a place there.
    const std::string root = join_main_default(packages.default_directory);
    std::vector<std::string> paths;
    std::vector<std::pair<std::size_t, std::size_t>> asked; // first path, places at the root
    for (const AddedComponentFiles& component : components) {
        const std::size_t first = paths.size();
        for (const std::string& file : component.own_files) {
            paths.push_back(join_path(root, file));
        }
        std::vector<std::string> places;
        for (std::size_t i = first; i < paths.size(); ++i) {
            auto place = below_source_root(packages, component.source_root, paths[i]);
            if (!place) {
                places.clear();
                break;
            }
            places.push_back(std::move(*place));
        }
        asked.emplace_back(first, places.size());
        paths.insert(paths.end(), std::make_move_iterator(places.begin()),
                     std::make_move_iterator(places.end()));
    }
    const std::vector<std::string_view> viewed(paths.begin(), paths.end());
    const NeverCancelled never;
    const CancelCheck& cancel =
        source.cancel != nullptr ? *source.cancel : static_cast<const CancelCheck&>(never);
    auto left_out = ignore->left_out(*source.runner, cancel, viewed);
    if (!left_out) {
        return std::unexpected(std::move(left_out.error()));
    }
    for (std::size_t c = 0; c < components.size(); ++c) {
        const auto [first, moved] = asked[c];
        const std::size_t count = components[c].own_files.size();
        const auto refused =
            std::ranges::find(left_out->begin() + static_cast<std::ptrdiff_t>(first),
                              left_out->begin() + static_cast<std::ptrdiff_t>(first + count), true);
        if (refused == left_out->begin() + static_cast<std::ptrdiff_t>(first + count)) {
            continue;
        }
        bool moved_left_out = false;
        for (std::size_t i = first + count; i < first + count + moved; ++i) {
            moved_left_out = moved_left_out || (*left_out)[i];
        }
        if (moved > 0 && !moved_left_out) {
            continue;
        }
        const std::string& path = paths[static_cast<std::size_t>(refused - left_out->begin())];
        out[c] = left_out_review_text(path, *ignore->file_for(path));
    }
    return out;
}

bool sparse_definition_holds(bool cone, std::span<const std::string> definition,
                             std::string_view path) {
    const std::string_view parent = path_folder(path);
    if (cone) {
        // The files of the top folder, of each listed folder's ancestors, and all below a listed
        // folder.
        if (parent.empty()) {
            return true;
        }
        return std::ranges::any_of(definition, [parent](std::string_view listed) {
            while (listed.starts_with('/')) {
                listed.remove_prefix(1);
            }
            while (listed.ends_with('/')) {
                listed.remove_suffix(1);
            }
            return !listed.empty() &&
                   (is_at_or_below(parent, listed) || is_at_or_below(listed, parent));
        });
    }
    std::string_view current = path;
    bool folder = false;
    while (!current.empty()) {
        if (const auto decided = last_pattern_match(definition, current, folder)) {
            return *decided;
        }
        current = path_folder(current);
        folder = true;
    }
    return false;
}

std::set<std::string> WorkFolderPlan::touched_paths() const {
    std::set<std::string> paths(deletions.begin(), deletions.end());
    for (const PlannedFile& file : files) {
        paths.insert(file.path);
    }
    return paths;
}

GitResult<WorkFolderPlan>
plan_work_folder(const GitRunner& runner, const fs::path& repository, const fs::path& work_folder,
                 std::span<const DeployDocument> documents,
                 const PermissionDocumentTexts& permissions,
                 const std::set<ContainerChoice>& created_permissions, bool source_is_repository,
                 const std::optional<fs::path>& project_folder, const FolderLookup& lookup) {
    WorkFolderPlan plan;
    auto packages = read_package_layout(work_folder, project_folder, plan);
    if (!packages) {
        return std::unexpected(std::move(packages.error()));
    }
    // The runner outlives the plan; the source only borrows it.
    const RepositorySource work_tree{
        work_folder, std::nullopt,
        std::shared_ptr<const GitRunner>(std::shared_ptr<void>(), &runner)};
    auto kept = SourceIndex::read_tracked(work_tree, packages->candidates);
    if (!kept) {
        return std::unexpected(std::move(kept.error()));
    }
    packages->kept = std::move(*kept);
    std::vector<DeployedBundle> bundles;
    ContainerGroups groups;
    // Read when the first member of a container spread over files is deployed, by its folder.
    std::map<std::string_view, KeptMembers> kept_members;
    std::vector<FileRows> rows; // of each planned file
    for (const DeployDocument& deployed : documents) {
        const ComponentDocument& document = *deployed.document;
        if (document.metadata_type.tag() == MetadataType::Tag::DataRecord) {
            return std::unexpected(underivable_path_error(document.name));
        }
        const SourceLayout& layout = document.metadata_type.descriptor().source_layout;
        GitResult<void> planned;
        switch (layout.kind) {
        case LayoutKind::CodeFile:
            planned = plan_code_file(work_folder, *packages, layout, document,
                                     deployed.executable_files, plan);
            break;
        case LayoutKind::BundleFolder: {
            auto bundle = plan_bundle(work_folder, *packages, layout, document,
                                      deployed.executable_files, plan);
            if (!bundle) {
                return std::unexpected(std::move(bundle.error()));
            }
            if (*bundle) {
                bundles.push_back(std::move(**bundle));
            }
            break;
        }
        case LayoutKind::ContainerChild:
            if (layout.fixed_file_name && !kept_members.contains(layout.folder)) {
                auto read = read_kept_members(work_folder, *packages, layout);
                if (!read) {
                    return std::unexpected(std::move(read.error()));
                }
                kept_members.emplace(layout.folder, std::move(*read));
            }
            planned = collect_container_member(
                *packages, layout, deployed,
                layout.fixed_file_name ? &kept_members.at(layout.folder) : nullptr, groups);
            if (!planned) {
                return std::unexpected(std::move(planned.error()));
            }
            continue; // its outcome comes with its container
        default:
            planned = plan_single_file(work_folder, *packages, layout, document,
                                       deployed.executable_files, plan);
            break;
        }
        if (!planned) {
            return std::unexpected(std::move(planned.error()));
        }
        plan.outcomes.push_back(outcome_of(deployed));
        note_rows(rows, plan, {plan.outcomes.size() - 1, plan.outcomes.size(), nullptr, &deployed});
    }
    for (auto& [place, group] : groups) {
        const std::size_t first_row = plan.outcomes.size();
        if (auto planned =
                plan_container(work_folder, *packages, place.first, place.second, group, plan);
            !planned) {
            return std::unexpected(std::move(planned.error()));
        }
        note_rows(rows, plan, {first_row, plan.outcomes.size()});
    }
    for (const auto& [container, text] : permissions) {
        if (auto planned = plan_permission_document(work_folder, *packages, container, text,
                                                    created_permissions.contains(container), plan);
            !planned) {
            return std::unexpected(std::move(planned.error()));
        }
        note_rows(rows, plan, {0, 0, &container});
    }
    std::set<std::string> written;
    for (const PlannedFile& file : plan.files) {
        written.insert(file.path);
    }
    list_replaced_files(plan, written);
    // One listing of the index serves the stale-file sweep and the checks of its entries.
    auto marks = read_index_marks(runner, repository, work_folder);
    if (!marks) {
        return std::unexpected(std::move(marks.error()));
    }
    if (!bundles.empty()) {
        auto stale =
            find_stale_files(work_folder, bundles, marks->paths, written, source_is_repository);
        if (!stale) {
            return std::unexpected(std::move(stale.error()));
        }
        plan.deletions.insert(plan.deletions.end(), std::make_move_iterator(stale->begin()),
                              std::make_move_iterator(stale->end()));
        pair_stale_spellings(plan, stale->size());
    }
    if (auto kept = leave_out_ignored_files(runner, packages->kept->force_ignore(), *packages,
                                            *marks, rows, plan);
        !kept) {
        return std::unexpected(std::move(kept.error()));
    }
    if (auto writable = check_destinations(work_folder, plan, lookup); !writable) {
        return std::unexpected(std::move(writable.error()));
    }
    if (auto indexed = check_index_entries(runner, repository, work_folder, *marks, plan);
        !indexed) {
        return std::unexpected(std::move(indexed.error()));
    }
    note_index_entries(*marks, plan);
    return plan;
}

std::expected<bool, platform::OsError> KeptFolderListings::lists_name(const FolderHandle& folder,
                                                                      const fs::path& folder_path,
                                                                      std::string_view name) const {
    if (const auto kept = listings_.find(folder_path);
        kept != listings_.end() && kept->second.contains(name)) {
        return true;
    }
    auto entries = folder.list();
    if (!entries) {
        return std::unexpected(entries.error());
    }
    std::set<std::string, std::less<>> names;
    for (platform::FolderEntry& entry : *entries) {
        names.insert(std::move(entry.name));
    }
    const bool listed = names.contains(name);
    listings_.insert_or_assign(folder_path, std::move(names));
    return listed;
}

GitResult<void> apply_work_folder_plan(const fs::path& work_folder, const WorkFolderPlan& plan,
                                       const FolderLookup& lookup,
                                       const std::set<std::string>& unchanged) {
    // A replaced file in the folder of the file replacing it (another letter case of its name) is
    // renamed rather than deleted: the name the disk may still know for it then leads to the
    // renamed file, never to a deleted one.
    std::map<std::string_view, std::string_view> renames; // deletion: destination
    for (const PlannedFile& file : plan.files) {
        if (!file.replaces.empty() && path_folder(file.replaces) == path_folder(file.path)) {
            renames.emplace(file.replaces, file.path);
        }
    }
    std::set<fs::path> renamed;
    if (!plan.deletions.empty()) {
        auto root = FolderHandle::open(work_folder);
        if (!root) {
            return std::unexpected(removal_failure(plan, plan.deletions.front(), root.error()));
        }
        for (const std::string& path : plan.deletions) {
            auto folder = root->open_below(path_folder(path));
            // Only a regular file is renamed; anything else fails to be removed as a file.
            const auto rename = renames.find(path);
            const auto kind = folder ? folder->entry_type(name_of(path))
                                     : std::expected<EntryType, OsError>(EntryType::Other);
            if (rename != renames.end() &&
                (kind ? *kind == EntryType::Regular : platform::is_not_found(kind.error()))) {
                auto moved = folder ? folder->rename_entry(name_of(path), name_of(rename->second))
                                    : std::expected<void, OsError>(std::unexpected(folder.error()));
                if (!moved && !platform::is_not_found(moved.error())) {
                    return std::unexpected(GitError{
                        GitErrorKind::Io,
                        fmt::format("Could not rename the file {} to the deployed spelling {}: {}",
                                    shown_path(path), shown_path(name_of(rename->second)),
                                    platform::error_kind_wording(moved.error()))});
                }
                renamed.insert(below(work_folder, rename->second));
                continue;
            }
            auto removed = folder ? folder->remove_file(name_of(path))
                                  : std::expected<void, OsError>(std::unexpected(folder.error()));
            if (!removed && !platform::is_not_found(removed.error())) {
                return std::unexpected(removal_failure(plan, path, removed.error()));
            }
        }
    }
    const PlannedSpellings spellings(lookup, renamed);
    for (const PlannedFile& file : plan.files) {
        if (file.outside_sparse || unchanged.contains(file.path)) {
            continue;
        }
        if (auto written = write_component_files(work_folder, below(work_folder, file.path),
                                                 file.bytes, spellings, file.executable);
            !written) {
            return std::unexpected(from_writer(written.error()));
        }
    }
    return {};
}

} // namespace wrenfold::git
