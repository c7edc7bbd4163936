/*
 * Counts deploy units by adding one per row, except that layout element rows add one only for the
 * first row of each layout name.
 */
#include "model/deploy_units.h"

#include <set>
#include <string>

#include "domain/name_checks.h"

namespace wrenfold {

std::size_t count_deploy_units(std::span<const ComparisonRow> rows) {
    std::size_t units = 0;
    std::set<std::string, std::less<>> layouts_with_elements;
    for (const auto& row : rows) {
        if (row.metadata_type() == MetadataType::Layout) {
            if (auto element = split_layout_element_name(row.name())) {
                // insert's second is false for a layout already counted, so later elements add
                // nothing.
                if (layouts_with_elements.insert(std::move(element->layout_name)).second) {
                    ++units;
                }
                continue;
            }
        }
        ++units;
    }
    return units;
}

} // namespace wrenfold
