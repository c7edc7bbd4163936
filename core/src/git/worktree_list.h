// The answer of `git worktree list --porcelain`, read line by line: the form every git the
// server supports prints (`-z` is younger).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::git {

struct ListedWorktree {
    std::string path; // as git printed it
    bool detached = false;

    bool operator==(const ListedWorktree&) const = default;
};

// The worktrees of the answer; none when its lines do not form the records git prints. Git
// prints a path as it is, so a line feed in one would split it over two lines: a record must
// begin with its path and then its head ("HEAD {object}" or "bare"), and names its head, branch
// or detached state once, or the whole answer is refused rather than guessed at. Attributes
// this reader does not know (a lock or prune reason, any a later git adds) are passed over.
std::optional<std::vector<ListedWorktree>> read_worktree_list(std::string_view answer);

} // namespace wrenfold::git
