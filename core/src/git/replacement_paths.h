// Which files an entry of sfdx-project.json's "replacements" names, matched as the Salesforce CLI
// matches them, and whether the CLI would change a file's text when it deploys it. The comparison
// asks this of every file a row would send from a repository to an org.
//
// The CLI tests each file of a component by its absolute path in the project on disk (on Windows
// "C:/..." with "/"): `filename` names the paths that end with it, a plain suffix; `glob` names
// the paths its glob library matches against "**/" followed by the glob, with that library's
// default options. Where this matcher cannot tell what the CLI would do, it names the file: a
// file wrongly taken for untouched would reach the org with the repository's placeholders.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/user_data_dir.h"
#include "model/project_replacements.h"

namespace wrenfold::git {

// Whether `path` ends with `filename`, a plain suffix ("A.cls" names ".../BA.cls", "" every
// path). A filename written from the project folder ("./force-app/...") names the path that
// ends with the rest after a "/" too: the CLI never matches it, but that is what its writer meant.
bool filename_names(std::string_view filename, std::string_view path);

// An entry's glob, compiled once: it names the paths that match "**/" followed by the glob, as
// the CLI's glob library takes it. The path and the pattern are cut into segments at every run
// of "/"; a segment "x" followed by ".." drops both. "**" as a whole segment stands for any
// number of segments, "*" for any run within a segment, "?" for one UTF-16 unit, "{a,b}" for
// either text; neither "*", "?" nor "**" enters a segment that begins with ".". A glob with other
// syntax ("[", "]", "(", ")", "\", a leading "!", "${", a brace without a "," or one inside
// another, an unmatched brace), more than 64 texts from its braces, or one longer than the
// library takes, names every path. Matching is linear in the path's length.
class ReplacementGlob {
public:
    explicit ReplacementGlob(std::string_view glob);

    bool matches(std::string_view path) const;

private:
    enum class Step : unsigned char {
        Unit,   // the one UTF-16 unit `unit`
        AnyOne, // "?"
        AnyRun, // "*"
    };
    struct Token {
        Step step = Step::Unit;
        char16_t unit = 0;
    };
    // One segment of the pattern.
    struct Part {
        bool globstar = false;
        bool no_leading_dot = false; // begins with "*" or "?"
        bool stars_only = false;     // never matches an empty segment
        std::vector<Token> tokens;
    };
    static std::vector<Part> parts_of(std::string_view pattern);
    static bool part_matches(const Part& part, std::u16string_view segment);
    static bool run(std::span<const Part> parts, std::span<const std::u16string> segments);

    bool names_every_path_ = false;
    std::vector<std::vector<Part>> alternatives_;
};

// A project's replacement entries with their globs compiled.
class ReplacementMatcher {
public:
    explicit ReplacementMatcher(std::span<const TextReplacement> entries);

    // Whether the CLI would change the file at the absolute `path` holding `text` as it deploys
    // it: an entry names the path and its string to replace occurs in the text, or the entry
    // replaces by a regular expression (which no one but the CLI evaluates), or it has neither
    // (the CLI then puts the value between every two characters), or an entry written with a
    // lone surrogate escape could name it.
    bool changes(std::string_view path, std::string_view text) const;

private:
    struct Entry {
        TextReplacement replacement;
        std::optional<ReplacementGlob> glob;
        // Its filename or glob held a lone surrogate escape (read as U+FFFD): it names every
        // file whose name holds a character outside the BMP, whatever the text.
        bool may_hold_half = false;
    };
    std::vector<Entry> entries_;
};

// A folder's path as the CLI writes the paths below it: on Windows "\" as "/" and without the
// "\\?\" of a long path; no "/" at the end unless it is the root.
std::string cli_path_form(std::string_view native_path, PlatformRules rules);

// The forms of the project folder `top_level` (the repository's top-level folder on disk, also
// for a branch that is not checked out: that is where the CLI would run) under which the CLI may
// see it: the path with every link resolved, the absolute path as given when that differs, and
// the folder the user chose (`chosen`, the top level or a folder below it, as given) less the
// folders it lies below the top level. An empty `top_level` takes `chosen` for it.
std::vector<std::string> cli_project_folders(const std::filesystem::path& top_level,
                                             const std::filesystem::path& chosen);

// The absolute path the CLI tests for the file at `repository_path` below `folder`.
std::string cli_file_path(std::string_view folder, std::string_view repository_path);

} // namespace wrenfold::git
