// Where a repository side keeps its components. A Salesforce DX project may keep metadata in any
// folder of a package directory, not only in "main/default": a type's files are found by their
// type folder ("classes", "lwc", "objects", ...) and suffix wherever that folder stands below a
// package directory, as the Salesforce CLI resolves source. The listing and the export of a side
// read it through the index here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository_commands.h"

namespace wrenfold::git {

// Whether a folder of this name holds one metadata type's files wherever it stands ("classes",
// "lwc", "objects", "staticresources", ...).
bool is_metadata_type_folder(std::string_view name);

// Calls `visit(root, rel)` for each split of `path` (a file below `directory`, "/"-separated) into
// a folder and the part below it, the shallowest folder first, until `visit` returns true. The
// first split whose `rel` starts with a type folder is the last: what lies below a type folder is
// that type's (a static resource may hold folders named like other types).
template <typename Visit>
void for_each_source_split(std::string_view path, std::string_view directory, Visit&& visit) {
    if (path.size() <= directory.size() + 1 || !path.starts_with(directory) ||
        path[directory.size()] != '/') {
        return;
    }
    for (std::size_t slash = directory.size(); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        const std::string_view rel = path.substr(slash + 1);
        if (visit(path.substr(0, slash), rel) ||
            is_metadata_type_folder(rel.substr(0, rel.find('/')))) {
            return;
        }
    }
}

// One copy of a component's candidate path: the folder it stands in and its files (the path
// itself, or everything below it) in path order, with their blob ids at a ref.
struct SourceCopy {
    std::size_t directory = 0; // index into the package directories
    std::string root;
    std::vector<ListedFile> files;
};

class SourceIndex {
public:
    // Lists the files below each package directory, one git run per directory.
    static GitResult<SourceIndex> read(const RepositorySource& source,
                                       std::span<const std::string> directories);

    // The copies of `candidate` (relative to a root), the one to use first: the earliest package
    // directory, within it "main/default" before other folders, then folders in byte order.
    std::vector<SourceCopy> copies_of(std::string_view candidate) const;

    // The paths (relative to a root) of the files directly in `folder` under any root, each once,
    // ascending.
    std::vector<std::string_view> files_in(std::string_view folder) const;

private:
    // One way to read a listed file's path: the root it stands in and the path below that root.
    // A file is read several ways (below "force-app", below "force-app/main", ...); the entry
    // holds no text of its own, only where the path below the root starts.
    struct Entry {
        std::size_t directory;
        std::size_t file;       // into `files_`
        std::size_t rel_offset; // where the path below the root starts in the file's path
    };
    std::string_view relative_of(const Entry& entry) const;
    std::string_view root_of(const Entry& entry) const;
    // The first entry whose path below its root does not sort before `text`.
    std::vector<Entry>::const_iterator first_at_or_after(std::string_view text) const;

    std::vector<std::string> directories_;
    std::vector<ListedFile> files_;
    // By the path below the root; the entries of one path in the order they were listed.
    std::vector<Entry> by_relative_path_;
};

} // namespace wrenfold::git
