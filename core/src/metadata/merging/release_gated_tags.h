// Cuts out of a document the elements that orgs accept only from a certain release on, line by
// line, so that a comparison made at a lower API version deploys; every other byte stays. The
// deploy's transfer of expression set definitions calls it and reports what was cut.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::merging {

// A direct child of a type's root element that is cut when its text is exactly `label`.
struct ReleaseGatedTag {
    std::string_view root;    // the metadata type name, also the root element's local name
    std::string_view element; // the local name of the child of the root that is cut
    std::string_view label;   // the value that marks it, and the name the caller reports
};

inline constexpr std::array<ReleaseGatedTag, 2> release_gated_tags = {{
    {"ExpressionSetDefinition", "usageSubtype", "RevenueCloud"},
    {"PricingRecipe", "pricingUsageSubType", "RevenueCloud"},
}};

// What was cut.
struct GatedRemoval {
    std::string text;
    std::string_view element;
    std::string_view label;
    std::size_t removed = 0; // at least 1
};

// One recorded child of the root that may be cut: its text pieces joined and its span in the
// whole text.
struct GatedOccurrence {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
};

// None when the type has no row or no occurrence holds the label; a failure text when the
// document cannot be read; otherwise the document without the occurrences.
std::expected<std::optional<GatedRemoval>, std::string>
remove_release_gated_tags(std::string_view text, std::string_view metadata_type_name);

// The occurrences, in order, whose text without surrounding white space equals `label`.
std::vector<GatedOccurrence> select_gated_occurrences(std::vector<GatedOccurrence> occurrences,
                                                      std::string_view label);

} // namespace wrenfold::merging
