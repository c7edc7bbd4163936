/*
 * Merges selected fields and related lists from an indexed source layout into a target layout text
 * by splicing that text. Selected elements are ordered by their place in the source, each field by
 * the position of its first item and each related list after every field, so that earlier
 * insertions can serve as anchors for later ones. For each element, field_change or
 * related_list_change works out a LayoutEdit against the current text and index, and WorkingLayout
 * applies it, either moving its index's offsets to follow the splice or parsing the text again.
 * Leading marks are split off before the merge and put back after it, and the merged text takes
 * the target's line ends.
 */
#include "metadata/merging/layout_merger.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "domain/line_endings.h"
#include "domain/shared_operations.h"
#include "metadata/document_reader.h"
#include "metadata/merging/layout_index.h"
#include "metadata/merging/span_reading.h"
#include "metadata/merging/text_splice.h"
#include "metadata/xml_reader.h"

namespace wrenfold::merging {
namespace {

// The indentation step for each new level of nesting, and the first-level indentation when the
// target has nothing to take one from.
constexpr std::string_view kFourSpaces = "    ";
// Related lists sort after every field: their keys start at the largest signed 64-bit value, and
// unsigned arithmetic keeps the sum of it and a list position from overflowing.
constexpr std::uint64_t kRelatedListKeyBase = (std::uint64_t{1} << 63) - 1;

// Where a field's first item stands in the source.
struct SourceField {
    std::uint64_t order = 0; // the item's position among all source items, from 1
    // Index into the source's sections of the section holding that item.
    std::size_t section = 0;
    // Points into the source layout, so the entry is valid only while the source lives.
    const LayoutFieldItem* item = nullptr;
};

struct SourceIndex {
    // Keys are views into the source's strings, so the index must not outlive the source.
    std::unordered_map<std::string_view, SourceField> fields;
    std::unordered_map<std::string_view, std::size_t> related_lists;
};

// count goes up for every slot, empty ones included, so order reflects the exact position: a
// column holding A, an empty slot and B gives A order 1 and B order 3. try_emplace keeps the first
// occurrence of a field or related list name.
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
    // For a field, its item order; for a related list, the base key plus its position among the
    // source's related lists.
    std::uint64_t key = 0;
    const SelectedLayoutElement* element = nullptr;
};

// The name an item is matched by: its field for a field item, otherwise its other-item name.
std::string_view item_name(const LayoutItem& item) {
    if (const auto* field = std::get_if<LayoutFieldItem>(&item)) {
        return field->field;
    }
    return std::get<LayoutOtherItem>(item).name;
}

// A related list inserted into a target without related lists goes in front of the first top
// element whose name is listed in kRelatedListFollowers.
bool is_follower(std::string_view name) {
    return std::find(std::begin(kRelatedListFollowers), std::end(kRelatedListFollowers), name) !=
           std::end(kRelatedListFollowers);
}

// One change of the working text: the bytes [start, end) become `replacement`. What the
// replacement adds to the layout index is described with offsets relative to `start`, so that
// the index can follow the change without reading the text again.
struct LayoutEdit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string replacement;
    // Offsets here, and in the other spans below, are relative to start until add_entries adds
    // start to them.
    std::optional<ItemSpan> item;
    std::optional<RelatedListSpan> related_list; // also a new top element
    std::optional<SectionSpan> section;          // also a new top element
    // A column of an existing section that is new, or changed in place (`column_index`).
    std::optional<std::size_t> section_index;
    std::optional<std::size_t> column_index;
    std::optional<ColumnSpan> column;
    // The items indentation a column takes when the item becomes its first.
    std::optional<std::string> first_item_indent;
    // The text changes in a way the index cannot follow (a self-closing root is opened).
    bool needs_reading = false;
};

// The first list with that name wins; the list count is returned when none matches, and callers
// compare against it.
std::size_t related_list_position(const LayoutIndex& index, std::string_view name) {
    for (std::size_t i = 0; i < index.related_lists.size(); ++i) {
        if (index.related_lists[i].name == name) {
            return i;
        }
    }
    return index.related_lists.size();
}

// The root's start (or self-closing) tag: where first-level text goes. Insertions all happen
// behind it, so it stays where it is while the merge goes on.
struct RootTag {
    LayoutSpan span;
    bool self_closing = false;
    // Kept as a copy so the tag can be rebuilt after the parsed document is gone.
    std::string content; // between `<` and `>` or `/>`
    std::string qualified_name;
};

// Copies the root event's span, kind, content and name into strings that outlive the document.
RootTag root_tag(const LayoutDocument& document) {
    const LayoutEvent root = document.event(document.root());
    return RootTag{root.span, root.kind == LayoutEventKind::SelfClosingTag,
                   std::string(root.content), std::string(root.qualified_name())};
}

// Inserts first-level text just past the root's start tag; a self-closing root is opened.
LayoutEdit insert_in_root(const RootTag& root, std::string inserted, LayoutEdit change) {
    // An open root takes a zero-width insertion at the end of its start tag, and the index entries
    // already set in change are kept.
    if (!root.self_closing) {
        change.start = change.end = root.span.end;
        change.replacement = std::move(inserted);
        return change;
    }
    // Trailing blanks and line breaks are trimmed so the rebuilt start tag ends right after the
    // last attribute, as in a root written "<Layout />".
    std::string_view content = root.content;
    while (!content.empty() && (content.back() == ' ' || content.back() == '\t' ||
                                content.back() == '\r' || content.back() == '\n')) {
        content.remove_suffix(1);
    }
    LayoutEdit opened;
    opened.start = root.span.start;
    opened.end = root.span.end;
    // The self-closing tag is replaced by a start tag, the inserted text, a newline and an end tag
    // with the root's qualified name.
    opened.replacement = fmt::format("<{}>{}\n</{}>", content, inserted, root.qualified_name);
    // The entries gathered in change are dropped here; the index is rebuilt by reading the text
    // again.
    opened.needs_reading = true;
    return opened;
}

// A zero-width edit: nothing is removed and the text goes in at the given point.
LayoutEdit insertion(std::size_t at, std::string text) {
    LayoutEdit change;
    change.start = change.end = at;
    change.replacement = std::move(text);
    return change;
}

// Tries in turn: replace a target list of the same name in place; insert after the target copy of
// the nearest earlier source list; insert after the last target list; insert before the first
// follower top element; insert after the last top element; insert into the root.
LayoutEdit related_list_change(std::string_view text, const RootTag& root,
                               const LayoutIndex& target, const IndexedLayout& source,
                               std::size_t position) {
    const LayoutRelatedList& list = source.related_lists[position];
    const std::string_view r = list.source;
    const auto added = [&](std::size_t offset) {
        return RelatedListSpan{list.related_list, offset, offset + r.size()};
    };
    if (const std::size_t same = related_list_position(target, list.related_list);
        same < target.related_lists.size()) {
        LayoutEdit change;
        change.start = target.related_lists[same].start;
        change.end = target.related_lists[same].end;
        change.replacement = std::string(r);
        return change;
    }
    const auto after = [&](std::size_t start, std::size_t end) {
        const std::string indent = line_indent(text, start);
        LayoutEdit change = insertion(end, fmt::format("\n{}{}", indent, r));
        // The inserted text starts with a newline and the indent, so the list begins 1 + indent
        // bytes after the point: with a four-space indent, 5 bytes on.
        change.related_list = added(1 + indent.size());
        return change;
    };
    // Walks the source lists before this one from nearest to first; the loop does nothing when
    // position is 0.
    for (std::size_t i = position; i-- > 0;) {
        const std::size_t anchor =
            related_list_position(target, source.related_lists[i].related_list);
        if (anchor < target.related_lists.size()) {
            return after(target.related_lists[anchor].start, target.related_lists[anchor].end);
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
                // The list goes before the follower, followed by a newline and the follower's own
                // indent, so the follower keeps its place at the start of its line and the list
                // starts at offset 0.
                LayoutEdit change = insertion(element.start, fmt::format("{}\n{}", r, indent));
                change.related_list = added(0);
                return change;
            }
        }
        const ElementSpan& last = target.top_elements.back();
        return after(last.start, last.end);
    }
    LayoutEdit change;
    // Inserted text is a newline and four spaces, so the list begins 5 bytes past the root tag's
    // end.
    change.related_list = added(1 + kFourSpaces.size());
    return insert_in_root(root, fmt::format("\n{}{}", kFourSpaces, r), std::move(change));
}

// The four known styles fix the column count at 1 or 2; any other style or no style uses the
// source section's column count, and never fewer than 1.
std::size_t column_count(const LayoutSection& section) {
    if (section.style == "OneColumn" || section.style == "CustomLinks") {
        return 1;
    }
    if (section.style == "TwoColumnsTopToBottom" || section.style == "TwoColumnsLeftToRight") {
        return 2;
    }
    return std::max<std::size_t>(1, section.columns.size());
}

// The text of a new section for the field item `r`, and its index entries (offsets relative to
// the text's start).
std::pair<std::string, SectionSpan> new_section(const LayoutSection& section,
                                                std::string_view indent, std::string_view r,
                                                ItemSpan& item) {
    // The children of the new section are indented one step deeper than the section tag itself.
    const std::string inner = fmt::format("{}{}", indent, kFourSpaces);
    SectionSpan span;
    span.label = section.label;
    std::string text = fmt::format("\n{}", indent);
    // The section starts after the leading newline and indent: with an indent of four spaces, at
    // offset 5.
    span.start = text.size();
    text += "<layoutSections>";
    // These optional children are written, when present, before the label and in this order.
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
    // Only the first column receives the item; each further column is written as an empty
    // self-closing tag.
    for (std::size_t i = 0; i < column_count(section); ++i) {
        text += fmt::format("\n{}", inner);
        ColumnSpan column;
        column.start = text.size();
        if (i == 0) {
            text += "<layoutColumns>";
            column.inner_start = text.size();
            text += fmt::format("\n{}{}", inner, kFourSpaces);
            // Items sit one step deeper than the column tag, and the first column's items_indent
            // records that indentation.
            column.items_indent = fmt::format("{}{}", inner, kFourSpaces);
            item.start = text.size();
            text += r;
            item.end = text.size();
            text += fmt::format("\n{}</layoutColumns>", inner);
        } else {
            text += "<layoutColumns/>";
            column.inner_start = text.size();
            column.self_closing = true;
        }
        column.end = text.size();
        span.columns.push_back(std::move(column));
    }
    // With a style, new columns go in front of the style element; without one, in front of the end
    // tag, as index_section records for parsed sections.
    if (section.style) {
        text += fmt::format("\n{}", inner);
        span.columns_insert_at = text.size();
        text += fmt::format("<style>{}</style>", escape_xml_text(*section.style));
    }
    text += fmt::format("\n{}", indent);
    if (!section.style) {
        span.columns_insert_at = text.size();
    }
    text += "</layoutSections>";
    span.end = text.size();
    return {std::move(text), std::move(span)};
}

// Tries in turn: replace a target field item with the same name; insert after the target item for
// the nearest source item preceding it in its section; put it in the first column of the matching
// target section, matched by label and occurrence; add a new section after the one matching the
// nearest earlier source section; after the last target section; or insert into the root.
LayoutEdit field_change(std::string_view text, const RootTag& root, const LayoutIndex& target,
                        const IndexedLayout& source, const SourceField& field) {
    const std::string_view name = field.item->field;
    const std::string_view r = field.item->source;
    const auto new_item = [&](std::size_t offset) {
        return ItemSpan{std::string(name), offset, offset + r.size(), false};
    };
    for (const ItemSpan& item : target.items) {
        // Only field items are replaced; a non-field item with the same key is not.
        if (!item.non_field && item.key == name) {
            LayoutEdit change;
            change.start = item.start;
            change.end = item.end;
            change.replacement = std::string(r);
            return change;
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
            // An anchor matches a target item by key whether or not the target item is a field.
            if (item.key == *anchor) {
                const std::string indent = line_indent(text, item.start);
                LayoutEdit change = insertion(item.end, fmt::format("\n{}{}", indent, r));
                change.item = new_item(1 + indent.size());
                return change;
            }
        }
    }

    const auto matches = [](const SectionSpan& span, const LayoutSection& other) {
        return span.label == other.label && span.occurrence == other.occurrence;
    };
    for (std::size_t s = 0; s < target.sections.size(); ++s) {
        const SectionSpan& span = target.sections[s];
        if (!matches(span, section)) {
            continue;
        }
        // A section without columns gets a new open column at its insertion point, followed by a
        // newline and the indent so the next tag keeps its own line.
        if (span.columns.empty()) {
            const std::string indent = line_indent(text, span.columns_insert_at);
            const std::string opening = fmt::format("<layoutColumns>\n{}{}", indent, kFourSpaces);
            const std::string column_text =
                fmt::format("{}{}\n{}</layoutColumns>", opening, r, indent);
            LayoutEdit change =
                insertion(span.columns_insert_at, fmt::format("{}\n{}", column_text, indent));
            // The item starts after the opening text, that is after the start tag, a newline and
            // the deeper indent.
            change.item = new_item(opening.size());
            // section_index without column_index tells add_entries to add the column rather than
            // replace one.
            change.section_index = s;
            // The new column spans the whole column text from offset 0; 15 is the length of
            // "<layoutColumns>", where its content starts.
            change.column = ColumnSpan{fmt::format("{}{}", indent, kFourSpaces), 0,
                                       column_text.size(), 15, false};
            return change;
        }
        const ColumnSpan& column = span.columns.front();
        if (!column.self_closing) {
            // With no items yet, the indentation is the column's own line indent plus one step.
            const std::string indent =
                column.items_indent
                    ? *column.items_indent
                    : fmt::format("{}{}", line_indent(text, column.start), kFourSpaces);
            // The item goes in first, right after the column's start tag, preceded by a newline
            // and the items indentation.
            LayoutEdit change = insertion(column.inner_start, fmt::format("\n{}{}", indent, r));
            change.item = new_item(1 + indent.size());
            change.section_index = s;
            change.column_index = 0;
            // Sets the column's items indentation, which a column that had no items lacks.
            change.first_item_indent = indent;
            return change;
        }
        // A self-closing first column is replaced by an open column holding the item, and
        // column_index 0 makes add_entries overwrite its entry.
        const std::string indent = line_indent(text, column.start);
        const std::string opening = fmt::format("<layoutColumns>\n{}{}", indent, kFourSpaces);
        LayoutEdit change;
        change.start = column.start;
        change.end = column.end;
        change.replacement = fmt::format("{}{}\n{}</layoutColumns>", opening, r, indent);
        change.item = new_item(opening.size());
        change.section_index = s;
        change.column_index = 0;
        change.column = ColumnSpan{fmt::format("{}{}", indent, kFourSpaces), 0,
                                   change.replacement.size(), 15, false};
        return change;
    }

    // A new section, after the target section of the nearest source section before it.
    const auto section_after = [&](std::size_t at, std::string_view indent) {
        ItemSpan item = new_item(0);
        auto [inserted, span] = new_section(section, indent, r, item);
        LayoutEdit change = insertion(at, std::move(inserted));
        change.item = std::move(item);
        change.section = std::move(span);
        return change;
    };
    // Walks the source sections before the field's from nearest to first; the new section goes
    // after the first match, indented like that section.
    for (std::size_t s = field.section; s-- > 0;) {
        for (const SectionSpan& span : target.sections) {
            if (matches(span, source.sections[s])) {
                return section_after(span.end, line_indent(text, span.start));
            }
        }
    }
    if (!target.sections.empty()) {
        const SectionSpan& last = target.sections.back();
        return section_after(last.end, line_indent(text, last.start));
    }
    ItemSpan item = new_item(0);
    // Without any target section, the new section goes into the root at a four-space indent.
    auto [inserted, span] = new_section(section, kFourSpaces, r, item);
    LayoutEdit change;
    change.item = std::move(item);
    change.section = std::move(span);
    return insert_in_root(root, std::move(inserted), std::move(change));
}

// The layout index of a working text that it follows through each change, as long as nothing
// makes that unsound; otherwise the text is read again after every change.
class WorkingLayout {
public:
    // Fails only when the starting text does not parse; following needs a root that is open and
    // literally named Layout, and a text with exactly one xmlns.
    static std::expected<WorkingLayout, LayoutMergeError> open(std::string text, bool may_follow) {
        WorkingLayout working;
        working.text_ = std::move(text);
        if (auto read = working.read(); !read) {
            return std::unexpected(std::move(read.error()));
        }
        // The index can follow the changes only when every inserted element, written without a
        // prefix, lands in the Metadata API namespace: the root declares it as its default
        // namespace and nothing else in the text declares any.
        working.follows_ = may_follow && !working.root_.self_closing &&
                           working.root_.qualified_name == "Layout" &&
                           count_declarations(working.text_) == 1;
        return working;
    }

    const std::string& text() const { return text_; }
    const RootTag& root() const { return root_; }
    const LayoutIndex& index() const { return index_; }

    // The index always describes the text after the splice: either it is moved and extended by the
    // change, or, once following is off or the change asks for it, the text is read again, and
    // following then stays off for every later change.
    std::expected<void, LayoutMergeError> apply(LayoutEdit change) {
        const std::size_t removed = change.end - change.start;
        const std::size_t added = change.replacement.size();
        text_ = splice_text(text_, change.start, change.end, change.replacement);
        if (!follows_ || change.needs_reading) {
            follows_ = false;
            return read();
        }
        // Marks the index as derived rather than parsed, so check will read the text once more.
        read_ = false;
        shift(change.start, removed, added);
        add_entries(std::move(change));
        return {};
    }

    // The final text, read once more unless it was just read.
    std::expected<void, LayoutMergeError> check() {
        // After a read the index already came from the current text.
        if (read_) {
            return {};
        }
        return read();
    }

private:
    // Counts the substring "xmlns" anywhere in the text, prefixed declarations and character data
    // included, so any extra occurrence turns following off.
    static std::size_t count_declarations(std::string_view text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("xmlns"); at != std::string_view::npos;
             at = text.find("xmlns", at + 5)) {
            ++count;
        }
        return count;
    }

    // A failed parse becomes a target-unparsable error with the reader's detail; on success the
    // index and root tag are both replaced.
    std::expected<void, LayoutMergeError> read() {
        auto document = parse_layout_document(text_, "target layout");
        if (!document) {
            return std::unexpected(LayoutMergeError::target_unparsable(document.error().detail));
        }
        index_ = build_layout_index(*document);
        root_ = root_tag(*document);
        read_ = true;
        return {};
    }

    // Offsets behind the change move with it: at the change's end or later for a replacement
    // (the replaced element's own end among them); for an insertion, starts at its point or
    // later, and ends after it (an element ending at the point stays in front of the new text).
    void shift(std::size_t at, std::size_t removed, std::size_t added) {
        const std::size_t from = at + removed;
        const auto move_start = [&](std::size_t& offset) {
            if (offset >= from) {
                offset = offset - removed + added;
            }
        };
        const auto move_end = [&](std::size_t& offset) {
            if (removed == 0 ? offset > from : offset >= from) {
                offset = offset - removed + added;
            }
        };
        for (SectionSpan& section : index_.sections) {
            move_start(section.start);
            move_end(section.end);
            move_start(section.columns_insert_at);
            for (ColumnSpan& column : section.columns) {
                move_start(column.start);
                move_end(column.end);
                move_end(column.inner_start);
            }
        }
        for (ItemSpan& item : index_.items) {
            move_start(item.start);
            move_end(item.end);
        }
        for (RelatedListSpan& list : index_.related_lists) {
            move_start(list.start);
            move_end(list.end);
        }
        for (ElementSpan& element : index_.top_elements) {
            move_start(element.start);
            move_end(element.end);
        }
    }

    // Keeps each list sorted by start; a span with the same start as an existing one goes in front
    // of it.
    template <class Span> static void insert_in_order(std::vector<Span>& spans, Span span) {
        const auto at = std::lower_bound(
            spans.begin(), spans.end(), span.start,
            [](const Span& existing, std::size_t start) { return existing.start < start; });
        spans.insert(at, std::move(span));
    }

    // Turns offsets relative to the change into offsets in the text.
    static void move_by(std::size_t offset, auto& span) {
        span.start += offset;
        span.end += offset;
    }

    // Runs after shift, so existing entries are already in place; each new entry is moved from
    // relative offsets by change.start and inserted in order.
    void add_entries(LayoutEdit change) {
        const std::size_t at = change.start;
        if (change.item) {
            move_by(at, *change.item);
            insert_in_order(index_.items, std::move(*change.item));
        }
        // A new related list is also a new top element named relatedLists.
        if (change.related_list) {
            move_by(at, *change.related_list);
            insert_in_order(
                index_.top_elements,
                ElementSpan{"relatedLists", change.related_list->start, change.related_list->end});
            insert_in_order(index_.related_lists, std::move(*change.related_list));
        }
        if (change.column && change.section_index) {
            ColumnSpan column = std::move(*change.column);
            move_by(at, column);
            // move_by covers only start and end, so the column's content start is moved
            // separately.
            column.inner_start += at;
            auto& columns = index_.sections[*change.section_index].columns;
            if (change.column_index) {
                columns[*change.column_index] = std::move(column);
            } else {
                insert_in_order(columns, std::move(column));
            }
        }
        if (change.first_item_indent && change.section_index && change.column_index) {
            index_.sections[*change.section_index].columns[*change.column_index].items_indent =
                std::move(*change.first_item_indent);
        }
        if (change.section) {
            SectionSpan section = std::move(*change.section);
            move_by(at, section);
            section.columns_insert_at += at;
            for (ColumnSpan& column : section.columns) {
                move_by(at, column);
                column.inner_start += at;
            }
            insert_in_order(index_.top_elements,
                            ElementSpan{"layoutSections", section.start, section.end});
            insert_in_order(index_.sections, std::move(section));
            // A new section may precede others of its label: count them again.
            std::map<std::string_view, std::uint32_t> counts;
            for (SectionSpan& each : index_.sections) {
                each.occurrence = counts[each.label]++;
            }
        }
    }

    std::string text_;
    LayoutIndex index_;
    RootTag root_;
    // True only when the index came from parsing the current text.
    bool read_ = false;
    // Whether changes may be followed by moving offsets; once false it stays false.
    bool follows_ = false;
};

// Whether an element from the source, placed in a target whose root declares the Metadata API
// namespace as its default, lands in that namespace: it has no prefix and declares nothing.
bool lands_in_default_namespace(std::string_view element) {
    // Read on its own, an element whose tags have no prefix and declare no namespace has unbound
    // tags; a read failure or any tag that gets a namespace gives false.
    xml::XmlReader reader(element);
    while (true) {
        auto event = reader.next();
        if (!event) {
            return false;
        }
        if (event->kind == xml::XmlEventKind::EndOfInput) {
            return true;
        }
        if (event->is_tag() && event->ns.kind != xml::NamespaceKind::Unbound) {
            return false;
        }
    }
}

} // namespace

// Puts the kind's context in front of the detail; any other kind returns the detail alone.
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
    // The merge works on the text after the leading marks, which are put back unchanged at the
    // end.
    const std::string_view body = skip_byte_order_marks(target_text);
    const std::string_view marks = target_text.substr(0, target_text.size() - body.size());
    const SourceIndex source_index = index_source(source);

    // Every selected element is looked up before any change is made, so a missing one fails the
    // whole merge with the target untouched.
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
    // Fields come in source item order and related lists after all of them in list order; the
    // stable sort keeps the selection order among equal keys.
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const OrderedElement& a, const OrderedElement& b) { return a.key < b.key; });

    // Following is allowed only when every selected source text lands in the default namespace.
    bool may_follow = true;
    for (const OrderedElement& entry : ordered) {
        const std::string_view r =
            entry.element->kind == LayoutElementKind::Field
                ? std::string_view(source_index.fields.at(entry.element->name).item->source)
                : std::string_view(
                      source.related_lists[source_index.related_lists.at(entry.element->name)]
                          .source);
        may_follow = may_follow && lands_in_default_namespace(r);
    }
    // A target that is not UTF-8 or holds a NUL byte cannot be cut by byte span safely.
    if (auto fault = uneditable_text_fault(body)) {
        return std::unexpected(LayoutMergeError::target_unparsable(std::move(*fault)));
    }
    auto working = WorkingLayout::open(std::string(body), may_follow);
    if (!working) {
        return std::unexpected(std::move(working.error()));
    }
    // Each edit is worked out against the text and index as left by the edits before it, so a
    // field whose preceding source item was just inserted is placed after that new item.
    for (const OrderedElement& entry : ordered) {
        LayoutEdit change =
            entry.element->kind == LayoutElementKind::Field
                ? field_change(working->text(), working->root(), working->index(), source,
                               source_index.fields.at(entry.element->name))
                : related_list_change(working->text(), working->root(), working->index(), source,
                                      source_index.related_lists.at(entry.element->name));
        if (auto applied = working->apply(std::move(change)); !applied) {
            return std::unexpected(std::move(applied.error()));
        }
    }
    // When the index was followed rather than read, the final text is parsed once, so a merge that
    // leaves an unparsable text fails.
    if (auto read = working->check(); !read) {
        return std::unexpected(std::move(read.error()));
    }
    // Inserted lines take the line end the layout is written with.
    const std::string text = with_line_ends_of(body, working->text());
    // The marks go back in front of the merged text, sized up front for one allocation.
    std::string merged;
    merged.reserve(marks.size() + text.size());
    merged.append(marks);
    merged.append(text);
    return merged;
}

} // namespace wrenfold::merging
