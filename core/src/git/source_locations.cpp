#include "git/source_locations.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "git/sfdx_project.h"
#include "metadata_types/metadata_type.h"
#include "metadata_types/type_catalogue.h"

namespace wrenfold::git {

bool is_metadata_type_folder(std::string_view name) {
    static const std::set<std::string_view, std::less<>> folders = [] {
        // Besides the catalogue's folders, those of the types whose files are free-form trees
        // of their own: what they hold is never another type's source.
        std::set<std::string_view, std::less<>> found = {
            "objects",   "layouts",       "flows",      "staticresources",
            "documents", "contentassets", "experiences"};
        for (const MetadataType type : all_metadata_types()) {
            if (type.tag() == MetadataType::Tag::DataRecord) {
                continue;
            }
            const SourceLayout& layout = type.descriptor().source_layout;
            // Object sub-folders ("listViews") stand only inside an object's folder.
            if (layout.kind != SourceLayout::Kind::ObjectSubfolderFile && !layout.folder.empty()) {
                found.insert(layout.folder);
            }
        }
        return found;
    }();
    return folders.contains(name);
}

GitResult<SourceIndex> SourceIndex::read(const RepositorySource& source,
                                         std::span<const std::string> directories) {
    SourceIndex index;
    index.directories_.assign(directories.begin(), directories.end());
    for (std::size_t d = 0; d < directories.size(); ++d) {
        auto listed = list_repository_entries(source, directories[d]);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        for (const ListedFile& file : *listed) {
            for_each_source_split(file.path, directories[d],
                                  [&](std::string_view root, std::string_view rel) {
                                      index.by_relative_path_.emplace(
                                          std::string(rel), Entry{d, std::string(root), file});
                                      return false;
                                  });
        }
    }
    return index;
}

std::vector<SourceCopy> SourceIndex::copies_of(std::string_view candidate) const {
    std::vector<SourceCopy> copies;
    const auto add = [&copies](const Entry& entry) {
        auto copy = std::find_if(copies.begin(), copies.end(), [&](const SourceCopy& c) {
            return c.directory == entry.directory && c.root == entry.root;
        });
        if (copy == copies.end()) {
            copies.push_back(SourceCopy{entry.directory, entry.root, {}});
            copy = std::prev(copies.end());
        }
        copy->files.push_back(entry.file);
    };
    const auto [first, last] = by_relative_path_.equal_range(candidate);
    for (auto it = first; it != last; ++it) {
        add(it->second);
    }
    const std::string folder = std::string(candidate) + "/";
    for (auto it = by_relative_path_.lower_bound(folder);
         it != by_relative_path_.end() && it->first.starts_with(folder); ++it) {
        add(it->second);
    }
    const auto rank = [this](const SourceCopy& copy) {
        return std::tuple(copy.directory,
                          copy.root != join_main_default(directories_[copy.directory]),
                          std::string_view(copy.root));
    };
    std::sort(copies.begin(), copies.end(),
              [&](const SourceCopy& a, const SourceCopy& b) { return rank(a) < rank(b); });
    for (SourceCopy& copy : copies) {
        std::sort(copy.files.begin(), copy.files.end());
    }
    return copies;
}

std::vector<std::string_view> SourceIndex::files_in(std::string_view folder) const {
    std::vector<std::string_view> files;
    const std::string prefix = std::string(folder) + "/";
    for (auto it = by_relative_path_.lower_bound(prefix);
         it != by_relative_path_.end() && it->first.starts_with(prefix); ++it) {
        const std::string_view relative = it->first;
        if (relative.find('/', prefix.size()) == std::string_view::npos &&
            (files.empty() || files.back() != relative)) {
            files.push_back(relative);
        }
    }
    return files;
}

} // namespace wrenfold::git
