/*
 * Writes metadata components into a working tree and into a package folder, refusing any
 * destination that is unsafe, reached through a link, or collides by letter case with an existing
 * file. write_component_files walks the existing folders through handles, checks the file and the
 * folder's listing, makes the missing folders and writes the file. locate_component_destination
 * chooses the package directory that already holds a component's file. NewFileWriter caches open
 * folder handles by relative path and makes folders on first use. write_package_components checks
 * each component's path with derive_packaged_metadata_path, writes bundle, metadata and body files
 * at once, and gathers container members so that each container file is written once, after every
 * other file.
 */
#include "deployment/component_batch.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "deployment/permission_transfer/permission_batch.h"
#include "domain/ascii_text.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/repository_path_texts.h"
#include "domain/unicode_text.h"
#include "metadata/merging/container_child_reader.h"
#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/no_follow.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

using platform::EntryType;
using platform::FolderHandle;
using platform::OsError;

// Every package directory keeps its source below this folder. Both the destinations built here and
// the package writes put it between the directory and the component's relative path.
constexpr std::string_view kMainDefault = "main/default";

// Turns an operating-system failure into a refusal. `what` completes the sentence "Could not ...",
// as in "Could not check the metadata file: " followed by the wording for the error's kind.
DeployGatewayError could_not(std::string_view what, const OsError& error) {
    return DeployGatewayError{
        fmt::format("Could not {}: {}", what, platform::error_kind_wording(error))};
}

// Path text for messages and name comparisons. It is decoded through decode_utf8_lossy, so a name
// that is not valid UTF-8 still yields text.
std::string batch_path_text(const std::filesystem::path& path) {
    return decode_utf8_lossy(platform::path_text(path));
}

// The names of `relative` ("/"-separated), none when one of them is empty, "." or "..".
std::optional<std::vector<std::string>> plain_names(std::string_view relative) {
    std::vector<std::string> names;
    // Each pass takes the text up to the next slash. For "a/b.xml" the first pass yields "a" and
    // the second yields "b.xml" with no slash left, which ends the loop. A leading, doubled or
    // trailing slash leaves an empty name and refuses the whole path, as an empty input does.
    while (true) {
        const std::size_t slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        if (name.empty() || name == "." || name == "..") {
            return std::nullopt;
        }
        names.emplace_back(name);
        if (slash == std::string_view::npos) {
            return names;
        }
        relative.remove_prefix(slash + 1);
    }
}

// `path` as it stands below `root`, "/"-separated, for messages; the whole path when it has no
// such text.
std::string shown_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    // lexically_relative gives an empty path when `path` cannot be expressed below `root`, for
    // example under another root name, so the whole path is shown instead.
    const std::filesystem::path relative = path.lexically_relative(root);
    if (relative.empty()) {
        return batch_path_text(path);
    }
    std::string text;
    // Joining the parts with '/' gives the same separator on every platform. A Windows path
    // objects\A\A.object-meta.xml is shown as objects/A/A.object-meta.xml.
    for (const auto& part : relative) {
        if (!text.empty()) {
            text += '/';
        }
        text += batch_path_text(part);
    }
    return text;
}

// Whether `relative` below `root` is a regular file reached without any link on the way.
bool regular_file_below(const std::filesystem::path& root, std::string_view relative) {
    const auto names = plain_names(relative);
    if (!names) {
        return false;
    }
    // Each folder is opened below the previous handle, never through a full path. Any failure
    // along the way, including a missing name, gives false rather than an error.
    auto folder = FolderHandle::open(root);
    if (!folder) {
        return false;
    }
    // The bound i + 1 < size stops before the last name, which is the file itself. With a single
    // name the loop does not run and the root's own entry is classified.
    for (std::size_t i = 0; i + 1 < names->size(); ++i) {
        auto next = folder->open_below((*names)[i]);
        if (!next) {
            return false;
        }
        folder = std::move(next);
    }
    // Only Regular counts. A link at the end reports its own entry type and so is refused.
    const auto type = folder->entry_type(names->back());
    return type && *type == EntryType::Regular;
}

// A member of a container document gathered for its container file.
struct ContainerMember {
    std::string name;
    // The tag and the name together order the members inside the written container. The text is
    // the member's own element text, taken from the snapshot.
    std::string tag;
    std::string text;
};

// All the members bound for one container file, keyed in write_package_components by that file's
// relative path. root_element is set once, from the layout of the first member added.
struct BatchContainerGroup {
    std::string root_element;
    std::vector<ContainerMember> members;
};

std::string unsafe_destination(std::string_view path) {
    return fmt::format("Component destination path is not a safe relative path: {}", path);
}

// Writes one new file of the package below "main/default" and checks what now stands there.
std::expected<void, std::string> write_package_file(NewFileWriter& writer,
                                                    const std::filesystem::path& package_folder,
                                                    std::string_view relative,
                                                    std::string_view bytes,
                                                    std::string_view not_regular_text) {
    // The writer's root is expected to be the package folder's parent, as the two-argument
    // write_package_components sets it, so the path starts with the package folder's own name. A
    // package folder /tmp/pkg and relative classes/A.cls give pkg/main/default/classes/A.cls.
    const std::string below_project =
        fmt::format("{}/{}/{}", batch_path_text(package_folder.filename()), kMainDefault, relative);
    if (auto written = writer.write(below_project, bytes); !written) {
        return std::unexpected(io_error_text(written.error()));
    }
    // The entry is looked up again after writing. A folder or link standing at that name is
    // refused with the caller's own wording, and so is a failed lookup.
    const auto type = writer.entry_type(below_project);
    if (!type || *type == EntryType::Folder || *type == EntryType::Link) {
        return std::unexpected(std::string(not_regular_text));
    }
    return {};
}

} // namespace

// The default lookup asks the handle itself. write_component_files calls it through `lookup` for
// its letter-case check.
std::expected<platform::EntryType, platform::OsError>
FolderLookup::entry_type(const platform::FolderHandle& folder, std::string_view name) const {
    return folder.entry_type(name);
}

std::expected<bool, platform::OsError>
FolderLookup::lists_name(const platform::FolderHandle& folder, const std::filesystem::path&,
                         std::string_view name) const {
    // Lists the whole folder and compares names byte for byte. On a file system that ignores
    // letter case, a file that entry_type finds under another spelling is reported absent here. A
    // failed listing is passed on as the error.
    auto entries = folder.list();
    if (!entries) {
        return std::unexpected(entries.error());
    }
    return std::any_of(entries->begin(), entries->end(),
                       [&](const platform::FolderEntry& entry) { return entry.name == name; });
}

DeployGatewayError not_regular_metadata_path_failure(const std::filesystem::path& path) {
    // Only the last name goes into the message. An empty, "." or ".." last name gets the generic
    // unsafe-path text instead.
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        return DeployGatewayError{std::string(kUnsafeMetadataPathText)};
    }
    return DeployGatewayError{not_regular_file_text(batch_path_text(name))};
}

std::expected<void, DeployGatewayError>
write_component_files(const std::filesystem::path& root, const std::filesystem::path& path,
                      std::string_view bytes, const FolderLookup& lookup, bool executable) {
    const std::filesystem::path last = path.filename();
    const auto names = names_below(root, path);
    // Every name below the root must be one that any checkout can hold: no ":", control
    // character or other character Windows refuses, no trailing space or full stop. The refusal
    // names the path as it stands below the root, so the user can find the folder or file.
    if (last.empty() || last == "." || last == ".." || !names ||
        !check_safe_relative_path(fmt::format("{}", fmt::join(*names, "/")), true)) {
        return std::unexpected(
            DeployGatewayError{unsafe_metadata_path_text(shown_below(root, path))});
    }
    // The last name is the file and every name before it is a folder.
    const std::string& file_name = names->back();
    const std::span<const std::string> folders(names->data(), names->size() - 1);

    // The existing folders on the way, each reached without following a link: a link planted in
    // a checked-out branch must not carry the write outside the working tree.
    auto folder = FolderHandle::open(normalize_absolute_path(root));
    if (!folder) {
        return std::unexpected(could_not("check the metadata file", folder.error()));
    }
    // Counts the folders that already exist. The loop stops at the first one that is missing, and
    // that folder and all deeper ones are made further down.
    std::size_t existing = 0;
    for (; existing < folders.size(); ++existing) {
        const auto type = folder->entry_type(folders[existing]);
        if (!type) {
            // A missing folder is not an error, because it will be created.
            if (platform::is_not_found(type.error())) {
                break;
            }
            return std::unexpected(could_not("check the metadata file", type.error()));
        }
        // A link among the folders is refused outright rather than opened.
        if (*type == EntryType::Link) {
            return std::unexpected(not_regular_metadata_path_failure(path));
        }
        // Anything but a folder fails to open as one, with the system's own reason.
        auto next = folder->open_below(folders[existing]);
        if (!next) {
            return std::unexpected(could_not("check the metadata file", next.error()));
        }
        folder = std::move(next);
    }

    // The file can already exist only when every folder on the way existed. Otherwise its parent
    // is about to be made fresh, so these checks are skipped.
    if (existing == folders.size()) {
        // A file system that ignores letter case finds the file under another spelling; only
        // the folder's own listing tells.
        if (is_ascii(file_name)) {
            // Suppose Account.object is being written while account.object exists. entry_type
            // finds the file through the case-insensitive file system, but the listing holds only
            // "account.object", so the write is refused as a case collision instead of replacing
            // the other file.
            const auto found = lookup.entry_type(*folder, file_name);
            if (!found && !platform::is_not_found(found.error())) {
                return std::unexpected(could_not("check the metadata file", found.error()));
            }
            if (found) {
                const auto exact = lookup.lists_name(*folder, path.parent_path(), file_name);
                if (!exact) {
                    return std::unexpected(could_not("read the metadata directory", exact.error()));
                }
                if (!*exact) {
                    return std::unexpected(DeployGatewayError{case_collision_text(file_name)});
                }
            }
        }
        // A missing file is fine. A folder or link in its place is refused, and an existing
        // regular file goes on to write_file.
        const auto type = folder->entry_type(file_name);
        if (!type && !platform::is_not_found(type.error())) {
            return std::unexpected(could_not("check the metadata file", type.error()));
        }
        if (type && (*type == EntryType::Folder || *type == EntryType::Link)) {
            return std::unexpected(not_regular_metadata_path_failure(path));
        }
    }

    // Makes the missing folders in order, each one below the folder just made.
    for (std::size_t i = existing; i < folders.size(); ++i) {
        auto next = folder->make_folder(folders[i]);
        if (!next) {
            return std::unexpected(could_not("create the metadata directory", next.error()));
        }
        folder = std::move(next);
    }
    // The file is written through the last folder handle, so its parent is the folder reached or
    // made above and is never resolved again by path.
    if (auto written = folder->write_file(file_name, bytes, false, executable); !written) {
        return std::unexpected(could_not("write the metadata file", written.error()));
    }
    return {};
}

ComponentDestination locate_component_destination(const std::filesystem::path& root,
                                                  std::span<const std::string> candidates,
                                                  std::string_view default_directory,
                                                  std::string_view relative_path) {
    // Builds the full destination for a directory. "." adds no directory, giving
    // root/main/default/<relative>. make_preferred turns the relative path's '/' into the platform
    // separator.
    const auto destination = [&](std::string_view directory) {
        std::filesystem::path path = root;
        if (directory != ".") {
            path /= platform::path_from_text(directory);
        }
        path /= platform::path_from_text(kMainDefault);
        path /= platform::path_from_text(relative_path).make_preferred();
        return path;
    };
    // The top folder (".") keeps its "main/default" at the top.
    const auto package_folder = [](std::string_view directory) {
        return directory == "." ? std::string(kMainDefault)
                                : fmt::format("{}/{}", directory, kMainDefault);
    };
    // Candidates are tried in order, and the first whose package already holds a regular file at
    // that path wins, with true as the flag. With candidates {"a","b"} where only
    // b/main/default/classes/X.cls exists, the result is root/b/main/default/classes/X.cls. If no
    // candidate holds it, the default directory is used unchecked and the flag is false.
    for (const std::string& candidate : candidates) {
        if (regular_file_below(root,
                               fmt::format("{}/{}", package_folder(candidate), relative_path))) {
            return {destination(candidate), package_folder(candidate), true};
        }
    }
    return {destination(default_directory), package_folder(default_directory), false};
}

std::expected<void, platform::OsError> write_new_file(const std::filesystem::path& path,
                                                      std::string_view bytes) {
    // Opens through open_no_follow and writes every byte. A failure to open is passed on
    // unchanged.
    auto file = platform::open_no_follow(path);
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    return file->write_all(bytes);
}

namespace {

// Folders a writer keeps open at most; a package spreads over a few dozen at most, its files
// grouped by folder.
constexpr std::size_t kOpenFoldersKept = 64;

// `relative` split into its folder and its last name; none when a name is empty, "." or "..".
std::optional<std::pair<std::string_view, std::string_view>>
folder_and_name(std::string_view relative) {
    // plain_names first refuses an empty, "." or ".." name anywhere in the path. The split is then
    // at the last slash: "a/b/c.xml" gives ("a/b", "c.xml"), and "c.xml" gives ("", "c.xml"),
    // where the empty folder stands for the writer's root.
    if (!plain_names(relative)) {
        return std::nullopt;
    }
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        return std::pair{std::string_view(), relative};
    }
    return std::pair{relative.substr(0, slash), relative.substr(slash + 1)};
}

OsError invalid_relative_path(std::string_view relative) {
    return OsError::invalid_input(fmt::format("invalid relative path: {}", relative));
}

} // namespace

// Returns the cached handle for a folder below root_. On first use it opens or makes that folder
// and every ancestor.
std::expected<const FolderHandle*, OsError> NewFileWriter::folder(std::string_view relative) {
    if (const auto open = open_.find(relative); open != open_.end()) {
        return &open->second;
    }
    FolderHandle handle;
    if (relative.empty()) {
        auto opened = FolderHandle::open(root_);
        if (!opened) {
            return std::unexpected(std::move(opened.error()));
        }
        handle = std::move(*opened);
    } else {
        const auto parts = folder_and_name(relative);
        if (!parts) {
            return std::unexpected(invalid_relative_path(relative));
        }
        // Recurses on the parent first, so "a/b" opens the root, then "a", then "b", and caches
        // each handle on the way.
        auto parent = folder(parts->first);
        if (!parent) {
            return std::unexpected(std::move(parent.error()));
        }
        // A folder already made is only opened again: no second attempt to make it.
        auto next = made_.contains(relative) ? (*parent)->open_below(parts->second)
                                             : (*parent)->make_folder(parts->second);
        if (!next) {
            return std::unexpected(std::move(next.error()));
        }
        // made_ is kept when open_ is emptied. A later request for this folder after a clear
        // therefore takes the open_below branch.
        made_.emplace(relative);
        handle = std::move(*next);
    }
    // The key is copied into an owned string because `relative` is only a view into the caller's
    // text.
    return &open_.emplace(std::string(relative), std::move(handle)).first->second;
}

std::expected<void, OsError> NewFileWriter::write(std::string_view relative,
                                                  std::string_view bytes) {
    const auto parts = folder_and_name(relative);
    if (!parts) {
        return std::unexpected(invalid_relative_path(relative));
    }
    // The cache is emptied before the lookup rather than after it, so the parent pointer taken
    // next never points into a cleared cache. At 64 handles every handle is dropped and reopened
    // on demand.
    if (open_.size() >= kOpenFoldersKept) {
        open_.clear();
    }
    auto parent = folder(parts->first);
    if (!parent) {
        return std::unexpected(std::move(parent.error()));
    }
    return (*parent)->write_file(parts->second, bytes, true);
}

// Looks up the last name through its parent's handle. Reaching the parent goes through folder(),
// so missing parent folders are made by this lookup as well.
std::expected<EntryType, OsError> NewFileWriter::entry_type(std::string_view relative) {
    const auto parts = folder_and_name(relative);
    if (!parts) {
        return std::unexpected(invalid_relative_path(relative));
    }
    auto parent = folder(parts->first);
    if (!parent) {
        return std::unexpected(std::move(parent.error()));
    }
    return (*parent)->entry_type(parts->second);
}

std::expected<void, platform::OsError> write_new_file_below(const std::filesystem::path& root,
                                                            std::string_view relative,
                                                            std::string_view bytes) {
    // A fresh writer for each call, so no folder handle outlives this one write.
    return NewFileWriter(root).write(relative, bytes);
}

bool is_regular_file(const std::filesystem::path& path) {
    // status_no_follow looks at the path itself, so a link to a regular file does not count. A
    // failed status counts as not regular, and any kind other than a directory or a link passes.
    const auto status = platform::status_no_follow(path);
    return status && status->kind != platform::FileKind::Directory &&
           status->kind != platform::FileKind::SymbolicLink;
}

std::expected<std::string, std::string>
derive_packaged_metadata_path(const TypeDescriptor& descriptor,
                              const PackagedComponent& component) {
    const SourceLayout& layout = descriptor.source_layout;
    const std::string& name = component.name;
    std::optional<std::string> relative;
    // CodeFile layouts give folder/name.extension-meta.xml, so folder "classes", name A and
    // extension "cls" give classes/A.cls-meta.xml. An empty name leaves no path and reaches the
    // refusal below.
    switch (layout.kind) {
    case SourceLayout::Kind::CodeFile:
        if (!name.empty()) {
            relative = fmt::format("{}/{}.{}-meta.xml", layout.folder, name, layout.extension());
        }
        break;
    case SourceLayout::Kind::BundleFolder:
        return std::unexpected("Bundle metadata types are not yet supported");
    default:
        relative = component_metadata_path(layout, name);
        break;
    }
    if (!relative) {
        return std::unexpected("Component metadata destination path could not be derived");
    }
    // The derived path is checked before the name, so a name that yields an unsafe path is
    // reported as an unsafe path.
    if (!check_safe_relative_path(*relative, true)) {
        return std::unexpected(unsafe_destination(*relative));
    }
    if (!is_valid_component_api_name(descriptor, name)) {
        return std::unexpected("Invalid Salesforce component API name");
    }
    // The source file must lie exactly where its key says: a file given another name, moved into
    // another object's folder or reached through a link is never deployed under this key. Any
    // file of a container of a fixed name (the custom labels) holds its members, whatever its
    // name.
    const std::filesystem::path source = normalize_absolute_path(component.path);
    const auto names = plain_names(*relative);
    const std::string file_name = batch_path_text(source.filename());
    // Outside a fixed-name container, the source's file name must equal the derived path's last
    // name. For classes/A.cls-meta.xml the source must be named A.cls-meta.xml.
    const bool named_as_key =
        layout.kind == SourceLayout::Kind::ContainerChild && layout.fixed_file_name
            ? container_file_stem(layout, file_name).has_value()
            : names && file_name == names->back();
    if (!names || !named_as_key) {
        return std::unexpected("Component metadata source filename does not match the selected "
                               "component");
    }
    std::filesystem::path ancestor = source.parent_path();
    // Walks the derived folders from the innermost outward. For classes/A.cls-meta.xml only
    // "classes" is compared, and the source's parent must carry that name and be a directory
    // rather than a link. The test i-- > 0 runs size - 1 times and stops at index 0 without
    // wrapping.
    for (std::size_t i = names->size() - 1; i-- > 0;) {
        if (ancestor.filename().empty() || batch_path_text(ancestor.filename()) != (*names)[i]) {
            return std::unexpected("Component metadata source path does not match the selected "
                                   "component");
        }
        const auto status = platform::status_no_follow(ancestor);
        if (!status || status->kind != platform::FileKind::Directory) {
            return std::unexpected("Component metadata source ancestry is not a regular metadata "
                                   "path");
        }
        ancestor = ancestor.parent_path();
    }
    if (!wrenfold::is_regular_file(source)) {
        return std::unexpected("Component metadata source is not a regular file");
    }
    // A source that passes every path check but whose captured text is blank is still refused.
    if (is_blank(component.text)) {
        return std::unexpected("Component metadata snapshot is empty");
    }
    return std::move(*relative);
}

std::expected<void, std::string>
write_package_components(std::span<const PackagedComponent> package,
                         const std::filesystem::path& package_folder) {
    // The writer's root is the package folder's parent, which matches the package-folder prefix
    // that write_package_file adds.
    NewFileWriter writer(package_folder.parent_path());
    return write_package_components(package, package_folder, writer);
}

std::expected<void, std::string>
write_package_components(std::span<const PackagedComponent> package,
                         const std::filesystem::path& package_folder, NewFileWriter& writer) {
    // std::map keeps the container files in path order, and they are written only after every
    // other file.
    std::map<std::string, BatchContainerGroup> groups;
    for (const PackagedComponent& component : package) {
        const TypeDescriptor& descriptor = component.metadata_type.descriptor();
        const SourceLayout& layout = descriptor.source_layout;
        switch (layout.kind) {
        case SourceLayout::Kind::ContainerChild: {
            auto relative = derive_packaged_metadata_path(descriptor, component);
            if (!relative) {
                return std::unexpected(std::move(relative.error()));
            }
            if (is_blank(component.text)) {
                return std::unexpected("Component metadata snapshot is empty");
            }
            // The snapshot holds a whole container document. Only the child whose tag is the
            // layout's child element and whose key matches is kept.
            const auto parts = merging::split_container_document(component.text, component.path);
            if (!parts) {
                return std::unexpected("Component metadata snapshot could not be parsed");
            }
            // The key is the part after the first dot, so a member named Labels.Greeting is looked
            // up as Greeting. A name without a dot is used whole.
            const auto dot = component.name.find('.');
            const std::string key =
                dot == std::string::npos ? component.name : component.name.substr(dot + 1);
            const auto child =
                std::find_if(parts->children.begin(), parts->children.end(), [&](const auto& c) {
                    return c.tag == layout.child_element && c.key == key;
                });
            if (child == parts->children.end()) {
                return std::unexpected("Component metadata snapshot has no matching element");
            }
            // Components aimed at the same container file join one group. The first of them sets
            // the root element.
            auto [group, created] = groups.try_emplace(std::move(*relative));
            if (created) {
                group->second.root_element = std::string(layout.root_element);
            }
            group->second.members.push_back(
                {component.name, std::string(layout.child_element), child->text});
            break;
        }
        case SourceLayout::Kind::BundleFolder: {
            // Bundles do not go through derive_packaged_metadata_path, which refuses them. Each
            // file is checked on its own and written to folder/name/file.
            if (!is_api_identifier(component.name)) {
                return std::unexpected("Invalid Salesforce component API name");
            }
            if (component.bundle_files.empty()) {
                return std::unexpected("Component bundle snapshot is empty");
            }
            for (const auto& [file, text] : component.bundle_files) {
                if (file.empty()) {
                    return std::unexpected("Component bundle destination path could not be "
                                           "derived");
                }
                const std::string relative =
                    fmt::format("{}/{}/{}", layout.folder, component.name, file);
                if (!check_safe_relative_path(relative, true)) {
                    return std::unexpected(unsafe_destination(relative));
                }
                if (auto written =
                        write_package_file(writer, package_folder, relative, text,
                                           "Packaged component bundle file is not a regular file");
                    !written) {
                    return written;
                }
            }
            break;
        }
        default: {
            auto relative = derive_packaged_metadata_path(descriptor, component);
            if (!relative) {
                return std::unexpected(std::move(relative.error()));
            }
            if (auto written = write_package_file(writer, package_folder, *relative, component.text,
                                                  "Packaged component metadata is not a regular "
                                                  "file");
                !written) {
                return written;
            }
            // Only components that carry a code file write a second file. Its given relative path
            // must be valid UTF-8 and equal the path derived from the layout, so a snapshot cannot
            // place the body anywhere else.
            if (!component.code_file) {
                break;
            }
            const auto body_path = code_file_path(layout, component.name);
            if (!body_path) {
                return std::unexpected("Component body destination path could not be derived");
            }
            const std::string& body_relative = component.code_file->relative_path;
            if (!is_valid_utf8(body_relative) || body_relative != *body_path) {
                return std::unexpected("Component body destination path does not match the "
                                       "selected component");
            }
            if (auto written = write_package_file(writer, package_folder, *body_path,
                                                  component.code_file->text,
                                                  "Packaged component body is not a regular file");
                !written) {
                return written;
            }
            break;
        }
        }
    }
    for (auto& [relative, group] : groups) {
        // Members are ordered by tag, then by name, so the same components in any package order
        // give the same document. stable_sort keeps package order only for members whose tag and
        // name are both equal.
        std::stable_sort(group.members.begin(), group.members.end(),
                         [](const ContainerMember& a, const ContainerMember& b) {
                             return std::tie(a.tag, a.name) < std::tie(b.tag, b.name);
                         });
        std::vector<std::string_view> texts;
        texts.reserve(group.members.size());
        for (const ContainerMember& member : group.members) {
            texts.push_back(member.text);
        }
        // One document is made for each container file, holding the members' texts inside the
        // layout's root element.
        const std::string document = merging::write_container_document(group.root_element, texts);
        if (auto written = write_package_file(writer, package_folder, relative, document,
                                              "Packaged component metadata is not a regular file");
            !written) {
            return written;
        }
    }
    return {};
}

} // namespace wrenfold
