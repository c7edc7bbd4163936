/*
 * Blocks deployable rows whose files the CLI would rewrite through sfdx-project.json replacements
 * as it deploys. For each row, the code walks the row's source files in deploy order and maps each
 * to its repository path. It asks the replacement matcher about that path under every form of the
 * project folder, and the first file that would change names the block. Replacements that cannot
 * be read instead block every deployable row, with a single warning.
 */
#include "app/comparison/replacement_verdict.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/comparison/source_roots.h"
#include "domain/unicode_text.h"
#include "git/replacement_paths.h"

namespace wrenfold {
namespace {

// The repository path of the first file of the row the CLI would change, if any.
const std::string* first_replaced_file(const ComparisonRow& row,
                                       const git::ReplacementMatcher& matcher,
                                       const std::map<std::string, std::string>& repository_paths,
                                       const std::filesystem::path& source_folder,
                                       std::span<const std::string> project_folders) {
    // A file with no repository path was not copied from the repository, so no replacement of the
    // repository's can apply to it.
    const auto replaced = [&](const std::string& relative,
                              std::string_view text) -> const std::string* {
        const auto found = repository_paths.find(relative);
        if (found == repository_paths.end()) {
            return nullptr;
        }
        // The CLI tests absolute paths, so a change under any form the project folder may take,
        // such as through a link or resolved, counts.
        const bool changes = std::ranges::any_of(project_folders, [&](const std::string& folder) {
            return matcher.changes(git::cli_file_path(folder, found->second), text);
        });
        return changes ? &found->second : nullptr;
    };
    // Files come in deploy order, so the metadata document is checked before the code file and
    // before the bundle files.
    for (const RowSourceFile& file : row_source_files(row, source_folder)) {
        if (const std::string* found = replaced(file.relative, file.text)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

void mark_replaced_text_rows(std::vector<ComparisonRow>& rows,
                             const ProjectReplacements& replacements,
                             const std::map<std::string, std::string>& repository_paths,
                             const std::filesystem::path& source_folder,
                             std::span<const std::string> project_folders,
                             DependencyWarnings& warnings) {
    // Readable replacements with no entries cannot change any file, so no row is looked at.
    if (!replacements.unreadable && replacements.entries.empty()) {
        return;
    }
    if (replacements.unreadable) {
        // The warning is pushed once here, outside the row loop.
        push_dependency_warning(warnings, std::string(kUnreadableReplacementsText));
    }
    const git::ReplacementMatcher matcher(replacements.entries);
    for (ComparisonRow& row : rows) {
        // An already blocked row keeps its earlier reason.
        if (!row.deployable) {
            continue;
        }
        // This check comes before the scope test, so permission and record rows are blocked too
        // when the replacements are unknown.
        if (replacements.unreadable) {
            row.deployable = false;
            row.block_reason = std::string(kUnreadableReplacementsText);
        } else if (row.scope == DeployScope::PermissionsOnly || row.scope == DeployScope::Records) {
            continue;
        } else if (const std::string* file = first_replaced_file(row, matcher, repository_paths,
                                                                 source_folder, project_folders)) {
            row.deployable = false;
            row.block_reason =
                fmt::format(fmt::runtime(kReplacedTextText), replace_control_characters(*file));
        }
    }
}

} // namespace wrenfold
