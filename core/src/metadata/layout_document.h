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

#include "abort.h"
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

// One event as the document gives it out; a value made from the document's compact record.
struct LayoutEvent {
    LayoutEventKind kind = LayoutEventKind::Text;
    // Start and self-closing tags: the bytes between `<` and `>` (or `/>`), the qualified name
    // (its first `name_length` bytes) and the attributes. End tag: its name. Text and CDATA: the
    // characters as written. Comment, declaration, processing instruction: the inner text.
    // Reference: the name between `&` and `;`. A view into the document's text.
    std::string_view content;
    std::size_t name_length = 0;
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

// Refers to the caller's text, which it must not outlive. The spans of the events tile `text`
// from offset 0 without gap or overlap. An index outside the document is a programming fault.
class LayoutDocument {
public:
    // The text after every leading U+FEFF; all offsets count from its first byte.
    std::string_view text() const { return text_; }
    std::size_t event_count() const { return events_.size(); }
    LayoutEvent event(std::size_t index) const;
    LayoutEventKind kind(std::size_t index) const { return stored(index).kind; }
    bool in_metadata_namespace(std::size_t index) const {
        return stored(index).in_metadata_namespace;
    }
    LayoutSpan span(std::size_t index) const {
        const Stored& event = stored(index);
        return LayoutSpan{start_of(index), event.end};
    }
    // The characters of a text event as written (cheaper than `event` on hot paths).
    std::string_view text_of(std::size_t index) const {
        const Stored& event = stored(index);
        check_invariant(event.kind == LayoutEventKind::Text, "layout event is not text");
        const std::size_t start = start_of(index);
        return text_.substr(start, event.end - start);
    }
    // `layout_event_local_name` of the event, without making the event.
    std::string_view local_name(std::size_t index) const {
        const Stored& event = stored(index);
        if (event.kind != LayoutEventKind::StartTag &&
            event.kind != LayoutEventKind::SelfClosingTag) {
            return {};
        }
        const std::string_view name = text_.substr(start_of(index) + 1, event.name_length);
        const std::size_t colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
    // The root element's start or self-closing event.
    std::size_t root() const { return root_; }
    // The matching end event of a start tag, the event itself for a self-closing tag; none for
    // other events and for start tags left open.
    std::optional<std::size_t> end_of(std::size_t index) const {
        const std::uint32_t pair = stored(index).pair;
        return pair == no_end ? std::nullopt : std::optional<std::size_t>(pair);
    }

private:
    friend std::expected<LayoutDocument, FieldReadError>
    parse_layout_document(std::string_view text, const std::filesystem::path& path);
    template <class Visit>
    friend void visit_layout_elements(const LayoutDocument& document, std::size_t parent,
                                      Visit&& visit);

    static constexpr std::uint32_t no_end = 0xffffffffu;

    // 16 bytes an event: a megabyte of layout holds about a hundred thousand of them. An event
    // starts where the one before it ends, and its content follows from its kind and span.
    struct Stored {
        std::uint32_t end = 0;
        std::uint32_t name_length = 0;
        std::uint32_t pair = no_end;
        LayoutEventKind kind = LayoutEventKind::Text;
        bool in_metadata_namespace = false;
    };

    const Stored& stored(std::size_t index) const {
        check_invariant(index < events_.size(), "layout event index outside the document");
        return events_[index];
    }
    std::size_t start_of(std::size_t index) const {
        return index == 0 ? 0 : events_[index - 1].end;
    }

    std::string_view text_;
    std::vector<Stored> events_;
    std::size_t root_ = 0;
};

// One pass over `text` (leading U+FEFF marks skipped). Fails, as an `Invalid` error for `path`,
// with the XML reader's own description, "doctype is not allowed" (wherever it stands), then
// "layout has no root element", "layout root is not closed" or "root element must be Layout";
// a text of 4 GiB or more is "layout document is too large".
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

// The same text as a view: into the document when the element holds at most one run of plain
// text (the usual case), else into `storage`, which receives the decoded text.
std::string_view layout_element_text_into(const LayoutDocument& document, std::size_t start,
                                          std::size_t end, std::string& storage);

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
    // Every index below the parent's end event lies inside the document: no further checks.
    const auto& events = document.events_;
    std::size_t i = parent + 1;
    while (i < *limit) {
        const LayoutDocument::Stored& event = events[i];
        if (event.kind != LayoutEventKind::StartTag &&
            event.kind != LayoutEventKind::SelfClosingTag) {
            ++i;
            continue;
        }
        const std::size_t end = event.pair == LayoutDocument::no_end ? i : event.pair;
        if (event.in_metadata_namespace) {
            std::string_view name = document.text_.substr(events[i - 1].end + 1, event.name_length);
            if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
                name.remove_prefix(colon + 1);
            }
            if (!visit(i, end, name)) {
                return;
            }
        }
        i = end + 1;
    }
}

} // namespace wrenfold
