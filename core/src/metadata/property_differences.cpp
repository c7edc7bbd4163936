/*
 * Computes the rows that a component comparison shows. Per-property rows come from two parallel
 * value lists, indexed by the descriptor's compared properties. Bundle files are counted as added,
 * changed or removed. The two history-tracking flags are read from each side's XML. Every row is
 * built with the target value before the source value. Small helpers read one slot as text or as a
 * number, and treat a slot past the end, or a value of the other kind, as absent.
 */
#include "metadata/property_differences.h"

#include "domain/line_endings.h"

#include "metadata/field_reader.h"

#include <fmt/format.h>

namespace wrenfold {
namespace {

// Gives none when the slot is past the end of the span or holds a non-text value. A shorter list
// therefore compares as absent in its missing slots.
std::optional<std::string> text_at(std::span<const PropertyValue> values, std::size_t index) {
    if (index >= values.size())
        return std::nullopt;
    if (const auto* text = values[index].as_text())
        return *text;
    return std::nullopt;
}

// Returns the number's own optional value. An empty number, a slot past the end and a text value
// all give none.
std::optional<std::int64_t> number_at(std::span<const PropertyValue> values, std::size_t index) {
    if (index >= values.size())
        return std::nullopt;
    if (const auto* number = values[index].as_number())
        return number->value;
    return std::nullopt;
}

// Renders a present number as decimal text, e.g. -5 → "-5". None stays none.
std::optional<std::string> written(std::optional<std::int64_t> number) {
    if (!number)
        return std::nullopt;
    return fmt::format("{}", *number);
}

const char* flag_text(bool flag) {
    return flag ? "true" : "false";
}

} // namespace

// For object-member names, returns the part before the first dot: "Account.Rating__c" → "Account".
// With no dot, find gives npos and substr keeps the whole name: "NoDot" → "NoDot". The view points
// into `name`, so it must not outlive it.
std::string_view component_owner_name(const TypeDescriptor& descriptor, std::string_view name) {
    if (descriptor.name_form == NameForm::ObjectMember) {
        return name.substr(0, name.find('.'));
    }
    return name;
}

// An owned copy, for callers that keep the owner name beyond the life of `name`.
std::string copy_component_name(const TypeDescriptor& descriptor, std::string_view name) {
    return std::string(component_owner_name(descriptor, name));
}

std::vector<AttributeDifference> diff_component_properties(const TypeDescriptor& descriptor,
                                                           std::span<const PropertyValue> source,
                                                           std::span<const PropertyValue> target) {
    std::vector<AttributeDifference> differences;
    // Slot i of each span pairs with spec i. Either span may be shorter than the spec list.
    const auto specs = descriptor.compared_properties;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& spec = specs[i];
        if (spec.kind == PropertyKind::Text) {
            auto s = text_at(source, i);
            auto t = text_at(target, i);
            // Equal values, two absent values included, give no row.
            if (s == t)
                continue;
            // The row is built as label, target, source.
            differences.push_back({std::string(spec.label), std::move(t), std::move(s)});
        } else {
            const auto s = number_at(source, i);
            const auto t = number_at(target, i);
            if (s == t)
                continue;
            // Numbers are compared as numbers but shown as decimal text.
            differences.push_back({std::string(spec.label), written(t), written(s)});
        }
    }
    return differences;
}

std::optional<FileChangeCounts> compare_property_maps(const ComponentDocument& source,
                                                      const ComponentDocument& target) {
    FileChangeCounts counts;
    // A file only in source counts as added. A file in both counts as changed only when the texts
    // differ beyond line endings.
    for (const auto& [name, text] : source.bundle_files) {
        const auto it = target.bundle_files.find(name);
        if (it == target.bundle_files.end()) {
            ++counts.added;
        } else if (!texts_equal_ignoring_line_ends(it->second, text)) {
            ++counts.changed;
        }
    }
    // A file only in target counts as removed. For example, source {a, b} against target {b with
    // other text, c} gives one added, one changed and one removed.
    for (const auto& [name, text] : target.bundle_files) {
        if (!source.bundle_files.contains(name))
            ++counts.removed;
    }
    // All zero counts give none, so the caller shows no bundle row at all.
    if (counts == FileChangeCounts{})
        return std::nullopt;
    return counts;
}

std::vector<AttributeDifference> diff_field_tracking_flags(const ComponentDocument& source,
                                                           const ComponentDocument& target) {
    // Both flags are read from each document's raw XML text. The path is passed along with the
    // text.
    const auto s = read_field_tracking_flags(source.text, source.path);
    const auto t = read_field_tracking_flags(target.text, target.path);
    std::vector<AttributeDifference> differences;
    // Only a differing flag gets a row, in the fixed order history then feed history, target
    // first.
    if (s.track_history != t.track_history) {
        differences.push_back(
            {"Track History", flag_text(t.track_history), flag_text(s.track_history)});
    }
    if (s.track_feed_history != t.track_feed_history) {
        differences.push_back({"Track Feed History", flag_text(t.track_feed_history),
                               flag_text(s.track_feed_history)});
    }
    return differences;
}

} // namespace wrenfold
