/*
 * Tests four container document functions. split_container_document lists keyed children with
 * their byte spans, and read_container_document also checks the root and refuses a doctype.
 * write_container_document builds a fresh document, and merge_container_children replaces or
 * inserts keyed children in a target text. Helper builders wrap child markup in a CustomLabels
 * document, so each case only has to state its body. Merge cases compare whole output strings, so
 * every byte outside a placed child must come through unchanged, including byte order marks,
 * comments and CR LF line ends.
 */
#include "metadata/merging/container_child_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold::merging {
namespace {

// The declaration and root start tag that labels() uses. The expected output of
// write_container_document begins with these same bytes, so written and hand-built documents can
// be compared directly.
constexpr std::string_view kOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";

// Places children verbatim between kOpen and the closing root tag and adds no indentation, so each
// test controls every byte of the body.
std::string labels(std::string_view children) {
    return std::string(kOpen) + std::string(children) + "</CustomLabels>\n";
}

// Keeps the keys in document order, so a comparison also checks the order in which children are
// listed.
std::vector<std::string> keys_of(const ContainerParts& parts) {
    std::vector<std::string> keys;
    for (const auto& child : parts.children) {
        keys.push_back(child.key);
    }
    return keys;
}

// A span is a pair of byte offsets: start is where the child's start tag begins and end is one
// past its end tag. Cutting the span out gives the child back exactly, with its inner white space
// and without the indentation around it.
TEST(SplitContainerDocument, KeyedChildrenWithExactSpans) {
    const std::string a = "<labels>\n        <fullName>A</fullName>\n    </labels>";
    const std::string b = "<labels><fullName>B</fullName><value>x</value></labels>";
    const std::string text = labels("    " + a + "\n    " + b + "\n");
    auto parts = split_container_document(text, "labels/CustomLabels.labels-meta.xml");
    ASSERT_TRUE(parts.has_value()) << parts.error().text();
    EXPECT_TRUE(parts->root_seen);
    ASSERT_EQ(parts->children.size(), 2u);
    const ContainerChild& first = parts->children[0];
    EXPECT_EQ(first.tag, "labels");
    EXPECT_EQ(first.key, "A");
    EXPECT_EQ(first.text, a);
    // The first "<labels>" in the text is the first child, because kOpen holds no such tag.
    EXPECT_EQ(first.start, text.find("<labels>"));
    // For child a, which is 55 bytes long including its newlines and indentation, end is start +
    // 55.
    EXPECT_EQ(first.end, first.start + a.size());
    EXPECT_EQ(
        text.substr(parts->children[1].start, parts->children[1].end - parts->children[1].start),
        b);
}

// Each case puts one fullName into one labels child and checks the key: white space is trimmed at
// both ends, entities and character references are decoded, CDATA is taken as is, and CR LF or a
// lone CR becomes LF. For example, a\r\nb\rc becomes a\nb\nc.
TEST(SplitContainerDocument, KeysAreDecodedTrimmedAndLineEndsMadeLf) {
    struct Case {
        std::string full_name;
        std::string key;
    };
    const Case cases[] = {
        {"<fullName>  My Label \r\n</fullName>", "My Label"},
        {"<fullName>R&amp;D</fullName>", "R&D"},
        {"<fullName><![CDATA[x<y]]></fullName>", "x<y"},
        {"<fullName>a\r\nb\rc</fullName>", "a\nb\nc"},
        {"<fullName>&#65;&#x42;</fullName>", "AB"},
        // A second fullName replaces the first.
        {"<fullName>first</fullName><fullName>second</fullName>", "second"},
    };
    for (const Case& c : cases) {
        // The path argument only appears in errors, so any text serves here.
        auto parts = split_container_document(labels("<labels>" + c.full_name + "</labels>"), "f");
        ASSERT_TRUE(parts.has_value()) << c.full_name << ": " << parts.error().text();
        EXPECT_EQ(keys_of(*parts), std::vector<std::string>{c.key}) << c.full_name;
    }
}

// A key comes only from a non-blank fullName that sits directly inside a child in the metadata
// namespace. A missing, empty, blank, nested or foreign-namespace fullName, or a self-closing
// child, leaves that child unlisted, and the split still succeeds.
TEST(SplitContainerDocument, ChildrenWithoutUsableKeyOrOutsideTheNamespaceAreNotListed) {
    const std::string text = labels("<labels><value>no key</value></labels>\n"
                                    "<labels><fullName/></labels>\n"
                                    "<labels><fullName>   </fullName></labels>\n"
                                    "<labels/>\n"
                                    "<x:labels xmlns:x=\"urn:other\"><x:fullName>O</x:fullName>"
                                    "</x:labels>\n"
                                    "<labels><inner><fullName>Deep</fullName></inner></labels>\n"
                                    "<labels><fullName>Kept</fullName></labels>\n");
    auto parts = split_container_document(text, "f");
    ASSERT_TRUE(parts.has_value()) << parts.error().text();
    EXPECT_EQ(keys_of(*parts), std::vector<std::string>{"Kept"});
}

TEST(SplitContainerDocument, SkipsByteOrderMarksAndAcceptsTextWithoutRoot) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string body = labels("<labels><fullName>A</fullName></labels>");
    // Two marks, six bytes, come before the body. The expected start is measured within body
    // alone, so spans count from the text left after the marks are skipped.
    auto parts = split_container_document(bom + bom + body, "f");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->children.at(0).start, body.find("<labels>"));

    // The split accepts a text with no element at all and reports root_seen false; rejecting such
    // a text is left to read_container_document.
    auto empty = split_container_document("<!-- nothing -->", "f");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->root_seen);
    auto self_closing = split_container_document("<CustomLabels/>", "f");
    ASSERT_TRUE(self_closing.has_value());
    EXPECT_TRUE(self_closing->root_seen);
    // Unclosed at the end: what was complete is listed.
    auto open = split_container_document(
        std::string(kOpen) + "<labels><fullName>A</fullName></labels><labels>", "f");
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(keys_of(*open), std::vector<std::string>{"A"});
    // A document type declaration is passed over, and its entities are never expanded.
    auto doctype = split_container_document("<!DOCTYPE x [<!ENTITY e \"boom\">]>" +
                                                labels("<labels><fullName>A</fullName></labels>"),
                                            "f");
    ASSERT_TRUE(doctype.has_value());
    EXPECT_EQ(keys_of(*doctype), std::vector<std::string>{"A"});
}

// A bad key or broken markup fails the whole split, and the error carries the path that was passed
// in. Outside a key, an unknown entity is not examined.
TEST(SplitContainerDocument, FailsWithThePathOnBadKeysAndSyntax) {
    struct Case {
        std::string text;
        std::string detail;
    };
    const Case cases[] = {
        {labels("<labels><fullName>&e;</fullName></labels>"), "unknown entity: e"},
        {labels("<labels><fullName>a\xff</fullName></labels>"),
         "invalid utf-8 sequence of 1 bytes from index 1"},
        {labels("<labels><fullName>&#0;</fullName></labels>"), "invalid character reference &#0;"},
        {labels("<labels></label>"), ""},
    };
    for (const Case& c : cases) {
        auto parts = split_container_document(c.text, "labels/L.labels-meta.xml");
        ASSERT_FALSE(parts.has_value()) << c.text;
        EXPECT_EQ(parts.error().path, "labels/L.labels-meta.xml");
        // An empty detail means only the failure and the path are checked.
        if (!c.detail.empty()) {
            EXPECT_EQ(parts.error().detail, c.detail);
        }
    }
    // An unknown entity outside a key is no concern of the split.
    EXPECT_TRUE(
        split_container_document(labels("<labels><fullName>A</fullName><v>&e;</v></labels>"), "f")
            .has_value());
}

// Empty or white-space-only text is accepted as an empty document, but a text holding only a
// comment is refused for lacking the root. A doctype is refused whether it comes before or after
// the root. A root with the right local name in another namespace counts as the wrong root.
TEST(ReadContainerDocument, ChecksTheRootAndRefusesADoctype) {
    struct Case {
        std::string text;
        std::string detail; // empty: accepted
    };
    const Case cases[] = {
        {labels("<labels><fullName>A</fullName></labels>"), ""},
        {"", ""},
        {" \n\t", ""},
        {"<!-- only a comment -->", "document has no CustomLabels root element"},
        {"<SharingRules xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "root element must be CustomLabels"},
        {"<CustomLabels xmlns=\"urn:other\"/>", "root element must be CustomLabels"},
        {"<!DOCTYPE CustomLabels>" + labels(""), "doctype is not allowed"},
        {labels("") + "<!DOCTYPE x>", "doctype is not allowed"},
    };
    for (const Case& c : cases) {
        // The third argument is the local name the root must have, in the metadata namespace.
        auto parts = read_container_document(c.text, "p", "CustomLabels");
        if (c.detail.empty()) {
            EXPECT_TRUE(parts.has_value()) << c.text << ": " << parts.error().text();
        } else {
            ASSERT_FALSE(parts.has_value()) << c.text;
            EXPECT_EQ(parts.error().detail, c.detail) << c.text;
        }
    }
    // A prefixed root in the Metadata API namespace is the root.
    auto prefixed = read_container_document(
        "<md:CustomLabels xmlns:md=\"http://soap.sforce.com/2006/04/metadata\"><md:labels>"
        "<md:fullName>P</md:fullName></md:labels></md:CustomLabels>",
        "p", "CustomLabels");
    ASSERT_TRUE(prefixed.has_value());
    EXPECT_EQ(keys_of(*prefixed), std::vector<std::string>{"P"});
}

// An empty child list still writes the declaration and both root tags. Each child is trimmed and
// written on its own line with a four-space indent. For example, the first child loses its two
// leading spaces and its trailing newline before the indent is added.
TEST(WriteContainerDocument, WritesOneTrimmedChildPerLine) {
    EXPECT_EQ(write_container_document("CustomLabels", std::vector<std::string>{}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "</CustomLabels>\n");
    const std::vector<std::string> children = {"  <labels><fullName>A</fullName></labels>\n",
                                               "<labels><fullName>B</fullName></labels>"};
    const std::string written = write_container_document("CustomLabels", children);
    EXPECT_EQ(written, labels("    <labels><fullName>A</fullName></labels>\n"
                              "    <labels><fullName>B</fullName></labels>\n"));
    // Reading the written text back shows it is a valid container and that its keys keep the input
    // order.
    auto read = read_container_document(written, "p", "CustomLabels");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(keys_of(*read), (std::vector<std::string>{"A", "B"}));
}

std::string label(std::string_view key, std::string_view value = "v") {
    return "<labels><fullName>" + std::string(key) + "</fullName><value>" + std::string(value) +
           "</value></labels>";
}

ContainerEntry entry(std::string tag, std::string key, std::string text) {
    return ContainerEntry{std::move(tag), std::move(key), std::move(text)};
}

// Runs a merge that the caller expects to succeed and reports the error otherwise. On failure it
// returns an empty string, so the caller's comparison fails instead of dereferencing an empty
// result.
std::string merge(std::string_view target, std::string_view root,
                  const std::vector<ContainerEntry>& entries) {
    auto merged = merge_container_children(target, root, entries, "labels/L.labels-meta.xml");
    EXPECT_TRUE(merged.has_value()) << merged.error().text();
    return merged.value_or(std::string());
}

// The target mixes two byte order marks, a comment, CR LF line ends, tab indentation and an
// unkeyed child. Replacing A changes only A's span, and the white space around the entry's text is
// dropped.
TEST(MergeContainerChildren, ReplacesInPlaceAndKeepsEveryOtherByte) {
    const std::string target =
        "\xEF\xBB\xBF\xEF\xBB\xBF" +
        labels("    <!-- keep -->\r\n    " + label("A") + "\r\n\t" + label("B") +
               "\r\n    <labels><value>unkeyed</value>"
               "</labels>\r\n");
    const std::string expected =
        "\xEF\xBB\xBF\xEF\xBB\xBF" +
        labels("    <!-- keep -->\r\n    " + label("A", "new") + "\r\n\t" + label("B") +
               "\r\n    <labels><value>unkeyed</value></labels>\r\n");
    EXPECT_EQ(
        merge(target, "CustomLabels", {entry("labels", "A", "\n  " + label("A", "new") + " ")}),
        expected);
    // An empty entry list returns the target byte for byte.
    EXPECT_EQ(merge(target, "CustomLabels", {}), target);
    // The same key twice: the second replaces what the first placed.
    EXPECT_EQ(merge(target, "CustomLabels",
                    {entry("labels", "C", label("C", "1")), entry("labels", "C", label("C", "2"))}),
              "\xEF\xBB\xBF\xEF\xBB\xBF" +
                  labels("    <!-- keep -->\r\n    " + label("A") + "\r\n\t" + label("B") +
                         "\n    " + label("C", "2") +
                         "\r\n    <labels><value>unkeyed</value></labels>\r\n"));
}

// The expected outputs order the SharingRules child tags as sharingCriteriaRules,
// sharingGuestRules, sharingOwnerRules, and a new child is placed according to that order.
TEST(MergeContainerChildren, InsertionPointsOfSharingRules) {
    const auto rules = [](std::string_view body) {
        return "<SharingRules xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
               std::string(body) + "</SharingRules>\n";
    };
    const auto rule = [](std::string_view tag, std::string_view key) {
        return "<" + std::string(tag) + "><fullName>" + std::string(key) + "</fullName></" +
               std::string(tag) + ">";
    };
    const std::string criteria_guest = rules("    " + rule("sharingCriteriaRules", "C1") +
                                             "\n    " + rule("sharingGuestRules", "G1") + "\n");
    // After the last child of a greater-or-equal tag group, when there is no child of the tag.
    EXPECT_EQ(merge(criteria_guest, "SharingRules",
                    {entry("sharingOwnerRules", "O1", rule("sharingOwnerRules", "O1"))}),
              rules("    " + rule("sharingCriteriaRules", "C1") + "\n    " +
                    rule("sharingGuestRules", "G1") + "\n    " + rule("sharingOwnerRules", "O1") +
                    "\n"));
    // After the last child of the same tag.
    EXPECT_EQ(merge(criteria_guest, "SharingRules",
                    {entry("sharingCriteriaRules", "C2", rule("sharingCriteriaRules", "C2"))}),
              rules("    " + rule("sharingCriteriaRules", "C1") + "\n    " +
                    rule("sharingCriteriaRules", "C2") + "\n    " +
                    rule("sharingGuestRules", "G1") + "\n"));
    // Before the first child of a greater tag, which keeps its place on the next line.
    EXPECT_EQ(merge(rules("    " + rule("sharingOwnerRules", "O1") + "\n"), "SharingRules",
                    {entry("sharingGuestRules", "G1", rule("sharingGuestRules", "G1"))}),
              rules("    " + rule("sharingGuestRules", "G1") + "\n    " +
                    rule("sharingOwnerRules", "O1") + "\n"));
}

// Each entry finds its place among the document's children and the entries placed before it.
TEST(MergeContainerChildren, EachEntrySeesTheEntriesPlacedBeforeIt) {
    const auto rules = [](std::string_view body) {
        return "<SharingRules xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
               std::string(body) + "</SharingRules>\n";
    };
    const auto rule = [](std::string_view tag, std::string_view key, std::string_view label = "") {
        return "<" + std::string(tag) + "><fullName>" + std::string(key) + "</fullName>" +
               std::string(label) + "</" + std::string(tag) + ">";
    };
    const std::string guest = rule("sharingGuestRules", "G1", "<label>new</label>");
    // Tracing the entries in turn: G1 goes before O1; C1 goes before G1; G2 goes after G1; the
    // second G1 replaces the first in place; O2 goes after O1. The result is C1, the new G1, G2,
    // O1, O2.
    EXPECT_EQ(merge(rules("    " + rule("sharingOwnerRules", "O1") + "\n"), "SharingRules",
                    {entry("sharingGuestRules", "G1", rule("sharingGuestRules", "G1")),
                     entry("sharingCriteriaRules", "C1", rule("sharingCriteriaRules", "C1")),
                     entry("sharingGuestRules", "G2", rule("sharingGuestRules", "G2")),
                     entry("sharingGuestRules", "G1", guest),
                     entry("sharingOwnerRules", "O2", rule("sharingOwnerRules", "O2"))}),
              rules("    " + rule("sharingCriteriaRules", "C1") + "\n    " + guest + "\n    " +
                    rule("sharingGuestRules", "G2") + "\n    " + rule("sharingOwnerRules", "O1") +
                    "\n    " + rule("sharingOwnerRules", "O2") + "\n"));
}

// A CR LF document stays CR LF: the separators the merge writes and the line ends inside a
// placed element take the document's line end; an LF document takes LF from a CR LF element.
TEST(MergeContainerChildren, DocumentsKeepTheirLineEnd) {
    const std::string open = "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">";
    const std::string placed = "<labels>\n        <fullName>B</fullName>\n    </labels>";
    EXPECT_EQ(merge(open + "\r\n    " + label("A") + "\r\n</CustomLabels>\r\n", "CustomLabels",
                    {entry("labels", "B", placed)}),
              open + "\r\n    " + label("A") +
                  "\r\n    <labels>\r\n        <fullName>B</fullName>\r\n    </labels>"
                  "\r\n</CustomLabels>\r\n");
    EXPECT_EQ(
        merge(open + "\r\n</CustomLabels>\r\n", "CustomLabels", {entry("labels", "A", label("A"))}),
        open + "\r\n    " + label("A") + "\r\n</CustomLabels>\r\n");
    // The target uses LF, so the CR LF inside the replacement element becomes LF. The element's
    // lack of indentation on its inner line is kept.
    EXPECT_EQ(merge(open + "\n    " + label("A") + "\n</CustomLabels>\n", "CustomLabels",
                    {entry("labels", "A", "<labels>\r\n<fullName>A</fullName></labels>")}),
              open + "\n    <labels>\n<fullName>A</fullName></labels>\n</CustomLabels>\n");
}

// Without a keyed child to anchor on, the entry goes just before the root end tag with a
// four-space indent. Without any end tag, the output equals write_container_document over the
// entry texts.
TEST(MergeContainerChildren, DocumentsWithoutKeyedChildren) {
    // Before the closing tag, on a line of its own.
    EXPECT_EQ(merge(labels(""), "CustomLabels", {entry("labels", "A", label("A"))}),
              labels("    " + label("A") + "\n"));
    // A root with a prefix: its end tag comes from the reader, and nothing else is rewritten.
    const std::string prefixed =
        "<?xml version=\"1.0\"?>\n<!-- mine -->\n<md:CustomLabels "
        "xmlns:md=\"http://soap.sforce.com/2006/04/metadata\">\n  <md:labels><md:value>x"
        "</md:value></md:labels>\n</md:CustomLabels>\n";
    const std::string element =
        "<md:labels xmlns:md=\"http://soap.sforce.com/2006/04/metadata\"><md:fullName>A"
        "</md:fullName></md:labels>";
    EXPECT_EQ(merge(prefixed, "CustomLabels", {entry("labels", "A", element)}),
              "<?xml version=\"1.0\"?>\n<!-- mine -->\n<md:CustomLabels "
              "xmlns:md=\"http://soap.sforce.com/2006/04/metadata\">\n  <md:labels><md:value>x"
              "</md:value></md:labels>\n    " +
                  element + "\n</md:CustomLabels>\n");
    // No root end tag: written afresh with every entry.
    const std::vector<ContainerEntry> two = {entry("labels", "A", label("A")),
                                             entry("labels", "B", label("B"))};
    const std::vector<std::string> texts = {label("A"), label("B")};
    // Matching write_container_document exactly shows that a blank target is replaced, not kept
    // ahead of the new document.
    EXPECT_EQ(merge("", "CustomLabels", two), write_container_document("CustomLabels", texts));
    EXPECT_EQ(merge(" \n", "CustomLabels", two), write_container_document("CustomLabels", texts));
    EXPECT_EQ(merge("<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
                    "CustomLabels", two),
              write_container_document("CustomLabels", texts));
}

// Every failure returns an error with the path and no text. An entry whose key is empty or whose
// tag differs changes the number of keyed children and is caught by that count check. Faults in
// the target itself, such as the wrong root, a doctype, bad UTF-8 or a NUL, fail the merge before
// anything is placed.
TEST(MergeContainerChildren, FailsWithoutProducingText) {
    struct Case {
        std::string target;
        ContainerEntry entry;
        std::string detail;
    };
    // The NUL case builds its string with an explicit length of 8 so the NUL stays in. A NUL
    // inside a comment is refused even though comments are otherwise passed over.
    const Case cases[] = {
        {labels(label("A")), entry("labels", "B", "<labels><fullName></fullName></labels>"),
         "the merged container document lost or gained a child"},
        {labels(label("A")), entry("labels", "B", "<other><fullName>B</fullName></other>"),
         "the merged container document lost or gained a child"},
        {labels(label("A")), entry("labels", "B", "<labels><fullName>B</fullName>"), ""},
        {"<SharingRules xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         entry("labels", "A", label("A")), "root element must be CustomLabels"},
        {"<!DOCTYPE CustomLabels>" + labels(""), entry("labels", "A", label("A")),
         "doctype is not allowed"},
        {"<!-- only -->", entry("labels", "A", label("A")),
         "document has no CustomLabels root element"},
        {labels(label("\xff")), entry("labels", "A", label("A")),
         "invalid utf-8 sequence of 1 bytes from index 120"},
        {labels(std::string("<!--\0-->", 8)), entry("labels", "A", label("A")),
         "the document holds a NUL character at byte 106"},
    };
    for (const Case& c : cases) {
        auto merged = merge_container_children(c.target, "CustomLabels",
                                               std::vector<ContainerEntry>{c.entry}, "the/path");
        ASSERT_FALSE(merged.has_value()) << c.target;
        EXPECT_EQ(merged.error().path, "the/path");
        if (!c.detail.empty()) {
            EXPECT_EQ(merged.error().detail, c.detail) << c.target;
        }
    }
}

} // namespace
} // namespace wrenfold::merging
