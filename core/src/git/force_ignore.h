// What a Salesforce DX project's ".forceignore" leaves out, read as the Salesforce CLI reads it:
// the nearest file at or above each package directory, its patterns relative to its own folder,
// after the CLI's own default patterns, decided in-process by a port of the CLI's matcher. The
// source index leaves such files out of every side, and the branch writer never writes one.
// Where no file governs a side, or the one found cannot be read, the defaults still apply (the
// CLI there leaves nothing out, but the review never shows what is not sent, and a side read
// through the defaults could never settle a bundle that keeps a dot-file); of the file that
// cannot be read a note says so.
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
    "**/*.dup\n**/.*\n!.sf\n**/.sf/**\n!**/.sf/orgs\n!**/.sf/orgs/**\n**/.sf/orgs/*/**\n"
    "!**/.sf/orgs/*/remoteMetadata\n!**/.sf/orgs/*/remoteMetadata/**\n"
    "**/package2-descriptor.json\n**/package2-manifest.json\n";

// One ".forceignore" of a side.
struct ForceIgnoreFile {
    std::string path; // from the repository's top folder, "/"-separated
    std::string text; // as the side keeps it
    // Nothing was read at the path: a folder stands there (or a link to one), or a file that
    // cannot be read (`UnreadFile`). As for the CLI, it ends the search upward and leaves nothing
    // out of its own; the side's index still leaves out what the defaults name, as for a side
    // without a file (`left_out_by_defaults`).
    bool unread = false;

    bool operator==(const ForceIgnoreFile&) const = default;
};

// Whether the defaults alone leave out `path` ("/"-separated): what the CLI leaves out of a side
// that no ".forceignore" of its own governs, once its files are in one of our temporary projects,
// each of which holds an empty ".forceignore" (a folder left out leaves out all below it).
bool left_out_by_defaults(std::string_view path);

// The paths at which a ".forceignore" may govern the package directories: every folder at or
// above each of them up to the top folder, each once, the top folder's first, then ascending.
std::vector<std::string> force_ignore_candidates(std::span<const std::string> directories);

// What stands at a candidate's path where no text could be read from it, and why.
struct UnreadFile {
    enum class Kind { Folder, NamedPipe, NotRegular, Refused };
    std::string path; // from the repository's top folder, "/"-separated
    Kind kind = Kind::Refused;
    std::string reason; // the system's, for `Refused`; may be empty
};

class ForceIgnore {
public:
    ForceIgnore();
    // The files the side keeps among `force_ignore_candidates` of the package `directories` (as
    // the project names them), and what their reading notes.
    explicit ForceIgnore(std::vector<ForceIgnoreFile> files,
                         std::vector<std::string> directories = {},
                         std::vector<std::string> notes = {});

    // The side's files for its package directories, from its own tree: from disk for the working
    // tree, at the ref through one `ls-tree` and, when a file is kept, one `cat-file --batch`.
    // A file a sparse checkout keeps off the disk is read from the index, as the project file is
    // (`list_kept_off_disk`: one `ls-files` for all the candidates the disk lacks, and one
    // `cat-file --batch`); one the user deleted stays deleted, as the CLI sees it.
    // A symbolic link is read through, as the CLI reads it: on disk the file it leads to, at the
    // ref the blob its target's path names there (one more `ls-tree` for a target the listing
    // did not name). A link that leads nowhere is passed over (the next file up governs); one
    // that leaves the repository is not followed either, and a note says so. What stands at its
    // path but cannot be read (a folder, a named pipe, a file the system refuses) ends the search
    // as the CLI's does, and a note names what the CLI then does and what applies here. A file
    // over the size limit, which the CLI reads and applies, refuses the side: read without it,
    // the side would hold what the file leaves out.
    static GitResult<ForceIgnore> read(const RepositorySource& source,
                                       std::span<const std::string> directories);
    // The same from a listing that named the candidates of `directories` too (links among them,
    // and the files of a folder of that name): at the ref only a kept file costs a git run (one
    // `cat-file --batch` for all). In the working tree the listing tells which candidates the
    // disk lacks the index holds: only one it names as tracked and gone costs the `ls-files`.
    // The listing's other files are passed over.
    static GitResult<ForceIgnore> read_listed(const RepositorySource& source,
                                              std::span<const std::string> directories,
                                              std::span<const ListedFile> listed);

    bool empty() const { return files_.empty(); }
    const std::vector<ForceIgnoreFile>& files() const { return files_; }
    // What a listing of the side tells: the links that were not followed, what could not be
    // read, and the lines the CLI's matcher cannot compile or this one does not read.
    std::vector<std::string> notes() const;

    // The file whose patterns apply to `path` (from the top folder): the nearest one at or above
    // it; null for none.
    const ForceIgnoreFile* file_for(std::string_view path) const;

    // The package directories (as the project names them, in its order) that the file at `path`
    // governs: those whose nearest file at or above them it is.
    std::vector<std::string> governed_by(std::string_view path) const;

    // For each of `paths` (files, from the top folder), whether the project leaves it out, as
    // the CLI's matcher decides for the file that governs it (`IgnoreRules`), asked relative to
    // that file's folder. The project file at the top folder is never left out: the CLI reads it
    // whatever the patterns say. No git runs: fails only when cancelled.
    GitResult<std::vector<bool>> left_out(const CancelCheck& cancel,
                                          std::span<const std::string_view> paths) const;

private:
    struct Matchers;
    const Matchers& matchers() const;

    std::vector<ForceIgnoreFile> files_; // by path, deepest folder last
    std::vector<std::string> directories_;
    std::vector<std::string> notes_;
    // Shared by the copies, which hold the same files: each file's compiled rules.
    std::shared_ptr<Matchers> matchers_;
};

// The note of a line of the ".forceignore" at `path` that the CLI's matcher cannot compile; the
// file governs the package directories `governed` (at least one).
std::string uncompilable_line_note(std::string_view path, std::string_view line,
                                   std::span<const std::string> governed);

// The note of a line of the ".forceignore" at `path` that nests more groups than the matcher
// here follows, while the CLI's reads it.
std::string too_deep_line_note(std::string_view path, std::string_view line);

// Whether the link the ref stores at `link`, whose target text is `target`, leads to nothing the
// ref keeps (through links that lead on, too many of them or a loop leading nowhere); a target
// outside the repository is not known here and gives false.
GitResult<bool> stored_link_leads_nowhere(const RepositorySource& source, std::string_view link,
                                          std::string target);

// The note of a ".forceignore" at `path` that is a link leaving the repository.
std::string outside_link_note(std::string_view path);

// The note of a ".forceignore" that cannot be read, which governs the package directories
// `governed` (at least one): what the CLI then does there, and that the defaults alone apply.
std::string unread_file_note(const UnreadFile& file, std::span<const std::string> governed);

// The text that refuses to write `path`, which `file` leaves out.
std::string left_out_write_text(std::string_view path, const ForceIgnoreFile& file);
// The same at the review, before anything is written.
std::string left_out_review_text(std::string_view path, const ForceIgnoreFile& file);

} // namespace wrenfold::git
