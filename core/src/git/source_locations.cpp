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
        index.files_.reserve(index.files_.size() + listed->size());
        for (ListedFile& file : *listed) {
            const std::size_t at = index.files_.size();
            const std::string_view path = file.path;
            for_each_source_split(
                path, directories[d], [&](std::string_view, std::string_view rel) {
                    index.by_relative_path_.push_back(
                        Entry{d, at, static_cast<std::size_t>(rel.data() - path.data())});
                    return false;
                });
            index.files_.push_back(std::move(file));
        }
    }
    std::stable_sort(index.by_relative_path_.begin(), index.by_relative_path_.end(),
                     [&index](const Entry& a, const Entry& b) {
                         return index.relative_of(a) < index.relative_of(b);
                     });
    return index;
}

std::string_view SourceIndex::relative_of(const Entry& entry) const {
    return std::string_view(files_[entry.file].path).substr(entry.rel_offset);
}

std::string_view SourceIndex::root_of(const Entry& entry) const {
    return std::string_view(files_[entry.file].path).substr(0, entry.rel_offset - 1);
}

std::vector<SourceIndex::Entry>::const_iterator
SourceIndex::first_at_or_after(std::string_view text) const {
    return std::partition_point(by_relative_path_.begin(), by_relative_path_.end(),
                                [&](const Entry& entry) { return relative_of(entry) < text; });
}

std::vector<SourceCopy> SourceIndex::copies_of(std::string_view candidate) const {
    std::vector<SourceCopy> copies;
    const auto add = [&](const Entry& entry) {
        const std::string_view root = root_of(entry);
        auto copy = std::find_if(copies.begin(), copies.end(), [&](const SourceCopy& c) {
            return c.directory == entry.directory && c.root == root;
        });
        if (copy == copies.end()) {
            copies.push_back(SourceCopy{entry.directory, std::string(root), {}});
            copy = std::prev(copies.end());
        }
        copy->files.push_back(files_[entry.file]);
    };
    for (auto it = first_at_or_after(candidate);
         it != by_relative_path_.end() && relative_of(*it) == candidate; ++it) {
        add(*it);
    }
    const std::string folder = std::string(candidate) + "/";
    for (auto it = first_at_or_after(folder);
         it != by_relative_path_.end() && relative_of(*it).starts_with(folder); ++it) {
        add(*it);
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
    for (auto it = first_at_or_after(prefix);
         it != by_relative_path_.end() && relative_of(*it).starts_with(prefix); ++it) {
        const std::string_view relative = relative_of(*it);
        if (relative.find('/', prefix.size()) == std::string_view::npos &&
            (files.empty() || files.back() != relative)) {
            files.push_back(relative);
        }
    }
    return files;
}

} // namespace wrenfold::git
