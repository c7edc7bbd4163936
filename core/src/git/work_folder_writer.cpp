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
#include "git/index_entry_checks.h"
#include "git/left_out_files.h"
#include "git/sanitize.h"
#include "git/sfdx_project.h"
#include "git/source_format_layout.h"
#include "git/source_locations.h"
#include "git/stale_bundle_files.h"
#include "git/work_folder_failures.h"
#include "git/work_folder_paths.h"
#include "git/work_folder_records.h"
#include "metadata/merging/container_child_reader.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata_types/metadata_type.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

} // namespace

namespace detail {
namespace {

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

// The layout the project file in `folder` gives; none when the folder has no such file. With
// `index_runner`, one that a sparse checkout keeps off the disk is read from the index (a
// temporary worktree that git made sparse with the user's patterns); else it is none.
GitResult<std::optional<PackageLayout>> project_layout_in(const fs::path& folder,
                                                          const GitRunner* index_runner) {
    auto root = FolderHandle::open(folder);
    if (!root) {
        return std::unexpected(write_io_failure("Could not check the metadata file", root.error()));
    }
    const auto type = root->entry_type(kProjectFileName);
    std::expected<std::string, platform::OsError> text;
    if (!type && platform::is_not_found(type.error())) {
        if (index_runner == nullptr) {
            return std::nullopt;
        }
        // The runner outlives the source, which only borrows it.
        const RepositorySource work_tree{
            folder, std::nullopt,
            std::shared_ptr<const GitRunner>(std::shared_ptr<void>(), index_runner)};
        auto kept = read_repository_file(work_tree, kProjectFileName, RepositoryFileRole::Other);
        if (!kept && kept.error().kind == GitErrorKind::FileMissing) {
            return std::nullopt;
        }
        if (!kept && !is_unreadable_file_error(kept.error())) {
            return std::unexpected(std::move(kept.error()));
        }
        if (!kept) {
            return std::unexpected(unparsable_project_error({}));
        }
        text = std::move(*kept);
    } else if (!type) {
        return std::unexpected(write_io_failure("Could not check the metadata file", type.error()));
    } else {
        // A link, a folder or a file the system refuses to read in place of the project file
        // stops the deploy: the comparison refused such a branch already, and nothing may be
        // written below package directories that no file names.
        text = root->read_file(kProjectFileName, kProjectFileLimit);
    }
    if (!text) {
        return std::unexpected(unparsable_project_error({}));
    }
    std::optional<ProjectFile> file = parse_project_file(*text);
    if (!file || !file->default_directory) {
        return std::unexpected(unparsable_project_error(file ? file->directories.refused
                                                             : std::vector<std::string>{}));
    }
    // A default exists only beside a safe directory: the candidates are never empty.
    return PackageLayout{std::move(*file->default_directory),
                         std::move(file->directories.accepted)};
}

// The work folder's own project file decides (with `index_runner`, from its index where a
// sparse checkout keeps it off the disk); without one, the project file of `project_folder`
// (never committed from there), and without that the six-line default, which joins the plan.
GitResult<PackageLayout> read_package_layout(const fs::path& work_folder,
                                             const std::optional<fs::path>& project_folder,
                                             const GitRunner* index_runner, WorkFolderPlan& plan) {
    for (const fs::path* folder : {&work_folder, project_folder ? &*project_folder : nullptr}) {
        if (folder == nullptr) {
            continue;
        }
        auto layout = project_layout_in(*folder, folder == &work_folder ? index_runner : nullptr);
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

// The folders of the plan's deletions with each deleted name lowered (ASCII): another spelling
// of a destination that the plan itself removes is no collision.
std::set<std::pair<std::string_view, std::string>> removed_spellings(const WorkFolderPlan& plan) {
    std::set<std::pair<std::string_view, std::string>> removed;
    for (const std::string& path : plan.deletions) {
        removed.emplace(path_folder(path), ascii_lower(name_of(path)));
    }
    return removed;
}

// The first folder on the way to `path` that is a symbolic link (a package directory that is one,
// say); none when what stands in the way is another file.
std::optional<std::string_view> linked_folder_on_the_way(platform::FolderWalk& walk,
                                                         std::string_view path) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        const std::string_view folder = path.substr(0, slash);
        const auto type = walk.entry_type(folder);
        if (!type) {
            return std::nullopt;
        }
        if (*type == EntryType::Link) {
            return folder;
        }
    }
    return std::nullopt;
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
        if (refused && !type) {
            if (auto link = linked_folder_on_the_way(walk, path)) {
                return std::unexpected(GitError{
                    GitErrorKind::UnsafePath,
                    fmt::format("The repository folder {} is a symbolic link: this plugin writes "
                                "nothing through it, so {} cannot be written.",
                                shown_path(*link), shown_path(path))});
            }
        }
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

// Gives the files planned since the last call the rows they carry.
void note_rows(std::vector<FileRows>& rows, const WorkFolderPlan& plan, FileRows carried) {
    rows.resize(plan.files.size(), carried);
}

} // namespace
} // namespace detail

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
                 const std::optional<fs::path>& project_folder, const FolderLookup& lookup,
                 bool project_file_from_index) {
    using namespace detail;
    WorkFolderPlan plan;
    auto packages = read_package_layout(work_folder, project_folder,
                                        project_file_from_index ? &runner : nullptr, plan);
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
    if (auto kept =
            leave_out_ignored_files(packages->kept->force_ignore(), *packages, *marks, rows, plan);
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

} // namespace wrenfold::git
