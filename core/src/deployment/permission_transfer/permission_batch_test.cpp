/*
 * Tests which container names may become file names and which are refused with
 * "IllegalArgumentException". They also test how a container key maps to a component type and name
 * pair, and how failure and OS error texts are built.
 */
#include "deployment/permission_transfer/permission_batch.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(PermissionBatchNames, ContainerNamesThatMayBeWritten) {
    // Spaces inside a name, a percent sequence, a single underscore and non-ASCII letters are all
    // accepted.
    for (std::string_view name : {"Admin", "Custom %3A Sales", "Sales Ops", "A_b", "Ünïcode"}) {
        EXPECT_EQ(check_permission_container_name(name), std::nullopt) << name;
    }
    // Refused names include blank ones, edge spaces, dot names, path separators, reserved
    // punctuation, tab and other control bytes, and names with a double underscore. The "\x7f" "b"
    // split keeps the hex escape from swallowing the 'b'.
    for (std::string_view name : {"",
                                  " ",
                                  " Admin",
                                  "Admin ",
                                  ".",
                                  "..",
                                  "a/b",
                                  "a\\b",
                                  "a<b",
                                  "a>b",
                                  "a\"b",
                                  "Custom: Sales",
                                  "a|b",
                                  "a?b",
                                  "a*b",
                                  "a\tb",
                                  "a\x7f"
                                  "b",
                                  "a\xc2\x85"
                                  "b",
                                  "ns__Admin",
                                  "ns__Thing__c"}) {
        EXPECT_EQ(check_permission_container_name(name), "IllegalArgumentException") << name;
    }
}

TEST(PermissionBatchNames, KeysAndTexts) {
    EXPECT_EQ(
        permission_key_to_component_key(ContainerChoice{PermissionContainerKind::Profile, "Admin"}),
        (std::pair<std::string, std::string>("Profile", "Admin")));
    EXPECT_EQ(permission_key_to_component_key(
                  ContainerChoice{PermissionContainerKind::PermissionSet, "Sales"}),
              (std::pair<std::string, std::string>("PermissionSet", "Sales")));
    // A blank detail becomes "Unexpected failure". A non-blank detail is kept as given after one
    // joining space, and a 3000-character detail is cut so the whole message is 2000 characters.
    EXPECT_EQ(permission_failure_message("Label.", " "), "Label. Unexpected failure");
    EXPECT_EQ(permission_failure_message("Label.", " detail "), "Label.  detail ");
    EXPECT_EQ(permission_failure_message("L", std::string(3000, 'x')).size(), 2000u);
    EXPECT_EQ(permission_destination_parent_error(), "Permission destination has no parent");
    // The OS error built from 17 gets the fixed "already exists" text, while an error made with
    // other() keeps its own text.
    EXPECT_EQ(permission_destination_error_text(platform::OsError::from_errno(17)),
              "Permission container destination already exists in the package workspace");
    EXPECT_EQ(permission_destination_error_text(platform::OsError::other("disk gone")),
              "disk gone");
    // io_error_text appends the numeric code in parentheses after the error's own text.
    EXPECT_EQ(io_error_text(platform::OsError::from_errno(13)),
              platform::OsError::from_errno(13).text() + " (os error 13)");
}

} // namespace
} // namespace wrenfold
