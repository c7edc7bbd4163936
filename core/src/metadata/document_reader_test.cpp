/*
 * Exercises read_document_properties, which checks a metadata document's root element name and
 * namespace and returns the trimmed, decoded text of wanted direct children of the root. It also
 * covers the helpers it is built on: line ending and white space normalisation, entity and CDATA
 * decoding, byte order mark skipping and namespace-aware local names. Most tests are tables
 * pairing an input with the expected sorted entries or error detail, and each failing row reports
 * its own input. read_value_set_name is tested the same way, but its rules differ: an empty
 * document, or one left open, is an error there, while read_document_properties accepts both.
 */
#include "metadata/document_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace wrenfold {
namespace {

// The opening tag is 62 bytes long, and byte offsets in the expected errors count from its start.
// In doc("<label>L</labelx>") the 7-byte "<label>" and "L" end at byte 70, which is where the
// mismatched end tag begins.
constexpr std::string_view open_root =
    "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\">";

// The default namespace declared by the root makes every unprefixed child a root-namespace child.
std::string doc(std::string_view body) {
    return std::string(open_root) + std::string(body) + "</CustomObject>";
}

// Sorted "name=value" entries, or "error: <text>".
std::string properties_of(std::string_view text) {
    // Only these three names are collected. Anything else, such as fullName, is skipped, and its
    // entity references are not decoded, so bad references there raise no error.
    static constexpr std::string_view wanted[] = {"label", "description", "status"};
    auto result = read_document_properties(text, "/p/Thing.object-meta.xml", "CustomObject",
                                           metadata_api_namespace, wanted);
    if (!result)
        return "error: " + result.error().text();
    // Copied into an ordered map so the output string does not depend on the iteration order of
    // the returned properties.
    std::map<std::string, std::string> sorted(result->begin(), result->end());
    std::string out;
    for (const auto& [name, value] : sorted)
        out += "[" + name + "=" + value + "]";
    return out;
}

// The path is the one properties_of passes in; the rest of each expected error comes from the
// table.
constexpr std::string_view error_prefix = "error: Invalid custom field metadata in "
                                          "/p/Thing.object-meta.xml: ";

TEST(ReadDocumentProperties, FollowsTheReadingRules) {
    struct Case {
        std::string input;
        std::string expected; // entries, or the detail after error_prefix when it starts with "!"
    };
    const std::string ns = "xmlns=\"http://soap.sforce.com/2006/04/metadata\"";
    // The first occurrence of a wanted child wins, even when a later duplicate holds an unknown
    // entity. Only direct children in the root's namespace count, so a child with a foreign
    // prefix, one that resets xmlns to empty, or one nested in another element is ignored. Text of
    // elements nested inside a wanted child is joined, and CDATA is kept verbatim. A second root
    // after the first is checked, and its wanted children are read too. Decoding errors are raised
    // only for wanted children.
    const Case cases[] = {
        {"", ""},
        {"<?xml version=\"1.0\"?>", ""},
        {"\xef\xbb\xbf" + doc("<label>L</label>"), "[label=L]"},
        // Tolerant end: completed children are kept, an open wanted child contributes nothing.
        {std::string(open_root) + "<label>L</label><description>cut", "[label=L]"},
        {std::string(open_root) + "<label>L</label><description>cut</descr", "!unexpected end of "
                                                                             "input inside a tag "
                                                                             "at byte 94"},
        {"<CustomObject><label>L</label></CustomObject>", "!root element must be CustomObject"},
        {"<CustomField " + ns + "/>", "!root element must be CustomObject"},
        {"<m:CustomObject xmlns:m=\"urn:other\"/>", "!root element must be CustomObject"},
        {"<CustomObject " + ns + "/>", ""},
        {doc("<label/>"), "[label=]"},
        {doc("<label></label>"), "[label=]"},
        {doc("<label>  A\r\nB </label>"), "[label=A\nB]"},
        {doc("<label>a\rb\r\n\r\nc</label>"), "[label=a\nb\n\nc]"},
        {doc("<label>\xc2\xa0\xe3\x80\x80 x\xe2\x80\xa8</label>"), "[label=x]"},
        {doc("<description>a<b>x</b>c</description>"), "[description=axc]"},
        {doc("<description><![CDATA[a<b&amp;]]></description>"), "[description=a<b&amp;]"},
        {doc("<label>&amp;&#x41;&#65;</label>"), "[label=&AA]"},
        {doc("<label>&#X41;</label>"), "!invalid character reference &#X41;"},
        {doc("<label>&#0;</label>"), "!invalid character reference &#0;"},
        {doc("<label>&nbsp;</label>"), "!unknown entity: nbsp"},
        {doc("<other>&nbsp;&#0;</other><label>ok</label>"), "[label=ok]"},
        {doc("&nbsp;<label>ok</label>"), "[label=ok]"},
        {doc("<label>first</label><label>&nbsp;</label>"), "[label=first]"},
        {doc("<label/><label>second</label>"), "[label=]"},
        {doc("<o:label xmlns:o=\"urn:o\">no</o:label><label>yes</label>"), "[label=yes]"},
        {doc("<label xmlns=\"\">no</label>"), ""},
        {doc("<x><label>nested</label></x>"), ""},
        {doc("<status>\n   Active\n</status>"), "[status=Active]"},
        {doc("<fullName>not wanted</fullName>"), ""},
        {doc("") + "<Other/>", "!root element must be CustomObject"},
        {doc("") + "<CustomObject " + ns + "><label>again</label></CustomObject>", "[label=again]"},
        {"<!DOCTYPE x>" + doc("<label>L</label>"), "!doctype is not allowed"},
        {doc("<label>L</label>") + "<!DOCTYPE x>", "!doctype is not allowed"},
        {doc("<label>L</labelx>"), "!end tag </labelx> does not match the open element <label> "
                                   "at byte 70"},
        {doc("<label>a & b</label>"), "!'&' without a closing ';' at byte 71"},
    };
    for (const auto& c : cases) {
        // A leading "!" marks an error row. The marker is dropped and error_prefix put in front,
        // because properties_of returns the full error text.
        const std::string expected = c.expected.starts_with("!")
                                         ? std::string(error_prefix) + c.expected.substr(1)
                                         : c.expected;
        // Streaming the input names the failing row, since the table rows carry no labels.
        EXPECT_EQ(properties_of(c.input), expected) << c.input;
    }
}

// The tooling namespace on the root is accepted in place of the Metadata API one, but wanted
// children must share the root's actual namespace.
TEST(ReadDocumentProperties, ToolingNamespaceCountsAsTheMetadataNamespace) {
    static constexpr std::string_view wanted[] = {"apiVersion", "status"};
    // Unlike properties_of, this returns only the error detail, without the path prefix.
    const auto read = [&](std::string_view text, std::string_view expected_namespace) {
        auto result = read_document_properties(text, "A.cls-meta.xml", "ApexClass",
                                               expected_namespace, wanted);
        if (!result)
            return "error: " + result.error().detail;
        std::map<std::string, std::string> sorted(result->begin(), result->end());
        std::string out;
        for (const auto& [name, value] : sorted)
            out += "[" + name + "=" + value + "]";
        return out;
    };
    const std::string tooling = "xmlns=\"urn:metadata.tooling.soap.sforce.com\"";
    // As real projects write it: the children in the tooling namespace too.
    EXPECT_EQ(read("<ApexClass " + tooling +
                       " fqn=\"A\"><apiVersion>64.0</apiVersion>"
                       "<status>Active</status></ApexClass>",
                   metadata_api_namespace),
              "[apiVersion=64.0][status=Active]");
    // Children are taken in the root's own namespace, not in the other accepted one.
    EXPECT_EQ(read("<t:ApexClass xmlns:t=\"urn:metadata.tooling.soap.sforce.com\" "
                   "xmlns=\"http://soap.sforce.com/2006/04/metadata\"><apiVersion>1.0"
                   "</apiVersion><t:status>Active</t:status></t:ApexClass>",
                   metadata_api_namespace),
              "[status=Active]");
    // Any other namespace still fails, and the tooling namespace stands in only for the
    // Metadata API one.
    EXPECT_EQ(read("<ApexClass xmlns=\"urn:metadata.tooling.soap.sforce.com/x\"/>",
                   metadata_api_namespace),
              "error: root element must be ApexClass");
    // A namespace that merely resembles the tooling one is rejected.
    EXPECT_EQ(read("<ApexClass xmlns=\"urn:tooling.soap.sforce.com\"/>", metadata_api_namespace),
              "error: root element must be ApexClass");
    // When product_bundle_namespace is expected, the tooling namespace is no substitute, so the
    // root fails.
    EXPECT_EQ(read("<ApexClass " + tooling + "/>", product_bundle_namespace),
              "error: root element must be ApexClass");
}

// Real projects keep invocable action extensions under a shorter root, which the CLI reads; the
// other spelling counts for that type alone, and a failure names the catalogue's root.
TEST(ReadDocumentProperties, TheRootSpellingRealFilesOfATypeCarryPasses) {
    const std::string ns = "xmlns=\"http://soap.sforce.com/2006/04/metadata\"";
    // An empty wanted list makes this a pure root check: it returns "ok" on success, otherwise the
    // error detail alone.
    const auto detail = [](std::string_view text, std::string_view root) {
        auto read = read_document_properties(text, "x", root, metadata_api_namespace, {});
        return read ? std::string("ok") : read.error().detail;
    };
    // The short root spelling passes only when the Metadata API namespace is declared, as the row
    // after the next shows.
    EXPECT_EQ(detail("<InvocableActionExt " + ns + "/>", "InvocableActionExtension"), "ok");
    EXPECT_EQ(detail("<InvocableActionExtension " + ns + "/>", "InvocableActionExtension"), "ok");
    EXPECT_EQ(detail("<InvocableActionExt/>", "InvocableActionExtension"),
              "root element must be InvocableActionExtension");
    // A different shortening of the name does not count.
    EXPECT_EQ(detail("<InvocableAction " + ns + "/>", "InvocableActionExtension"),
              "root element must be InvocableActionExtension");
    // For another expected type the short spelling is just a wrong root, and the error names the
    // type that was asked for.
    EXPECT_EQ(detail("<InvocableActionExt " + ns + "/>", "Flow"), "root element must be Flow");
}

// With nothing wanted, the result is an empty map, yet a wrong root still yields an error rather
// than an empty success.
TEST(ReadDocumentProperties, EmptyWantedSetCollectsNothingButStillChecks) {
    auto ok = read_document_properties(doc("<label>L</label>"), "x", "CustomObject",
                                       metadata_api_namespace, {});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->empty());
    auto bad = read_document_properties("<Flow/>", "x", "CustomObject", metadata_api_namespace, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail, "root element must be CustomObject");
}

// Documents built to exhaust memory or stack: entity expansion, deep nesting and a huge text node.
TEST(ReadDocumentProperties, HostileDocuments) {
    static constexpr std::string_view wanted[] = {"label"};
    const auto read = [&](const std::string& text) {
        return read_document_properties(text, "h.xml", "CustomObject", metadata_api_namespace,
                                        wanted);
    };
    // Billion laughs never gets past its declarations.
    std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Nine entities each refer ten times to the one before, so lol9 would expand to 10^9 copies of
    // "lol". The doctype is refused before any of it is expanded.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        }
        laughs += "\">";
    }
    laughs += "]>" + doc("<label>&lol9;</label>");
    EXPECT_EQ(read(laughs).error().detail, "doctype is not allowed");
    // Without the declaration the reference is just unknown.
    EXPECT_EQ(read(doc("<label>&lol9;</label>")).error().detail, "unknown entity: lol9");

    // 100,000 nested elements inside a wanted child: their text is the child's text.
    std::string deep = std::string(open_root) + "<label>";
    // 100,000 levels sit inside a wanted child. The expected value shows their text is joined into
    // the child's value and the depth causes no failure.
    for (int i = 0; i < 100000; ++i)
        deep += "<e>";
    deep += "x";
    for (int i = 0; i < 100000; ++i)
        deep += "</e>";
    deep += "</label></CustomObject>";
    auto nested = read(deep);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->at("label"), "x");

    // A 50 MB text node is collected whole.
    std::string big = std::string(open_root) + "<label>";
    // 50u << 20 is 52,428,800 bytes of 'y', and all of them must come back as the label value.
    big.append(50u << 20, 'y');
    big += "</label></CustomObject>";
    auto large = read(big);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->at("label").size(), 50u << 20);
}

// normalize_line_endings turns CRLF and lone CR into LF and trims white space at both ends,
// including multibyte white space characters.
TEST(DocumentText, NormalizesAndDecodes) {
    EXPECT_EQ(normalize_line_endings("  A\r\nB "), "A\nB");
    // "\r\r\n" becomes two newlines, which the trim then removes entirely.
    EXPECT_EQ(normalize_line_endings("\r\r\n"), "");
    EXPECT_EQ(normalize_line_endings("\xe2\x80\x83x y\xe2\x81\x9f"), "x y");
    // U+200B is not white space.
    EXPECT_EQ(normalize_line_endings("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
    // trim_white_space on its own also strips CR and LF.
    EXPECT_EQ(trim_white_space(" a\r\n"), "a");
    EXPECT_EQ(decode_text_or_empty("a&amp;b&#x42;"), "a&bB");
    // The _or_empty decoders return an empty string on any failure: an unknown entity, a bare '&',
    // or bytes that are not valid UTF-8.
    EXPECT_EQ(decode_text_or_empty("a&bogus;"), "");
    EXPECT_EQ(decode_text_or_empty("a & b"), "");
    EXPECT_EQ(decode_text_or_empty("bad \xff"), "");
    // CDATA text comes back verbatim, with no entity decoding.
    EXPECT_EQ(cdata_text_or_empty("A&B"), "A&B");
    // Repeated byte order marks are all skipped, not just the first.
    EXPECT_EQ(skip_byte_order_marks("\xef\xbb\xbf\xef\xbb\xbfx"), "x");

    // The root uses a prefix bound to the Metadata API namespace, so its local name counts as a
    // metadata name. The child has no prefix and no default namespace is declared, so
    // metadata_local_name rejects it.
    xml::XmlReader reader("<m:a xmlns:m='http://soap.sforce.com/2006/04/metadata'><b\xff/></m:a>");
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(element_local_name(*first), "a");
    EXPECT_EQ(metadata_local_name(first->ns, *first), "a");
    auto second = reader.next();
    ASSERT_TRUE(second);
    // The invalid byte in the child's name is replaced by a three-byte sequence instead of failing
    // the read.
    EXPECT_EQ(qualified_name_local_part(*second), "b\xef\xbf\xbd");
    EXPECT_EQ(metadata_local_name(second->ns, *second), std::nullopt);
}

// An I/O error's text is its message alone, with the cause kept apart. An invalid document error's
// text is "Invalid custom field metadata in <path>: <detail>".
TEST(FieldReadError, Texts) {
    EXPECT_EQ(FieldReadError::io("Could not read flow metadata",
                                 std::make_error_code(std::errc::permission_denied))
                  .text(),
              "Could not read flow metadata");
    EXPECT_EQ(invalid_document_error("/a/b.xml", "doctype is not allowed").text(),
              "Invalid custom field metadata in /a/b.xml: doctype is not allowed");
}

// read_value_set_name returns an error, no value, or the trimmed, decoded text of the first
// valueSetName that sits directly inside a valueSet directly under the root.
TEST(ReadValueSetName, FindsTheFirstDirectValueSetName) {
    const std::string open = "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">";
    const auto field = [&](std::string_view body) {
        return open + std::string(body) + "</CustomField>";
    };
    struct Case {
        std::string input;
        std::string expected; // "none", a value in [], or an error detail after "!"
    };
    // A valueSetName holding child elements gives none rather than joined text, and only the first
    // one counts. The root must be CustomField in the Metadata API namespace, and an empty or
    // unclosed document is an error.
    const Case cases[] = {
        {"", "!document has no root element"},
        {"<?xml version=\"1.0\"?>", "!document has no root element"},
        {field("<valueSet><valueSetName> Colors \n</valueSetName>"
               "<valueSetName>Second</valueSetName></valueSet>"),
         "[Colors]"},
        {"\xef\xbb\xbf\xef\xbb\xbf" + field("<valueSet><valueSetName>X</valueSetName></valueSet>"),
         "[X]"},
        {field("<valueSetName>Outside</valueSetName>"), "none"},
        {field("<valueSet><x><valueSetName>Deeper</valueSetName></x></valueSet>"), "none"},
        {field("<valueSet><valueSetName>A<b/>B</valueSetName></valueSet>"), "none"},
        {field("<valueSet><valueSetName>A<b>c</b>B</valueSetName></valueSet>"), "none"},
        {field("<label>no value set</label>"), "none"},
        {field("<valueSet><valueSetName>A&amp;B&#x43;</valueSetName></valueSet>"), "[A&BC]"},
        {field("<valueSet><valueSetName><![CDATA[A&B]]></valueSetName></valueSet>"), "[A&B]"},
        {field("<valueSet><valueSetName>&nope;</valueSetName></valueSet>"),
         "!unknown entity: nope"},
        {field("<valueSet><o:valueSetName xmlns:o='urn:o'>No</o:valueSetName></valueSet>"), "none"},
        {"<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>", "none"},
        {"<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "!root element must be CustomField"},
        {"<CustomField><valueSet/></CustomField>", "!root element must be CustomField"},
        {open + "<valueSet><valueSetName>V</valueSetName></valueSet>",
         "!document is not properly closed"},
        {"<!DOCTYPE x>" + field(""), "!doctype is not allowed"},
        {field("") + "<!DOCTYPE x>", "!doctype is not allowed"},
        {field("") + "<Other/>", "!root element must be CustomField"},
    };
    for (const auto& c : cases) {
        auto result = read_value_set_name("/p/F.field-meta.xml", c.input);
        std::string got;
        if (!result) {
            got = "!" + result.error().detail;
            // Every error carries the path given to the call.
            EXPECT_EQ(result.error().path, "/p/F.field-meta.xml");
        } else {
            // The result is an expected of an optional, hence the double dereference.
            got = result->has_value() ? "[" + **result + "]" : "none";
        }
        EXPECT_EQ(got, c.expected) << c.input;
    }
}

} // namespace
} // namespace wrenfold
