// The verdict on rows whose files a repository's sfdx-project.json has the CLI change as it
// deploys ("replacements"): sent from here, the org would receive the placeholders the repository
// holds. The builder of a comparison with a git side runs it after the other verdicts, for a
// repository source and an org target only; a repository target replaces at its own deploy.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dependency/dependency_warnings.h"
#include "model/comparison_row.h"
#include "model/project_replacements.h"

namespace wrenfold {

inline constexpr std::string_view kReplacedTextText =
    "sfdx-project.json replaces text in {} when the CLI deploys it; sent from here the org would "
    "receive the text as the repository holds it.";
inline constexpr std::string_view kUnreadableReplacementsText =
    "sfdx-project.json's replacements cannot be read, so what the CLI would send is unknown.";

// Blocks a deployable row that sends files (not a permission or record row) when one of them
// is a file the CLI would change (`git::ReplacementMatcher`), naming the first by its path in the
// repository. A row's files are those its source document gives the deploy, in the deploy's
// order: the metadata document, the code file, then the bundle's files; `repository_paths` maps
// their paths below `source_folder` to the repository's. The CLI tests a file by its absolute
// path: each of `project_folders` (`git::cli_project_folders`) is a form the repository's folder
// may take for it, and a file the CLI would change under any of them counts. Replacements that
// cannot be read block every deployable row, permission rows too, with that text, told once among
// the warnings.
void mark_replaced_text_rows(std::vector<ComparisonRow>& rows,
                             const ProjectReplacements& replacements,
                             const std::map<std::string, std::string>& repository_paths,
                             const std::filesystem::path& source_folder,
                             std::span<const std::string> project_folders,
                             DependencyWarnings& warnings);

} // namespace wrenfold
