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
    std::optional<std::string> filename; // names the file whose path ends with it at a "/"
    std::optional<std::string> glob;     // names the files whose path matches "**/" + glob
    std::optional<std::string> string_to_replace;
    bool uses_regex = false; // "regexToReplace": any file it names may change

    bool operator==(const TextReplacement&) const = default;
};

struct ProjectReplacements {
    std::vector<TextReplacement> entries;
    // The project file holds "replacements" in a shape that cannot be read (not an array of
    // objects, or an entry's member of the wrong kind): what the CLI would send is unknown.
    bool unreadable = false;

    bool operator==(const ProjectReplacements&) const = default;
};

} // namespace wrenfold
