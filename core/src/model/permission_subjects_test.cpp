/*
 * Tests subject selection per component type, subject keys, map collection, grant merging under
 * each transfer mode, the abort texts of broken invariants, and grant descriptions. deployable_row
 * sets only the key, the change and the deployable flag, so the subject is shown to depend on the
 * type, the name and the flag alone. Most cases are tables of structs walked in a loop, with
 * failure messages that name the case.
 */
#include "model/permission_subjects.h"

#include <gtest/gtest.h>

#include <vector>

#include "abort.h"

namespace wrenfold {
namespace {

// Builds a minimal added row for the given key. deployable defaults to true, so only the explicit
// false cases exercise the flag.
ComparisonRow deployable_row(MetadataType type, std::string name, bool deployable = true) {
    ComparisonRow row;
    row.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    row.change = RowChange::Add;
    row.deployable = deployable;
    return row;
}

// Looks up a generic metadata type by id, for types such as CustomTab and RecordType that have no
// tag of their own.
MetadataType permission_subjects_generic(std::string_view name) {
    return *find_generic_type(name);
}

TEST(PermissionSubjects, SubjectOfEachComponentType) {
    struct Case {
        MetadataType type;
        std::string name;
        std::optional<PermissionSubject> subject;
    };
    // Covers each branch: the first-dot split (a second dot stays in the field name), a dotless
    // field or record type giving none, both object-like types, and types without a subject,
    // custom metadata types and triggers among them.
    const Case cases[] = {
        {MetadataType::CustomField, "Account.Rating__c",
         PermissionSubject::field("Account", "Rating__c")},
        {MetadataType::CustomField, "Account.a.b", PermissionSubject::field("Account", "a.b")},
        {MetadataType::CustomField, "Account", std::nullopt},
        {MetadataType::CustomObject, "Invoice__c", PermissionSubject::object("Invoice__c")},
        {MetadataType::PlatformEvent, "Alert__e", PermissionSubject::object("Alert__e")},
        {MetadataType::CustomMetadataType, "Setting__mdt", std::nullopt},
        {MetadataType::ApexClass, "Util", PermissionSubject::apex_class("Util")},
        {MetadataType::ApexPage, "Home", PermissionSubject::apex_page("Home")},
        {MetadataType::ApexTrigger, "OnAccount", std::nullopt},
        {MetadataType::Layout, "Account-Layout", std::nullopt},
        {permission_subjects_generic("CustomTab"), "Invoice__c",
         PermissionSubject::tab("Invoice__c")},
        {permission_subjects_generic("RecordType"), "Account.Partner",
         PermissionSubject::record_type("Account", "Partner")},
        {permission_subjects_generic("RecordType"), "Partner", std::nullopt},
        {permission_subjects_generic("CustomApplication"), "Sales", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto row = deployable_row(c.type, c.name);
        // has_permission_subject must agree with the optional in every case.
        EXPECT_EQ(permission_subject_of_component(row), c.subject) << c.type.id() << " " << c.name;
        EXPECT_EQ(has_permission_subject(row), c.subject.has_value()) << c.name;
    }
    // The same field that had a subject above loses it once it cannot be deployed.
    const auto blocked = deployable_row(MetadataType::CustomField, "Account.Rating__c", false);
    EXPECT_EQ(permission_subject_of_component(blocked), std::nullopt);
    EXPECT_FALSE(has_permission_subject(blocked));
}

TEST(PermissionSubjects, KeysAndCollection) {
    EXPECT_EQ(permission_subject_key(PermissionSubject::record_type("Account", "Partner")),
              "Account.Partner");
    EXPECT_EQ(permission_subject_key(PermissionSubject::field("Account", "Rating__c")),
              "Account.Rating__c");
    EXPECT_EQ(permission_subject_key(PermissionSubject::tab("Invoice__c")), "Invoice__c");

    const std::vector<ComparisonRow> rows = {
        deployable_row(MetadataType::ApexClass, "Util"),
        deployable_row(MetadataType::ApexTrigger, "OnAccount"),
        deployable_row(MetadataType::CustomField, "Account.Rating__c", false),
    };
    PermissionSubjectsByKey subjects;
    // A wrong subject is seeded under the class key to show that collection replaces it.
    subjects[ComponentKey{MetadataType::ApexClass, "Util"}] = PermissionSubject::tab("stale");
    collect_permission_subjects(rows, subjects);
    // Only the class is left: the trigger and the blocked field add nothing.
    ASSERT_EQ(subjects.size(), 1u);
    EXPECT_EQ(subjects.at(ComponentKey{MetadataType::ApexClass, "Util"}),
              PermissionSubject::apex_class("Util"));
}

TEST(PermissionGrants, AdditiveMergeIsTheUnion) {
    struct Case {
        PermissionGrant first;
        PermissionGrant second;
        PermissionGrant merged;
    };
    // Each case gives the Additive result. The tab cases cover all three pairs of levels, which
    // pins down the ordering that std::max relies on.
    const Case cases[] = {
        {FieldAccess{1, 0}, FieldAccess{0, 1}, FieldAccess{1, 1}},
        {FieldAccess{0, 0}, FieldAccess{0, 1}, FieldAccess{1, 1}}, // editable implies readable
        {FieldAccess{0, 0}, FieldAccess{0, 0}, FieldAccess{0, 0}},
        {ObjectAccess{1, 0, 0, 0, 0, 0, 1}, ObjectAccess{0, 1, 0, 0, 1, 0, 0},
         ObjectAccess{1, 1, 0, 0, 1, 0, 1}},
        {EnabledAccess{0}, EnabledAccess{1}, EnabledAccess{1}},
        {TabVisibility{TabVisibilityLevel::Available}, TabVisibility{TabVisibilityLevel::Visible},
         TabVisibility{TabVisibilityLevel::Visible}},
        {TabVisibility{TabVisibilityLevel::NotAvailable},
         TabVisibility{TabVisibilityLevel::Available},
         TabVisibility{TabVisibilityLevel::Available}},
        {TabVisibility{TabVisibilityLevel::Visible},
         TabVisibility{TabVisibilityLevel::NotAvailable},
         TabVisibility{TabVisibilityLevel::Visible}},
        {RecordTypeVisibility{1}, RecordTypeVisibility{0}, RecordTypeVisibility{1}},
    };
    for (const auto& c : cases) {
        // Each case is run both ways round. Additive must give the same result either way, while
        // All must return whichever grant came first.
        EXPECT_EQ(merge_grants(FlsMode::Additive, c.first, c.second), c.merged);
        EXPECT_EQ(merge_grants(FlsMode::Additive, c.second, c.first), c.merged);
        EXPECT_EQ(merge_grants(FlsMode::All, c.first, c.second), c.first);
        EXPECT_EQ(merge_grants(FlsMode::All, c.second, c.first), c.second);
    }
}

TEST(PermissionGrants, BrokenInvariantsAbortWithTheirTexts) {
    // The broken invariant surfaces as a thrown Abort, so catching it lets the test compare the
    // exact message.
    try {
        merge_grants(FlsMode::None, FieldAccess{1, 0}, FieldAccess{1, 0});
        FAIL() << "merge under NONE must abort";
    } catch (const Abort& abort) {
        EXPECT_EQ(abort.text(), "internal error: entered unreachable code: FLS mode None was "
                                "rejected before merge");
    }
    try {
        // FieldAccess and EnabledAccess are different alternatives, so the kind check fails.
        union_grants(FieldAccess{1, 0}, EnabledAccess{1});
        FAIL() << "grants of two kinds must abort";
    } catch (const Abort& abort) {
        EXPECT_EQ(abort.text(), "Permission grants of one subject must share their kind");
    }
}

TEST(PermissionGrants, DescribedForTheResultsScreen) {
    struct Case {
        PermissionGrant grant;
        std::string_view text;
    };
    // Labels follow the fixed order inside describe_grant, and a grant with no flag set reads
    // "None".
    const Case cases[] = {
        {FieldAccess{1, 1}, "Read/Edit"},
        {FieldAccess{1, 0}, "Read"},
        {FieldAccess{0, 0}, "None"},
        {ObjectAccess{0, 1, 0, 0, 0, 0, 1}, "Read/Modify All"},
        {ObjectAccess{1, 1, 1, 1, 1, 1, 1},
         "Create/Read/Edit/Delete/View All/View All Fields/Modify All"},
        {ObjectAccess{}, "None"},
        {EnabledAccess{1}, "Enabled"},
        {EnabledAccess{0}, "Disabled"},
        {TabVisibility{TabVisibilityLevel::NotAvailable}, "Not available"},
        {TabVisibility{TabVisibilityLevel::Available}, "Available"},
        {TabVisibility{TabVisibilityLevel::Visible}, "Visible"},
        {RecordTypeVisibility{1}, "Visible"},
        {RecordTypeVisibility{0}, "Hidden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_grant(c.grant), c.text);
    }
}

} // namespace
} // namespace wrenfold
