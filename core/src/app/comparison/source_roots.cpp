/*
 * Lists the files each comparison row's document gives the deploy, by their paths below the source
 * folder, and maps them through a repository source's paths. source_roots_of keeps a row's root
 * only when all its named files hang from the same repository folder. executable_files_of keeps
 * the named files the repository marks executable. Both return at once, without listing any row's
 * files, when their map or set is empty.
 */
#include "app/comparison/source_roots.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/name_checks.h"

namespace wrenfold {

std::vector<RowSourceFile> row_source_files(const ComparisonRow& row,
                                            const std::filesystem::path& source_folder) {
    const ComponentDocument& document = *row.component;
    std::vector<RowSourceFile> files;
    // A bundle's document is its folder, whose files follow.
    std::optional<std::string> relative;
    // The path components below source_folder, joined with "/": a sidecar at
    // <folder>/classes/A.cls-meta.xml gives "classes/A.cls-meta.xml", and a bundle folder
    // <folder>/lwc/card gives "lwc/card".
    if (const auto names = names_below(source_folder, document.path)) {
        relative = fmt::format("{}", fmt::join(*names, "/"));
        files.push_back(RowSourceFile{*relative, row.component.text()});
    }
    // The code file keeps its own relative path, so it is listed even when the document lies
    // outside the folder.
    if (document.code_file) {
        files.push_back(RowSourceFile{document.code_file->relative_path, document.code_file->text});
    }
    // Bundle files are placed below the document's path, so "card.js" in lwc/card becomes
    // "lwc/card/card.js".
    if (relative) {
        for (const auto& [inside, text] : document.bundle_files) {
            files.push_back(RowSourceFile{*relative + "/" + inside, text});
        }
    }
    return files;
}

std::optional<std::string> source_root_of(std::string_view repository_path,
                                          std::string_view relative) {
    // Needs at least one character and a slash before the relative part.
    // "rollup/core/classes/A.cls" (25 chars) with "classes/A.cls" (13) keeps the first 25 - 13 - 1
    // = 11 chars, "rollup/core"; "pkg/myclasses/A.cls" fails the slash test.
    if (relative.empty() || repository_path.size() <= relative.size() + 1 ||
        !repository_path.ends_with(relative) ||
        repository_path[repository_path.size() - relative.size() - 1] != '/') {
        return std::nullopt;
    }
    return std::string(repository_path.substr(0, repository_path.size() - relative.size() - 1));
}

std::map<ComponentKey, std::string>
source_roots_of(const std::vector<ComparisonRow>& rows,
                const std::map<std::string, std::string>& repository_paths,
                const std::filesystem::path& source_folder) {
    std::map<ComponentKey, std::string> roots;
    if (repository_paths.empty()) {
        return roots;
    }
    for (const ComparisonRow& row : rows) {
        std::optional<std::string> root;
        // Files the map does not name are skipped without breaking agreement; a named file with no
        // root, or with a root unlike an earlier one, drops the row.
        bool agreed = true;
        for (const RowSourceFile& file : row_source_files(row, source_folder)) {
            const auto found = repository_paths.find(file.relative);
            if (found == repository_paths.end()) {
                continue;
            }
            std::optional<std::string> own = source_root_of(found->second, file.relative);
            if (!own || (root && *root != *own)) {
                agreed = false;
                break;
            }
            root = std::move(own);
        }
        // A row with no named file has no root and no entry; emplace keeps the first root for a
        // duplicate key.
        if (agreed && root) {
            roots.emplace(row.key(), std::move(*root));
        }
    }
    return roots;
}

std::map<ComponentKey, std::set<std::string>>
executable_files_of(const std::vector<ComparisonRow>& rows,
                    const std::set<std::string>& executable_paths,
                    const std::filesystem::path& source_folder) {
    std::map<ComponentKey, std::set<std::string>> files;
    if (executable_paths.empty()) {
        return files;
    }
    for (const ComparisonRow& row : rows) {
        for (RowSourceFile& file : row_source_files(row, source_folder)) {
            if (executable_paths.contains(file.relative)) {
                // The entry is made on the first match; the path moves out of the temporary file
                // list, which is not used again.
                files[row.key()].insert(std::move(file.relative));
            }
        }
    }
    return files;
}

} // namespace wrenfold
