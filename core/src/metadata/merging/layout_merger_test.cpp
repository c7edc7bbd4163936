#include "metadata/merging/layout_merger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/sample_repository.h"

namespace wrenfold::merging {
namespace {

constexpr std::string_view kLayoutMergerOpen =
    "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
constexpr std::string_view kClose = "</Layout>\n";

std::string doc(std::string_view body) {
    return std::string(kLayoutMergerOpen) + std::string(body) + std::string(kClose);
}

std::string item(std::string_view field) {
    return "<layoutItems><field>" + std::string(field) + "</field></layoutItems>";
}

// A section on indented lines; `columns` are the items of each column, one per line.
std::string section(std::string_view label, const std::vector<std::vector<std::string>>& columns,
                    std::string_view style = "") {
    std::string text = "    <layoutSections>\n";
    if (!label.empty()) {
        text += "        <label>" + std::string(label) + "</label>\n";
    }
    for (const auto& column : columns) {
        text += "        <layoutColumns>\n";
        for (const std::string& entry : column) {
            text += "            " + entry + "\n";
        }
        text += "        </layoutColumns>\n";
    }
    if (!style.empty()) {
        text += "        <style>" + std::string(style) + "</style>\n";
    }
    return text + "    </layoutSections>\n";
}

std::string related(std::string_view name) {
    return "<relatedLists><relatedList>" + std::string(name) + "</relatedList></relatedLists>";
}

IndexedLayout source_of(const std::string& text) {
    auto read = read_layout_document("Account-Main", text, "source");
    EXPECT_TRUE(read.has_value()) << read.error().text();
    return read.value_or(IndexedLayout{});
}

SelectedLayoutElement field(std::string name) {
    return {LayoutElementKind::Field, std::move(name)};
}
SelectedLayoutElement related_list(std::string name) {
    return {LayoutElementKind::RelatedList, std::move(name)};
}

std::string merged(std::string_view target, const IndexedLayout& source,
                   const std::vector<SelectedLayoutElement>& elements) {
    auto result = merge_layout(target, source, elements);
    EXPECT_TRUE(result.has_value()) << result.error().text();
    return result.value_or(std::string());
}

TEST(MergeLayout, EmptySelectionReturnsAParsableTargetUnchanged) {
    const IndexedLayout source = source_of(doc(section("S", {{item("A")}})));
    const std::string target = "\xEF\xBB\xBF\xEF\xBB\xBF" + doc(section("T", {{item("X")}}));
    EXPECT_EQ(merged(target, source, {}), target);
    auto broken = merge_layout("<Layout>", source, {});
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), LayoutMergeError::target_unparsable("layout root is not closed"));
    EXPECT_EQ(broken.error().text(),
              "Could not parse the target layout document: layout root is not closed");
    // A target that cannot be cut by byte span is refused before anything is placed.
    EXPECT_EQ(
        merge_layout(doc("<label>\xff</label>"), source, {}).error(),
        LayoutMergeError::target_unparsable("invalid utf-8 sequence of 1 bytes from index 64"));
    EXPECT_EQ(merge_layout(doc(std::string("<label>\0</label>", 16)), source, {}).error(),
              LayoutMergeError::target_unparsable("the document holds a NUL character at byte 64"));
    auto empty = merge_layout("", source, std::vector{field("A")});
    EXPECT_EQ(empty.error().text(),
              "Could not parse the target layout document: layout has no root element");
}

TEST(MergeLayout, EveryElementMustBeInTheSourceBeforeAnythingIsApplied) {
    const IndexedLayout source =
        source_of(doc(section("S", {{item("A")}}) + "    " + related("R") + "\n"));
    auto missing =
        merge_layout(doc(""), source, std::vector{field("A"), related_list("Nope"), field("Gone")});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(),
              "The selected layout element is missing from the source layout: Nope");
    // A related list and a field of the same name are different elements.
    EXPECT_EQ(merge_layout(doc(""), source, std::vector{related_list("A")}).error(),
              LayoutMergeError::missing_element("A"));
}

TEST(MergeLayout, FieldsFirstInSourceOrderThenRelatedLists) {
    const IndexedLayout source = source_of(
        doc(section("S", {{item("A"), "<layoutItems><emptySpace>true</emptySpace></layoutItems>",
                           item("B")}}) +
            "    " + related("R1") + "\n    " + related("R2") + "\n"));
    const std::string target = doc(section("S", {{item("Z")}}));
    const std::string result =
        merged(target, source, {related_list("R2"), field("B"), related_list("R1"), field("A")});
    // A is applied first and lands as the first item; B follows A, its nearest anchor.
    EXPECT_EQ(result, doc("    <layoutSections>\n        <label>S</label>\n"
                          "        <layoutColumns>\n"
                          "            " +
                          item("A") +
                          "\n"
                          "            " +
                          item("B") +
                          "\n"
                          "            " +
                          item("Z") +
                          "\n"
                          "        </layoutColumns>\n    </layoutSections>\n"
                          "    " +
                          related("R1") + "\n    " + related("R2") + "\n"));
    // The same element twice gives what once gives.
    EXPECT_EQ(merged(target, source, {field("B"), field("B")}),
              merged(target, source, {field("B")}));
    EXPECT_EQ(merged(target, source, {related_list("R1"), related_list("R1")}),
              merged(target, source, {related_list("R1")}));
}

TEST(MergeLayout, AFieldReplacesOnlyAFieldItemOfItsName) {
    const std::string source_item =
        "<layoutItems><behavior>Required</behavior><field>Link</field></layoutItems>";
    const IndexedLayout source = source_of(doc(section("S", {{item("A"), source_item}})));
    const std::string target = doc(section("S", {{item("A") + "\r", item("Link") + " "}}));
    // Rule 1: the field item is replaced, nothing else moves.
    EXPECT_EQ(merged(target, source, {field("Link")}),
              doc(section("S", {{item("A") + "\r", source_item + " "}})));
    // A custom link item of that name is kept; the field goes in beside the anchor A.
    const std::string custom = "<layoutItems><customLink>Link</customLink></layoutItems>";
    const std::string with_link = doc(section("S", {{item("A"), custom}}));
    EXPECT_EQ(merged(with_link, source, {field("Link")}),
              doc(section("S", {{item("A"), source_item, custom}})));
}

TEST(MergeLayout, IntoTheMatchingSectionByLabelAndOccurrence) {
    const std::string b = item("B");
    const IndexedLayout source =
        source_of(doc(section("Same", {{item("X")}}) + section("Same", {{b}})));
    // No columns: a column before the style, whose line keeps its indentation.
    EXPECT_EQ(
        merged(doc(section("Same", {}) + section("Same", {}, "OneColumn")), source, {field("B")}),
        doc(section("Same", {}) +
            "    <layoutSections>\n        <label>Same</label>\n"
            "        <layoutColumns>\n            " +
            b +
            "\n        </layoutColumns>\n        <style>OneColumn</style>\n"
            "    </layoutSections>\n"));
    // An open first column: the field becomes its first item, indented like its items.
    EXPECT_EQ(
        merged(doc(section("Same", {}) + section("Same", {{item("Q")}})), source, {field("B")}),
        doc(section("Same", {}) + section("Same", {{b, item("Q")}})));
    // An open first column without items: the column's indentation and four spaces.
    EXPECT_EQ(merged(doc(section("Same", {}) + section("Same", {{}})), source, {field("B")}),
              doc(section("Same", {}) + section("Same", {{b}})));
    // A self-closing first column is opened.
    const std::string self_closing =
        doc(section("Same", {}) + "    <layoutSections>\n        <label>Same</label>\n"
                                  "        <layoutColumns/>\n    </layoutSections>\n");
    EXPECT_EQ(merged(self_closing, source, {field("B")}),
              doc(section("Same", {}) + section("Same", {{b}})));
}

TEST(MergeLayout, NewSectionsFollowTheirSourceNeighbourAndStyle) {
    const std::string a = item("A");
    const IndexedLayout source = source_of(
        doc(section("First", {{item("F")}}) +
            "    <layoutSections>\n        <customLabel>true</customLabel>\n"
            "        <detailHeading>false</detailHeading>\n        <label>R&amp;D</label>\n"
            "        <layoutColumns>" +
            a +
            "</layoutColumns>\n"
            "        <layoutColumns/>\n        <layoutColumns/>\n"
            "        <style>OneColumn</style>\n    </layoutSections>\n" +
            section("", {{item("U")}}) + section("Two", {{item("T")}}, "TwoColumnsLeftToRight") +
            section("Many", {{item("M")}, {}, {}})));
    const std::string target = doc(section("First", {{item("F")}}) + section("Last", {}));
    EXPECT_EQ(merged(target, source, {field("A")}),
              doc(section("First", {{item("F")}}) +
                  "    <layoutSections>\n        <customLabel>true</customLabel>\n"
                  "        <detailHeading>false</detailHeading>\n"
                  "        <label>R&amp;D</label>\n"
                  "        <layoutColumns>\n            " +
                  a +
                  "\n        </layoutColumns>\n"
                  "        <style>OneColumn</style>\n    </layoutSections>\n" +
                  section("Last", {})));
    // No neighbour matches: after the last target section; no label gives an empty label.
    const std::string lone = doc(section("Other", {}));
    EXPECT_EQ(merged(lone, source, {field("U")}),
              doc(section("Other", {}) +
                  "    <layoutSections>\n        <label></label>\n"
                  "        <layoutColumns>\n            " +
                  item("U") + "\n        </layoutColumns>\n    </layoutSections>\n"));
    // Two columns by style, the second empty; without a style as many as the source had.
    const std::string two = merged(lone, source, {field("T")});
    EXPECT_NE(two.find("        </layoutColumns>\n        <layoutColumns/>\n"
                       "        <style>TwoColumnsLeftToRight</style>\n"),
              std::string::npos)
        << two;
    const std::string many = merged(lone, source, {field("M")});
    EXPECT_NE(many.find("</layoutColumns>\n        <layoutColumns/>\n        <layoutColumns/>\n"
                        "    </layoutSections>"),
              std::string::npos)
        << many;
    // A target without sections gets the section just inside its root.
    EXPECT_EQ(
        merged(doc("    <showEmailCheckbox>false</showEmailCheckbox>\n"), source, {field("F")}),
        std::string(kLayoutMergerOpen).substr(0, kLayoutMergerOpen.size() - 1) +
            "\n    <layoutSections>\n        <label>First</label>\n"
            "        <layoutColumns>\n            " +
            item("F") +
            "\n        </layoutColumns>\n    </layoutSections>\n"
            "    <showEmailCheckbox>false</showEmailCheckbox>\n" +
            std::string(kClose));
}

TEST(MergeLayout, RelatedListsGoBesideTheirNeighbourOrBeforeTheFollowers) {
    const IndexedLayout source = source_of(
        doc("    " + related("R1") + "\n    " + related("R2") + "\n    " + related("R3") + "\n"));
    // After the nearest preceding source list the target has.
    EXPECT_EQ(merged(doc("  " + related("R1") + "\n  " + related("X") + "\n"), source,
                     {related_list("R3")}),
              doc("  " + related("R1") + "\n  " + related("R3") + "\n  " + related("X") + "\n"));
    // The first source list has no predecessor: after the target's last list.
    EXPECT_EQ(merged(doc("  " + related("X") + "\n  " + related("Y") + "\n"), source,
                     {related_list("R1")}),
              doc("  " + related("X") + "\n  " + related("Y") + "\n  " + related("R1") + "\n"));
    // No list in the target: before the first follower, which moves to the next line.
    EXPECT_EQ(merged(doc("    <label>x</label>\n\t<showEmailCheckbox>false</showEmailCheckbox>\n"
                         "\t<summaryLayout/>\n"),
                     source, {related_list("R2")}),
              doc("    <label>x</label>\n\t" + related("R2") +
                  "\n\t<showEmailCheckbox>false</showEmailCheckbox>\n\t<summaryLayout/>\n"));
    // No follower: after the last root child.
    EXPECT_EQ(merged(doc("  <label>x</label>\n"), source, {related_list("R2")}),
              doc("  <label>x</label>\n  " + related("R2") + "\n"));
    // A root without children: on a new line four spaces in, also for a self-closing root.
    EXPECT_EQ(merged(doc(""), source, {related_list("R2")}),
              std::string(kLayoutMergerOpen).substr(0, kLayoutMergerOpen.size() - 1) + "\n    " +
                  related("R2") + "\n" + std::string(kClose));
    EXPECT_EQ(merged("<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\" />", source,
                     {related_list("R2")}),
              "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    " + related("R2") +
                  "\n</Layout>");
    // An existing list is replaced in place.
    const IndexedLayout fuller = source_of(
        doc("<relatedLists><fields>A</fields><relatedList>R1</relatedList></relatedLists>"));
    EXPECT_EQ(merged(doc("\r\n  " + related("R1") + "\r\n"), fuller, {related_list("R1")}),
              doc("\r\n  <relatedLists><fields>A</fields><relatedList>R1</relatedList>"
                  "</relatedLists>\r\n"));
}

TEST(MergeLayout, InsertedTextTakesTheLineEndOfACrLfTarget) {
    const IndexedLayout source = source_of(doc(section("S", {{item("A"), item("B")}})));
    const std::string target = "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\r\n"
                               "    <layoutSections>\r\n        <label>S</label>\r\n"
                               "        <layoutColumns>\r\n            " +
                               item("A") +
                               "\r\n        </layoutColumns>\r\n    </layoutSections>\r\n"
                               "</Layout>\r\n";
    const std::string expected = "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\r\n"
                                 "    <layoutSections>\r\n        <label>S</label>\r\n"
                                 "        <layoutColumns>\r\n            " +
                                 item("A") + "\r\n            " + item("B") +
                                 "\r\n        </layoutColumns>\r\n    </layoutSections>\r\n"
                                 "</Layout>\r\n";
    EXPECT_EQ(merged(target, source, {field("B")}), expected);
}

// Every line of each version of the sample layouts, as LF and as CR LF: an empty selection gives
// the text back, and a field item removed and merged back from the original reappears with every
// other byte of the target unchanged.
TEST(MergeLayout, SampleLayoutsRoundTripAFieldItem) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    std::size_t checked = 0;
    for (const std::string path :
         {"force-app/main/default/layouts/Broker__c-Broker Layout.layout-meta.xml",
          "force-app/main/default/layouts/Property__c-Property Layout.layout-meta.xml"}) {
        std::istringstream commits(clone.git({"log", "--format=%H", "--", path}));
        for (std::string commit; std::getline(commits, commit);) {
            std::string lf = clone.git({"show", commit + ":" + path});
            std::string crlf;
            for (char c : lf) {
                if (c == '\n') {
                    crlf += '\r';
                }
                crlf += c;
            }
            for (const std::string& original : {lf, crlf}) {
                const IndexedLayout source = source_of(original);
                EXPECT_EQ(merged(original, source, {}), original);
                // Remove the last field item of the first column that has two or more.
                auto document = parse_layout_document(original, "p");
                ASSERT_TRUE(document.has_value());
                const LayoutSection* chosen = nullptr;
                for (const LayoutSection& s : source.sections) {
                    if (!s.columns.empty() && s.columns[0].size() >= 2 && s.columns[0].back() &&
                        std::holds_alternative<LayoutFieldItem>(*s.columns[0].back())) {
                        chosen = &s;
                        break;
                    }
                }
                ASSERT_NE(chosen, nullptr);
                const LayoutFieldItem& removed =
                    std::get<LayoutFieldItem>(*chosen->columns[0].back());
                const std::size_t at = original.find(removed.source);
                const std::size_t line = original.rfind('\n', at);
                const std::string target =
                    original.substr(0, line) + original.substr(at + removed.source.size());
                const std::string result = merged(target, source, {field(removed.field)});
                // Common prefix and suffix with the target cover all of the target.
                std::size_t prefix = 0;
                while (prefix < target.size() && target[prefix] == result[prefix]) {
                    ++prefix;
                }
                std::size_t suffix = 0;
                while (suffix < target.size() - prefix &&
                       target[target.size() - 1 - suffix] == result[result.size() - 1 - suffix]) {
                    ++suffix;
                }
                EXPECT_EQ(prefix + suffix, target.size()) << commit;
                EXPECT_NE(result.find(removed.source), std::string::npos);
                // Every field and related list of the source merged into the pruned target: the
                // index the merge keeps in step gives what reading after each change gives.
                std::vector<SelectedLayoutElement> all;
                for (const LayoutSection& each : source.sections) {
                    for (const LayoutColumn& column : each.columns) {
                        for (const auto& slot : column) {
                            if (slot && std::holds_alternative<LayoutFieldItem>(*slot)) {
                                all.push_back(field(std::get<LayoutFieldItem>(*slot).field));
                            }
                        }
                    }
                }
                for (const LayoutRelatedList& list : source.related_lists) {
                    all.push_back(related_list(list.related_list));
                }
                const std::string declaration = "<!-- xmlns -->";
                const std::string reread = merged(target + declaration, source, all);
                EXPECT_EQ(merged(target, source, all),
                          reread.substr(0, reread.size() - declaration.size()));
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 4u);
}

// The merge keeps its index in step with its own changes where it can; where it cannot (a target
// that declares more namespaces, here in a trailing comment), it reads the text after each change.
// Both ways must give the same text, for every kind of placement.
TEST(MergeLayout, FollowingTheIndexGivesWhatReadingAgainGives) {
    const std::string source_text =
        doc(section("First", {{item("F1"), item("F2")}, {item("F3")}}) +
            section("Same", {{item("S1")}}, "OneColumn") + section("Same", {{item("S2")}}) +
            "    <layoutSections>\n        <customLabel>true</customLabel>\n"
            "        <label>New &amp; Old</label>\n        <layoutColumns>" +
            item("N1") + item("N2") +
            "</layoutColumns>\n        <layoutColumns/>\n"
            "        <style>TwoColumnsTopToBottom</style>\n    </layoutSections>\n" +
            section("", {{item("U1")}}) + "    " + related("R1") + "\n    " + related("R2") +
            "\n    " + related("R3") +
            "\n"
            "    <showEmailCheckbox>false</showEmailCheckbox>\n");
    const IndexedLayout source = source_of(source_text);
    const std::vector<std::string> targets = {
        doc(""),
        doc("    <showEmailCheckbox>false</showEmailCheckbox>\n"),
        doc(section("First", {{item("F2")}}) + section("Same", {}) +
            "    <layoutSections>\n        <label>Same</label>\n        <layoutColumns/>\n"
            "    </layoutSections>\n" +
            "    " + related("R2") + "\n"),
        doc(section("Same", {{item("X")}}) + section("Same", {{}}, "OneColumn") +
            "  <summaryLayout/>\n"),
        doc(section("First", {}) + "    " + related("R3") + "\n" + section("Same", {{item("S1")}})),
    };
    const std::vector<std::vector<SelectedLayoutElement>> selections = {
        {field("F1"), field("F3"), field("S2"), field("N2"), field("U1"), related_list("R1"),
         related_list("R3")},
        {field("N1"), field("N2"), field("F2"), field("F1"), related_list("R2"),
         related_list("R1")},
        {field("S1"), field("S2"), field("U1"), field("F3"), related_list("R3"), related_list("R2"),
         related_list("R1")},
    };
    const std::string declaration = "<!-- xmlns:other -->\n";
    for (const std::string& target : targets) {
        for (const auto& selection : selections) {
            const std::string followed = merged(target, source, selection);
            const std::string reread = merged(target + declaration, source, selection);
            ASSERT_TRUE(reread.ends_with(declaration));
            EXPECT_EQ(followed, reread.substr(0, reread.size() - declaration.size())) << target;
        }
    }
}

} // namespace
} // namespace wrenfold::merging
