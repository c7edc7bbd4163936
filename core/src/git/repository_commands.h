// The small git commands through which the system looks at a repository: validation of a folder
// the user gave, bare or not, top folder, checked-out branch, branch list, branch-name check,
// creation, file listing and reading of the working tree or a ref. Each runs at most one git
// process through the git runner. Used by the git ports of the server assembly and the readers of
// repository sides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/git_runner.h"

namespace wrenfold::git {

enum class GitErrorKind : std::uint8_t {
    NotRepository = 0,
    ProjectFile = 1,
    FileMissing = 2,
    UnsafePath = 3,
    CommandFailed = 4,
    Io = 5,
    CannotInitialize = 6,
    GitUnusable = 7,
    // The operation that the command served was cancelled before it changed anything.
    Cancelled = 8,
};

// The error of every repository operation; its display text is the message alone.
struct GitError {
    GitErrorKind kind = GitErrorKind::CommandFailed;
    std::string message;

    const std::string& text() const noexcept { return message; }
    bool operator==(const GitError&) const = default;
};

template <typename T> using GitResult = std::expected<T, GitError>;

inline constexpr std::string_view kGitUnusableSentence =
    "Git is not usable on this machine. Run 'git version' in a terminal and install or repair "
    "git until it prints a version.";
inline constexpr std::string_view kNotRepositorySentence =
    "The selected path is not a git repository.";
inline constexpr std::string_view kCannotInitializeText =
    "This location cannot be initialized as a git repository.";
inline constexpr std::string_view kInvalidRefText =
    "The selected branch is not a valid git reference.";
inline constexpr std::string_view kFileMissingText =
    "The file does not exist in the selected branch.";
// The most of one repository file that is read, from a ref or the working tree alike: what the
// command runner keeps of one answer.
inline constexpr std::uint64_t kRepositoryFileLimit = kDefaultCaptureLimit;

// One repository side: its top folder and the ref to read (none: the working tree on disk).
struct RepositorySource {
    std::filesystem::path root;
    std::optional<std::string> ref;
    std::shared_ptr<const GitRunner> runner;
    // The cancellation of the operation that reads the side (a comparison, a listing), asked
    // before every git run and while one runs; none outside an operation. It outlives the source.
    const CancelCheck* cancel = nullptr;
};

RepositorySource new_repository_source(std::string_view path_text, std::optional<std::string> ref,
                                       std::shared_ptr<const GitRunner> runner);

struct GitBranch {
    std::string name; // "{remote}/{branch}" for a remote-tracking branch
    std::optional<std::string> remote;
    bool current = false;

    bool operator==(const GitBranch&) const = default;
};

struct RepositoryInspection {
    std::vector<GitBranch> branches; // in git's order
    std::optional<std::string> current_branch;
    bool has_project_file = false; // sfdx-project.json can be read

    bool operator==(const RepositoryInspection&) const = default;
};

// "{sentence}" alone when the trimmed detail is empty, else "{sentence} {trimmed detail}".
std::string sentence_with_detail(std::string_view sentence, std::string_view detail);

GitError map_git_run_error(const GitRunError& error);

GitResult<void> validate_repository_path(const GitRunner& runner,
                                         const std::filesystem::path& path);
// A repository found from a folder the user gave: its root (the folder itself for a bare
// repository, else the top-level folder of its working tree) and whether it is bare.
struct FoundRepository {
    std::filesystem::path root;
    bool bare = false;
};
// In one git run, with the texts of `validate_repository_path`: a missing path, a file, a folder
// that cannot be read, no repository (git's own words, a folder owned by someone else among
// them), a git folder without a working tree.
GitResult<FoundRepository> find_repository(const GitRunner& runner,
                                           const std::filesystem::path& path);
// None for a detached HEAD; only a failure to run git is an error.
GitResult<std::optional<std::string>> current_branch_name(const GitRunner& runner,
                                                          const std::filesystem::path& root);
GitResult<std::vector<GitBranch>> list_git_branches(const GitRunner& runner,
                                                    const std::filesystem::path& root,
                                                    const std::optional<std::string>& current);
// The branch list parsed from the output of `for-each-ref --format=%(refname)`.
std::vector<GitBranch> parse_branch_lines(std::string_view output,
                                          const std::optional<std::string>& current);
GitResult<RepositoryInspection> inspect_repository(const std::shared_ptr<const GitRunner>& runner,
                                                   const std::filesystem::path& root);
// The pieces of a "-z" listing: NUL-separated, trailing line feeds removed, empty ones skipped.
std::vector<std::string> split_nul_listing(std::string_view output);
// One entry of an "ls-files --stage" listing, "{mode} {object} {stage}\t{path}", after the tag
// letter and its space that "-t" or "-v" put first ("H" plain, "S" skip-worktree, lower case
// assume-unchanged, "C" a file on disk that differs with "--modified"). The views point into the
// line.
struct IndexListingLine {
    char tag = 0; // 0 when the listing has none
    std::string_view mode;
    std::string_view object; // a SHA-1 or SHA-256 id
    int stage = 0;           // 0 merged, 1 to 3 the sides of a conflict
    std::string_view path;
};
// None for a line of another form (an untracked file's "? {path}" among them).
std::optional<IndexListingLine> parse_index_listing_line(std::string_view line, bool tagged);
// Whether a branch name or ref may reach git's command line: not read as an option (a leading
// "-") and without a NUL byte, which no command line can hold.
bool is_usable_ref_text(std::string_view ref);
// Whether HEAD names a commit; false in a repository made by "git init" that has none yet.
GitResult<bool> repository_has_commit(const GitRunner& runner, const std::filesystem::path& root);
// The id of the commit the source's ref names now; none when the ref names no commit (or is
// no ref text at all) and for the working tree, which has no ref. One git run.
GitResult<std::optional<std::string>> resolve_source_commit(const RepositorySource& source);
// Whether git accepts the name as a new branch name; a blank name is refused without git.
GitResult<bool> check_branch_name(const GitRunner& runner, const std::filesystem::path& root,
                                  const std::string& name);
// True when neither the folder nor any ancestor holds a ".git" entry or a bare repository.
// Every file-system error counts as false.
bool is_outside_any_repository(const std::filesystem::path& path);
bool check_git_usable_at(const GitRunner& runner, const std::filesystem::path& path);
GitResult<void> init_repository(const GitRunner& runner, const std::filesystem::path& path);
// Relative "/"-separated paths of the files below the prefix (the whole tree for an empty
// prefix): at a ref its regular files (no links, no submodules), in the working tree the files on
// disk that are tracked or untracked and not ignored, looked up below the repository's folder a
// name at a time (never through a link, whatever the length of the folder's own path). A file on
// disk that cannot be looked at fails the listing with an `Io` text naming it.
GitResult<std::vector<std::string>> list_repository_files(const RepositorySource& source,
                                                          std::string_view prefix);
// One file of such a listing; at a ref also the id of its blob (empty in the working tree).
struct ListedFile {
    std::string path;
    std::string object_id;
    // Working tree on a disk that ignores letter case: another listed path equal to this one
    // without regard to case. Both names meet in one file there, so neither may be read as its
    // own.
    std::string case_twin = {};
    // At a ref: a symbolic link that a prefix of the listing names exactly (its path, not a
    // folder above it), listed so that the caller may read where it points; `object_id` is then
    // the blob of its target's text. Never a file of its own.
    bool link = false;
    // The mode git commits the file with is 100755: at a ref its entry's, in the working tree the
    // one staging it would give (the disk's execute bit where core.fileMode holds, else the index
    // entry's; an untracked file's bit alone).
    bool executable = false;

    bool operator==(const ListedFile&) const = default;
    auto operator<=>(const ListedFile&) const = default;
};
// Notes in each file its case twin: the first other path of the listing equal to its own
// without regard to letter case.
void mark_case_twins(std::vector<ListedFile>& files);
// The same listing with the blob ids: one git run.
GitResult<std::vector<ListedFile>> list_repository_entries(const RepositorySource& source,
                                                           std::string_view prefix);
// Whether a listing names the symbolic links it finds (marked `link`, never to be read as files)
// beside the files.
enum class ListedLinks : std::uint8_t { Left, Named };
// The same below all `prefixes` (the whole tree for none) in one listing, each file once.
GitResult<std::vector<ListedFile>> list_repository_entries(const RepositorySource& source,
                                                           std::span<const std::string> prefixes,
                                                           ListedLinks links = ListedLinks::Left);
// The same listing in a working tree that a commit is made in: it also names the files git
// tracks there (in the index, or in HEAD's tree) that are gone from disk, a deletion not yet
// committed, which the commit keeps unless it names the path. At a ref, the ref's files. The
// files below all `prefixes` (the whole tree for none) come from one listing, each once.
GitResult<std::vector<ListedFile>> list_tracked_entries(const RepositorySource& source,
                                                        std::span<const std::string> prefixes,
                                                        ListedLinks links = ListedLinks::Left);
// The entries among `paths` ("/"-separated, from the top folder) that a sparse checkout keeps
// off the disk, with their blob ids: an index entry flagged skip-worktree, at stage 0, a regular
// file at exactly that path. A file the user deleted without the flag is none. One `ls-files`
// for all of them, none for no path.
GitResult<std::vector<ListedFile>> list_kept_off_disk(const RepositorySource& source,
                                                      std::span<const std::string> paths);
// The file's bytes. At a ref, a path that names a folder or nothing is `FileMissing`, a stored
// symbolic link `UnsafePath` (as a link in the working tree is); a working-tree entry that is no
// regular file (a folder, a link, a FIFO) is `UnsafePath`; a file larger than the limit fails
// with a text that names it.
// A refusal names the path as a metadata path unless `role` says the file is none. A file of the
// other role is told apart further, for its reader to name what stands in its place: a folder,
// at a ref or on disk, is `folder_entry_error`, and a file on disk the system refuses to read
// (no permission, an I/O error) is `unreadable_file_error` with the system's reason.
enum class RepositoryFileRole { Metadata, Other };
GitResult<std::string> read_repository_file(const RepositorySource& source,
                                            std::string_view relative_path,
                                            RepositoryFileRole role = RepositoryFileRole::Metadata);
// The same for a path that `list_repository_files` gave (at a ref known to be a regular file):
// one git run less per file at a ref.
GitResult<std::string> read_listed_blob(const RepositorySource& source,
                                        std::string_view relative_path);
// `CommandFailed`: "The repository file is larger than {limit} bytes and was not read: {path}".
GitError file_too_large_error(std::string_view relative_path);
// `UnsafePath`: "The repository entry at this path is a folder, not a file: {path}".
GitError folder_entry_error(std::string_view relative_path);
// `Io`: "The repository file {path} cannot be read: {reason}.", the reason as
// `platform::error_kind_wording` gives it.
GitError unreadable_file_error(std::string_view relative_path, std::string_view reason);
// The reason of an `unreadable_file_error` of the file at `relative_path`; none for any other
// failure.
std::optional<std::string> unreadable_file_reason(const GitError& failure,
                                                  std::string_view relative_path);
// Whether a read failed for the file itself (no regular file, too large, or refused by the
// system), not for the repository or git: the export fails only that file's component then.
bool is_unreadable_file_error(const GitError& failure);
// Whether a read failed for the file's size alone (`file_too_large_error`).
bool is_file_too_large_error(const GitError& failure);

} // namespace wrenfold::git
