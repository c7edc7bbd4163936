/*
 * Checks the POSIX folder-tree functions on real trees in a ScratchFolder. It covers removal that
 * deletes links without touching their targets, a link at the top of the tree, a tree too deep for
 * full paths or one handle per level, and canonical path resolution.
 */
#include "platform/folder_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folder_handle.h"
#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first; the temporary stream is flushed and closed when the statement
// ends.
void folder_tree_posix_put(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(RemoveTreeNoFollow, LinksInsideAreRemovedNeverFollowed) {
    const ScratchFolder scratch;
    folder_tree_posix_put(scratch / "outside/keep.txt", "keep");
    folder_tree_posix_put(scratch / "tree/a/b/file.txt", "x");
    folder_tree_posix_put(scratch / "tree/top.txt", "y");
    // Three links a following removal would act on: to a folder outside the tree, to a file
    // outside it, and to nothing at all.
    fs::create_directory_symlink(scratch / "outside", scratch / "tree/a/to-folder");
    fs::create_symlink(scratch / "outside/keep.txt", scratch / "tree/a/b/to-file");
    fs::create_symlink(scratch / "nowhere", scratch / "tree/dangling");
    fs::permissions(scratch / "tree/a/b", fs::perms::owner_all);

    ASSERT_TRUE(remove_tree_no_follow(scratch / "tree").has_value());
    // symlink_status looks at the name itself, so a link left at "tree" would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "tree")));
    EXPECT_TRUE(fs::exists(scratch / "outside/keep.txt"));
    // A missing tree is already removed.
    EXPECT_TRUE(remove_tree_no_follow(scratch / "tree").has_value());
}

TEST(RemoveTreeNoFollow, ALinkAtTheTopLosesOnlyTheLink) {
    const ScratchFolder scratch;
    folder_tree_posix_put(scratch / "target/keep.txt", "keep");
    fs::create_directory_symlink(scratch / "target", scratch / "link");
    ASSERT_TRUE(remove_tree_no_follow(scratch / "link").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "link")));
    EXPECT_TRUE(fs::exists(scratch / "target/keep.txt"));

    // remove_link refuses the real folder and leaves it.
    EXPECT_FALSE(remove_link(scratch / "target").has_value()); // a folder is no link
    fs::create_symlink(scratch / "target", scratch / "again");
    EXPECT_TRUE(remove_link(scratch / "again").has_value());
    EXPECT_TRUE(fs::exists(scratch / "target/keep.txt"));
}

// Deeper than any path the system accepts in one piece, and deeper than the handles a process
// may hold if each level kept one.
TEST(RemoveTreeNoFollow, ADeepTreeNeedsNeitherLongPathsNorManyHandles) {
    const ScratchFolder scratch;
    fs::create_directory(scratch / "deep");
    auto folder = FolderHandle::open(scratch / "deep");
    ASSERT_TRUE(folder.has_value());
    // Each level is made through the handle of the one above, so no long path is needed; files go
    // at levels 0, 500, 1000, 1500 and 2000.
    for (int level = 0; level < 2500; ++level) {
        auto next = folder->make_folder("level-" + std::to_string(level));
        ASSERT_TRUE(next.has_value()) << level;
        if (level % 500 == 0) {
            ASSERT_TRUE(next->replace_file("f.txt", "x").has_value());
        }
        folder = std::move(next);
    }
    ASSERT_TRUE(remove_tree_no_follow(scratch / "deep").has_value());
    EXPECT_FALSE(fs::exists(scratch / "deep"));
}

TEST(CanonicalPath, ResolvesLinksAndRefusesWhatIsMissing) {
    const ScratchFolder scratch;
    fs::create_directories(scratch / "real/inner");
    fs::create_directory_symlink(scratch / "real", scratch / "alias");
    const auto resolved = canonical_path(scratch / "alias/./inner/..");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, fs::canonical(scratch / "real"));
    EXPECT_FALSE(canonical_path(scratch / "missing").has_value());
    // The explicit length keeps the NUL inside the string; the path must be refused, not cut at
    // the NUL and read as "/tmp".
    EXPECT_FALSE(canonical_path(std::string("/tmp\0x", 6)).has_value());
}

} // namespace
} // namespace wrenfold::platform
