/*
 * Unit tests for the pull reader and the reference decoders. Most tests turn a run into a compact
 * trace: one letter per event kind plus its content, ending with "$" or with the first error text,
 * while checking that the spans tile the input and hold each event's content. Namespace tests
 * reduce tags to "name=namespace" strings across nested scopes and shadowing. Further tests cover
 * attribute walking, reference decoding and its refusals, the repeated end or error result,
 * bounded work on deep, large and entity-bomb input, and error texts for overlong or invalid
 * names.
 */
#include "metadata/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold::xml {
namespace {

// One letter per kind keeps the expected traces short; "?" is reachable only for a value outside
// the enumeration.
const char* kind_code(XmlEventKind kind) {
    switch (kind) {
    case XmlEventKind::StartTag:
        return "S";
    case XmlEventKind::EndTag:
        return "E";
    case XmlEventKind::EmptyElementTag:
        return "M";
    case XmlEventKind::Text:
        return "T";
    case XmlEventKind::CData:
        return "C";
    case XmlEventKind::Comment:
        return "!";
    case XmlEventKind::XmlDeclaration:
        return "D";
    case XmlEventKind::ProcessingInstruction:
        return "P";
    case XmlEventKind::DocumentType:
        return "Y";
    case XmlEventKind::Reference:
        return "R";
    case XmlEventKind::EndOfInput:
        return "$";
    }
    return "?";
}

struct Trace {
    // Holds each event's letter and content, or a trailing "error: " with the first error's text
    // after the events that came before it.
    std::string events; // "S(a) T(x) E(a) $" or "... error: <text>"
    // Cleared if any span fails to follow the previous one, leaves the input, or fails to contain
    // its content.
    bool spans_tile = true;
};

// Runs the reader to the end and checks, for every event, that its span starts where the
// previous one ended and that the content lies inside the span.
Trace trace(std::string_view input) {
    Trace out;
    XmlReader reader(input);
    // A leading byte order mark is skipped, so the first event starts at byte 3.
    std::size_t expected_begin = input.starts_with("\xef\xbb\xbf") ? 3 : 0;
    // Caps the run at 10000 events, so a reader that never reaches EndOfInput ends with "no end"
    // instead of hanging the test.
    for (int guard = 0; guard < 10000; ++guard) {
        auto event = reader.next();
        if (!event) {
            out.events += "error: " + event.error().text();
            return out;
        }
        if (event->begin != expected_begin || event->end < event->begin ||
            event->end > input.size()) {
            out.spans_tile = false;
        }
        // Empty content is not checked, since an empty view's data pointer need not point into the
        // span.
        if (!event->content.empty() &&
            (event->content.data() < input.data() + event->begin ||
             event->content.data() + event->content.size() > input.data() + event->end)) {
            out.spans_tile = false;
        }
        expected_begin = event->end;
        out.events += kind_code(event->kind);
        if (event->kind == XmlEventKind::EndOfInput) {
            // The EndOfInput event must end at the input size, so the tiling covered every byte.
            if (event->end != input.size())
                out.spans_tile = false;
            return out;
        }
        // For example, "<a>x</a>" traces as "S(a) T(x) E(a) $".
        out.events += "(" + std::string(event->content) + ") ";
    }
    out.events += "no end";
    return out;
}

// "name=namespace" for each event `keep` picks, in document order: the namespace as "none",
// "undeclared" or its URI.
std::vector<std::string> tag_namespaces(std::string_view document, bool (*keep)(const XmlEvent&)) {
    std::vector<std::string> got;
    XmlReader reader(document);
    while (true) {
        auto event = reader.next();
        if (!event) {
            ADD_FAILURE() << event.error().text();
            return got;
        }
        if (event->kind == XmlEventKind::EndOfInput)
            return got;
        if (!keep(*event))
            continue;
        std::string ns;
        switch (event->ns.kind) {
        case NamespaceKind::Unbound:
            ns = "none";
            break;
        case NamespaceKind::UndeclaredPrefix:
            ns = "undeclared";
            break;
        case NamespaceKind::Bound:
            ns = std::string(event->ns.uri);
            break;
        }
        got.push_back(std::string(event->name) + "=" + ns);
    }
}

// Two cases show contrasts: a start tag's content keeps whitespace before '>' while an end tag's
// content is only its name, and a second byte order mark becomes text. Also, unknown and zero
// references are reported as references without checks; only decode_reference refuses them. Error
// offsets give where the construct starts or, inside a tag, the offending byte. In "<a
// b='1'c='2'/>", byte 8 is the 'c' that lacks preceding whitespace.
TEST(XmlReader, ReportsEveryConstructAsItsOwnEvent) {
    struct Case {
        std::string_view input;
        std::string_view events;
    };
    const Case cases[] = {
        {"", "$"},
        {"\xef\xbb\xbf", "$"},
        {"\xef\xbb\xbf\xef\xbb\xbf<a/>", "T(\xef\xbb\xbf) M(a) $"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
         "D(xml version=\"1.0\" encoding=\"UTF-8\") $"},
        {"<?xml-stylesheet href='a'?><a/>", "P(xml-stylesheet href='a') M(a) $"},
        {"<a>x</a>", "S(a) T(x) E(a) $"},
        {"<a >  </a >", "S(a ) T(  ) E(a) $"},
        {"<a b='1' c = \"2\"/>", "M(a b='1' c = \"2\") $"},
        {"<a><b/></a>", "S(a) M(b) E(a) $"},
        {"<a>A&amp;B&#x41;&#65;</a>", "S(a) T(A) R(amp) T(B) R(#x41) R(#65) E(a) $"},
        {"<a>&unknown;&#0;</a>", "S(a) R(unknown) R(#0) E(a) $"},
        {"<a><![CDATA[<&>]]></a>", "S(a) C(<&>) E(a) $"},
        {"<a><!-- -- < & --></a>", "S(a) !( -- < & ) E(a) $"},
        {"<!DOCTYPE a [<!ENTITY x \"]>\"> <!-- ]> --> ]><a/>",
         "Y(DOCTYPE a [<!ENTITY x \"]>\"> <!-- ]> --> ]) M(a) $"},
        {"<a/><!DOCTYPE b SYSTEM \"x>y\">", "M(a) Y(DOCTYPE b SYSTEM \"x>y\") $"},
        {"<a>\r\n x > y\r</a>", "S(a) T(\r\n x > y\r) E(a) $"},
        {"<a/><b/>tail", "M(a) M(b) T(tail) $"},
        // Tolerant end of input: open elements are the caller's business.
        {"<a><b>text", "S(a) S(b) T(text) $"},
        {"<a:b xmlns:a='u'></a:b>", "S(a:b xmlns:a='u') E(a:b) $"},
        // Faults.
        {"</a>", "error: end tag </a> has no open element at byte 0"},
        {"<a></b>", "S(a) error: end tag </b> does not match the open element <a> at byte 3"},
        {"<a>x & y</a>", "S(a) T(x ) error: '&' without a closing ';' at byte 5"},
        {"<a>&amp</a>", "S(a) error: '&' without a closing ';' at byte 3"},
        {"<a>&;</a>", "S(a) error: '&' without a closing ';' at byte 3"},
        {"<a", "error: unexpected end of input inside a tag at byte 0"},
        {"<a b='1", "error: unexpected end of input inside a tag at byte 0"},
        {"<a></a", "S(a) error: unexpected end of input inside a tag at byte 3"},
        {"<", "error: unexpected end of input inside a tag at byte 0"},
        {"<!-- x", "error: unexpected end of input inside a comment at byte 0"},
        {"<![CDATA[x", "error: unexpected end of input inside a CDATA section at byte 0"},
        {"<?pi x", "error: unexpected end of input inside a processing instruction at byte 0"},
        {"<!DOCTYPE a [", "error: unexpected end of input inside a document type declaration at "
                          "byte 0"},
        {"<!-", "error: unexpected end of input inside markup at byte 0"},
        {"<!ELEMENT a>", "error: malformed markup at byte 0"},
        {"< a/>", "error: malformed tag at byte 0"},
        {"<a b='1'c='2'/>", "error: malformed tag at byte 8"},
        {"<a b/>", "error: malformed tag at byte 4"},
        {"<a b=1/>", "error: malformed tag at byte 5"},
        {"<a b='<'/>", "error: '<' in an attribute value at byte 6"},
        {"<a b='&x'/>", "error: '&' without a closing ';' at byte 6"},
        {"<a/ >", "error: malformed tag at byte 2"},
        {"<a></ a>", "S(a) error: malformed end tag at byte 3"},
        {"<a></a x>", "S(a) error: malformed end tag at byte 3"},
        {"<a xmlns:p=''/>", "error: malformed namespace declaration at byte 3"},
    };
    for (const auto& c : cases) {
        const auto got = trace(c.input);
        EXPECT_EQ(got.events, c.events) << "input: " << c.input;
        EXPECT_TRUE(got.spans_tile) << "input: " << c.input;
    }
}

// After the end every call returns EndOfInput again. After an error the same error comes back,
// even though "<b/>" follows and could be read.
TEST(XmlReader, KeepsReportingTheEndAndTheFirstError) {
    XmlReader done("<a/>");
    ASSERT_TRUE(done.next());
    for (int i = 0; i < 3; ++i) {
        auto event = done.next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, XmlEventKind::EndOfInput);
    }
    XmlReader broken("</a><b/>");
    const auto first = broken.next();
    ASSERT_FALSE(first);
    const auto again = broken.next();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), first.error().text());
    EXPECT_EQ(first.error().offset, 0u);
}

// q:c is undeclared because q is bound only inside x. After x closes, p is urn:p again. The s URI,
// written with a reference, is decoded to "a&b", and the xml prefix resolves without any
// declaration.
TEST(XmlReader, ResolvesNamespacesInScope) {
    // Each line: the tag names in order with the namespace each resolves to.
    constexpr std::string_view document =
        "<r xmlns='urn:d' xmlns:p='urn:p'>"
        "<a/>"
        "<p:b/>"
        "<q:c/>"
        "<x xmlns='' xmlns:p='urn:inner' xmlns:q='urn:q'><y/><p:z/><q:w/></x>"
        "<p:v/>"
        "<q:u/>"
        "<s xmlns='a&amp;b'/>"
        "<xml:t/>"
        "</r>";
    // Keeps every tag except end tags other than x's, which shows that an end tag resolves in its
    // element's scope before that element's declarations are dropped.
    const std::vector<std::string> got = tag_namespaces(document, [](const XmlEvent& event) {
        return event.kind != XmlEventKind::EndTag || event.name == "x";
    });
    const std::vector<std::string> expected = {
        "r=urn:d",
        "a=urn:d",
        "p:b=urn:p",
        "q:c=undeclared",
        "x=none",
        "y=none",
        "p:z=urn:inner",
        "q:w=urn:q",
        "x=none",
        "p:v=urn:p",
        "q:u=undeclared",
        "s=a&b",
        "xml:t=http://www.w3.org/XML/1998/namespace",
    };
    EXPECT_EQ(got, expected);
}

TEST(XmlReader, ReadsPlainTagsAndLongNamesAsAnyOtherTag) {
    // Tags without attributes and names longer than 16 bytes take shorter paths through the
    // reader; they must resolve and match exactly as the others do, also once a default
    // namespace declared in between has gone out of scope again.
    constexpr std::string_view document =
        "<r xmlns='urn:d'><a><x xmlns='urn:x'><b></b></x><c></c>"
        "<a_name_longer_than_16:q_and_more xmlns:a_name_longer_than_16='urn:long'>"
        "</a_name_longer_than_16:q_and_more >"
        "<\xc3\xa9l\xc3\xa9ment_with_accents_and_length></"
        "\xc3\xa9l\xc3\xa9ment_with_accents_and_length>"
        "</a></r>";
    // b inherits urn:x from x, and c gets urn:d back once x has closed. The accented name is
    // counted in bytes, which takes it past the long-name length.
    const std::vector<std::string> got = tag_namespaces(
        document, [](const XmlEvent& event) { return event.kind == XmlEventKind::StartTag; });
    EXPECT_EQ(got,
              (std::vector<std::string>{"r=urn:d", "a=urn:d", "x=urn:x", "b=urn:x", "c=urn:d",
                                        "a_name_longer_than_16:q_and_more=urn:long",
                                        "\xc3\xa9l\xc3\xa9ment_with_accents_and_length=urn:d"}));

    // End tags that share the open element's first bytes are still told apart from it.
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    // The end tag either differs only in its last byte, is one byte longer, or is a prefix of the
    // open name. Each must still be refused.
    const Case cases[] = {
        {"<abcdefghijklmnopq></abcdefghijklmnopr>",
         "end tag </abcdefghijklmnopr> does not match the open element <abcdefghijklmnopq> at "
         "byte 19"},
        {"<abcdefghijklmnopq></abcdefghijklmnopqr>",
         "end tag </abcdefghijklmnopqr> does not match the open element <abcdefghijklmnopq> at "
         "byte 19"},
        {"<abc></ab>", "end tag </ab> does not match the open element <abc> at byte 5"},
        {"<abc></abc", "unexpected end of input inside a tag at byte 5"},
        {"<abc></abc x>", "malformed end tag at byte 5"},
    };
    for (const Case& c : cases) {
        // The expected trace is built from the input: the start tag's content is the text between
        // the first '<' and the first '>'. For example, "<abc></ab>" expects "S(abc) error: ...".
        // Offset 19 is where the end tag starts after the 19-byte start tag.
        EXPECT_EQ(trace(c.input).events, "S(" +
                                             std::string(c.input.substr(1, c.input.find('>') - 1)) +
                                             ") error: " + std::string(c.error))
            << c.input;
    }
}

TEST(XmlReader, WalksAttributes) {
    // Covers a prefixed name, spaces around '=', a newline before an attribute and an empty value.
    // Values come back raw, so "&amp;" is not expanded.
    XmlReader reader("<a x='1' p:y = \"two &amp; 3\"\n z=''/>");
    auto tag = reader.next();
    ASSERT_TRUE(tag);
    AttributeCursor cursor(*tag);
    std::vector<std::string> got;
    while (auto attribute = cursor.next()) {
        got.push_back(std::string(attribute->name) + "=" + std::string(attribute->raw_value));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"x=1", "p:y=two &amp; 3", "z="}));
    EXPECT_EQ(tag->local_name(), "a");
}

TEST(XmlReader, DecodesReferences) {
    struct Case {
        std::string_view name;
        std::string_view decoded; // empty: refused with `error`
        std::string_view error;
    };
    // Refusals cover an upper-case X, zero, a surrogate, a value past the Unicode maximum, a value
    // too long for any integer, missing digits, a sign, a letter in a decimal reference, and
    // entity names that differ in case.
    const Case cases[] = {
        {"lt", "<", ""},
        {"gt", ">", ""},
        {"amp", "&", ""},
        {"apos", "'", ""},
        {"quot", "\"", ""},
        {"#65", "A", ""},
        {"#x41", "A", ""},
        {"#x1F600", "\xf0\x9f\x98\x80", ""},
        {"#xe9", "\xc3\xa9", ""},
        {"#x10FFFF", "\xf4\x8f\xbf\xbf", ""},
        {"#X41", "", "invalid character reference &#X41;"},
        {"#0", "", "invalid character reference &#0;"},
        {"#x0", "", "invalid character reference &#x0;"},
        {"#xD800", "", "invalid character reference &#xD800;"},
        {"#x110000", "", "invalid character reference &#x110000;"},
        {"#99999999999999999999", "", "invalid character reference &#99999999999999999999;"},
        {"#", "", "invalid character reference &#;"},
        {"#x", "", "invalid character reference &#x;"},
        {"#-1", "", "invalid character reference &#-1;"},
        {"#+1", "", "invalid character reference &#+1;"},
        {"#1a", "", "invalid character reference &#1a;"},
        {"nbsp", "", "unknown entity: nbsp"},
        {"AMP", "", "unknown entity: AMP"},
    };
    for (const auto& c : cases) {
        // Starting `out` with "pre" shows that decoding appends rather than replaces.
        std::string out = "pre";
        const auto result = decode_reference(c.name, out);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name;
            EXPECT_EQ(out, "pre" + std::string(c.decoded)) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().text(), c.error);
        }
    }
    std::string text;
    ASSERT_TRUE(decode_text("a&lt;b&#x3e;c", text));
    EXPECT_EQ(text, "a<b>c");
    // A '&' with no closing ';' fails. `text` is not cleared between calls, so only success or
    // failure is checked here.
    EXPECT_FALSE(decode_text("a & b", text));
    EXPECT_EQ(decode_text("&bogus;", text).error().kind, ReferenceError::Kind::UnknownEntity);
}

TEST(XmlReader, HostileInputStaysLinearAndFlat) {
    // 100,000 nested elements: no recursion, and the stack is the only thing that grows.
    {
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += "<e>";
        for (int i = 0; i < 100000; ++i)
            deep += "</e>";
        XmlReader reader(deep);
        std::size_t events = 0;
        std::size_t max_depth = 0;
        for (;;) {
            auto event = reader.next();
            ASSERT_TRUE(event);
            if (event->kind == XmlEventKind::EndOfInput)
                break;
            ++events;
            // depth() counts open elements, peaking at 100000. The 200000 events are one start and
            // one end per element.
            max_depth = std::max(max_depth, reader.depth());
        }
        EXPECT_EQ(events, 200000u);
        EXPECT_EQ(max_depth, 100000u);
    }
    // 50 MB of text is one event viewing the input.
    {
        std::string big = "<a>";
        // 50u << 20 is 52,428,800 bytes of text.
        big.append(50u << 20, 'x');
        big += "</a>";
        XmlReader reader(big);
        ASSERT_TRUE(reader.next());
        auto text = reader.next();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->kind, XmlEventKind::Text);
        EXPECT_EQ(text->content.size(), 50u << 20);
        // The text event's content points into the input right after "<a>", so the large text is
        // viewed, not copied.
        EXPECT_EQ(text->content.data(), big.data() + 3);
    }
    // Billion laughs: the declarations are one event, the references stay references.
    {
        // Nine levels of entities, each referring ten times to the one before, would expand to
        // 10^9 copies if any expansion happened.
        std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
        for (int i = 1; i <= 9; ++i) {
            laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
            for (int k = 0; k < 10; ++k)
                laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
            laughs += "\">";
        }
        laughs += "]><lolz>&lol9;</lolz>";
        // The trace of the whole document starts with the XML declaration event.
        EXPECT_EQ(trace(laughs).events.substr(0, 2), "D(");
        XmlReader reader(laughs);
        ASSERT_TRUE(reader.next());
        auto doctype = reader.next();
        ASSERT_TRUE(doctype);
        EXPECT_EQ(doctype->kind, XmlEventKind::DocumentType);
        // Skips the <lolz> start tag; the next event is the reference itself, left unexpanded.
        ASSERT_TRUE(reader.next());
        auto reference = reader.next();
        ASSERT_TRUE(reference);
        EXPECT_EQ(reference->kind, XmlEventKind::Reference);
        EXPECT_EQ(reference->content, "lol9");
    }
    // Many nested prefix declarations stay cheap to resolve (one hash lookup per tag).
    {
        // 20000 nested, never-closed elements each bind their own prefix to "u". Every tag must
        // resolve to it, and the reader's tolerant end means no end tags are needed.
        std::string prefixes;
        for (int i = 0; i < 20000; ++i) {
            prefixes += "<p" + std::to_string(i) + ":e xmlns:p" + std::to_string(i) + "='u'>";
        }
        XmlReader reader(prefixes);
        std::size_t bound = 0;
        for (;;) {
            auto event = reader.next();
            ASSERT_TRUE(event);
            if (event->kind == XmlEventKind::EndOfInput)
                break;
            bound += event->ns.is("u") ? 1 : 0;
        }
        EXPECT_EQ(bound, 20000u);
    }
}

TEST(XmlReader, ShowsNamesInErrorsAsValidShortText) {
    std::string long_name(1000, 'n');
    const std::string document = "<a></" + long_name + ">";
    XmlReader reader(document);
    ASSERT_TRUE(reader.next());
    const auto error = reader.next();
    ASSERT_FALSE(error);
    // The 1000-byte name is cut, so the error text stays under 300 bytes.
    EXPECT_LT(error.error().text().size(), 300u);
    // The invalid byte is replaced and the valid bytes around it are kept.
    EXPECT_EQ(printable_name("a\xff"
                             "b"),
              "a\xef\xbf\xbd"
              "b");
}

} // namespace
} // namespace wrenfold::xml
