/*
 * Shared helpers for reading and writing format documents. They escape element text and attribute
 * values, reverse exactly the escapes written here, look up attributes by local name while
 * skipping namespace declarations, and pull element events through DocumentEvents. DocumentEvents
 * gathers text, CDATA and references into one buffer between tags and rejects a DOCTYPE.
 * element_name_in_format and end_of_document_error then check namespaces, the root element and the
 * final state.
 */
#include "data/bundle_document_text.h"

#include <fmt/format.h>

#include "metadata/document_reader.h"
#include "metadata/utf8_text.h"

namespace wrenfold::data {
namespace {

// Quotes and whitespace are escaped only when `attribute` is true; in element text they pass
// through unchanged.
void append_xml_escaped(std::string& out, std::string_view text, bool attribute) {
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            if (attribute) {
                out += "&quot;";
            } else {
                out += c;
            }
            break;
        // An XML reader normalises line breaks and tabs in an attribute value to spaces; as
        // character references they read back as they were.
        case '\t':
            out += attribute ? std::string_view("&#9;") : std::string_view("\t");
            break;
        case '\n':
            out += attribute ? std::string_view("&#10;") : std::string_view("\n");
            break;
        case '\r':
            out += attribute ? std::string_view("&#13;") : std::string_view("\r");
            break;
        default:
            out += c;
        }
    }
}

// Scanning resumes after each replacement, so inserted text is never rescanned. For example,
// ("a&amp;b", "&amp;", "&") yields "a&b".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t found = text.find(from, at);
        if (found == std::string::npos) {
            // This copies the tail from `at` to the end once no further match remains.
            out.append(text, at);
            return out;
        }
        out.append(text, at, found - at);
        out.append(to);
        at = found + from.size();
    }
}

} // namespace

std::string not_expected(std::string_view name) {
    return fmt::format("<{}> is not expected in this document", name);
}

std::string escape_element_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped(out, text, false);
    return out;
}

std::string escape_attribute_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped(out, text, true);
    return out;
}

std::string decode_written_entities(std::string_view text) {
    std::string out(text);
    // "&amp;" is decoded last so an escaped entity survives as text: "&amp;lt;" becomes "&lt;",
    // not "<". Only the references the escaping helpers write are decoded.
    out = replace_all(std::move(out), "&quot;", "\"");
    out = replace_all(std::move(out), "&lt;", "<");
    out = replace_all(std::move(out), "&gt;", ">");
    out = replace_all(std::move(out), "&#9;", "\t");
    out = replace_all(std::move(out), "&#10;", "\n");
    out = replace_all(std::move(out), "&#13;", "\r");
    return replace_all(std::move(out), "&amp;", "&");
}

bool is_namespace_declaration(const xml::Attribute& attribute) {
    return attribute.name == "xmlns" || attribute.name.starts_with("xmlns:");
}

std::string_view attribute_local_name(const xml::Attribute& attribute) {
    // The part before the first colon is dropped, so "xml:lang" and "lang" both match "lang"
    // whatever their prefix.
    const auto colon = attribute.name.find(':');
    return colon == std::string_view::npos ? attribute.name : attribute.name.substr(colon + 1);
}

std::expected<std::string, std::string> decode_attribute(const xml::Attribute& attribute) {
    // The raw value is checked for UTF-8 before references are decoded into `value`.
    if (const auto fault = check_utf8(attribute.raw_value)) {
        return std::unexpected("attribute: " + fault->description());
    }
    std::string value;
    if (auto decoded = xml::decode_text(attribute.raw_value, value); !decoded) {
        return std::unexpected("attribute: " + decoded.error().description);
    }
    return value;
}

std::set<std::string> written_names_between(std::string_view text, std::string_view open,
                                            std::string_view close) {
    std::set<std::string> names;
    std::size_t at = text.find(open);
    while (at != std::string_view::npos) {
        const std::size_t begin = at + open.size();
        const std::size_t next = text.find(open, begin);
        std::string_view piece = text.substr(
            begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
        piece = piece.substr(0, piece.find(close));
        if (!piece.empty()) {
            names.insert(decode_written_entities(piece));
        }
        at = next;
    }
    return names;
}

std::expected<std::optional<std::string>, std::string> find_attribute(const xml::XmlEvent& tag,
                                                                      std::string_view local_name) {
    xml::AttributeCursor cursor(tag);
    // The first attribute whose local name matches is returned, and later ones are ignored. No
    // match gives an empty optional, and only a decoding fault gives an error.
    while (const auto attribute = cursor.next()) {
        if (is_namespace_declaration(*attribute) ||
            attribute_local_name(*attribute) != local_name) {
            continue;
        }
        auto value = decode_attribute(*attribute);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        return std::optional<std::string>(std::move(*value));
    }
    return std::optional<std::string>();
}

// Byte order marks are removed before the XML reader sees the text.
DocumentEvents::DocumentEvents(std::string_view text) : reader_(skip_byte_order_marks(text)) {}

std::expected<DocumentEvents::Event, std::string> DocumentEvents::next() {
    // Only tag events, the end of input and errors are returned. Text, CDATA and references are
    // appended to text_, while comments, declarations and processing instructions are skipped.
    while (true) {
        auto event = reader_.next();
        if (!event) {
            return std::unexpected(event.error().description);
        }
        switch (event->kind) {
        case xml::XmlEventKind::StartTag:
            saw_root_ = true;
            return Event{Kind::Start, *event};
        case xml::XmlEventKind::EmptyElementTag:
            saw_root_ = true;
            return Event{Kind::Empty, *event};
        case xml::XmlEventKind::EndTag:
            return Event{Kind::End, *event};
        case xml::XmlEventKind::Text:
            if (const auto fault = check_utf8(event->content)) {
                return std::unexpected("text: " + fault->description());
            }
            text_.append(event->content);
            break;
        case xml::XmlEventKind::CData:
            if (const auto fault = check_utf8(event->content)) {
                return std::unexpected("text: " + fault->description());
            }
            text_.append(event->content);
            break;
        case xml::XmlEventKind::Reference:
            // The decoded character is appended straight to text_, next to the surrounding text.
            if (auto decoded = xml::decode_reference(event->content, text_); !decoded) {
                return std::unexpected(std::move(decoded.error().description));
            }
            break;
        case xml::XmlEventKind::DocumentType:
            return std::unexpected(std::string("doctype is not allowed"));
        case xml::XmlEventKind::Comment:
        case xml::XmlEventKind::XmlDeclaration:
        case xml::XmlEventKind::ProcessingInstruction:
            break;
        case xml::XmlEventKind::EndOfInput:
            return Event{Kind::Done, *event};
        }
    }
}

std::expected<std::string, std::string>
element_name_in_format(const DocumentFormat& format, const xml::XmlEvent& tag, bool root) {
    // The root must match both the format's root name and its namespace; other elements are
    // checked only for the namespace.
    std::string name = element_local_name(tag);
    if (root) {
        if (name != format.root || !tag.ns.is(format.space)) {
            return std::unexpected(fmt::format("root element must be {} in the {} namespace",
                                               format.root, format.label));
        }
    } else if (!tag.ns.is(format.space)) {
        return std::unexpected(fmt::format("<{}> is outside the {} namespace", name, format.label));
    }
    return name;
}

std::optional<std::string> end_of_document_error(const DocumentEvents& events) {
    // saw_root_ is set by the first start tag or empty-element tag, so a document with neither has
    // no root.
    if (!events.saw_root()) {
        return std::string("document has no root element");
    }
    if (events.depth() != 0) {
        return std::string("document is not properly closed");
    }
    return std::nullopt;
}

} // namespace wrenfold::data
