/*
 * Checks the three helpers against real files and local enums. It lists an empty and a filled
 * temporary folder, and expects failure on a missing path or a file. It checks the text for both
 * container kinds, and that references match only by exact name within their own kind.
 */
#include "cli/permission_retrieval_settings.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_sf.h"

namespace wrenfold {
namespace {

TEST(DirectoryListing, ListsEntriesOrFailsWhole) {
    testing::TempFolder folder;
    auto empty = list_directory_paths(folder.path());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    std::filesystem::create_directory(folder.path() / "sub");
    std::ofstream(folder.path() / "Admin.profile-meta.xml") << "<Profile/>";
    auto listed = list_directory_paths(folder.path());
    ASSERT_TRUE(listed);
    // Sorted before comparing, since the listing keeps whatever order the platform gives.
    std::vector<std::filesystem::path> sorted = *listed;
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted, (std::vector<std::filesystem::path>{folder.path() / "Admin.profile-meta.xml",
                                                          folder.path() / "sub"}));

    EXPECT_FALSE(list_directory_paths(folder.path() / "missing"));
    // A regular file is not a folder, so opening the iterator itself fails.
    EXPECT_FALSE(list_directory_paths(folder.path() / "Admin.profile-meta.xml"));
}

TEST(ContainerKindText, NamesBothKinds) {
    enum class PermissionContainerKind : std::uint8_t { PermissionSet = 0, Profile = 1 };
    EXPECT_EQ(container_kind_text(PermissionContainerKind::PermissionSet), "PermissionSet");
    EXPECT_EQ(container_kind_text(PermissionContainerKind::Profile), "Profile");
}

TEST(ReferenceAvailability, MatchesKindAndExactName) {
    enum class Kind : std::uint8_t { Field = 0, Object = 1, CustomSetting = 11 };
    const std::map<Kind, std::set<std::string>> available{{Kind::Object, {"Account"}},
                                                          {Kind::Field, {"Account.Name"}}};
    EXPECT_TRUE(is_reference_available(available, Kind::Object, "Account"));
    // Case differs, so the exact-byte set lookup misses.
    EXPECT_FALSE(is_reference_available(available, Kind::Object, "account"));
    EXPECT_FALSE(is_reference_available(available, Kind::Field, "Account"));
    // A kind with no entry in the map finds nothing rather than falling back to another kind's
    // set.
    EXPECT_FALSE(is_reference_available(available, Kind::CustomSetting, "Account"));
}

} // namespace
} // namespace wrenfold
