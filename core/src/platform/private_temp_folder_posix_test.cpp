/*
 * Checks write_private_file in a scratch folder: owner-only permissions on a new file, truncation
 * on rewrite, and refusal of a final symlink, a FIFO and a path with an embedded NUL.
 */
#include "platform/private_temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(WritePrivateFile, CreatesOrTruncatesButNeverFollowsOrBlocks) {
    const ScratchFolder scratch;
    const fs::path file = scratch / "package.xml";
    ASSERT_TRUE(write_private_file(file, "a longer first text"));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Without truncation, this 5-byte write over the 19-byte first text would leave "shortger
    // first text".
    ASSERT_TRUE(write_private_file(file, "short"));
    EXPECT_EQ(read(file), "short");

    std::ofstream(scratch / "elsewhere") << "keep";
    fs::create_symlink(scratch / "elsewhere", scratch / "linked.xml");
    EXPECT_FALSE(write_private_file(scratch / "linked.xml", "x"));
    EXPECT_EQ(read(scratch / "elsewhere"), "keep");

    // A FIFO without a reader would hold a blocking open forever.
    const fs::path fifo = scratch / "fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With no reader, the non-blocking open of the FIFO fails at once instead of hanging the test.
    EXPECT_FALSE(write_private_file(fifo, "x"));
    EXPECT_FALSE(write_private_file(std::string("/tmp/a\0b", 8), "x"));
}

} // namespace
} // namespace wrenfold::platform
