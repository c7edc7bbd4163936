// Checks the XML reader against libxml2 on well-formed documents: the same elements with the
// same namespaces, the same decoded text, and spans that slice the input back to each event.
#include "metadata/xml_reader.h"

#include <gtest/gtest.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"

namespace wrenfold::xml {
namespace {

// Turns each CRLF pair and each lone CR into one LF. libxml2 hands over character data with line
// ends already normalized, while our reader reports text as written, so both streams pass text
// through this before comparing. For example, "a\r\nb\rc" becomes "a\nb\nc".
std::string normalize_newlines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // Skips the LF of a CRLF pair, so the pair yields one LF rather than two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The element stream: "<local|uri" and ">local|uri" lines, and "text" lines between them.
struct Stream {
    // Each item starts with '<' for a start, '>' for an end or 'T' for text, so text items can be
    // told apart from tag items by their first byte.
    std::vector<std::string> items;
    // Collects text across several callbacks or events until the next tag. A run that libxml2
    // delivers in chunks, or that our reader splits into Text, Reference and CData events, then
    // compares as one item.
    std::string pending;
    // Counts open elements, so text outside the root element can be dropped on both sides.
    int depth = 0;

    // An empty pending buffer adds nothing, so adjacent tags produce no empty text item.
    void flush() {
        if (!pending.empty())
            items.push_back("T" + pending);
        pending.clear();
    }
    void start(std::string_view local, std::string_view uri) {
        flush();
        items.push_back("<" + std::string(local) + "|" + std::string(uri));
        ++depth;
    }
    void end(std::string_view local, std::string_view uri) {
        flush();
        items.push_back(">" + std::string(local) + "|" + std::string(uri));
        --depth;
    }
};

// A null pointer gives an empty view, so an element without a namespace compares equal to our
// reader's empty `uri` for Unbound and UndeclaredPrefix names.
std::string_view as_view(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view{};
}

// The namespace-aware start callback uses only the local name and the namespace URI; prefix,
// namespace declarations and attributes are ignored, so the comparison covers element structure
// and text, not attributes.
void on_start(void* context, const xmlChar* local, const xmlChar*, const xmlChar* uri, int,
              const xmlChar**, int, int, const xmlChar**) {
    static_cast<Stream*>(context)->start(as_view(local), as_view(uri));
}
void on_end(void* context, const xmlChar* local, const xmlChar*, const xmlChar* uri) {
    static_cast<Stream*>(context)->end(as_view(local), as_view(uri));
}
// Drops character data outside the root element, such as whitespace between the prolog and the
// root, just as our_stream does.
void on_characters(void* context, const xmlChar* text, int length) {
    auto* stream = static_cast<Stream*>(context);
    if (stream->depth > 0)
        stream->pending.append(reinterpret_cast<const char*>(text), length);
}

// Returns nullopt when libxml2 rejects the document as not well-formed. Setting `initialized` to
// XML_SAX2_MAGIC makes libxml2 call the namespace-aware startElementNs and endElementNs callbacks.
// CDATA blocks share on_characters, so their content merges into the pending text like plain text.
std::optional<Stream> libxml2_stream(const std::string& document) {
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = on_start;
    handler.endElementNs = on_end;
    handler.characters = on_characters;
    handler.cdataBlock = on_characters;
    Stream stream;
    const int status = xmlSAXUserParseMemory(&handler, &stream, document.data(),
                                             static_cast<int>(document.size()));
    if (status != 0)
        return std::nullopt;
    // Emits any text still pending after the last callback, so the item list is complete.
    stream.flush();
    // Only text items begin with 'T', so tag items are left untouched; normalizing keeps the
    // leading 'T'.
    for (auto& item : stream.items) {
        if (item[0] == 'T')
            item = normalize_newlines(item);
    }
    return stream;
}

// Rebuilds, from an event's kind and content, the exact bytes its span must hold; for example, a
// Reference with content "amp" must span "&amp;". End tags return "" because their content is only
// the name and whitespace may precede '>'; their span is checked separately. The EndOfInput span
// is empty.
std::string raw_of(const XmlEvent& event) {
    const std::string content(event.content);
    switch (event.kind) {
    case XmlEventKind::StartTag:
        return "<" + content + ">";
    case XmlEventKind::EmptyElementTag:
        return "<" + content + "/>";
    case XmlEventKind::Text:
        return content;
    case XmlEventKind::CData:
        return "<![CDATA[" + content + "]]>";
    case XmlEventKind::Comment:
        return "<!--" + content + "-->";
    case XmlEventKind::XmlDeclaration:
    case XmlEventKind::ProcessingInstruction:
        return "<?" + content + "?>";
    case XmlEventKind::DocumentType:
        return "<!" + content + ">";
    case XmlEventKind::Reference:
        return "&" + content + ";";
    case XmlEventKind::EndTag:
    case XmlEventKind::EndOfInput:
        return "";
    }
    return "";
}

// Our stream, with the span checks made on the way.
Stream our_stream(const std::string& document) {
    Stream stream;
    XmlReader reader(document);
    // When the document starts with the byte order mark the reader skips, the first event must
    // begin at byte 3.
    std::size_t expected_begin = document.starts_with("\xef\xbb\xbf") ? 3 : 0;
    while (true) {
        auto event = reader.next();
        EXPECT_TRUE(event) << event.error().text();
        if (!event)
            break;
        // Each event must start exactly where the previous one ended, so the events tile the input
        // with no gap or overlap.
        EXPECT_EQ(event->begin, expected_begin);
        expected_begin = event->end;
        const std::string_view span(document.data() + event->begin, event->end - event->begin);
        // An end tag's span must start with "</" and its name and end with '>'; whatever lies
        // between them is not checked here.
        if (event->kind == XmlEventKind::EndTag) {
            EXPECT_TRUE(span.starts_with("</" + std::string(event->name)) && span.ends_with(">"))
                << span;
        } else {
            EXPECT_EQ(span, raw_of(*event));
        }
        switch (event->kind) {
        case XmlEventKind::StartTag:
            stream.start(event->local_name(), event->ns.uri);
            break;
        case XmlEventKind::EmptyElementTag:
            // An empty-element tag adds both a start and an end item, matching the pair of
            // callbacks libxml2 makes for it.
            stream.start(event->local_name(), event->ns.uri);
            stream.end(event->local_name(), event->ns.uri);
            break;
        case XmlEventKind::EndTag:
            stream.end(event->local_name(), event->ns.uri);
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            // Text is collected only inside the root element, mirroring on_characters.
            if (stream.depth > 0)
                stream.pending += normalize_newlines(event->content);
            break;
        case XmlEventKind::Reference:
            if (stream.depth > 0) {
                // Appends the decoded character to pending text, so "&amp;" compares as "&", as
                // libxml2 expands it.
                EXPECT_TRUE(decode_reference(event->content, stream.pending));
            }
            break;
        default:
            break;
        }
        // The final event must end at the document size, which proves the spans covered the whole
        // input.
        if (event->kind == XmlEventKind::EndOfInput) {
            EXPECT_EQ(event->end, document.size());
            break;
        }
    }
    stream.flush();
    return stream;
}

// Random well-formed documents with the constructs metadata files use, and some they rarely do.
class DocumentGenerator {
public:
    // A fixed seed makes every run generate the same documents, so a failure can be reproduced.
    explicit DocumentGenerator(unsigned seed) : random_(seed) {}

    // A document is an optional byte order mark, declaration and comment, one root element, and an
    // optional trailing processing instruction.
    std::string document() {
        std::string out;
        if (pick(4) == 0)
            out += "\xef\xbb\xbf";
        if (pick(2) == 0)
            out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (pick(4) == 0)
            out += "<!-- leading comment -->\n";
        std::vector<std::string> prefixes;
        element(out, 0, prefixes, true);
        if (pick(3) == 0)
            out += "\n<?done here?>\n";
        return out;
    }

private:
    // Uniform in [0, n-1], so `pick(4) == 0` holds about one time in four; `n` must be at least 1.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    // Appends zero to four pieces: references, CRLF, tabs, multi-byte UTF-8, and '>', ']' and
    // quotes, all of which may stand raw in text.
    void text(std::string& out) {
        static const char* pieces[] = {
            "plain",  " ",     "\n    ", "\r\n",   "\t",     "caf\xc3\xa9", "\xe6\x97\xa5",
            "&amp;",  "&lt;",  "&gt;",   "&quot;", "&apos;", "&#65;",       "&#x1F600;",
            "&#233;", "a > b", "\"q\"",  "'s'",    "]",      "x=1;",        "\xf0\x9f\x98\x80",
        };
        const auto count = pick(5);
        for (std::size_t i = 0; i < count; ++i)
            out += pieces[pick(std::size(pieces))];
    }

    // `prefixes` is the stack of prefixes declared by ancestors. Every exit resizes it back to
    // `declared_before`, which drops this element's declarations just as XML scoping does. A
    // prefixed name is chosen only from that stack, so each generated prefix is in scope. With
    // only four prefix names, nested elements often redeclare one, which exercises shadowing.
    void element(std::string& out, int depth, std::vector<std::string>& prefixes, bool root) {
        std::string name;
        std::string declarations;
        const std::size_t declared_before = prefixes.size();
        // The root always declares a default namespace. One time in five it is xmlns='', so names
        // under it resolve to no namespace.
        if (root || pick(6) == 0) {
            declarations += pick(5) == 0 ? " xmlns=''"
                                         : " xmlns=\"urn:default:" + std::to_string(pick(3)) + "\"";
        }
        if (pick(4) == 0) {
            const std::string prefix = "p" + std::to_string(pick(4));
            declarations +=
                " xmlns:" + prefix + "='urn:" + prefix + ":" + std::to_string(pick(3)) + "'";
            prefixes.push_back(prefix);
        }
        if (!prefixes.empty() && pick(3) == 0)
            name = prefixes[pick(prefixes.size())] + ":";
        static const char* locals[] = {"Profile",     "fieldPermissions",
                                       "field",       "editable",
                                       "layoutItems", "a",
                                       "b.c",         "d-e",
                                       "_f",          "g9"};
        name += locals[pick(std::size(locals))];
        std::string attributes;
        // Attribute values include a reference and a raw '>'. There is a newline between
        // attributes and spaces around '=', all of which the reader's tag scan must accept.
        if (pick(3) == 0)
            attributes += " attr=\"v &amp; w\"\n   other = 'x>y'";
        // The optional space goes before '>' or '/>' and also into the end tag, so end tags with
        // trailing whitespace are covered.
        const std::string space = pick(4) == 0 ? " " : "";
        // Below depth 6, elements are forced to be empty, which bounds nesting and document size.
        if (!root && depth > 6) {
            out += "<" + name + declarations + attributes + space + "/>";
            prefixes.resize(declared_before);
            return;
        }
        if (!root && pick(5) == 0) {
            out += "<" + name + declarations + attributes + space + "/>";
            prefixes.resize(declared_before);
            return;
        }
        out += "<" + name + declarations + attributes + space + ">";
        const auto children = pick(6);
        for (std::size_t i = 0; i < children; ++i) {
            // Each of CDATA, comment and processing instruction comes up one time in eight; the
            // other five in eight recurse into a child element surrounded by text.
            switch (pick(8)) {
            case 0:
                out += "<![CDATA[ <raw> & ]] stuff ]]>";
                break;
            case 1:
                out += "<!-- a comment - with dashes -->";
                break;
            case 2:
                out += "<?pi some data?>";
                break;
            default:
                text(out);
                element(out, depth + 1, prefixes, false);
                text(out);
            }
        }
        out += "</" + name + space + ">";
        prefixes.resize(declared_before);
    }

    std::mt19937 random_;
};

// The ASSERT returns only from this helper, so a document libxml2 rejects is reported and our
// reader is not run on it.
void expect_same_as_libxml2(const std::string& document, const std::string& label) {
    const auto reference = libxml2_stream(document);
    ASSERT_TRUE(reference.has_value()) << "libxml2 refused " << label << ":\n" << document;
    const auto ours = our_stream(document);
    EXPECT_EQ(ours.items, reference->items) << label << ":\n" << document;
}

// Stops at the first failing document so the log shows one counterexample instead of hundreds.
TEST(XmlReaderAgainstLibxml2, AgreesOnGeneratedDocuments) {
    xmlInitParser();
    DocumentGenerator generator(20260412);
    for (int i = 0; i < 400; ++i) {
        expect_same_as_libxml2(generator.document(), "generated document " + std::to_string(i));
        if (HasFailure())
            break;
    }
}

// These cover prefix shadowing, undeclaring the default namespace with xmlns='', CRLF line ends,
// references mixed with CDATA, and a document type declaration without an internal subset.
TEST(XmlReaderAgainstLibxml2, AgreesOnHandWrittenDocuments) {
    const std::string documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
        "    <label>Invoice &amp; Bill</label>\n"
        "    <description><![CDATA[a <b> c]]> and &#x41;&#66;</description>\n"
        "    <fields><fullName>Amount__c</fullName><type>Currency</type></fields>\n"
        "</CustomObject>\n",
        "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
        "  <layoutSections><label xsi:nil=\"true\"/><style>TwoColumnsTopToBottom</style>"
        "</layoutSections>\r\n</Layout>",
        "<a:root xmlns:a='urn:a' xmlns:b='urn:b'><b:x xmlns:a='urn:a2'><a:y/></b:x><a:z/></a:root>",
        "<r xmlns='urn:r'><inner xmlns=''><deep/></inner><back/></r>",
        "<!DOCTYPE r><r>doctype without a subset is still well-formed</r>",
    };
    int index = 0;
    for (const auto& document : documents) {
        expect_same_as_libxml2(document, "hand-written document " + std::to_string(index++));
    }
}

// Walks the fixture project and compares every XML file except symlinks and files whose name
// contains "malformed", which libxml2 would refuse.
TEST(XmlReaderAgainstLibxml2, AgreesOnFixtureFiles) {
    const std::filesystem::path root =
        std::filesystem::path(WRENFOLD_SOURCE_DIR) / "tests" / "fixtures" / "source_project";
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        // `is_regular_file` follows symlinks, so the separate `is_symlink` test is what excludes
        // links to regular files.
        if (!entry.is_regular_file() || entry.is_symlink() || !name.ends_with(".xml") ||
            name.find("malformed") != std::string::npos) {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << file.rdbuf();
        expect_same_as_libxml2(buffer.str(), entry.path().string());
        ++checked;
    }
    // Requiring more than five files keeps a wrong or empty fixture path from passing without
    // checking anything.
    EXPECT_GT(checked, 5);
}

} // namespace
} // namespace wrenfold::xml
