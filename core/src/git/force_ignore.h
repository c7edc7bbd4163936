// What a Salesforce DX project's ".forceignore" leaves out, read as the Salesforce CLI reads it:
// the nearest file at or above each package directory, its patterns relative to its own folder,
// in gitignore form with letter case not counting, after the CLI's own default patterns. The
// source index leaves such files out of every side, and the branch writer never writes one.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository_commands.h"

namespace wrenfold::git {

// The name of the file and the patterns the CLI puts before its text.
inline constexpr std::string_view kForceIgnoreName = ".forceignore";
inline constexpr std::string_view kForceIgnoreDefaults =
    "**/*.dup\n**/.*\n**/package2-descriptor.json\n**/package2-manifest.json\n";

// One ".forceignore" of a side.
struct ForceIgnoreFile {
    std::string path; // from the repository's top folder, "/"-separated
    std::string text; // as the side keeps it
    // A folder stands at the path (or a link to one): as for the CLI, it ends the search upward
    // and leaves nothing out of its own; the side's index still leaves out what the defaults name,
    // as for a side without a file (`left_out_by_defaults`).
    bool folder = false;

    bool operator==(const ForceIgnoreFile&) const = default;
};

// Whether the defaults alone leave out `path` ("/"-separated): what the CLI leaves out of a side
// that no ".forceignore" of its own governs, once its files are in one of our temporary projects,
// each of which holds an empty ".forceignore" (any folder named ".*", "*.dup" or after a package2
// file leaves out all below it).
bool left_out_by_defaults(std::string_view path);

// The paths at which a ".forceignore" may govern the package directories: every folder at or
// above each of them up to the top folder, each once, the top folder's first, then ascending.
std::vector<std::string> force_ignore_candidates(std::span<const std::string> directories);

// The patterns git matches for `text`: the defaults, then the file's lines (a byte-order mark
// that opens a line is no part of its pattern) as the CLI's matcher reads them. A line loses its
// trailing run of JavaScript white space (a tab, a no-break space; one a backslash escapes
// becomes one escaped space), and each letter beyond ASCII is written as the one a
// case-insensitive JavaScript regular expression compares it by, one UTF-16 unit at a time
// (`left_out` writes the paths so too; git folds ASCII itself). Where git's wildcards read
// otherwise ("?" and bracket classes take bytes, "!" and "^" open a negated class, "***/" is
// "**/"), a line is written as the lines that together match what the CLI's matcher matches.
std::string force_ignore_patterns(std::string_view text);

// Whether one answer line of `git check-ignore --verbose --non-matching` says the path is left
// out: a pattern matched and it is no negation ("!pattern" takes the path back in); none for
// a line of another form.
std::optional<bool> answer_leaves_out(std::string_view line);

class ForceIgnore {
public:
    ForceIgnore();
    // The files the side keeps among `force_ignore_candidates`.
    explicit ForceIgnore(std::vector<ForceIgnoreFile> files);

    // The side's files for its package directories, from its own tree: from disk for the working
    // tree, at the ref through one `ls-tree` and, when a file is kept, one `cat-file --batch`.
    // A symbolic link is read through, as the CLI reads it: on disk the file it leads to, at the
    // ref the blob its target's path names there (one more `ls-tree` for a target the listing
    // did not name). A link that leads nowhere is passed over (the next file up governs); one
    // that leaves the repository is not followed either, and a note says so.
    static GitResult<ForceIgnore> read(const RepositorySource& source,
                                       std::span<const std::string> directories);
    // The same at the ref from a listing that named the candidates too (links among them, and
    // the files of a folder of that name): only a kept file costs a git run (one `cat-file
    // --batch` for all). The listing's other files are passed over.
    static GitResult<ForceIgnore> read_listed(const RepositorySource& source,
                                              std::span<const std::string> candidates,
                                              std::span<const ListedFile> listed);

    bool empty() const { return files_.empty(); }
    const std::vector<ForceIgnoreFile>& files() const { return files_; }
    // What a listing of the side tells: the links that were not followed.
    const std::vector<std::string>& notes() const { return notes_; }

    // The file whose patterns apply to `path` (from the top folder): the nearest one at or above
    // it; null for none.
    const ForceIgnoreFile* file_for(std::string_view path) const;

    // For each of `paths` (files, from the top folder), whether the project leaves it out. Git's
    // own matcher decides: one `git check-ignore` per file that governs any of them, fed the
    // paths on its standard input, in an empty repository of a private temporary folder, so that
    // neither the user's ".gitignore" nor any exclude file of theirs joins in. No git at all
    // without a file. The project file at the top folder is never left out: the CLI reads it
    // whatever the patterns say. Each git keeps running for later questions (the planner asks
    // about the files it places after the listing was asked about) until the last copy of this
    // ForceIgnore goes; one asked with another runner starts again.
    GitResult<std::vector<bool>> left_out(const GitRunner& runner, const CancelCheck& cancel,
                                          std::span<const std::string_view> paths) const;

private:
    struct Matchers;

    std::vector<ForceIgnoreFile> files_; // by path, deepest folder last
    std::vector<std::string> notes_;
    // Shared by the copies, which hold the same files.
    std::shared_ptr<Matchers> matchers_;
};

// Whether the link the ref stores at `link`, whose target text is `target`, leads to nothing the
// ref keeps (through links that lead on, too many of them or a loop leading nowhere); a target
// outside the repository is not known here and gives false.
GitResult<bool> stored_link_leads_nowhere(const RepositorySource& source, std::string_view link,
                                          std::string target);

// The note of a ".forceignore" at `path` that is a link leaving the repository.
std::string outside_link_note(std::string_view path);

// The text that refuses to write `path`, which `file` leaves out.
std::string left_out_write_text(std::string_view path, const ForceIgnoreFile& file);
// The same at the review, before anything is written.
std::string left_out_review_text(std::string_view path, const ForceIgnoreFile& file);

} // namespace wrenfold::git
