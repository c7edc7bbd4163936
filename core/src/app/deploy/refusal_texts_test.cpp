/*
 * Tests the refusal-message readers against a fake catalogue port that records each user name it
 * is asked for and can be made to fail. The standard-profile parser is checked alone. Each message
 * form read_named_permissions handles is checked, together with whether a listing was needed. The
 * last test shows how the shared cache and the per-operation state keep listings to one per
 * deploy, while a failing port is asked again for every message.
 */
#include "app/deploy/refusal_texts.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using Names = std::set<std::string>;

// Fake catalogue: three permissions known both by field name and by label. `asked` keeps the user
// name of every listing, so tests can count listings and check whose catalogue was read.
struct Catalogue {
    std::vector<std::string> asked;
    bool fail = false;
    // The returned port captures this, so the Catalogue must outlive every call made through it.
    UserPermissionCatalogPort port() {
        return [this](std::string_view username,
                      const CancelCheck&) -> AppResult<UserPermissionCatalog> {
            asked.emplace_back(username);
            if (fail) {
                return std::unexpected(make_app_error(ErrorKind::Operation, "describe failed"));
            }
            UserPermissionCatalog catalog;
            catalog.field_names = {"PermissionsViewSetup", "PermissionsApiEnabled",
                                   "PermissionsManageUsers"};
            catalog.names_by_label = {{"View Setup and Configuration", "ViewSetup"},
                                      {"API Enabled", "ApiEnabled"},
                                      {"Manage Users", "ManageUsers"}};
            return catalog;
        };
    }
};

TEST(StandardProfilePermissionText, ReadsEveryNameAndNeverRunsIntoTheNextSentence) {
    // The spaces around "API Enabled" are trimmed, and its repeat in the third sentence merges in
    // the set, giving exactly two names.
    EXPECT_EQ(standard_profile_permission_text(
                  "You may not modify the permission  API Enabled  while editing a Standard "
                  "Profile. You may not modify the permission Manage Users while editing a "
                  "Standard Profile; You may not modify the permission API Enabled while editing "
                  "a Standard Profile"),
              (Names{"API Enabled", "Manage Users"}));
    // The first sentence has no closing of its own: only the second name counts.
    EXPECT_EQ(standard_profile_permission_text(
                  "You may not modify the permission X; other. You may not modify the permission "
                  "Y while editing a Standard Profile"),
              (Names{"Y"}));
    // An opening with no closing at all yields nothing.
    EXPECT_EQ(standard_profile_permission_text("You may not modify the permission X"), Names{});
    // A closing right after the opening gives a blank name, which is skipped.
    EXPECT_EQ(standard_profile_permission_text(
                  "You may not modify the permission  while editing a Standard Profile"),
              Names{});
}

TEST(ReadNamedPermissions, ReadsTheFourSentenceFormsThroughTheCatalogue) {
    const auto session = testing::org_comparison();
    testing::CountingCancel never;
    struct Case {
        PermissionContainerKind kind;
        std::string_view message;
        Names users;
        PermissionReferenceMap references;
        bool lists;
    };
    // Each case gives the kind, the message, the expected API names and references, and whether
    // exactly one listing should happen. In the third case "ApiEnabled" is dropped because
    // standard-profile names resolve only through labels. In the fourth case the Permission Set
    // kind means nothing is read and nothing is listed.
    const Case cases[] = {
        // No catalogue needed for the unknown-permission form.
        {PermissionContainerKind::Profile,
         "Unknown user permission: ViewSetup. Unknown user permission: -x",
         {"ViewSetup"},
         {},
         false},
        // "depends on": an API name the catalogue has, a label it maps, anything else dropped.
        {PermissionContainerKind::PermissionSet,
         "Permission ApiEnabled depends on permission(s): X; Permission Manage Users depends on "
         "permission(s): Y; Permission Nonsense depends on permission(s): Z",
         {"ApiEnabled", "ManageUsers"},
         {},
         true},
        // Standard-profile sentences only through labels, and only for a Profile.
        {PermissionContainerKind::Profile,
         "You may not modify the permission View Setup and Configuration while editing a "
         "Standard Profile; You may not modify the permission ApiEnabled while editing a "
         "Standard Profile",
         {"ViewSetup"},
         {},
         true},
        {PermissionContainerKind::PermissionSet,
         "You may not modify the permission View Setup and Configuration while editing a "
         "Standard Profile",
         {},
         {},
         false},
        // Field-not-found: the element name is an exact wire name; K is not read.
        {PermissionContainerKind::Profile,
         "In field: field - no CustomField named Account.Rating__c found; In field: tab - no "
         "CustomTab named  Orders__c  found; In field: Tab - no x named Other found; In field: "
         "apexClass - no ApexClass named  found",
         {},
         {{PermissionReferenceKind::Field, {"Account.Rating__c"}},
          {PermissionReferenceKind::Tab, {"Orders__c"}}},
         false},
        {PermissionContainerKind::Profile, "Some other failure.", {}, {}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // A fresh catalogue, state and cache for every case, so each listing count starts at zero
        // and no case sees another's catalogue.
        Catalogue catalogue;
        UserPermissionCatalogState state;
        UserPermissionCatalogCache cache;
        const NamedPermissions named = read_named_permissions(c.kind, c.message, state, cache,
                                                              catalogue.port(), *session, never);
        EXPECT_EQ(named.user_permissions, c.users) << "case " << i;
        EXPECT_EQ(named.references, c.references) << "case " << i;
        // Needing the catalogue means exactly one listing, even when several sentences need it.
        EXPECT_EQ(catalogue.asked.size(), c.lists ? 1u : 0u) << "case " << i;
        if (c.lists) {
            // The listing is for the comparison's target user, which the fixture sets to this
            // name.
            EXPECT_EQ(catalogue.asked[0], "tgt@example.com");
        }
    }
}

TEST(ReadNamedPermissions, ListsTheCatalogueOncePerDeployUnlessTheListingFails) {
    const auto session = testing::org_comparison();
    testing::CountingCancel never;
    // The "depends on" label resolves to ViewSetup through the catalogue, and "Foo" needs none. So
    // the message needs a listing but always keeps Foo.
    const std::string_view message =
        "Permission View Setup and Configuration depends on permission(s): API Enabled; Unknown "
        "user permission: Foo";
    Catalogue catalogue;
    UserPermissionCatalogCache cache;

    // Two retry operations of one deploy share the cache: one listing.
    for (int operation = 0; operation < 2; ++operation) {
        // State is per operation and the cache is per deploy. The first operation lists and reuses
        // its state for its second container. The second operation starts empty but finds the
        // catalogue in the shared cache.
        UserPermissionCatalogState state;
        for (int container = 0; container < 2; ++container) {
            const NamedPermissions named =
                read_named_permissions(PermissionContainerKind::PermissionSet, message, state,
                                       cache, catalogue.port(), *session, never);
            EXPECT_EQ(named.user_permissions, (Names{"Foo", "ViewSetup"}));
        }
    }
    EXPECT_EQ(catalogue.asked.size(), 1u);

    // While the listing fails every message that needs it asks again, and only the names that
    // need no catalogue come back.
    Catalogue failing;
    // The failing port makes every read miss both state and cache, so each of the two reads asks
    // the port.
    failing.fail = true;
    UserPermissionCatalogCache empty_cache;
    UserPermissionCatalogState state;
    for (int container = 0; container < 2; ++container) {
        const NamedPermissions named =
            read_named_permissions(PermissionContainerKind::PermissionSet, message, state,
                                   empty_cache, failing.port(), *session, never);
        EXPECT_EQ(named.user_permissions, Names{"Foo"});
    }
    EXPECT_EQ(failing.asked.size(), 2u);
    // Failures are never stored: the cache and the state both stay empty.
    EXPECT_TRUE(empty_cache.empty());
    EXPECT_FALSE(state.has_value());
}

} // namespace
} // namespace wrenfold
