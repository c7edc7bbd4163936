#include "metadata/merging/layout_merger.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "domain/shared_operations.h"
#include "metadata/document_reader.h"
#include "metadata/merging/layout_index.h"
#include "metadata/merging/text_splice.h"

namespace wrenfold::merging {
namespace {

constexpr std::string_view kFourSpaces = "    ";
// Related lists sort after every field: their keys start at the largest signed 64-bit value, and
// unsigned arithmetic keeps the sum of it and a list position from overflowing.
constexpr std::uint64_t kRelatedListKeyBase = (std::uint64_t{1} << 63) - 1;

// Where a field's first item stands in the source.
struct SourceField {
    std::uint64_t order = 0; // the item's position among all source items, from 1
    std::size_t section = 0;
    const LayoutFieldItem* item = nullptr;
};

struct SourceIndex {
    std::unordered_map<std::string_view, SourceField> fields;
    std::unordered_map<std::string_view, std::size_t> related_lists;
};

SourceIndex index_source(const IndexedLayout& source) {
    SourceIndex index;
    std::uint64_t count = 0;
    for (std::size_t s = 0; s < source.sections.size(); ++s) {
        for (const LayoutColumn& column : source.sections[s].columns) {
            for (const std::optional<LayoutItem>& slot : column) {
                ++count;
                if (!slot) {
                    continue;
                }
                if (const auto* field = std::get_if<LayoutFieldItem>(&*slot)) {
                    index.fields.try_emplace(field->field, SourceField{count, s, field});
                }
            }
        }
    }
    for (std::size_t i = 0; i < source.related_lists.size(); ++i) {
        index.related_lists.try_emplace(source.related_lists[i].related_list, i);
    }
    return index;
}

struct OrderedElement {
    std::uint64_t key = 0;
    const SelectedLayoutElement* element = nullptr;
};

std::string_view item_name(const LayoutItem& item) {
    if (const auto* field = std::get_if<LayoutFieldItem>(&item)) {
        return field->field;
    }
    return std::get<LayoutOtherItem>(item).name;
}

bool is_follower(std::string_view name) {
    return std::find(std::begin(kRelatedListFollowers), std::end(kRelatedListFollowers), name) !=
           std::end(kRelatedListFollowers);
}

// `<{content}>` for a self-closing root `<{content}/>`, and its end tag: a root with no children
// receives new text between the two.
struct RootOpening {
    std::size_t at = 0;    // where new first-level text goes
    std::size_t start = 0; // the span the opening replaces (empty for an open root)
    std::size_t end = 0;
    std::string opening;
    std::string closing;
};

RootOpening root_opening(const LayoutDocument& document) {
    const LayoutEvent& root = document.event(document.root());
    RootOpening opening;
    opening.at = root.span.end;
    if (root.kind == LayoutEventKind::SelfClosingTag) {
        std::string_view content = root.content;
        while (!content.empty() && (content.back() == ' ' || content.back() == '\t' ||
                                    content.back() == '\r' || content.back() == '\n')) {
            content.remove_suffix(1);
        }
        opening.start = document.span(document.root()).start;
        opening.end = root.span.end;
        opening.opening = fmt::format("<{}>", content);
        opening.closing = fmt::format("\n</{}>", root.qualified_name());
    }
    return opening;
}

// Inserts first-level text just past the root's start tag; a self-closing root is opened.
std::string insert_in_root(std::string_view text, const LayoutDocument& document,
                           std::string_view inserted) {
    const RootOpening root = root_opening(document);
    if (root.opening.empty()) {
        return splice_text(text, root.at, root.at, inserted);
    }
    return splice_text(text, root.start, root.end,
                       root.opening + std::string(inserted) + root.closing);
}

std::string apply_related_list(std::string_view text, const LayoutDocument& document,
                               const LayoutIndex& target, const IndexedLayout& source,
                               std::size_t position) {
    const LayoutRelatedList& list = source.related_lists[position];
    const std::string_view r = list.source;
    const auto in_target = [&](std::string_view name) -> const RelatedListSpan* {
        for (const RelatedListSpan& span : target.related_lists) {
            if (span.name == name) {
                return &span;
            }
        }
        return nullptr;
    };
    if (const RelatedListSpan* same = in_target(list.related_list)) {
        return splice_text(text, same->start, same->end, r);
    }
    const auto after = [&](std::size_t start, std::size_t end) {
        return splice_text(text, end, end, fmt::format("\n{}{}", line_indent(text, start), r));
    };
    for (std::size_t i = position; i-- > 0;) {
        if (const RelatedListSpan* anchor = in_target(source.related_lists[i].related_list)) {
            return after(anchor->start, anchor->end);
        }
    }
    if (!target.related_lists.empty()) {
        const RelatedListSpan& last = target.related_lists.back();
        return after(last.start, last.end);
    }
    if (!target.top_elements.empty()) {
        for (const ElementSpan& element : target.top_elements) {
            if (is_follower(element.name)) {
                const std::string indent = line_indent(text, element.start);
                return splice_text(text, element.start, element.start,
                                   fmt::format("{}\n{}", r, indent));
            }
        }
        const ElementSpan& last = target.top_elements.back();
        return after(last.start, last.end);
    }
    return insert_in_root(text, document, fmt::format("\n{}{}", kFourSpaces, r));
}

std::size_t column_count(const LayoutSection& section) {
    if (section.style == "OneColumn" || section.style == "CustomLinks") {
        return 1;
    }
    if (section.style == "TwoColumnsTopToBottom" || section.style == "TwoColumnsLeftToRight") {
        return 2;
    }
    return std::max<std::size_t>(1, section.columns.size());
}

std::string new_section_text(const LayoutSection& section, std::string_view indent,
                             std::string_view r) {
    const std::string inner = fmt::format("{}{}", indent, kFourSpaces);
    std::string text = fmt::format("\n{}<layoutSections>", indent);
    const std::pair<std::string_view, const std::optional<std::string>*> optional_children[] = {
        {"customLabel", &section.custom_label},
        {"detailHeading", &section.detail_heading},
        {"editHeading", &section.edit_heading},
    };
    for (const auto& [name, value] : optional_children) {
        if (*value) {
            text += fmt::format("\n{}<{}>{}</{}>", inner, name, escape_xml_text(**value), name);
        }
    }
    text += fmt::format("\n{}<label>{}</label>", inner, escape_xml_text(section.label));
    text += fmt::format("\n{}<layoutColumns>\n{}{}{}\n{}</layoutColumns>", inner, inner,
                        kFourSpaces, r, inner);
    for (std::size_t i = 1; i < column_count(section); ++i) {
        text += fmt::format("\n{}<layoutColumns/>", inner);
    }
    if (section.style) {
        text += fmt::format("\n{}<style>{}</style>", inner, escape_xml_text(*section.style));
    }
    text += fmt::format("\n{}</layoutSections>", indent);
    return text;
}

std::string apply_field(std::string_view text, const LayoutDocument& document,
                        const LayoutIndex& target, const IndexedLayout& source,
                        const SourceField& field) {
    const std::string_view name = field.item->field;
    const std::string_view r = field.item->source;
    for (const ItemSpan& item : target.items) {
        if (!item.non_field && item.key == name) {
            return splice_text(text, item.start, item.end, r);
        }
    }
    const LayoutSection& section = source.sections[field.section];

    // The items before the field in its section, nearest first, as anchors.
    std::vector<std::string_view> anchors;
    bool reached = false;
    for (const LayoutColumn& column : section.columns) {
        for (const std::optional<LayoutItem>& slot : column) {
            if (!slot) {
                continue;
            }
            const std::string_view slot_name = item_name(*slot);
            if (slot_name == name) {
                reached = true;
                break;
            }
            anchors.push_back(slot_name);
        }
        if (reached) {
            break;
        }
    }
    for (auto anchor = anchors.rbegin(); anchor != anchors.rend(); ++anchor) {
        for (const ItemSpan& item : target.items) {
            if (item.key == *anchor) {
                return splice_text(text, item.end, item.end,
                                   fmt::format("\n{}{}", line_indent(text, item.start), r));
            }
        }
    }

    const auto matches = [](const SectionSpan& span, const LayoutSection& other) {
        return span.label == other.label && span.occurrence == other.occurrence;
    };
    for (const SectionSpan& span : target.sections) {
        if (!matches(span, section)) {
            continue;
        }
        if (span.columns.empty()) {
            const std::string indent = line_indent(text, span.columns_insert_at);
            return splice_text(text, span.columns_insert_at, span.columns_insert_at,
                               fmt::format("<layoutColumns>\n{}{}{}\n{}</layoutColumns>\n{}",
                                           indent, kFourSpaces, r, indent, indent));
        }
        const ColumnSpan& column = span.columns.front();
        if (!column.self_closing) {
            const std::string indent =
                column.items_indent
                    ? *column.items_indent
                    : fmt::format("{}{}", line_indent(text, column.start), kFourSpaces);
            return splice_text(text, column.inner_start, column.inner_start,
                               fmt::format("\n{}{}", indent, r));
        }
        const std::string indent = line_indent(text, column.start);
        return splice_text(text, column.start, column.end,
                           fmt::format("<layoutColumns>\n{}{}{}\n{}</layoutColumns>", indent,
                                       kFourSpaces, r, indent));
    }

    // A new section, after the target section of the nearest source section before it.
    for (std::size_t s = field.section; s-- > 0;) {
        for (const SectionSpan& span : target.sections) {
            if (matches(span, source.sections[s])) {
                const std::string indent = line_indent(text, span.start);
                return splice_text(text, span.end, span.end, new_section_text(section, indent, r));
            }
        }
    }
    if (!target.sections.empty()) {
        const SectionSpan& last = target.sections.back();
        const std::string indent = line_indent(text, last.start);
        return splice_text(text, last.end, last.end, new_section_text(section, indent, r));
    }
    return insert_in_root(text, document, new_section_text(section, kFourSpaces, r));
}

} // namespace

std::string LayoutMergeError::text() const {
    switch (kind_) {
    case Kind::TargetUnparsable:
        return fmt::format("Could not parse the target layout document: {}", detail_);
    case Kind::MissingElement:
        return fmt::format("The selected layout element is missing from the source layout: {}",
                           detail_);
    }
    return detail_;
}

std::expected<std::string, LayoutMergeError>
merge_layout(std::string_view target_text, const IndexedLayout& source,
             std::span<const SelectedLayoutElement> elements) {
    const std::string_view body = skip_byte_order_marks(target_text);
    const std::string_view marks = target_text.substr(0, target_text.size() - body.size());
    const SourceIndex source_index = index_source(source);

    std::vector<OrderedElement> ordered;
    ordered.reserve(elements.size());
    for (const SelectedLayoutElement& element : elements) {
        if (element.kind == LayoutElementKind::Field) {
            const auto found = source_index.fields.find(element.name);
            if (found == source_index.fields.end()) {
                return std::unexpected(LayoutMergeError::missing_element(element.name));
            }
            ordered.push_back(OrderedElement{found->second.order, &element});
        } else {
            const auto found = source_index.related_lists.find(element.name);
            if (found == source_index.related_lists.end()) {
                return std::unexpected(LayoutMergeError::missing_element(element.name));
            }
            ordered.push_back(OrderedElement{kRelatedListKeyBase + found->second, &element});
        }
    }
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const OrderedElement& a, const OrderedElement& b) { return a.key < b.key; });

    const std::filesystem::path label = "target layout";
    std::string working(body);
    for (const OrderedElement& entry : ordered) {
        auto document = parse_layout_document(working, label);
        if (!document) {
            return std::unexpected(LayoutMergeError::target_unparsable(document.error().detail));
        }
        const LayoutIndex index = build_layout_index(*document);
        if (entry.element->kind == LayoutElementKind::Field) {
            working = apply_field(working, *document, index, source,
                                  source_index.fields.at(entry.element->name));
        } else {
            working = apply_related_list(working, *document, index, source,
                                         source_index.related_lists.at(entry.element->name));
        }
    }
    if (auto document = parse_layout_document(working, label); !document) {
        return std::unexpected(LayoutMergeError::target_unparsable(document.error().detail));
    }
    std::string merged;
    merged.reserve(marks.size() + working.size());
    merged.append(marks);
    merged.append(working);
    return merged;
}

} // namespace wrenfold::merging
