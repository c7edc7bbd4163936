#include "model/comparison_notes.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "domain/short_text.h"

namespace wrenfold {

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    return std::string_view(*value);
}

std::string difference_text(const AttributeDifference& difference) {
    if (!is_short_printable_text(view_of(difference.source_value)) ||
        !is_short_printable_text(view_of(difference.target_value))) {
        return difference.display_name;
    }
    return fmt::format("{}: {} -> {}", difference.display_name,
                       difference.source_value.value_or("null"),
                       difference.target_value.value_or("null"));
}

std::string join_parts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            joined += separator;
        }
        joined += parts[i];
    }
    return joined;
}

std::string file_change_text(const FileChangeCounts& counts) {
    std::vector<std::string> parts;
    if (counts.added != 0) {
        parts.push_back(fmt::format("{} file(s) added", counts.added));
    }
    if (counts.removed != 0) {
        parts.push_back(fmt::format("{} removed", counts.removed));
    }
    if (counts.changed != 0) {
        parts.push_back(fmt::format("{} changed", counts.changed));
    }
    return join_parts(parts, ", ");
}

} // namespace

namespace {

std::optional<std::string_view> fixed_difference_note(const ComparisonRow& row) {
    if (row.block_reason) {
        return *row.block_reason;
    }
    switch (row.change) {
    case RowChange::Add:
        return "Missing in target";
    case RowChange::NoChange:
        return "No metadata changes";
    case RowChange::Update:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> fixed_requirement_note(const ComparisonRow& row) {
    if (row.required_by) {
        return std::nullopt;
    }
    return fixed_difference_note(row);
}

std::string difference_note(const ComparisonRow& row) {
    if (const auto fixed = fixed_difference_note(row)) {
        return std::string(*fixed);
    }
    std::vector<std::string> parts;
    parts.reserve(row.attribute_differences.size() + 3);
    for (const auto& difference : row.attribute_differences) {
        parts.push_back(difference_text(difference));
    }
    if (row.body_changed) {
        parts.emplace_back("Body");
    }
    if (row.definition_changed) {
        parts.emplace_back("Definition changed");
    }
    if (row.file_changes) {
        auto text = file_change_text(*row.file_changes);
        if (!text.empty()) {
            parts.push_back(std::move(text));
        }
    }
    return join_parts(parts, "; ");
}

std::string format_requirement_note(const ComparisonRow& row) {
    if (!row.required_by) {
        return difference_note(row);
    }
    if (row.block_reason || row.change != RowChange::Add) {
        return fmt::format("{} (required by {})", difference_note(row), *row.required_by);
    }
    return fmt::format("Required by {}", *row.required_by);
}

} // namespace wrenfold
