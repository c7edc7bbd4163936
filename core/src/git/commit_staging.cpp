#include "git/commit_staging.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "deployment/component_batch.h"
#include "domain/unicode_text.h"
#include "git/listed_file_reader.h"
#include "git/sanitize.h"
#include "platform/system_path.h"

namespace wrenfold::git::detail {
namespace {

std::string not_staged_text(std::string_view path, std::string_view what_git_did) {
    return fmt::format("Git did not stage {} as written ({}), so this component was not "
                       "committed.",
                       replace_control_characters(decode_utf8_lossy(path)), what_git_did);
}

// Whether `path` is one of the files of the component named `name`: a folder or file of that
// name on the way ("classes/A.cls", "lwc/card/card.js"), or, for a member named "Parent.Child",
// the parent's folder and the member's file ("objects/Account/fields/Amount__c.field-meta.xml").
bool component_holds_path(std::string_view name, std::string_view path) {
    const auto names_segment = [&path](std::string_view wanted) {
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view segment = path.substr(start, end - start);
            if (segment == wanted ||
                (segment.size() > wanted.size() && segment.starts_with(wanted) &&
                 segment[wanted.size()] == '.')) {
                return true;
            }
            start = end + 1;
        }
        return false;
    };
    if (!name.empty() && names_segment(name)) {
        return true;
    }
    const std::size_t dot = name.find('.');
    return dot != std::string_view::npos && names_segment(name.substr(0, dot)) &&
           names_segment(name.substr(dot + 1));
}

// Marks failed every succeeded row of a component holding `path` (every row when none does).
void fail_rows_of_path(std::vector<ComponentOutcomeRow>& outcomes, std::string_view path,
                       const std::string& message) {
    bool matched = false;
    for (ComponentOutcomeRow& row : outcomes) {
        if (component_holds_path(row.name, path)) {
            matched = true;
            if (row.status == OutcomeStatus::Succeeded) {
                row.status = OutcomeStatus::Failed;
                row.message = message;
            }
        }
    }
    if (!matched) {
        for (ComponentOutcomeRow& row : outcomes) {
            if (row.status == OutcomeStatus::Succeeded) {
                row.status = OutcomeStatus::Failed;
                row.message = message;
            }
        }
    }
}

} // namespace

// The planned files outside the sparse checkout go into the index without reaching the disk:
// written into a scratch folder that stands in for the work tree, staged from there (the index's
// attributes and its rule for files it keeps with CRLF applied, as for any other file), and
// flagged skip-worktree, as a merge of the commit would leave them. An entry flagged already is
// cleared first: git would keep it as it is. Each keeps its entry's mode, and a new one takes the
// source's: the copy has the default permissions, so each executable one is staged so.
GitResult<void> stage_outside_sparse(const GitRunner& runner, const fs::path& folder,
                                     const fs::path& scratch, const WorkFolderPlan& plan,
                                     std::span<const EnvironmentPair> environment,
                                     std::span<const fs::path> shown, const CancelCheck& cancel) {
    std::set<std::string> outside;
    std::set<std::string> executable; // of those
    std::set<std::string> flagged;
    for (const PlannedFile& file : plan.files) {
        if (!file.outside_sparse) {
            continue;
        }
        (file.entry_mode == "100755" || file.executable ? executable : outside).insert(file.path);
        if (file.flagged_entry) {
            flagged.insert(file.path);
        }
        if (auto written =
                write_component_files(scratch, scratch / platform::path_from_text(file.path),
                                      file.bytes, KeptFolderListings());
            !written) {
            return std::unexpected(
                GitError{GitErrorKind::Io, fmt::format("Could not prepare the files of the "
                                                       "commit: {}",
                                                       written.error().text())});
        }
    }
    if (outside.empty() && executable.empty()) {
        return {};
    }
    std::vector<EnvironmentPair> scratch_environment(environment.begin(), environment.end());
    scratch_environment.push_back({"GIT_WORK_TREE", platform::path_text(fs::absolute(scratch))});
    const auto stage = [&](std::span<const EnvironmentPair> with) {
        return [&runner, &folder, &shown, &cancel,
                with](std::vector<std::string> arguments) -> GitResult<void> {
            auto staged = require_success(
                run_in_folder(runner, folder, std::move(arguments), cancel, with), shown);
            if (!staged) {
                return std::unexpected(std::move(staged.error()));
            }
            return {};
        };
    };
    if (auto cleared =
            in_path_runs({"update-index", "--no-skip-worktree"}, flagged, stage(environment));
        !cleared) {
        return cleared;
    }
    if (auto added = in_path_runs({"update-index", "--add", "--replace"}, outside,
                                  stage(scratch_environment));
        !added) {
        return added;
    }
    if (auto added = in_path_runs({"update-index", "--add", "--replace", "--chmod=+x"}, executable,
                                  stage(scratch_environment));
        !added) {
        return added;
    }
    outside.merge(executable);
    return in_path_runs({"update-index", "--skip-worktree"}, outside, stage(environment));
}

// The user's index, brought to the commit for the deployed paths by "reset", flags the files
// outside the sparse checkout skip-worktree again, as the commit's own index did: git 2.30 clears
// the flag there (newer gits keep it), and the files kept off the disk would show as deleted, for
// a "git commit -a" to commit. Only the paths the index holds can be flagged (a hook may have taken
// one out of the commit).
GitResult<void> flag_outside_sparse_again(const GitRunner& runner, const fs::path& folder,
                                          const std::set<std::string>& outside_sparse,
                                          std::span<const fs::path> shown) {
    std::set<std::string> held;
    const auto run = [&](std::vector<std::string> arguments) -> GitResult<GitOutput> {
        return require_success(run_in_folder(runner, folder, std::move(arguments)), shown);
    };
    if (auto listed = in_path_runs({"ls-files", "--cached", "-z"}, outside_sparse,
                                   [&](std::vector<std::string> arguments) -> GitResult<void> {
                                       auto output = run(std::move(arguments));
                                       if (!output) {
                                           return std::unexpected(std::move(output.error()));
                                       }
                                       for (std::string& path :
                                            split_nul_listing(output->stdout_text)) {
                                           held.insert(std::move(path));
                                       }
                                       return {};
                                   });
        !listed) {
        return listed;
    }
    return in_path_runs({"update-index", "--skip-worktree"}, held,
                        [&](std::vector<std::string> arguments) -> GitResult<void> {
                            auto flagged = run(std::move(arguments));
                            if (!flagged) {
                                return std::unexpected(std::move(flagged.error()));
                            }
                            return {};
                        });
}

// The entries of the index (the one `environment` names) at the paths; a path without an entry
// at stage 0 is absent. One run lists the entries and the files on disk that differ from them.
GitResult<std::map<std::string, StagedEntry>>
read_staged_entries(const GitRunner& runner, const fs::path& folder,
                    const std::set<std::string>& paths,
                    std::span<const EnvironmentPair> environment, std::span<const fs::path> shown,
                    const CancelCheck& cancel) {
    std::map<std::string, StagedEntry> entries;
    auto listed = in_path_runs(
        {"ls-files", "--cached", "--modified", "--stage", "-v", "-z"}, paths,
        [&](std::vector<std::string> arguments) -> GitResult<void> {
            auto run = require_success(
                run_in_folder(runner, folder, std::move(arguments), cancel, environment), shown);
            if (!run) {
                return std::unexpected(std::move(run.error()));
            }
            // "{tag} {mode} {object} {stage}\t{path}", NUL-ended; a file on disk that differs
            // from its entry comes again under the tag "C".
            std::string_view rest = run->stdout_text;
            while (!rest.empty()) {
                const std::size_t end = rest.find('\0');
                const std::string_view entry = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
                const auto line = parse_index_listing_line(entry, true);
                if (!line) {
                    continue;
                }
                const std::string path(line->path);
                if (line->tag == 'C') {
                    entries[path].differs = true;
                    continue;
                }
                if (line->stage != 0) {
                    continue; // an unmerged stage is no staged file
                }
                StagedEntry& staged = entries[path];
                staged.tag = line->tag;
                staged.blob = std::string(line->object);
            }
            return {};
        });
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    std::erase_if(entries, [](const auto& entry) { return entry.second.blob.empty(); });
    return entries;
}

// Staging, checked on the index the commit is made from before the commit: each written file has
// an entry that holds the file on disk, flagged neither skip-worktree nor assume-unchanged (git
// keeps an entry so flagged as it was, and says nothing); a file outside the sparse checkout has
// its entry flagged skip-worktree, as staged from its copy; each deleted path has none. Answers
// the paths staging left out, with what git did instead.
std::map<std::string, std::string> paths_left_out(const std::map<std::string, StagedEntry>& entries,
                                                  const std::set<std::string>& written,
                                                  const std::set<std::string>& outside_sparse,
                                                  const std::set<std::string>& deleted) {
    std::map<std::string, std::string> left_out;
    for (const std::string& path : written) {
        const auto found = entries.find(path);
        if (found == entries.end()) {
            left_out.emplace(path, not_staged_text(path, "the index holds no entry for it"));
            continue;
        }
        const StagedEntry& entry = found->second;
        if (outside_sparse.contains(path)) {
            if (entry.tag != 'S') {
                left_out.emplace(path, not_staged_text(path, "its entry outside the sparse "
                                                             "checkout is not flagged "
                                                             "skip-worktree"));
            }
        } else if (entry.tag == 'S' || entry.tag == 's') {
            left_out.emplace(path, not_staged_text(path, "the index marks it skip-worktree and "
                                                         "kept the version before"));
        } else if (entry.tag >= 'a' && entry.tag <= 'z') {
            left_out.emplace(path, not_staged_text(path, "the index marks it assume-unchanged "
                                                         "and kept the version before"));
        } else if (entry.differs) {
            left_out.emplace(path, not_staged_text(path, "the index holds another version than "
                                                         "the file written"));
        }
    }
    for (const std::string& path : deleted) {
        if (entries.contains(path)) {
            left_out.emplace(path, not_staged_text(path, "the index still holds the deleted file"));
        }
    }
    return left_out;
}

// After the commit: each staged path holds what was staged or, where a hook of the user's staged
// it again, something other than the parent's; each deleted path is gone; and the commit stands on
// the commit its index was built on, so that nothing of another commit is undone by it. One git
// run reads the commit and the trees on the way to the paths, each once, and the parent's trees
// only where the commit holds another blob than was staged. A component
// with a path the commit lacks, or that staging left out (`left_out`, with what git did), is a
// failure, never a success. A path that matches no component fails every component. Adds to
// `as_staged` the staged paths the commit holds as staged.
GitResult<void> check_commit_holds_plan(const GitRunner& runner, const fs::path& folder,
                                        const std::string& commit, const std::string& base,
                                        const std::map<std::string, std::string>& staged,
                                        const std::set<std::string>& deleted,
                                        const std::map<std::string, std::string>& left_out,
                                        std::vector<ComponentOutcomeRow>& outcomes,
                                        std::set<std::string>& as_staged) {
    std::set<std::string> paths(deleted);
    for (const auto& [path, blob] : staged) {
        paths.insert(path);
    }
    const std::vector<std::string> arguments = {"cat-file", "--batch"};
    const NeverCancelled never;
    auto session = GitSession::start(runner, folder, arguments, never);
    if (!session) {
        return std::unexpected(map_git_run_error(session.error()));
    }
    auto held = read_commit_entries(*session, commit, paths);
    if (!held) {
        return std::unexpected(std::move(held.error()));
    }
    const bool on_base =
        base.empty() ? held->parents.empty() : held->parents == std::vector<std::string>{base};
    if (!on_base) {
        session->finish();
        for (ComponentOutcomeRow& row : outcomes) {
            row.status = OutcomeStatus::Failed;
            row.message = "The commit was made on a commit that appeared while the deploy staged "
                          "its files, and may undo that commit's changes: check the branch's "
                          "last two commits.";
        }
        return {};
    }
    // The parent's entries matter only where the commit holds another blob than was staged: a
    // hook put the path back, or staged it again with text of its own.
    std::set<std::string> changed;
    for (const auto& [path, blob] : staged) {
        if (const auto found = held->ids.find(path);
            found != held->ids.end() && found->second != blob && !left_out.contains(path)) {
            changed.insert(path);
        }
    }
    CommitEntries parent;
    if (!changed.empty() && !base.empty()) {
        auto read = read_commit_entries(*session, base, changed);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        parent = std::move(*read);
    }
    session->finish();
    std::map<std::string, std::string> failures(left_out);
    for (const std::string& path : paths) {
        if (failures.contains(path)) {
            continue;
        }
        const auto holds = held->ids.find(path);
        const auto parent_holds = parent.ids.find(path);
        const std::string shown = replace_control_characters(decode_utf8_lossy(path));
        const auto kept = staged.find(path);
        if (kept == staged.end()) { // deleted
            if (holds != held->ids.end()) {
                failures.emplace(path, fmt::format("The commit still holds {}, which the "
                                                   "deployment deleted: a hook of the repository "
                                                   "staged it again during the commit, so this "
                                                   "component was not committed.",
                                                   shown));
            }
        } else if (holds == held->ids.end()) {
            failures.emplace(path, fmt::format("The commit does not hold {}, which was staged "
                                               "for it: a hook of the repository took it out "
                                               "during the commit, so this component was not "
                                               "committed.",
                                               shown));
        } else if (holds->second != kept->second && parent_holds != parent.ids.end() &&
                   parent_holds->second == holds->second) {
            failures.emplace(path, fmt::format("A hook of the repository put {} back to its text "
                                               "in the parent commit during the commit, so this "
                                               "component's change was not committed.",
                                               shown));
        } else if (holds->second == kept->second) {
            as_staged.insert(path);
        }
    }
    for (const auto& [path, message] : failures) {
        fail_rows_of_path(outcomes, path, message);
    }
    return {};
}

} // namespace wrenfold::git::detail
