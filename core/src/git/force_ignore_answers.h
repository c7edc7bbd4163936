// What a side's ".forceignore" answered for its files, kept from one reading of the side to the
// next. The type picker reads a working tree afresh for every type it lists; the files whose
// governing file is unchanged are not asked about again. The source index asks through it; the
// server keeps one for the sides the picker lists.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/force_ignore.h"

namespace wrenfold::git {

// Whether a path is left out depends on nothing but the path and the file that governs it (its
// place and its text, or that there is none): an answer kept for a path stands while the file
// that governs it is the same, and the matcher is asked only about paths new to it or governed
// anew. Safe to use from several threads at once.
class ForceIgnoreAnswers {
public:
    // As `ignore.left_out`: for each of `paths`, whether the project leaves it out. What is kept
    // afterwards is this call's answers alone, so that it never grows beyond one listing's paths;
    // a failed call keeps what was kept before.
    GitResult<std::vector<bool>> left_out(const ForceIgnore& ignore, const CancelCheck& cancel,
                                          std::span<const std::string_view> paths);

private:
    // The governing file of a kept answer: an index into `files_`, whose last entry stands for
    // none.
    struct Answer {
        std::size_t file = 0;
        bool left_out = false;
    };
    // Looks a path up without copying it.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const {
            return std::hash<std::string_view>{}(path);
        }
    };
    std::mutex mutex_;
    std::vector<std::optional<ForceIgnoreFile>> files_;
    std::unordered_map<std::string, Answer, PathHash, std::equal_to<>> answers_;
};

} // namespace wrenfold::git
