/*
 * Tests the layout document parser and its navigation helpers against the XML reader's own events.
 * The main checks are that the event spans tile the text after any byte order marks, and that a
 * failure names the path and the first problem found. They also cover skipping children of other
 * namespaces, decoding and trimming element text, handling deep nesting, and rebuilding every
 * committed version of the sample layouts byte for byte. The helpers wrap a body in a namespaced
 * Layout root, rejoin a document's spans after comparing each event, and list the child names of
 * an element.
 */
#include "metadata/layout_document.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "abort.h"
#include "metadata/xml_reader.h"
#include "support/sample_repository.h"

namespace wrenfold {
namespace {

// The namespace a root must resolve to: a bare `<Layout>` without it is refused as "root element
// must be Layout".
constexpr std::string_view kNs = "http://soap.sforce.com/2006/04/metadata";

// Declaration, newline, namespaced Layout start tag, the body, end tag and a final newline, so
// event 0 is always the XmlDeclaration and the root is a start tag.
std::string layout_document_layout(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Layout xmlns=\"" + std::string(kNs) +
           "\">" + std::string(body) + "</Layout>\n";
}

// The spans joined, after checking each event's kind and content against the XML reader's own
// event over the same text.
std::string joined_spans(const LayoutDocument& document) {
    // The reader runs over `text()`, the bytes after the marks, so its events line up one for one
    // with the document's by index.
    xml::XmlReader reader(document.text());
    for (std::size_t i = 0; i < document.event_count(); ++i) {
        auto expected = reader.next();
        EXPECT_TRUE(expected.has_value());
        const LayoutEvent event = document.event(i);
        EXPECT_EQ(static_cast<int>(event.kind), static_cast<int>(expected->kind)) << i;
        EXPECT_EQ(event.content, expected->content) << i;
        // Non-tag events have a name length of zero, so their qualified name must be the empty
        // view.
        EXPECT_EQ(event.qualified_name(), expected->is_tag() ? expected->name : "") << i;
    }
    std::string joined;
    // Each span must begin exactly where the one before ended, starting at 0, so the joined result
    // can only equal the text if there is no gap or overlap.
    std::size_t expected_start = 0;
    for (std::size_t i = 0; i < document.event_count(); ++i) {
        const LayoutSpan span = document.span(i);
        EXPECT_EQ(span.start, expected_start);
        joined.append(document.text().substr(span.start, span.end - span.start));
        expected_start = span.end;
    }
    return joined;
}

std::vector<std::string> child_names(const LayoutDocument& document, std::size_t parent) {
    std::vector<std::string> names;
    for (const LayoutChild& child : list_layout_elements(document, parent)) {
        names.push_back(child.local_name);
    }
    return names;
}

TEST(ParseLayoutDocument, SpansTileTheTextAfterItsByteOrderMarks) {
    const std::string body =
        layout_document_layout("\r\n    <layoutSections>\n        <label>A &amp; B</label>"
                               "<!-- note --><x><![CDATA[<c>]]></x>\n    </layoutSections>"
                               "<?pi data?>\n");
    // The UTF-8 encoding of U+FEFF; two copies show that every leading mark is skipped, not just
    // the first.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string marked = bom + bom + body;
    auto document = parse_layout_document(marked, "L.layout-meta.xml");
    ASSERT_TRUE(document.has_value()) << document.error().text();
    // Offsets count from after the marks, so the document's text is the body alone.
    EXPECT_EQ(document->text(), body);
    EXPECT_EQ(document->span(0).start, 0u);
    EXPECT_EQ(joined_spans(*document), body);
    EXPECT_EQ(document->span(document->event_count() - 1).end, body.size());
    // The root, its pairing and the kinds in order.
    const LayoutEvent root = document->event(document->root());
    EXPECT_EQ(root.kind, LayoutEventKind::StartTag);
    EXPECT_EQ(root.qualified_name(), "Layout");
    EXPECT_TRUE(root.in_metadata_namespace);
    EXPECT_EQ(document->event(0).kind, LayoutEventKind::XmlDeclaration);
    const std::size_t end = *document->end_of(document->root());
    EXPECT_EQ(document->event(end).kind, LayoutEventKind::EndTag);
    // Event 0 is the declaration, which pairs with nothing.
    EXPECT_EQ(document->end_of(0), std::nullopt);
}

TEST(ParseLayoutDocument, FailsWithThePathAndTheFirstProblem) {
    struct Case {
        std::string text;
        std::string detail; // empty: the reader's own text, only checked for being there
    };
    const std::string ns = "xmlns=\"" + std::string(kNs) + "\"";
    // In order: no root, only a declaration and comment, an unclosed root, a root without the
    // namespace, a prefixed root in another namespace, and a wrongly named root. Then two
    // doctypes, one after the root, which is still refused. The last four are reader errors: a
    // bare `&`, a mismatched end tag, a stray end tag, and a bad reference under a wrongly named
    // root.
    const Case cases[] = {
        {"", "layout has no root element"},
        {"<?xml version=\"1.0\"?>\n<!-- only -->\n", "layout has no root element"},
        {"<Layout " + ns + "><layoutSections>", "layout root is not closed"},
        {"<Layout>"
         "</Layout>",
         "root element must be Layout"},
        {"<x:Layout xmlns:x=\"urn:other\"></x:Layout>", "root element must be Layout"},
        {"<Page " + ns + "/>", "root element must be Layout"},
        {layout_document_layout("") + "<!DOCTYPE Layout>", "doctype is not allowed"},
        {"<!DOCTYPE Layout [<!ENTITY a \"aaaa\">]>", "doctype is not allowed"},
        {layout_document_layout("<label>a & b</label>"), ""},
        {layout_document_layout("<label>x</lable>"), ""},
        {layout_document_layout("") + "</extra>", ""},
        // The reader's complaint comes before the structural checks.
        {"<Page " + ns + ">&</Page>", ""},
    };
    for (const Case& c : cases) {
        auto document = parse_layout_document(c.text, "layouts/A-B.layout-meta.xml");
        ASSERT_FALSE(document.has_value()) << c.text;
        EXPECT_EQ(document.error().path, "layouts/A-B.layout-meta.xml");
        if (c.detail.empty()) {
            EXPECT_FALSE(document.error().detail.empty());
            // A detail without "root" shows that the reader's complaint was reported rather than
            // one of the structural checks.
            EXPECT_EQ(document.error().detail.find("root"), std::string::npos)
                << document.error().detail;
        } else {
            EXPECT_EQ(document.error().detail, c.detail) << c.text;
        }
    }
    // Accepted: a prefixed root in the namespace, and a self-closing root without children.
    const std::string prefixed_text =
        "<md:Layout xmlns:md=\"" + std::string(kNs) + "\"><md:label>x</md:label></md:Layout>";
    // The prefix is stripped from children too, so `md:label` lists as "label".
    auto prefixed = parse_layout_document(prefixed_text, "p");
    ASSERT_TRUE(prefixed.has_value());
    EXPECT_EQ(child_names(*prefixed, prefixed->root()), std::vector<std::string>{"label"});
    const std::string empty_text = "<Layout " + ns + "/>";
    // A self-closing root is its own end event, so it has no children to list.
    auto empty = parse_layout_document(empty_text, "p");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(list_layout_elements(*empty, empty->root()).empty());
}

TEST(LayoutNavigation, ChildrenOfOtherNamespacesAreSkippedWithTheirContent) {
    // `o:extra` lies in another namespace, so it is skipped along with its nested label. The `u`
    // prefix is never declared, so `u:unbound` does not resolve to the Metadata namespace and is
    // skipped as well, while parsing still succeeds.
    const std::string text =
        layout_document_layout("\n    <layoutSections>\n        <label>Top</label>\n"
                               "        <layoutColumns><label>Nested</label></layoutColumns>\n"
                               "    </layoutSections>\n"
                               "    <o:extra xmlns:o=\"urn:other\"><label>Foreign</label>"
                               "</o:extra>\n"
                               "    <u:unbound/>\n"
                               "    <relatedLists/>\n");
    auto document = parse_layout_document(text, "p");
    ASSERT_TRUE(document.has_value()) << document.error().text();
    const auto children = list_layout_elements(*document, document->root());
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].local_name, "layoutSections");
    EXPECT_EQ(children[1].local_name, "relatedLists");
    EXPECT_EQ(children[1].start, children[1].end); // self-closing
    // The root has no direct label: one sits inside layoutSections and another inside the skipped
    // foreign element.
    EXPECT_EQ(find_layout_element(*document, document->root(), "label"), std::nullopt);
    // Only direct children are searched, so the nested "Nested" label is never reached.
    EXPECT_EQ(find_layout_element(*document, children[0].start, "label"), "Top");
    // Local names are compared case-sensitively.
    EXPECT_EQ(find_layout_element(*document, children[0].start, "Label"), std::nullopt);
    // The source runs from the `<` of the start tag to the `>` of the end tag: the white space
    // around it is excluded and the white space inside is kept.
    EXPECT_EQ(layout_element_source(*document, children[0].start, children[0].end),
              "<layoutSections>\n        <label>Top</label>\n        <layoutColumns><label>"
              "Nested</label></layoutColumns>\n    </layoutSections>");
    EXPECT_EQ(layout_event_local_name(document->event(children[0].start)), "layoutSections");
    EXPECT_EQ(layout_event_local_name(document->event(0)), "");
    // `event_count()` is one past the last index, so the bounds check aborts.
    EXPECT_THROW(list_layout_elements(*document, document->event_count()), Abort);
}

TEST(LayoutNavigation, ElementTextsDecodeTrimAndDropWhatTheyCannotDecode) {
    struct Case {
        std::string child;
        std::optional<std::string> text;
    };
    // A self-closing label gives the empty text, not none. Unknown references and `&#0;` give
    // nothing, CDATA stays raw but trimmed, CRLF is kept, and nested text is included. The first
    // label's run is not UTF-8, so it gives nothing, and the second label is never used. A missing
    // label gives none.
    const Case cases[] = {
        {"<label/>", ""},
        {"<label>  a&amp;b\n</label>", "a&b"},
        {"<label>x&unknown;y</label>", "xy"},
        {"<label>&#65;&#x42;&lt;&gt;&quot;&apos;</label>", "AB<>\"'"},
        {"<label>&#0;ok</label>", "ok"},
        {"<label><![CDATA[ <raw>&amp; ]]></label>", "<raw>&amp;"},
        {"<label>line\r\nnext</label>", "line\r\nnext"},
        {"<label>a<b>inner</b>c</label>", "ainnerc"},
        {"<label>\xff bad</label><label>second</label>", ""},
        {"<other>x</other>", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string text = layout_document_layout(c.child);
        auto document = parse_layout_document(text, "p");
        ASSERT_TRUE(document.has_value()) << c.child;
        EXPECT_EQ(find_layout_element(*document, document->root(), "label"), c.text) << c.child;
    }
}

TEST(ParseLayoutDocument, DeepNestingNeedsNoRecursion) {
    // Each level adds a start and an end event. Listing jumps from a child's start to just past
    // its end, so only the single outer `a` is seen, and the root holds no text events.
    constexpr int depth = 100000;
    std::string text = "<Layout xmlns=\"" + std::string(kNs) + "\">";
    for (int i = 0; i < depth; ++i) {
        text += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</a>";
    }
    text += "</Layout>";
    auto document = parse_layout_document(text, "p");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(list_layout_elements(*document, document->root()).size(), 1u);
    EXPECT_EQ(layout_element_text(*document, document->root(), *document->end_of(document->root())),
              "");
}

TEST(ParseLayoutDocument, EveryVersionOfTheSampleLayoutsTilesByteForByte) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    std::size_t versions = 0;
    for (const std::string layout_path :
         {"force-app/main/default/layouts/Broker__c-Broker Layout.layout-meta.xml",
          "force-app/main/default/layouts/Property__c-Property Layout.layout-meta.xml"}) {
        // Every commit that touched the file, one hash per line, following renames.
        std::istringstream commits(
            clone.git({"log", "--format=%H", "--follow", "--", layout_path}));
        for (std::string commit; std::getline(commits, commit);) {
            // The file may have had an older name in early commits: ask for what the commit holds.
            const std::string listed = clone.git(
                {"ls-tree", "-r", "--name-only", commit, "--", "force-app/main/default/layouts"});
            // Under an older name, `show` with this path would fail, so commits whose listing
            // lacks the file name are skipped. The check is a substring search over the listing.
            if (listed.find(layout_path.substr(layout_path.rfind('/') + 1)) == std::string::npos) {
                continue;
            }
            const std::string text = clone.git({"show", commit + ":" + layout_path});
            auto document = parse_layout_document(text, layout_path);
            ASSERT_TRUE(document.has_value()) << commit << ": " << document.error().text();
            EXPECT_EQ(joined_spans(*document), text) << commit;
            ++versions;
        }
    }
    // More than two parsed versions across both files shows that the history walk found real work.
    EXPECT_GT(versions, 2u);
}

} // namespace
} // namespace wrenfold
