/*
 * Drives prepare_permission_containers through ports faked by Orgs, which log every call and
 * answer with fixed catalogues, a field listing and a component listing. Each test builds rows
 * from XML documents assembled by the helpers below and runs one preparation. It then checks the
 * rewritten texts, the rows left, the notes and failures in the returned record, and the exact
 * sequence of port calls. Together the tests cover what is cut and what is kept, and how the
 * shared catalogue cache limits questions across runs. They also cover how an empty or failed
 * catalogue fails only rows holding user permissions, when the step does nothing, and
 * cancellation.
 */
#include "app/deploy/permission_container_preparation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;

// The no-fields message wrapped in angle brackets; the test using it adds the brackets to the
// returned message itself, because that message comes back without the sanitizer's marking.
constexpr std::string_view kNoFieldsRow =
    "<The org's user permissions could not be listed: the PermissionSet describe reported no "
    "user permission fields.>";

// Wraps `body` in a document whose root element is `root` in the metadata namespace, with the
// declaration and line breaks the rewrite reproduces: the expected Sales text in the first test is
// built the same way and must match byte for byte.
std::string permission_container_preparation_container(std::string_view root,
                                                       std::string_view body) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{} "
                       "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n{}</{}>\n",
                       root, body, root);
}

// One enabled user permission entry, indented the way rewritten documents are, so taking entries
// out of a built document gives the same text as building it without them.
std::string user_permission(std::string_view name) {
    return fmt::format("    <userPermissions>\n        <enabled>true</enabled>\n        "
                       "<name>{}</name>\n    </userPermissions>\n",
                       name);
}

// A class access granting the Apex class `name`; the fake target lists only Worker, so any other
// name is cut unless a row in the same deploy adds it.
std::string class_access(std::string_view name) {
    return fmt::format("    <classAccesses>\n        <apexClass>{}</apexClass>\n        "
                       "<enabled>true</enabled>\n    </classAccesses>\n",
                       name);
}

// A field permission on `name` given as "Object.Field"; its object part is what the field
// catalogue is asked about, as the "fields:...:Account" call in the first test shows.
std::string field_permission(std::string_view name) {
    return fmt::format("    <fieldPermissions>\n        <editable>true</editable>\n        "
                       "<field>{}</field>\n        <readable>true</readable>\n    "
                       "</fieldPermissions>\n",
                       name);
}

// The row types the preparation works on for each container kind; the second test picks between
// them by the step's kind.
MetadataType permission_set_type() {
    return *metadata_type_from_id("PermissionSet");
}
MetadataType profile_type() {
    return *metadata_type_from_id("Profile");
}

// The source org reports ApiEnabled and NewFeature, the target only ApiEnabled; the target has
// the Apex class Worker and the field Account.Rating__c.
struct Orgs {
    // Every port call in order, as "describe:", "fields:" or "list:" entries; tests compare this
    // list exactly, so an extra or reordered question fails them.
    std::vector<std::string> calls;
    // Answers queued per alias for the catalogue port, each used once before the default catalogue
    // applies, so a test can script failures followed by success.
    std::map<std::string, std::deque<AppResult<UserPermissionCatalog>>> catalog_answers;

    App app() {
        AppPorts ports;
        ports.text_sanitizer = testing::marking_sanitizer();
        ports.user_permission_catalog =
            [this](std::string_view alias, const CancelCheck&) -> AppResult<UserPermissionCatalog> {
            calls.push_back("describe:" + std::string(alias));
            auto& queued = catalog_answers[std::string(alias)];
            if (!queued.empty()) {
                auto answer = std::move(queued.front());
                queued.pop_front();
                return answer;
            }
            // Default catalogue: field names carry a "Permissions" prefix that document names
            // lack. Only the source reports PermissionsNewFeature, so NewFeature is the permission
            // the target lacks, while a name neither org reports, such as Unknown, stays in the
            // document.
            UserPermissionCatalog catalog;
            catalog.field_names = {"PermissionsApiEnabled"};
            if (alias == "src@example.com") {
                catalog.field_names.insert("PermissionsNewFeature");
            }
            return catalog;
        };
        ports.field_catalog = [this](std::string_view alias, const std::set<std::string>& objects,
                                     const CancelCheck&) -> AppResult<ObjectFieldListing> {
            calls.push_back(fmt::format("fields:{}:{}", alias, fmt::join(objects, ",")));
            ObjectFieldListing listing;
            // Account exists in the target with the single field Rating__c.
            listing.objects = {"Account"};
            listing.fields = {{"Account", "Rating__c"}};
            return listing;
        };
        ports.metadata_listing =
            [this](std::string_view type, std::string_view alias,
                   const CancelCheck&) -> AppResult<std::vector<ComponentSummary>> {
            calls.push_back(fmt::format("list:{}@{}", type, alias));
            // The same single component, Worker, for every type and alias, so every ApexClass
            // reference other than Worker counts as absent from the target.
            return std::vector<ComponentSummary>{{"Worker", "", {}}};
        };
        return App(std::move(ports));
    }
};

TEST(PermissionContainerPreparation, CutsWhatTheTargetLacksAndNotesIt) {
    const auto session = testing::org_comparison();
    Orgs orgs;
    const App app = orgs.app();
    // Clean holds only what the target has, so it keeps its text byte for byte and gets no note.
    const std::string clean = permission_container_preparation_container(
        "PermissionSet", user_permission("ApiEnabled") + class_access("Worker"));
    // Sales mixes every case. NewFeature is reported by the source but not the target and is cut;
    // Unknown is reported by neither and stays. Gone is neither listed nor deployed and is cut;
    // Arriving is not listed but is added by a row in this deploy and stays.
    const std::string sales = permission_container_preparation_container(
        "PermissionSet", user_permission("ApiEnabled") + user_permission("NewFeature") +
                             user_permission("Unknown") + class_access("Worker") +
                             class_access("Gone") + class_access("Arriving") +
                             field_permission("Account.Rating__c"));
    // A hand-edited row with the same content as Sales is sent as written and earns no note.
    ComparisonRow edited = deploy_row(permission_set_type(), "Edited", sales);
    edited.edited = true;
    // Broken is not well-formed XML: it becomes a Failed result and leaves the vector, so after
    // the run Arriving sits at index 2.
    std::vector<ComparisonRow> rows = {
        deploy_row(permission_set_type(), "Sales", sales),
        deploy_row(permission_set_type(), "Clean", clean),
        deploy_row(permission_set_type(), "Broken", "<PermissionSet><userPermissions>"),
        deploy_row(MetadataType::ApexClass, "Arriving", "class Arriving {}", RowChange::Add),
        edited,
    };
    UserPermissionCatalogCache catalogs;
    testing::CountingCancel cancel;
    auto record =
        prepare_permission_containers(app, *session, rows, PermissionContainerKind::PermissionSet,
                                      DeployMode::BestEffort, catalogs, cancel);
    ASSERT_TRUE(record) << app_error_text(record.error());

    const std::string expected_sales = permission_container_preparation_container(
        "PermissionSet", user_permission("ApiEnabled") + user_permission("Unknown") +
                             class_access("Worker") + class_access("Arriving") +
                             field_permission("Account.Rating__c"));
    // Five rows in, Broken out: four left, in their original order.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].component->text, expected_sales);
    EXPECT_EQ(rows[1].component->text, clean);
    EXPECT_EQ(rows[2].name(), "Arriving");
    EXPECT_EQ(rows[3].component->text, sales) << "a hand-edited document is sent as written";

    // The counts come from Sales: 3 user permissions with 2 kept, and 4 component references
    // (Worker, Gone, Arriving and the field) with 3 kept.
    EXPECT_EQ(
        record->notes,
        (NotesByKey{{rows[0].key(), "Kept 2 of 3 user permissions; left out (not among the user "
                                    "permissions the target org reports): NewFeature. Kept 3 of 4 "
                                    "component references; left out (not among the components the "
                                    "target org lists): ApexClass Gone."}}));
    ASSERT_EQ(record->results.size(), 1u);
    EXPECT_EQ(record->results[0].name, "Broken");
    EXPECT_EQ(record->results[0].status, OutcomeStatus::Failed);
    EXPECT_TRUE(
        record->results[0].message.starts_with("<Could not parse the permission set document: "))
        << record->results[0].message;
    EXPECT_EQ(record->failed, (FailedKeySet{ComponentKey{permission_set_type(), "Broken"}}));
    // Source catalogue first, then the target's, then one field question for Account and one
    // ApexClass listing. The field port gets the target's user name, while the listing port gets
    // `tgt`.
    EXPECT_EQ(orgs.calls,
              (std::vector<std::string>{"describe:src@example.com", "describe:tgt@example.com",
                                        "fields:tgt@example.com:Account", "list:ApexClass@tgt"}));
}

TEST(PermissionContainerPreparation, AsksEachOrgOnceAcrossStepsAndAgainAfterAFailedListing) {
    const auto session = testing::org_comparison();
    Orgs orgs;
    // The source's first two describes fail, one with a message and one blank; later describes
    // fall back to the default catalogue.
    AppError failure;
    failure.messages = {"describe refused"};
    orgs.catalog_answers["src@example.com"].push_back(std::unexpected(failure));
    AppError blank;
    orgs.catalog_answers["src@example.com"].push_back(std::unexpected(blank));
    const App app = orgs.app();
    const std::string with_permission =
        permission_container_preparation_container("PermissionSet", user_permission("NewFeature"));
    const std::string without =
        permission_container_preparation_container("PermissionSet", class_access("Worker"));
    UserPermissionCatalogCache catalogs;
    testing::CountingCancel cancel;

    struct Step {
        PermissionContainerKind kind;
        std::string failure; // the message of the row with user permissions; empty: none
    };
    // Step 1 fails on the refused describe, its message marked by the sanitizer; step 2 fails on
    // the blank error, shown as Unexpected failure without marking. Steps 3 and 4 find both
    // catalogues and keep both rows with no failure.
    const Step steps[] = {
        {PermissionContainerKind::PermissionSet,
         "The org's user permissions could not be listed: <describe refused>"},
        {PermissionContainerKind::Profile,
         "The org's user permissions could not be listed: Unexpected failure"},
        {PermissionContainerKind::PermissionSet, ""},
        {PermissionContainerKind::Profile, ""},
    };
    for (const Step& step : steps) {
        // Rows carry the type that matches the step's container kind.
        const MetadataType type =
            step.kind == PermissionContainerKind::Profile ? profile_type() : permission_set_type();
        std::vector<ComparisonRow> rows = {deploy_row(type, "WithPermission", with_permission),
                                           deploy_row(type, "Without", without)};
        auto record = prepare_permission_containers(app, *session, rows, step.kind,
                                                    DeployMode::BestEffort, catalogs, cancel);
        ASSERT_TRUE(record) << app_error_text(record.error());
        if (step.failure.empty()) {
            EXPECT_TRUE(record->results.empty());
            EXPECT_EQ(rows.size(), 2u);
        } else {
            ASSERT_EQ(record->results.size(), 1u);
            EXPECT_EQ(record->results[0].name, "WithPermission");
            EXPECT_EQ(record->results[0].message, step.failure);
            ASSERT_EQ(rows.size(), 1u) << "rows without user permissions go on";
            EXPECT_EQ(rows[0].name(), "Without");
        }
    }
    std::vector<std::string> describes;
    for (const std::string& call : orgs.calls) {
        if (call.starts_with("describe:")) {
            describes.push_back(call);
        }
    }
    // The source is asked three times because a failed answer leaves nothing cached. The target is
    // asked only once, after the source first succeeds, and step 4 asks neither.
    EXPECT_EQ(describes,
              (std::vector<std::string>{"describe:src@example.com", "describe:src@example.com",
                                        "describe:src@example.com", "describe:tgt@example.com"}));

    // The retries after the package read the same cache and ask nobody.
    auto again = cached_user_permission_catalog(catalogs, app.ports().user_permission_catalog,
                                                "tgt@example.com", cancel);
    ASSERT_TRUE(again);
    // Four describes plus one ApexClass listing per step for Without's Worker reference;
    // WithPermission names no field or component, so no field question is made, and the cached
    // lookup adds no call.
    EXPECT_EQ(orgs.calls.size(), std::size_t{4} + 4)
        << fmt::format("{}", fmt::join(orgs.calls, "|"));
}

TEST(PermissionContainerPreparation, AnEmptyCatalogueFailsOnlyRowsHoldingUserPermissions) {
    const auto session = testing::org_comparison();
    Orgs orgs;
    // The target's first describe returns a catalogue with no fields, which fails rows holding
    // user permissions.
    orgs.catalog_answers["tgt@example.com"].push_back(UserPermissionCatalog{});
    const App app = orgs.app();
    std::vector<ComparisonRow> rows = {
        deploy_row(
            profile_type(), "Admin",
            permission_container_preparation_container("Profile", user_permission("ApiEnabled"))),
        deploy_row(profile_type(), "Guest",
                   permission_container_preparation_container("Profile", class_access("Worker")))};
    UserPermissionCatalogCache catalogs;
    testing::CountingCancel cancel;
    auto record =
        prepare_permission_containers(app, *session, rows, PermissionContainerKind::Profile,
                                      DeployMode::BestEffort, catalogs, cancel);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->results.size(), 1u);
    EXPECT_EQ(record->results[0].name, "Admin");
    // The no-fields message is returned without the sanitizer's marking, so the test adds the
    // brackets itself.
    EXPECT_EQ("<" + record->results[0].message + ">", kNoFieldsRow);
    // Guest holds only a class access, which needs no catalogue, so it stays.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name(), "Guest");
}

TEST(PermissionContainerPreparation, RecordsNothingOutsideBestEffortBetweenOrgs) {
    const std::string sales =
        permission_container_preparation_container("PermissionSet", user_permission("NewFeature"));
    struct Case {
        const char* label;
        std::shared_ptr<ComparisonSession> session;
        DeployMode mode;
    };
    // Two orgs in a mode other than Best Effort, and Best Effort into a repository: each must
    // return an empty record, keep the text and ask no port.
    const Case cases[] = {
        {"validate only", testing::org_comparison(), DeployMode::ValidateOnly},
        {"all or nothing", testing::org_comparison(), DeployMode::AllOrNothing},
        {"git target", testing::org_to_repository_comparison(), DeployMode::BestEffort},
    };
    for (const Case& c : cases) {
        Orgs orgs;
        const App app = orgs.app();
        std::vector<ComparisonRow> rows = {deploy_row(permission_set_type(), "Sales", sales)};
        UserPermissionCatalogCache catalogs;
        testing::CountingCancel cancel;
        auto record = prepare_permission_containers(app, *c.session, rows,
                                                    PermissionContainerKind::PermissionSet, c.mode,
                                                    catalogs, cancel);
        ASSERT_TRUE(record) << c.label;
        EXPECT_EQ(*record, PreparationRecord{}) << c.label;
        EXPECT_EQ(rows[0].component->text, sales) << c.label;
        EXPECT_TRUE(orgs.calls.empty()) << c.label;
    }
}

TEST(PermissionContainerPreparation, CancellationAfterTheScanEndsTheDeploy) {
    const auto session = testing::org_comparison();
    Orgs orgs;
    const App app = orgs.app();
    std::vector<ComparisonRow> rows = {
        deploy_row(permission_set_type(), "Sales",
                   permission_container_preparation_container("PermissionSet",
                                                              user_permission("NewFeature")))};
    UserPermissionCatalogCache catalogs;
    // Allows no cancel checks, so the first check reports cancellation; no port call is recorded,
    // so that check comes before the first describe.
    testing::CountingCancel cancel(0);
    auto record =
        prepare_permission_containers(app, *session, rows, PermissionContainerKind::PermissionSet,
                                      DeployMode::BestEffort, catalogs, cancel);
    ASSERT_FALSE(record);
    // Cancellation is returned as an error for the whole call, not as a per-row result.
    EXPECT_EQ(record.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(app_error_text(record.error()), kCancelledText);
    EXPECT_TRUE(orgs.calls.empty());
}

} // namespace
} // namespace wrenfold
