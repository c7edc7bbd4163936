/*
 * Checks the advice three ways: `shell_word` against the real `sh` and against models of cmd.exe
 * and PowerShell, both notes as whole strings, and `written_tree` against files laid out in a
 * scratch folder. `sh_reads` runs a process, so the POSIX words are judged by the shell's own
 * parse. `cmd_reads` and `powershell_reads` give back the argument a word turns into, or none
 * where their shell would expand or split it. A name passes only when the word read back equals it
 * byte for byte, so a missing quote shows up as a mismatch.
 */
#include "git/commit_advice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/process_runner.h"
#include "domain/unicode_text.h"
#include "support/git_repository.h"
#include "support/scratch_folder.h"

namespace wrenfold::git::detail {
namespace {

namespace fs = std::filesystem;

// What `sh` hands printf for `word` typed after it: the shell's own parse, not a model of it.
std::string sh_reads(const std::string& word) {
    const ProcessRunner runner;
    // The word goes unquoted after `printf '%s'`, as a user would type it. If it split into
    // several arguments, printf would repeat the format and join them, so "a b" would come back as
    // "ab" and fail the comparison.
    const std::vector<std::string> command = {"sh", "-c", "printf '%s' " + word};
    auto result = runner.run_with_environment(command, std::nullopt, std::chrono::seconds(30),
                                              NeverCancelled{}, {});
    // The empty string returned here never equals a case's name, and ADD_FAILURE has already
    // marked the test failed.
    if (!result || result->exit_code != 0) {
        ADD_FAILURE() << "sh failed on " << word;
        return {};
    }
    return result->stdout_text;
}

// What a Windows program gets for `word` typed into cmd.exe as one argument: cmd expands %…% in
// and out of double quotes and splits at its operators outside them; the program's C runtime then
// reads the quotes and the backslashes before them. None where cmd would expand or split it.
std::optional<std::string> cmd_reads(std::string_view word) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        // Any % is refused whether quoted or not, because cmd expands %…% inside double quotes
        // too.
        if (c == '%') {
            return std::nullopt;
        }
        // A run of n backslashes before a quote gives n/2 backslashes, and an odd n makes the
        // quote literal. With three and a quote: one backslash, then '"', and `i += run` lands on
        // the quote so `++i` steps past it. With two: one backslash, and `i` stops on the last one
        // so the quote toggles quoting next.
        if (c == '\\') {
            std::size_t run = 0;
            while (i + run < word.size() && word[i + run] == '\\') {
                ++run;
            }
            if (i + run < word.size() && word[i + run] == '"') {
                out.append(run / 2, '\\');
                if (run % 2 == 1) {
                    out += '"';
                    i += run;
                    continue;
                }
                i += run - 1;
                continue;
            }
            // Backslashes not followed by a quote stay as they are, so `a\b` keeps its one
            // backslash.
            out.append(run, '\\');
            i += run - 1;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // Outside quotes, a blank ends the argument and these are cmd's operators. Either way the
        // word would not reach the program whole.
        if (!quoted && (c == ' ' || c == '\t' || std::strchr("&|<>^()", c) != nullptr)) {
            return std::nullopt;
        }
        out += c;
    }
    // A quote left open is refused as well.
    return quoted ? std::nullopt : std::optional<std::string>(out);
}

// What PowerShell makes of `word` as one argument: outside quotes its operators and quotes split
// or start something else; inside double quotes (", and the typographic “ ” „ alike) $ and `
// expand or escape, and a doubled quote stands for one. None where it would read any of it.
std::optional<std::string> powershell_reads(std::string_view word) {
    // PowerShell takes the typographic double quotes for '"', so a name holding one needs the same
    // care as an ASCII quote.
    const auto is_double_quote = [](char32_t c) {
        return c == U'"' || c == U'\u201C' || c == U'\u201D' || c == U'\u201E';
    };
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < word.size();) {
        // Decoding by code point lets the multi-byte quotes be recognised. The character's
        // original bytes are what get appended.
        const DecodedChar decoded = decode_utf8_at(word, i);
        const std::string_view bytes = word.substr(i, decoded.length);
        i += decoded.length;
        const char32_t c = decoded.code_point;
        if (is_double_quote(c)) {
            // Inside quotes, two quotes in a row stand for one. Any mix of the four kinds counts,
            // and the output is always an ASCII '"'.
            if (quoted && i < word.size() && is_double_quote(decode_utf8_at(word, i).code_point)) {
                out += '"';
                i += decode_utf8_at(word, i).length;
                continue;
            }
            quoted = !quoted;
            continue;
        }
        // `$` and the backtick are refused outside quotes as well as inside.
        if (c == U'$' || c == U'`') {
            return std::nullopt;
        }
        // `strchr` finds the string's terminator when asked for NUL, so the `c != 0` test keeps a
        // NUL from counting as an operator. The typographic single quotes open a string just as
        // `'` does.
        if (!quoted &&
            (c == U'\u2018' || c == U'\u2019' || c == U'\u201A' || c == U'\u201B' ||
             (c < 0x80 && std::strchr(" \t,;(){}@#|&<>'", static_cast<char>(c)) && c != 0))) {
            return std::nullopt;
        }
        out += bytes;
    }
    return quoted ? std::nullopt : std::optional<std::string>(out);
}

// One table of names: each word either names the path exactly as the shells of its system read
// it (sh itself; cmd.exe and PowerShell by their rules), or there is none, for the reason given.
TEST(CommitAdvice, ShellWordsNameThePathAsEachSystemsShellsReadThem) {
    // `posix` covers Linux and macOS, which must give the same word. `windows` must satisfy both
    // Windows models at once.
    struct Case {
        std::string name;
        bool posix;   // has a POSIX word
        bool windows; // has a Windows word
    };
    const std::vector<Case> cases = {
        {"force-app/main/default/classes/A.cls", true, true},
        {"force-app/main/default/lwc/with space/a b.js", true, true},
        {"classes/it's.cls", true, true},
        {"classes/a,b+c.cls", true, true},
        {"classes/-dash.cls", true, true},
        {"classes/100%.cls", true, false},
        {"classes/%PATH%.cls", true, false},
        {"classes/cost$HOME.cls", true, false},
        {"classes/$(whoami).cls", true, false},
        {"classes/tick`n.cls", true, false},
        {"classes/quote\"d.cls", true, false},
        {"classes/\u201Csmart\u201D.cls", true, false},
        {"classes/low\u201Equote.cls", true, false},
        {"classes/back\\slash.cls", true, false},
        {"classes/single\u2019s.cls", true, true},
        {"classes/semi;colon&amp|pipe<in>out.cls", true, true},
        {"classes/paren(1)[2]{3}.cls", true, true},
        {"classes/*glob?.cls", true, true},
        {"classes/~tilde#hash@at!bang^caret=eq.cls", true, true},
        {"classes/\u00FCnic\u00F6de \u65E5\u672C.cls", true, true},
        {"classes/tab\t.cls", false, false},
        {"classes/new\nline.cls", false, false},
        {"classes/c1\u0085.cls", false, false},
        {"classes/bad\xFF.cls", false, false},
        {"classes/cut\xE6\x97.cls", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto posix = shell_word(c.name, PlatformRules::Linux);
        // ASSERT stops at the first case whose word exists where it should not, or is missing
        // where it should be.
        ASSERT_EQ(posix.has_value(), c.posix);
        EXPECT_EQ(shell_word(c.name, PlatformRules::MacOs), posix);
        // Comparing the words once read back, rather than their spelling, proves every POSIX word
        // through sh itself.
        if (posix) {
            EXPECT_EQ(sh_reads(*posix), c.name) << *posix;
        }
        const auto windows = shell_word(c.name, PlatformRules::Windows);
        ASSERT_EQ(windows.has_value(), c.windows);
        if (windows) {
            EXPECT_EQ(cmd_reads(*windows), c.name) << *windows;
            EXPECT_EQ(powershell_reads(*windows), c.name) << *windows;
        }
    }
    // Quoting where it is needed only, in each system's own way.
    EXPECT_EQ(shell_word("a/B-c_d.e", PlatformRules::Linux), "a/B-c_d.e");
    EXPECT_EQ(shell_word("a/B-c_d.e", PlatformRules::Windows), "a/B-c_d.e");
    EXPECT_EQ(shell_word("it's app/x", PlatformRules::Linux), "'it'\\''s app/x'");
    EXPECT_EQ(shell_word("it's app/x", PlatformRules::Windows), "\"it's app/x\"");
    // A comma is plain to sh but splits a PowerShell argument outside quotes, so only the Windows
    // word quotes it.
    EXPECT_EQ(shell_word("a,b", PlatformRules::Linux), "a,b");
    EXPECT_EQ(shell_word("a,b", PlatformRules::Windows), "\"a,b\"");
    // An empty name has no word.
    EXPECT_EQ(shell_word("", PlatformRules::Linux), std::nullopt);
}

// The notes as the user reads them, whole: each part present alone and together, on both systems.
TEST(CommitAdvice, TheNotesSayWhatStaysWhatIsKeptAndHowToGoBack) {
    // Each note opens with this sentence. It goes on with ": " when a command follows at once, and
    // with ". " when changed paths, unnamed paths or a lock come first.
    const std::string kStays = " What the deploy wrote stays in the working tree, unstaged (git "
                               "status lists it): commit it yourself, or go back to the branch's "
                               "files before deploying again";
    const std::string kLock =
        " The repository's index is locked (/r/.git/worktrees/w/index.lock): another git process "
        "is running in the repository, or one stopped and left the file behind. Let it finish, or "
        "remove the file, before going back.";
    struct Case {
        std::string name;
        WrittenTree tree;
        std::optional<std::string> lock;
        PlatformRules rules;
        std::string note;
    };
    // Between them the cases fix these rules. File lists follow set order. Wording is singular or
    // plural ("the new file", "those changes"). `--literal-pathspecs` is added when a path holds a
    // glob character. Paths no word carries are named apart and left out of the command. The lock
    // is told only when a git command follows. A tree with nothing written gives an empty note
    // even with a lock.
    const std::vector<Case> cases = {
        {"restored only",
         {.restored = {"c/A.cls", "c/it's.cls"}},
         std::nullopt,
         PlatformRules::Linux,
         kStays + ": run this, which gives back what the branch held: git restore -- c/A.cls "
                  "'c/it'\\''s.cls'"},
        {"new and restored, on Windows",
         {.restored = {"c/A.cls", "c/it's.cls"}, .created = {"c/N b.cls", "c/N.cls"}},
         std::nullopt,
         PlatformRules::Windows,
         kStays + ": delete the new files \"c/N b.cls\", c/N.cls, then run this, which gives back "
                  "what the branch held: git restore -- c/A.cls \"c/it's.cls\""},
        {"new only",
         {.created = {"c/N.cls"}},
         std::nullopt,
         PlatformRules::Linux,
         kStays + ": delete the new file c/N.cls."},
        {"a path git would read as a pattern",
         {.restored = {"c/A.cls", "c/[x].cls"}},
         std::nullopt,
         PlatformRules::Linux,
         kStays + ": run this, which gives back what the branch held: git --literal-pathspecs "
                  "restore -- c/A.cls 'c/[x].cls'"},
        {"each kind changed since",
         {.restored = {"c/B.cls"},
          .created = {"c/M.cls"},
          .changed_written = {"c/A.cls", "c/A2.cls"},
          .changed_created = {"c/N.cls"},
          .deleted_again = {"c/old.js"}},
         std::nullopt,
         PlatformRules::Linux,
         kStays + ". Changed after the deploy (saved while git's hooks ran, say): c/A.cls, "
                  "c/A2.cls (written by the deploy); c/N.cls (new, written by the deploy); "
                  "c/old.js (deleted by the deploy, there again). Going back would throw those "
                  "changes away, so they are left out of what follows: compare them with the "
                  "branch's files yourself. To go back: delete the new file c/M.cls, then run "
                  "this, which gives back what the branch held: git restore -- c/B.cls"},
        {"all there is changed since",
         {.changed_written = {"c/A.cls"}},
         std::nullopt,
         PlatformRules::Linux,
         kStays + ". Changed after the deploy (saved while git's hooks ran, say): c/A.cls "
                  "(written by the deploy). Going back would throw that change away, so it is "
                  "left as it is: compare it with the branch's files yourself."},
        {"names no word carries",
         {.restored = {"c/A.cls", "c/cost$.cls", "c/tab\t.cls"}},
         std::nullopt,
         PlatformRules::Windows,
         kStays + ". c/cost$.cls, c/tab .cls: a command line here would not pass their names on "
                  "whole, so give back the branch's files there another way (your IDE's source "
                  "control view, say). To go back: run this, which gives back what the branch "
                  "held: git restore -- c/A.cls"},
        {"the lock a hook left",
         {.restored = {"c/A.cls"}},
         "/r/.git/worktrees/w/index.lock",
         PlatformRules::Linux,
         kStays + "." + kLock +
             " To go back: run this, which gives back what the branch held: git restore -- "
             "c/A.cls"},
        {"a lock with no command to follow",
         {.created = {"c/N.cls"}},
         "/r/.git/index.lock",
         PlatformRules::Linux,
         kStays + ": delete the new file c/N.cls."},
        {"nothing written", {}, "/r/.git/index.lock", PlatformRules::Linux, ""},
    };
    // Each note is compared whole, so any change to wording or punctuation shows up as a failure
    // here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written_tree_note(c.tree, c.lock, c.rules), c.note);
    }
}

TEST(CommitAdvice, TheNoteOfAnIndexThatDidNotFollowNamesThePathsToReset) {
    // In these cases git's failure text appears in parentheses only when there is no lock. With a
    // lock, the lock's paragraph takes its place and leads into the command.
    const std::string kCould = "The repository's index could not be brought to the commit for "
                               "the deployed files";
    const std::string kUndo =
        ", so git status shows them as changed, and a commit made next would undo the deploy's.";
    const std::string kLocked =
        " The repository's index is locked (/r/.git/index.lock): another git process is running "
        "in the repository, or one stopped and left the file behind. Let it finish, or remove the "
        "file, then ";
    struct Case {
        std::string name;
        std::set<std::string> paths;
        bool outside_sparse;
        std::optional<std::string> lock;
        PlatformRules rules;
        std::string note;
    };
    // Several commands are joined by newlines under "run these, one after the other". The sparse
    // reapply comes after the reset, and a path with % is named apart and kept out of the Windows
    // command.
    const std::vector<Case> cases = {
        {"git's failure",
         {"c/A.cls", "c/it's.cls"},
         false,
         std::nullopt,
         PlatformRules::Linux,
         kCould + " (fatal: nope)" + kUndo +
             " To bring the index to the commit, run this: git reset -q HEAD -- c/A.cls "
             "'c/it'\\''s.cls'"},
        {"the lock",
         {"c/A.cls"},
         false,
         "/r/.git/index.lock",
         PlatformRules::Linux,
         kCould + kUndo + kLocked + "run this: git reset -q HEAD -- c/A.cls"},
        {"the lock, outside the sparse checkout",
         {"c/A.cls", "x/B.cls"},
         true,
         "/r/.git/index.lock",
         PlatformRules::Windows,
         kCould + kUndo + kLocked +
             "run these, one after the other:\ngit reset -q HEAD -- c/A.cls x/B.cls\ngit "
             "sparse-checkout reapply"},
        {"a name no word carries",
         {"c/A.cls", "c/100%.cls"},
         false,
         std::nullopt,
         PlatformRules::Windows,
         kCould + " (fatal: nope)" + kUndo +
             " c/100%.cls: a command line here would not pass its name on whole, so bring its "
             "entry to the commit another way (your IDE's source control view, say). To bring the "
             "index to the commit, run this: git reset -q HEAD -- c/A.cls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets the same failure text, so its absence from the lock cases shows that the
        // lock wins.
        EXPECT_EQ(
            index_not_following_note(c.paths, c.outside_sparse, c.lock, "fatal: nope", c.rules),
            c.note);
    }
}

// Which paths the user changed is read against what the writer wrote, and only where it was done:
// the step that failed is given back, the paths after it were never touched.
TEST(CommitAdvice, WhatTheUserChangedIsToldFromWhatTheWriterLeft) {
    const platform::ScratchFolder scratch;
    const fs::path& root = scratch.path();
    const auto put = [&](const std::string& path, std::string_view text) {
        testing::write_file(root / path, text);
    };
    WorkFolderPlan plan;
    // A file that is not new gets an entry mode and object, as one the index already held. A new
    // file has neither.
    const auto planned = [&](std::string path, std::string_view bytes, bool is_new) {
        PlannedFile file{.path = std::move(path), .bytes = bytes};
        if (!is_new) {
            file.entry_mode = "100644";
            file.entry_object = "0123";
        }
        plan.files.push_back(std::move(file));
    };
    // c/gone.js is left off disk and is given back. c/saved.js is put back on disk and so counts
    // as deleted again.
    plan.deletions = {"c/gone.js", "c/saved.js"};
    planned("c/A.cls", "a", false); // as written
    planned("c/B.cls", "b", false); // saved over
    planned("c/N.cls", "n", true);  // as written
    planned("c/M.cls", "m", true);  // saved over
    planned("c/G.cls", "g", true);  // deleted again by the user
    planned("c/U.cls", "u", false); // unchanged by the deploy: never written
    planned("c/H.cls", "h", false); // the failing write
    planned("c/K.cls", "k", true);  // never reached
    put("c/saved.js", "the user's");
    put("c/A.cls", "a");
    put("c/B.cls", "b and the user's line");
    put("c/N.cls", "n");
    put("c/M.cls", "m and more");
    put("c/U.cls", "u");
    put("c/H.cls", "half");
    put("c/K.cls", "someone's");
    // `reached` keeps the writer's order, and with `write_failed` its last path, c/H.cls, is the
    // failing step. c/K.cls lies on disk but was never reached, and c/U.cls is only in the
    // unchanged set, so neither may appear in any result.
    const std::vector<std::string> reached = {"c/gone.js", "c/saved.js", "c/A.cls", "c/B.cls",
                                              "c/N.cls",   "c/M.cls",    "c/G.cls", "c/H.cls"};
    const WrittenTree tree = written_tree(root, plan, {"c/U.cls"}, reached, true);
    // c/H.cls holds "half", not "h", yet it is restored: a half-done write is given back, not
    // counted as the user's. c/G.cls, reached but missing, is in no set at all.
    EXPECT_EQ(tree.restored, (std::set<std::string>{"c/A.cls", "c/H.cls", "c/gone.js"}));
    EXPECT_EQ(tree.created, (std::set<std::string>{"c/N.cls"}));
    EXPECT_EQ(tree.changed_written, (std::set<std::string>{"c/B.cls"}));
    EXPECT_EQ(tree.changed_created, (std::set<std::string>{"c/M.cls"}));
    EXPECT_EQ(tree.deleted_again, (std::set<std::string>{"c/saved.js"}));

    // A failing new file's write: the file it made is the deploy's to delete; a folder standing
    // at its name is the user's.
    const std::vector<std::string> to_new = {"c/K.cls"};
    // Here c/K.cls is the failing step and holds "someone's", yet it counts as created, since the
    // failing write is taken to have made it.
    EXPECT_EQ(written_tree(root, plan, {}, to_new, true).created,
              (std::set<std::string>{"c/K.cls"}));
    fs::remove(root / "c/K.cls");
    fs::create_directories(root / "c/K.cls/inside");
    // A folder where the new file should be is the user's, so the path goes into neither set for
    // new files.
    const WrittenTree folder_there = written_tree(root, plan, {}, to_new, true);
    EXPECT_TRUE(folder_there.created.empty() && folder_there.changed_created.empty());
}

} // namespace
} // namespace wrenfold::git::detail
