/*
 * Runs the no-follow openers on a real file system: a new file gets no group or other bits and
 * cannot be created twice, neither opener writes through a link or creates a dangling link's
 * target, and appending keeps what was written before.
 */
#include "platform/no_follow.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NoFollow, CreatesANewPrivateFileOnly) {
    ScratchFolder scratch;
    const auto path = scratch / "new.json";
    {
        auto file = open_no_follow(path);
        ASSERT_TRUE(file.has_value()) << file.error().text();
        ASSERT_TRUE(file->write_all("{}\n").has_value());
    }
    EXPECT_EQ(read_file(path), "{}\n");
    // Masking with 077 checks only the group and other bits, since the owner bits do not decide
    // privacy.
    EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions()) & 077, 0u);

    const auto again = open_no_follow(path);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), EEXIST);
    EXPECT_EQ(read_file(path), "{}\n");
}

TEST(NoFollow, NeverWritesThroughALink) {
    ScratchFolder scratch;
    std::ofstream(scratch / "victim") << "keep";
    fs::create_symlink(scratch / "victim", scratch / "planted");
    // Following this link would create the missing target, so the last check that no such file
    // appeared shows it was not followed.
    fs::create_symlink(scratch / "nowhere", scratch / "dangling");

    EXPECT_FALSE(open_no_follow(scratch / "planted").has_value());
    EXPECT_FALSE(open_no_follow(scratch / "dangling").has_value());
    EXPECT_FALSE(open_append_no_follow(scratch / "planted").has_value());
    EXPECT_FALSE(open_append_no_follow(scratch / "dangling").has_value());
    EXPECT_EQ(read_file(scratch / "victim"), "keep");
    EXPECT_FALSE(fs::exists(scratch / "nowhere"));
}

TEST(NoFollow, AppendsToAnExistingFile) {
    ScratchFolder scratch;
    const auto path = scratch / "log.jsonl";
    // Each line opens the file anew, so the second open must find the file and keep the first
    // line.
    for (const char* line : {"a\n", "b\n"}) {
        auto file = open_append_no_follow(path);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->write_all(line).has_value());
    }
    EXPECT_EQ(read_file(path), "a\nb\n");
}

} // namespace
} // namespace wrenfold::platform
