#include "git/commit_advice.h"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/unicode_text.h"
#include "git/branch_operation_checks.h"
#include "git/work_folder_paths.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold::git::detail {
namespace {

bool is_ascii_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-';
}

// A path as the sentence around a command names it: its word where it has one, else its text with
// what cannot be shown replaced.
std::string named(std::string_view path, PlatformRules rules) {
    if (auto word = shell_word(path, rules)) {
        return *word;
    }
    return replace_control_characters(decode_utf8_lossy(path));
}

std::string listed(const std::set<std::string>& paths, std::string_view separator,
                   PlatformRules rules) {
    std::string out;
    for (const std::string& path : paths) {
        out += out.empty() ? "" : separator;
        out += named(path, rules);
    }
    return out;
}

std::string plural(std::size_t count, std::string_view one, std::string_view more) {
    return std::string(count == 1 ? one : more);
}

// A git command naming `paths`, each by its word, after `head`; the paths that have no word go to
// `apart`. Git reads a path argument as a pattern (`*`, `?`, `[`, `\`, a leading `:`) unless told
// to take it literally: a command naming such a path would reach other files too.
std::string path_command(std::string_view head, const std::set<std::string>& paths,
                         PlatformRules rules, std::set<std::string>& apart) {
    std::string words;
    bool literal = false;
    for (const std::string& path : paths) {
        auto word = shell_word(path, rules);
        if (!word) {
            apart.insert(path);
            continue;
        }
        literal =
            literal || path.starts_with(':') || path.find_first_of("*?[\\") != std::string::npos;
        words += " " + *word;
    }
    if (words.empty()) {
        return {};
    }
    return fmt::format("git {}{} --{}", literal ? "--literal-pathspecs " : "", head, words);
}

// The paths no word names, and what the user does for them instead of the command.
std::string apart_sentence(const std::set<std::string>& apart, std::string_view what,
                           PlatformRules rules) {
    if (apart.empty()) {
        return {};
    }
    return fmt::format(" {}: a command line here would not pass {} on whole, so {} another way "
                       "(your IDE's source control view, say).",
                       listed(apart, ", ", rules), plural(apart.size(), "its name", "their names"),
                       what);
}

// Whether the name `path` stands in its folder spelt exactly so: on a disk that ignores letter
// case a look-up would find the deployed spelling of a renamed file too.
bool stands_again(const std::filesystem::path& folder, std::string_view path) {
    auto parent =
        platform::FolderHandle::open(folder / platform::path_from_text(path_folder(path)));
    auto entries = parent ? parent->list()
                          : std::expected<std::vector<platform::FolderEntry>, platform::OsError>(
                                std::unexpected(parent.error()));
    return entries && std::ranges::any_of(*entries, [&](const platform::FolderEntry& entry) {
               return entry.name == name_of(path);
           });
}

} // namespace

std::optional<std::string> shell_word(std::string_view path, PlatformRules rules) {
    // The quoted word of a name that is not UTF-8 would be typed as another name, and a control
    // character does not survive being typed or pasted.
    if (path.empty() || !is_valid_utf8(path) || replace_control_characters(path) != path) {
        return std::nullopt;
    }
    if (rules != PlatformRules::Windows) {
        if (std::ranges::all_of(path,
                                [](char c) { return is_ascii_plain(c) || c == '+' || c == ','; })) {
            return std::string(path);
        }
        std::string quoted = "'";
        for (char c : path) {
            quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
        }
        return quoted + "'";
    }
    if (std::ranges::all_of(path, is_ascii_plain)) {
        return std::string(path);
    }
    // Inside double quotes cmd.exe still expands %, PowerShell $ and `; PowerShell also ends the
    // string at the typographic double quotes. A backslash is no part of a file name there, and
    // before a quote would change what the program is handed.
    constexpr std::string_view kReadInsideQuotes[] = {"%",  "$",      "`",      "\"",
                                                      "\\", "\u201C", "\u201D", "\u201E"};
    if (std::ranges::any_of(kReadInsideQuotes, [&](std::string_view special) {
            return path.find(special) != std::string_view::npos;
        })) {
        return std::nullopt;
    }
    return fmt::format("\"{}\"", path);
}

WrittenTree written_tree(const std::filesystem::path& folder, const WorkFolderPlan& plan,
                         const std::set<std::string>& unchanged,
                         std::span<const std::string> reached, bool write_failed) {
    WrittenTree tree;
    std::map<std::string_view, const PlannedFile*> files;
    for (const PlannedFile& file : plan.files) {
        files.emplace(file.path, &file);
    }
    const std::set<std::string_view> deletions(plan.deletions.begin(), plan.deletions.end());
    for (std::size_t i = 0; i < reached.size(); ++i) {
        const std::string& path = reached[i];
        // The step that failed may have written part of its file: it is given back as it is.
        const bool half_done = write_failed && i + 1 == reached.size();
        if (deletions.contains(path)) {
            const bool again = !half_done && stands_again(folder, path);
            (again ? tree.deleted_again : tree.restored).insert(path);
            continue;
        }
        const auto planned = files.find(path);
        if (planned == files.end() || unchanged.contains(path)) {
            continue;
        }
        const PlannedFile& file = *planned->second;
        const bool is_new = file.entry_object.empty();
        if (half_done) {
            if (!is_new) {
                tree.restored.insert(path);
            } else if (auto type = platform::entry_type_below(folder, path);
                       type && *type == platform::EntryType::Regular) {
                // Only a file the writer made is the deploy's to delete, not a folder of the
                // user's standing at the name.
                tree.created.insert(path);
            }
            continue;
        }
        auto bytes = platform::read_file_below(folder, path, file.bytes.size() + 1);
        if (is_new && !bytes && platform::is_not_found(bytes.error())) {
            continue; // gone again: nothing of the deploy's to delete, nor of the user's to keep
        }
        const bool same = bytes && *bytes == file.bytes;
        if (is_new) {
            (same ? tree.created : tree.changed_created).insert(path);
        } else {
            (same ? tree.restored : tree.changed_written).insert(path);
        }
    }
    return tree;
}

// Every path the plan touches was clean at HEAD before the write, so "git restore" gives back what
// the branch held (the files deleted too) from the user's index, which the deploy never staged
// into; a file new to the branch goes by deleting it. The new files go first: on a disk that
// ignores letter case a new spelling holds the name the restored file needs.
std::string written_tree_note(const WrittenTree& tree, const std::optional<std::string>& lock,
                              PlatformRules rules) {
    std::set<std::string> apart;
    const std::string restore = path_command("restore", tree.restored, rules, apart);
    std::string back;
    if (!tree.created.empty()) {
        back = fmt::format("delete the new {} {}", plural(tree.created.size(), "file", "files"),
                           listed(tree.created, ", ", rules));
    }
    if (!restore.empty()) {
        back += fmt::format("{}run this, which gives back what the branch held: {}",
                            back.empty() ? "" : ", then ", restore);
    } else if (!back.empty()) {
        back += ".";
    }
    const std::size_t changed =
        tree.changed_written.size() + tree.changed_created.size() + tree.deleted_again.size();
    std::string extras;
    if (changed != 0) {
        std::vector<std::string> groups;
        if (!tree.changed_written.empty()) {
            groups.push_back(fmt::format("{} (written by the deploy)",
                                         listed(tree.changed_written, ", ", rules)));
        }
        if (!tree.changed_created.empty()) {
            groups.push_back(fmt::format("{} (new, written by the deploy)",
                                         listed(tree.changed_created, ", ", rules)));
        }
        if (!tree.deleted_again.empty()) {
            groups.push_back(fmt::format("{} (deleted by the deploy, there again)",
                                         listed(tree.deleted_again, ", ", rules)));
        }
        extras += fmt::format(
            " Changed after the deploy (saved while git's hooks ran, say): {}. Going back would "
            "throw {} away, so {} {}: compare {} with the branch's files yourself.",
            fmt::join(groups, "; "), plural(changed, "that change", "those changes"),
            plural(changed, "it is", "they are"),
            back.empty() && apart.empty() ? plural(changed, "left as it is", "left as they are")
                                          : "left out of what follows",
            plural(changed, "it", "them"));
    }
    extras += apart_sentence(
        apart,
        fmt::format("give back the branch's {} there", plural(apart.size(), "file", "files")),
        rules);
    if (lock && !restore.empty()) {
        extras += " " + index_locked_text(*lock, "before going back.");
    }
    if (back.empty() && extras.empty()) {
        return {};
    }
    std::string note = " What the deploy wrote stays in the working tree, unstaged (git status "
                       "lists it): commit it yourself, or go back to the branch's files before "
                       "deploying again";
    if (extras.empty()) {
        return note + ": " + back;
    }
    return note + "." + extras + (back.empty() ? "" : " To go back: " + back);
}

std::string index_not_following_note(const std::set<std::string>& paths, bool outside_sparse,
                                     const std::optional<std::string>& lock,
                                     std::string_view failure, PlatformRules rules) {
    std::set<std::string> apart;
    const std::string reset = path_command("reset -q HEAD", paths, rules, apart);
    std::string commands;
    if (!reset.empty()) {
        commands = outside_sparse ? fmt::format("run these, one after the other:\n{}\n"
                                                "git sparse-checkout reapply",
                                                reset)
                                  : fmt::format("run this: {}", reset);
    } else if (outside_sparse) {
        commands = "run this: git sparse-checkout reapply";
    }
    const std::string apart_text = apart_sentence(
        apart,
        fmt::format("bring {} to the commit", plural(apart.size(), "its entry", "their entries")),
        rules);
    std::string note = "The repository's index could not be brought to the commit for the "
                       "deployed files";
    if (!lock) {
        note += fmt::format(" ({})", failure);
    }
    note += ", so git status shows them as changed, and a commit made next would undo the "
            "deploy's.";
    note += apart_text;
    if (lock) {
        return note + " " +
               index_locked_text(*lock,
                                 commands.empty() ? "before anything else." : "then " + commands);
    }
    return note + (commands.empty() ? "" : " To bring the index to the commit, " + commands);
}

} // namespace wrenfold::git::detail
