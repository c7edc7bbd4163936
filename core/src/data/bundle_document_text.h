// What the product bundle and constraint model documents share: the escaping their writers use,
// the scan that undoes it in the plain-text name extractors, and the event loop of their
// readers (byte order marks, DOCTYPE refusal, decoded text, attributes by local name, the end of
// input checks). Only the two document modules use it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/xml_reader.h"

namespace wrenfold::data {

// "<name> is not expected in this document": a reader's refusal of an element it does not know.
std::string not_expected(std::string_view name);

// "&" then "<" then ">" replaced by their entities; everything else as it is.
std::string escape_element_text(std::string_view text);
// The same, then the double quote replaced by "&quot;", and TAB, LF and CR by "&#9;", "&#10;"
// and "&#13;".
std::string escape_attribute_value(std::string_view text);

// "&quot;", "&lt;", "&gt;", "&#9;", "&#10;", "&#13;" and, last, "&amp;" decoded, each once.
std::string decode_written_entities(std::string_view text);

// The decoded value of the tag's first attribute whose local name is `local_name` (namespace
// declarations are not attributes); none when it has none; "attribute: {reason}" when it cannot
// be decoded.
std::expected<std::optional<std::string>, std::string> find_attribute(const xml::XmlEvent& tag,
                                                                      std::string_view local_name);

// The decoded value of an attribute as the cursor found it.
std::expected<std::string, std::string> decode_attribute(const xml::Attribute& attribute);

// Whether the attribute declares a namespace ("xmlns" or "xmlns:{prefix}").
bool is_namespace_declaration(const xml::Attribute& attribute);

// The local name after the first ":".
std::string_view attribute_local_name(const xml::Attribute& attribute);

// The events a document reader acts on, after the loop has dealt with the rest.
class DocumentEvents {
public:
    enum class Kind { Start, Empty, End, Done };
    struct Event {
        Kind kind = Kind::Done;
        xml::XmlEvent tag;
    };

    explicit DocumentEvents(std::string_view text);

    // The next start, self-closing or end tag, or Done at the end of input. Text, CDATA and
    // references in between are appended to `text()` decoded (text must be UTF-8: "text:
    // {reason}"; an undecodable reference fails with the reader's own words); comments,
    // processing instructions and the declaration are passed over; a DOCTYPE fails.
    std::expected<Event, std::string> next();

    // The text collected since it was last cleared.
    std::string& text() { return text_; }
    // The number of open elements.
    std::size_t depth() const { return reader_.depth(); }
    bool saw_root() const { return saw_root_; }

private:
    xml::XmlReader reader_;
    std::string text_;
    bool saw_root_ = false;
};

// "document has no root element" or "document is not properly closed" at the end of input, or
// none.
std::optional<std::string> end_of_document_error(const DocumentEvents& events);

} // namespace wrenfold::data
