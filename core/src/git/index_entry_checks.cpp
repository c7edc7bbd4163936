#include "git/index_entry_checks.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "domain/ascii_text.h"
#include "domain/component_paths.h"
#include "domain/relative_path.h"
#include "domain/unicode_text.h"
#include "git/force_ignore.h"
#include "platform/file_system.h"

namespace wrenfold::git {
namespace detail {
namespace {

std::string_view flag_name(HiddenEntry flag) {
    return flag == HiddenEntry::AssumeUnchanged ? "assume-unchanged" : "skip-worktree";
}

// The gitlink at `path` or at one of its folders, if any.
std::optional<std::string_view> submodule_holding(const IndexMarks& marks, std::string_view path) {
    for (std::size_t end = path.size(); end != std::string_view::npos && end > 0;
         end = path.rfind('/', end - 1)) {
        if (const auto found = marks.gitlinks.find(path.substr(0, end));
            found != marks.gitlinks.end()) {
            return *found;
        }
        if (end == 0) {
            break;
        }
    }
    return std::nullopt;
}

// Git's pattern match of a sparse-checkout definition: "*" and "?" never cross a "/", "**" does
// (and "**/" also matches no folder at all), "[...]" is a class, "\" takes the next character as
// it is.
bool glob_matches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    const char first = pattern.front();
    if (first == '*') {
        if (pattern.starts_with("**")) {
            std::string_view rest = pattern.substr(2);
            if (rest.starts_with('/') && glob_matches(rest.substr(1), text)) {
                return true;
            }
            for (std::size_t skip = 0; skip <= text.size(); ++skip) {
                if (glob_matches(rest, text.substr(skip))) {
                    return true;
                }
            }
            return false;
        }
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (glob_matches(pattern.substr(1), text.substr(skip))) {
                return true;
            }
            if (skip < text.size() && text[skip] == '/') {
                break;
            }
        }
        return false;
    }
    if (text.empty()) {
        return false;
    }
    if (first == '?') {
        return text.front() != '/' && glob_matches(pattern.substr(1), text.substr(1));
    }
    if (first == '[') {
        std::size_t at = 1;
        const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
        at += negated ? 1 : 0;
        bool matched = false;
        bool first_in_class = true;
        while (at < pattern.size() && (first_in_class || pattern[at] != ']')) {
            first_in_class = false;
            char low = pattern[at];
            char high = low;
            if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
                high = pattern[at + 2];
                at += 2;
            }
            matched = matched || (text.front() >= low && text.front() <= high);
            ++at;
        }
        if (at >= pattern.size()) { // no closing bracket: a literal "["
            return text.front() == '[' && glob_matches(pattern.substr(1), text.substr(1));
        }
        return matched != negated && text.front() != '/' &&
               glob_matches(pattern.substr(at + 1), text.substr(1));
    }
    if (first == '\\' && pattern.size() > 1) {
        return text.front() == pattern[1] && glob_matches(pattern.substr(2), text.substr(1));
    }
    return text.front() == first && glob_matches(pattern.substr(1), text.substr(1));
}

// The last pattern of a definition that matches `path` (a file, or a folder): true when it
// includes, false when it excludes ("!"), none when no pattern speaks of it.
std::optional<bool> last_pattern_match(std::span<const std::string> patterns, std::string_view path,
                                       bool folder) {
    for (auto next = patterns.rbegin(); next != patterns.rend(); ++next) {
        std::string_view pattern = trim_white_space(*next);
        if (pattern.empty() || pattern.starts_with('#')) {
            continue;
        }
        const bool negative = pattern.starts_with('!');
        pattern.remove_prefix(negative ? 1 : 0);
        if (pattern.ends_with('/')) {
            if (!folder) {
                continue;
            }
            pattern.remove_suffix(1);
        }
        bool matched = false;
        if (pattern.find('/') == std::string_view::npos) {
            matched = glob_matches(pattern, name_of(path));
        } else {
            pattern.remove_prefix(pattern.starts_with('/') ? 1 : 0);
            matched = glob_matches(pattern, path);
        }
        if (matched) {
            return !negative;
        }
    }
    return std::nullopt;
}

// The work folder's sparse checkout: none when git keeps every file on disk there.
struct SparseCheckout {
    bool cone = false;
    std::vector<std::string> definition;
};

GitResult<std::optional<SparseCheckout>> read_sparse_checkout(const GitRunner& runner,
                                                              const fs::path& repository,
                                                              const fs::path& work_folder) {
    const std::vector<std::string> settings = {"config", "--bool", "--get-regexp",
                                               "^core\\.sparsecheckout"};
    auto setting = run_git(runner, work_folder, settings);
    if (!setting) {
        return std::unexpected(map_git_run_error(setting.error()));
    }
    SparseCheckout sparse;
    bool enabled = false;
    std::string_view rest = setting->stdout_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (ascii_lower(line) == "core.sparsecheckout true") {
            enabled = true;
        } else if (ascii_lower(line) == "core.sparsecheckoutcone true") {
            sparse.cone = true;
        }
    }
    if (!enabled) {
        return std::nullopt;
    }
    const std::vector<std::string> list = {"sparse-checkout", "list"};
    auto listed = run_writer_git(runner, repository, work_folder, list);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    rest = listed->stdout_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        line = sparse.cone ? trim_white_space(line) : line;
        if (!line.empty()) {
            sparse.definition.emplace_back(line);
        }
    }
    return sparse;
}

} // namespace

GitResult<IndexMarks> read_index_marks(const GitRunner& runner, const fs::path& repository,
                                       const fs::path& work_folder) {
    // "-v" tells an assume-unchanged entry by a lower-case tag and a skip-worktree one by "S" or
    // "s"; "--stage" gives the mode, 160000 for a gitlink.
    const std::vector<std::string> arguments = {"ls-files", "--stage", "-v", "-z"};
    auto result = run_writer_git(runner, repository, work_folder, arguments);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    IndexMarks marks;
    for (std::string& entry : split_nul_listing(result->stdout_text)) {
        const auto line = parse_index_listing_line(entry, true);
        if (!line) {
            continue;
        }
        const char tag = line->tag;
        std::string path(line->path);
        marks.paths.insert(path);
        if (line->stage == 0) {
            marks.entries.insert_or_assign(
                path, IndexedEntry{std::string(line->mode), std::string(line->object)});
        }
        if (line->mode == "160000") {
            marks.gitlinks.insert(std::move(path));
        } else if (tag == 'S' || tag == 's') {
            marks.flagged.emplace(std::move(path), HiddenEntry::SkipWorktree);
        } else if (tag >= 'a' && tag <= 'z') {
            marks.flagged.emplace(std::move(path), HiddenEntry::AssumeUnchanged);
        }
    }
    return marks;
}

// A submodule is another repository: a file written into its folder is none of the branch's
// (git would drop the gitlink to take it), and a deletion there removes none. An entry git takes
// as unchanged would be left out of the commit, and hides a local edit that the write would lose.
// A real sparse checkout flags the files it leaves off the disk skip-worktree: such a file, and a
// new one its definition leaves out, is committed as a merge would commit it, without reaching
// the disk.
GitResult<void> check_index_entries(const GitRunner& runner, const fs::path& repository,
                                    const fs::path& work_folder, const IndexMarks& index_marks,
                                    WorkFolderPlan& plan) {
    const IndexMarks* marks = &index_marks;
    const bool any_skipped = std::ranges::any_of(marks->flagged, [](const auto& entry) {
        return entry.second == HiddenEntry::SkipWorktree;
    });
    std::optional<SparseCheckout> sparse;
    if (any_skipped) {
        auto read = read_sparse_checkout(runner, repository, work_folder);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        sparse = std::move(*read);
    }
    if (marks->gitlinks.empty() && marks->flagged.empty()) {
        return {};
    }
    std::set<std::string> outside;         // planned paths the sparse checkout keeps off the disk
    std::set<std::string> flagged_outside; // of those, the ones with an entry already
    for (const std::string& path : plan.touched_paths()) {
        if (const auto submodule = submodule_holding(*marks, path)) {
            return std::unexpected(GitError{
                GitErrorKind::UnsafePath,
                fmt::format("The metadata path {} lies in the submodule {}: a deployment never "
                            "writes into a submodule nor replaces it. Deploy into the "
                            "submodule's own repository instead.",
                            shown_path(path), shown_path(*submodule))});
        }
        const auto flagged = marks->flagged.find(path);
        if (flagged == marks->flagged.end()) {
            if (sparse && !sparse_definition_holds(sparse->cone, sparse->definition, path) &&
                !platform::entry_type_below(work_folder, path)) {
                outside.insert(path);
            }
            continue;
        }
        if (flagged->second == HiddenEntry::SkipWorktree && sparse) {
            const auto type = platform::entry_type_below(work_folder, path);
            if (!type && platform::is_not_found(type.error()) && path == kProjectFileName) {
                // A sparse checkout of patterns may leave the project file off the user's disk
                // (where the CLI reads it): the plan then took the six-line default for it, and
                // would commit that over the branch's own, components placed by the default's
                // package directory. Its .forceignore is added back with it.
                return std::unexpected(GitError{
                    GitErrorKind::UnsafePath,
                    fmt::format("The project file {} lies outside the repository's sparse "
                                "checkout, so the deploy cannot read where the branch keeps its "
                                "components, and would commit a default one in its place. Add it "
                                "to the sparse checkout (git sparse-checkout add /{} /{}) and "
                                "deploy again. Nothing was written.",
                                kProjectFileName, kProjectFileName, kForceIgnoreName)});
            }
            if (!type && platform::is_not_found(type.error())) {
                outside.insert(path);
                flagged_outside.insert(path);
                continue;
            }
        }
        const std::string_view flag = flag_name(flagged->second);
        return std::unexpected(GitError{
            GitErrorKind::UnsafePath,
            fmt::format("The repository's index marks {} {}: git would leave the deployed file "
                        "out of the commit, and a local change to it is hidden from git status. "
                        "Clear the flag (git update-index --no-{} -- {}) and deploy again.",
                        shown_path(path), flag, flag, shown_path(path))});
    }
    for (PlannedFile& file : plan.files) {
        file.outside_sparse = outside.contains(file.path);
        file.flagged_entry = flagged_outside.contains(file.path);
    }
    return {};
}

void note_index_entries(const IndexMarks& marks, WorkFolderPlan& plan) {
    for (PlannedFile& file : plan.files) {
        if (const auto entry = marks.entries.find(file.path); entry != marks.entries.end()) {
            file.entry_mode = entry->second.mode;
            file.entry_object = entry->second.object;
        }
        // The source's mode is that of a file new to the branch only: an entry keeps its own, and
        // a file renamed into another spelling's place keeps that file's. Staged as a new entry
        // from a file the write made, the renamed one would lose the executable bit.
        if (!file.replaces.empty()) {
            const auto replaced = marks.entries.find(file.replaces);
            file.executable = replaced != marks.entries.end() && replaced->second.mode == "100755";
        } else {
            file.executable = file.executable && file.entry_mode.empty();
        }
    }
}

} // namespace detail

bool sparse_definition_holds(bool cone, std::span<const std::string> definition,
                             std::string_view path) {
    using namespace detail;
    const std::string_view parent = path_folder(path);
    if (cone) {
        // The files of the top folder, of each listed folder's ancestors, and all below a listed
        // folder.
        if (parent.empty()) {
            return true;
        }
        return std::ranges::any_of(definition, [parent](std::string_view listed) {
            while (listed.starts_with('/')) {
                listed.remove_prefix(1);
            }
            while (listed.ends_with('/')) {
                listed.remove_suffix(1);
            }
            return !listed.empty() &&
                   (is_at_or_below(parent, listed) || is_at_or_below(listed, parent));
        });
    }
    std::string_view current = path;
    bool folder = false;
    while (!current.empty()) {
        if (const auto decided = last_pattern_match(definition, current, folder)) {
            return *decided;
        }
        current = path_folder(current);
        folder = true;
    }
    return false;
}

} // namespace wrenfold::git
