// Comparison rows of layouts compared element by element: each field item and related list of a
// source layout that the target layout lacks or holds differently becomes a row of its own
// ("{layout}::field:{field}", "{layout}::relatedList:{list}"), so single elements can be deployed.
// The comparison calls it with the layout documents of both sides when layouts are compared by
// element.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/name_checks.h"
#include "metadata/component_document.h"
#include "metadata/layout_reader.h"
#include "model/comparison_row.h"

namespace wrenfold {

struct LayoutElementRows {
    // Whole-layout rows and element rows, layout by layout in the byte order of the names. Each
    // row carries its source layout's document (text, path, properties) under the row's own
    // name: deploying an element merges it out of that text into the target's layout, and a
    // whole layout the target lacks is deployed as it is.
    std::vector<ComparisonRow> rows;
    std::vector<std::string> warnings;
};

// Never fails: a layout whose name holds "::" and one that either side cannot parse become
// warnings; a source layout the target lacks is one ADD row under its full name. Element rows
// of one layout are sorted by name; a name occurs once (the first element of a name wins, so a
// field placed twice gives one row).
LayoutElementRows build_layout_element_rows(std::span<const ComponentDocument> source,
                                            std::span<const ComponentDocument> target);

// A deployable FULL row keyed (Layout, "{layout}::field:{key}" or "{layout}::relatedList:{key}"),
// carrying `source` under that name without a copy of its text (`RowDocument::named_view`).
ComparisonRow build_layout_element_row(const std::shared_ptr<const ComponentDocument>& source,
                                       LayoutElementKind kind, std::string_view key,
                                       RowChange change,
                                       std::vector<AttributeDifference> differences);

// "custom: {buttons}" and "excluded: {buttons}" joined by "; ", none when both lists are empty.
std::optional<std::string> format_layout_button_summary(const LayoutRelatedList& related_list);

} // namespace wrenfold
