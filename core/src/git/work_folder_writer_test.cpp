#include "git/work_folder_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/folder_handle.h"
#include "support/fake_sf.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// The kept listing answers from what it read, and reads the folder again for a name it lacks:
// a file written after the listing was read is still found, a spelling the folder lacks is not.
TEST(KeptFolderListings, ReadsAFolderAgainOnlyForANameItLacks) {
    wrenfold::testing::TempFolder tree;
    const fs::path folder = tree.path() / "classes";
    fs::create_directories(folder);
    touch(folder / "A.cls");
    auto handle = platform::FolderHandle::open(folder);
    ASSERT_TRUE(handle);
    const KeptFolderListings listings;
    EXPECT_EQ(listings.lists_name(*handle, folder, "A.cls"), true);
    touch(folder / "B.cls");
    EXPECT_EQ(listings.lists_name(*handle, folder, "B.cls"), true);
    EXPECT_EQ(listings.lists_name(*handle, folder, "a.cls"), false);
    EXPECT_EQ(listings.lists_name(*handle, folder, "A.cls"), true);
    // Each folder has a listing of its own.
    const fs::path other = tree.path() / "pages";
    fs::create_directories(other);
    auto other_handle = platform::FolderHandle::open(other);
    ASSERT_TRUE(other_handle);
    EXPECT_EQ(listings.lists_name(*other_handle, other, "A.cls"), false);
}

} // namespace
} // namespace wrenfold::git
