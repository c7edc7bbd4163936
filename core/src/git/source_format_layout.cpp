#include "git/source_format_layout.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/repository_path_texts.h"
#include "domain/unicode_text.h"
#include "git/exported_file_writer.h"
#include "git/listed_file_reader.h"
#include "git/sanitize.h"
#include "git/sfdx_project.h"
#include "git/source_locations.h"
#include "metadata/merging/container_child_reader.h"
#include "metadata/source_files.h"
#include "model/comparison_notes.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/folder_tree.h"
#include "platform/os_error.h"
#include "platform/private_temp_folder.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using LayoutKind = SourceLayout::Kind;

constexpr std::string_view kUnderivablePath =
    "The plugin could not derive a repository path for this component:";
constexpr std::string_view kUnparsableProject =
    "The repository's sfdx-project.json could not be parsed.";

struct PermissionFolder {
    PermissionContainerKind kind;
    std::string_view folder;
    std::string_view suffix;
};
constexpr PermissionFolder kProfiles{PermissionContainerKind::Profile, "profiles",
                                     ".profile-meta.xml"};
constexpr PermissionFolder kPermissionSets{PermissionContainerKind::PermissionSet, "permissionsets",
                                           ".permissionset-meta.xml"};

const PermissionFolder& permission_folder(PermissionContainerKind kind) {
    return kind == PermissionContainerKind::Profile ? kProfiles : kPermissionSets;
}

// A working-tree file is read through its path: no folder on the way below the repository root
// may be a link, or the read would leave the repository. The folders are looked up a name at a
// time below the root (itself the user's choice, which may be reached through links), so the
// length of the root's own path does not count. A file a sparse checkout keeps off the disk is
// read from the index (its listing gives its blob), and passes through nothing.
bool passes_through_link(const fs::path& root, const ListedFile& file) {
    if (!file.object_id.empty()) {
        return false;
    }
    const std::string_view relative = file.path;
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    const auto real_root = platform::canonical_path(root);
    if (!real_root) {
        return true;
    }
    const auto folder = platform::entry_type_below(*real_root, relative.substr(0, slash));
    return !folder || *folder != platform::EntryType::Folder;
}

// The document a repository keeps for a name that gives no path here because the name itself,
// or the path it leads to, is one some file systems cannot hold ("Trail.", whose file is
// "flows/Trail..flow-meta.xml"; "Sub\Name"); none for a name that gives a path, for one refused
// for its form alone (a layout name without "-"), and for layouts whose documents are not named
// so (code files, bundles and objects are looked up by their candidates).
std::optional<std::string> unholdable_document_path(const SourceLayout& layout,
                                                    std::string_view name) {
    if (component_metadata_path(layout, name)) {
        return std::nullopt;
    }
    std::string path;
    bool name_unholdable = false;
    switch (layout.kind) {
    case LayoutKind::LayoutFile:
    case LayoutKind::FlowFile:
    case LayoutKind::FolderFile:
        if (layout.record_named || name.empty()) {
            return std::nullopt;
        }
        path =
            fmt::format("{}/{}.{}-meta.xml", type_folder_of(layout), name, type_suffix_of(layout));
        name_unholdable = !check_safe_relative_path_strict(name);
        break;
    case LayoutKind::ObjectSubfolderFile: {
        const auto parts = split_at_first_dot(name);
        if (!parts || parts->first.empty() || parts->second.empty()) {
            return std::nullopt;
        }
        path = fmt::format("objects/{}/{}/{}.{}-meta.xml", parts->first, layout.folder,
                           parts->second, layout.suffix);
        name_unholdable = !check_safe_relative_path_strict(parts->first) ||
                          !check_safe_relative_path_strict(parts->second);
        break;
    }
    default:
        return std::nullopt;
    }
    if (!name_unholdable && check_safe_relative_path_strict(path)) {
        return std::nullopt;
    }
    return path;
}

} // namespace

std::vector<std::string> component_candidate_paths(MetadataType type, std::string_view name) {
    std::vector<std::string> candidates;
    if (type.tag() == MetadataType::Tag::DataRecord || name.empty()) {
        return candidates;
    }
    const SourceLayout& layout = type.descriptor().source_layout;
    switch (layout.kind) {
    case LayoutKind::CodeFile:
        candidates.push_back(fmt::format("{}/{}.{}", layout.folder, name, layout.extension()));
        candidates.push_back(
            fmt::format("{}/{}.{}-meta.xml", layout.folder, name, layout.extension()));
        break;
    case LayoutKind::BundleFolder:
        candidates.push_back(fmt::format("{}/{}", layout.folder, name));
        break;
    case LayoutKind::ObjectField:
    case LayoutKind::ObjectFolder:
        candidates.push_back(fmt::format("objects/{}", name));
        break;
    default:
        if (auto path = component_metadata_path(layout, name)) {
            candidates.push_back(std::move(*path));
        } else {
            // No safe document path: shown as the folder and the name it would have taken.
            candidates.push_back(layout.folder.empty() ? std::string(name)
                                                       : fmt::format("{}/{}", layout.folder, name));
        }
        break;
    }
    return candidates;
}

namespace {

// A file of a container that was read but does not parse as one, naming it.
GitError unparsable_file_error(std::string_view path) {
    return GitError{GitErrorKind::CommandFailed,
                    fmt::format("The metadata file could not be parsed: {}",
                                replace_control_characters(decode_utf8_lossy(path)))};
}

// Why one component of a side could not be copied, naming it.
std::string unreadable_component_text(const ComponentKey& key, const GitError& error) {
    return not_compared_text(key, error.text());
}

std::string component_label(MetadataType type, std::string_view name) {
    return fmt::format("{} {}", type.descriptor().api_type_name, name);
}

// `repository` names the side ("the source repository") where a comparison reads two.
std::string duplicate_copy_text(std::string_view component, std::string_view repository,
                                std::string_view used, std::string_view left_out) {
    return fmt::format("{} is kept twice in {}: {} is used, {} is left out.", component, repository,
                       used, left_out);
}

std::string other_spelling_text(std::string_view component, std::string_view other_name,
                                std::string_view used) {
    return fmt::format("{} is kept in the repository as {}, a name that differs only in letter "
                       "case: {} is used, and a deploy into the repository replaces it with the "
                       "source's spelling.",
                       component, other_name, used);
}

// The name a copy found under another letter case gives the component: the bytes where the
// candidate holds the name (after the type's folder), which differ from it in case alone.
std::string other_spelling_name(MetadataType type, std::string_view name,
                                std::string_view other_spelling) {
    const std::size_t start = type_folder_of(type.descriptor().source_layout).size() + 1;
    if (other_spelling.size() < start + name.size()) {
        return std::string(name);
    }
    return std::string(other_spelling.substr(start, name.size()));
}

// The Salesforce CLI reads an object from every folder that holds "objects/{name}": its fields
// may lie in several folders of a package directory or in several package directories. So the
// export takes the files of every copy of such a folder, not the first copy alone.
bool gathers_every_copy(MetadataType type) {
    const LayoutKind kind = type.descriptor().source_layout.kind;
    return kind == LayoutKind::ObjectField || kind == LayoutKind::ObjectFolder;
}

// A container of a fixed name (the custom labels) is kept, as the Salesforce CLI reads it, in
// every "{folder}/{stem}.{suffix}-meta.xml" of the folder, whatever the stem: each such file holds
// some of its members.
bool spreads_over_files(MetadataType type) {
    const SourceLayout& layout = type.descriptor().source_layout;
    return layout.kind == LayoutKind::ContainerChild && layout.fixed_file_name.has_value();
}

// The component a file of the object folder of `key` stands for, "{type} {name}": the object
// itself, one of its fields, or another child kept in the folder ("ListView Account.All"); a file
// of no such type is named by the component that holds it. `inside` is the file's path below the
// object's folder.
std::string object_child_label(const ComponentKey& key, std::string_view inside) {
    const std::string_view object = key.name;
    if (inside == fmt::format("{}.object-meta.xml", object)) {
        const bool object_type =
            key.metadata_type.descriptor().source_layout.kind == LayoutKind::ObjectFolder;
        return component_label(object_type ? key.metadata_type : MetadataType::CustomObject,
                               object);
    }
    if (const auto field = name_between(inside, "fields/", ".field-meta.xml")) {
        return component_label(MetadataType::CustomField, fmt::format("{}.{}", object, *field));
    }
    for (const MetadataType type : all_metadata_types()) {
        if (type.tag() == MetadataType::Tag::DataRecord) {
            continue;
        }
        const SourceLayout& layout = type.descriptor().source_layout;
        if (layout.kind != LayoutKind::ObjectSubfolderFile) {
            continue;
        }
        if (const auto member = name_between(inside, fmt::format("{}/", layout.folder),
                                             fmt::format(".{}-meta.xml", layout.suffix))) {
            return component_label(type, fmt::format("{}.{}", object, *member));
        }
    }
    return component_label(key.metadata_type, key.name);
}

// Whether the side keeps the component in source format: its document, or for what an object's
// folder holds that folder. A deploy then rewrites those files, and a leftover file of it in
// Metadata API format stays beside them as it was; only a component kept in such a file alone
// would be written twice.
bool keeps_in_source_format(const SourceIndex& index, MetadataType type, std::string_view name,
                            Spelling spelling) {
    const SourceLayout& layout = type.descriptor().source_layout;
    const auto held = [&](const std::string& candidate, Spelling how) {
        return !index.copies_of(candidate, how).empty();
    };
    switch (layout.kind) {
    case LayoutKind::ObjectFolder:
        return held(fmt::format("objects/{0}/{0}.object-meta.xml", name), Spelling::Exact);
    case LayoutKind::ObjectField:
    case LayoutKind::ObjectSubfolderFile:
        return held(fmt::format("objects/{}", name.substr(0, name.find('.'))), Spelling::Exact);
    case LayoutKind::ContainerChild:
        if (layout.fixed_file_name) {
            return !index.container_files(layout).empty();
        }
        break;
    default:
        break;
    }
    const auto path = component_metadata_path(layout, name);
    return path && held(*path, spelling == Spelling::AnyCase ? target_spelling_of(layout)
                                                             : Spelling::Exact);
}

// A file of the export with its path below a source root.
struct ChosenFile {
    std::string relative;
    const ListedFile* file = nullptr;
};

// A path below a source root that a later copy holds again.
struct LeftOutFile {
    std::string relative;
    const ListedFile* used = nullptr;
    const ListedFile* left_out = nullptr;
};

// The files to copy for `candidate` from its copies (the one to use first): the first copy's,
// or, for a folder whose copies are gathered, each path from the first copy that holds it, with
// the paths a later copy holds again in `left_out`.
std::vector<ChosenFile> chosen_files(std::string_view candidate, std::span<const SourceCopy> copies,
                                     bool every_copy,
                                     std::vector<LeftOutFile>* left_out = nullptr) {
    std::vector<ChosenFile> chosen;
    if (copies.empty()) {
        return chosen;
    }
    std::unordered_map<std::string, const ListedFile*> taken;
    for (const SourceCopy& copy : every_copy ? copies : copies.first(1)) {
        for (const ListedFile& file : copy.files) {
            std::string relative = copy.relative_path(candidate, file);
            const auto [at, fresh] = taken.try_emplace(relative, &file);
            if (fresh) {
                chosen.push_back(ChosenFile{std::move(relative), &file});
            } else if (left_out != nullptr) {
                left_out->push_back(LeftOutFile{std::move(relative), at->second, &file});
            }
        }
    }
    return chosen;
}

// Copies one component's files; a file that is no regular file or too large to read fails the
// component alone (its files written here are removed again), every other failure the export.
class ComponentExport {
public:
    ComponentExport(const RepositorySource& source, const SourceIndex& index,
                    const fs::path& output_folder, Spelling spelling,
                    std::unordered_set<std::string>& written, RepositoryExportReport& report,
                    std::string_view repository)
        : source_(source), index_(index), spelling_(spelling), written_(written), report_(report),
          repository_(repository), reader_(source), writer_(output_folder) {}

    // Waits until every file handed over is written: nothing, or the first failure.
    GitResult<void> finish() { return writer_.finish(); }

    // Tells the reader the files the export will read at a ref, in order, as if every component
    // copied: it asks git for them ahead. A component that fails changes the order a little; the
    // reader copes with that.
    void plan(const ComponentSelection& selection) {
        if (!source_.ref) {
            return;
        }
        std::vector<ListedFile> files;
        std::unordered_set<std::string> listed;
        std::unordered_set<std::string> written;
        for (const auto& [type, names] : selection) {
            if (spreads_over_files(type)) {
                // The members query reads every file of the container, in its order.
                for (const IndexedFile& file :
                     index_.container_files(type.descriptor().source_layout)) {
                    files.push_back(*file.file);
                }
                continue;
            }
            for (const std::string& name : names) {
                for (const std::string& candidate : component_candidate_paths(type, name)) {
                    if (!check_safe_relative_path_strict(candidate)) {
                        continue; // nothing of it is read
                    }
                    if (!listed.insert(candidate).second) {
                        continue;
                    }
                    std::vector<SourceCopy> copies = index_.copies_of(candidate, spelling_of(type));
                    for (ChosenFile& chosen :
                         chosen_files(candidate, copies, gathers_every_copy(type))) {
                        if (written.insert(std::move(chosen.relative)).second) {
                            files.push_back(*chosen.file);
                        }
                    }
                    // Kept for the copy, which would look them up again otherwise.
                    copies_.emplace(candidate, std::move(copies));
                }
            }
        }
        reader_.expect(files);
    }

    GitResult<void> run(const ComponentKey& key, std::unordered_set<std::string>& listed) {
        if (spreads_over_files(key.metadata_type)) {
            return run_member(key);
        }
        std::vector<std::string> mine;
        if (const auto unholdable =
                unholdable_document_path(key.metadata_type.descriptor().source_layout, key.name)) {
            note_if_held(key, *unholdable);
            return {};
        }
        bool warned = false;
        bool spelt_otherwise = false;
        for (const std::string& candidate :
             component_candidate_paths(key.metadata_type, key.name)) {
            if (!check_safe_relative_path_strict(candidate)) {
                // A name some file systems cannot hold: the side's file is named, nothing of the
                // component is copied, and the rest of the side is. A side without such a file
                // does not hold the component.
                if (note_if_held(key, candidate)) {
                    remove_written(mine);
                    return {};
                }
                continue;
            }
            // An object picked with its fields names its folder twice (as CustomObject and as the
            // fields' owner): its files are listed and read once.
            if (!listed.insert(candidate).second) {
                continue;
            }
            const std::vector<SourceCopy> copies = copies_of(candidate, key.metadata_type);
            if (copies.empty()) {
                continue;
            }
            note_unnamed_bundle_file(key, copies.front());
            // The code file's look-up names it; its sidecar follows.
            if (!copies.front().other_spelling.empty() && !spelt_otherwise) {
                report_.warnings.push_back(other_spelling_text(
                    component_label(key.metadata_type, key.name),
                    other_spelling_name(key.metadata_type, key.name, copies.front().other_spelling),
                    copies.front().location));
                spelt_otherwise = true;
            }
            const bool every_copy = gathers_every_copy(key.metadata_type);
            std::vector<LeftOutFile> left_out;
            const std::vector<ChosenFile> files =
                chosen_files(candidate, copies, every_copy, &left_out);
            if (every_copy) {
                // Only a file the folder's copies both hold is kept twice; it names its child.
                const std::size_t folder = candidate.size() + 1;
                for (const LeftOutFile& file : left_out) {
                    report_.warnings.push_back(duplicate_copy_text(
                        object_child_label(key, std::string_view(file.relative).substr(folder)),
                        repository_, file.used->path, file.left_out->path));
                }
            } else {
                // Named for the first candidate kept twice only: a class kept twice keeps its
                // sidecar twice too.
                const std::string component = component_label(key.metadata_type, key.name);
                for (std::size_t i = 1; i < copies.size() && !warned; ++i) {
                    report_.warnings.push_back(duplicate_copy_text(
                        component, repository_, copies.front().location, copies[i].location));
                }
                warned = warned || copies.size() > 1;
            }
            for (const ChosenFile& chosen : files) {
                auto copied = copy_file(chosen.relative, *chosen.file, mine);
                if (!copied) {
                    return std::unexpected(std::move(copied.error()));
                }
                if (*copied) {
                    remove_written(mine);
                    report_.component_failures.emplace(key,
                                                       unreadable_component_text(key, **copied));
                    return {};
                }
            }
        }
        return {};
    }

private:
    // Names the component in `unholdable` with the side's copy of `path`, a path some file
    // systems cannot hold; false when the side keeps no such file.
    bool note_if_held(const ComponentKey& key, const std::string& path) {
        const std::vector<SourceCopy> held = index_.copies_of(path, Spelling::Exact);
        if (held.empty()) {
            return false;
        }
        report_.unholdable.try_emplace(
            key, replace_control_characters(decode_utf8_lossy(held.front().location)));
        return true;
    }

    // Takes back the files of a component that fails after some were copied.
    void remove_written(std::vector<std::string>& mine) {
        for (const std::string& relative : mine) {
            written_.erase(relative);
        }
        writer_.remove(std::move(mine));
        mine.clear();
    }

    // The members of a container spread over files as this side keeps them, read once per
    // container. A file that cannot be read for itself (no regular file, too large) is passed
    // over and its failure kept in `read_failure`.
    struct SpreadContainer {
        ContainerMembers members;
        std::optional<GitError> read_failure;
        // The files of `members` copied so far.
        std::set<std::size_t> copied;
    };

    GitResult<SpreadContainer*> spread_container(const SourceLayout& layout) {
        const auto found = spread_containers_.find(layout.folder);
        if (found != spread_containers_.end()) {
            return &found->second;
        }
        SpreadContainer container;
        auto members = index_.container_members(
            layout, [&](const ListedFile& file) -> GitResult<std::optional<std::string>> {
                if (!source_.ref && passes_through_link(source_.root, file)) {
                    return std::nullopt;
                }
                // The disk holds one file for both names: its bytes are not this one's alone.
                if (!file.case_twin.empty()) {
                    container.read_failure = case_twin_read_error(file.case_twin);
                    return std::nullopt;
                }
                auto bytes = reader_.read(file);
                if (bytes) {
                    return std::optional<std::string>(std::move(*bytes));
                }
                if (is_unreadable_file_error(bytes.error())) {
                    container.read_failure = std::move(bytes.error());
                    return std::nullopt;
                }
                if (bytes.error().kind == GitErrorKind::FileMissing) {
                    return std::nullopt; // gone since the listing
                }
                return std::unexpected(std::move(bytes.error()));
            });
        if (!members) {
            return std::unexpected(std::move(members.error()));
        }
        container.members = std::move(*members);
        return &spread_containers_.emplace(layout.folder, std::move(container)).first->second;
    }

    // A member of a container spread over files (a custom label): the file holding it is copied
    // whole, as its copy in the project. Each file copied goes by its place in path order
    // ("labels/2-CustomLabels.labels-meta.xml"), so that two package directories' files of one
    // name both have their place and the project's reader, which takes its files in name order,
    // finds each member in the file used here. A member held by two files is warned of, naming
    // both.
    GitResult<void> run_member(const ComponentKey& key) {
        const SourceLayout& layout = key.metadata_type.descriptor().source_layout;
        auto container = spread_container(layout);
        if (!container) {
            return std::unexpected(std::move(container.error()));
        }
        const ContainerMembers& members = (*container)->members;
        const auto member = members.members.find(key.name);
        if (member == members.members.end()) {
            // It may be in a file that could not be read, or in one read that does not parse.
            if ((*container)->read_failure) {
                report_.component_failures.emplace(
                    key, unreadable_component_text(key, *(*container)->read_failure));
            } else if (!members.unparsable.empty()) {
                report_.component_failures.emplace(
                    key, unreadable_component_text(
                             key, unparsable_file_error(members.unparsable.front().file->path)));
            }
            return {};
        }
        const std::vector<std::size_t>& holders = member->second.files;
        const std::string component = component_label(key.metadata_type, key.name);
        for (std::size_t i = 1; i < holders.size(); ++i) {
            report_.warnings.push_back(duplicate_copy_text(
                component, repository_, members.files[holders.front()].place.file->path,
                members.files[holders[i]].place.file->path));
        }
        const std::size_t used = holders.front();
        if (!(*container)->copied.insert(used).second) {
            return {};
        }
        const std::string& relative = members.files[used].place.relative;
        const std::string copied_as = fmt::format(
            "{}/{:0{}}-{}", layout.folder, used + 1, std::to_string(members.files.size()).size(),
            std::string_view(relative).substr(layout.folder.size() + 1));
        if (!check_safe_relative_path_strict(copied_as)) {
            return std::unexpected(unsafe_metadata_path_error(relative));
        }
        if (!writer_.write(copied_as, std::string(members.files[used].text))) {
            return std::unexpected(writer_.finish().error());
        }
        written_.insert(copied_as);
        report_.repository_paths.emplace(copied_as, members.files[used].place.file->path);
        return {};
    }

    // A bundle is read whole from its folder; a file there that the index left out would be
    // missing from every copy made of it, and taken for gone by a deploy.
    void note_unnamed_bundle_file(const ComponentKey& key, const SourceCopy& copy) {
        if (key.metadata_type.descriptor().source_layout.kind != SourceLayout::Kind::BundleFolder) {
            return;
        }
        const std::span<const UnnamedFile> unnamed = index_.unnamed_files_below(copy.location);
        if (!unnamed.empty()) {
            report_.bundles_with_unnamed_files.try_emplace(
                key, replace_control_characters(decode_utf8_lossy(unnamed.front().path)));
        }
    }

    Spelling spelling_of(MetadataType type) const {
        return spelling_ == Spelling::AnyCase ? target_spelling_of(type.descriptor().source_layout)
                                              : Spelling::Exact;
    }

    std::vector<SourceCopy> copies_of(const std::string& candidate, MetadataType type) {
        if (auto planned = copies_.extract(candidate)) {
            return std::move(planned.mapped());
        }
        return index_.copies_of(candidate, spelling_of(type));
    }

    // Copies one file. The error ends the export; the value, when set, is why the file itself
    // could not be read, which fails its component alone.
    GitResult<std::optional<GitError>>
    copy_file(const std::string& relative, const ListedFile& file, std::vector<std::string>& mine) {
        // A file of the component that some file systems cannot hold (a field file ending in
        // ".", a bundle file holding ":"): the component is not compared, with that path, and
        // the rest of the export goes on.
        if (!check_safe_relative_path_strict(relative)) {
            return std::optional<GitError>(unsafe_metadata_path_error(relative));
        }
        if (written_.contains(relative) ||
            (!source_.ref && passes_through_link(source_.root, file))) {
            return std::nullopt;
        }
        // The disk holds one file for both names: reading it would show one component the
        // other's content.
        if (!file.case_twin.empty()) {
            return std::optional<GitError>(case_twin_read_error(file.case_twin));
        }
        auto bytes = reader_.read(file);
        if (!bytes) {
            if (is_unreadable_file_error(bytes.error())) {
                return std::optional<GitError>(std::move(bytes.error()));
            }
            return std::unexpected(std::move(bytes.error()));
        }
        if (!writer_.write(relative, std::move(*bytes))) {
            return std::unexpected(writer_.finish().error());
        }
        written_.insert(relative);
        report_.repository_paths.emplace(relative, file.path);
        if (file.executable) {
            report_.executable_paths.insert(relative);
        }
        mine.push_back(relative);
        return std::nullopt;
    }

    const RepositorySource& source_;
    const SourceIndex& index_;
    Spelling spelling_;
    std::unordered_set<std::string>& written_;
    RepositoryExportReport& report_;
    std::string_view repository_; // how the kept-twice warnings name the side
    ListedFileReader reader_;
    ExportedFileWriter writer_;
    // The copies of each candidate the plan looked up, until the copy takes them.
    std::unordered_map<std::string, std::vector<SourceCopy>> copies_;
    // The containers spread over files, by their folder.
    std::unordered_map<std::string_view, SpreadContainer> spread_containers_;
};

} // namespace

GitResult<RepositoryExportReport>
export_repository_components(const RepositorySource& source,
                             std::span<const std::string> package_directories,
                             const ComponentSelection& selection, const fs::path& output_folder,
                             Spelling spelling, std::string_view repository) {
    if (selection.empty()) {
        return RepositoryExportReport{};
    }
    auto index = SourceIndex::read(source, package_directories);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    return export_repository_components(source, *index, selection, output_folder, spelling,
                                        repository);
}

GitResult<RepositoryExportReport>
export_repository_components(const RepositorySource& source, const SourceIndex& index,
                             const ComponentSelection& selection, const fs::path& output_folder,
                             Spelling spelling, std::string_view repository) {
    RepositoryExportReport report;
    if (selection.empty()) {
        return report;
    }
    std::unordered_set<std::string> written;
    std::unordered_set<std::string> listed;
    ComponentExport exporter(source, index, output_folder, spelling, written, report, repository);
    exporter.plan(selection);
    for (const auto& [type, names] : selection) {
        for (const std::string& name : names) {
            if (auto held = index.metadata_api_file_of(type, name);
                held && !keeps_in_source_format(index, type, name, spelling)) {
                const auto file =
                    std::ranges::find(index.metadata_api_files(), *held, &MetadataApiFile::path);
                if (file != index.metadata_api_files().end() && file->in_source_format_directory) {
                    report.metadata_api_leftovers.insert(ComponentKey{type, name});
                }
                report.metadata_api_files.try_emplace(ComponentKey{type, name}, std::move(*held));
            }
            if (auto done = exporter.run(ComponentKey{type, name}, listed); !done) {
                // The files before the failure are written all the same; a write that failed
                // among them came first.
                if (auto written_before = exporter.finish(); !written_before) {
                    return std::unexpected(std::move(written_before.error()));
                }
                return std::unexpected(std::move(done.error()));
            }
        }
    }
    if (auto finished = exporter.finish(); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    return report;
}

std::optional<std::string> permission_container_path(PermissionContainerKind kind,
                                                     std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    const PermissionFolder& folder = permission_folder(kind);
    std::string path = fmt::format("{}/{}{}", folder.folder, name, folder.suffix);
    if (!check_safe_relative_path_strict(path)) {
        return std::nullopt;
    }
    return path;
}

GitResult<std::map<std::string, std::string>>
read_kept_files(const RepositorySource& source, std::span<const std::string> package_directories,
                std::span<const std::string> relatives) {
    std::map<std::string, std::string> contents;
    if (relatives.empty()) {
        return contents;
    }
    auto index = SourceIndex::read(source, package_directories);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    // The copies of each path that are that file (not a folder of its name), the one to use first.
    std::vector<std::vector<ListedFile>> copies(relatives.size());
    std::vector<ListedFile> planned;
    for (std::size_t i = 0; i < relatives.size(); ++i) {
        for (SourceCopy& copy : index->copies_of(relatives[i], Spelling::Exact)) {
            const auto file = std::ranges::find(copy.files, copy.location, &ListedFile::path);
            if (file != copy.files.end()) {
                copies[i].push_back(std::move(*file));
            }
        }
        if (!copies[i].empty()) {
            planned.push_back(copies[i].front());
        }
    }
    ListedFileReader reader(source);
    reader.expect(planned);
    for (std::size_t i = 0; i < relatives.size(); ++i) {
        for (const ListedFile& file : copies[i]) {
            auto bytes = reader.read(file);
            if (bytes) {
                contents.insert_or_assign(relatives[i], std::move(*bytes));
                break;
            }
            // Gone since the listing: the next copy stands in.
            if (bytes.error().kind != GitErrorKind::FileMissing) {
                return std::unexpected(std::move(bytes.error()));
            }
        }
    }
    return contents;
}

GitResult<std::map<std::string, std::string>>
read_container_member_files(const RepositorySource& source,
                            std::span<const std::string> package_directories, MetadataType type,
                            const std::set<std::string>& names) {
    std::map<std::string, std::string> contents;
    if (names.empty() || !spreads_over_files(type)) {
        return contents;
    }
    const SourceLayout& layout = type.descriptor().source_layout;
    auto index = SourceIndex::read(source, package_directories);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    auto members = read_container_members(source, *index, layout);
    if (!members) {
        return std::unexpected(std::move(members.error()));
    }
    for (const std::string& name : names) {
        if (const auto member = members->members.find(name); member != members->members.end()) {
            contents.emplace(name, members->files[member->second.files.front()].text);
        }
    }
    return contents;
}

GitResult<std::set<ContainerChoice>>
list_repository_permission_files(const RepositorySource& source,
                                 std::span<const std::string> package_directories) {
    auto index = SourceIndex::read(source, package_directories);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    std::set<ContainerChoice> found;
    for (const PermissionFolder* folder : {&kProfiles, &kPermissionSets}) {
        for (const std::string_view name : index->file_names_in(folder->folder)) {
            if (name.size() > folder->suffix.size() && name.ends_with(folder->suffix)) {
                found.insert(ContainerChoice{
                    folder->kind,
                    std::string(name.substr(0, name.size() - folder->suffix.size()))});
            }
        }
    }
    return found;
}

GitResult<std::map<ContainerChoice, std::string>>
read_permission_container_file(const RepositorySource& source,
                               std::span<const std::string> package_directories,
                               std::span<const ContainerChoice> keys) {
    std::vector<std::string> paths;
    std::vector<const ContainerChoice*> containers;
    for (const ContainerChoice& key : keys) {
        if (auto path = permission_container_path(key.kind, key.api_name)) {
            paths.push_back(std::move(*path));
            containers.push_back(&key);
        }
    }
    auto files = read_kept_files(source, package_directories, paths);
    if (!files) {
        return std::unexpected(std::move(files.error()));
    }
    std::map<ContainerChoice, std::string> documents;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const auto file = files->find(paths[i]); file != files->end()) {
            documents.insert_or_assign(*containers[i], file->second);
        }
    }
    return documents;
}

GitError unsafe_metadata_path_error(std::string_view path) {
    return GitError{GitErrorKind::UnsafePath, unsafe_metadata_path_text(path)};
}

GitError not_regular_file_error(std::string_view path) {
    return GitError{GitErrorKind::UnsafePath, not_regular_file_text(path)};
}

GitError case_collision_error(std::string_view path) {
    return GitError{GitErrorKind::UnsafePath, case_collision_text(path)};
}

GitError case_twin_read_error(std::string_view twin) {
    return GitError{GitErrorKind::UnsafePath, fmt::format("Could not read the metadata file: {}",
                                                          replace_control_characters(twin))};
}

GitError underivable_path_error(std::string_view text) {
    return GitError{GitErrorKind::UnsafePath,
                    fmt::format("{} {}", kUnderivablePath, replace_control_characters(text))};
}

GitError unparsable_project_error(std::span<const std::string> refused) {
    if (refused.empty()) {
        return GitError{GitErrorKind::ProjectFile, std::string(kUnparsableProject)};
    }
    return GitError{GitErrorKind::ProjectFile,
                    fmt::format("{} Refused package directories: {}", kUnparsableProject,
                                refused_directory_list(refused))};
}

} // namespace wrenfold::git
