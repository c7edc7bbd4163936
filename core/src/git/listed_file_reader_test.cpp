#include "git/listed_file_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/fake_sf.h"
#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using testing::LoggedRunner;
using testing::TestRepository;

class ReaderCancelFlag final : public CancelCheck {
public:
    bool is_cancelled() const override { return flag.load(); }
    std::atomic<bool> flag{false};
};

const ListedFile* find_listed(const std::vector<ListedFile>& files, const std::string& path) {
    for (const ListedFile& file : files) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

std::vector<nlohmann::json> reader_batch_records(const LoggedRunner& logged) {
    std::vector<nlohmann::json> found;
    for (auto& record : logged.cli_records()) {
        if (record.value("command", "").starts_with("git cat-file")) {
            found.push_back(std::move(record));
        }
    }
    return found;
}

// Takes a blob from the object store, as a repository that lost it: the listing still names it.
void lose_loose_object(const TestRepository& repo, const std::string& id) {
    ASSERT_TRUE(fs::remove(repo.root() / ".git/objects" / id.substr(0, 2) / id.substr(2)))
        << "the blob is a loose object";
}

// One read of a reader that lost `lost`: that file fails as missing, any other gives `expected`.
void expect_read(const GitResult<std::string>& read, const ListedFile& file, const ListedFile& lost,
                 const std::string& expected) {
    if (file.path == lost.path) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(),
                  (GitError{GitErrorKind::FileMissing, std::string(kFileMissingText)}));
        return;
    }
    ASSERT_TRUE(read) << file.path << ": " << read.error().text();
    EXPECT_EQ(*read, expected) << file.path;
}

// Contents git must hand back untouched: line ends, NUL bytes, no final line feed, nothing at
// all, and names no request line could carry.
TEST(ListedFileReader, ReadsEveryListedFileThroughOneBatchByteForByte) {
    TestRepository repo;
    const std::map<std::string, std::string> files = {
        {"app/crlf.cls", "line one\r\nline two\r\n"},
        {"app/binary.bin", std::string("\x89PNG\r\n\x1a\n\x00\xff", 10)},
        {"app/empty.txt", ""},
        {"app/no final line feed.txt", "last"},
        {"app/odd\nname.txt", "newline in the name"},
        {"app/twin.txt", "last"},
        {"app/large.txt", std::string(3 << 20, 'x') + "end"},
    };
    for (const auto& [path, bytes] : files) {
        repo.write(path, bytes);
    }
    repo.commit_all();

    LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
    const RepositorySource source{repo.root(), "main", logged.runner};
    auto listed = list_repository_entries(source, "app");
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), files.size());
    {
        ListedFileReader reader(source);
        for (const auto& [path, bytes] : files) {
            const ListedFile* file = find_listed(*listed, path);
            ASSERT_NE(file, nullptr) << path;
            auto read = reader.read(*file);
            ASSERT_TRUE(read) << path << ": " << read.error().text();
            EXPECT_EQ(*read, bytes) << path;
        }
    }
    const auto records = reader_batch_records(logged);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["command"], "git cat-file");
    EXPECT_EQ(records[0]["argv"], (nlohmann::json{"cat-file", "--batch"}));
    EXPECT_EQ(records[0]["objects"], files.size());
    EXPECT_EQ(records[0]["exitCode"], 0);
    EXPECT_EQ(records[0]["outcome"], "ok");
    EXPECT_EQ(logged.cli_records().size(), 2u) << "the listing and the batch, nothing per file";
}

// An answer that is no file fails its own read only: the batch reads on from where the next
// answer starts, the skipped bytes of an oversized blob included.
TEST(ListedFileReader, AnswersThatAreNoFileFailOnlyTheirRead) {
    TestRepository repo;
    repo.write("app/sub/a.txt", "a");
    repo.write("app/b.txt", "b");
    repo.commit_all();
    { std::ofstream grow(repo.root() / "big.bin", std::ios::binary); }
    fs::resize_file(repo.root() / "big.bin", kRepositoryFileLimit + 1); // sparse: no disk used
    std::string big_id = repo.git({"hash-object", "-w", "big.bin"});
    big_id.pop_back();
    std::string tree_id = repo.git({"rev-parse", "main:app/sub"});
    tree_id.pop_back();

    LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
    const RepositorySource source{repo.root(), "main", logged.runner};
    auto listed = list_repository_entries(source, "app");
    ASSERT_TRUE(listed) << listed.error().text();
    const ListedFile* fine = find_listed(*listed, "app/b.txt");
    ASSERT_NE(fine, nullptr);

    const GitError missing{GitErrorKind::FileMissing, std::string(kFileMissingText)};
    struct Case {
        std::string object_id;
        GitError error;
        bool asks_git;
    };
    const Case cases[] = {
        {tree_id, missing, true},
        {std::string(40, '0'), missing, true},
        {big_id, file_too_large_error("app/big.bin"), true},
        {"main", missing, false},
        {fine->object_id + "\nmain", missing, false},
        {"", missing, false},
    };
    std::size_t answers = 0;
    {
        ListedFileReader reader(source);
        for (const Case& c : cases) {
            auto read = reader.read(ListedFile{"app/big.bin", c.object_id});
            ASSERT_FALSE(read) << c.object_id;
            EXPECT_EQ(read.error(), c.error) << c.object_id;
            auto next = reader.read(*fine);
            ASSERT_TRUE(next) << c.object_id << ": " << next.error().text();
            EXPECT_EQ(*next, "b");
            answers += c.asks_git ? 2 : 1;
        }
    }
    const auto records = reader_batch_records(logged);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["objects"], answers);
    EXPECT_EQ(records[0]["outcome"], "ok");
}

// Files told to the reader ahead are asked of git a window at a time, several windows here; an
// object the repository lost in the middle fails its own read only, and every other file comes
// back whole, through the one batch.
TEST(ListedFileReader, APlannedBatchWithAMissingObjectInTheMiddleFailsOnlyThatRead) {
    TestRepository repo;
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 300; ++i) {
        const std::string path = fmt::format("app/f{:03}.txt", i);
        contents[path] = fmt::format("file {} {}\n", i, std::string(i % 7, 'x'));
        repo.write(path, contents[path]);
    }
    repo.commit_all();
    LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
    const RepositorySource source{repo.root(), "main", logged.runner};
    auto listed = list_repository_entries(source, "app");
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), contents.size());
    // The blob of the middle file goes from the object store: the listing still names it.
    const ListedFile* lost = find_listed(*listed, "app/f150.txt");
    ASSERT_NE(lost, nullptr);
    lose_loose_object(repo, lost->object_id);
    {
        ListedFileReader reader(source);
        reader.expect(*listed);
        for (const ListedFile& file : *listed) {
            expect_read(reader.read(file), file, *lost, contents[file.path]);
        }
    }
    const auto records = reader_batch_records(logged);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["objects"], contents.size());
    EXPECT_EQ(records[0]["outcome"], "ok");
}

// A caller that leaves the plan (a component that failed skips its other files, a file is read
// again for another component) still gets every file it asks for: the answers it passed over are
// read and dropped, a file asked out of turn is asked alone.
TEST(ListedFileReader, ReadsOffThePlanAreStillAnswered) {
    TestRepository repo;
    for (int i = 0; i < 250; ++i) {
        repo.write(fmt::format("app/f{:03}.txt", i), fmt::format("content {}", i));
    }
    repo.commit_all();
    LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
    const RepositorySource source{repo.root(), "main", logged.runner};
    auto listed = list_repository_entries(source, "app");
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        if (i % 7 == 3) {
            continue; // skipped
        }
        order.push_back(i);
        if (i == 120) {
            order.push_back(5);   // read again, long after its turn
            order.push_back(230); // read long before its turn, and again in it
        }
    }
    std::size_t reads = 0;
    {
        ListedFileReader reader(source);
        reader.expect(*listed);
        for (const std::size_t i : order) {
            const ListedFile& file = (*listed)[i];
            auto read = reader.read(file);
            ASSERT_TRUE(read) << file.path << ": " << read.error().text();
            EXPECT_EQ(*read, fmt::format("content {}", std::stoi(file.path.substr(5, 3))))
                << file.path;
            ++reads;
        }
    }
    const auto records = reader_batch_records(logged);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GE(records[0]["objects"].get<std::size_t>(), reads);
    EXPECT_EQ(records[0]["outcome"], "ok");
}

// A large plan is dealt out to several batches, so that git reads on more than one processor; the
// caller sees one reader all the same: files read in and out of turn, passed over and read again
// come back whole, and an object lost in the middle fails its own read only.
TEST(ListedFileReader, ALargePlanIsReadThroughSeveralBatchesAsThroughOne) {
    TestRepository repo;
    constexpr int kFiles = 1500;
    for (int i = 0; i < kFiles; ++i) {
        repo.write(fmt::format("app/f{:04}.txt", i), fmt::format("content {}", i));
    }
    repo.commit_all();
    LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
    const RepositorySource source{repo.root(), "main", logged.runner};
    auto listed = list_repository_entries(source, "app");
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), static_cast<std::size_t>(kFiles));
    const ListedFile* lost = find_listed(*listed, "app/f0700.txt");
    ASSERT_NE(lost, nullptr);
    lose_loose_object(repo, lost->object_id);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        if (i % 9 == 4) {
            continue; // passed over
        }
        order.push_back(i);
        if (i == 1000) {
            order.push_back(5);    // long after its turn
            order.push_back(1400); // long before its turn, and again in it
            order.push_back(1001); // just before its turn
        }
    }
    std::size_t reads = 0;
    {
        ListedFileReader reader(source);
        reader.expect(*listed);
        for (const std::size_t i : order) {
            const ListedFile& file = (*listed)[i];
            expect_read(reader.read(file), file, *lost,
                        fmt::format("content {}", std::stoi(file.path.substr(5, 4))));
            reads += file.path == lost->path ? 0 : 1;
        }
    }
    const auto records = reader_batch_records(logged);
    ASSERT_GT(records.size(), 1u);
    ASSERT_LE(records.size(), 4u);
    std::size_t objects = 0;
    for (const auto& record : records) {
        EXPECT_EQ(record["argv"], (nlohmann::json{"cat-file", "--batch"}));
        EXPECT_EQ(record["outcome"], "ok");
        objects += record["objects"].get<std::size_t>();
    }
    EXPECT_GE(objects, reads);
}

// A stand-in for git's batch reader: it answers the first request and then hangs with a child
// of its own, or ends with a complaint, as the case says; it notes its process id first.
fs::path write_fake_batch_git(const fs::path& folder, std::string_view after_first) {
    const fs::path script = folder / "fake-git";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "echo $$ > '" << (folder / "pid").string() << "'\n"
        << "read request\n"
        << "printf '%s blob 3\\nabc\\n' \"$request\"\n"
        << "read request\n"
        << after_first << "\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// The batch ends within the operation: a read that waits too long or is cancelled ends git and
// what it started, fails with the run's own text, and every later read fails alike without git.
TEST(ListedFileReader, ATimeOutACancelOrAnEndingGitStopsTheBatch) {
    struct Case {
        std::string name;
        std::string after_first;
        bool cancel;
        GitError error;
        bool timed_out;
    };
    const Case cases[] = {
        {"time-out", "sleep 600", false,
         GitError{GitErrorKind::CommandFailed, "The git command timed out."}, true},
        {"cancel", "sleep 600", true,
         GitError{GitErrorKind::CommandFailed, "The git command was cancelled."}, false},
        {"ending git", "echo 'fatal: unable to read objects' >&2; exit 128", false,
         GitError{GitErrorKind::CommandFailed, "fatal: unable to read objects"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScratchFolder scratch;
        const fs::path fake = write_fake_batch_git(scratch.path(), c.after_first);
        const auto sink = std::make_shared<MemoryLogSink>();
        const auto runner = std::make_shared<const GitRunner>(
            with_git_timeout(GitRunner(fake.string(), testing::byte_runner(),
                                       new_session_logger(sink, LogLevel::Standard)),
                             std::chrono::seconds(2)));
        ReaderCancelFlag cancel;
        const RepositorySource source{scratch.path(), "main", runner, &cancel};
        const std::string first(40, 'a');
        const std::string second(40, 'b');
        int pid = 0;
        {
            ListedFileReader reader(source);
            auto read = reader.read(ListedFile{"a.txt", first});
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(*read, "abc");
            std::ifstream(scratch.path() / "pid") >> pid;
            ASSERT_GT(pid, 0);
            std::thread canceller([&cancel, &c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                cancel.flag = c.cancel;
            });
            auto stopped = reader.read(ListedFile{"b.txt", second});
            canceller.join();
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), c.error);
            EXPECT_TRUE(wrenfold::testing::wait_until([&] {
                return wrenfold::testing::live_processes_in_group(pid).empty();
            })) << "git or its child outlived the failed read";
            auto again = reader.read(ListedFile{"a.txt", first});
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), c.error);
        }
        std::vector<nlohmann::json> records;
        for (const auto& line : sink->lines()) {
            auto record = nlohmann::json::parse(line);
            if (record.value("event", "") == "cli") {
                records.push_back(std::move(record));
            }
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["objects"], 1);
        EXPECT_EQ(records[0]["error"], c.error.text());
        EXPECT_EQ(records[0].value("timedOut", false), c.timed_out);
    }
}

TEST(ListedFileReader, AGitThatCannotStartIsUnusableAndTheWorkingTreeNeedsNoGit) {
    TestRepository repo;
    repo.write("app/a.txt", "on disk");
    repo.commit_all();
    const auto sink = std::make_shared<MemoryLogSink>();
    const auto missing =
        std::make_shared<const GitRunner>("/nonexistent/wrenfold-git", testing::byte_runner(),
                                          new_session_logger(sink, LogLevel::Standard));

    ListedFileReader at_ref(RepositorySource{repo.root(), "main", missing});
    auto failed = at_ref.read(ListedFile{"app/a.txt", std::string(40, 'a')});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, GitErrorKind::GitUnusable);
    EXPECT_EQ(sink->lines().size(), 1u) << "the failed start is recorded once";

    const RepositorySource disk{repo.root(), std::nullopt, missing};
    ListedFileReader on_disk(disk);
    auto read = on_disk.read(ListedFile{"app/a.txt", {}});
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, "on disk");
    EXPECT_EQ(sink->lines().size(), 1u);
}

// A commit's entries at some paths, read by object id: each tree on the way once (two folders of
// the same content are one tree), a folder asked as a path answering its tree, nothing for a
// path the commit lacks or one below a file, any byte in a name, and both hashes git writes.
TEST(CommitEntries, ReadsEachTreeOnTheWayOnce) {
    for (const std::string format : {"sha1", "sha256"}) {
        SCOPED_TRACE(format);
        const platform::ScratchFolder scratch;
        const fs::path root = scratch.path() / "repo";
        fs::create_directories(root);
        testing::setup_git(root, {"init", "-q", "-b", "main", "--object-format=" + format});
        const auto write = [&root](const std::string& path, std::string_view bytes) {
            testing::write_file(root / path, bytes);
        };
        const auto commit = [&root]() {
            testing::setup_git(root, {"add", "-A"});
            testing::setup_git(root, {"commit", "-q", "--no-gpg-sign", "-m", "change"});
            std::string id = testing::setup_git(root, {"rev-parse", "HEAD"});
            return id.substr(0, id.find('\n'));
        };
        write("top.txt", "top");
        write("force-app/main/default/classes/A.cls", "a");
        write("force-app/main/default/classes/C.cls", "c");
        write("twin/one/same.txt", "same");
        write("twin/two/same.txt", "same");
        write("odd\nname.txt", "odd");
        const std::string first = commit();
        write("force-app/main/default/classes/A.cls", "a, changed");
        const std::string second = commit();

        const std::set<std::string> paths = {
            "top.txt",
            "force-app/main/default/classes/A.cls",
            "force-app/main/default/classes/C.cls",
            "force-app/main/default/classes/Z.cls",
            "force-app/main/default",
            "twin/one/same.txt",
            "twin/two/same.txt",
            "odd\nname.txt",
            "top.txt/below",
            "absent/folder/file.txt",
        };
        LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
        const std::vector<std::string> arguments = {"cat-file", "--batch"};
        // The session keeps the check it is given: it must outlive it.
        const NeverCancelled never;
        auto session = GitSession::start(*logged.runner, root, arguments, never);
        ASSERT_TRUE(session);
        auto held = read_commit_entries(*session, second, paths);
        ASSERT_TRUE(held) << held.error().text();
        EXPECT_EQ(held->parents, std::vector<std::string>{first});
        std::map<std::string, std::string> expected;
        for (const std::string& path : paths) {
            std::string id = testing::setup_git(
                root, {"rev-parse", "-q", "--verify", fmt::format("{}:{}", second, path)}, true);
            if (!id.empty()) {
                expected.emplace(path, id.substr(0, id.find('\n')));
            }
        }
        EXPECT_EQ(expected.size(), 7u);
        EXPECT_EQ(held->ids, expected);

        auto root_commit = read_commit_entries(*session, first, {"top.txt"});
        ASSERT_TRUE(root_commit) << root_commit.error().text();
        EXPECT_TRUE(root_commit->parents.empty());
        EXPECT_EQ(root_commit->ids,
                  (std::map<std::string, std::string>{{"top.txt", expected.at("top.txt")}}));
        auto unknown = read_commit_entries(*session, "refs/heads/none", paths);
        ASSERT_TRUE(unknown) << unknown.error().text();
        EXPECT_TRUE(unknown->parents.empty());
        EXPECT_TRUE(unknown->ids.empty());
        session->finish();

        // The second commit and its trees: the top one, force-app, main, default, classes, twin,
        // and one for both twins; the first commit and its top tree; the unknown name.
        const auto records = reader_batch_records(logged);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["objects"], 8 + 2 + 1);
        EXPECT_EQ(records[0]["outcome"], "ok");
    }
}

// What the readers of "cat-file" answers rely on: the id and size of an object git holds, no size
// for a name it cannot read (that name may hold spaces), and no head at all for a line of
// another form, so that no reader takes a wrong count of bytes off the stream.
TEST(CatFileAnswerHead, ReadsTheHeadsGitPrints) {
    struct Case {
        std::string line;
        std::optional<std::string> id;
        std::string type;
        std::optional<std::uint64_t> size;
    };
    const std::vector<Case> cases = {
        {"3b18e512dba79e4c8300dd08aeb37f8e728b8dad blob 12", "3b18e512dba79e4c8300dd08aeb37f8e728b8dad",
         "blob", 12},
        {"3b18e512dba79e4c8300dd08aeb37f8e728b8dad missing",
         "3b18e512dba79e4c8300dd08aeb37f8e728b8dad", "missing", std::nullopt},
        {"HEAD:force-app/a b.cls missing", "HEAD:force-app/a b.cls", "missing", std::nullopt},
        {"deadbeef ambiguous", "deadbeef", "ambiguous", std::nullopt},
        {"3b18e512 blob 12x", std::nullopt, "", std::nullopt},
        {"3b18e512 blob -1", std::nullopt, "", std::nullopt},
        {"3b18e512 blob 1 2", std::nullopt, "", std::nullopt},
        {"nonsense", std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto head = parse_cat_file_head(c.line);
        ASSERT_EQ(head.has_value(), c.id.has_value()) << c.line;
        if (head) {
            EXPECT_EQ(head->id, *c.id) << c.line;
            EXPECT_EQ(head->type, c.type) << c.line;
            EXPECT_EQ(head->size, c.size) << c.line;
        }
    }
}

} // namespace
} // namespace wrenfold::git
