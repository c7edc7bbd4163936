// A Layout document read as the ordered list of its XML events with the exact byte span of each,
// so that single elements can be compared and later replaced without touching any other byte.
// One streaming pass, no element tree; navigation by event index. The layout reader, the layout
// index and the layout merge build on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/document_reader.h"

namespace wrenfold {

enum class LayoutEventKind : std::uint8_t {
    StartTag,
    EndTag,
    SelfClosingTag,
    Text,
    CData,
    Comment,
    XmlDeclaration,
    ProcessingInstruction,
    DocumentType, // refused by the parser, never stored
    Reference,
    EndOfInput, // never stored
};

// Half-open byte range in the document's `text`.
struct LayoutSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const LayoutSpan&, const LayoutSpan&) = default;
};

struct LayoutEvent {
    LayoutEventKind kind = LayoutEventKind::Text;
    // Start and self-closing tags: the bytes between `<` and `>` (or `/>`), the qualified name
    // (its first `name_length` bytes) and the attributes. End tag: its name. Text and CDATA: the
    // characters as written. Comment, declaration, processing instruction: the inner text.
    // Reference: the name between `&` and `;`. A view into the document's text.
    std::string_view content;
    std::uint32_t name_length = 0;
    // A start, end or self-closing tag whose name resolves to the Metadata API namespace.
    bool in_metadata_namespace = false;
    LayoutSpan span;

    std::string_view qualified_name() const { return content.substr(0, name_length); }
};

// One direct child element: its start (or self-closing) event, its end event (the start itself
// for a self-closing child) and its local name.
struct LayoutChild {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string local_name;

    friend bool operator==(const LayoutChild&, const LayoutChild&) = default;
};

// Refers to the caller's text, which it must not outlive. The spans of `events` tile `text` from
// offset 0 without gap or overlap.
class LayoutDocument {
public:
    // The text after every leading U+FEFF; all offsets count from its first byte.
    std::string_view text() const { return text_; }
    const std::vector<LayoutEvent>& events() const { return events_; }
    const LayoutEvent& event(std::size_t index) const;
    const LayoutSpan& span(std::size_t index) const { return event(index).span; }
    // The root element's start or self-closing event.
    std::size_t root() const { return root_; }
    // The matching end event of a start tag, the event itself for a self-closing tag; none for
    // other events and for start tags left open.
    std::optional<std::size_t> end_of(std::size_t index) const;

private:
    friend std::expected<LayoutDocument, FieldReadError>
    parse_layout_document(std::string_view text, const std::filesystem::path& path);

    static constexpr std::uint32_t no_end = 0xffffffffu;

    std::string_view text_;
    std::vector<LayoutEvent> events_;
    std::vector<std::uint32_t> end_of_; // per event; no_end when it has no entry
    std::size_t root_ = 0;
};

// One pass over `text` (leading U+FEFF marks skipped). Fails, as an `Invalid` error for `path`,
// with the XML reader's own description, "doctype is not allowed" (wherever it stands), then
// "layout has no root element", "layout root is not closed" or "root element must be Layout".
std::expected<LayoutDocument, FieldReadError>
parse_layout_document(std::string_view text, const std::filesystem::path& path);
// The document would outlive a temporary text.
std::expected<LayoutDocument, FieldReadError>
parse_layout_document(std::string&& text, const std::filesystem::path& path) = delete;

// The direct children of `parent` in the Metadata API namespace, in order; an element of another
// namespace is skipped with everything inside it. Empty for a self-closing or unclosed parent.
std::vector<LayoutChild> list_layout_elements(const LayoutDocument& document, std::size_t parent);

// Calls `visit(start, end, local_name)` for each child `list_layout_elements` lists, in order,
// until it returns false; nothing is copied.
template <class Visit>
void visit_layout_elements(const LayoutDocument& document, std::size_t parent, Visit&& visit);

// The element text of the first listed child named `local_name`; none when there is none (a
// present but empty child gives the empty text).
std::optional<std::string> find_layout_element(const LayoutDocument& document, std::size_t parent,
                                               std::string_view local_name);

// The same child's events, none when there is none.
std::optional<LayoutChild> find_layout_child(const LayoutDocument& document, std::size_t parent,
                                             std::string_view local_name);

// The text of the events from `start` to `end`: text with references decoded (a run that is not
// UTF-8 gives nothing), CDATA as written, references to characters and the five predefined
// entities decoded (others give nothing), nested elements included; trimmed of Unicode white
// space. Line ends are kept.
std::string layout_element_text(const LayoutDocument& document, std::size_t start, std::size_t end);

// The document text from the first byte of `start`'s span to the last byte of `end`'s: a child's
// complete markup without the white space around it.
std::string layout_element_source(const LayoutDocument& document, std::size_t start,
                                  std::size_t end);
std::string_view layout_element_source_view(const LayoutDocument& document, std::size_t start,
                                            std::size_t end);

// The part of a start or self-closing tag's qualified name after its first ':'; empty for every
// other kind of event.
std::string_view layout_event_local_name(const LayoutEvent& event);

template <class Visit>
void visit_layout_elements(const LayoutDocument& document, std::size_t parent, Visit&& visit) {
    const auto limit = document.end_of(parent);
    if (!limit) {
        return;
    }
    const auto& events = document.events();
    std::size_t i = parent + 1;
    while (i < *limit) {
        const LayoutEvent& event = events[i];
        if (event.kind != LayoutEventKind::StartTag &&
            event.kind != LayoutEventKind::SelfClosingTag) {
            ++i;
            continue;
        }
        const std::size_t end = document.end_of(i).value_or(i);
        if (event.in_metadata_namespace && !visit(i, end, layout_event_local_name(event))) {
            return;
        }
        i = end + 1;
    }
}

} // namespace wrenfold
