/*
 * Tests the three preparation passes against fake ports that record each call and return canned
 * listings. The Permission Set Group tests run each scenario for an org target and a repository
 * target. They check rewritten text, notes, failed outcomes and which rows remain. The Context
 * Definition tests use a fixture that writes target documents into a scratch folder and builds
 * org-to-org sessions over it. Expected documents are rebuilt with the same builders, so
 * comparisons are exact down to whitespace.
 */
#include "app/deploy/group_and_context_preparation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "domain/component_paths.h"
#include "support/deploy_phase_fixture.h"
#include "support/folder_workspace.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

using testing::deploy_row;

// Both helpers dereference the lookup unchecked, relying on these ids resolving.
MetadataType group_type() {
    return *metadata_type_from_id("PermissionSetGroup");
}
MetadataType group_and_context_preparation_context_type() {
    return *metadata_type_from_id("ContextDefinition");
}

// Wraps a body in the XML declaration and a root element with the metadata namespace, so expected
// and rewritten documents compare as whole strings.
std::string group_and_context_preparation_document(std::string_view root, std::string_view body) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{} "
                       "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n{}</{}>\n",
                       root, body, root);
}

// Writes members first and muting members after, in the order given. Expected outputs come from
// this same function, so their layout matches what the filter leaves.
std::string group(std::initializer_list<std::string_view> members,
                  std::initializer_list<std::string_view> muting = {}) {
    std::string body = "    <label>Group</label>\n";
    for (std::string_view member : members) {
        body += fmt::format("    <permissionSets>{}</permissionSets>\n", member);
    }
    for (std::string_view member : muting) {
        body += fmt::format("    <mutingPermissionSets>{}</mutingPermissionSets>\n", member);
    }
    return group_and_context_preparation_document("PermissionSetGroup", body);
}

// Each fake port appends a line describing its call, so tests can assert exactly which listings
// ran and with which alias, path or objects.
struct Ports {
    std::vector<std::string> calls;
    AppResult<std::vector<PermissionSetEntry>> org_sets =
        std::vector<PermissionSetEntry>{{"Existing", "Existing", {}}, {"Other", "Other", {}}};
    // The repository also holds a profile named Missing. Only PermissionSet containers count, so a
    // group member named Missing is still cut for a repository target.
    AppResult<PermissionContainers> repository_sets =
        PermissionContainers{{PermissionContainerKind::PermissionSet, "Existing"},
                             {PermissionContainerKind::PermissionSet, "Other"},
                             {PermissionContainerKind::Profile, "Missing"}};
    std::map<std::string, AppResult<ObjectFieldListing>> fields;

    App app() {
        AppPorts ports;
        ports.text_sanitizer = testing::marking_sanitizer();
        ports.permission_set_catalog =
            [this](std::string_view alias,
                   const CancelCheck&) -> AppResult<std::vector<PermissionSetEntry>> {
            calls.push_back("permission sets:" + std::string(alias));
            return org_sets;
        };
        ports.repository_container_listing =
            [this](const RepositoryEndpoint& endpoint) -> AppResult<PermissionContainers> {
            calls.push_back("repository containers:" + endpoint.path);
            return repository_sets;
        };
        ports.field_catalog = [this](std::string_view alias, const std::set<std::string>& objects,
                                     const CancelCheck&) -> AppResult<ObjectFieldListing> {
            calls.push_back(fmt::format("fields:{}:{}", alias, fmt::join(objects, ",")));
            // map::at throws for an alias with no entry, so each test sets a listing for every
            // username it expects to be asked.
            return fields.at(std::string(alias));
        };
        return App(std::move(ports));
    }
};

AppError failure_with(std::vector<std::string> messages) {
    AppError error;
    error.messages = std::move(messages);
    return error;
}

// One group mixes a present member, an absent one, a namespaced one and a muting one. Against the
// org all three non-present members go, keeping 1 of 4; against the repository only Missing goes,
// keeping 3 of 4. The group with an undefined entity fails and is removed, leaving three rows.
TEST(PermissionSetGroupPreparation, RemovesMembersTheTargetLacksAndNotesIt) {
    const std::string mixed = group({"Existing", "Missing", "ns__Packaged"}, {"MutedGone"});
    const std::string whole = group({"Existing", "Other"});
    const std::string unreadable = group_and_context_preparation_document(
        "PermissionSetGroup", "    <permissionSets>&bogus;</permissionSets>\n");
    struct Case {
        const char* label;
        std::shared_ptr<ComparisonSession> session;
        std::string expected_mixed;
        std::string note;
        std::string call;
        std::set<std::string> keep;
    };
    const Case cases[] = {
        {"org target",
         testing::org_comparison(),
         group({"Existing"}),
         "Kept 1 of 4 permission sets in this group; 3 left out: Missing, MutedGone, "
         "ns__Packaged.",
         "permission sets:tgt",
         {"Existing", "Other"}},
        {"git target keeps muting and namespaced members",
         testing::org_to_repository_comparison(),
         group({"Existing", "ns__Packaged"}, {"MutedGone"}),
         "Kept 3 of 4 permission sets in this group; 1 left out: Missing.",
         "repository containers:/repos/target",
         {"Existing", "Other"}},
    };
    for (const Case& c : cases) {
        Ports ports;
        const App app = ports.app();
        ComparisonRow edited = deploy_row(group_type(), "Edited", mixed);
        // An edited row is never prepared, so its text, identical to Mixed's, must survive
        // untouched.
        edited.edited = true;
        std::vector<ComparisonRow> rows = {
            deploy_row(group_type(), "Mixed", mixed), deploy_row(group_type(), "Whole", whole),
            deploy_row(group_type(), "Unreadable", unreadable), edited};
        testing::CountingCancel cancel;
        auto prepared = prepare_permission_set_groups(app, *c.session, rows, cancel);
        ASSERT_TRUE(prepared) << c.label;
        // One listing serves every group in the deploy.
        EXPECT_EQ(ports.calls, std::vector<std::string>{c.call}) << c.label;
        ASSERT_EQ(rows.size(), 3u) << c.label;
        EXPECT_EQ(rows[0].component->text, c.expected_mixed) << c.label;
        EXPECT_EQ(rows[1].component->text, whole) << c.label;
        EXPECT_EQ(rows[2].component->text, mixed) << c.label << ": edited rows stay as written";
        // Only Mixed is noted. Whole lost nothing, so it has no note and its text is unchanged.
        EXPECT_EQ(prepared->record.notes, (NotesByKey{{rows[0].key(), c.note}})) << c.label;
        ASSERT_EQ(prepared->record.results.size(), 1u) << c.label;
        const ComponentOutcomeRow& failed = prepared->record.results[0];
        EXPECT_EQ(failed.name, "Unreadable");
        EXPECT_EQ(failed.status, OutcomeStatus::Failed);
        // The leading < is the marking sanitiser's, showing the parse message went through
        // sanitize_text.
        EXPECT_TRUE(
            failed.message.starts_with("<Could not parse the permission set group document: "))
            << failed.message;
        // The returned list is the target's permission sets alone; the repository's Missing
        // profile is excluded.
        EXPECT_EQ(prepared->target_permission_sets, c.keep) << c.label;
    }
}

// A group keeps a member that this deploy brings: the set and the group travel in one package,
// and cutting the member would take its permissions from every user the group is assigned to.
// Only a set that is actually sent counts; the target's own list stays what the target listed.
TEST(PermissionSetGroupPreparation, KeepsMembersThisDeployBrings) {
    const MetadataType set_type = *metadata_type_from_id("PermissionSet");
    for (const auto& session :
         {testing::org_comparison(), testing::org_to_repository_comparison()}) {
        Ports ports;
        const App app = ports.app();
        // Blocked is an add but not deployable, and Unchanged is neither an add nor an update, so
        // neither joins the kept set. BrandNew and Changed do, and Existing is on the target, so 3
        // of 5 are kept.
        ComparisonRow blocked = deploy_row(set_type, "Blocked", "", RowChange::Add);
        blocked.deployable = false;
        std::vector<ComparisonRow> rows = {
            deploy_row(set_type, "BrandNew", "", RowChange::Add),
            deploy_row(set_type, "Changed", "", RowChange::Update),
            deploy_row(set_type, "Unchanged", "", RowChange::NoChange),
            blocked,
            deploy_row(group_type(), "G",
                       group({"Existing", "BrandNew", "Changed", "Unchanged", "Blocked"})),
        };
        testing::CountingCancel cancel;
        auto prepared = prepare_permission_set_groups(app, *session, rows, cancel);
        ASSERT_TRUE(prepared);
        // Kept members stay in their original order.
        EXPECT_EQ(rows.back().component->text, group({"Existing", "BrandNew", "Changed"}));
        EXPECT_EQ(prepared->record.notes.at(rows.back().key()),
                  "Kept 3 of 5 permission sets in this group; 2 left out: Blocked, Unchanged.");
        // BrandNew and Changed are not added to the returned target list.
        EXPECT_EQ(prepared->target_permission_sets, (std::set<std::string>{"Existing", "Other"}));
    }
}

// Builds the oversized error message for the truncation case.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// A listing failure fails both group rows with one message and leaves the ApexClass row to deploy.
// The cases cover three message lists. Detail is marked by the sanitiser, and an empty list reads
// Unexpected failure. A long one is cut, where the < mark is one of the 65,536 kept characters,
// leaving 65,535 copies of the accented character and no closing mark.
TEST(PermissionSetGroupPreparation, AFailedListingFailsEveryGroupToPrepare) {
    struct Case {
        AppError error;
        std::string message;
    };
    const Case cases[] = {
        {failure_with({"query refused"}),
         "The target's Permission Sets could not be listed: <query refused>"},
        {failure_with({}), "The target's Permission Sets could not be listed: Unexpected failure"},
        // Cut after 65,536 characters of the sanitised text, never inside a character.
        {failure_with({repeated("\u00e9", 70000)}),
         "The target's Permission Sets could not be listed: <" + repeated("\u00e9", 65535)},
    };
    for (const Case& c : cases) {
        Ports ports;
        ports.org_sets = std::unexpected(c.error);
        const App app = ports.app();
        const auto session = testing::org_comparison();
        std::vector<ComparisonRow> rows = {deploy_row(group_type(), "One", group({"A"})),
                                           deploy_row(MetadataType::ApexClass, "Worker"),
                                           deploy_row(group_type(), "Two", group({"B"}))};
        testing::CountingCancel cancel;
        auto prepared = prepare_permission_set_groups(app, *session, rows, cancel);
        ASSERT_TRUE(prepared);
        ASSERT_EQ(prepared->record.results.size(), 2u);
        for (const ComponentOutcomeRow& row : prepared->record.results) {
            EXPECT_EQ(row.message, c.message);
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].name(), "Worker");
        // No listing was obtained, so no target list is handed to the group retry.
        EXPECT_FALSE(prepared->target_permission_sets);
    }

    // A cancelled listing is not turned into failed rows; the whole call returns the cancellation.
    Ports cancelled;
    cancelled.org_sets = std::unexpected(cancelled_error());
    const App app = cancelled.app();
    std::vector<ComparisonRow> rows = {deploy_row(group_type(), "One", group({"A"}))};
    testing::CountingCancel cancel;
    auto prepared = prepare_permission_set_groups(app, *testing::org_comparison(), rows, cancel);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind, ErrorKind::Cancelled);
}

// With no version the releaseVersion element is omitted, for a target copy without one; body
// follows it.
std::string context(std::optional<std::string_view> version, std::string_view body = "") {
    std::string children = "    <developerName>Ctx</developerName>\n";
    if (version) {
        children += fmt::format("    <releaseVersion>{}</releaseVersion>\n", *version);
    }
    return group_and_context_preparation_document("ContextDefinition",
                                                  children + std::string(body));
}

class ContextPreparationTest : public ::testing::Test {
protected:
    // Uses a workspace over the scratch folder and copies the org endpoints, usernames and org ids
    // from org_comparison, so both context passes see an org-to-org deploy.
    std::shared_ptr<ComparisonSession> session_with(std::vector<ComparisonRow> rows) {
        auto session = std::make_shared<ComparisonSession>(
            1, std::make_shared<testing::FolderWorkspace>(scratch_), std::move(rows));
        const auto base = testing::org_comparison();
        session->source = base->source;
        session->target = base->target;
        session->source_username = base->source_username;
        session->target_username = base->target_username;
        session->source_org_id = base->source_org_id;
        session->target_org_id = base->target_org_id;
        return session;
    }

    // Puts the target's copy of a definition at its layout path in the folder the release pass
    // reads target documents from.
    void write_target(const ComparisonSession& session, std::string_view name,
                      std::string_view text) {
        const auto path = component_body_path(
            group_and_context_preparation_context_type().descriptor().source_layout, name);
        ASSERT_TRUE(path);
        const auto file = session.target_project() / "force-app/main/default" / *path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    platform::ScratchFolder scratch_;
};

TEST_F(ContextPreparationTest, LowersNewerReleaseVersionsToTheTargets) {
    std::vector<ComparisonRow> rows = {
        deploy_row(group_and_context_preparation_context_type(), "Known", context("4.0")),
        deploy_row(group_and_context_preparation_context_type(), "Lower", context("2.0")),
        deploy_row(group_and_context_preparation_context_type(), "NoVersion", context("5.0")),
        deploy_row(group_and_context_preparation_context_type(), "Fresh", context("11.0"),
                   RowChange::Add),
        deploy_row(group_and_context_preparation_context_type(), "Broken",
                   "<ContextDefinition><releaseVersion>9.0"),
        deploy_row(group_and_context_preparation_context_type(), "Other", context("1.0"),
                   RowChange::NoChange),
        deploy_row(group_and_context_preparation_context_type(), "Unused", context("1.0"),
                   RowChange::NoChange),
    };
    ComparisonRow edited =
        deploy_row(group_and_context_preparation_context_type(), "EditedCtx", context("99.0"));
    edited.edited = true;
    rows.push_back(edited);
    const auto session = session_with(rows);
    write_target(*session, "Known", context("3.0"));
    write_target(*session, "Lower", context("3.0"));
    write_target(*session, "NoVersion", context(std::nullopt));
    write_target(*session, "Other", context("10.1"));
    write_target(*session, "Unused", context("9.9"));
    // Broken has a readable target copy, but its own document is cut short, so the rewrite fails
    // and the row is removed.
    write_target(*session, "Broken", context("1.0"));

    Ports ports;
    const App app = ports.app();
    testing::CountingCancel cancel;
    auto record = align_context_definition_release_versions(app, *session, rows, cancel);
    ASSERT_TRUE(record) << app_error_text(record.error());
    // The release pass reads files only and calls no port.
    EXPECT_TRUE(ports.calls.empty());
    std::map<std::string, std::string> texts;
    for (const ComparisonRow& row : rows) {
        texts[row.name()] = row.component->text;
    }
    EXPECT_EQ(texts.at("Known"), context("3.0"));
    EXPECT_EQ(texts.at("Lower"), context("2.0"));
    EXPECT_EQ(texts.at("NoVersion"), context("5.0"));
    EXPECT_EQ(texts.at("Fresh"), context("10.1")) << "the highest of the target's versions";
    EXPECT_EQ(texts.at("EditedCtx"), context("99.0"));
    EXPECT_FALSE(texts.contains("Broken"));
    EXPECT_EQ(record->notes,
              (NotesByKey{{ComponentKey{group_and_context_preparation_context_type(), "Fresh"},
                           "Release version 11.0 rewritten to the target's 10.1."},
                          {ComponentKey{group_and_context_preparation_context_type(), "Known"},
                           "Release version 4.0 rewritten to the target's 3.0."}}));
    ASSERT_EQ(record->results.size(), 1u);
    EXPECT_EQ(record->results[0].name, "Broken");
    EXPECT_TRUE(record->results[0].message.starts_with(
        "<Could not parse the context definition document: "))
        << record->results[0].message;
}

// Old's target version does not parse, so its entry has no version and there is no fallback.
// Fresh, lacking a target copy, keeps 11.0. Old is skipped and the record stays empty.
TEST_F(ContextPreparationTest, WithoutAUsableTargetVersionADefinitionTheTargetLacksStays) {
    std::vector<ComparisonRow> rows = {
        deploy_row(group_and_context_preparation_context_type(), "Fresh", context("11.0")),
        deploy_row(group_and_context_preparation_context_type(), "Old", context("1.0"))};
    const auto session = session_with(rows);
    write_target(*session, "Old", context("not a version"));
    Ports ports;
    const App app = ports.app();
    testing::CountingCancel cancel;
    auto record = align_context_definition_release_versions(app, *session, rows, cancel);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, PreparationRecord{});
    EXPECT_EQ(rows[0].component->text, context("11.0"));
}

// Four references on Account. Gone__c is listed only by the source, and Kept__c by both orgs.
// Arriving__c is listed only by the source but is added by the deploy, and Formula is listed by
// neither org.
const std::string kMappings = "    <contextNodeMappings>\n"
                              "        <object>Account</object>\n"
                              "        <contextAttrHydrationDetails>\n"
                              "            <objectName>Account</objectName>\n"
                              "            <queryAttribute>Gone__c</queryAttribute>\n"
                              "        </contextAttrHydrationDetails>\n"
                              "        <contextAttrHydrationDetails>\n"
                              "            <objectName>Account</objectName>\n"
                              "            <queryAttribute>Kept__c</queryAttribute>\n"
                              "        </contextAttrHydrationDetails>\n"
                              "        <contextAttrHydrationDetails>\n"
                              "            <objectName>Account</objectName>\n"
                              "            <queryAttribute>Arriving__c</queryAttribute>\n"
                              "        </contextAttrHydrationDetails>\n"
                              "        <contextAttrHydrationDetails>\n"
                              "            <objectName>Account</objectName>\n"
                              "            <queryAttribute>Formula</queryAttribute>\n"
                              "        </contextAttrHydrationDetails>\n"
                              "    </contextNodeMappings>\n";

// Only Gone__c is cut. Broken's undefined entity fails it before the catalogues are asked, so each
// org is asked only about Account, from Ctx, source first.
TEST_F(ContextPreparationTest, CutsReferencesTheSourceKnowsAndNeitherTheTargetNorTheDeployBrings) {
    std::vector<ComparisonRow> rows = {
        deploy_row(group_and_context_preparation_context_type(), "Ctx", context("1.0", kMappings)),
        deploy_row(MetadataType::CustomField, "Account.Arriving__c", "", RowChange::Add),
        deploy_row(group_and_context_preparation_context_type(), "Broken",
                   "<ContextDefinition><contextNodeMappings>&bogus;"),
    };
    const auto session = session_with(rows);
    Ports ports;
    ObjectFieldListing source;
    source.objects = {"Account"};
    source.fields = {{"Account", "Gone__c"}, {"Account", "Kept__c"}, {"Account", "Arriving__c"}};
    ObjectFieldListing target;
    target.objects = {"Account"};
    target.fields = {{"Account", "Kept__c"}};
    ports.fields.emplace("src@example.com", source);
    ports.fields.emplace("tgt@example.com", target);
    const App app = ports.app();
    testing::CountingCancel cancel;
    auto prepared = filter_context_definition_references(app, *session, rows, cancel);
    ASSERT_TRUE(prepared) << app_error_text(prepared.error());
    const PreparationRecord& record = prepared->record;
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"fields:src@example.com:Account",
                                                     "fields:tgt@example.com:Account"}));
    // Broken is gone; Ctx and the CustomField row remain.
    ASSERT_EQ(rows.size(), 2u);
    const std::string& text = rows[0].component->text;
    EXPECT_EQ(text.find("Gone__c"), std::string::npos);
    EXPECT_NE(text.find("Kept__c"), std::string::npos);
    EXPECT_NE(text.find("Arriving__c"), std::string::npos);
    EXPECT_NE(text.find("Formula"), std::string::npos) << "neither org lists it";
    ASSERT_EQ(record.notes.size(), 1u);
    EXPECT_NE(record.notes.begin()->second.find("Gone__c"), std::string::npos);
    ASSERT_EQ(record.results.size(), 1u);
    EXPECT_EQ(record.results[0].name, "Broken");
    EXPECT_TRUE(record.results[0].message.starts_with(
        "<Could not parse the context definition document: "));

    // The retry after the package filters again from the same answer and the text as it was
    // before this filter; a document that could not be read has nothing to retry from.
    EXPECT_EQ(prepared->context.queried_references,
              (merging::ContextReferenceSet{source.fields, std::set<std::string>{"Account"}}));
    // Arriving__c comes from the CustomField row Account.Arriving__c and joins the target's
    // Kept__c.
    EXPECT_EQ(prepared->context.available_references,
              (merging::ContextReferenceSet{{{"Account", "Arriving__c"}, {"Account", "Kept__c"}},
                                            {"Account"}}))
        << "what the target has and what this deploy brings";
    EXPECT_EQ(prepared->context.unfiltered_documents,
              (std::map<ComponentKey, std::string>{
                  {ComponentKey{group_and_context_preparation_context_type(), "Ctx"},
                   context("1.0", kMappings)}}));
    // Filters the saved text again with the saved sets and no deployed-only extras.
    const auto refiltered = merging::filter_context_definition(
        prepared->context.unfiltered_documents.begin()->second,
        prepared->context.queried_references, prepared->context.available_references, {});
    ASSERT_TRUE(refiltered);
    EXPECT_EQ(refiltered->text, text) << "the retry's inputs rebuild the text that was sent";
}

// The source catalogue fails, so the target is never asked; only one call is made, and no target
// listing is set up. Both definitions fail with the sanitised detail and no retry state is kept.
TEST_F(ContextPreparationTest, AFailedFieldListingFailsEveryDefinitionToPrepare) {
    std::vector<ComparisonRow> rows = {
        deploy_row(group_and_context_preparation_context_type(), "One", context("1.0", kMappings)),
        deploy_row(group_and_context_preparation_context_type(), "Two", context("1.0", kMappings)),
    };
    const auto session = session_with(rows);
    Ports ports;
    ports.fields.emplace("src@example.com", std::unexpected(failure_with({"describe failed"})));
    const App app = ports.app();
    testing::CountingCancel cancel;
    auto prepared = filter_context_definition_references(app, *session, rows, cancel);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(ports.calls, std::vector<std::string>{"fields:src@example.com:Account"});
    EXPECT_TRUE(rows.empty());
    ASSERT_EQ(prepared->record.results.size(), 2u);
    for (const ComponentOutcomeRow& row : prepared->record.results) {
        EXPECT_EQ(row.message, "The org's object fields could not be listed: <describe failed>");
    }
    EXPECT_TRUE(prepared->context.unfiltered_documents.empty()) << "no definition is left to retry";
}

} // namespace
} // namespace wrenfold
