/*
 * Tests FileLogSink and open_session_logger against real scratch folders. Folders and file must
 * appear only on the first line, with owner-only modes. Earlier logs are pruned once, and the size
 * cap ends with a single closing record. The log stops silently on blocked or untrusted paths, and
 * lines from concurrent writers must stay whole. The helpers use std streams and std::filesystem
 * directly, so the disk is checked without going through the platform layer under test.
 */
#include "logging/file_log_sink.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/current_process.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Binary mode returns the bytes as stored, so line feed counts and the bytes right after the cap
// can be compared exactly.
std::string file_log_sink_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates any existing file; in one test it fills the sink's own path before the sink opens it.
void file_log_sink_write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// symlink_status reads a link's own entry, not its target's. The mask keeps the permission bits
// plus setuid, setgid and sticky so values compare with octal literals.
unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::symlink_status(path).permissions()) & 07777;
}

// Directory order is unspecified, which is why callers match these names with
// UnorderedElementsAre.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().native());
    }
    return names;
}

TEST(FileLogSink, MakesItsFoldersAndFileOnTheFirstLine) {
    platform::ScratchFolder scratch;
    const auto logs = scratch / "workspace" / "tarnwick" / "logs";
    // The name is formatted from both numbers: 1700000000123 and 4242 give
    // "session-1700000000123-4242.jsonl".
    auto sink = open_session_log_file(logs, 1700000000123, 4242);
    EXPECT_EQ(sink->path(), logs / "session-1700000000123-4242.jsonl");
    EXPECT_FALSE(fs::exists(scratch / "workspace"));

    sink->write_line(R"({"a":1})");
    // An empty line still gets its line feed, which is why the expected text holds "\n\n" between
    // the two records.
    sink->write_line("");
    sink->write_line(R"({"b":2})");
    EXPECT_EQ(file_log_sink_read_file(*sink->path()), "{\"a\":1}\n\n{\"b\":2}\n");
    // The two folders the sink made must be 0700 and the file 0600; the workspace above them is an
    // ordinary folder and is not checked.
    EXPECT_EQ(mode_of(scratch / "workspace" / "tarnwick"), 0700u);
    EXPECT_EQ(mode_of(logs), 0700u);
    EXPECT_EQ(mode_of(*sink->path()), 0600u);
}

TEST(FileLogSink, FoldersOfEarlierRunsKeepTheirModes) {
    platform::ScratchFolder scratch;
    const auto logs = scratch / "tarnwick" / "logs";
    fs::create_directories(logs);
    // 0755 lets no one else write, so the trust check accepts the folder and it is used without a
    // mode change.
    fs::permissions(logs, static_cast<fs::perms>(0755));
    auto sink = open_session_log_file(logs, 5, 6);
    sink->write_line("x");
    EXPECT_EQ(mode_of(logs), 0755u);
    EXPECT_EQ(file_log_sink_read_file(logs / "session-5-6.jsonl"), "x\n");
}

TEST(FileLogSink, PrunesAllButTheFourNewestEarlierLogs) {
    platform::ScratchFolder scratch;
    const auto logs = scratch / "tarnwick" / "logs";
    fs::create_directories(logs);
    // Only the six "session-…-1.jsonl" files are candidates: "session-notes.txt" lacks ".jsonl"
    // and "other.jsonl" lacks the prefix. Six is more than 4, so after sorting by name the first
    // two, 100 and 200, are removed.
    for (const char* name : {"session-100-1.jsonl", "session-200-1.jsonl", "session-300-1.jsonl",
                             "session-400-1.jsonl", "session-500-1.jsonl", "session-600-1.jsonl",
                             "session-notes.txt", "other.jsonl"}) {
        file_log_sink_write_file(logs / name, "old\n");
    }
    // Never deleted: a folder, a link, a name that is not UTF-8.
    fs::create_directory(logs / "session-1.jsonl");
    file_log_sink_write_file(scratch / "outside", "keep");
    fs::create_symlink(scratch / "outside", logs / "session-2.jsonl");
    file_log_sink_write_file(logs / "session-\xff.jsonl", "old\n");

    auto sink = open_session_log_file(logs, 700, 1);
    sink->write_line("new");
    EXPECT_THAT(names_in(logs),
                UnorderedElementsAre("session-700-1.jsonl", "session-300-1.jsonl",
                                     "session-400-1.jsonl", "session-500-1.jsonl",
                                     "session-600-1.jsonl", "session-notes.txt", "other.jsonl",
                                     "session-1.jsonl", "session-2.jsonl", "session-\xff.jsonl"));
    // The link is not a regular file to status_no_follow, so neither it nor its target is touched.
    EXPECT_EQ(file_log_sink_read_file(scratch / "outside"), "keep");

    // Pruning happens once per run, on the first line only.
    file_log_sink_write_file(logs / "session-050-1.jsonl", "old\n");
    // file_ is already set, so open_first_time and its prune do not run again, and the name that
    // sorts first survives.
    sink->write_line("second");
    EXPECT_TRUE(fs::exists(logs / "session-050-1.jsonl"));
}

TEST(FileLogSink, ThisRunsOwnFileIsAppendedToAndNeverPruned) {
    platform::ScratchFolder scratch;
    const auto logs = scratch / "logs";
    fs::create_directories(logs);
    for (int i = 1; i <= 5; ++i) {
        file_log_sink_write_file(logs / ("session-" + std::to_string(i) + "-1.jsonl"), "old\n");
    }
    // A name that sorts first: it would be pruned if it were not this run's own.
    auto sink = open_session_log_file(logs, 0, 1);
    // The prefill is one byte over the cap. written_ still starts at 0, so "mine" adds only 5 and
    // does not trigger the cap.
    file_log_sink_write_file(*sink->path(), std::string(kSessionLogLimitBytes, 'p') + "\n");
    sink->write_line("mine");
    // The size counter counts only this run's lines.
    sink->write_line("still");
    // Reading past the prefill shows the file was opened for appending and the old bytes were
    // kept.
    EXPECT_THAT(file_log_sink_read_file(*sink->path()).substr(kSessionLogLimitBytes + 1),
                "mine\nstill\n");
    EXPECT_THAT(names_in(logs),
                UnorderedElementsAre("session-0-1.jsonl", "session-2-1.jsonl", "session-3-1.jsonl",
                                     "session-4-1.jsonl", "session-5-1.jsonl"));
}

void expect_truncated_after(const fs::path& file, const std::string& last_line) {
    const std::string text = file_log_sink_read_file(file);
    const auto end_of_line = text.find(last_line + "\n");
    ASSERT_NE(end_of_line, std::string::npos);
    const std::string rest = text.substr(end_of_line + last_line.size() + 1);
    ASSERT_FALSE(rest.empty());
    ASSERT_EQ(rest.back(), '\n');
    // A second line here would mean the sink kept writing after the cap.
    ASSERT_EQ(rest.find('\n'), rest.size() - 1) << "one record after the cap, no more";
    // ordered_json keeps keys in insertion order, so the key list below checks the order the
    // record was built in.
    const auto record = nlohmann::ordered_json::parse(rest);
    std::vector<std::string> names;
    for (const auto& item : record.items()) {
        names.push_back(item.key());
    }
    EXPECT_THAT(names, ElementsAre("localTime", "ts", "event", "op", "limitBytes"));
    EXPECT_EQ(record["event"], "logTruncated");
    EXPECT_EQ(record["op"], 0);
    EXPECT_EQ(record["limitBytes"], 8388608);
}

TEST(FileLogSink, StopsForGoodAfterTheSizeCap) {
    // Lines of (length + line feed) bringing the count over the cap, and exactly onto it.
    for (const std::uint64_t first_line : {kSessionLogLimitBytes - 3, kSessionLogLimitBytes - 4}) {
        platform::ScratchFolder scratch;
        auto sink = open_session_log_file(scratch / "logs", 1, 1);
        sink->write_line(std::string(first_line, 'a'));
        sink->write_line("bb"); // written = first_line + 1 + 3
        sink->write_line("never");
        expect_truncated_after(*sink->path(), "bb");
    }
    platform::ScratchFolder scratch;
    auto sink = open_session_log_file(scratch / "logs", 1, 1);
    // cap−1 bytes plus the line feed equal the cap, so the closing record follows the very first
    // line.
    sink->write_line(std::string(kSessionLogLimitBytes - 1, 'a'));
    sink->write_line("never");
    expect_truncated_after(*sink->path(), std::string(kSessionLogLimitBytes - 1, 'a'));
}

TEST(FileLogSink, StopsSilentlyWhenItCannotWrite) {
    platform::ScratchFolder scratch;
    // The workspace cannot be made: a file stands where a folder must be.
    file_log_sink_write_file(scratch / "blocked", "file");
    // create_folders fails on the workspace because "blocked" is a file, so the first line stops
    // the sink and the later calls write nothing.
    auto logger =
        open_session_logger((scratch / "blocked" / "workspace").native(), LogLevel::Detailed);
    begin_session_log(*logger, 41);
    log_operation_started(*logger, 1, "loadOrgs");
    log_failure(*logger, "not written anywhere");
    log_operation_finished(*logger);
    // The client is still told where the log was meant to be.
    EXPECT_EQ(session_log_path(*logger)->parent_path(),
              scratch / "blocked" / "workspace" / "tarnwick" / "logs");
    // The blocking file keeps its content, so nothing was written through or over it.
    EXPECT_EQ(file_log_sink_read_file(scratch / "blocked"), "file");

    // A link planted at the log's own name: the log stops rather than write through it.
    const auto logs = scratch / "logs";
    fs::create_directories(logs);
    file_log_sink_write_file(scratch / "victim", "keep");
    fs::create_symlink(scratch / "victim", logs / "session-9-9.jsonl");
    // The link sits at exactly the name this sink will open, so the sink meets it at the no-follow
    // open, after both folders have passed the trust check.
    auto sink = open_session_log_file(logs, 9, 9);
    sink->write_line("x");
    EXPECT_EQ(file_log_sink_read_file(scratch / "victim"), "keep");
}

TEST(FileLogSink, StopsBeforeWritingIntoAFolderThatIsNotOursAlone) {
    // Each case prepares the workspace; the log must then make nothing, change no mode and stop
    // showing its path once it has given up.
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& workspace, const fs::path& elsewhere);
        const char* judged; // the folder whose mode must stay as it was
    };
    const Case cases[] = {
        {"link at tarnwick",
         [](const fs::path& ws, const fs::path& elsewhere) {
             // For the link cases no mode is compared; the empty "elsewhere" folder shows that
             // nothing went through the link.
             fs::create_directory_symlink(elsewhere, ws / "tarnwick");
         },
         nullptr},
        {"link at logs",
         [](const fs::path& ws, const fs::path& elsewhere) {
             fs::create_directory(ws / "tarnwick");
             fs::permissions(ws / "tarnwick", static_cast<fs::perms>(0700));
             fs::create_directory_symlink(elsewhere, ws / "tarnwick" / "logs");
         },
         nullptr},
        {"tarnwick writable by others",
         [](const fs::path& ws, const fs::path&) {
             fs::create_directory(ws / "tarnwick");
             fs::permissions(ws / "tarnwick", static_cast<fs::perms>(0777));
         },
         "tarnwick"},
        {"tarnwick sticky and world-writable",
         [](const fs::path& ws, const fs::path&) {
             fs::create_directory(ws / "tarnwick");
             // The sticky bit does not make a world-writable folder acceptable.
             fs::permissions(ws / "tarnwick", static_cast<fs::perms>(01777));
         },
         "tarnwick"},
        {"logs writable by its group",
         [](const fs::path& ws, const fs::path&) {
             fs::create_directories(ws / "tarnwick" / "logs");
             fs::permissions(ws / "tarnwick", static_cast<fs::perms>(0700));
             fs::permissions(ws / "tarnwick" / "logs", static_cast<fs::perms>(0770));
         },
         "tarnwick/logs"},
    };
    for (const auto& c : cases) {
        platform::ScratchFolder scratch;
        const auto workspace = scratch / "ws";
        const auto elsewhere = scratch / "elsewhere";
        fs::create_directories(workspace);
        fs::create_directories(elsewhere);
        c.prepare(workspace, elsewhere);
        // Cases without a judged folder get an empty path and a mode of 0, which are never
        // compared.
        const auto judged = c.judged ? workspace / c.judged : fs::path();
        const unsigned mode_before = c.judged ? mode_of(judged) : 0;

        auto sink = open_session_log_file(workspace / "tarnwick" / "logs", 3, 4);
        EXPECT_TRUE(sink->path().has_value()) << c.name;
        sink->write_line("secret");
        // Nothing is written, but the client is still told where the log was meant to be.
        EXPECT_TRUE(sink->path().has_value()) << c.name;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
        if (c.judged) {
            EXPECT_EQ(mode_of(judged), mode_before) << c.name;
            // The file must not exist, since the untrusted folder stops the sink before the open.
            EXPECT_FALSE(fs::exists(workspace / "tarnwick" / "logs" / "session-3-4.jsonl"))
                << c.name;
        }
    }
}

TEST(FileLogSink, LinesOfConcurrentWritersStayWhole) {
    platform::ScratchFolder scratch;
    auto sink = open_session_log_file(scratch / "logs", 1, 1);
    std::vector<std::thread> threads;
    // Four threads write 200 lines each of 100 bytes, 800 lines and 80,800 bytes in total, far
    // under the cap. mutex_ holds each line's single write_all, so lines do not interleave.
    for (char letter : {'a', 'b', 'c', 'd'}) {
        threads.emplace_back([&sink, letter] {
            for (int i = 0; i < 200; ++i) {
                sink->write_line(std::string(100, letter));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream lines(file_log_sink_read_file(*sink->path()));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Each line must be one letter repeated 100 times; a torn or mixed line would fail here.
        ASSERT_EQ(line, std::string(100, line.front()));
    }
    EXPECT_EQ(count, 800);
}

TEST(OpenSessionLogger, NamesTheFileAfterThisRunAndWritesThere) {
    platform::ScratchFolder scratch;
    // before and after bracket the logger's own clock reading, so the millisecond part of the name
    // must fall between them.
    const std::uint64_t before = platform::unix_time_ms();
    auto logger = open_session_logger((scratch / "ws").native(), LogLevel::Standard);
    const std::uint64_t after = platform::unix_time_ms();
    EXPECT_EQ(session_log_level(*logger), LogLevel::Standard);
    const auto path = session_log_path(*logger);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->parent_path(), scratch / "ws" / "tarnwick" / "logs");
    const std::string name = path->filename().native();
    const std::string suffix = "-" + std::to_string(platform::current_process_id()) + ".jsonl";
    ASSERT_TRUE(name.starts_with("session-") && name.ends_with(suffix)) << name;
    // 8 is the length of "session-"; cutting it and the suffix leaves just the millisecond digits.
    const auto ms = std::stoull(name.substr(8, name.size() - 8 - suffix.size()));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    // Building the logger touches nothing on disk.
    EXPECT_FALSE(fs::exists(scratch / "ws"));

    begin_session_log(*logger, 41);
    // Parsing the whole file as one JSON value only succeeds if begin_session_log wrote exactly
    // one record.
    const auto record = nlohmann::ordered_json::parse(file_log_sink_read_file(*path));
    EXPECT_EQ(record["event"], "sessionStarted");
    EXPECT_EQ(record["protocolVersion"], 41);
}

} // namespace
} // namespace wrenfold
