#include "platform/folder_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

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
    for (const char* relative :
         {"alias/deep/file.txt", "real/link.txt", "real/../real/deep/file.txt",
          "real//deep/file.txt", "real/deep"}) {
        EXPECT_FALSE(read_file_below(scratch.path(), relative, 100).has_value()) << relative;
    }
    EXPECT_FALSE(FolderHandle::open(scratch / "alias").has_value());

    const auto real = FolderHandle::open(scratch / "real");
    ASSERT_TRUE(real.has_value());
    // An existing link is not taken for a folder to write into.
    std::filesystem::create_symlink(scratch / "real/deep", scratch / "real/made");
    EXPECT_FALSE(real->make_folder("made").has_value());
    EXPECT_TRUE(real->make_folder("fresh").has_value());
    EXPECT_EQ(std::filesystem::status(scratch / "real/fresh").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    auto entries = real->list();
    ASSERT_TRUE(entries.has_value());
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
    EXPECT_EQ(folder->read_file("ten.txt", 10), "0123456789");
    const auto over = folder->read_file("ten.txt", 9);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(error_kind_wording(over.error()), "file too large");

    ASSERT_TRUE(folder->replace_file("ten.txt", "new").has_value());
    EXPECT_EQ(folder->read_file("ten.txt", 10), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(folder->remove_file("ten.txt").has_value());
    const auto missing = folder->remove_file("ten.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(is_not_found(missing.error()));
}

TEST(FolderHandle, ErrorKindWordingIsFixed) {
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
