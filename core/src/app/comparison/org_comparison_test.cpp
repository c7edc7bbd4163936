/*
 * Tests compare_components from start to end through the ComparisonPorts fake, which records each
 * port call in calls, each retrieval request in retrievals and each dependency query in queries,
 * and can fail or cancel a chosen call. The tests cover the call order and batching, the expansion
 * loop (new keys, the iteration limit, refused names, lost components), constraint model tagging
 * by API version, sanitised and bounded warnings, record rows decided by the target's class,
 * bundle and model rows, and removal of the workspace after each failure or cancellation.
 */
#include "app/comparison/org_comparison.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/comparison/component_comparison.h"
#include "app/comparison/row_building.h"
#include "support/comparison_ports.h"
#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::ComparisonPorts;
using testing::document;
using testing::known_type;
using testing::metadata_xml;
using testing::org_side;

// The loop's warning with kDependencyIterationLimit written out as 10.
constexpr std::string_view kChainWarning =
    "Dependency expansion stopped after 10 iterations; remaining dependencies were not followed.";

ComponentDocument org_comparison_apex(std::string name) {
    ComponentDocument made = document(MetadataType::ApexClass, name,
                                      metadata_xml("ApexClass", "<apiVersion>65.0</apiVersion>"));
    made.path = fmt::format("classes/{}.cls-meta.xml", name);
    return made;
}

// A field on Invoice__c whose value set names Status_Values, so the global value set reader finds
// a dependency in it.
ComponentDocument status_field() {
    return document(MetadataType::CustomField, "Invoice__c.Status__c",
                    metadata_xml("CustomField", "<fullName>Status__c</fullName><valueSet>"
                                                "<valueSetName>Status_Values</valueSetName>"
                                                "</valueSet>"));
}

std::string bundle_xml(std::string_view body) {
    return fmt::format(
        R"(<ProductBundle xmlns="urn:tarnwick:revenue-cloud:product-bundle">{}</ProductBundle>)",
        body);
}

std::string model_xml(std::string_view body) {
    return fmt::format(
        R"(<ConstraintModel xmlns="urn:tarnwick:revenue-cloud:constraint-model">{}</ConstraintModel>)",
        body);
}

// A linear search that returns nullptr when no row matches; callers assert on that.
const ComparisonRow* find_row(const ComparisonSession& session, MetadataType type,
                              std::string_view name) {
    for (const ComparisonRow& row : session.rows()) {
        if (row.metadata_type() == type && row.name() == name) {
            return &row;
        }
    }
    return nullptr;
}

std::vector<std::string> org_comparison_warnings_of(const ComparisonSession& session) {
    const auto entries = session.dependency_warnings.entries();
    return {entries.begin(), entries.end()};
}

// Fixed org sides src and tgt; allow_production sets allow_best_effort_on_production.
AppResult<std::shared_ptr<ComparisonSession>> compare_orgs(ComparisonPorts& fake,
                                                           ComponentSelection selection,
                                                           const CancelCheck& cancel,
                                                           bool allow_production = false) {
    App app(fake.ports());
    CompareRequest request{org_side("src"), org_side("tgt"), std::move(selection)};
    request.allow_best_effort_on_production = allow_production;
    return app.compare_components(request, cancel);
}

// Answers each cancel check from a predicate, so a test can cancel once a given port call has
// happened.
class OrgComparisonCancelWhen final : public CancelCheck {
public:
    explicit OrgComparisonCancelWhen(std::function<bool()> test) : test_(std::move(test)) {}
    bool is_cancelled() const override { return test_(); }

private:
    std::function<bool()> test_;
};

TEST(OrgComparison, ReadsTheSourceOnceFollowsNothingAndRetrievesTheTargetLast) {
    ComparisonPorts fake;
    fake.source[MetadataType::ApexClass] = {org_comparison_apex("Invoice")};
    auto compared = compare_orgs(fake, {{MetadataType::ApexClass, {"Invoice"}}}, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // One source retrieval, one read and one discovery query, then one target retrieval; a second
    // read_source follows the target retrieval, before the target is read and compared.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"org_catalog", "object_catalog", "retrieve_source",
                                        "read_source", "dependency_query", "retrieve_target",
                                        "read_source", "read_target", "compare", "org_info"}));
    ASSERT_EQ(fake.retrievals.size(), 2u);
    const ManifestRetrievalRequest& target = fake.retrievals[1];
    EXPECT_EQ(target.side, RetrieveSide::Target);
    EXPECT_EQ(target.source_username, "src@example.com");
    EXPECT_EQ(target.target_username, "tgt@example.com");
    EXPECT_EQ(target.api_version, "65.0"); // the lower of the two orgs
    ASSERT_TRUE(target.previous);
    // The target retrieval reuses the first workspace as its previous one, and no second workspace
    // is made.
    EXPECT_EQ(target.previous->workspace, fake.workspaces.at(0));
    EXPECT_EQ(target.previous->selection, target.selection);
    EXPECT_EQ(fake.workspaces.size(), 1u);

    const ComparisonSession& session = **compared;
    const ComparisonRow* row = find_row(session, MetadataType::ApexClass, "Invoice");
    ASSERT_NE(row, nullptr);
    // The fake target has no Invoice class, so the row adds it.
    EXPECT_EQ(row->change, RowChange::Add);
    EXPECT_TRUE(session.dependency_warnings.empty());
    EXPECT_EQ(session.target_classification, OrgProductionStatus::Production);
    EXPECT_EQ(session.api_version, "65.0");
    EXPECT_EQ(session.source_username, "src@example.com");
    EXPECT_EQ(session.target_username, "tgt@example.com");
}

// However many classes are selected, the ports are called the same number of times: the
// adapters batch; the loop never calls per component.
TEST(OrgComparison, CallsDoNotGrowWithTheNumberOfComponents) {
    std::vector<std::string> first_calls;
    // Each size must give exactly the call list of the first run.
    for (const int classes : {1, 150, 201}) {
        SCOPED_TRACE(classes);
        ComparisonPorts fake;
        ComponentSelection selection;
        for (int i = 0; i < classes; ++i) {
            const std::string name = fmt::format("Class{:03}", i);
            fake.source[MetadataType::ApexClass].push_back(org_comparison_apex(name));
            selection[MetadataType::ApexClass].insert(name);
        }
        auto compared = compare_orgs(fake, selection, NeverCancelled{});
        ASSERT_TRUE(compared) << app_error_text(compared.error());
        if (first_calls.empty()) {
            first_calls = fake.calls;
        }
        EXPECT_EQ(fake.calls, first_calls);
        ASSERT_EQ(fake.queries.size(), 1u);
        // One query holds the key of every class.
        EXPECT_EQ(fake.queries[0].size(), static_cast<std::size_t>(classes));
        EXPECT_EQ((*compared)->rows().size(), static_cast<std::size_t>(classes));
    }
}

// A field naming a global value set brings the set's row, named as required by the field; the
// org discovery finding the same set adds nothing twice.
TEST(OrgComparison, AFieldBringsItsGlobalValueSet) {
    const MetadataType value_set = known_type("GlobalValueSet");
    ComparisonPorts fake;
    fake.target_objects = {"Invoice__c"};
    fake.source[MetadataType::CustomField] = {status_field()};
    fake.source[value_set] = {document(value_set, "Status_Values",
                                       metadata_xml("GlobalValueSet", "<sorted>false</sorted>"))};
    // A record kind named by the discovery is never selected: it has no metadata to retrieve.
    fake.org_dependencies[{MetadataType::CustomField, "Invoice__c.Status__c"}] = {
        {value_set, "Status_Values"}, {MetadataType::data_record(0), "Gold"}};
    auto compared =
        compare_orgs(fake, {{MetadataType::CustomField, {"Invoice__c"}}}, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // Two source retrievals, because the second adds Status_Values; retrievals[2] is the target
    // request.
    EXPECT_EQ(fake.count("retrieve_source"), 2);
    ASSERT_EQ(fake.retrievals.size(), 3u);
    EXPECT_EQ(fake.retrievals[1].selection.at(value_set), std::set<std::string>{"Status_Values"});
    ASSERT_TRUE(fake.retrievals[1].previous);
    // The second retrieval names the first one's selection as previous, so it is incremental.
    EXPECT_EQ(fake.retrievals[1].previous->selection, fake.retrievals[0].selection);
    // Only the target's objects that are selected narrow its retrieval.
    EXPECT_EQ(fake.retrievals[2].object_filter, std::set<std::string>{"Invoice__c"});
    // The discovered record kind reached no retrieval.
    EXPECT_FALSE(fake.retrievals[2].selection.contains(MetadataType::data_record(0)));

    const ComparisonRow* set_row = find_row(**compared, value_set, "Status_Values");
    ASSERT_NE(set_row, nullptr);
    // required_by names the field whose value set reference brought the set in.
    EXPECT_EQ(set_row->required_by, "Invoice__c.Status__c");
    EXPECT_NE(find_row(**compared, MetadataType::CustomField, "Invoice__c.Status__c"), nullptr);
}

TEST(OrgComparison, AnElevenLevelChainStopsAfterTenIterations) {
    ComparisonPorts fake;
    // Chain00 to Chain11 each depend on the next name; Chain12 has no document.
    for (int i = 0; i <= 11; ++i) {
        const std::string name = fmt::format("Chain{:02}", i);
        fake.source[MetadataType::ApexClass].push_back(org_comparison_apex(name));
        fake.org_dependencies[{MetadataType::ApexClass, name}] = {
            {MetadataType::ApexClass, fmt::format("Chain{:02}", i + 1)}};
    }
    auto compared = compare_orgs(fake, {{MetadataType::ApexClass, {"Chain00"}}}, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // The first retrieval plus ten expansions; the eleventh pass finds Chain11 and stops at the
    // limit.
    EXPECT_EQ(fake.count("retrieve_source"), 11);
    EXPECT_EQ(fake.count("retrieve_target"), 1);
    const std::set<std::string>& final_classes =
        fake.retrievals.back().selection.at(MetadataType::ApexClass);
    EXPECT_EQ(final_classes.size(), 11u);
    // Chain11 was found on the pass that hit the limit, so it was never added.
    EXPECT_FALSE(final_classes.contains("Chain11"));
    EXPECT_EQ(org_comparison_warnings_of(**compared),
              std::vector<std::string>{std::string(kChainWarning)});
    // Every iteration asks the discovery again for everything read so far.
    EXPECT_EQ(fake.queries.back().size(), 11u);
}

// A name the retrieve would refuse, selected or found by the discovery, is asked of neither org:
// it is named in one note per type and every other name is compared; the discovery finding it
// again is nothing new, so the expansion ends at once.
TEST(OrgComparison, NamesTheCliCannotBeAskedForAreLeftOutAndNamed) {
    ComparisonPorts fake;
    fake.source[MetadataType::ApexClass] = {org_comparison_apex("Invoice")};
    fake.source[MetadataType::Flow] = {
        document(MetadataType::Flow, "Good_Flow", metadata_xml("Flow", "<status>Active</status>"))};
    fake.org_dependencies[{MetadataType::ApexClass, "Invoice"}] = {
        {MetadataType::ApexClass, "Odd-Class"}};
    auto compared = compare_orgs(fake,
                                 {{MetadataType::ApexClass, {"Invoice"}},
                                  {MetadataType::Flow, {"Bad-Name", "Good_Flow", "x.y"}}},
                                 NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // Odd-Class is refused, so the first iteration finds nothing new and there is only one source
    // retrieval.
    EXPECT_EQ(fake.count("retrieve_source"), 1);
    for (const ManifestRetrievalRequest& retrieval : fake.retrievals) {
        // The refused Flow names appear in no request, on either side.
        EXPECT_EQ(retrieval.selection.at(MetadataType::Flow), std::set<std::string>{"Good_Flow"});
        EXPECT_EQ(retrieval.selection.at(MetadataType::ApexClass),
                  std::set<std::string>{"Invoice"});
    }
    std::vector<std::string> rows;
    for (const ComparisonRow& row : (*compared)->rows()) {
        rows.push_back(row.name());
    }
    // Rows only for the names that were asked for.
    EXPECT_EQ(rows, (std::vector<std::string>{"Invoice", "Good_Flow"}));
    // One note per type; the discovered Odd-Class is noted under Apex Classes together with the
    // selected names.
    EXPECT_EQ(
        org_comparison_warnings_of(**compared),
        (std::vector<std::string>{
            "Apex Classes whose names cannot be asked of the CLI, so without a row: "
            "Odd-Class.",
            "Flows whose names cannot be asked of the CLI, so without a row: Bad-Name, x.y."}));

    // With nothing left to ask for, neither org is retrieved and the review names them all.
    ComparisonPorts nothing;
    ComponentSelection refused;
    // Twelve refused names leave requested empty, which takes the path without retrieval.
    for (int i = 0; i < 12; ++i) {
        refused[MetadataType::Flow].insert(fmt::format("Bad-{:02}", i));
    }
    auto empty = compare_orgs(nothing, refused, NeverCancelled{});
    ASSERT_TRUE(empty) << app_error_text(empty.error());
    EXPECT_TRUE((*empty)->rows().empty());
    EXPECT_TRUE(nothing.retrievals.empty());
    // That path does not even query the target's object catalogue.
    EXPECT_EQ(nothing.count("object_catalog"), 0);
    // The note lists ten names, then counts the two that remain.
    EXPECT_EQ(org_comparison_warnings_of(**empty),
              std::vector<std::string>{
                  "Flows whose names cannot be asked of the CLI, so without a row: Bad-00, "
                  "Bad-01, Bad-02, Bad-03, Bad-04, Bad-05, Bad-06, Bad-07, Bad-08, Bad-09 (and 2 "
                  "more)."});
}

TEST(OrgComparison, AComponentLostByAnIncrementalRetrieveFailsAndRemovesTheWorkspace) {
    ComparisonPorts fake;
    fake.source[MetadataType::ApexClass] = {org_comparison_apex("First"),
                                            org_comparison_apex("Second")};
    fake.org_dependencies[{MetadataType::ApexClass, "First"}] = {
        {MetadataType::ApexClass, "Second"}};
    // The second source retrieval drops First, so the second read lacks a key the first had and
    // the std::includes check fails.
    fake.after_source_retrieval = [&fake](int retrieval) {
        if (retrieval == 2) {
            auto& classes = fake.source[MetadataType::ApexClass];
            classes.erase(classes.begin());
        }
    };
    auto compared = compare_orgs(fake, {{MetadataType::ApexClass, {"First"}}}, NeverCancelled{});
    ASSERT_FALSE(compared);
    EXPECT_EQ(compared.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(compared.error()), kIncrementalRetrieveLostText);
    // The failure path released the workspace.
    EXPECT_FALSE(fake.workspace_left());
}

TEST(OrgComparison, SelectedComponentsWithoutASourceDocumentKeepTheirPermissions) {
    ComparisonPorts fake;
    auto compared = compare_orgs(
        fake,
        {{MetadataType::ApexClass, {"Gone"}}, {MetadataType::CustomMetadataType, {"Cfg__mdt"}}},
        NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // Gone gets a row with PermissionsOnly scope and no change; Cfg__mdt has no source document
    // and no row.
    ASSERT_EQ((*compared)->rows().size(), 1u);
    const ComparisonRow& row = (*compared)->rows().front();
    EXPECT_EQ(row.key(), (ComponentKey{MetadataType::ApexClass, "Gone"}));
    EXPECT_EQ(row.scope, DeployScope::PermissionsOnly);
    EXPECT_EQ(row.change, RowChange::NoChange);
    EXPECT_TRUE(row.deployable);
    // The permission row accounts for its name; the type without one is named in its note.
    EXPECT_EQ(org_comparison_warnings_of(**compared),
              std::vector<std::string>{"Custom Metadata Types selected but not found in the "
                                       "source, so without a row: Cfg__mdt."});
}

// A record type whose rows are all blocked is explained by its own warning: its selected names
// without a row are not named again.
TEST(OrgComparison, ABlockedRecordTypeIsNotNamedAsNotFound) {
    ComparisonPorts fake;
    fake.bundle_outcome.warnings = {"ProductBundle rows are blocked: too old."};
    fake.bundle_outcome.type_failures[MetadataType::ProductBundle] = "too old.";
    auto compared =
        compare_orgs(fake, {{MetadataType::ProductBundle, {"Bundle_A"}}}, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // Only the bundle's own warning appears; a type with a type failure gets no not-found note.
    EXPECT_EQ(org_comparison_warnings_of(**compared),
              std::vector<std::string>{"ProductBundle rows are blocked: too old."});
}

// Constraint models that tag a selected bundle join the selection from API 67 on; a name that
// is not a member name is retrieved as a model only.
TEST(OrgComparison, TaggingConstraintModelsJoinFromApi67) {
    struct Case {
        std::string version;
        std::set<std::string> models;
        std::set<std::string> definitions;
    };
    // 66.9 is below the minimum. From 67.0 on, Pricing and Ship-Model join because both tag
    // Bundle_A, while Unrelated does not; only Pricing is a plain name and gains a definition.
    const std::vector<Case> cases{
        {"65.0", {}, {}},
        {"66.9", {}, {}},
        {"67.0", {"Pricing", "Ship-Model"}, {"Pricing"}},
        {"68", {"Pricing", "Ship-Model"}, {"Pricing"}},
    };
    const MetadataType definition = known_type("ExpressionSetDefinition");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ComparisonPorts fake;
        for (OrgSummary& org : fake.orgs) {
            org.instance_api_version = c.version;
        }
        fake.bundle_graph = {{"Pricing", {"Bundle_A"}},
                             {"Ship-Model", {"Bundle_A", "Bundle_B"}},
                             {"Unrelated", {"Bundle_Z"}}};
        auto compared =
            compare_orgs(fake, {{MetadataType::ProductBundle, {"Bundle_A"}}}, NeverCancelled{});
        ASSERT_TRUE(compared) << app_error_text(compared.error());
        // The graph port is called only when the version qualifies.
        EXPECT_EQ(fake.count("bundle_graph"), c.models.empty() ? 0 : 1);
        const ComponentSelection& first = fake.retrievals.at(0).selection;
        const auto models = first.find(MetadataType::ConstraintModel);
        EXPECT_EQ(models == first.end() ? std::set<std::string>{} : models->second, c.models);
        const auto definitions = first.find(definition);
        EXPECT_EQ(definitions == first.end() ? std::set<std::string>{} : definitions->second,
                  c.definitions);
        // Bundle documents are fetched in every case because a bundle is selected.
        EXPECT_EQ(fake.count("bundle_documents"), 1);
    }
}

TEST(OrgComparison, AFailedBundleGraphIsOneWarningAndACancelledOneEndsTheComparison) {
    ComparisonPorts fake;
    for (OrgSummary& org : fake.orgs) {
        org.instance_api_version = "67.0";
    }
    fake.fail_call = "bundle_graph";
    // SECRET in the failure text must come back redacted by the sanitizer the fake provides.
    fake.failure = make_app_error(ErrorKind::Operation, "query failed with token SECRET");
    auto compared =
        compare_orgs(fake, {{MetadataType::ProductBundle, {"Bundle_A"}}}, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    // A failed listing becomes one warning naming alias src; the bundle then has no source
    // document and gets the not-found note.
    EXPECT_EQ(org_comparison_warnings_of(**compared),
              (std::vector<std::string>{"Constraint models tagging the selected product bundles "
                                        "could not be listed in src: query failed with token "
                                        "<redacted>",
                                        "Product Bundles selected but not found in the source, so "
                                        "without a row: Bundle_A."}));

    ComparisonPorts cancelled;
    for (OrgSummary& org : cancelled.orgs) {
        org.instance_api_version = "67.0";
    }
    cancelled.fail_call = "bundle_graph";
    cancelled.failure = cancelled_error();
    auto stopped =
        compare_orgs(cancelled, {{MetadataType::ProductBundle, {"Bundle_A"}}}, NeverCancelled{});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), cancelled_error());
    // A cancellation from the graph port ends the comparison before any source retrieval.
    EXPECT_EQ(cancelled.count("retrieve_source"), 0);
}

TEST(OrgComparison, OutsideTextsInWarningsAreSanitized) {
    ComparisonPorts fake;
    fake.source[MetadataType::ApexClass] = {org_comparison_apex("Invoice")};
    // The text of a disabled discovery becomes a warning through the sanitizer.
    fake.discovery_disabled = "Dependency auto-selection is disabled: token SECRET refused";
    auto disabled = compare_orgs(fake, {{MetadataType::ApexClass, {"Invoice"}}}, NeverCancelled{});
    ASSERT_TRUE(disabled);
    EXPECT_EQ(org_comparison_warnings_of(**disabled),
              std::vector<std::string>{
                  "Dependency auto-selection is disabled: token <redacted> refused"});

    ComparisonPorts warned;
    warned.source[MetadataType::ApexClass] = {org_comparison_apex("Invoice")};
    // The discovery's own warnings are each passed through the sanitizer.
    warned.discovery_warnings = {"chunk failed: SECRET"};
    auto outcome = compare_orgs(warned, {{MetadataType::ApexClass, {"Invoice"}}}, NeverCancelled{});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(org_comparison_warnings_of(**outcome),
              std::vector<std::string>{"chunk failed: <redacted>"});
}

// Layout reader warnings go through the list's bound and de-duplication.
TEST(OrgComparison, LayoutElementWarningsKeepTheListBounded) {
    ComparisonPorts fake;
    ComponentSelection selection;
    // Sixty selected layouts in element mode, each adding one reader warning.
    for (int i = 0; i < 60; ++i) {
        const std::string name = fmt::format("Account-L{:02}::x", i);
        fake.source[MetadataType::Layout].push_back(
            document(MetadataType::Layout, name, metadata_xml("Layout", "")));
        selection[MetadataType::Layout].insert(name);
    }
    // The same bad name twice gives its warning once.
    fake.source[MetadataType::Layout].push_back(fake.source[MetadataType::Layout].front());
    App app(fake.ports());
    CompareRequest request{org_side("src"), org_side("tgt"), selection};
    request.layout_mode = LayoutMode::Elements;
    auto compared = app.compare_components(request, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    const std::vector<std::string> warnings = org_comparison_warnings_of(**compared);
    // The list is capped at 50 entries, the last counting the rest: 60 distinct warnings give 49
    // shown and 11 more.
    ASSERT_EQ(warnings.size(), 50u);
    EXPECT_EQ(warnings.back(), "11 more dependency warnings were not shown.");
    // No duplicates: the repeated document added no second warning.
    EXPECT_EQ(std::set<std::string>(warnings.begin(), warnings.end()).size(), warnings.size());
}

// Sandboxes and scratch orgs need no query; a production target blocks record rows unless the
// option allows them; an unconfirmed class never lets records through.
TEST(OrgComparison, TheTargetClassDecidesTheRecordRows) {
    struct Case {
        std::string label;
        OrgKind kind;
        std::optional<OrgInfo> info;
        bool allow;
        OrgProductionStatus status;
        int queries;
        std::optional<std::string> block_reason;
    };
    // Sandbox and scratch targets skip org_info, while NonScratch queries it once. Enterprise
    // Edition counts as production and blocks record rows unless allowed; a failed query gives
    // Unknown, which blocks even with allow set.
    const std::vector<Case> cases{
        {"sandbox", OrgKind::Sandbox, std::nullopt, false, OrgProductionStatus::NotProduction, 0,
         std::nullopt},
        {"scratch", OrgKind::Scratch, std::nullopt, false, OrgProductionStatus::NotProduction, 0,
         std::nullopt},
        {"developer edition", OrgKind::NonScratch, OrgInfo{"Developer Edition", false}, false,
         OrgProductionStatus::NotProduction, 1, std::nullopt},
        {"production", OrgKind::NonScratch, OrgInfo{"Enterprise Edition", false}, false,
         OrgProductionStatus::Production, 1, std::string(kProductionRecordsText)},
        {"production allowed", OrgKind::NonScratch, OrgInfo{"Enterprise Edition", false}, true,
         OrgProductionStatus::Production, 1, std::nullopt},
        {"query failed", OrgKind::NonScratch, std::nullopt, true, OrgProductionStatus::Unknown, 1,
         std::string(kUnconfirmedRecordsText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComparisonPorts fake;
        // Only orgs[1]'s kind varies; the cases show it decides the target classification.
        fake.orgs[1].kind = c.kind;
        fake.org_info = c.info;
        fake.source[MetadataType::ProductBundle] = {
            document(MetadataType::ProductBundle, "Bundle_A", "<ProductBundle/>")};
        auto compared = compare_orgs(fake, {{MetadataType::ProductBundle, {"Bundle_A"}}},
                                     NeverCancelled{}, c.allow);
        ASSERT_TRUE(compared) << app_error_text(compared.error());
        EXPECT_EQ(fake.count("org_info"), c.queries);
        EXPECT_EQ((*compared)->target_classification, c.status);
        const ComparisonRow* row = find_row(**compared, MetadataType::ProductBundle, "Bundle_A");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->block_reason, c.block_reason);
        // A row is deployable exactly when it has no block reason.
        EXPECT_EQ(row->deployable, !c.block_reason.has_value());
        if (!c.block_reason) {
            EXPECT_EQ(row->scope, DeployScope::Records);
        }
    }
}

// A deployable constraint model carries its expression set definition and versions; a bundle
// tagging a model outside the comparison says so once; a bundle's own failure blocks it even on
// a sandbox.
TEST(OrgComparison, ConstraintModelsAndBundlesDecideTheirRelatedRows) {
    const MetadataType definition = known_type("ExpressionSetDefinition");
    const MetadataType version = known_type("ExpressionSetDefinitionVersion");
    ComparisonPorts fake;
    fake.orgs[1].kind = OrgKind::Sandbox;
    fake.source[MetadataType::ProductBundle] = {
        document(
            MetadataType::ProductBundle, "Bundle_A",
            bundle_xml("<taggedBy><model>Pricing</model><model>Missing_Model</model></taggedBy>")),
        document(MetadataType::ProductBundle, "Bundle_B",
                 bundle_xml("<taggedBy><model>Missing_Model</model></taggedBy>"))};
    fake.source[MetadataType::ConstraintModel] = {document(
        MetadataType::ConstraintModel, "Pricing",
        model_xml(R"(<versions><version name="Pricing_V1" status="Active"/></versions>)"))};
    fake.source[definition] = {
        document(definition, "Pricing", metadata_xml("ExpressionSetDefinition", "")),
        document(definition, "Other", metadata_xml("ExpressionSetDefinition", ""))};
    fake.source[version] = {
        document(version, "Pricing_V1", metadata_xml("ExpressionSetDefinitionVersion", ""))};
    // Only Bundle_B has its own failure, so only it is blocked, even though the target is a
    // sandbox.
    fake.bundle_outcome.component_failures[{MetadataType::ProductBundle, "Bundle_B"}] =
        "Bundle_B could not be read.";
    auto compared = compare_orgs(fake,
                                 {{MetadataType::ProductBundle, {"Bundle_A", "Bundle_B"}},
                                  {MetadataType::ConstraintModel, {"Pricing"}},
                                  {definition, {"Other", "Pricing"}},
                                  {version, {"Pricing_V1"}}},
                                 NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    const ComparisonSession& session = **compared;
    const ComparisonRow* model = find_row(session, MetadataType::ConstraintModel, "Pricing");
    ASSERT_NE(model, nullptr);
    // The model is deployable as records on the sandbox target.
    EXPECT_TRUE(model->deployable);
    EXPECT_EQ(model->scope, DeployScope::Records);
    for (const auto& [type, name] : std::vector<std::pair<MetadataType, std::string>>{
             {definition, "Pricing"}, {version, "Pricing_V1"}}) {
        const ComparisonRow* row = find_row(session, type, name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_FALSE(row->deployable) << name;
        // The definition and version that the Pricing model carries are blocked as deployed by it.
        EXPECT_EQ(row->block_reason, kDeployedByModelText) << name;
    }
    // Other is tied to no selected model, so it stays deployable.
    EXPECT_TRUE(find_row(session, definition, "Other")->deployable);
    const ComparisonRow* failed = find_row(session, MetadataType::ProductBundle, "Bundle_B");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->block_reason, "Bundle_B could not be read.");
    // Missing_Model is named once for each bundle that tags it.
    EXPECT_EQ(org_comparison_warnings_of(session),
              (std::vector<std::string>{"Product bundle Bundle_A is tagged by constraint model "
                                        "Missing_Model, which is not in this comparison.",
                                        "Product bundle Bundle_B is tagged by constraint model "
                                        "Missing_Model, which is not in this comparison."}));
}

// A selected bundle keeps the rows of the models that tag it, named as required by it.
TEST(OrgComparison, ABundleKeepsItsTaggingModels) {
    ComparisonPorts fake;
    fake.orgs[1].kind = OrgKind::Sandbox;
    for (OrgSummary& org : fake.orgs) {
        org.instance_api_version = "67.0";
    }
    // At 67.0 the graph adds Pricing for Bundle_A before the first retrieval.
    fake.bundle_graph = {{"Pricing", {"Bundle_A"}}};
    fake.source[MetadataType::ProductBundle] = {
        document(MetadataType::ProductBundle, "Bundle_A",
                 bundle_xml("<taggedBy><model>Pricing</model></taggedBy>"))};
    fake.source[MetadataType::ConstraintModel] = {
        document(MetadataType::ConstraintModel, "Pricing",
                 model_xml(R"(<versions><version status="Active" name="V1"/></versions>)"))};
    auto compared =
        compare_orgs(fake, {{MetadataType::ProductBundle, {"Bundle_A"}}}, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    const ComparisonRow* model = find_row(**compared, MetadataType::ConstraintModel, "Pricing");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->required_by, "Bundle_A");
    // Pricing is in the comparison, so the bundle's tag produces no warning.
    EXPECT_TRUE((*compared)->dependency_warnings.empty());
}

// A bundle no file could hold still has its row, blocked by its reason, and keeps the models
// its orgs tag it with.
TEST(OrgComparison, ABundleWithoutADocumentShowsBlockedAndKeepsItsModels) {
    ComparisonPorts fake;
    fake.orgs[1].kind = OrgKind::Sandbox;
    for (OrgSummary& org : fake.orgs) {
        org.instance_api_version = "67.0";
    }
    // A 240-character name, for which the fake reports that no file holds it.
    const std::string name(240, 'x');
    fake.bundle_graph = {{"Pricing", {name}}};
    fake.source[MetadataType::ConstraintModel] = {
        document(MetadataType::ConstraintModel, "Pricing",
                 model_xml(R"(<versions><version status="Active" name="V1"/></versions>)"))};
    const ComponentKey key{MetadataType::ProductBundle, name};
    fake.bundle_outcome.component_failures[key] = "no file name holds it";
    // undocumented maps the bundle key to the models that tag it, which keeps Pricing tied to the
    // bundle.
    fake.bundle_outcome.undocumented[key] = {"Pricing"};
    auto compared = compare_orgs(fake, {{MetadataType::ProductBundle, {name}}}, NeverCancelled{});
    ASSERT_TRUE(compared) << app_error_text(compared.error());
    const ComparisonRow* bundle = find_row(**compared, MetadataType::ProductBundle, name);
    ASSERT_NE(bundle, nullptr);
    EXPECT_FALSE(bundle->deployable);
    EXPECT_EQ(bundle->block_reason, "no file name holds it");
    // The bundle has no document on either side, so its row shows no change.
    EXPECT_EQ(bundle->change, RowChange::NoChange);
    const ComparisonRow* model = find_row(**compared, MetadataType::ConstraintModel, "Pricing");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->required_by, name);
}

// The target retrieval names the selected objects the target lacks: their fields are blocked,
// unless the same comparison creates the object, which the field then requires.
TEST(OrgComparison, FieldsOfObjectsTheTargetLacks) {
    const ComponentKey field{MetadataType::CustomField, "Invoice__c.Total__c"};
    const ComponentKey object{MetadataType::CustomObject, "Invoice__c"};
    for (const bool with_object : {false, true}) {
        SCOPED_TRACE(with_object);
        ComparisonPorts fake;
        fake.source[MetadataType::CustomField] = {
            document(MetadataType::CustomField, field.name,
                     metadata_xml("CustomField", "<fullName>Total__c</fullName>"))};
        fake.source[MetadataType::CustomObject] = {
            document(MetadataType::CustomObject, object.name,
                     metadata_xml("CustomObject", "<label>I</label>"))};
        ComponentSelection selection{{MetadataType::CustomField, {"Invoice__c"}}};
        if (with_object) {
            selection[MetadataType::CustomObject] = {"Invoice__c"};
        }
        auto compared = compare_orgs(fake, selection, NeverCancelled{});
        ASSERT_TRUE(compared) << app_error_text(compared.error());
        // The fake lists no target objects, so the target request's object filter is empty.
        EXPECT_TRUE(fake.retrievals.back().object_filter.empty());
        const ComparisonRow* row = find_row(**compared, field.metadata_type, field.name);
        ASSERT_NE(row, nullptr);
        if (with_object) {
            EXPECT_TRUE(row->deployable);
            // With the object selected, the field depends on it and stays deployable; without it,
            // the field is blocked.
            EXPECT_TRUE((*compared)->dependency_edges.at(field).contains(object));
        } else {
            EXPECT_FALSE(row->deployable);
            EXPECT_EQ(row->block_reason, kTargetObjectMissingText);
        }
    }
}

// A field whose file the reader could not take is left out of the comparison: its row (if any)
// cannot be deployed and a warning says why; every other component is compared.
TEST(OrgComparison, AComponentTheReaderCouldNotTakeIsLeftOutAlone) {
    const std::string reason = "Could not read custom field metadata: the file "
                               "objects/Invoice__c/fields/Big__c.field-meta.xml is larger than "
                               "67108864 bytes and was not read";
    const std::string note = "CustomField Invoice__c.Big__c was not compared: " + reason;
    // The unreadable file is tried on each side in turn.
    for (const bool target_side : {false, true}) {
        SCOPED_TRACE(target_side);
        ComparisonPorts fake;
        auto field = [](std::string name) {
            return document(MetadataType::CustomField, "Invoice__c." + name,
                            metadata_xml("CustomField", "<fullName>" + name + "</fullName>"));
        };
        fake.source[MetadataType::CustomField] = {field("Total__c")};
        // Readable on the other side only: it shows there as a new component.
        (target_side ? fake.source : fake.target)[MetadataType::CustomField].push_back(
            field("Big__c"));
        (target_side ? fake.target_unreadable
                     : fake.source_unreadable)[MetadataType::CustomField] = {
            {"Invoice__c.Big__c", reason}, {"Other__c.Skipped__c", "not selected"}};
        // Invoice__c is a target object, so fields of that object are not blocked as missing.
        fake.target_objects = {"Invoice__c"};
        auto compared =
            compare_orgs(fake, {{MetadataType::CustomField, {"Invoice__c"}}}, NeverCancelled{});
        ASSERT_TRUE(compared) << app_error_text(compared.error());
        const ComparisonRow* total =
            find_row(**compared, MetadataType::CustomField, "Invoice__c.Total__c");
        ASSERT_NE(total, nullptr);
        EXPECT_TRUE(total->deployable);
        const ComparisonRow* big =
            find_row(**compared, MetadataType::CustomField, "Invoice__c.Big__c");
        if (target_side) {
            // The target's own field would be overwritten from the source alone.
            ASSERT_NE(big, nullptr);
            EXPECT_FALSE(big->deployable);
            EXPECT_EQ(big->block_reason, note);
        } else {
            // Unreadable on the source side, the field has no row at all.
            EXPECT_EQ(big, nullptr);
        }
        // Other__c.Skipped__c is not selected, so its reason is not noted.
        EXPECT_EQ(org_comparison_warnings_of(**compared), std::vector<std::string>{note});
    }
}

// Every port call failing in turn: its error comes back unchanged and no workspace is left; a
// workspace that cannot be removed adds its text on a line of its own.
TEST(OrgComparison, EveryFailureRemovesTheWorkspace) {
    struct Case {
        std::string call;
        int nth;
    };
    // Each port fails on its nth call. The second retrieve_source, read_source and
    // dependency_query fall in the second iteration, the third read_source in the read after the
    // target retrieval, and object_catalog before any workspace exists.
    const std::vector<Case> cases{
        {"object_catalog", 1},   {"retrieve_source", 1}, {"read_source", 1},
        {"dependency_query", 1}, {"retrieve_source", 2}, {"read_source", 2},
        {"dependency_query", 2}, {"retrieve_target", 1}, {"bundle_documents", 1},
        {"read_source", 3},      {"read_target", 1},     {"compare", 1},
    };
    const MetadataType value_set = known_type("GlobalValueSet");
    for (const bool refuse_removal : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} #{} refuse={}", c.call, c.nth, refuse_removal));
            ComparisonPorts fake;
            fake.refuse_removal = refuse_removal;
            fake.target_objects = {"Invoice__c"};
            fake.source[MetadataType::CustomField] = {status_field()};
            fake.source[value_set] = {
                document(value_set, "Status_Values", metadata_xml("GlobalValueSet", ""))};
            fake.fail_call = c.call;
            fake.fail_nth = c.nth;
            fake.failure = make_app_error(ErrorKind::Prerequisite, "The port failed.");
            fake.failure.detail = "src";
            auto compared = compare_orgs(fake,
                                         {{MetadataType::CustomField, {"Invoice__c"}},
                                          {MetadataType::ProductBundle, {"Bundle_A"}}},
                                         NeverCancelled{});
            ASSERT_FALSE(compared);
            // Failures before any workspace exists get no extra line, even when removal is
            // refused.
            const bool had_workspace = !fake.workspaces.empty();
            AppError expected = fake.failure;
            if (refuse_removal && had_workspace) {
                expected.messages.push_back("The workspace stayed.");
            }
            EXPECT_EQ(compared.error(), expected);
            EXPECT_EQ(app_error_text(compared.error()),
                      refuse_removal && had_workspace ? "The port failed.\nThe workspace stayed."
                                                      : "The port failed.");
            // The leftover workspace is checked only when removal is allowed.
            if (!refuse_removal) {
                EXPECT_FALSE(fake.workspace_left());
            }
        }
    }
}

TEST(OrgComparison, ACancellationAnywhereRemovesTheWorkspace) {
    struct Case {
        std::string label;
        std::string call; // the call during which the user cancels
        bool port_reports;
    };
    // With port_reports false, the cancel check in the code sees the cancellation, not the port:
    // here the check after the dependency query.
    const std::vector<Case> cases{
        {"during the first retrieve", "retrieve_source", true},
        {"between iterations", "dependency_query", false},
        {"during the target retrieve", "retrieve_target", true},
        {"during the organization query", "org_info", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComparisonPorts fake;
        fake.source[MetadataType::ApexClass] = {org_comparison_apex("First"),
                                                org_comparison_apex("Second")};
        fake.org_dependencies[{MetadataType::ApexClass, "First"}] = {
            {MetadataType::ApexClass, "Second"}};
        if (c.port_reports) {
            fake.fail_call = c.call;
            fake.failure = cancelled_error();
        }
        // Cancelled as soon as the named call has happened at least once.
        OrgComparisonCancelWhen cancel([&] { return fake.count(c.call) > 0; });
        auto compared = compare_orgs(fake, {{MetadataType::ApexClass, {"First"}}}, cancel);
        ASSERT_FALSE(compared);
        EXPECT_EQ(compared.error(), cancelled_error());
        EXPECT_FALSE(fake.workspace_left());
    }
}

TEST(BuildRetrievalSelection, AddsDefinitionsOfPlainModelNamesOnly) {
    const MetadataType definition = known_type("ExpressionSetDefinition");
    // Only Plain_1 passes the identifier check; with-dash and 9x gain no definition.
    const ComponentSelection working{
        {MetadataType::ApexClass, {"A"}},
        {MetadataType::ConstraintModel, {"Plain_1", "with-dash", "9x"}}};
    ComponentSelection expected = working;
    expected[definition] = {"Plain_1"};
    EXPECT_EQ(build_retrieval_selection(working), expected);
    const ComponentSelection none{{MetadataType::ConstraintModel, {"with-dash"}}};
    // With no plain name, the selection comes back unchanged.
    EXPECT_EQ(build_retrieval_selection(none), none);
}

} // namespace
} // namespace wrenfold
