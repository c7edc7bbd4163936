/*
 * POSIX tests for file identity. An identity survives permission changes and renames, while a new
 * folder made in the old one's place gets a different identity. A link has an identity apart from
 * its target, even after the target is removed. Missing, empty and NUL-bearing paths are refused
 * with the expected errors.
 */
#include "platform/file_identity.h"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

namespace fs = std::filesystem;

// Writes the text as bytes and truncates any earlier content; write failures are not checked.
void file_identity_posix_write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FileIdentity, NamesWhatIsOnDiskNotThePath) {
    ScratchFolder scratch;
    const auto folder = scratch / "work";
    fs::create_directory(folder);
    const auto first = file_identity_of(folder);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    EXPECT_NE(first->inode, 0u);

    // Permission changes and renames keep the identity; a folder put in the old one's place
    // does not share it, even while the old one still exists elsewhere.
    fs::permissions(folder, fs::perms::owner_all);
    // chmod touches the change time but not the device, inode or birth time, so the identity still
    // matches.
    EXPECT_EQ(file_identity_of(folder), first);
    fs::rename(folder, scratch / "moved");
    EXPECT_EQ(file_identity_of(scratch / "moved"), first);
    // The old folder still exists under another name, so the new one cannot share its inode.
    fs::create_directory(folder);
    const auto replaced = file_identity_of(folder);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_NE(*replaced, *first);
}

TEST(FileIdentity, ALinkIsJudgedAsItself) {
    ScratchFolder scratch;
    file_identity_posix_write_file(scratch / "target", "x");
    fs::create_symlink(scratch / "target", scratch / "link");
    const auto target = file_identity_of(scratch / "target");
    const auto link = file_identity_of(scratch / "link");
    ASSERT_TRUE(target.has_value());
    ASSERT_TRUE(link.has_value());
    // The link is not followed, so the link's own inode is compared.
    EXPECT_NE(*link, *target);
    // A dangling link still has an identity of its own.
    fs::remove(scratch / "target");
    // Removing the target leaves the link itself untouched, so reading it again gives the same
    // identity.
    EXPECT_EQ(file_identity_of(scratch / "link"), link);
}

TEST(FileIdentity, Refusals) {
    EXPECT_EQ(identity_from_status(FileStatus{.device = 3, .inode = 0}).error().text(),
              "file index is zero: file identity is not unique on this volume");
    EXPECT_EQ(identity_from_status(FileStatus{.device = 3, .inode = 9, .birth_time = 5}),
              (FileIdentity{3, 9, 5}));

    ScratchFolder scratch;
    const auto missing = file_identity_of(scratch / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), ENOENT);

    // An empty path and a path with an interior NUL are each refused with their own message.
    const auto empty = file_identity_of("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind(), OsError::Kind::InvalidInput);
    EXPECT_EQ(empty.error().text(), "cannot make an empty path absolute");

    const auto with_nul = file_identity_of(fs::path(std::string("a\0b", 3)));
    ASSERT_FALSE(with_nul.has_value());
    EXPECT_EQ(with_nul.error().text(), "path contains an interior NUL");
}

} // namespace
} // namespace wrenfold::platform
