// What the product bundle and constraint model documents share: the escaping their writers use,
// the scan that undoes it in the plain-text name extractors, and their readers' event loop (byte
// order marks, DOCTYPE refusal, decoded text, attributes by local name, the root and namespace
// checks, the element stack, the end of input checks). Only the two document modules use it.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The non-empty texts after each `open` up to the first `close` (or the next `open`, or the end),
// their written entities decoded: a scan of the text as the writers lay it out, without reading
// it as XML.
std::set<std::string> written_names_between(std::string_view text, std::string_view open,
                                            std::string_view close);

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

// The elements a document format admits before its reader looks at their places: a root of one
// local name, and every element in one namespace.
struct DocumentFormat {
    std::string_view root;  // "ProductBundle"
    std::string_view space; // the namespace URI
    std::string_view label; // the namespace as the refusals name it: "product bundle"
};

// The element's local name, or the refusal: "root element must be {root} in the {label}
// namespace" for a root of another name or namespace, "<{name}> is outside the {label}
// namespace" for any other element outside it.
std::expected<std::string, std::string> element_name_in_format(const DocumentFormat& format,
                                                               const xml::XmlEvent& tag, bool root);

// The reader of one document format, over the event loop above. `Derived` gives two hooks:
// `place(tag, name)` checks the position of an element below the root and records what its start
// tag carries (`stack_` holds the open elements, the root first); `close(name, text)` takes the
// text an element collected once it ended (`stack_` no longer holds it).
template <class Derived, class Document> class DocumentReader {
public:
    DocumentReader(std::string_view text, DocumentFormat format) : events_(text), format_(format) {}

    std::expected<Document, std::string> read() {
        while (true) {
            auto event = events_.next();
            if (!event) {
                return std::unexpected(std::move(event.error()));
            }
            switch (event->kind) {
            case DocumentEvents::Kind::Start:
            case DocumentEvents::Kind::Empty:
                if (auto started = start(event->tag, event->kind == DocumentEvents::Kind::Start);
                    !started) {
                    return std::unexpected(std::move(started.error()));
                }
                break;
            case DocumentEvents::Kind::End:
                if (auto ended = end(); !ended) {
                    return std::unexpected(std::move(ended.error()));
                }
                break;
            case DocumentEvents::Kind::Done:
                if (auto error = end_of_document_error(events_)) {
                    return std::unexpected(std::move(*error));
                }
                return std::move(document_);
            }
        }
    }

protected:
    using Result = std::expected<void, std::string>;

    std::vector<std::string> stack_;
    Document document_;

private:
    Result start(const xml::XmlEvent& tag, bool opens) {
        auto name = element_name_in_format(format_, tag, stack_.empty());
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        if (!stack_.empty()) {
            if (auto placed = static_cast<Derived&>(*this).place(tag, *name); !placed) {
                return placed;
            }
        }
        events_.text().clear();
        if (opens) {
            stack_.push_back(std::move(*name));
        }
        return {};
    }

    Result end() {
        if (stack_.empty()) {
            return {};
        }
        const std::string name = std::move(stack_.back());
        stack_.pop_back();
        std::string text = std::move(events_.text());
        events_.text().clear();
        return static_cast<Derived&>(*this).close(name, std::move(text));
    }

    DocumentEvents events_;
    DocumentFormat format_;
};

} // namespace wrenfold::data
