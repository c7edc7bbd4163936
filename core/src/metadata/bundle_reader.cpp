/*
 * Reads bundle types, where a component is a folder of files. The type's root folder is listed,
 * and entries whose names fail `is_bundle_name` are dropped. The rest are sorted by name bytes.
 * Then `read_bundle_files` walks each bundle on the reading threads into the document's
 * `bundle_files`. The walk uses an explicit stack of sorted listings, descends before moving on,
 * and skips unsafe paths, links and special entries. Any listing or read failure fails the whole
 * read.
 */
#include "metadata/bundle_reader.h"

#include "domain/name_checks.h"
#include "metadata/parallel_reading.h"
#include "metadata/source_files.h"
#include "platform/system_path.h"

#include <algorithm>

namespace wrenfold {
namespace {

// An ASCII letter, then ASCII letters, digits and "_", with no "__" anywhere.
bool is_bundle_name(std::string_view name) {
    // "myCard" passes this check. "my-card", "1card", "_card" and "ns__card" are all refused.
    return is_api_identifier(name) && name.find("__") == std::string_view::npos;
}

std::expected<std::vector<std::filesystem::path>, FieldReadError>
list_bundle_contents(const std::filesystem::path& folder) {
    // Each listing is sorted by name bytes so the walk meets entries in a fixed order. A failed
    // listing is returned as it came.
    auto entries =
        list_folder(folder, "Could not list bundle contents", "Could not read bundle entry");
    if (entries)
        sort_by_name_bytes(*entries);
    return entries;
}

} // namespace

std::expected<void, FieldReadError> read_bundle_files(const std::filesystem::path& folder,
                                                      const std::optional<std::string>& prefix,
                                                      std::map<std::string, std::string>& files) {
    // One frame per folder being walked: its sorted entries and the next one to look at. Going
    // into a sub-folder before the remaining entries keeps the order of a recursive walk.
    struct Frame {
        std::vector<std::filesystem::path> entries;
        std::size_t next = 0;
        std::optional<std::string> prefix;
    };
    // Frames live in a vector, so folder depth grows heap memory, not the call stack. A 300-level
    // bundle is read this way.
    std::vector<Frame> stack;
    auto first = list_bundle_contents(folder);
    if (!first)
        return std::unexpected(std::move(first.error()));
    // The root frame carries the caller's prefix. With no prefix, top-level names are stored bare,
    // e.g. "myCard.js".
    stack.push_back(Frame{std::move(*first), 0, prefix});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // A finished frame is popped, and the walk ends when the root frame is.
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        // The entry is copied out first, because pushing a frame below may reallocate `stack` and
        // leave `frame` dangling.
        const std::filesystem::path entry = frame.entries[frame.next++];
        const std::string name = entry_name(entry);
        // E.g. a prefix of "a/b/c" and the name "deep.js" give "a/b/c/deep.js".
        std::string relative = frame.prefix ? *frame.prefix + "/" + name : name;
        // An unsafe path, such as one with ':' or a reserved name like "con.js", is skipped. A
        // skipped folder is never listed, so everything below it is left out too.
        if (!check_safe_relative_path_strict(relative))
            continue;
        switch (entry_kind(entry)) {
        case EntryKind::Folder: {
            auto entries = list_bundle_contents(entry);
            if (!entries)
                return std::unexpected(std::move(entries.error()));
            // The child's relative path becomes the prefix of everything found inside it.
            stack.push_back(Frame{std::move(*entries), 0, std::move(relative)});
            break; // `frame` may dangle now; the loop takes the new top
        }
        case EntryKind::File: {
            auto text = read_text_file(entry, "Could not read bundle file");
            if (!text)
                return std::unexpected(std::move(text.error()));
            // A key already in `files` before the call is overwritten by the file read now.
            files.insert_or_assign(std::move(relative), std::move(*text));
            break;
        }
        default:
            break; // links, unreadable entries and special files
        }
    }
    return {};
}

std::expected<std::vector<ComponentDocument>, FieldReadError>
read_bundle_folders(MetadataType type, const std::filesystem::path& source_folder) {
    std::vector<ComponentDocument> documents;
    const SourceLayout& layout = type.descriptor().source_layout;
    // Types without the bundle layout get an empty success.
    if (layout.kind != SourceLayout::Kind::BundleFolder)
        return documents;
    const auto root = source_folder / platform::path_from_text(layout.folder);
    // A root that is a plain file, a link or missing yields no bundles.
    if (entry_kind(root) != EntryKind::Folder)
        return documents;
    auto listed = list_folder(root, "Could not list bundle directory",
                              "Could not read bundle directory entry");
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    auto folders = std::move(*listed);
    // Each entry's kind is looked at with its reading below, on the reading threads.
    std::erase_if(folders, [](const auto& entry) { return !is_bundle_name(entry_name(entry)); });
    sort_by_name_bytes(folders);
    return make_folder_documents_in_parallel(
        folders, [&](const std::filesystem::path& folder) -> MadeDocument {
            ComponentDocument document;
            // Files go straight into the document's map. An error from any file of any bundle
            // becomes the result.
            if (auto read = read_bundle_files(folder, std::nullopt, document.bundle_files); !read) {
                return std::unexpected(std::move(read.error()));
            }
            // A folder with no readable plain file, such as an empty one or one holding only
            // links, gives no document.
            if (document.bundle_files.empty())
                return std::nullopt;
            // The document is named by its folder, and its `text` and `properties` stay empty.
            document.name = entry_name(folder);
            document.metadata_type = type;
            document.path = folder;
            return document;
        });
}

} // namespace wrenfold
