#include "git/repository_listing.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_list_text.h"
#include "domain/relative_path.h"
#include "domain/unicode_text.h"
#include "git/force_ignore.h"
#include "git/listed_file_reader.h"
#include "git/source_locations.h"
#include "metadata/merging/container_child_reader.h"
#include "metadata/package_manifest.h"
#include "platform/file_system.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

using LayoutKind = SourceLayout::Kind;

bool has_no(std::string_view text, char c) {
    return text.find(c) == std::string_view::npos;
}

// The object folder name of "objects/{o}/..." with at least one character after its "/".
std::optional<std::string_view> object_of(std::string_view rel) {
    constexpr std::string_view head = "objects/";
    if (!rel.starts_with(head)) {
        return std::nullopt;
    }
    const std::string_view rest = rel.substr(head.size());
    const std::size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 >= rest.size()) {
        return std::nullopt;
    }
    return rest.substr(0, slash);
}

// The name a path of a non-container type adds, by how the type is listed and laid out.
std::optional<std::string> name_of_path(const TypeDescriptor& descriptor, std::string_view rel) {
    const SourceLayout& layout = descriptor.source_layout;
    switch (descriptor.inventory_source.kind) {
    case InventorySource::Kind::RevenueCloudRecords:
        return std::nullopt;
    case InventorySource::Kind::ObjectCatalogue: {
        const auto object = object_of(rel);
        if (!object) {
            return std::nullopt;
        }
        if (layout.kind == LayoutKind::ObjectFolder &&
            rel != fmt::format("objects/{}/{}.object-meta.xml", *object, *object)) {
            return std::nullopt;
        }
        return std::string(*object);
    }
    case InventorySource::Kind::MetadataListing:
        break;
    }
    switch (layout.kind) {
    case LayoutKind::LayoutFile:
        if (auto name = name_between(rel, "layouts/", ".layout-meta.xml")) {
            return std::string(*name);
        }
        return std::nullopt;
    case LayoutKind::FlowFile:
        if (auto name = name_between(rel, "flows/", ".flow-meta.xml")) {
            return std::string(*name);
        }
        return std::nullopt;
    case LayoutKind::FolderFile:
        if (auto name = name_between(rel, fmt::format("{}/", layout.folder),
                                     fmt::format(".{}-meta.xml", layout.suffix))) {
            return std::string(*name);
        }
        return std::nullopt;
    case LayoutKind::ObjectSubfolderFile: {
        const auto object = object_of(rel);
        if (!object || !has_no(*object, '.')) {
            return std::nullopt;
        }
        const auto member = name_between(rel, fmt::format("objects/{}/{}/", *object, layout.folder),
                                         fmt::format(".{}-meta.xml", layout.suffix));
        // A developer name never holds "."; a free-text member may, and its file is read back
        // as the whole text before the suffix ("Std. Process").
        if (!member ||
            (descriptor.api_name_form != ApiNameForm::ObjectAndFileName && !has_no(*member, '.'))) {
            return std::nullopt;
        }
        return fmt::format("{}.{}", *object, *member);
    }
    case LayoutKind::CodeFile:
        if (auto name = name_between(rel, fmt::format("{}/", layout.folder),
                                     fmt::format(".{}", layout.extension()))) {
            return std::string(*name);
        }
        return std::nullopt;
    case LayoutKind::BundleFolder: {
        const std::string head = fmt::format("{}/", layout.folder);
        if (!rel.starts_with(head)) {
            return std::nullopt;
        }
        // Each bundle once, by the file that defines it directly in its folder.
        const std::string_view rest = rel.substr(head.size());
        const std::size_t slash = rest.find('/');
        if (slash == 0 || slash == std::string_view::npos ||
            rest.find('/', slash + 1) != std::string_view::npos ||
            !defines_bundle(rest.substr(0, slash), rest.substr(slash + 1))) {
            return std::nullopt;
        }
        return std::string(rest.substr(0, slash));
    }
    case LayoutKind::ObjectField:
    case LayoutKind::ObjectFolder:
    case LayoutKind::ContainerChild:
        return std::nullopt;
    }
    return std::nullopt;
}

// The container name of a container file path of the layout, none when the path is not one.
std::optional<std::string_view> container_name_of(const SourceLayout& layout,
                                                  std::string_view rel) {
    const std::string head = fmt::format("{}/", layout.folder);
    if (!rel.starts_with(head)) {
        return std::nullopt;
    }
    return container_file_stem(layout, rel.substr(head.size()));
}

// Adds the members of the container files to `names`; a file that cannot be read as a container of
// the type's root is passed over. All of them are read through one reader, one git process at a
// ref however many there are. The files of a container of a fixed name (the custom labels) are
// those every reader of the side finds its members in.
GitResult<void> add_container_members(const RepositorySource& source, const SourceIndex& index,
                                      const SourceLayout& layout,
                                      std::span<const IndexedFile> files,
                                      std::set<std::string>& names) {
    if (layout.fixed_file_name) {
        auto members = read_container_members(source, index, layout);
        if (!members) {
            return std::unexpected(std::move(members.error()));
        }
        for (const auto& member : members->members) {
            names.insert(member.first);
        }
        return {};
    }
    std::vector<ListedFile> containers;
    std::vector<std::string_view> container_names;
    for (const IndexedFile& file : files) {
        if (const auto container = container_name_of(layout, file.relative)) {
            containers.push_back(*file.file);
            container_names.push_back(*container);
        }
    }
    ListedFileReader reader(source);
    reader.expect(containers);
    for (std::size_t i = 0; i < containers.size(); ++i) {
        auto bytes = reader.read(containers[i]);
        if (!bytes) {
            return std::unexpected(std::move(bytes.error()));
        }
        auto parts = merging::read_container_document(
            *bytes, platform::path_from_text(containers[i].path), layout.root_element);
        if (!parts) {
            continue;
        }
        for (const merging::ContainerChild& child : parts->children) {
            if (child.tag == layout.child_element) {
                names.insert(fmt::format("{}.{}", container_names[i], child.key));
            }
        }
    }
    return {};
}

// Whether `relative` lies, at any depth, in the folder of a bundle the listing names.
bool lies_in_listed_bundle(const SourceLayout& layout, std::string_view relative,
                           const std::set<std::string>& names) {
    const std::string head = fmt::format("{}/", layout.folder);
    if (layout.kind != LayoutKind::BundleFolder || !relative.starts_with(head)) {
        return false;
    }
    const std::string_view rest = relative.substr(head.size());
    const std::size_t slash = rest.find('/');
    return slash != std::string_view::npos && names.contains(std::string(rest.substr(0, slash)));
}

// Why a file that would have named a component of the type, or that belongs to a listed bundle
// (which cannot be deployed without it), is not listed, naming it; none for a file of another
// type.
bool names_component(const TypeDescriptor& descriptor, const UnnamedFile& file,
                     const std::set<std::string>& names) {
    const SourceLayout& layout = descriptor.source_layout;
    return layout.kind == LayoutKind::ContainerChild
               ? container_name_of(layout, file.relative).has_value()
               : name_of_path(descriptor, file.relative).has_value() ||
                     lies_in_listed_bundle(layout, file.relative, names);
}

std::optional<std::string> unnamed_file_warning(const TypeDescriptor& descriptor,
                                                const UnnamedFile& file,
                                                const std::set<std::string>& names) {
    if (!names_component(descriptor, file, names)) {
        return std::nullopt;
    }
    return fmt::format("The repository file {} is not listed: its name is not valid UTF-8.",
                       replace_control_characters(decode_utf8_lossy(file.path)));
}

// Whether `relative` is the folder of a bundle itself (a link standing in for it).
bool is_bundle_folder(const SourceLayout& layout, std::string_view relative) {
    const std::string head = fmt::format("{}/", layout.folder);
    return layout.kind == LayoutKind::BundleFolder && relative.starts_with(head) &&
           relative.size() > head.size() && relative.find('/', head.size()) == std::string::npos;
}

// Whether the link at `path` leads to nothing: on disk through the file system, at the ref
// through the links and files the ref keeps.
GitResult<bool> link_leads_nowhere(const RepositorySource& source, std::string_view path) {
    if (!source.ref) {
        const auto kind =
            platform::kind_following_links(source.root / platform::path_from_text(path));
        return !kind && (platform::is_not_found(kind.error()) || kind.error().code() == ELOOP ||
                         kind.error().code() == ENOTDIR);
    }
    const std::string prefixes[] = {std::string(path)};
    auto listed = list_repository_entries(source, prefixes, ListedLinks::Named);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    const auto link = std::ranges::find(*listed, path, &ListedFile::path);
    if (link == listed->end() || !link->link) {
        return false;
    }
    ListedFileReader reader(source);
    auto target = reader.read(*link);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    return stored_link_leads_nowhere(source, path, std::move(*target));
}

// The package directory of a repository path, the first that holds it.
std::string_view directory_of(const SourceIndex& index, std::string_view path) {
    for (const std::string& directory : index.directories()) {
        if (directory == "." || is_below(path, directory)) {
            return directory;
        }
    }
    return ".";
}

// A symbolic link is read by no reader here (a link in a repository may lead anywhere on the
// machine), while the CLI deploys the file it leads to: such a file of the type, or the folder of
// a bundle, is named rather than passed over without a word. One that leads nowhere stops the
// CLI's deploy from its package directory altogether.
GitResult<std::optional<std::string>> linked_file_warning(const RepositorySource& source,
                                                          const SourceIndex& index,
                                                          const TypeDescriptor& descriptor,
                                                          const UnnamedFile& file,
                                                          const std::set<std::string>& names) {
    const bool folder = is_bundle_folder(descriptor.source_layout, file.relative);
    if (!folder && !names_component(descriptor, file, names)) {
        return std::nullopt;
    }
    auto nowhere = link_leads_nowhere(source, file.path);
    if (!nowhere) {
        return std::unexpected(std::move(nowhere.error()));
    }
    const std::string path = replace_control_characters(decode_utf8_lossy(file.path));
    if (*nowhere) {
        return fmt::format("The repository {} {} is a symbolic link that leads nowhere: the "
                           "Salesforce CLI stops on it and reads nothing of the package directory "
                           "{}.",
                           folder ? "folder" : "file", path,
                           replace_control_characters(directory_of(index, file.path)));
    }
    if (folder) {
        return fmt::format("The repository folder {} is a symbolic link: this plugin neither reads "
                           "nor compares the bundle in it, while the Salesforce CLI deploys the "
                           "folder it leads to.",
                           path);
    }
    return fmt::format("The repository file {} is a symbolic link: this plugin neither reads "
                       "nor compares it, while the Salesforce CLI deploys the file it leads to.",
                       path);
}

// A bundle is read by the file that defines it in its folder ("{name}.js-meta.xml"); the CLI
// takes the folder alone for the bundle. A folder whose defining file is missing or misspelt is
// not listed, so it is named rather than left out without a word.
void note_undefined_bundles(const TypeDescriptor& descriptor, std::span<const IndexedFile> files,
                            const std::set<std::string>& names,
                            std::vector<std::string>& warnings) {
    const SourceLayout& layout = descriptor.source_layout;
    if (layout.kind != LayoutKind::BundleFolder) {
        return;
    }
    const std::string head = fmt::format("{}/", layout.folder);
    std::set<std::pair<std::string, std::string>> folders; // repository path, bundle name
    for (const IndexedFile& file : files) {
        if (!file.relative.starts_with(head) || !file.file->path.ends_with(file.relative)) {
            continue;
        }
        const std::string_view rest = std::string_view(file.relative).substr(head.size());
        const std::size_t slash = rest.find('/');
        if (slash == 0 || slash == std::string_view::npos) {
            continue;
        }
        const std::string bundle(rest.substr(0, slash));
        if (names.contains(bundle)) {
            continue;
        }
        const std::string_view path = file.file->path;
        const std::size_t root = path.size() - file.relative.size();
        folders.emplace(fmt::format("{}{}{}", path.substr(0, root), head, bundle), bundle);
    }
    for (const auto& [folder, bundle] : folders) {
        warnings.push_back(fmt::format(
            "The folder {} is not listed ({}): it holds no {}.*-meta.xml file, which this plugin "
            "needs to read a bundle; the Salesforce CLI takes the folder alone for one.",
            replace_control_characters(folder), descriptor.api_type_name,
            replace_control_characters(bundle)));
    }
}

// One note per package directory that keeps files in Metadata API format: nothing of them is
// listed here, and without a word the user would take the lists for all the project holds. A
// directory kept in that format is named with its first such file and the command that converts
// it; one kept in source format holds them as leftovers, which are named, and converting it would
// be wrong advice.
void note_metadata_api_directories(const SourceIndex& index, std::vector<std::string>& warnings) {
    const std::vector<MetadataApiFile>& files = index.metadata_api_files();
    for (auto first = files.begin(); first != files.end();) {
        const auto last = std::find_if(first, files.end(), [&](const MetadataApiFile& file) {
            return file.directory != first->directory;
        });
        const std::string directory = replace_control_characters(first->directory);
        if (first->in_source_format_directory) {
            std::set<std::string> paths;
            for (auto file = first; file != last; ++file) {
                paths.insert(replace_control_characters(file->path));
            }
            warnings.push_back(fmt::format(
                "The package directory {} is kept in source format but also holds files in "
                "Metadata API format: {}. This plugin neither lists, compares nor writes them: a "
                "component kept in source format too is read and written there, one kept only in "
                "such a file is not deployed into the repository.",
                directory, join_names_with_more(paths)));
        } else {
            warnings.push_back(fmt::format(
                "The package directory {} keeps files in Metadata API format, such as {}: this "
                "plugin reads only source format and does not list or compare them, while the "
                "Salesforce CLI reads both. Convert them to source format to compare them here: "
                "sf project convert mdapi --root-dir {} --output-dir <folder>",
                directory, replace_control_characters(first->path), directory));
        }
        first = last;
    }
}

// A package directory the side does not hold lists nothing, which would read as a type it keeps
// none of; the CLI refuses such a project outright.
void note_missing_directories(const SourceIndex& index, std::vector<std::string>& warnings) {
    for (const std::string& directory : index.missing_directories()) {
        warnings.push_back(fmt::format(
            "The package directory {} of sfdx-project.json does not exist in the repository: "
            "nothing is listed from it, and the Salesforce CLI refuses to deploy from a project "
            "whose package directory is missing.",
            replace_control_characters(directory)));
    }
}

// A package directory that is a link lists nothing here, while the CLI reads the folder it leads
// to: without a word its types would read as holding nothing there.
void note_linked_directories(const SourceIndex& index, std::vector<std::string>& warnings) {
    for (const std::string& directory : index.linked_directories()) {
        warnings.push_back(fmt::format(
            "The package directory {} of sfdx-project.json is a symbolic link: this plugin "
            "neither lists, compares nor writes anything through it, while the Salesforce CLI "
            "reads the folder it leads to.",
            replace_control_characters(directory)));
    }
}

} // namespace

GitResult<ComponentListing>
list_repository_components(const RepositorySource& source,
                           std::span<const std::string> package_directories, MetadataType type) {
    auto index = SourceIndex::read(source, package_directories);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    return list_repository_components(source, *index, type);
}

GitResult<ComponentListing> list_repository_components(const RepositorySource& source,
                                                       const SourceIndex& index,
                                                       MetadataType type) {
    const TypeDescriptor& descriptor = type.descriptor();
    const SourceLayout& layout = descriptor.source_layout;
    // Each file as it reads below a source root, wherever below a package directory it stands.
    const std::vector<IndexedFile> files = index.files_below(type_folder_of(layout));
    std::set<std::string> names;
    if (layout.kind == LayoutKind::ContainerChild) {
        if (auto added = add_container_members(source, index, layout, files, names); !added) {
            return std::unexpected(std::move(added.error()));
        }
    } else {
        for (const IndexedFile& file : files) {
            if (auto name = name_of_path(descriptor, file.relative)) {
                names.insert(std::move(*name));
            }
        }
    }
    std::vector<std::string> warnings;
    for (const UnnamedFile& file : index.unnamed_files()) {
        if (auto warning = unnamed_file_warning(descriptor, file, names)) {
            warnings.push_back(std::move(*warning));
        }
    }
    for (const UnnamedFile& file : index.linked_files()) {
        auto warning = linked_file_warning(source, index, descriptor, file, names);
        if (!warning) {
            return std::unexpected(std::move(warning.error()));
        }
        if (*warning) {
            warnings.push_back(std::move(**warning));
        }
    }
    note_undefined_bundles(descriptor, files, names, warnings);
    note_missing_directories(index, warnings);
    note_linked_directories(index, warnings);
    note_metadata_api_directories(index, warnings);
    return ComponentListing{collect_listing_entries(names, type), std::move(warnings)};
}

std::vector<ComponentSummary> collect_listing_entries(const std::set<std::string>& names,
                                                      MetadataType type) {
    const bool metadata_listing =
        type.descriptor().inventory_source.kind == InventorySource::Kind::MetadataListing;
    std::vector<ComponentSummary> entries;
    for (const std::string& name : names) {
        if (!accepts_object_name(type, name)) {
            continue;
        }
        if (metadata_listing && is_namespaced_member(type, name)) {
            continue;
        }
        entries.push_back(ComponentSummary{name, name, ComponentOrigin::Plain});
    }
    return entries;
}

} // namespace wrenfold::git
