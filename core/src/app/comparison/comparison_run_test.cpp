/*
 * Drives whole comparison runs through App::compare_components against a ComparisonPorts object
 * that records each port call by name, so each test checks both the result and which calls
 * happened, in what order. The cases cover refusals before any call, the API version chosen from
 * the org sides, the three pairings of org and git sides, notes for selected names that end
 * without a row, and removal of the workspace when a step fails or is cancelled. Each case builds
 * its own ComparisonPorts, so call counts never carry over between cases.
 */
#include "app/comparison/comparison_run.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/comparison/component_comparison.h"
#include "app/comparison/org_comparison.h"
#include "support/comparison_ports.h"
#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::ComparisonPorts;
using testing::document;
using testing::git_side;
using testing::known_type;
using testing::metadata_xml;
using testing::org_side;

// Builds an ApexClass document at API version 65.0 with a path under classes/, so exports and
// readers see a class file; apex("Invoice") has the path classes/Invoice.cls-meta.xml.
ComponentDocument apex(std::string name) {
    ComponentDocument made = document(MetadataType::ApexClass, name,
                                      metadata_xml("ApexClass", "<apiVersion>65.0</apiVersion>"));
    made.path = fmt::format("classes/{}.cls-meta.xml", name);
    return made;
}

// Runs one comparison the way the application does, through a new App over the ports, so the
// routing of git-side requests to the run is exercised as well; cancellation defaults to never.
AppResult<std::shared_ptr<ComparisonSession>> run(ComparisonPorts& fake, SideSelection source,
                                                  SideSelection target,
                                                  ComponentSelection selection,
                                                  const CancelCheck& cancel = NeverCancelled{}) {
    App app(fake.ports());
    return app.compare_components(
        CompareRequest{std::move(source), std::move(target), std::move(selection)}, cancel);
}

// Copies the dependency warnings into a vector so tests can check both their order and their text
// with EXPECT_EQ.
std::vector<std::string> warnings_of(const ComparisonSession& session) {
    const auto entries = session.dependency_warnings.entries();
    return {entries.begin(), entries.end()};
}

// Cancellation check that calls the given test on each poll, letting a test cancel once a chosen
// port call has happened.
class ComparisonRunCancelWhen final : public CancelCheck {
public:
    explicit ComparisonRunCancelWhen(std::function<bool()> test) : test_(std::move(test)) {}
    bool is_cancelled() const override { return test_(); }

private:
    std::function<bool()> test_;
};

// One class, Invoice: the smallest selection that passes the request's own checks.
const ComponentSelection kComparisonRunClasses{{MetadataType::ApexClass, {"Invoice"}}};

// The refusals before anything is created, byte for byte, for each pair of sides.
TEST(ComparisonRun, RefusesBadRequestsBeforeAnyCall) {
    // Each case pairs a bad selection or alias with its error kind, exact text and number of org
    // listings; only the alias cases reach the listing, so they expect one listing and the
    // selection cases none.
    const ComponentSelection empty_models{{MetadataType::ConstraintModel, {}}};
    const ComponentSelection models_and_class{{MetadataType::ApexClass, {"A"}},
                                              {MetadataType::ConstraintModel, {}}};
    const ComponentSelection bundles{{MetadataType::ProductBundle, {"Bundle_A"}}};
    const ComponentSelection blank{{MetadataType::ApexClass, {"A", " \t"}}};
    const ComponentSelection records{{MetadataType::data_record(0), {"Gold"}}};
    struct Case {
        std::string label;
        SideSelection source;
        SideSelection target;
        ComponentSelection selection;
        ErrorKind kind;
        std::string text;
        int listings;
    };
    const std::vector<Case> cases{
        {"nothing",
         git_side(),
         git_side(),
         {},
         ErrorKind::Validation,
         "Select at least one component to compare.",
         0},
        {"empty model set", org_side("src"), git_side(), empty_models, ErrorKind::Validation,
         "Select at least one component to compare.", 0},
        {"model type beside a class", git_side(), org_side("tgt"), models_and_class,
         ErrorKind::Operation,
         "Product bundles and constraint models are compared between two orgs only.", 0},
        {"bundles", org_side("src"), git_side(), bundles, ErrorKind::Operation,
         "Product bundles and constraint models are compared between two orgs only.", 0},
        {"blank name", git_side(), git_side(), blank, ErrorKind::Validation,
         "Selected source object API names must not be blank.", 0},
        {"record kind", git_side(), git_side(), records, ErrorKind::Validation,
         "Revenue Cloud records are not retrieved as metadata.", 0},
        {"source alias gone", org_side("gone"), git_side(), kComparisonRunClasses,
         ErrorKind::Validation, "The selected source Salesforce alias is no longer available.", 1},
        {"target alias with a blank", git_side(), org_side("tgt "), kComparisonRunClasses,
         ErrorKind::Validation, "The selected target Salesforce alias is no longer available.", 1},
        {"alias listed twice", git_side(), org_side("twice"), kComparisonRunClasses,
         ErrorKind::Validation, "The selected target Salesforce alias is no longer available.", 1},
        {"no user name", org_side("nouser"), git_side(), kComparisonRunClasses,
         ErrorKind::Validation, "Could not resolve the selected Salesforce org identities.", 1},
    };
    // Checking that listings equal all calls proves nothing else, such as preparing a workspace,
    // happened before the refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComparisonPorts fake;
        // "twice" is listed under two user names, so its lookup finds two entries rather than
        // exactly one and is refused as no longer available.
        fake.orgs.push_back(testing::listed_org("twice", "a@example.com", "00DA"));
        fake.orgs.push_back(testing::listed_org("twice", "b@example.com", "00DB"));
        // A user name of a single space counts as none, which gives the identity error rather than
        // the unavailable one.
        fake.orgs.push_back(testing::listed_org("nouser", " ", "00DC"));
        auto compared = run(fake, c.source, c.target, c.selection);
        ASSERT_FALSE(compared);
        EXPECT_EQ(compared.error().kind, c.kind);
        EXPECT_EQ(app_error_text(compared.error()), c.text);
        EXPECT_EQ(fake.count("org_catalog"), c.listings);
        EXPECT_EQ(fake.calls.size(), static_cast<std::size_t>(c.listings));
    }
}

TEST(ComparisonRun, TheApiVersionIsTheLowestUsableOrgVersion) {
    using V = std::optional<std::string>;
    // Each case gives the two instance versions and the version the comparison must choose.
    struct Case {
        V source;
        V target;
        std::string chosen;
    };
    // Worked cases: 62.0 against 61.5 picks the lower 61.5; "64" alone becomes "64.0"; the leading
    // space makes " 62.0" unusable, so the default 65.0 is chosen; equal versions give that
    // version.
    const std::vector<Case> cases{
        {"62.0", "61.5", "61.5"},        {"64", std::nullopt, "64.0"},
        {" 62.0", std::nullopt, "65.0"}, {std::nullopt, std::nullopt, "65.0"},
        {"62.0", "62.0", "62.0"},
    };
    for (const Case& c : cases) {
        OrgSummary source = testing::listed_org("s", "s@x", "00DS");
        source.instance_api_version = c.source;
        OrgSummary target = testing::listed_org("t", "t@x", "00DT");
        target.instance_api_version = c.target;
        EXPECT_EQ(comparison_api_version(&source, &target), c.chosen);
        // With no target version, a null target must give the same choice, since neither adds a
        // usable version.
        if (!c.target) {
            EXPECT_EQ(comparison_api_version(&source, nullptr), c.chosen);
        }
    }
    // Through a run: the org side's version reaches the retrieval.
    ComparisonPorts fake;
    // The first listed org is the one the src side resolves to, so its "64" must reach the
    // retrieval as "64.0".
    fake.orgs[0].instance_api_version = "64";
    ASSERT_TRUE(run(fake, org_side("src"), git_side(), kComparisonRunClasses));
    EXPECT_EQ(fake.retrievals.at(0).api_version, "64.0");
}

// Org source, git target: the expansion runs with the source in both user name places, without
// the object catalogue, a target retrieve or an organization query.
TEST(ComparisonRun, OrgSourceExpandsWithoutReadingTheTarget) {
    ComparisonPorts fake;
    // Invoice depends on Helper and the source holds both, so following dependencies retrieves the
    // source a second time for Helper; that is why two source retrievals are expected.
    fake.source[MetadataType::ApexClass] = {apex("Invoice"), apex("Helper")};
    fake.org_dependencies[{MetadataType::ApexClass, "Invoice"}] = {
        {MetadataType::ApexClass, "Helper"}};
    auto compared = run(fake, org_side("src"), git_side(), kComparisonRunClasses);
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    EXPECT_EQ(fake.count("object_catalog"), 0);
    EXPECT_EQ(fake.count("retrieve_source"), 2);
    EXPECT_EQ(fake.count("retrieve_target"), 0);
    EXPECT_EQ(fake.count("org_info"), 0);
    EXPECT_EQ(fake.count("export_target"), 1);
    // Every retrieval uses the source user, even as target_username, and none filters objects,
    // since the object catalogue is never read.
    for (const ManifestRetrievalRequest& retrieval : fake.retrievals) {
        EXPECT_EQ(retrieval.target_username, "src@example.com");
        EXPECT_TRUE(retrieval.object_filter.empty());
    }
    const ComparisonSession& session = **compared;
    // Two rows: Invoice and Helper, which the dependency brought in.
    EXPECT_EQ(session.rows().size(), 2u);
    // A git target gets no org_info query, so its production status stays Unknown.
    EXPECT_EQ(session.target_classification, OrgProductionStatus::Unknown);
    EXPECT_TRUE(session.target.is_git());
    EXPECT_EQ(session.source.as_org().username, "src@example.com");
}

// Git source, org target: one target retrieve; the object catalogue only for object-like types;
// a field whose object the target lacks is blocked.
TEST(ComparisonRun, GitSourceRetrievesTheTargetOnce) {
    ComparisonPorts fake;
    // A sandbox is known not to be production, so no org_info query is made and the classification
    // is NotProduction.
    fake.orgs[1].kind = OrgKind::Sandbox;
    // The target has only Account, so the object of Invoice__c.Total__c is missing there.
    fake.target_objects = {"Account"};
    fake.source[MetadataType::CustomField] = {
        document(MetadataType::CustomField, "Invoice__c.Total__c",
                 metadata_xml("CustomField", "<fullName>Total__c</fullName>")),
        document(MetadataType::CustomField, "Account.Rating__c",
                 metadata_xml("CustomField", "<fullName>Rating__c</fullName>"))};
    // Picks under CustomField are object names; the retrieval's object filter keeps only the one
    // the target has, Account.
    auto compared = run(fake, git_side(), org_side("tgt"),
                        {{MetadataType::CustomField, {"Account", "Invoice__c"}}});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // The alias is checked against the org listing before any other call.
    EXPECT_EQ(fake.calls.front(), "org_catalog");
    EXPECT_EQ(fake.count("object_catalog"), 1);
    EXPECT_EQ(fake.count("retrieve_target"), 1);
    EXPECT_EQ(fake.count("retrieve_source"), 0);
    EXPECT_EQ(fake.count("dependency_query"), 0);
    EXPECT_EQ(fake.count("export_source"), 1);
    EXPECT_EQ(fake.count("org_info"), 0); // a sandbox needs no query
    const ManifestRetrievalRequest& retrieval = fake.retrievals.at(0);
    EXPECT_EQ(retrieval.source_username, "tgt@example.com");
    EXPECT_EQ(retrieval.object_filter, std::set<std::string>{"Account"});
    EXPECT_FALSE(retrieval.previous);

    const ComparisonSession& session = **compared;
    // A git source cannot discover dependencies, so that warning comes first.
    EXPECT_EQ(warnings_of(session).front(), kGitSourceDiscoveryText);
    EXPECT_EQ(session.target_classification, OrgProductionStatus::NotProduction);
    for (const ComparisonRow& row : session.rows()) {
        SCOPED_TRACE(row.name());
        // Only Invoice__c.Total__c is blocked, with the missing-object reason; Account.Rating__c
        // stays deployable.
        if (row.name() == "Invoice__c.Total__c") {
            EXPECT_FALSE(row.deployable);
            EXPECT_EQ(row.block_reason, kTargetObjectMissingText);
        } else {
            EXPECT_TRUE(row.deployable);
        }
    }

    // With only classes selected, nothing object-like is picked, so the catalogue is not read, yet
    // the target is still retrieved once.
    ComparisonPorts classes_only;
    ASSERT_TRUE(run(classes_only, git_side(), org_side("tgt"), kComparisonRunClasses));
    EXPECT_EQ(classes_only.count("object_catalog"), 0);
    EXPECT_EQ(classes_only.count("retrieve_target"), 1);
}

// Two git sides: no CLI at all, the discovery warning first, the target unconfirmed; a class
// the source lacks gets no permission row, only its name in the note of the selected names.
TEST(ComparisonRun, TwoGitSidesNeedNoCli) {
    ComparisonPorts fake;
    fake.source[MetadataType::ApexClass] = {apex("Invoice")};
    fake.target[MetadataType::ApexClass] = {apex("Invoice")};
    // Gone is selected but absent from the source.
    auto compared =
        run(fake, git_side("/a"), git_side("/b"), {{MetadataType::ApexClass, {"Invoice", "Gone"}}});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // The exact call list shows no CLI call: prepare the workspace, export and read both sides,
    // then compare.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"prepare_workspace", "export_source", "export_target",
                                        "read_source", "read_target", "compare"}));
    const ComparisonSession& session = **compared;
    EXPECT_EQ(warnings_of(session),
              (std::vector<std::string>{
                  std::string(kGitSourceDiscoveryText),
                  "Apex Classes selected but not found in the source, so without a row: Gone."}));
    // No org can be asked, so the git target stays Unknown.
    EXPECT_EQ(session.target_classification, OrgProductionStatus::Unknown);
    ASSERT_EQ(session.rows().size(), 1u);
    EXPECT_EQ(session.rows()[0].name(), "Invoice");
    // Both sides hold the same Invoice, so its row has no change.
    EXPECT_EQ(session.rows()[0].change, RowChange::NoChange);
}

// A name its type does not allow (a hyphen in a class name, say) cannot be asked of an org's CLI
// nor deployed there: with an org target it is left out before anything is retrieved, named in
// its note, and the other names are compared. A repository takes the file as it is named, and
// the row stays deployable there.
TEST(ComparisonRun, ANameTheTypeDoesNotAllowIsLeftOutOnlyForAnOrgTarget) {
    // The same source, holding Bad-Name and Invoice, is run once against an org target and once
    // against a git target.
    for (const bool org_target : {true, false}) {
        SCOPED_TRACE(org_target ? "org target" : "git target");
        ComparisonPorts fake;
        // The second listed org is the target; as a sandbox it needs no production query.
        fake.orgs[1].kind = OrgKind::Sandbox;
        fake.source[MetadataType::ApexClass] = {apex("Bad-Name"), apex("Invoice")};
        auto compared = run(fake, git_side("/a"), org_target ? org_side("tgt") : git_side("/b"),
                            {{MetadataType::ApexClass, {"Bad-Name", "Invoice"}}});
        ASSERT_TRUE(compared) << app_error_text(compared.error());
        const auto& rows = (*compared)->rows();
        std::vector<std::string> names;
        for (const ComparisonRow& row : rows) {
            names.push_back(row.name());
            // Every remaining row is deployable in both modes, which for the git target includes
            // Bad-Name.
            EXPECT_TRUE(row.deployable) << row.name();
        }
        const std::vector<std::string> expected =
            org_target ? std::vector<std::string>{"Invoice"}
                       : std::vector<std::string>{"Bad-Name", "Invoice"};
        EXPECT_EQ(names, expected);
        const std::vector<std::string> warnings = warnings_of(**compared);
        const std::string note =
            "Apex Classes whose names cannot be asked of the CLI, so without a row: Bad-Name.";
        // The note appears once with an org target and never with a git target.
        EXPECT_EQ(std::ranges::count(warnings, note), org_target ? 1 : 0);
        // No retrieval's class list ever carries Bad-Name.
        for (const ManifestRetrievalRequest& retrieval : fake.retrievals) {
            EXPECT_FALSE(retrieval.selection.at(MetadataType::ApexClass).contains("Bad-Name"));
        }
    }
    // With nothing left to ask an org for, on either side, nothing is retrieved.
    for (const bool org_source : {true, false}) {
        // When Bad-Name is the only pick, neither pairing retrieves anything and no row results,
        // yet the note still names it once.
        SCOPED_TRACE(org_source ? "org source" : "org target");
        ComparisonPorts fake;
        auto compared = run(fake, org_source ? org_side("src") : git_side("/a"),
                            org_source ? git_side("/b") : org_side("tgt"),
                            {{MetadataType::ApexClass, {"Bad-Name"}}});
        ASSERT_TRUE(compared) << app_error_text(compared.error());
        EXPECT_TRUE((*compared)->rows().empty());
        EXPECT_TRUE(fake.retrievals.empty());
        EXPECT_EQ(std::ranges::count(warnings_of(**compared),
                                     "Apex Classes whose names cannot be asked of the CLI, so "
                                     "without a row: Bad-Name."),
                  1);
    }
}

// A component a git side could not copy (a FIFO, a file too large) fails alone: its row is not
// deployable and carries the reason, which the warnings show as well; so do the export's
// warnings about components kept twice. The rest of the comparison goes on.
TEST(ComparisonRun, AComponentAGitSideCouldNotCopyIsBlockedWithItsReason) {
    ComparisonPorts fake;
    fake.source[MetadataType::ApexClass] = {apex("Invoice"), apex("Pipe")};
    fake.target[MetadataType::ApexClass] = {apex("Invoice")};
    // The reason the target export reports for Pipe; the run must carry it unchanged into both
    // Pipe's row and the warnings.
    const std::string reason = "ApexClass Pipe was not compared: The repository entry at this "
                               "metadata path is not a regular file: app/classes/Pipe.cls";
    fake.target_export_report.component_failures.emplace(
        ComponentKey{MetadataType::ApexClass, "Pipe"}, reason);
    // The source export's own warning must sit between the discovery warning and the copy failure.
    fake.source_export_report.warnings.push_back("ApexClass Invoice is kept twice.");
    auto compared =
        run(fake, git_side("/a"), git_side("/b"), {{MetadataType::ApexClass, {"Invoice", "Pipe"}}});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    const ComparisonSession& session = **compared;
    EXPECT_EQ(warnings_of(session),
              (std::vector<std::string>{std::string(kGitSourceDiscoveryText),
                                        "ApexClass Invoice is kept twice.", reason}));
    ASSERT_EQ(session.rows().size(), 2u);
    EXPECT_EQ(session.rows()[0].name(), "Invoice");
    // Invoice failed nowhere, so its block reason is not Pipe's.
    EXPECT_NE(session.rows()[0].block_reason, reason);
    EXPECT_EQ(session.rows()[1].name(), "Pipe");
    // Pipe keeps a row, blocked, rather than being dropped.
    EXPECT_FALSE(session.rows()[1].deployable);
    EXPECT_EQ(session.rows()[1].block_reason, reason);
}

// A selected name that the source gives no document for ends with no row: one note per type
// names it, the first ten names in byte order and how many more. Names another note already
// gives a reason for stay out.
TEST(ComparisonRun, SelectedNamesTheSourceDoesNotHoldAreNamedInOneNotePerType) {
    const MetadataType record_type = known_type("RecordType");
    const MetadataType label = known_type("CustomLabel");
    ComparisonPorts fake;
    // Among record types the source holds only Account.Kept.
    fake.source[record_type] = {
        document(record_type, "Account.Kept", metadata_xml("RecordType", "<active>true</active>"))};
    fake.source[MetadataType::ApexClass] = {apex("Invoice")};
    const std::string reason = "CustomLabel Pipe was not compared: unreadable";
    // Pipe is a label the export could not copy; its failure reason already covers it, so it must
    // not also be named as not found.
    fake.source_export_report.component_failures.emplace(ComponentKey{label, "Pipe"}, reason);
    std::set<std::string> record_types = {"Account.Kept"};
    // Adds Account.L down to Account.A, twelve names the source lacks, so the note lists ten and
    // counts two more.
    for (const char letter : std::string("LKJIHGFEDCBA")) {
        record_types.insert(fmt::format("Account.{}", letter));
    }
    auto compared = run(fake, git_side("/a"), git_side("/b"),
                        {{record_type, record_types},
                         {label, {"Gone", "Pipe"}},
                         {MetadataType::ApexClass, {"Invoice", "Missing"}}});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    const std::vector<std::string> warnings = warnings_of(**compared);
    std::vector<std::string> notes;
    std::ranges::copy_if(warnings, std::back_inserter(notes), [](const std::string& w) {
        return w.contains("selected but not found in the source");
    });
    // Sorted so the check does not depend on the order in which the notes are emitted.
    std::ranges::sort(notes);
    // The record type note lists A to J in byte order and then "(and 2 more)" for K and L; the
    // label note names only Gone.
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "Apex Classes selected but not found in the source, so without a row: Missing.",
                  "Custom Labels selected but not found in the source, so without a row: Gone.",
                  "Record Types selected but not found in the source, so without a row: "
                  "Account.A, Account.B, Account.C, Account.D, Account.E, Account.F, Account.G, "
                  "Account.H, Account.I, Account.J (and 2 more)."}));
}

// A name picked under "Objects & Custom Fields" is requested as the object's fields and as the
// object: a standard object the project extends by fields alone, an object without fields and one
// known only by another child's row are all there. Only a name nothing belongs to is named, once,
// under the picker's label, with a fields-only pick (a custom metadata type) beside it.
TEST(ComparisonRun, AnObjectPickWithAnyRowOfItsObjectIsAccountedFor) {
    const MetadataType record_type = known_type("RecordType");
    ComparisonPorts fake;
    // Case is a standard object the source extends only by a field.
    fake.source[MetadataType::CustomField] = {
        document(MetadataType::CustomField, "Case.Bar__c",
                 metadata_xml("CustomField", "<type>Text</type>"))};
    // Foo__c is an object without fields.
    fake.source[MetadataType::CustomObject] = {
        document(MetadataType::CustomObject, "Foo__c", metadata_xml("CustomObject", ""))};
    // Kind__c is known only through a record type's row.
    fake.source[record_type] = {
        document(record_type, "Kind__c.Big", metadata_xml("RecordType", "<active>true</active>"))};
    const std::set<std::string> objects = {"Case", "Foo__c", "Gone__c", "Kind__c"};
    // The field picks add Cfg__mdt, a fields-only pick with nothing under it in the source.
    std::set<std::string> fields = objects;
    fields.insert("Cfg__mdt");
    auto compared = run(fake, git_side("/a"), git_side("/b"),
                        {{MetadataType::CustomField, fields},
                         {MetadataType::CustomObject, objects},
                         {record_type, {"Kind__c.Big"}}});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    std::vector<std::string> rows;
    for (const ComparisonRow& row : (*compared)->rows()) {
        rows.push_back(fmt::format("{} {}", row.metadata_type().id(), row.name()));
    }
    // One row per document the source holds, in this order.
    EXPECT_EQ(rows, (std::vector<std::string>{"CustomField Case.Bar__c", "CustomObject Foo__c",
                                              "RecordType Kind__c.Big"}));
    std::vector<std::string> notes;
    std::ranges::copy_if(warnings_of(**compared), std::back_inserter(notes),
                         [](const std::string& w) { return w.contains("without a row"); });
    // A single note under the picker's label names Cfg__mdt and Gone__c, and names Gone__c once
    // even though it is picked under both types.
    EXPECT_EQ(notes, (std::vector<std::string>{"Objects & Custom Fields selected but not found in "
                                               "the source, so without a row: Cfg__mdt, "
                                               "Gone__c."}));
}

// An object pick the source keeps only under other types (a custom metadata type or platform
// event without fields, an object known by its list views alone) is named with those types, never
// as not found; a name the source does not hold still is.
TEST(ComparisonRun, AnObjectPickKeptOnlyUnderOtherTypesIsNamedWithThem) {
    const MetadataType list_view = known_type("ListView");
    ComparisonPorts fake;
    // Cfg__mdt and Ping__e exist only as a custom metadata type and a platform event, and Account
    // only through a list view; Other.All belongs to no pick.
    fake.source[MetadataType::CustomMetadataType] = {
        document(MetadataType::CustomMetadataType, "Cfg__mdt", metadata_xml("CustomObject", ""))};
    fake.source[MetadataType::PlatformEvent] = {
        document(MetadataType::PlatformEvent, "Ping__e", metadata_xml("CustomObject", ""))};
    fake.source[list_view] = {
        document(list_view, "Account.All", metadata_xml("ListView", "<label>All</label>")),
        document(list_view, "Other.All", metadata_xml("ListView", "<label>All</label>"))};
    // The same four names are picked under both object types.
    const std::set<std::string> picks = {"Account", "Cfg__mdt", "Gone__c", "Ping__e"};
    auto compared = run(fake, git_side("/a"), git_side("/b"),
                        {{MetadataType::CustomField, picks}, {MetadataType::CustomObject, picks}});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // None of the types holding these names was selected, so no row results.
    EXPECT_TRUE((*compared)->rows().empty());
    std::vector<std::string> notes;
    std::ranges::copy_if(warnings_of(**compared), std::back_inserter(notes),
                         [](const std::string& w) { return w.contains("without a row"); });
    // The kept-elsewhere note gives each name with the type that holds it; only Gone__c is named
    // as not found.
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "Objects & Custom Fields selected that the source keeps only as components "
                  "listed under other types, so without a row here: Account (List Views), "
                  "Cfg__mdt (Custom Metadata Types), Ping__e (Platform Events).",
                  "Objects & Custom Fields selected but not found in the source, so without a "
                  "row: Gone__c."}));
}

// A layout compared by its elements whose elements all agree gives no row, yet the source holds
// it: it is not named as not found.
TEST(ComparisonRun, ALayoutWithoutDifferingElementsIsNotNamedAsNotFound) {
    ComparisonPorts fake;
    const ComponentDocument layout =
        document(MetadataType::Layout, "Account-Same", metadata_xml("Layout", "<layoutSections/>"));
    fake.source[MetadataType::Layout] = {layout};
    fake.target[MetadataType::Layout] = {layout};
    App app(fake.ports());
    CompareRequest request{
        git_side("/a"), git_side("/b"), {{MetadataType::Layout, {"Account-Same", "Account-Gone"}}}};
    // In Elements mode the layout is compared by its elements; when all of them agree, no row
    // results.
    request.layout_mode = LayoutMode::Elements;
    auto compared = app.compare_components(request, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    EXPECT_TRUE((*compared)->rows().empty());
    // Only Account-Gone is named; Account-Same is held by the source even though it has no row.
    EXPECT_EQ(warnings_of(**compared),
              (std::vector<std::string>{
                  std::string(kGitSourceDiscoveryText),
                  "Page Layouts selected but not found in the source, so without a row: "
                  "Account-Gone."}));
}

TEST(ComparisonRun, EveryFailureRemovesTheWorkspace) {
    // Each case names the port call to fail and the occurrence of that call that fails.
    struct Case {
        std::string label;
        SideSelection source;
        SideSelection target;
        std::string call;
        int nth;
    };
    const std::vector<Case> cases{
        {"org->git first retrieve", org_side("src"), git_side(), "retrieve_source", 1},
        {"org->git second retrieve", org_side("src"), git_side(), "retrieve_source", 2},
        {"org->git reader", org_side("src"), git_side(), "read_source", 1},
        {"org->git query", org_side("src"), git_side(), "dependency_query", 2},
        {"org->git export", org_side("src"), git_side(), "export_target", 1},
        {"org->git rows", org_side("src"), git_side(), "compare", 1},
        {"git->org catalogue", git_side(), org_side("tgt"), "object_catalog", 1},
        {"git->org retrieve", git_side(), org_side("tgt"), "retrieve_target", 1},
        {"git->org export", git_side(), org_side("tgt"), "export_source", 1},
        {"git->org target reader", git_side(), org_side("tgt"), "read_target", 1},
        {"git->org org query cancelled", git_side(), org_side("tgt"), "org_info", 1},
        {"git->git preparation", git_side(), git_side(), "prepare_workspace", 1},
        {"git->git export", git_side(), git_side(), "export_target", 1},
    };
    // Every case runs with removal allowed and with removal refused; a refusal adds "The workspace
    // stayed." only when a workspace was created.
    for (const bool refuse_removal : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} refuse={}", c.label, refuse_removal));
            ComparisonPorts fake;
            fake.refuse_removal = refuse_removal;
            fake.source[MetadataType::ApexClass] = {apex("Invoice"), apex("Helper")};
            fake.org_dependencies[{MetadataType::ApexClass, "Invoice"}] = {
                {MetadataType::ApexClass, "Helper"}};
            fake.fail_call = c.call;
            fake.fail_nth = c.nth;
            // org_info fails with the cancellation error, so a cancelled production query is
            // covered too.
            fake.failure = c.call == "org_info" ? cancelled_error()
                                                : make_app_error(ErrorKind::Operation, "It broke.");
            // The CustomObject pick makes the git-to-org run read the object catalogue, so that
            // call can fail.
            auto compared = run(fake, c.source, c.target,
                                {{MetadataType::ApexClass, {"Invoice"}},
                                 {MetadataType::CustomObject, {"Invoice__c"}}});
            ASSERT_FALSE(compared);
            AppError expected = fake.failure;
            // A refused removal keeps the original failure and appends the removal message to it.
            if (refuse_removal && !fake.workspaces.empty()) {
                expected.messages.push_back("The workspace stayed.");
            }
            EXPECT_EQ(compared.error(), expected);
            // With removal allowed, no workspace may remain after any failure.
            if (!refuse_removal) {
                EXPECT_FALSE(fake.workspace_left());
            }
        }
    }
}

TEST(ComparisonRun, ACancellationBeforeAnExportRemovesTheWorkspace) {
    // Cancels once retrieve_source has run (org source) or once the workspace is prepared (git
    // source).
    for (const std::string after : {"retrieve_source", "prepare_workspace"}) {
        SCOPED_TRACE(after);
        ComparisonPorts fake;
        fake.source[MetadataType::ApexClass] = {apex("Invoice")};
        // The test reads the live call count, so cancellation turns true only after the named
        // call.
        ComparisonRunCancelWhen cancel([&] { return fake.count(after) > 0; });
        const SideSelection source = after == "prepare_workspace" ? git_side() : org_side("src");
        auto compared = run(fake, source, git_side(), kComparisonRunClasses, cancel);
        ASSERT_FALSE(compared);
        EXPECT_EQ(compared.error(), cancelled_error());
        // No export ran, and the workspace created before the cancellation is removed.
        EXPECT_EQ(fake.count("export_target"), 0);
        EXPECT_FALSE(fake.workspace_left());
    }
}

} // namespace
} // namespace wrenfold
