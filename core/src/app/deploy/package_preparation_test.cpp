/*
 * Exercises the two package preparations against a fake target whose retrievals answer from
 * in-memory maps and record each request. Helpers build layout XML with one item per listed field,
 * layout element rows named layout::field:field, and tracking-only custom-field rows. The layout
 * cases cover where merged rows land, which failure text each element row gets, failed and
 * cancelled retrievals, rows produced by the layout comparison itself, and a real layout from the
 * sample repository. The tracking cases cover merging flags into the target document and a failed
 * retrieval.
 */
#include "app/deploy/package_preparation.h"

#include <gtest/gtest.h>

#include "metadata/layout_element_rows.h"
#include "metadata/layout_reader.h"
#include "support/deploy_phase_fixture.h"
#include "support/sample_repository.h"

namespace wrenfold {
namespace {

using testing::deploy_row;

// Builds one section with one column. The comma-separated list gives one field item per entry, in
// order: "Name,Rating__c" yields two items, and an empty list yields none.
std::string layout(std::string_view fields) {
    std::string text = "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                       "    <layoutSections>\n"
                       "        <label>Main</label>\n"
                       "        <layoutColumns>\n";
    std::string_view rest = fields;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        text += "            <layoutItems><field>" + std::string(rest.substr(0, comma)) +
                "</field></layoutItems>\n";
        // When no comma is left, substr(0, npos) above already took the whole rest, so the loop
        // ends on an empty view.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return text + "        </layoutColumns>\n    </layoutSections>\n</Layout>\n";
}

// The name follows the layout::field:field form the preparation splits; the change defaults to
// Add.
ComparisonRow element_row(std::string layout_name, std::string field, std::string source_text,
                          RowChange change = RowChange::Add) {
    ComparisonRow row = deploy_row(MetadataType::Layout, layout_name + "::field:" + field,
                                   std::move(source_text), change);
    // The path, attribute difference and required_by set here let the assertions see which of them
    // the merged row keeps (the path) and which it clears.
    row.component.modify([](ComponentDocument& d) { d.path = "layouts/x.layout-meta.xml"; });
    row.attribute_differences.push_back(AttributeDifference{"Field", std::nullopt, "x"});
    row.required_by = "someone";
    return row;
}

// Every document carries the same fullName inside; only the row name given to tracking_row decides
// the lookup in the target map.
std::string field_document(std::string_view children) {
    return "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
           "    <fullName>Rating__c</fullName>\n" +
           std::string(children) + "</CustomField>\n";
}

// TrackingOnly scope is what makes the tracking preparation pick the row up.
ComparisonRow tracking_row(std::string name, std::string source_text) {
    return deploy_row(MetadataType::CustomField, std::move(name), std::move(source_text),
                      RowChange::Update, DeployScope::TrackingOnly);
}

// A target whose retrievals answer from maps and record what they were asked.
struct Target {
    // Answers to the layout retrieval, keyed by layout name.
    ComponentTexts layouts;
    // Answers to the field retrieval the tracking preparation makes, keyed by row name.
    ComponentTexts fields;
    // When set, the matching retrieval returns this error instead of its map.
    std::optional<AppError> layout_failure;
    std::optional<AppError> field_failure;
    // Each request is recorded before the failure is checked, so a failing retrieval still counts
    // as asked.
    std::vector<ObjectRetrievalRequest> layout_requests;
    std::vector<ObjectRetrievalRequest> field_requests;

    // Each call builds a fresh App, and both lambdas capture this, so the Target must outlive the
    // App it returns. The marking sanitiser wraps text in angle brackets, as expected messages
    // such as <retrieve timed out> show. Requests recorded in the cases show that layout
    // retrievals reach the first lambda and tracking retrievals reach the second.
    App app() {
        AppPorts ports;
        ports.text_sanitizer = testing::marking_sanitizer();
        ports.object_retrieval = [this](const ObjectRetrievalRequest& request,
                                        const CancelCheck&) -> AppResult<ComponentTexts> {
            layout_requests.push_back(request);
            if (layout_failure) {
                return std::unexpected(*layout_failure);
            }
            return layouts;
        };
        App built(std::move(ports));
        return std::move(built).with_default_object_retrieval(
            [this](const ObjectRetrievalRequest& request,
                   const CancelCheck&) -> AppResult<ComponentTexts> {
                field_requests.push_back(request);
                if (field_failure) {
                    return std::unexpected(*field_failure);
                }
                return fields;
            });
    }
};

// Row names in order, the form most assertions compare.
std::vector<std::string> package_preparation_names_of(const std::vector<ComparisonRow>& rows) {
    std::vector<std::string> names;
    for (const ComparisonRow& row : rows) {
        names.push_back(row.name());
    }
    return names;
}

// Rows are A1, P1, B1, A2, P2. A's group starts before any plain row is kept (position 0) and B's
// after P1 (position 1), so the merged rows go back in as Account-A, P1, Case-B, P2.
TEST(PrepareLayoutElementRows, InterleavedLayoutsMergeOnceEachWhereTheirFirstElementStood) {
    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    Target target;
    target.layouts = {{"Account-A", layout("Name")}, {"Case-B", layout("Subject")}};
    const std::string source_a = layout("Name,Rating__c,Tier__c");
    const std::string source_b = layout("Subject,Origin");
    std::vector<ComparisonRow> rows = {
        element_row("Account-A", "Rating__c", source_a),
        deploy_row(MetadataType::ApexClass, "P1"),
        element_row("Case-B", "Origin", source_b, RowChange::Update),
        element_row("Account-A", "Tier__c", source_a),
        deploy_row(MetadataType::ApexClass, "P2"),
    };
    auto prepared = prepare_layout_element_rows(target.app(), *session, rows, cancel);
    ASSERT_TRUE(prepared) << app_error_text(prepared.error());
    EXPECT_EQ(package_preparation_names_of(prepared->rows),
              (std::vector<std::string>{"Account-A", "P1", "Case-B", "P2"}));
    EXPECT_TRUE(prepared->failures.empty());
    // Both layouts come from a single retrieval.
    ASSERT_EQ(target.layout_requests.size(), 1u);
    // The base is retrieved by the user name the deploy writes to, never by the alias, which may
    // point at another org by now.
    EXPECT_EQ(target.layout_requests[0],
              (ObjectRetrievalRequest{
                  WorkflowEndpoint::org("tgt@example.com"), {"Account-A", "Case-B"}, "62.0"}));
    // The single check made before the retrieval.
    EXPECT_EQ(cancel.asked(), 1u);

    // The merged Account-A row takes its path from the first element row and has its difference
    // and required_by cleared; its two Add elements become one Update.
    const ComparisonRow& merged = prepared->rows[0];
    EXPECT_EQ(merged.component->text, layout("Name,Rating__c,Tier__c"));
    EXPECT_EQ(merged.component->path, "layouts/x.layout-meta.xml");
    EXPECT_EQ(merged.change, RowChange::Update);
    EXPECT_EQ(merged.scope, DeployScope::Full);
    EXPECT_TRUE(merged.deployable);
    EXPECT_TRUE(merged.attribute_differences.empty());
    EXPECT_FALSE(merged.required_by.has_value());
    EXPECT_EQ(prepared->rows[2].component->text, layout("Subject,Origin"));

    // Element keys keep row order within each layout and each row's own change.
    const ComponentKey a{MetadataType::Layout, "Account-A"};
    const ComponentKey b{MetadataType::Layout, "Case-B"};
    EXPECT_EQ(prepared->merged_layouts,
              (MergedLayoutMap{
                  {a,
                   {{{MetadataType::Layout, "Account-A::field:Rating__c"}, RowChange::Add},
                    {{MetadataType::Layout, "Account-A::field:Tier__c"}, RowChange::Add}}},
                  {b, {{{MetadataType::Layout, "Case-B::field:Origin"}, RowChange::Update}}}}));

    // Elements that come first put their layout first.
    std::vector<ComparisonRow> first = {element_row("Case-B", "Origin", source_b),
                                        deploy_row(MetadataType::ApexClass, "P1")};
    EXPECT_EQ(package_preparation_names_of(
                  prepare_layout_element_rows(target.app(), *session, first, cancel)->rows),
              (std::vector<std::string>{"Case-B", "P1"}));
}

// The target holds only Broken-Target and Fine-Target, so Account-A, Case-B and Bad-Source fail as
// missing. Broken-Target's base cannot be parsed, and Fine-Target's selection names a field the
// source layout lacks.
TEST(PrepareLayoutElementRows, EachLayoutFailsAllItsElementRowsWithOneText) {
    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    Target target;
    target.layouts = {{"Broken-Target", "<Layout>"}, {"Fine-Target", layout("Name")}};
    const std::string source = layout("Name,Rating__c");
    std::vector<ComparisonRow> rows = {
        element_row("Account-A", "Rating__c", source),
        deploy_row(MetadataType::ApexClass, "P1"),
        element_row("Case-B", "Origin", source),
        element_row("Account-A", "Tier__c", source, RowChange::Update),
        element_row("Bad-Source", "Name", "<Layout"),
        element_row("Broken-Target", "Rating__c", source),
        element_row("Fine-Target", "Missing__c", source),
        deploy_row(MetadataType::ApexClass, "P2"),
    };
    auto prepared = prepare_layout_element_rows(target.app(), *session, rows, cancel);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(package_preparation_names_of(prepared->rows), (std::vector<std::string>{"P1", "P2"}));
    EXPECT_TRUE(prepared->merged_layouts.empty());
    std::vector<std::pair<std::string, std::string>> failures;
    for (const ComponentOutcomeRow& failure : prepared->failures) {
        EXPECT_EQ(failure.status, OutcomeStatus::Failed);
        failures.emplace_back(failure.name, failure.message);
    }
    const std::string gone_a =
        "Layout 'Account-A' is no longer present in the target and could not be updated.";
    // Failures come per layout in first-seen order: both Account-A rows come before Case-B,
    // although Case-B's row stood between them.
    EXPECT_EQ(failures,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Account-A::field:Rating__c", gone_a},
                  {"Account-A::field:Tier__c", gone_a},
                  {"Case-B::field:Origin",
                   "Layout 'Case-B' is no longer present in the target and could not be updated."},
                  {"Bad-Source::field:Name",
                   "Layout 'Bad-Source' is no longer present in the target and could not be "
                   "updated."},
                  {"Broken-Target::field:Rating__c",
                   "Layout 'Broken-Target' could not be updated: Could not parse the target layout "
                   "document: layout root is not closed"},
                  {"Fine-Target::field:Missing__c",
                   "Layout 'Fine-Target' could not be updated: The selected layout element is "
                   "missing from the source layout: Missing__c"},
              }));
    // failures[1] is the Account-A Tier__c row, whose Update change carries into the outcome's
    // operation.
    EXPECT_EQ(prepared->failures[1].operation, OutcomeOperation::Update);

    // A source that cannot be read names the reader's problem.
    target.layouts["Bad-Source"] = layout("Name");
    // Adding Bad-Source to the target is what gets the check past the missing-target failure to
    // the source read.
    std::vector<ComparisonRow> unreadable = {element_row("Bad-Source", "Name", "<Layout")};
    auto read = prepare_layout_element_rows(target.app(), *session, unreadable, cancel);
    ASSERT_EQ(read->failures.size(), 1u);
    EXPECT_TRUE(read->failures[0].message.starts_with("Layout 'Bad-Source' could not be read: "))
        << read->failures[0].message;
}

// The retrieval fails with an ordinary error, so each element row fails with its layout's name and
// the sanitised reason, P1 survives, and the call itself succeeds.
TEST(PrepareLayoutElementRows, AFailedRetrievalFailsEveryElementRowWithTheSharedReason) {
    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    Target target;
    target.layout_failure = make_app_error(ErrorKind::Operation, "retrieve timed out");
    const std::string source = layout("Name");
    std::vector<ComparisonRow> rows = {element_row("Account-A", "Name", source),
                                       deploy_row(MetadataType::ApexClass, "P1"),
                                       element_row("Case-B", "Subject", source)};
    auto prepared = prepare_layout_element_rows(target.app(), *session, rows, cancel);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(package_preparation_names_of(prepared->rows), std::vector<std::string>{"P1"});
    ASSERT_EQ(prepared->failures.size(), 2u);
    EXPECT_EQ(prepared->failures[0].message,
              "Layout 'Account-A' could not be read from the target: <retrieve timed out>");
    EXPECT_EQ(prepared->failures[1].message,
              "Layout 'Case-B' could not be read from the target: <retrieve timed out>");

    // A tracking-only row in the same package is still prepared.
    target.fields = {{"Account.Rating__c", field_document("")}};
    // prepared->rows is just [P1], so the appended tracking row sits at index 1.
    std::vector<ComparisonRow> tracked = prepared->rows;
    tracked.push_back(tracking_row("Account.Rating__c",
                                   field_document("    <trackHistory>true</trackHistory>\n")));
    auto fields = prepare_tracking_only_rows(target.app(), *session, tracked, cancel);
    ASSERT_TRUE(fields);
    EXPECT_TRUE(fields->failures.empty());
    EXPECT_NE(fields->rows[1].component->text.find("<trackHistory>true</trackHistory>"),
              std::string::npos);
}

// The rows the comparison builds from the two sides' layouts are what the deploy prepares: each
// element row brings the source layout it was compared from, so the merge needs nothing else.
TEST(PrepareLayoutElementRows, RowsFromTheComparedLayoutsMergeIntoTheTargetsDocument) {
    // build_layout_element_rows yields one element row for each Account-A difference and one whole
    // row for New-Layout, which the target side lacks; only the element rows are merged.
    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    const auto document = [](std::string name, std::string text) {
        ComponentDocument d;
        d.name = std::move(name);
        d.metadata_type = MetadataType::Layout;
        d.path = "layouts/" + d.name + ".layout-meta.xml";
        d.text = std::move(text);
        return d;
    };
    const std::string related = "    <relatedLists>\n"
                                "        <fields>NAME</fields>\n"
                                "        <relatedList>RelatedContactList</relatedList>\n"
                                "    </relatedLists>\n";
    std::string source_text = layout("Name,Rating__c");
    // The related list goes in just before the closing tag, giving the source a second element the
    // target lacks besides Rating__c.
    source_text.insert(source_text.rfind("</Layout>"), related);
    // The target's own bytes (its spacing, a comment) stay as they are around the merged items.
    const std::string target_text = "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                                    "    <!-- kept -->\n"
                                    "    <layoutSections>\n"
                                    "        <label>Main</label>\n"
                                    "        <layoutColumns>\n"
                                    "            <layoutItems><field>Name</field></layoutItems>\n"
                                    "        </layoutColumns>\n"
                                    "    </layoutSections>\n"
                                    "</Layout>\n";
    const std::vector<ComponentDocument> source = {document("Account-A", source_text),
                                                   document("New-Layout", layout("Name"))};
    const std::vector<ComponentDocument> target_side = {document("Account-A", target_text)};
    LayoutElementRows compared = build_layout_element_rows(source, target_side);
    ASSERT_TRUE(compared.warnings.empty());
    ASSERT_EQ(
        package_preparation_names_of(compared.rows),
        (std::vector<std::string>{"Account-A::field:Rating__c",
                                  "Account-A::relatedList:RelatedContactList", "New-Layout"}));

    Target target;
    target.layouts = {{"Account-A", target_text}};
    // The target map holds only Account-A; the New-Layout row needs no target because it is not an
    // element row.
    auto prepared = prepare_layout_element_rows(target.app(), *session, compared.rows, cancel);
    ASSERT_TRUE(prepared) << app_error_text(prepared.error());
    EXPECT_TRUE(prepared->failures.empty());
    ASSERT_EQ(package_preparation_names_of(prepared->rows),
              (std::vector<std::string>{"Account-A", "New-Layout"}));
    const std::string& merged = prepared->rows[0].component->text;
    EXPECT_NE(merged.find("<!-- kept -->"), std::string::npos) << merged;
    EXPECT_NE(merged.find("<field>Rating__c</field>"), std::string::npos) << merged;
    EXPECT_NE(merged.find("<relatedList>RelatedContactList</relatedList>"), std::string::npos)
        << merged;
    // Name stays ahead of the merged Rating__c, so the target's own item keeps its place before
    // the added one.
    EXPECT_LT(merged.find("<field>Name</field>"), merged.find("<field>Rating__c</field>"));
    // The path is the one the comparison's element rows carry.
    EXPECT_EQ(prepared->rows[0].component->path, "layouts/Account-A.layout-meta.xml");
    // The layout the target lacks goes whole, as the source has it.
    EXPECT_EQ(prepared->rows[1].component->text, layout("Name"));
}

// A real layout change: the sample project's commit that took a field off a layout, deployed
// back as an element row into the layout without it, gives the layout's field items as they were.
TEST(PrepareLayoutElementRows, ARealLayoutGetsItsFieldBack) {
    // Runs only when the sample repository is available. The layout at the commit's parent still
    // has Title__c and at the commit it does not. Comparing the two yields one element row, and
    // merging it into the without-field text must give back the same field items, each with its
    // behavior.
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const std::string name = "Property__c-Property Layout";
    const std::string path = "force-app/main/default/layouts/" + name + ".layout-meta.xml";
    const auto document = [&](std::string text) {
        ComponentDocument d;
        d.name = name;
        d.metadata_type = MetadataType::Layout;
        d.path = path;
        d.text = std::move(text);
        return d;
    };
    const ComponentDocument with_field = document(clone.git({"show", "9c3dc37^:" + path}));
    const ComponentDocument without = document(clone.git({"show", "9c3dc37:" + path}));
    const LayoutElementRows compared =
        build_layout_element_rows(std::vector{with_field}, std::vector{without});
    ASSERT_EQ(package_preparation_names_of(compared.rows),
              std::vector<std::string>{name + "::field:Title__c"});

    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    Target target;
    target.layouts = {{name, without.text}};
    auto prepared = prepare_layout_element_rows(target.app(), *session, compared.rows, cancel);
    ASSERT_TRUE(prepared) << app_error_text(prepared.error());
    ASSERT_TRUE(prepared->failures.empty()) << prepared->failures[0].message;
    ASSERT_EQ(package_preparation_names_of(prepared->rows), std::vector<std::string>{name});

    // Collects field/behavior pairs from every section and column, skipping empty slots and
    // non-field items, so the comparison looks at parsed items rather than text layout.
    const auto field_items = [&](std::string_view text) {
        auto layout = read_layout_document(name, text, path);
        EXPECT_TRUE(layout.has_value());
        std::vector<std::string> fields;
        for (const LayoutSection& section : layout->sections) {
            for (const LayoutColumn& column : section.columns) {
                for (const std::optional<LayoutItem>& slot : column) {
                    if (const auto* item = slot ? std::get_if<LayoutFieldItem>(&*slot) : nullptr) {
                        fields.push_back(item->field + "/" + item->behavior.value_or(""));
                    }
                }
            }
        }
        return fields;
    };
    EXPECT_EQ(field_items(prepared->rows[0].component->text), field_items(with_field.text));
}

// Cancellation matters only when there are element rows; with none, the cancel is never consulted
// and the rows return as given.
TEST(PrepareLayoutElementRows, OnlyCancellationEndsIt) {
    const auto session = testing::org_comparison();
    Target target;
    std::vector<ComparisonRow> plain = {deploy_row(MetadataType::ApexClass, "P1")};
    testing::CountingCancel always(0);
    auto untouched = prepare_layout_element_rows(target.app(), *session, plain, always);
    ASSERT_TRUE(untouched); // nothing to prepare: no check, no retrieval
    EXPECT_EQ(untouched->rows, plain);
    EXPECT_EQ(always.asked(), 0u);

    // With an element row, the check before the retrieval reports the cancel, so the target is
    // never asked.
    std::vector<ComparisonRow> rows = {element_row("Account-A", "Name", layout("Name"))};
    EXPECT_EQ(prepare_layout_element_rows(target.app(), *session, rows, always).error().kind,
              ErrorKind::Cancelled);
    EXPECT_TRUE(target.layout_requests.empty());

    // A Cancelled error from the retrieval itself is returned unchanged rather than turned into
    // row failures.
    target.layout_failure = make_app_error(ErrorKind::Cancelled, "stopped");
    testing::CountingCancel never;
    EXPECT_EQ(prepare_layout_element_rows(target.app(), *session, rows, never).error(),
              make_app_error(ErrorKind::Cancelled, "stopped"));
}

// The target is a repository here, so the request names the git side directly. Of three tracking
// rows, Account.Rating__c merges, Case.Gone__c is absent from the target and Case.Broken__c's
// target text cannot be parsed. P1 and the full-scope Case.Full__c pass through.
TEST(PrepareTrackingOnlyRows, MergesTheSourceFlagsIntoTheTargetsOwnDocument) {
    const auto session = testing::org_to_repository_comparison();
    testing::CountingCancel cancel;
    Target target;
    const std::string target_text =
        field_document("    <label>Rating</label>\n    <trackHistory>false</trackHistory>\n");
    target.fields = {{"Account.Rating__c", target_text}, {"Case.Broken__c", "<CustomField"}};
    const std::string source_text = field_document(
        "    <label>Source label</label>\n    <trackFeedHistory>true</trackFeedHistory>\n"
        "    <trackHistory>true</trackHistory>\n");
    std::vector<ComparisonRow> rows = {
        deploy_row(MetadataType::ApexClass, "P1"),
        tracking_row("Account.Rating__c", source_text),
        tracking_row("Case.Gone__c", source_text),
        tracking_row("Case.Broken__c", source_text),
        deploy_row(MetadataType::CustomField, "Case.Full__c", "full"),
    };
    auto prepared = prepare_tracking_only_rows(target.app(), *session, rows, cancel);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(target.field_requests.size(), 1u);
    EXPECT_EQ(target.field_requests[0].side,
              WorkflowEndpoint::git(session->target.as_git())); // the repository side as it is
    // The names arrive as a sorted set, not in row order.
    EXPECT_EQ(target.field_requests[0].names,
              (std::set<std::string>{"Account.Rating__c", "Case.Broken__c", "Case.Gone__c"}));
    EXPECT_EQ(package_preparation_names_of(prepared->rows),
              (std::vector<std::string>{"P1", "Account.Rating__c", "Case.Full__c"}));
    const ComparisonRow& merged = prepared->rows[1];
    EXPECT_EQ(merged.scope, DeployScope::TrackingOnly);
    // The target's own label stays; only the two tracking elements carry the source's values.
    EXPECT_NE(merged.component->text.find("<label>Rating</label>"), std::string::npos);
    EXPECT_NE(merged.component->text.find("<trackHistory>true</trackHistory>"), std::string::npos);
    EXPECT_NE(merged.component->text.find("<trackFeedHistory>true</trackFeedHistory>"),
              std::string::npos);
    // Failures follow row order, Gone before Broken.
    ASSERT_EQ(prepared->failures.size(), 2u);
    EXPECT_EQ(prepared->failures[0].name, "Case.Gone__c");
    EXPECT_EQ(prepared->failures[0].message,
              "Field 'Case.Gone__c' is no longer present in the target; its tracking toggles were "
              "not deployed.");
    EXPECT_EQ(prepared->failures[1].name, "Case.Broken__c");
    // The leading < shows that the whole message, prefix included, went through the sanitiser.
    EXPECT_TRUE(
        prepared->failures[1].message.starts_with("<Could not parse the target field document: "))
        << prepared->failures[1].message;
}

TEST(PrepareTrackingOnlyRows, AFailedRetrievalFailsEveryTrackingRowAndCancellationEndsIt) {
    const auto session = testing::org_comparison();
    Target target;
    // An error with an empty message still fails the row, with the sanitised empty reason shown as
    // <>.
    target.field_failure = make_app_error(ErrorKind::Operation, "");
    std::vector<ComparisonRow> rows = {tracking_row("Account.Rating__c", "x"),
                                       deploy_row(MetadataType::ApexClass, "P1")};
    testing::CountingCancel never;
    auto prepared = prepare_tracking_only_rows(target.app(), *session, rows, never);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(package_preparation_names_of(prepared->rows), std::vector<std::string>{"P1"});
    ASSERT_EQ(prepared->failures.size(), 1u);
    EXPECT_EQ(prepared->failures[0].message,
              "Field 'Account.Rating__c' could not be read from the target: <>");

    // On this call the cancel is seen before the retrieval, so the recorded request count stays at
    // one.
    testing::CountingCancel always(0);
    EXPECT_EQ(prepare_tracking_only_rows(target.app(), *session, rows, always).error().kind,
              ErrorKind::Cancelled);
    EXPECT_EQ(target.field_requests.size(), 1u);
}

} // namespace
} // namespace wrenfold
