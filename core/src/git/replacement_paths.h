// Which files an entry of sfdx-project.json's "replacements" names, matched as the Salesforce CLI
// matches them against a file's path from the repository's root, and whether the CLI would change
// a file's text when it deploys it. The comparison asks this of every file a row would send from
// a repository to an org.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/project_replacements.h"

namespace wrenfold::git {

// Whether `path` ends with `filename` where a path segment starts: the whole path, or the part
// after one of its "/". A leading "./" of the filename is passed over; an empty one names nothing.
bool filename_names(std::string_view filename, std::string_view path);

// An entry's glob, compiled once: it names the paths that match "**/" followed by the glob. "*"
// matches within one path segment, "**" as a whole segment any number of segments, "?" one
// character other than "/", and "{a,b}" either text. A glob with any other syntax ("[", "]",
// "(", ")", "\", a leading "!", a brace without a "," or one inside another, an unmatched brace)
// or more than 64 texts from its braces names every path: what the CLI would take is not known
// here, so no file may pass for untouched. Matching is linear in the path's length.
class ReplacementGlob {
public:
    explicit ReplacementGlob(std::string_view glob);

    bool matches(std::string_view path) const;

private:
    enum class Step : unsigned char {
        Character,  // the one character of `text`
        AnyOne,     // "?"
        AnyInName,  // "*": any run without "/"
        SkipOrRun,  // the start of "**/": on to the run, or past it
        RunToSlash, // the rest of "**/": any run that ends with "/"
        AnyRest,    // a last "**": whatever follows
    };
    struct Token {
        Step step = Step::Character;
        std::string text;
    };
    static std::vector<Token> tokens_of(std::string_view pattern);
    static bool run(std::span<const Token> tokens, std::string_view path);

    bool names_every_path_ = false;
    std::vector<std::vector<Token>> alternatives_;
};

// A project's replacement entries with their globs compiled.
class ReplacementMatcher {
public:
    explicit ReplacementMatcher(std::span<const TextReplacement> entries);

    // Whether the CLI would change the file at `path` holding `text` as it deploys it: an entry
    // names the path and either the text holds the entry's string to replace or the entry
    // replaces by a regular expression (which no one but the CLI evaluates).
    bool changes(std::string_view path, std::string_view text) const;

private:
    struct Entry {
        TextReplacement replacement;
        std::optional<ReplacementGlob> glob;
    };
    std::vector<Entry> entries_;
};

} // namespace wrenfold::git
