/*
 * Table-driven tests for the three readers. Each case pairs an input text with the expected set or
 * map, and a failing case prints its text. Together they cover repeated and duplicate phrases, the
 * case of the phrases, padded and blank names, and phrases missing their closing part.
 */
#include "app/permission_failure_readers.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using Names = std::set<std::string>;

// The second case shows that padded names are trimmed and that a repeated name is kept only once.
TEST(PermissionFailureReaders, DependsOn) {
    const std::vector<std::pair<std::string, Names>> cases = {
        {"Permission ViewSetup depends on permission(s): ViewRoles", {"ViewSetup"}},
        {"Permission ViewSetup depends on permission(s): ViewRoles; Permission  ApiEnabled  "
         "depends on permission(s): X; Permission ViewSetup depends on permission(s): Y",
         {"ApiEnabled", "ViewSetup"}},
        // An occurrence inside the list starts a new match, which needs its own phrase.
        {"Permission A depends on permission(s): Permission B", {"A"}},
        {"permission A depends on permission(s): B", {}},
        {"Permission    depends on permission(s): B", {}},
        {"nothing to read", {}},
    };
    for (const auto& [text, names] : cases) {
        EXPECT_EQ(permission_depends_on_text(text), names) << text;
    }
}

// A name ends at ".", ";" or a space. A dot straight after the phrase gives nothing, and a
// lowercase phrase is not recognised.
TEST(PermissionFailureReaders, UnknownUserPermissions) {
    const std::vector<std::pair<std::string, Names>> cases = {
        {"Unknown user permission: ManageSandboxes.", {"ManageSandboxes"}},
        {"Unknown user permission: A_1 Unknown user permission: B; Unknown user permission: A_1",
         {"A_1", "B"}},
        {"Unknown user permission: .x", {}},
        {"unknown user permission: X", {}},
    };
    for (const auto& [text, names] : cases) {
        EXPECT_EQ(unknown_user_permission_text(text), names) << text;
    }
}

// A lowercase kind gives no entry, names under the same kind merge into one sorted set, and a text
// lacking " - no " or " found" yields nothing.
TEST(PermissionFailureReaders, FieldNotFound) {
    using Kind = PermissionReferenceKind;
    using Map = std::map<PermissionReferenceKind, Names>;
    const std::vector<std::pair<std::string, Map>> cases = {
        {"In field: apexClass - no ApexClass named Invoice found",
         {{Kind::ApexClass, {"Invoice"}}}},
        {"In field: apexclass - no ApexClass named Invoice found", {}},
        {"In field: field - no CustomField named  Account.X__c  found. In field: field - no "
         "CustomField named Account.A__c found; In field: tab - no Tab named T found",
         {{Kind::Field, {"Account.A__c", "Account.X__c"}}, {Kind::Tab, {"T"}}}},
        {"In field: layout - no Layout named    found", {}},
        {"In field: layout - no Layout named X", {}},
        {"In field: recordType named X found", {}},
        {"", {}},
    };
    for (const auto& [text, map] : cases) {
        EXPECT_EQ(parse_field_not_found_error(text), map) << text;
    }
}

} // namespace
} // namespace wrenfold
