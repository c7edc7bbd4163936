#include "git/worktree_list.h"

#include <algorithm>

namespace wrenfold::git {
namespace {

bool is_object_name(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The record being read: its worktree and which of the attributes that come once it has had.
struct Record {
    ListedWorktree worktree;
    bool head = false;   // "HEAD {object}" or "bare"
    bool branch = false; // "branch {ref}" or "detached"
};

} // namespace

std::optional<std::vector<ListedWorktree>> read_worktree_list(std::string_view answer) {
    constexpr std::string_view kWorktree = "worktree ";
    constexpr std::string_view kHead = "HEAD ";
    constexpr std::string_view kBranch = "branch ";
    std::vector<ListedWorktree> worktrees;
    std::optional<Record> record;
    while (!answer.empty()) {
        const std::size_t end = answer.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt; // cut short
        }
        const std::string_view line = answer.substr(0, end);
        answer.remove_prefix(end + 1);
        if (!record) {
            if (!line.starts_with(kWorktree) || line.size() == kWorktree.size()) {
                return std::nullopt;
            }
            record = Record{ListedWorktree{std::string(line.substr(kWorktree.size()))}};
        } else if (line.empty()) {
            if (!record->head) {
                return std::nullopt;
            }
            worktrees.push_back(std::move(record->worktree));
            record.reset();
        } else if (line == "bare" || line.starts_with(kHead)) {
            if (record->head || (line != "bare" && !is_object_name(line.substr(kHead.size())))) {
                return std::nullopt;
            }
            record->head = true;
        } else if (!record->head) {
            // What follows a path before its head can only be the rest of a path that holds a
            // line feed.
            return std::nullopt;
        } else if (line == "detached" || line.starts_with(kBranch)) {
            if (record->branch) {
                return std::nullopt;
            }
            record->branch = true;
            record->worktree.detached = line == "detached";
        } else if (line.starts_with(kWorktree)) {
            return std::nullopt; // a record not ended by its empty line
        }
    }
    if (record) {
        return std::nullopt;
    }
    return worktrees;
}

} // namespace wrenfold::git
