/*
 * Builds the index of a parsed Layout document in one walk over the root's direct children. Every
 * child is recorded as a top element; relatedLists children that contain a relatedList element are
 * also recorded as related lists, and layoutSections children are passed to index_section.
 * index_section walks a section's children for its label, its first style, its columns and their
 * layoutItems, appending keyed items to the shared item list. A label counter shared across
 * sections numbers repeated labels, and one item scanner is reused for every item in the document.
 */
#include "metadata/merging/layout_index.h"

#include <map>
#include <string_view>

#include "metadata/layout_reader.h"
#include "metadata/merging/text_splice.h"

namespace wrenfold::merging {
namespace {

// start and end are event indices of the section's start and end tags. The insertion point
// defaults to the start of the end tag and moves to the first style child when there is one; only
// the first label and the first style count.
void index_section(const LayoutDocument& document, std::size_t start, std::size_t end,
                   std::map<std::string, std::uint32_t, std::less<>>& label_counts,
                   LayoutItemScanner& scanner, LayoutIndex& index) {
    SectionSpan section;
    section.start = document.span(start).start;
    section.end = document.span(end).end;
    section.columns_insert_at = document.span(end).start;
    std::optional<std::string> label;
    bool style_seen = false;
    visit_layout_elements(
        document, start,
        [&](std::size_t child_start, std::size_t child_end, std::string_view name) {
            if (name == "label") {
                if (!label) {
                    label = layout_element_text(document, child_start, child_end);
                }
            } else if (name == "style") {
                if (!style_seen) {
                    style_seen = true;
                    section.columns_insert_at = document.span(child_start).start;
                }
            } else if (name == "layoutColumns") {
                ColumnSpan column;
                column.start = document.span(child_start).start;
                column.end = document.span(child_end).end;
                column.inner_start = document.span(child_start).end;
                // The start and end events coincide only for a self-closing layoutColumns tag.
                column.self_closing = child_start == child_end;
                visit_layout_elements(
                    document, child_start,
                    [&](std::size_t item_start, std::size_t item_end, std::string_view item_name) {
                        if (item_name != "layoutItems") {
                            return true;
                        }
                        const std::size_t offset = document.span(item_start).start;
                        // The indentation is taken from the column's first layoutItems element,
                        // whether or not the scanner later finds a key for it.
                        if (!column.items_indent) {
                            column.items_indent = line_indent(document.text(), offset);
                        }
                        // Items for which the scanner finds no key set the indentation but get no
                        // index entry.
                        if (const auto key = scanner.scan(document, item_start)) {
                            index.items.push_back(ItemSpan{std::string(key->name), offset,
                                                           document.span(item_end).end,
                                                           key->kind.has_value()});
                        }
                        return true;
                    });
                section.columns.push_back(std::move(column));
            }
            return true;
        });
    // A section without a label gets the empty label, so all unlabelled sections share one count.
    section.label = std::move(label).value_or(std::string());
    // The count for a label starts at 0 and goes up with each section using it: two "Info"
    // sections get occurrence 0 and 1.
    auto [count, inserted] = label_counts.try_emplace(section.label, 0);
    section.occurrence = count->second++;
    index.sections.push_back(std::move(section));
}

} // namespace

LayoutIndex build_layout_index(const LayoutDocument& document) {
    LayoutIndex index;
    // Indented layouts hold an item per dozen events or so.
    index.items.reserve(document.event_count() / 12);
    std::map<std::string, std::uint32_t, std::less<>> label_counts;
    LayoutItemScanner scanner;
    // Only the root's direct children are visited here; deeper elements are reached through
    // index_section or find_layout_element.
    visit_layout_elements(
        document, document.root(), [&](std::size_t start, std::size_t end, std::string_view name) {
            index.top_elements.push_back(
                ElementSpan{std::string(name), document.span(start).start, document.span(end).end});
            if (name == "relatedLists") {
                if (auto related = find_layout_element(document, start, "relatedList")) {
                    index.related_lists.push_back(RelatedListSpan{
                        std::move(*related), document.span(start).start, document.span(end).end});
                }
            } else if (name == "layoutSections") {
                index_section(document, start, end, label_counts, scanner, index);
            }
            return true;
        });
    return index;
}

} // namespace wrenfold::merging
