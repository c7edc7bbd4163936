/*
 * Tests write_file_atomically on POSIX in a fresh folder per test: replacing content, owner-only
 * permissions, failure to create the temporary file, failure to rename, a missing folder, and a
 * link at the temporary name. Tests predict the temporary name from next_atomic_write_sequence and
 * this process's id. So no other atomic write in the process may run between reading the sequence
 * and the write.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/current_process.h"

namespace wrenfold::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place and creates the folder, so the pattern
        // must be a writable array rather than a literal.
        char pattern[] = "/tmp/wrenfold-atomic-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    // Removes the folder together with anything a test left in it.
    void TearDown() override { fs::remove_all(folder_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted so that comparisons with an expected list do not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The name the write that takes `sequence` will use, with this process's id.
    std::string temp_name(std::uint64_t sequence) const {
        return atomic_temp_file_name("last-endpoints.json", current_process_id(), sequence);
    }

    fs::path folder_;
};

TEST(AtomicTempFileName, JoinsNamePidAndCounter) {
    EXPECT_EQ(atomic_temp_file_name("last-endpoints.json", 4242, 0),
              "last-endpoints.json.4242.0.tmp");
}

TEST_F(AtomicFileTest, WritesAndReplacesLeavingNothingElse) {
    ASSERT_TRUE(write_file_atomically(folder_, "last-endpoints.json", "first\n"));
    EXPECT_EQ(read(folder_ / "last-endpoints.json"), "first\n");
    ASSERT_TRUE(write_file_atomically(folder_, "last-endpoints.json", "second\n"));
    EXPECT_EQ(read(folder_ / "last-endpoints.json"), "second\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"last-endpoints.json"});
    // Owner only: the data it keeps is the user's own.
    const auto permissions = fs::status(folder_ / "last-endpoints.json").permissions();
    EXPECT_EQ(permissions & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldFileIntact) {
    ASSERT_TRUE(write_file_atomically(folder_, "last-endpoints.json", "old"));
    // Occupy the temporary name of the write after next: the next write takes sequence n and
    // succeeds, the one after takes n + 1 and cannot create its temporary file.
    const auto next = next_atomic_write_sequence();
    // A folder at that name makes the O_CREAT open of the temporary file fail, so that write stops
    // before the target is touched.
    fs::create_directory(folder_ / temp_name(next + 1));

    ASSERT_TRUE(write_file_atomically(folder_, "last-endpoints.json", "kept"));
    EXPECT_FALSE(write_file_atomically(folder_, "last-endpoints.json", "lost"));
    EXPECT_EQ(read(folder_ / "last-endpoints.json"), "kept");
    // The failed write still used up a number, so the sequence moved on by two.
    EXPECT_EQ(next_atomic_write_sequence(), next + 2);
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporaryFile) {
    // A non-empty folder at the target name cannot be replaced by a file.
    fs::create_directories(folder_ / "target" / "inside");
    // A file cannot be renamed over a non-empty folder, so the rename fails. The listing then
    // shows that the temporary file is gone.
    EXPECT_FALSE(write_file_atomically(folder_, "target", "bytes"));
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
    EXPECT_TRUE(fs::is_directory(folder_ / "target" / "inside"));
}

TEST_F(AtomicFileTest, MissingFolderAnswersFalseAndLeavesNothing) {
    // Opening the folder fails first, so nothing is created, not even the folder.
    EXPECT_FALSE(write_file_atomically(folder_ / "absent", "last-endpoints.json", "x"));
    EXPECT_FALSE(fs::exists(folder_ / "absent"));
    EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicFileTest, DoesNotWriteThroughALinkAtTheTemporaryName) {
    const auto victim = folder_ / "victim";
    { std::ofstream(victim) << "untouched"; }
    // The link sits at the name the next write will use; O_NOFOLLOW makes opening it fail instead
    // of writing into the victim.
    fs::create_symlink(victim, folder_ / temp_name(next_atomic_write_sequence()));
    EXPECT_FALSE(write_file_atomically(folder_, "last-endpoints.json", "payload"));
    EXPECT_EQ(read(victim), "untouched");
    EXPECT_FALSE(fs::exists(folder_ / "last-endpoints.json"));
}

} // namespace
} // namespace wrenfold::platform
