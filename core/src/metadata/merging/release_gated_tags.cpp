/*
 * Cuts out of a document, for a metadata type listed in the table, each direct child of the root
 * whose trimmed text equals the row's label, together with its line. remove_release_gated_tags
 * looks up the row by type name and checks the text past any leading byte order marks.
 * record_occurrences then walks the reader's events, tracking depth, and select_gated_occurrences
 * keeps the matching children. Each kept span is widened to its lines and spliced out, and offsets
 * always point into the whole text, marks included.
 */
#include "metadata/merging/release_gated_tags.h"

#include "domain/unicode_text.h"
#include "metadata/merging/expression_set_definition_versions.h"
#include "metadata/merging/span_reading.h"
#include "metadata/merging/text_splice.h"

#include <algorithm>
#include <fmt/format.h>

namespace wrenfold::merging {
namespace {

using xml::XmlEventKind;

// The children of the root named `element`, or the failure text.
std::expected<std::vector<GatedOccurrence>, std::string>
record_occurrences(std::string_view text, const ReleaseGatedTag& row) {
    // The reader sees only the text after the marks, so each recorded start and end adds `shift`
    // to point into the whole text; with a shift of 6, an element at reader offset 10 is recorded
    // at 16.
    const std::size_t shift = byte_order_marks_size(text);
    const auto wrong_root = [&] { return fmt::format("root element must be {}", row.root); };
    xml::XmlReader reader(text.substr(shift));
    std::vector<GatedOccurrence> occurrences;
    std::optional<GatedOccurrence> open;
    // Depth counts the open elements: 0 outside the root, 1 inside the root and 2 inside a direct
    // child, so text of a grandchild, at depth 3, never joins an occurrence.
    std::size_t depth = 0;
    bool root_seen = false;
    bool root_closed = false;
    xml::XmlEvent event;
    while (true) {
        if (auto fault = read_event(reader, event))
            return std::unexpected(std::move(*fault));
        switch (event.kind) {
        case XmlEventKind::StartTag:
            if (depth == 0) {
                if (!is_metadata_element(event, row.root))
                    return std::unexpected(wrong_root());
                root_seen = true;
            } else if (depth == 1 && !open && is_metadata_element(event, row.element)) {
                open = GatedOccurrence{{}, shift + event.begin, 0};
            }
            ++depth;
            break;
        case XmlEventKind::Text:
            if (depth == 2 && open)
                open->text.append(event.content);
            break;
        case XmlEventKind::EndTag:
            --depth; // the reader refuses an end tag without an open element
            // Returning to depth 1 closes the child, and taking the end tag's end makes the span
            // cover both tags.
            if (depth == 1 && open) {
                open->end = shift + event.end;
                occurrences.push_back(std::move(*open));
                open.reset();
            } else if (depth == 0) {
                root_closed = true;
            }
            break;
        case XmlEventKind::EndOfInput:
            // Empty input, or input with no start tag, fails as a wrong root, so the caller sees
            // the same text as for a wrongly named root.
            if (!root_seen)
                return std::unexpected(wrong_root());
            if (!root_closed)
                return std::unexpected(std::string("the document has no closing root element"));
            return occurrences;
        default:
            // An empty-element tag, CDATA, references, comments, declarations, processing
            // instructions and a document type declaration change nothing; no declared entity
            // is ever expanded.
            break;
        }
    }
}

} // namespace

std::vector<GatedOccurrence> select_gated_occurrences(std::vector<GatedOccurrence> occurrences,
                                                      std::string_view label) {
    // The comparison is exact after trimming, so a case change or an inner space keeps the
    // occurrence out.
    std::erase_if(occurrences, [&](const GatedOccurrence& occurrence) {
        return trim_white_space(occurrence.text) != label;
    });
    return occurrences;
}

std::expected<std::optional<GatedRemoval>, std::string>
remove_release_gated_tags(std::string_view text, std::string_view metadata_type_name) {
    const auto row =
        std::ranges::find(release_gated_tags, metadata_type_name, &ReleaseGatedTag::root);
    // A type without a row returns none before anything is read, so its text need not even be XML.
    if (row == release_gated_tags.end())
        return std::optional<GatedRemoval>{};
    // The check runs on the text after the marks, and a fault stops the call before any event is
    // read.
    if (auto fault = uneditable_text_fault(text.substr(byte_order_marks_size(text))))
        return std::unexpected(std::move(*fault));
    auto occurrences = record_occurrences(text, *row);
    if (!occurrences)
        return std::unexpected(std::move(occurrences.error()));
    const auto kept = select_gated_occurrences(std::move(*occurrences), row->label);
    if (kept.empty())
        return std::optional<GatedRemoval>{};
    std::vector<SpanEdit> cuts;
    cuts.reserve(kept.size());
    for (const auto& occurrence : kept) {
        // The tests expect the element's indentation and its line break to go with it, while
        // content before it on the same line stays.
        const ByteSpan cut = widen_span_to_lines(text, occurrence.start, occurrence.end);
        cuts.push_back(SpanEdit{cut.start, cut.end, {}});
    }
    // The count is never zero here, since an empty selection has already returned none.
    return GatedRemoval{splice_spans(text, cuts), row->element, row->label, kept.size()};
}

} // namespace wrenfold::merging
