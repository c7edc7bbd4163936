/*
 * Reuses a kept answer for a path only when its governing file equals, by value, the one the
 * answer was kept under, and asks the matcher once for every other path. The lock is held only to
 * read the kept state and then to replace it, so the matcher runs unlocked, and of two overlapping
 * calls the later one replaces files_ and answers_ together.
 */
#include "git/force_ignore_answers.h"

#include <utility>

namespace wrenfold::git {

GitResult<std::vector<bool>> ForceIgnoreAnswers::left_out(const ForceIgnore& ignore,
                                                          const CancelCheck& cancel,
                                                          std::span<const std::string_view> paths) {
    // This call's governing files: the side's own, then none.
    const std::vector<ForceIgnoreFile>& files = ignore.files();
    // Index files.size() is the trailing nullopt, which stands for paths that no file governs.
    std::vector<std::optional<ForceIgnoreFile>> governing(files.begin(), files.end());
    governing.emplace_back(std::nullopt);
    std::vector<std::size_t> file_of(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const ForceIgnoreFile* file = ignore.file_for(paths[i]);
        // The file's index is its pointer's offset into files().
        file_of[i] = file == nullptr ? files.size() : static_cast<std::size_t>(file - files.data());
    }
    std::vector<bool> out(paths.size(), false);
    std::vector<std::size_t> unknown;
    {
        std::lock_guard lock(mutex_);
        // Where each of this call's governing files stands among the kept ones, if it does.
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        // Example: kept files [A, none] and this call's [B, A, none] give kept_file [kNone, 0, 1],
        // since nullopt equals nullopt.
        std::vector<std::size_t> kept_file(governing.size(), kNone);
        for (std::size_t g = 0; g < governing.size(); ++g) {
            for (std::size_t k = 0; k < files_.size(); ++k) {
                if (files_[k] == governing[g]) {
                    kept_file[g] = k;
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto kept = answers_.find(paths[i]);
            // A kept answer stands only if the path was kept under the same file that governs it
            // now; a new path, or one whose file changed, is asked again.
            if (kept != answers_.end() && kept_file[file_of[i]] != kNone &&
                kept->second.file == kept_file[file_of[i]]) {
                out[i] = kept->second.left_out;
            } else {
                unknown.push_back(i);
            }
        }
    }
    if (!unknown.empty()) {
        std::vector<std::string_view> asked;
        asked.reserve(unknown.size());
        for (const std::size_t i : unknown) {
            asked.push_back(paths[i]);
        }
        auto answers = ignore.left_out(cancel, asked);
        if (!answers) {
            // Returning here leaves files_ and answers_ as they were.
            return std::unexpected(std::move(answers.error()));
        }
        for (std::size_t k = 0; k < unknown.size(); ++k) {
            out[unknown[k]] = (*answers)[k];
        }
    }
    std::unordered_map<std::string, Answer, PathHash, std::equal_to<>> fresh;
    fresh.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        fresh.insert_or_assign(std::string(paths[i]), Answer{file_of[i], out[i]});
    }
    std::lock_guard lock(mutex_);
    files_ = std::move(governing);
    answers_ = std::move(fresh);
    return out;
}

} // namespace wrenfold::git
