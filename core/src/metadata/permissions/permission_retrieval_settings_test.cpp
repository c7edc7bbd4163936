/*
 * Tests the folder listing, the settings constructor, the container kind text and the reference
 * lookup. They use a temporary folder and a gateway whose only role is to have its address
 * compared.
 */
#include "metadata/permissions/permission_retrieval_settings.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_sf.h"

namespace wrenfold {
namespace {

// An empty folder lists nothing. The listed paths are sorted before comparing because the
// platform's order is not fixed. A missing folder and a path to a file both fail instead of
// listing nothing.
TEST(DirectoryListing, ListsEntriesOrFailsWhole) {
    testing::TempFolder folder;
    auto empty = list_directory_paths(folder.path());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    std::filesystem::create_directory(folder.path() / "sub");
    std::ofstream(folder.path() / "Admin.profile-meta.xml") << "<Profile/>";
    auto listed = list_directory_paths(folder.path());
    ASSERT_TRUE(listed);
    std::vector<std::filesystem::path> sorted = *listed;
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted, (std::vector<std::filesystem::path>{folder.path() / "Admin.profile-meta.xml",
                                                          folder.path() / "sub"}));

    EXPECT_FALSE(list_directory_paths(folder.path() / "missing"));
    EXPECT_FALSE(list_directory_paths(folder.path() / "Admin.profile-meta.xml"));
}

// For two different workspaces, the record keeps the workspace and the fixed version and limit. It
// borrows the caller's gateway, checked by address, and carries a listing that works on a real
// folder. A copy of the record shares the same listing pointer.
TEST(PermissionRetrievalSettings, FixedVersionAndTimeLimitWithTheCallersParts) {
    // Only this object's address is checked below.
    const CliGateway gateway("sf", nullptr, nullptr, nullptr);
    testing::TempFolder folder;
    std::ofstream(folder.path() / "Admin.profile-meta.xml") << "<Profile/>";
    for (const auto& workspace :
         {WorkspaceSettings{"/ws", "/ws/tarnwick"}, WorkspaceSettings{"/other", "/other/x"}}) {
        const auto settings = new_permission_retrieval_settings(gateway, workspace);
        EXPECT_EQ(settings.workspace, workspace);
        EXPECT_EQ(settings.api_version, "65.0");
        EXPECT_EQ(settings.retrieve_timeout, std::chrono::seconds(600));
        EXPECT_EQ(&settings.gateway, &gateway);
        ASSERT_NE(settings.list_directory, nullptr);
        // The function is the plain folder listing, and copies of the record share it.
        const auto listed = (*settings.list_directory)(folder.path());
        ASSERT_TRUE(listed);
        EXPECT_EQ(*listed,
                  std::vector<std::filesystem::path>{folder.path() / "Admin.profile-meta.xml"});
        const auto copy = settings;
        EXPECT_EQ(copy.list_directory, settings.list_directory);
    }
    const auto listing = make_directory_listing_function();
    ASSERT_NE(listing, nullptr);
    EXPECT_FALSE((*listing)(folder.path() / "missing"));
}

TEST(ContainerKindText, NamesBothKinds) {
    EXPECT_EQ(container_kind_text(PermissionContainerKind::PermissionSet), "PermissionSet");
    EXPECT_EQ(container_kind_text(PermissionContainerKind::Profile), "Profile");
    // The lengths pin the exact texts, with no padding or terminator counted.
    EXPECT_EQ(container_kind_text(PermissionContainerKind::PermissionSet).size(), 13u);
    EXPECT_EQ(container_kind_text(PermissionContainerKind::Profile).size(), 7u);
}

// A name matches only case for case, and only within its own kind. "Account" looked up as a Field,
// or under a kind absent from the map, is not available.
TEST(ReferenceAvailability, MatchesKindAndExactName) {
    using Kind = PermissionReferenceKind;
    const PermissionReferenceMap available{{Kind::Object, {"Account"}},
                                           {Kind::Field, {"Account.Name"}}};
    EXPECT_TRUE(is_reference_available(available, Kind::Object, "Account"));
    EXPECT_FALSE(is_reference_available(available, Kind::Object, "account"));
    EXPECT_FALSE(is_reference_available(available, Kind::Field, "Account"));
    EXPECT_FALSE(is_reference_available(available, Kind::CustomSetting, "Account"));
}

} // namespace
} // namespace wrenfold
