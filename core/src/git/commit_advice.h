// What a commit into the user's own tree tells the user when it fails after the first write, or
// when the user's index cannot follow the commit it made: what stays written, what the user saved
// over meanwhile (kept out of every command, which would throw it away), and the git commands that
// go back, quoted for the shells of the system the server runs on. Internal to the branch
// deployment.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "domain/user_data_dir.h"
#include "git/work_folder_writer.h"

namespace wrenfold::git::detail {

// A path as the user types it into the shells of `rules`' system: plain where no shell reads any
// of its characters specially, else quoted (POSIX: single quotes, 'it'\''s'; Windows: double
// quotes, read alike by cmd.exe and PowerShell). None where no word names the path: a name that is
// not UTF-8 or holds a control character, and on Windows one holding a character one of the two
// shells reads inside double quotes (%, $, `), a quote of either or a backslash.
std::optional<std::string> shell_word(std::string_view path, PlatformRules rules);

// What a failure from the first write on left at the paths a plan touches, against what the
// writer wrote there. Paths the writer never reached are in none of the sets; the one a failing
// write left half done is given back, never taken for the user's.
struct WrittenTree {
    std::set<std::string> restored; // to give back from the user's index ("git restore")
    std::set<std::string> created;  // new files to delete
    // Changed after the writer was done with them (saved while git's hooks ran): a written file
    // whose bytes differ, a new file likewise, a deleted path that is there again.
    std::set<std::string> changed_written;
    std::set<std::string> changed_created;
    std::set<std::string> deleted_again;
};

// Reads the paths of `plan` the writer reached (`reached`, in its order; the last one the failing
// step's when `write_failed`) in `folder`. A file that cannot be read counts as changed.
WrittenTree written_tree(const std::filesystem::path& folder, const WorkFolderPlan& plan,
                         const std::set<std::string>& unchanged,
                         std::span<const std::string> reached, bool write_failed);

// The note a failure from the first write on ends with: what stays written, the user's changes
// named apart, the lock the index was left with (`lock`, as shown, when one stands), and how to go
// back. Empty when nothing was written.
std::string written_tree_note(const WrittenTree& tree, const std::optional<std::string>& lock,
                              PlatformRules rules);

// The note for a commit made whose paths the user's index could not follow: why (the lock it was
// left with, or git's failure) and the command that brings the index to the commit for exactly
// these paths, then flags those outside the sparse checkout again where any are.
std::string index_not_following_note(const std::set<std::string>& paths, bool outside_sparse,
                                     const std::optional<std::string>& lock,
                                     std::string_view failure, PlatformRules rules);

} // namespace wrenfold::git::detail
