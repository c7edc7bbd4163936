/*
 * Turns source and target layout documents into comparison rows, taking source layouts in name
 * order. A layout missing from the target gives one Add row for the whole document. Otherwise both
 * are parsed, and each field item and related list that is new or whose compared attributes differ
 * gives an Add or Update row for that element. Every element row shares one copy of the source
 * document under the name "layout::field:key" or "layout::relatedList:key". Layouts whose name
 * contains "::" or that fail to parse are skipped with a warning instead of a row.
 */
#include "metadata/layout_element_rows.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace wrenfold {
namespace {

// An empty list gives none rather than an empty string, so two empty lists compare equal and no
// column text is shown.
std::optional<std::string> joined_texts(const std::vector<std::string>& texts) {
    if (texts.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}", fmt::join(texts, ", "));
}

// Records a difference only when the values differ; absent and present-but-empty count as
// different because `optional` compares whether a value is engaged.
void add_difference(std::vector<AttributeDifference>& differences, std::string_view name,
                    std::optional<std::string> target, std::optional<std::string> source) {
    if (target != source) {
        differences.push_back(
            AttributeDifference{std::string(name), std::move(target), std::move(source)});
    }
}

// A row carrying the source layout's document under `name`: the deploy reads the layout out of
// it, and a row is identified by its document's key.
ComparisonRow make_row(RowDocument document, RowChange change,
                       std::vector<AttributeDifference> differences) {
    // Every row, whole-layout or element, is deployable with full scope.
    ComparisonRow row;
    row.component = std::move(document);
    row.change = change;
    row.deployable = true;
    row.scope = DeployScope::Full;
    row.attribute_differences = std::move(differences);
    return row;
}

std::string element_row_name(std::string_view layout, LayoutElementKind kind,
                             std::string_view key) {
    // For layout "L", a field key "Name" gives "L::field:Name" and a related list "Contacts" gives
    // "L::relatedList:Contacts". The "::" separator is why layouts named with "::" are excluded.
    return fmt::format("{}::{}{}", layout,
                       kind == LayoutElementKind::Field ? "field:" : "relatedList:", key);
}

// The element rows of one layout pair, sorted by name, one row per name.
std::vector<ComparisonRow> element_rows(const std::shared_ptr<const ComponentDocument>& document,
                                        const IndexedLayout& source, const IndexedLayout& target) {
    // The first field item and the first related list of each name in the target.
    std::unordered_map<std::string_view, const LayoutFieldItem*> target_fields;
    // `try_emplace` keeps the first placement of each field name in the target; later duplicates
    // are ignored.
    for (const LayoutSection& section : target.sections) {
        for (const LayoutColumn& column : section.columns) {
            // Empty slots and items other than field items are passed over.
            for (const std::optional<LayoutItem>& slot : column) {
                if (slot) {
                    if (const auto* item = std::get_if<LayoutFieldItem>(&*slot)) {
                        target_fields.try_emplace(item->field, item);
                    }
                }
            }
        }
    }
    std::unordered_map<std::string_view, const LayoutRelatedList*> target_lists;
    for (const LayoutRelatedList& list : target.related_lists) {
        target_lists.try_emplace(list.related_list, &list);
    }

    std::vector<ComparisonRow> rows;
    for (const LayoutSection& section : source.sections) {
        for (const LayoutColumn& column : section.columns) {
            for (const std::optional<LayoutItem>& slot : column) {
                const auto* item = slot ? std::get_if<LayoutFieldItem>(&*slot) : nullptr;
                if (item == nullptr) {
                    continue;
                }
                const auto found = target_fields.find(item->field);
                // A field the target lacks becomes an Add row with no attribute differences.
                if (found == target_fields.end()) {
                    rows.push_back(build_layout_element_row(document, LayoutElementKind::Field,
                                                            item->field, RowChange::Add, {}));
                    continue;
                }
                std::vector<AttributeDifference> differences;
                // Behavior is the only field attribute compared, so a field with the same behavior
                // gives no row.
                add_difference(differences, "Behavior", found->second->behavior, item->behavior);
                if (!differences.empty()) {
                    rows.push_back(build_layout_element_row(document, LayoutElementKind::Field,
                                                            item->field, RowChange::Update,
                                                            std::move(differences)));
                }
            }
        }
    }
    for (const LayoutRelatedList& list : source.related_lists) {
        const auto found = target_lists.find(list.related_list);
        if (found == target_lists.end()) {
            rows.push_back(build_layout_element_row(document, LayoutElementKind::RelatedList,
                                                    list.related_list, RowChange::Add, {}));
            continue;
        }
        const LayoutRelatedList& other = *found->second;
        std::vector<AttributeDifference> differences;
        // Related lists are compared on joined columns, sort field, sort order and the button
        // summary, each listed with the target value first.
        add_difference(differences, "Columns", joined_texts(other.fields),
                       joined_texts(list.fields));
        add_difference(differences, "Sort field", other.sort_field, list.sort_field);
        add_difference(differences, "Sort order", other.sort_order, list.sort_order);
        add_difference(differences, "Buttons", format_layout_button_summary(other),
                       format_layout_button_summary(list));
        if (!differences.empty()) {
            rows.push_back(build_layout_element_row(document, LayoutElementKind::RelatedList,
                                                    list.related_list, RowChange::Update,
                                                    std::move(differences)));
        }
    }
    // The sort is stable, so rows with one name keep their source order and `unique` then keeps
    // the earliest. Field and related-list rows never collide because their prefixes differ.
    std::stable_sort(rows.begin(), rows.end(), [](const ComparisonRow& a, const ComparisonRow& b) {
        return a.name() < b.name();
    });
    // Two rows of one key could not be told apart by a selection or a deployment: an element
    // placed twice in the source gives one row, the one of its first place.
    const auto duplicate =
        std::unique(rows.begin(), rows.end(), [](const ComparisonRow& a, const ComparisonRow& b) {
            return a.name() == b.name();
        });
    rows.erase(duplicate, rows.end());
    return rows;
}

} // namespace

ComparisonRow build_layout_element_row(const std::shared_ptr<const ComponentDocument>& source,
                                       LayoutElementKind kind, std::string_view key,
                                       RowChange change,
                                       std::vector<AttributeDifference> differences) {
    // The row's document is a named view of the shared source, so its key is the element name.
    return make_row(RowDocument::named_view(source, element_row_name(source->name, kind, key)),
                    change, std::move(differences));
}

// Custom buttons {"A","B"} with excluded {"C"} give "custom: A, B; excluded: C"; with neither
// there is none, which compares equal to another list without buttons.
std::optional<std::string> format_layout_button_summary(const LayoutRelatedList& related_list) {
    std::vector<std::string> parts;
    if (!related_list.custom_buttons.empty()) {
        parts.push_back(fmt::format("custom: {}", fmt::join(related_list.custom_buttons, ", ")));
    }
    if (!related_list.exclude_buttons.empty()) {
        parts.push_back(fmt::format("excluded: {}", fmt::join(related_list.exclude_buttons, ", ")));
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}", fmt::join(parts, "; "));
}

LayoutElementRows build_layout_element_rows(std::span<const ComponentDocument> source,
                                            std::span<const ComponentDocument> target) {
    // The first target document of each name wins; the map keys view the target names, which must
    // outlive this call.
    std::map<std::string_view, const ComponentDocument*> targets;
    for (const ComponentDocument& document : target) {
        targets.try_emplace(document.name, &document);
    }
    std::vector<const ComponentDocument*> ordered;
    ordered.reserve(source.size());
    for (const ComponentDocument& document : source) {
        ordered.push_back(&document);
    }
    // Sorting pointers by name puts the output in layout name order, with a stable order for
    // duplicate source names.
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const ComponentDocument* a, const ComponentDocument* b) { return a->name < b->name; });

    LayoutElementRows result;
    for (const ComponentDocument* document : ordered) {
        // Such a name would make element row names ambiguous, since "::" separates the layout from
        // the element.
        if (document->name.find("::") != std::string::npos) {
            result.warnings.push_back(
                fmt::format("Layout '{}' was excluded from the comparison: its name contains "
                            "'::', which the plugin uses to address layout elements.",
                            document->name));
            continue;
        }
        const auto found = targets.find(document->name);
        if (found == targets.end()) {
            // A layout absent from the target is added whole, without being parsed.
            result.rows.push_back(make_row(RowDocument(*document), RowChange::Add, {}));
            continue;
        }
        auto read_source = read_layout_document(document->name, document->text, document->path);
        // The target is read only when the source parsed; otherwise the source's error is reused
        // so the check below fails.
        auto read_target = read_source
                               ? read_layout_document(found->second->name, found->second->text,
                                                      found->second->path)
                               : read_source;
        if (!read_source || !read_target) {
            result.warnings.push_back(fmt::format(
                "Layout '{}' was excluded from the comparison: its metadata could not be parsed.",
                document->name));
            continue;
        }
        // One copy of the layout, shared by all its element rows.
        const auto shared = std::make_shared<const ComponentDocument>(*document);
        for (ComparisonRow& row : element_rows(shared, *read_source, *read_target)) {
            result.rows.push_back(std::move(row));
        }
    }
    return result;
}

} // namespace wrenfold
