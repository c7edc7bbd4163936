/*
 * Exercises, on a POSIX system, the folder access that refuses links. FolderHandle reads, writes,
 * lists and makes entries through an open folder. FolderWalk and the `*_below` helpers look up
 * relative paths a name at a time, and error kinds get fixed wording. Each test builds its own
 * files in a ScratchFolder with std::filesystem and plants links where a look-up could be led
 * astray. It then checks that the handle calls refuse those links rather than follow them.
 */
#include "platform/folder_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/file_status.h"
#include "platform/folder_tree.h"
#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

// Parent folders are made first, so a nested path such as "real/deep/file.txt" takes one call; the
// temporary stream is flushed and closed when the statement ends.
void put(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(FolderHandle, NoNameOnTheWayMayBeALink) {
    const ScratchFolder scratch;
    put(scratch / "real/deep/file.txt", "real");
    std::filesystem::create_symlink(scratch / "real", scratch / "alias");
    std::filesystem::create_symlink(scratch / "real/deep/file.txt", scratch / "real/link.txt");

    EXPECT_EQ(read_file_below(scratch.path(), "real/deep/file.txt", 100), "real");
    // Each is refused for its own reason: "alias" is a link to a folder on the way, "link.txt" is
    // a link as the last name, ".." and the empty name between "//" are not plain names, and
    // "real/deep" is a folder, not a file.
    for (const char* relative :
         {"alias/deep/file.txt", "real/link.txt", "real/../real/deep/file.txt",
          "real//deep/file.txt", "real/deep"}) {
        EXPECT_FALSE(read_file_below(scratch.path(), relative, 100).has_value()) << relative;
    }
    // Opening fails as well when the folder's own path ends in a link.
    EXPECT_FALSE(FolderHandle::open(scratch / "alias").has_value());

    const auto real = FolderHandle::open(scratch / "real");
    ASSERT_TRUE(real.has_value());
    // An existing link is not taken for a folder to write into.
    std::filesystem::create_symlink(scratch / "real/deep", scratch / "real/made");
    EXPECT_FALSE(real->make_folder("made").has_value());
    EXPECT_TRUE(real->make_folder("fresh").has_value());
    // Masking with perms::all drops the bits beyond read, write and execute, so the check is that
    // a made folder is 0700, its owner's alone.
    EXPECT_EQ(std::filesystem::status(scratch / "real/fresh").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    auto entries = real->list();
    ASSERT_TRUE(entries.has_value());
    // A map makes the check independent of listing order; links are listed as Link, not as the
    // type of their target, and "." and ".." must not appear.
    std::map<std::string, EntryType> types;
    for (const auto& entry : *entries) {
        types[entry.name] = entry.type;
    }
    EXPECT_EQ(types, (std::map<std::string, EntryType>{{"deep", EntryType::Folder},
                                                       {"fresh", EntryType::Folder},
                                                       {"link.txt", EntryType::Link},
                                                       {"made", EntryType::Link}}));
}

TEST(FolderHandle, ReadsStopAtTheLimitAndReplacementsAreWhole) {
    const ScratchFolder scratch;
    put(scratch / "ten.txt", "0123456789");
    const auto folder = FolderHandle::open(scratch.path());
    ASSERT_TRUE(folder.has_value());
    // The limit is inclusive: 10 bytes pass a limit of 10, and the same file fails with a limit of
    // 9.
    EXPECT_EQ(folder->read_file("ten.txt", 10), "0123456789");
    const auto over = folder->read_file("ten.txt", 9);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(error_kind_wording(over.error()), "file too large");

    ASSERT_TRUE(folder->replace_file("ten.txt", "new").has_value());
    EXPECT_EQ(folder->read_file("ten.txt", 10), "new");
    // A single entry after the replacement shows that no temporary file is left beside "ten.txt".
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(folder->remove_file("ten.txt").has_value());
    const auto missing = folder->remove_file("ten.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(is_not_found(missing.error()));
}

// Paths far longer than the system takes in one piece are looked up a name at a time below an
// open folder; a link put in place of a folder on the way stops the look-up, never followed.
TEST(FolderWalk, LooksUpLongPathsBelowAnOpenFolderAndRefusesLinksOnTheWay) {
    const ScratchFolder scratch;
    // 25 levels of a 200-character name plus its slash come to 25 × 201 = 5025 characters, over
    // the 4096 checked below, while each single name stays short enough to be made.
    const std::string long_name(200, 'd');
    std::string deep;
    {
        // Each make_folder returns a handle on the folder it made, which replaces the one above;
        // the scope closes the last handle before the checks.
        auto folder = FolderHandle::open(scratch.path());
        ASSERT_TRUE(folder.has_value());
        for (int i = 0; i < 25; ++i) {
            auto next = folder->make_folder(long_name);
            ASSERT_TRUE(next.has_value());
            folder = std::move(next);
            deep += long_name + "/";
        }
        ASSERT_TRUE(folder->write_file("Deep.cls", "deep", true).has_value());
        ASSERT_TRUE(folder->make_folder("inner").has_value());
    }
    ASSERT_GT(deep.size(), 4096U);
    put(scratch / "real/file.txt", "real");
    put(scratch / "real/other.txt", "other");
    put(scratch / "plain.txt", "plain");
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "alias");
    std::filesystem::create_symlink(scratch / "plain.txt", scratch / "real/link.txt");
    // The whole path in one piece is too long for the system.
    const auto whole = status_no_follow(scratch / (deep + "Deep.cls"));
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().code(), ENAMETOOLONG);

    auto root = FolderHandle::open(scratch.path());
    ASSERT_TRUE(root.has_value());
    FolderWalk walk(std::move(*root));
    // Back and forth between folders, as a listing of several folders goes.
    const std::vector<std::pair<std::string, EntryType>> found = {
        {deep + "Deep.cls", EntryType::Regular}, {deep + "inner", EntryType::Folder},
        {"real/file.txt", EntryType::Regular},   {"real/link.txt", EntryType::Link},
        {"plain.txt", EntryType::Regular},       {"alias", EntryType::Link},
        {deep + "Deep.cls", EntryType::Regular}, {"real/other.txt", EntryType::Regular}};
    for (const auto& [relative, type] : found) {
        const auto entry = walk.entry_type(relative);
        ASSERT_TRUE(entry.has_value()) << relative.size() << " " << entry.error().text();
        // Only the last 20 characters are printed on failure, since the deep paths run past 5000.
        EXPECT_EQ(*entry, type) << relative.substr(relative.size() > 20 ? relative.size() - 20 : 0);
    }
    // A regular file on the way, as "plain.txt" here, gets the same link-on-the-way error as a
    // real link.
    for (const char* relative : {"alias/file.txt", "plain.txt/file.txt", "real/link.txt/x"}) {
        const auto entry = walk.entry_type(relative);
        ASSERT_FALSE(entry.has_value()) << relative;
        EXPECT_TRUE(is_link_on_the_way(entry.error())) << relative;
    }
    // Not-found holds both for a missing last name and for a missing folder part-way down the long
    // path.
    for (const std::string& relative : {std::string("real/gone.txt"), deep + "gone/Deep.cls"}) {
        const auto entry = walk.entry_type(relative);
        ASSERT_FALSE(entry.has_value());
        EXPECT_TRUE(is_not_found(entry.error()));
    }
    // The empty path, an empty name, ".." and a trailing slash are each refused.
    for (const char* relative : {"", "real//file.txt", "real/../plain.txt", "real/"}) {
        EXPECT_FALSE(walk.entry_type(relative).has_value()) << relative;
    }
    // The folder's own path may be as long as it likes: only the part below it is walked.
    EXPECT_EQ(entry_type_below(scratch.path(), deep + "Deep.cls"), EntryType::Regular);
    // A link as the starting folder itself is refused too.
    EXPECT_FALSE(entry_type_below(scratch / "alias", "file.txt").has_value());
    ASSERT_TRUE(remove_tree_no_follow(scratch / long_name).has_value());
}

TEST(FolderHandle, ErrorKindWordingIsFixed) {
    // EXDEV has no phrase of its own and gets the fallback "other error".
    const std::vector<std::pair<int, const char*>> cases = {
        {ENOENT, "entity not found"},      {EACCES, "permission denied"},
        {EEXIST, "entity already exists"}, {EISDIR, "is a directory"},
        {ENOSPC, "no storage space"},      {EXDEV, "other error"}};
    for (const auto& [code, wording] : cases) {
        EXPECT_EQ(error_kind_wording(OsError::from_errno(code)), wording) << code;
    }
    EXPECT_EQ(error_kind_wording(OsError::invalid_input("bad")), "invalid input parameter");
}

} // namespace
} // namespace wrenfold::platform
