// Where things stand in a parsed Layout document: the byte spans of its sections, columns, keyed
// items, related lists and top-level elements, and where new columns go. The layout merge builds
// one afresh before every change, because every splice moves the offsets behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata/layout_document.h"

namespace wrenfold::merging {

// Offsets are bytes of the document's `text` (after its leading U+FEFF marks). `start` is the
// `<` of the element's start tag, `end` just past the `>` of its end tag (or of its self-closing
// tag).
struct ColumnSpan {
    // The indentation of the line of the column's first `layoutItems`; none without items.
    std::optional<std::string> items_indent;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t inner_start = 0; // just past the `>` of the start tag
    bool self_closing = false;

    friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

struct SectionSpan {
    std::string label; // the first `label` child's text, empty without one
    std::vector<ColumnSpan> columns;
    std::uint32_t occurrence = 0; // earlier sections with the same label
    std::size_t start = 0;
    std::size_t end = 0;
    // The first `style` child's start, else the `<` of the section's end tag.
    std::size_t columns_insert_at = 0;

    friend bool operator==(const SectionSpan&, const SectionSpan&) = default;
};

// A `layoutItems` element with a key: its field, or the name of its other kind of item.
struct ItemSpan {
    std::string key;
    std::size_t start = 0;
    std::size_t end = 0;
    bool non_field = false;

    friend bool operator==(const ItemSpan&, const ItemSpan&) = default;
};

struct RelatedListSpan {
    std::string name; // the `relatedList` child's text, possibly empty
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const RelatedListSpan&, const RelatedListSpan&) = default;
};

// A direct child of the root, whatever its name.
struct ElementSpan {
    std::string name;
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const ElementSpan&, const ElementSpan&) = default;
};

// Each list in document order. Owns its texts: it may outlive the document.
struct LayoutIndex {
    std::vector<SectionSpan> sections;
    std::vector<ItemSpan> items;                // over all sections and columns
    std::vector<RelatedListSpan> related_lists; // those with a `relatedList` child
    std::vector<ElementSpan> top_elements;

    friend bool operator==(const LayoutIndex&, const LayoutIndex&) = default;
};

// Indexes a document the Layout parser accepted. Cannot fail.
LayoutIndex build_layout_index(const LayoutDocument& document);

} // namespace wrenfold::merging
