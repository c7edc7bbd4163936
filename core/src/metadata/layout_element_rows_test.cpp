/*
 * Builds small layout texts from string helpers, runs build_layout_element_rows on source and
 * target documents, and checks the row names, changes, attribute differences and warnings it
 * returns. The first test also checks that all element rows of one layout share a single copy of
 * the source layout's text, and that modifying one row's document gives that row its own copy
 * while the others keep the shared one. A button test checks format_layout_button_summary
 * directly. A last test runs the comparison in both directions on two versions of one layout read
 * with git from a sample repository.
 */
#include "metadata/layout_element_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sample_repository.h"

namespace wrenfold {
namespace {

// Wraps `body` in an XML declaration and a Layout root with the metadata namespace, so the reader
// sees the body as the root's children.
std::string layout_element_rows_layout(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(body) + "</Layout>\n";
}

// With `behavior` set, the behavior child comes before the field child; std::nullopt gives an item
// with no behavior child at all, which compares as an absent behavior.
std::string layout_element_rows_item(std::string_view field,
                                     std::optional<std::string_view> behavior) {
    std::string text = "<layoutItems>";
    if (behavior) {
        text += "<behavior>" + std::string(*behavior) + "</behavior>";
    }
    return text + "<field>" + std::string(field) + "</field></layoutItems>";
}

// Every field test puts its items into one column of one section labelled "S", so rows differ only
// by field name.
std::string section(std::string_view items) {
    return "<layoutSections><label>S</label><layoutColumns>" + std::string(items) +
           "</layoutColumns></layoutSections>\n";
}

// The path follows the `layouts/{name}.layout-meta.xml` form and properties stay empty; later
// checks compare a row's component path against this value.
ComponentDocument layout_element_rows_document(std::string name, std::string text) {
    ComponentDocument doc;
    doc.name = std::move(name);
    doc.metadata_type = MetadataType::Layout;
    doc.path = "layouts/" + doc.name + ".layout-meta.xml";
    doc.text = std::move(text);
    return doc;
}

// Row names in result order, so one assertion checks both which rows exist and how they are
// sorted.
std::vector<std::string> layout_element_rows_names_of(const LayoutElementRows& rows) {
    std::vector<std::string> names;
    for (const ComparisonRow& row : rows.rows) {
        names.push_back(row.name());
    }
    return names;
}

// Arguments run name, target, source: difference("Behavior", "Edit", std::nullopt) means the
// target says Edit and the source has no behavior.
AttributeDifference difference(std::string name, std::optional<std::string> target,
                               std::optional<std::string> source) {
    return AttributeDifference{std::move(name), std::move(target), std::move(source)};
}

// Source places Industry twice (Edit first, Readonly later) and has a customLink and an emptySpace
// item; target differs on Industry and Fax and adds Extra. Name and Phone are equal on both sides.
TEST(LayoutElementRows, FieldItemsAreAddedOrUpdatedByBehavior) {
    const ComponentDocument source = layout_element_rows_document(
        "Account-Main", layout_element_rows_layout(
                            section(layout_element_rows_item("Industry", "Edit") +
                                    layout_element_rows_item("Name", "Required") +
                                    layout_element_rows_item("Phone", std::nullopt) +
                                    layout_element_rows_item("Fax", std::nullopt) +
                                    "<layoutItems><customLink>Link</customLink></layoutItems>" +
                                    "<layoutItems><emptySpace>true</emptySpace></layoutItems>" +
                                    layout_element_rows_item("Industry", "Readonly"))));
    const ComponentDocument target = layout_element_rows_document(
        "Account-Main",
        layout_element_rows_layout(section(layout_element_rows_item("Industry", "Required") +
                                           layout_element_rows_item("Name", "Required") +
                                           layout_element_rows_item("Phone", std::nullopt) +
                                           layout_element_rows_item("Fax", "Edit") +
                                           layout_element_rows_item("Extra", "Edit"))));
    // Only Fax and Industry become rows, in byte order: equal items, the customLink and emptySpace
    // items, and the target-only Extra give none.
    const LayoutElementRows rows =
        build_layout_element_rows(std::vector{source}, std::vector{target});
    EXPECT_TRUE(rows.warnings.empty());
    EXPECT_EQ(
        layout_element_rows_names_of(rows),
        (std::vector<std::string>{"Account-Main::field:Fax", "Account-Main::field:Industry"}));
    // Fax exists on both sides, so it is an Update; its behavior is "Edit" in the target and
    // absent in the source.
    const ComparisonRow& fax = rows.rows[0];
    EXPECT_EQ(fax.change, RowChange::Update);
    EXPECT_EQ(fax.attribute_differences,
              std::vector<AttributeDifference>{difference("Behavior", "Edit", std::nullopt)});
    // A field placed twice gives one row, the one of its first place.
    EXPECT_EQ(rows.rows[1].attribute_differences,
              std::vector<AttributeDifference>{difference("Behavior", "Required", "Edit")});
    // Element rows are built deployable with FULL scope and are neither edited, blocked nor marked
    // as a changed body.
    EXPECT_TRUE(rows.rows[1].deployable);
    EXPECT_EQ(rows.rows[1].scope, DeployScope::Full);
    EXPECT_FALSE(rows.rows[1].body_changed);
    EXPECT_FALSE(rows.rows[1].edited);
    EXPECT_EQ(rows.rows[1].block_reason, std::nullopt);

    // Each element row carries the source layout under its own name: the deploy merges the
    // element out of this text. The rows share one copy of it: a copy each would cost the
    // layout's size per changed element.
    for (const ComparisonRow& row : rows.rows) {
        EXPECT_EQ(row.component->metadata_type, MetadataType::Layout);
        EXPECT_EQ(row.component.text(), source.text) << row.name();
        EXPECT_EQ(row.component->path, source.path) << row.name();
    }
    // Addresses, not values, are compared: both rows' text() returning the same string object is
    // what shows the text is shared rather than copied per row.
    EXPECT_EQ(&rows.rows[0].component.text(), &rows.rows[1].component.text());

    // Changing one row's document gives it a copy of its own, the layout's text included; the
    // other rows keep the shared one.
    ComparisonRow changed = rows.rows[0];
    // Only this copy of the row is modified; the row in `rows` must keep the original path, which
    // the next checks confirm.
    changed.component.modify([](ComponentDocument& document) { document.path = "moved"; });
    EXPECT_EQ(changed.name(), "Account-Main::field:Fax");
    EXPECT_EQ(changed.component.text(), source.text);
    EXPECT_EQ(changed.component->text, source.text);
    EXPECT_EQ(rows.rows[0].component->path, source.path);
    // The modified document equals an owning document built from a full copy of the source renamed
    // to the element name, so a shared view and an owned document compare by content.
    EXPECT_EQ(changed.component, RowDocument([&] {
                  ComponentDocument copy = source;
                  copy.name = "Account-Main::field:Fax";
                  copy.path = "moved";
                  return copy;
              }()));
}

// Same is equal on both sides and gives no row; Buttons differs by custom buttons, Columns by
// fields and sort field, Sorted by sort order and buttons, and Missing is absent from the target.
// The equal Name field gives no field row.
TEST(LayoutElementRows, RelatedListsCompareColumnsSortAndButtons) {
    const auto related = [](std::string_view name, std::string_view body) {
        return "<relatedLists>" + std::string(body) + "<relatedList>" + std::string(name) +
               "</relatedList></relatedLists>\n";
    };
    const ComponentDocument source = layout_element_rows_document(
        "Case-Main",
        layout_element_rows_layout(
            related("Same", "<fields>A</fields>") +
            related("Buttons", "<customButtons>New</customButtons>"
                               "<customButtons>Old</customButtons>") +
            related("Columns", "<fields>A</fields><fields>B</fields><sortField>A</sortField>") +
            related("Sorted", "<sortOrder>Desc</sortOrder><excludeButtons>Del</excludeButtons>") +
            related("Missing", "") + section(layout_element_rows_item("Name", "Edit"))));
    const ComponentDocument target = layout_element_rows_document(
        "Case-Main",
        layout_element_rows_layout(
            related("Same", "<fields>A</fields>") + related("Buttons", "") +
            related("Columns", "<sortField>B</sortField>") +
            related("Sorted", "<sortOrder>Asc</sortOrder><excludeButtons>Del</excludeButtons>"
                              "<customButtons>X</customButtons>") +
            section(layout_element_rows_item("Name", "Edit"))));
    // Related list rows sort by their names: Buttons, Columns, Missing, Sorted.
    const LayoutElementRows rows =
        build_layout_element_rows(std::vector{source}, std::vector{target});
    EXPECT_EQ(layout_element_rows_names_of(rows),
              (std::vector<std::string>{
                  "Case-Main::relatedList:Buttons", "Case-Main::relatedList:Columns",
                  "Case-Main::relatedList:Missing", "Case-Main::relatedList:Sorted"}));
    // The target list has no buttons, so its summary is none; the source's custom buttons are
    // joined with ", " in document order.
    EXPECT_EQ(
        rows.rows[0].attribute_differences,
        std::vector<AttributeDifference>{difference("Buttons", std::nullopt, "custom: New, Old")});
    // The target has no fields, so its column side is none; differences come in the order columns,
    // then sort field.
    EXPECT_EQ(rows.rows[1].attribute_differences,
              (std::vector<AttributeDifference>{difference("Columns", std::nullopt, "A, B"),
                                                difference("Sort field", "B", "A")}));
    // Missing is a source-only list: an Add row with no attribute differences.
    EXPECT_EQ(rows.rows[2].change, RowChange::Add);
    EXPECT_TRUE(rows.rows[2].attribute_differences.empty());
    // The target's summary puts the custom part before the excluded part, joined by "; "; sort
    // order is listed before buttons.
    EXPECT_EQ(rows.rows[3].attribute_differences,
              (std::vector<AttributeDifference>{
                  difference("Sort order", "Asc", "Desc"),
                  difference("Buttons", "custom: X; excluded: Del", "excluded: Del")}));
}

// Source lists layouts out of name order. Zeta-Main gains a field and a related list; Odd::Name
// holds "::"; Alpha-Main exists only in the source; Broken-Target's target text has a doctype;
// Broken-Source's source text is an unclosed root.
TEST(LayoutElementRows, WholeLayoutsWarningsAndOrder) {
    const std::string plain =
        layout_element_rows_layout(section(layout_element_rows_item("Name", "Edit")));
    const std::vector<ComponentDocument> source = {
        layout_element_rows_document(
            "Zeta-Main", layout_element_rows_layout(
                             section(layout_element_rows_item("Name", "Edit") +
                                     layout_element_rows_item("New", "Edit")) +
                             "<relatedLists><relatedList>R</relatedList></relatedLists>")),
        layout_element_rows_document("Odd::Name", plain),
        layout_element_rows_document("Alpha-Main", plain),
        layout_element_rows_document("Broken-Target", plain),
        layout_element_rows_document("Broken-Source", "<Layout>"),
    };
    const std::vector<ComponentDocument> target = {
        layout_element_rows_document("Zeta-Main", plain),
        layout_element_rows_document("Odd::Name", plain),
        layout_element_rows_document("Broken-Target", "<!DOCTYPE x>" + plain),
        layout_element_rows_document("Broken-Source", plain),
    };
    const LayoutElementRows rows = build_layout_element_rows(source, target);
    // Alpha-Main is one whole-layout row under its plain name, sorted with Zeta-Main's element
    // rows; Zeta's equal Name field gives none.
    EXPECT_EQ(layout_element_rows_names_of(rows),
              (std::vector<std::string>{"Alpha-Main", "Zeta-Main::field:New",
                                        "Zeta-Main::relatedList:R"}));
    EXPECT_EQ(rows.rows[0].change, RowChange::Add);
    EXPECT_TRUE(rows.rows[0].attribute_differences.empty());
    // A layout the target lacks is deployed whole, from the text its row carries.
    EXPECT_EQ(rows.rows[0].component->text, plain);
    EXPECT_EQ(rows.rows[0].component->path, "layouts/Alpha-Main.layout-meta.xml");
    // An element row carries the whole source layout text, not only the element's markup.
    EXPECT_EQ(rows.rows[2].component.text(), source[0].text);
    // Each skipped layout gives one warning and no row; here the warnings come in byte order of
    // the layout names.
    EXPECT_EQ(rows.warnings,
              (std::vector<std::string>{
                  "Layout 'Broken-Source' was excluded from the comparison: its metadata could "
                  "not be parsed.",
                  "Layout 'Broken-Target' was excluded from the comparison: its metadata could "
                  "not be parsed.",
                  "Layout 'Odd::Name' was excluded from the comparison: its name contains '::', "
                  "which the plugin uses to address layout elements."}));
}

// With both button lists empty there is no summary; buttons keep their given order ("B, A", not
// sorted), and the custom part always leads.
TEST(LayoutElementRows, ButtonSummary) {
    LayoutRelatedList list;
    EXPECT_EQ(format_layout_button_summary(list), std::nullopt);
    list.exclude_buttons = {"B", "A"};
    EXPECT_EQ(format_layout_button_summary(list), "excluded: B, A");
    list.custom_buttons = {"C"};
    EXPECT_EQ(format_layout_button_summary(list), "custom: C; excluded: B, A");
}

// Skipped without a sample repository. The parent commit's version of the layout has a Title__c
// field item that the commit's version lacks.
TEST(LayoutElementRows, TheSampleCommitThatRemovedAFieldFromTheLayout) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const std::string path =
        "force-app/main/default/layouts/Property__c-Property Layout.layout-meta.xml";
    // "rev^:path" asks git for the file as it was in the parent commit.
    const ComponentDocument before = layout_element_rows_document(
        "Property__c-Property Layout", clone.git({"show", "9c3dc37^:" + path}));
    const ComponentDocument after = layout_element_rows_document(
        "Property__c-Property Layout", clone.git({"show", "9c3dc37:" + path}));
    // With the older version as source, Title__c is missing from the target and becomes one Add
    // row.
    const LayoutElementRows added =
        build_layout_element_rows(std::vector{before}, std::vector{after});
    EXPECT_TRUE(added.warnings.empty());
    EXPECT_EQ(layout_element_rows_names_of(added),
              std::vector<std::string>{"Property__c-Property Layout::field:Title__c"});
    EXPECT_EQ(added.rows.at(0).change, RowChange::Add);
    // Swapped, the extra field is only in the target, and target-only elements never become rows,
    // so there are no rows and no warnings.
    const LayoutElementRows swapped =
        build_layout_element_rows(std::vector{after}, std::vector{before});
    EXPECT_TRUE(swapped.rows.empty());
    EXPECT_TRUE(swapped.warnings.empty());
}

} // namespace
} // namespace wrenfold
