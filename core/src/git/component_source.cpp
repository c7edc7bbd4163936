/*
 * Reads the source and target texts of one compared component for a side-by-side view.
 * read_component_source first checks that the key is among the rows, then picks the files to read
 * from the type's source layout and reads them below each project's package folder, with every
 * read capped at kViewedTextLimit. A bundle folder is walked whole and joined into one text by
 * bundle_text. A member of a fixed-named container is looked for across the container's files, and
 * a stored edit replaces the source body. Failures become a ComponentSourceError, whose text
 * carries a reason only for an unreadable edit.
 */
#include "git/component_source.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "metadata/merging/container_child_reader.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Every name below the project folder is opened without following links, the package folders
// included, so a link planted anywhere on the way shows nothing rather than another file.
std::optional<std::string> read_project_file(const std::filesystem::path& project,
                                             std::string_view relative) {
    // An empty project path stands for a side with no project, which shows as an absent text.
    if (project.empty()) {
        return std::nullopt;
    }
    // The relative path is joined with "/" below kPackageFolder, so "x/y" is read as
    // "{kPackageFolder}/x/y".
    auto bytes = platform::read_file_below(project, fmt::format("{}/{}", kPackageFolder, relative),
                                           kViewedTextLimit);
    // Any read failure is reported only as an absent text and its error is dropped, unlike
    // read_edited_file, which keeps the reason.
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::expected<std::string, ComponentSourceError>
read_edited_file(const std::filesystem::path& file) {
    // read_file_below takes a folder and a name below it, so the path is split into those two
    // parts, and a path with no file name is refused before any read.
    const auto name = platform::path_text(file.filename());
    if (name.empty() || !file.has_parent_path()) {
        return std::unexpected(ComponentSourceError(ComponentSourceRefusal::EditedBodyUnreadable,
                                                    "the edit has no file name"));
    }
    auto bytes = platform::read_file_below(file.parent_path(), name, kViewedTextLimit);
    // The system's error text becomes the reason, so text() gives "Could not read the edited body:
    // {reason}".
    if (!bytes) {
        return std::unexpected(ComponentSourceError(ComponentSourceRefusal::EditedBodyUnreadable,
                                                    bytes.error().text()));
    }
    return std::move(*bytes);
}

// Every relative path built in this file goes through this strict check before it is opened.
bool is_safe(std::string_view relative) {
    return check_safe_relative_path_strict(relative);
}

// metadata is set only for the CodeFile layout, where it names the sidecar.
struct Paths {
    std::string main;
    std::optional<std::string> metadata;
};

// The text of the file holding the member `key` of a container of a fixed name (the custom
// labels), which a project may keep in files of any name: the first in path order that holds it,
// the one the comparison read; else the container's own file.
std::optional<std::string> read_member_file(const std::filesystem::path& project,
                                            const SourceLayout& layout, std::string_view key,
                                            std::string_view main) {
    if (project.empty()) {
        return std::nullopt;
    }
    // If the project, the folder or its listing cannot be opened, names stays empty and the search
    // falls back to the container's own file.
    std::vector<std::string> names;
    if (auto root = platform::FolderHandle::open(project)) {
        if (auto folder = root->open_below(fmt::format("{}/{}", kPackageFolder, layout.folder))) {
            if (auto entries = folder->list()) {
                for (platform::FolderEntry& entry : *entries) {
                    // Only regular files whose name container_file_stem accepts are candidates;
                    // other entries are passed over.
                    if (entry.type == platform::EntryType::Regular &&
                        container_file_stem(layout, entry.name)) {
                        names.push_back(std::move(entry.name));
                    }
                }
            }
        }
    }
    // Sorting by bytes makes "the first file holding the member" independent of the order the
    // listing returned.
    std::ranges::sort(names);
    for (const std::string& name : names) {
        const std::string relative = fmt::format("{}/{}", layout.folder, name);
        auto text = read_project_file(project, relative);
        // An unreadable candidate is skipped and the search goes on with the next name.
        if (!text) {
            continue;
        }
        // A file that does not parse under the layout's root element gives no parts and is passed
        // over.
        auto parts = merging::read_container_document(*text, platform::path_from_text(relative),
                                                      layout.root_element);
        if (parts && std::ranges::any_of(parts->children, [&](const merging::ContainerChild& c) {
                return c.tag == layout.child_element && c.key == key;
            })) {
            return text;
        }
    }
    // When no file holds the member, the container's own file is shown.
    return read_project_file(project, main);
}

} // namespace

std::string_view component_source_refusal_text(ComponentSourceRefusal refusal) {
    // NotPart breaks out to the shared text after the switch, so a value outside the listed
    // enumerators gets the same text.
    switch (refusal) {
    case ComponentSourceRefusal::Unsupported:
        return "Viewing this metadata type is not supported yet.";
    case ComponentSourceRefusal::EditedBodyUnreadable:
        return "Could not read the edited body";
    case ComponentSourceRefusal::NotPart:
        break;
    }
    return "The requested component is not part of the active comparison.";
}

std::string ComponentSourceError::text() const {
    // Only an unreadable edit carries a reason; every other refusal is its fixed text alone.
    if (refusal == ComponentSourceRefusal::EditedBodyUnreadable) {
        return fmt::format("{}: {}", component_source_refusal_text(refusal), reason);
    }
    return std::string(component_source_refusal_text(refusal));
}

std::optional<std::string> bundle_text(const std::filesystem::path& project,
                                       std::string_view relative_folder) {
    if (project.empty()) {
        return std::nullopt;
    }
    // A missing project or bundle folder, or one that cannot be opened, gives no text.
    auto project_folder = platform::FolderHandle::open(project);
    if (!project_folder) {
        return std::nullopt;
    }
    auto top = project_folder->open_below(fmt::format("{}/{}", kPackageFolder, relative_folder));
    if (!top) {
        return std::nullopt;
    }
    // The map orders the files by the bytes of their paths, whatever order the walk took; the
    // walk keeps its own list of folders, so depth cannot exhaust the call stack.
    std::map<std::string, std::string> files;
    // total sums the bytes of every file read, so a bundle whose joined files exceed the limit is
    // dropped whole rather than cut short.
    std::uint64_t total = 0;
    std::vector<std::pair<platform::FolderHandle, std::string>> pending;
    pending.emplace_back(std::move(*top), std::string());
    while (!pending.empty()) {
        // Folders are taken last in, first out; the order of reading does not matter because the
        // map sorts the output.
        auto [folder, prefix] = std::move(pending.back());
        pending.pop_back();
        auto entries = folder.list();
        if (!entries) {
            continue;
        }
        for (const auto& entry : *entries) {
            // At the top the prefix is empty, so "a.txt" stays "a.txt"; below "sub" it becomes
            // "sub/a.txt".
            std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
            // An unsafe name is skipped, and for a folder so is everything below it.
            if (!is_safe(relative)) {
                continue;
            }
            // Entries that are neither folders nor regular files are neither opened nor read.
            if (entry.type == platform::EntryType::Folder) {
                if (auto below = folder.open_below(entry.name)) {
                    pending.emplace_back(std::move(*below), std::move(relative));
                }
            } else if (entry.type == platform::EntryType::Regular) {
                auto bytes = folder.read_file(entry.name, kViewedTextLimit);
                if (!bytes) {
                    continue;
                }
                total += bytes->size();
                // The check follows the addition, so a bundle of exactly kViewedTextLimit bytes is
                // shown and one byte more is not.
                if (total > kViewedTextLimit) {
                    return std::nullopt;
                }
                files.emplace(std::move(relative), std::move(*bytes));
            }
        }
    }
    // A folder that gives no readable file has no text, rather than an empty one.
    if (files.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& [path, bytes] : files) {
        text += fmt::format("=== {} ===\n", path);
        text += bytes;
        // A file "x" holding "a" adds "=== x ===\na\n\n"; a file already ending in "\n" gets no
        // second line feed before the separating one.
        if (bytes.empty() || bytes.back() != '\n') {
            text += '\n';
        }
        text += '\n';
    }
    return text;
}

std::expected<ComponentSource, ComponentSourceError>
read_component_source(std::span<const ComparisonRow> rows, std::string source_label,
                      std::string target_label, const std::filesystem::path& source_project,
                      const std::filesystem::path& target_project, const ComponentKey& key,
                      const std::optional<std::filesystem::path>& edited_body_file) {
    // The row check comes first, so a key that is not in the comparison never touches the disk.
    const bool listed =
        std::ranges::any_of(rows, [&](const ComparisonRow& row) { return row.key() == key; });
    if (!listed) {
        return std::unexpected(ComponentSourceRefusal::NotPart);
    }
    if (key.metadata_type.tag() == MetadataType::Tag::DataRecord) {
        return std::unexpected(ComponentSourceRefusal::Unsupported);
    }
    // The name is cut at the first "::": "L::E" gives "L", and a name without "::" is kept whole
    // because find returns npos.
    const std::string_view name =
        std::string_view(key.name).substr(0, std::string_view(key.name).find("::"));
    const SourceLayout& layout = key.metadata_type.descriptor().source_layout;

    ComponentSource view;
    view.source_label = std::move(source_label);
    view.target_label = std::move(target_label);

    Paths paths;
    switch (layout.kind) {
    case SourceLayout::Kind::BundleFolder: {
        if (name.empty()) {
            return std::unexpected(ComponentSourceRefusal::NotPart);
        }
        // The bundle path is checked after joining, so a name that makes an unsafe path is refused
        // as NotPart.
        const std::string folder = fmt::format("{}/{}", layout.folder, name);
        if (!is_safe(folder)) {
            return std::unexpected(ComponentSourceRefusal::NotPart);
        }
        view.source_body = bundle_text(source_project, folder);
        view.target_body = bundle_text(target_project, folder);
        return view;
    }
    case SourceLayout::Kind::CodeFile: {
        // A code file is shown as its body, with the sidecar path kept as metadata.
        auto code = code_file_path(layout, name);
        auto sidecar = component_main_path(layout, name);
        if (!code || !sidecar) {
            return std::unexpected(ComponentSourceRefusal::NotPart);
        }
        paths = Paths{std::move(*code), std::move(*sidecar)};
        break;
    }
    default: {
        auto main = component_main_path(layout, name);
        if (!main) {
            // A type with no applicable file is Unsupported; any other path refusal means the name
            // gives no usable path.
            return std::unexpected(main.error() == ComponentPathRefusal::NotApplicable
                                       ? ComponentSourceRefusal::Unsupported
                                       : ComponentSourceRefusal::NotPart);
        }
        paths.main = std::move(*main);
        break;
    }
    }
    // The computed paths are checked once more before any read.
    if (!is_safe(paths.main) || (paths.metadata && !is_safe(*paths.metadata))) {
        return std::unexpected(ComponentSourceRefusal::NotPart);
    }

    // The member search runs only without an edit; with an edit the source body is the edited
    // file, and the target is read from the main path.
    if (layout.kind == SourceLayout::Kind::ContainerChild && layout.fixed_file_name &&
        !edited_body_file) {
        view.source_body = read_member_file(source_project, layout, name, paths.main);
        view.target_body = read_member_file(target_project, layout, name, paths.main);
        return view;
    }
    // A stored edit that cannot be read fails the whole view instead of falling back to the
    // project's text.
    if (edited_body_file) {
        auto edited = read_edited_file(*edited_body_file);
        if (!edited) {
            return std::unexpected(std::move(edited.error()));
        }
        view.source_body = std::move(*edited);
    } else {
        view.source_body = read_project_file(source_project, paths.main);
    }
    view.target_body = read_project_file(target_project, paths.main);
    // Sidecars are read from both projects, since an edit replaces only the source body.
    if (paths.metadata) {
        view.source_metadata = read_project_file(source_project, *paths.metadata);
        view.target_metadata = read_project_file(target_project, *paths.metadata);
    }
    return view;
}

} // namespace wrenfold
