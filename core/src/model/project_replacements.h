// The texts a Salesforce DX project's sfdx-project.json asks the CLI to replace in the files it
// deploys ("replacements"). A repository side's project file gives them; the comparison keeps a
// row from an org when the org would receive such a file as the repository holds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wrenfold {

// One entry: which files it names and what in them it replaces. The value put in place (from an
// environment variable or a file) and the condition on the environment never matter here: only
// the CLI's own deploy applies them.
struct TextReplacement {
    // Which files it names, by their absolute path (`git::ReplacementMatcher`); none where the
    // project file gives no text.
    std::optional<std::string> filename; // the paths that end with it
    std::optional<std::string> glob;     // the paths that match "**/" + glob
    // Neither this nor "regexToReplace": the CLI changes every file the entry names.
    std::optional<std::string> string_to_replace;
    bool uses_regex = false; // "regexToReplace": any file it names may change

    bool operator==(const TextReplacement&) const = default;
};

struct ProjectReplacements {
    std::vector<TextReplacement> entries;
    // The project file holds "replacements" in a shape the CLI stops on (neither an array nor
    // null, a null entry, or an entry's string or regular expression to replace that is no text):
    // what the CLI would send is unknown.
    bool unreadable = false;

    bool operator==(const ProjectReplacements&) const = default;
};

} // namespace wrenfold
