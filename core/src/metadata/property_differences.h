// What differs between the source and the target document of one component: attribute
// differences of its compared properties, changed bundle files, and the two field history
// tracking flags. The comparison shows them in its rows.
#pragma once

#include "metadata/component_document.h"
#include "model/attribute_difference.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

// The object part of an "{object}.{member}" name; the whole name for other name forms.
std::string copy_component_name(const TypeDescriptor& descriptor, std::string_view name);
// The same owner name as a view into `name`.
std::string_view component_owner_name(const TypeDescriptor& descriptor, std::string_view name);

// One row per compared property whose values differ, in the descriptor's order.
std::vector<AttributeDifference> diff_component_properties(const TypeDescriptor& descriptor,
                                                           std::span<const PropertyValue> source,
                                                           std::span<const PropertyValue> target);

// Counts over the bundle files of both sides; none when nothing changed.
std::optional<FileChangeCounts> compare_property_maps(const ComponentDocument& source,
                                                      const ComponentDocument& target);

// "Track History" and "Track Feed History" rows where the flags differ.
std::vector<AttributeDifference> diff_field_tracking_flags(const ComponentDocument& source,
                                                           const ComponentDocument& target);

} // namespace wrenfold
