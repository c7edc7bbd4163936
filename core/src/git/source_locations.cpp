#include "git/source_locations.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/relative_path.h"
#include "domain/unicode_text.h"
#include "git/listed_file_reader.h"
#include "git/sfdx_project.h"
#include "metadata/merging/container_child_reader.h"
#include "metadata_types/metadata_type.h"
#include "metadata_types/type_catalogue.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

// The suffix a file's name carries, with or without the "-meta.xml" ending: "cls" of "A.cls"
// and of "A.cls-meta.xml", "xml" of "A.xml" but never of "A.cls-meta.xml"; none for a name
// without one ("README", ".cls", "A.").
struct NameSuffix {
    std::string_view suffix;
    bool sidecar = false;
};

std::optional<NameSuffix> suffix_of_name(std::string_view name) {
    const bool sidecar = name.ends_with(kMetadataFileEnding);
    const std::string_view stem =
        sidecar ? name.substr(0, name.size() - kMetadataFileEnding.size()) : name;
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == stem.size()) {
        return std::nullopt;
    }
    return NameSuffix{stem.substr(dot + 1), sidecar};
}

// The folder whose relative paths a suffix leads to; a code suffix also counts without the
// "-meta.xml" ending (the code file beside its sidecar).
struct SuffixFolder {
    std::string_view folder;
    std::string_view head; // the folder and "/"
    bool code = false;
};

// Which files below it a folder claims, wherever it stands.
struct FolderClaim {
    enum class Reach : std::uint8_t {
        Suffixes,       // those named with one of `suffixes`, its types'
        Bundles,        // every file: each folder directly inside is a bundle
        Everything,     // every file: its files carry no suffix of their own
        BelowSubfolder, // every file in a folder inside it, none directly in it ("documents")
    };
    Reach reach = Reach::Suffixes;
    std::vector<std::string_view> suffixes;

    // `below` is the file's path after the folder and its "/".
    bool claims(std::string_view below, const std::optional<NameSuffix>& suffix) const {
        switch (reach) {
        case Reach::Bundles:
        case Reach::Everything:
            return true;
        case Reach::BelowSubfolder:
            return below.find('/') != std::string_view::npos;
        case Reach::Suffixes:
            break;
        }
        return suffix && std::ranges::find(suffixes, suffix->suffix) != suffixes.end();
    }
};

// The catalogue's folders, read once: what the folders of the types that keep to their folder
// claim, and which folder each suffix of the other types leads to.
struct SourceFolders {
    std::unordered_map<std::string_view, FolderClaim> kept_folders;
    std::unordered_map<std::string_view, SuffixFolder> by_suffix;
    std::set<std::string, std::less<>> heads; // the texts the heads view

    std::optional<SuffixFolder> folder_of_file(const std::optional<NameSuffix>& suffix) const {
        if (!suffix) {
            return std::nullopt;
        }
        const auto found = by_suffix.find(suffix->suffix);
        if (found == by_suffix.end() || (!suffix->sidecar && !found->second.code)) {
            return std::nullopt;
        }
        return found->second;
    }

    bool is_bundle_folder(std::string_view folder) const {
        const auto found = kept_folders.find(folder);
        return found != kept_folders.end() && found->second.reach == FolderClaim::Reach::Bundles;
    }
};

const SourceFolders& source_folders() {
    static const SourceFolders folders = [] {
        SourceFolders built;
        using Reach = FolderClaim::Reach;
        // Trees of types outside the catalogue whose files are theirs whatever their names. Not
        // "contentassets": an asset is found by its ".asset-meta.xml", and a class kept there
        // by its own suffix.
        built.kept_folders.emplace("staticresources", FolderClaim{Reach::Everything, {}});
        built.kept_folders.emplace("experiences", FolderClaim{Reach::Everything, {}});
        built.kept_folders.emplace("documents", FolderClaim{Reach::BelowSubfolder, {}});
        for (const MetadataType type : all_metadata_types()) {
            if (type.tag() == MetadataType::Tag::DataRecord) {
                continue;
            }
            const SourceLayout& layout = type.descriptor().source_layout;
            const std::string_view folder = type_folder_of(layout);
            const std::string_view suffix = type_suffix_of(layout);
            if (layout.keeps_to_own_folder()) {
                // The types kept in one folder ("objects" for an object and its children) each
                // add their suffix to its claim.
                FolderClaim& claim = built.kept_folders[folder];
                if (layout.kind == SourceLayout::Kind::BundleFolder) {
                    claim.reach = Reach::Bundles;
                } else if (std::ranges::find(claim.suffixes, suffix) == claim.suffixes.end()) {
                    claim.suffixes.push_back(suffix);
                }
                continue;
            }
            const std::string_view head = *built.heads.insert(std::string(folder) + "/").first;
            // Types that share a suffix share its container (the three kinds of sharing rule).
            built.by_suffix.try_emplace(
                suffix, SuffixFolder{folder, head, layout.kind == SourceLayout::Kind::CodeFile});
        }
        return built;
    }();
    return folders;
}

// A relative path kept as two pieces, compared as their concatenation without joining them.
struct PathPieces {
    std::string_view first;
    std::string_view second;
};

char folded_letter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int compare_folded(std::string_view x, std::string_view y) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto a = static_cast<unsigned char>(folded_letter(x[i]));
        const auto b = static_cast<unsigned char>(folded_letter(y[i]));
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return 0;
}

// `fold`: ASCII letters compare without regard to their case.
int compare_path_pieces(PathPieces a, PathPieces b, bool fold = false) {
    std::string_view x = a.first;
    std::string_view y = b.first;
    bool x_on_second = false;
    bool y_on_second = false;
    while (true) {
        if (x.empty() && !x_on_second) {
            x = a.second;
            x_on_second = true;
        }
        if (y.empty() && !y_on_second) {
            y = b.second;
            y_on_second = true;
        }
        if (x.empty() || y.empty()) {
            return x.empty() ? (y.empty() ? 0 : -1) : 1;
        }
        const std::size_t n = std::min(x.size(), y.size());
        if (const int order = fold ? compare_folded(x.substr(0, n), y.substr(0, n))
                                   : x.substr(0, n).compare(y.substr(0, n));
            order != 0) {
            return order;
        }
        x.remove_prefix(n);
        y.remove_prefix(n);
    }
}

bool path_pieces_start_with(PathPieces text, std::string_view prefix) {
    const std::size_t n = std::min(text.first.size(), prefix.size());
    return text.first.substr(0, n) == prefix.substr(0, n) &&
           text.second.starts_with(prefix.substr(n));
}

bool path_pieces_equal(PathPieces text, std::string_view other) {
    return text.first.size() + text.second.size() == other.size() &&
           path_pieces_start_with(text, other);
}

// A type whose files Metadata API format names "{folder}/{name}.{suffix}": the document layouts
// and containers, an object once for all it holds. Code files and bundles keep the same names in
// both formats.
struct MetadataApiFolder {
    std::string_view folder;
    std::string_view suffix;
    MetadataType type;

    bool operator<(const MetadataApiFolder& other) const {
        return std::tie(folder, suffix) < std::tie(other.folder, other.suffix);
    }
};

// Sorted by folder and suffix; several types may share both (the sharing rules).
const std::vector<MetadataApiFolder>& metadata_api_folders() {
    static const auto folders = [] {
        std::vector<MetadataApiFolder> found;
        for (const MetadataType type : all_metadata_types()) {
            if (type.tag() == MetadataType::Tag::DataRecord) {
                continue;
            }
            const SourceLayout& layout = type.descriptor().source_layout;
            switch (layout.kind) {
            case SourceLayout::Kind::ObjectFolder:
            case SourceLayout::Kind::LayoutFile:
            case SourceLayout::Kind::FlowFile:
            case SourceLayout::Kind::FolderFile:
            case SourceLayout::Kind::ContainerChild:
                if (!layout.record_named) {
                    found.push_back({type_folder_of(layout), type_suffix_of(layout), type});
                }
                break;
            case SourceLayout::Kind::ObjectField:
            case SourceLayout::Kind::ObjectSubfolderFile:
            case SourceLayout::Kind::CodeFile:
            case SourceLayout::Kind::BundleFolder:
                break;
            }
        }
        std::stable_sort(found.begin(), found.end());
        return found;
    }();
    return folders;
}

// Whether `stem` may name a component of `type` in a file of Metadata API format. A custom
// metadata record is always "{type}.{record}": a "README.md" among them is none. Any other
// type's names are too free to tell ("Hello-1" of a flow's version).
bool names_metadata_api_component(MetadataType type, std::string_view stem) {
    if (type.descriptor().api_type_name == "CustomMetadata") {
        const auto parts = split_at_first_dot(stem);
        return parts && is_api_identifier(parts->first) && is_api_identifier(parts->second);
    }
    return true;
}

} // namespace

bool is_metadata_api_file_name(std::string_view relative) {
    if (relative == "package.xml") {
        return true;
    }
    if (relative.starts_with("main/default/")) {
        relative.remove_prefix(std::string_view("main/default/").size());
    }
    const std::size_t slash = relative.find('/');
    if (slash == std::string_view::npos || relative.ends_with(kMetadataFileEnding)) {
        return false;
    }
    const std::string_view folder = relative.substr(0, slash);
    const std::string_view file = relative.substr(slash + 1);
    if (file.find('/') != std::string_view::npos) {
        return false;
    }
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const auto& folders = metadata_api_folders();
    const auto [first, last] = std::equal_range(
        folders.begin(), folders.end(),
        MetadataApiFolder{folder, file.substr(dot + 1), MetadataType::CustomObject});
    return std::any_of(first, last, [&](const MetadataApiFolder& entry) {
        return names_metadata_api_component(entry.type, file.substr(0, dot));
    });
}

bool is_source_format_document_name(std::string_view relative) {
    if (!relative.ends_with(kMetadataFileEnding)) {
        return false;
    }
    // Everything kept in an object's folder: Metadata API format keeps an object in one file.
    if (relative.starts_with("objects/")) {
        const std::size_t slash = relative.find('/', std::string_view("objects/").size());
        return slash != std::string_view::npos && slash > std::string_view("objects/").size() &&
               slash + 1 < relative.size();
    }
    const std::string_view document =
        relative.substr(0, relative.size() - kMetadataFileEnding.size());
    return document != "package.xml" && is_metadata_api_file_name(document);
}

std::optional<std::string> metadata_api_file_path(MetadataType type, std::string_view name) {
    if (type.tag() == MetadataType::Tag::DataRecord || name.empty()) {
        return std::nullopt;
    }
    const SourceLayout& layout = type.descriptor().source_layout;
    switch (layout.kind) {
    case SourceLayout::Kind::ObjectField:
    case SourceLayout::Kind::ObjectFolder:
    case SourceLayout::Kind::ObjectSubfolderFile:
        return fmt::format("objects/{}.object", name.substr(0, name.find('.')));
    case SourceLayout::Kind::ContainerChild:
        if (layout.fixed_file_name) {
            return fmt::format("{}/{}.{}", layout.folder, *layout.fixed_file_name, layout.suffix);
        }
        return fmt::format("{}/{}.{}", layout.folder, name.substr(0, name.find('.')),
                           layout.suffix);
    case SourceLayout::Kind::LayoutFile:
    case SourceLayout::Kind::FlowFile:
    case SourceLayout::Kind::FolderFile:
        if (layout.record_named) {
            return std::nullopt;
        }
        return fmt::format("{}/{}.{}", type_folder_of(layout), name, type_suffix_of(layout));
    case SourceLayout::Kind::CodeFile:
    case SourceLayout::Kind::BundleFolder:
        break;
    }
    return std::nullopt;
}

std::string_view type_folder_of(const SourceLayout& layout) {
    switch (layout.kind) {
    case SourceLayout::Kind::ObjectField:
    case SourceLayout::Kind::ObjectFolder:
    case SourceLayout::Kind::ObjectSubfolderFile:
        return "objects";
    case SourceLayout::Kind::LayoutFile:
        return "layouts";
    case SourceLayout::Kind::FlowFile:
        return "flows";
    case SourceLayout::Kind::FolderFile:
    case SourceLayout::Kind::ContainerChild:
    case SourceLayout::Kind::CodeFile:
    case SourceLayout::Kind::BundleFolder:
        break;
    }
    return layout.folder;
}

std::string_view type_suffix_of(const SourceLayout& layout) {
    switch (layout.kind) {
    case SourceLayout::Kind::ObjectField:
        return "field";
    case SourceLayout::Kind::ObjectFolder:
        return "object";
    case SourceLayout::Kind::LayoutFile:
        return "layout";
    case SourceLayout::Kind::FlowFile:
        return "flow";
    case SourceLayout::Kind::FolderFile:
    case SourceLayout::Kind::ObjectSubfolderFile:
    case SourceLayout::Kind::ContainerChild:
    case SourceLayout::Kind::CodeFile:
    case SourceLayout::Kind::BundleFolder:
        break;
    }
    return layout.suffix;
}

Spelling target_spelling_of(const SourceLayout& layout) {
    switch (layout.kind) {
    case SourceLayout::Kind::CodeFile:
    case SourceLayout::Kind::FolderFile:
    case SourceLayout::Kind::LayoutFile:
    case SourceLayout::Kind::FlowFile:
        return Spelling::AnyCase;
    case SourceLayout::Kind::ObjectField:
    case SourceLayout::Kind::ObjectFolder:
    case SourceLayout::Kind::ObjectSubfolderFile:
    case SourceLayout::Kind::ContainerChild:
    case SourceLayout::Kind::BundleFolder:
        break;
    }
    return Spelling::Exact;
}

bool defines_bundle(std::string_view bundle_name, std::string_view file_name) {
    return file_name.size() > bundle_name.size() + 1 + kMetadataFileEnding.size() &&
           file_name.starts_with(bundle_name) && file_name[bundle_name.size()] == '.' &&
           file_name.ends_with(kMetadataFileEnding);
}

std::optional<std::string_view> name_between(std::string_view path, std::string_view head,
                                             std::string_view tail) {
    if (path.size() <= head.size() + tail.size() || !path.starts_with(head) ||
        !path.ends_with(tail)) {
        return std::nullopt;
    }
    const std::string_view name = path.substr(head.size(), path.size() - head.size() - tail.size());
    if (name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return name;
}

std::optional<SourcePlace> source_place_of(std::string_view path, std::string_view directory) {
    // The top folder (".") holds every path of the repository.
    const bool top = directory == ".";
    if (top ? path.empty()
            : path.size() <= directory.size() + 1 || !path.starts_with(directory) ||
                  path[directory.size()] != '/') {
        return std::nullopt;
    }
    const SourceFolders& folders = source_folders();
    const std::size_t name_start = path.rfind('/') + 1;
    const std::optional<NameSuffix> suffix = suffix_of_name(path.substr(name_start));
    std::size_t parent = std::string_view::npos;
    std::size_t start = top ? 0 : directory.size() + 1;
    for (std::size_t slash = path.find('/', start); slash != std::string_view::npos;
         slash = path.find('/', start)) {
        if (const auto kept = folders.kept_folders.find(path.substr(start, slash - start));
            kept != folders.kept_folders.end() &&
            kept->second.claims(path.substr(slash + 1), suffix)) {
            return SourcePlace{{}, start};
        }
        parent = start;
        start = slash + 1;
    }
    const auto found = folders.folder_of_file(suffix);
    if (!found) {
        return std::nullopt;
    }
    // In its type's folder the file reads as it stands.
    if (parent != std::string_view::npos &&
        path.substr(parent, start - 1 - parent) == found->folder) {
        return SourcePlace{{}, parent};
    }
    return SourcePlace{found->head, start};
}

std::string SourceCopy::relative_path(std::string_view candidate, const ListedFile& file) const {
    return std::string(candidate) + file.path.substr(location.size());
}

namespace {

// Whether the package directory stands on disk below the working tree, as the CLI looks for it
// (through links). A folder that cannot be looked at is taken as there: only one known to be
// missing is named.
bool is_folder_on_disk(const std::filesystem::path& root, std::string_view directory) {
    const auto kind = platform::kind_following_links(root / platform::path_from_text(directory));
    if (!kind) {
        return !platform::is_not_found(kind.error()) && kind.error().code() != ENOTDIR;
    }
    return *kind == platform::FileKind::Directory;
}

// Whether the package directory is a symbolic link, or lies below one, that leads somewhere: at
// the ref one the listing names at its path, on disk one a folder on its way or at its end, which
// leads to a folder. One that leads nowhere is a missing directory, as the CLI finds it.
GitResult<bool> is_linked_directory(const RepositorySource& source,
                                    const std::vector<ListedFile>& all,
                                    std::string_view directory) {
    if (directory == ".") {
        return false;
    }
    if (source.ref) {
        const auto link = std::ranges::find_if(
            all, [&](const ListedFile& file) { return file.link && file.path == directory; });
        if (link == all.end()) {
            return false;
        }
        ListedFileReader reader(source);
        auto target = reader.read(*link);
        if (!target) {
            return std::unexpected(std::move(target.error()));
        }
        auto nowhere = stored_link_leads_nowhere(source, directory, std::move(*target));
        if (!nowhere) {
            return std::unexpected(std::move(nowhere.error()));
        }
        return !*nowhere;
    }
    const auto type = platform::entry_type_below(source.root, directory);
    const bool link =
        type ? *type == platform::EntryType::Link : platform::is_link_on_the_way(type.error());
    const auto kind =
        platform::kind_following_links(source.root / platform::path_from_text(directory));
    return link && kind && *kind == platform::FileKind::Directory;
}

// Whether `path` is the package directory `directory` or lies below it ("." names the
// repository's top folder too).
bool is_below_directory(std::string_view path, std::string_view directory) {
    return directory == "." || is_at_or_below(path, directory);
}

// The part of `path` below the package directory `directory`; the whole path when it is not
// below it.
std::string_view below_directory(std::string_view path, std::string_view directory) {
    if (directory.empty() || directory == "." || path.size() <= directory.size() ||
        !is_below_directory(path, directory)) {
        return path;
    }
    return path.substr(directory.size() + 1);
}

// The files of one listing of all package directories that lie below `directory`.
std::vector<ListedFile> listed_below(const std::vector<ListedFile>& all,
                                     std::string_view directory) {
    std::vector<ListedFile> below;
    for (const ListedFile& file : all) {
        if (is_below_directory(file.path, directory)) {
            below.push_back(file);
        }
    }
    return below;
}

// Drops from each listing the files the side's rule leaves out (`side_leaves_out`): the
// Salesforce CLI never reads them, so no reader of the side may take them for a component. Where
// no file of the side governs (none, or a folder of its name), the CLI's defaults still do: the
// side's files reach the CLI in our temporary projects, whose own ".forceignore" brings them, and
// a file listed and compared here would otherwise be missing from the package without a word.
GitResult<void> leave_out_ignored(const RepositorySource& source, const ForceIgnore& ignore,
                                  std::span<const std::string> directories,
                                  std::vector<std::vector<ListedFile>>& listings,
                                  ForceIgnoreAnswers* answers) {
    // Nested package directories list one file twice; it is asked about once.
    std::set<std::string_view> unique;
    for (const auto& listed : listings) {
        for (const ListedFile& file : listed) {
            unique.insert(file.path);
        }
    }
    const std::vector<std::string_view> paths(unique.begin(), unique.end());
    const NeverCancelled never;
    const CancelCheck& cancel = source.cancel != nullptr ? *source.cancel : never;
    auto left_out = side_leaves_out(ignore, directories, cancel, paths, answers);
    if (!left_out) {
        return std::unexpected(std::move(left_out.error()));
    }
    // Owned: erasing from the listings moves the strings the paths above view.
    std::set<std::string, std::less<>> dropped;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if ((*left_out)[i]) {
            dropped.emplace(paths[i]);
        }
    }
    if (dropped.empty()) {
        return {};
    }
    for (auto& listed : listings) {
        std::erase_if(listed, [&](const ListedFile& file) { return dropped.contains(file.path); });
    }
    return {};
}

} // namespace

bool left_out_by_defaults_below(std::string_view path, std::span<const std::string> directories) {
    bool inside = false;
    for (const std::string& directory : directories) {
        if (is_below_directory(path, directory)) {
            inside = true;
            // The package directory's own path is no part of the file's path in our projects.
            if (left_out_by_defaults(below_directory(path, directory))) {
                return true;
            }
        }
    }
    return !inside && left_out_by_defaults(path);
}

GitResult<std::vector<bool>> side_leaves_out(const ForceIgnore& ignore,
                                             std::span<const std::string> directories,
                                             const CancelCheck& cancel,
                                             std::span<const std::string_view> paths,
                                             ForceIgnoreAnswers* answers) {
    std::vector<bool> out(paths.size(), false);
    if (!ignore.empty()) {
        auto left_out = answers != nullptr ? answers->left_out(ignore, cancel, paths)
                                           : ignore.left_out(cancel, paths);
        if (!left_out) {
            return std::unexpected(std::move(left_out.error()));
        }
        out = std::move(*left_out);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // What stands unread at the name governs as no file does: the CLI reads nothing there.
        const ForceIgnoreFile* governing = ignore.file_for(paths[i]);
        if (!out[i] && (governing == nullptr || governing->unread)) {
            out[i] = left_out_by_defaults_below(paths[i], directories);
        }
    }
    return out;
}

GitResult<SourceIndex> SourceIndex::read(const RepositorySource& source,
                                         std::span<const std::string> directories,
                                         ForceIgnoreAnswers* answers) {
    // The type picker lists a type at a time, and a repository of many directories asked git
    // again for each of them and each type.
    return read_all(source, directories, list_repository_entries, answers);
}

GitResult<SourceIndex> SourceIndex::read_tracked(const RepositorySource& source,
                                                 std::span<const std::string> directories) {
    // A deploy into a repository of many directories asked git again for each of them.
    return read_all(source, directories, list_tracked_entries, nullptr);
}

GitResult<SourceIndex> SourceIndex::read_all(const RepositorySource& source,
                                             std::span<const std::string> directories,
                                             const ListAll& list_all, ForceIgnoreAnswers* answers) {
    // One listing for every package directory and the side's ".forceignore" files: at a ref
    // their entries, in the working tree the index's of those a sparse checkout keeps off the
    // disk.
    std::vector<std::string> prefixes(directories.begin(), directories.end());
    const std::vector<std::string> candidates =
        !directories.empty() ? force_ignore_candidates(directories) : std::vector<std::string>();
    prefixes.insert(prefixes.end(), candidates.begin(), candidates.end());
    auto all = list_all(source, prefixes, ListedLinks::Named);
    if (!all) {
        return std::unexpected(std::move(all.error()));
    }
    // A candidate's own entry (a file or a link), or the files of a folder of its name; a link
    // is never a file of the index.
    std::vector<ListedFile> kept_candidates;
    std::ranges::copy_if(*all, std::back_inserter(kept_candidates), [&](const ListedFile& file) {
        return std::ranges::any_of(candidates, [&](const std::string& candidate) {
            return file.path == candidate ||
                   (file.path.starts_with(candidate) && file.path.size() > candidate.size() &&
                    file.path[candidate.size()] == '/');
        });
    });
    std::vector<std::string> missing;
    std::vector<std::string> linked;
    for (const std::string& directory : directories) {
        auto is_linked = is_linked_directory(source, *all, directory);
        if (!is_linked) {
            return std::unexpected(std::move(is_linked.error()));
        }
        if (*is_linked) {
            linked.push_back(directory);
            continue;
        }
        const bool held = source.ref
                              ? std::ranges::any_of(*all,
                                                    [&](const ListedFile& file) {
                                                        return is_below(file.path, directory) &&
                                                               file.path != directory;
                                                    })
                              : is_folder_on_disk(source.root, directory);
        if (!held && directory != ".") {
            missing.push_back(directory);
        }
    }
    // A link is never a file of the index: the listing names those that would be one.
    auto index = read_listed(
        source, directories,
        [&](std::size_t d) -> GitResult<std::vector<ListedFile>> {
            if (std::ranges::find(linked, directories[d]) != linked.end()) {
                return std::vector<ListedFile>();
            }
            return listed_below(*all, directories[d]);
        },
        &kept_candidates, answers);
    if (index) {
        index->missing_directories_ = std::move(missing);
        index->linked_directories_ = std::move(linked);
    }
    return index;
}

GitResult<SourceIndex> SourceIndex::read_listed(const RepositorySource& source,
                                                std::span<const std::string> directories,
                                                const Lister& list,
                                                const std::vector<ListedFile>* listed_candidates,
                                                ForceIgnoreAnswers* answers) {
    SourceIndex index;
    index.directories_.assign(directories.begin(), directories.end());
    std::vector<std::vector<ListedFile>> listings;
    for (std::size_t d = 0; d < directories.size(); ++d) {
        auto listed = list(d);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        listings.push_back(std::move(*listed));
    }
    // Without a directory the listing named no candidate of the working tree.
    auto ignore = listed_candidates != nullptr && (source.ref || !directories.empty())
                      ? ForceIgnore::read_listed(source, directories, *listed_candidates)
                      : ForceIgnore::read(source, directories);
    if (!ignore) {
        return std::unexpected(std::move(ignore.error()));
    }
    index.force_ignore_ = std::move(*ignore);
    if (auto kept = leave_out_ignored(source, index.force_ignore_, directories, listings, answers);
        !kept) {
        return std::unexpected(std::move(kept.error()));
    }
    for (std::size_t d = 0; d < directories.size(); ++d) {
        std::vector<ListedFile>* listed = &listings[d];
        index.files_.reserve(index.files_.size() + listed->size());
        index.note_metadata_api_files(directories[d], *listed);
        for (ListedFile& file : *listed) {
            const auto place = source_place_of(file.path, directories[d]);
            if (!place) {
                continue;
            }
            // The JSON a name travels in would change such bytes: a component that no request
            // can name is left out, and the listing says so.
            const std::string_view tail = std::string_view(file.path).substr(place->offset);
            if (file.link) {
                index.links_.push_back(
                    UnnamedFile{file.path, std::string(place->head) + std::string(tail)});
                continue;
            }
            if (!is_valid_utf8(tail)) {
                index.unnamed_.push_back(
                    UnnamedFile{file.path, std::string(place->head) + std::string(tail)});
                continue;
            }
            index.by_relative_path_.push_back(Entry{d, index.files_.size(), *place});
            index.files_.push_back(std::move(file));
        }
    }
    // Nested package directories list one file twice.
    for (std::vector<UnnamedFile>* files : {&index.unnamed_, &index.links_}) {
        std::sort(files->begin(), files->end());
        files->erase(std::unique(files->begin(), files->end(),
                                 [](const UnnamedFile& a, const UnnamedFile& b) {
                                     return a.path == b.path;
                                 }),
                     files->end());
    }
    std::sort(index.unnamed_.begin(), index.unnamed_.end());
    index.unnamed_.erase(
        std::unique(index.unnamed_.begin(), index.unnamed_.end(),
                    [](const UnnamedFile& a, const UnnamedFile& b) { return a.path == b.path; }),
        index.unnamed_.end());
    std::stable_sort(index.by_relative_path_.begin(), index.by_relative_path_.end(),
                     [&index](const Entry& a, const Entry& b) {
                         return compare_path_pieces({a.place.head, index.tail_of(a)},
                                                    {b.place.head, index.tail_of(b)}) < 0;
                     });
    index.by_folded_path_.resize(index.by_relative_path_.size());
    for (std::size_t i = 0; i < index.by_folded_path_.size(); ++i) {
        index.by_folded_path_[i] = i;
    }
    std::stable_sort(index.by_folded_path_.begin(), index.by_folded_path_.end(),
                     [&index](std::size_t a, std::size_t b) {
                         const Entry& x = index.by_relative_path_[a];
                         const Entry& y = index.by_relative_path_[b];
                         return compare_path_pieces({x.place.head, index.tail_of(x)},
                                                    {y.place.head, index.tail_of(y)}, true) < 0;
                     });
    return index;
}

void SourceIndex::note_metadata_api_files(const std::string& directory,
                                          std::span<const ListedFile> listed) {
    const std::string head = directory == "." ? std::string() : directory + "/";
    std::vector<MetadataApiFile> found;
    for (const ListedFile& file : listed) {
        if (file.path.starts_with(head) &&
            is_metadata_api_file_name(std::string_view(file.path).substr(head.size()))) {
            std::string_view relative = std::string_view(file.path).substr(head.size());
            if (relative.starts_with("main/default/")) {
                relative.remove_prefix(std::string_view("main/default/").size());
            }
            found.push_back(MetadataApiFile{directory, std::string(relative), file.path});
        }
    }
    if (found.empty()) {
        return;
    }
    // A content file of source format ("email/unfiled$public/X.email") has its "-meta.xml"
    // beside it, as its Metadata API twin has too: neither tells the format.
    std::set<std::string_view> paths;
    for (const ListedFile& file : listed) {
        paths.insert(file.path);
    }
    std::erase_if(found, [&](const MetadataApiFile& file) {
        return paths.contains(file.path + std::string(kMetadataFileEnding));
    });
    // A directory that keeps documents in source format holds such files as leftovers; one kept
    // in Metadata API format holds none (its classes' sidecars are named alike in both).
    const bool source_format = std::ranges::any_of(listed, [&](const ListedFile& file) {
        const std::string_view path = file.path;
        if (!path.ends_with(kMetadataFileEnding) ||
            paths.contains(path.substr(0, path.size() - kMetadataFileEnding.size()))) {
            return false;
        }
        const auto place = source_place_of(path, directory);
        return place && is_source_format_document_name(std::string(place->head) +
                                                       std::string(path.substr(place->offset)));
    });
    for (MetadataApiFile& file : found) {
        file.in_source_format_directory = source_format;
    }
    std::ranges::sort(found, {}, &MetadataApiFile::path);
    std::ranges::move(found, std::back_inserter(metadata_api_));
}

std::optional<std::string> SourceIndex::metadata_api_file_of(MetadataType type,
                                                             std::string_view name) const {
    const auto relative = metadata_api_file_path(type, name);
    if (!relative) {
        return std::nullopt;
    }
    for (const MetadataApiFile& file : metadata_api_) {
        if (file.relative == *relative) {
            return file.path;
        }
    }
    return std::nullopt;
}

std::tuple<std::size_t, bool, std::string_view>
SourceIndex::copy_rank(std::size_t directory, std::string_view location) const {
    const std::string main_default = join_main_default(directories_[directory]) + "/";
    return std::tuple(directory, !location.starts_with(main_default), location);
}

std::string_view SourceIndex::tail_of(const Entry& entry) const {
    return std::string_view(files_[entry.file].path).substr(entry.place.offset);
}

std::vector<SourceIndex::Entry>::const_iterator
SourceIndex::first_at_or_after(std::string_view text) const {
    return std::partition_point(
        by_relative_path_.begin(), by_relative_path_.end(), [&](const Entry& entry) {
            return compare_path_pieces({entry.place.head, tail_of(entry)}, {text, {}}) < 0;
        });
}

std::span<const SourceIndex::Entry> SourceIndex::entries_from(std::string_view prefix) const {
    const auto from = first_at_or_after(prefix);
    const auto to = std::partition_point(from, by_relative_path_.end(), [&](const Entry& entry) {
        return path_pieces_start_with({entry.place.head, tail_of(entry)}, prefix);
    });
    return std::span<const Entry>(from, to);
}

std::vector<SourceCopy> SourceIndex::copies_of(std::string_view candidate,
                                               Spelling spelling) const {
    std::vector<SourceCopy> copies;
    const auto add = [](std::vector<SourceCopy>& to, const Entry& entry, std::string location,
                        const ListedFile& file) -> SourceCopy& {
        auto copy = std::find_if(to.begin(), to.end(), [&](const SourceCopy& c) {
            return c.directory == entry.directory && c.location == location;
        });
        if (copy == to.end()) {
            to.push_back(SourceCopy{entry.directory, std::move(location), {}});
            copy = std::prev(to.end());
        }
        copy->files.push_back(file);
        return *copy;
    };
    // A file that reads as the candidate stands where it is.
    for (auto it = first_at_or_after(candidate);
         it != by_relative_path_.end() &&
         path_pieces_equal({it->place.head, tail_of(*it)}, candidate);
         ++it) {
        add(copies, *it, files_[it->file].path, files_[it->file]);
    }
    // The files below the candidate's folder. A file found by its suffix is a component of its
    // own, never part of a folder's: its head stands for no folder of the repository.
    for (const Entry& entry : entries_from(std::string(candidate) + "/")) {
        if (entry.place.head.empty()) {
            const std::string_view path = files_[entry.file].path;
            add(copies, entry,
                std::string(path.substr(0, entry.place.offset)) + std::string(candidate),
                files_[entry.file]);
        }
    }
    // A folder of a bundle type is a copy of the bundle only when it holds, directly, the file
    // that defines it (a README alone in "lwc/pubsub" is no bundle), as the listing counts it.
    const std::size_t slash = candidate.find('/');
    if (slash != std::string_view::npos &&
        candidate.find('/', slash + 1) == std::string_view::npos &&
        source_folders().is_bundle_folder(candidate.substr(0, slash))) {
        const std::string_view name = candidate.substr(slash + 1);
        std::erase_if(copies, [name](const SourceCopy& copy) {
            return std::ranges::none_of(copy.files, [&](const ListedFile& file) {
                const std::string_view path = file.path;
                return path.size() > copy.location.size() && path.starts_with(copy.location) &&
                       path[copy.location.size()] == '/' &&
                       path.find('/', copy.location.size() + 1) == std::string_view::npos &&
                       defines_bundle(name, path.substr(copy.location.size() + 1));
            });
        });
    }
    std::vector<SourceCopy> kept = ranked_copies(std::move(copies));
    if (spelling == Spelling::Exact) {
        return kept;
    }
    // Only a file stands in under another spelling: no such type keeps a folder.
    std::vector<SourceCopy> others;
    const auto from =
        std::partition_point(by_folded_path_.begin(), by_folded_path_.end(), [&](std::size_t i) {
            const Entry& entry = by_relative_path_[i];
            return compare_path_pieces({entry.place.head, tail_of(entry)}, {candidate, {}}, true) <
                   0;
        });
    for (auto it = from; it != by_folded_path_.end(); ++it) {
        const Entry& entry = by_relative_path_[*it];
        const PathPieces read_as{entry.place.head, tail_of(entry)};
        if (compare_path_pieces(read_as, {candidate, {}}, true) != 0) {
            break;
        }
        if (!path_pieces_equal(read_as, candidate)) {
            add(others, entry, files_[entry.file].path, files_[entry.file]).other_spelling =
                std::string(entry.place.head) + std::string(tail_of(entry));
        }
    }
    for (SourceCopy& other : ranked_copies(std::move(others))) {
        kept.push_back(std::move(other));
    }
    return kept;
}

std::vector<SourceCopy> SourceIndex::ranked_copies(std::vector<SourceCopy> copies) const {
    const auto rank = [this](const SourceCopy& copy) {
        return copy_rank(copy.directory, copy.location);
    };
    std::sort(copies.begin(), copies.end(),
              [&](const SourceCopy& a, const SourceCopy& b) { return rank(a) < rank(b); });
    // Nested package directories list one file twice: it is one copy.
    std::vector<SourceCopy> kept;
    for (SourceCopy& copy : copies) {
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const SourceCopy& k) { return k.location == copy.location; })) {
            std::sort(copy.files.begin(), copy.files.end());
            kept.push_back(std::move(copy));
        }
    }
    return kept;
}

std::span<const UnnamedFile> SourceIndex::unnamed_files_below(std::string_view location) const {
    const std::string prefix = std::string(location) + "/";
    const auto from =
        std::partition_point(unnamed_.begin(), unnamed_.end(),
                             [&](const UnnamedFile& file) { return file.path < prefix; });
    const auto to = std::partition_point(from, unnamed_.end(), [&](const UnnamedFile& file) {
        return file.path.starts_with(prefix);
    });
    return std::span<const UnnamedFile>(from, to);
}

std::vector<std::string_view> SourceIndex::file_names_in(std::string_view folder) const {
    std::vector<std::string_view> names;
    const std::string prefix = std::string(folder) + "/";
    for (const Entry& entry : entries_from(prefix)) {
        if (prefix.size() < entry.place.head.size()) {
            continue;
        }
        const std::string_view name =
            tail_of(entry).substr(prefix.size() - entry.place.head.size());
        if (name.find('/') == std::string_view::npos && (names.empty() || names.back() != name)) {
            names.push_back(name);
        }
    }
    return names;
}

std::vector<IndexedFile> SourceIndex::files_below(std::string_view folder) const {
    std::vector<IndexedFile> files;
    for (const Entry& entry : entries_from(std::string(folder) + "/")) {
        files.push_back(IndexedFile{std::string(entry.place.head) + std::string(tail_of(entry)),
                                    &files_[entry.file]});
    }
    return files;
}

std::vector<IndexedFile> SourceIndex::container_files(const SourceLayout& layout) const {
    std::vector<IndexedFile> files;
    if (layout.kind != SourceLayout::Kind::ContainerChild || !layout.fixed_file_name) {
        return files;
    }
    const std::string head = std::string(layout.folder) + "/";
    for (const std::string_view name : file_names_in(layout.folder)) {
        if (!container_file_stem(layout, name)) {
            continue;
        }
        const std::string relative = head + std::string(name);
        std::vector<const Entry*> copies;
        for (auto it = first_at_or_after(relative);
             it != by_relative_path_.end() &&
             path_pieces_equal({it->place.head, tail_of(*it)}, relative);
             ++it) {
            copies.push_back(&*it);
        }
        const auto rank = [this](const Entry* entry) {
            return copy_rank(entry->directory, files_[entry->file].path);
        };
        std::ranges::sort(copies, {}, rank);
        const std::size_t first = files.size();
        for (const Entry* copy : copies) {
            const ListedFile& file = files_[copy->file];
            // Nested package directories list one file twice: it is one file of the container.
            if (std::none_of(
                    files.begin() + static_cast<std::ptrdiff_t>(first), files.end(),
                    [&](const IndexedFile& kept) { return kept.file->path == file.path; })) {
                files.push_back(IndexedFile{relative, &file});
            }
        }
    }
    return files;
}

GitResult<ContainerMembers> SourceIndex::container_members(const SourceLayout& layout,
                                                           const ContainerFileRead& read) const {
    return container_members(layout, container_files(layout), read);
}

GitResult<ContainerMembers> SourceIndex::container_members(const SourceLayout& layout,
                                                           std::vector<IndexedFile> files,
                                                           const ContainerFileRead& read) {
    ContainerMembers found;
    for (IndexedFile& place : files) {
        auto text = read(*place.file);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        if (!*text) {
            continue;
        }
        auto parts = merging::read_container_document(
            **text, platform::path_from_text(place.file->path), layout.root_element);
        if (!parts) {
            // A file of another kind that happens to end so is none of the container's.
            if (!merging::holds_other_root(**text, layout.root_element)) {
                found.unparsable.push_back(std::move(place));
            }
            continue;
        }
        const std::size_t at = found.files.size();
        for (merging::ContainerChild& child : parts->children) {
            if (child.tag != layout.child_element) {
                continue;
            }
            const auto member = found.members.try_emplace(std::move(child.key)).first;
            // A file that holds a member twice holds it once.
            if (member->second.files.empty() || member->second.files.back() != at) {
                member->second.files.push_back(at);
            }
        }
        found.files.push_back(ContainerMembers::File{std::move(place), std::move(**text)});
    }
    return found;
}

GitResult<ContainerMembers> read_container_members(const RepositorySource& source,
                                                   const SourceIndex& index,
                                                   const SourceLayout& layout) {
    ListedFileReader reader(source);
    std::vector<IndexedFile> files = index.container_files(layout);
    std::vector<ListedFile> planned;
    for (const IndexedFile& file : files) {
        planned.push_back(*file.file);
    }
    reader.expect(planned);
    return SourceIndex::container_members(
        layout, std::move(files),
        [&reader](const ListedFile& file) -> GitResult<std::optional<std::string>> {
            auto bytes = reader.read(file);
            if (!bytes && bytes.error().kind == GitErrorKind::FileMissing) {
                return std::nullopt;
            }
            if (!bytes) {
                return std::unexpected(std::move(bytes.error()));
            }
            return std::optional<std::string>(std::move(*bytes));
        });
}

} // namespace wrenfold::git
