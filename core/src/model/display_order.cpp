/*
 * Orders names, aliases, permission containers, planned changes and bundle record references for
 * display. Texts compare case-insensitively first through lowercase_order, which loops over ASCII
 * bytes without allocating and lowers other text fully before a byte comparison.
 * display_text_order then breaks ties by raw bytes, so texts that differ only in case still order
 * strictly. The sort-key comparators chain these text orders with enum and number comparisons,
 * returning at the first field that differs.
 */
#include "model/display_order.h"

#include <algorithm>
#include <string>

#include "domain/ascii_text.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// std::string_view compares through char_traits<char>, which orders bytes as unsigned values.
std::strong_ordering bytes_order(std::string_view a, std::string_view b) {
    // compare gives a negative, zero or positive int, mapped here onto strong_ordering.
    const int result = a.compare(b);
    return result < 0 ? std::strong_ordering::less
                      : (result > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::strong_ordering lowercase_order(std::string_view a, std::string_view b) {
    if (is_ascii(a) && is_ascii(b)) {
        // The common case: names and aliases are ASCII, and need no allocation.
        const auto common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
            const auto cb = static_cast<unsigned char>(ascii_lower(b[i]));
            if (ca != cb) {
                return ca <=> cb;
            }
        }
        // On a shared prefix the shorter text comes first, as in ab before abc.
        return a.size() <=> b.size();
    }
    // Any non-ASCII byte in either text sends both texts through full lowering, which allocates
    // two strings.
    return bytes_order(to_lower_full(a), to_lower_full(b));
}

std::strong_ordering optional_text_order(const std::optional<std::string_view>& a,
                                         const std::optional<std::string_view>& b) {
    if (a.has_value() != b.has_value()) {
        // A missing text orders before any present one.
        return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return a ? bytes_order(*a, *b) : std::strong_ordering::equal;
}

} // namespace

std::strong_ordering display_text_order(std::string_view a, std::string_view b) {
    // For example, apple sorts before Banana by lowercase, though B is the smaller byte. Abc and
    // abc tie there, and Abc comes first since A is 0x41 and a is 0x61.
    if (const auto order = lowercase_order(a, b); order != 0) {
        return order;
    }
    return bytes_order(a, b);
}

std::strong_ordering compare_test_class_names(std::string_view a, std::string_view b) {
    // Case-insensitive only: Foo and foo compare equal.
    return lowercase_order(a, b);
}

bool compare_text_lowercase(std::string_view a, std::string_view b) {
    // A less-than predicate for standard sorts.
    return lowercase_order(a, b) < 0;
}

std::strong_ordering compare_org_aliases(std::string_view alias_a, std::string_view alias_b) {
    return display_text_order(alias_a, alias_b);
}

std::strong_ordering compare_permission_containers(const PermissionContainerSortKey& a,
                                                   const PermissionContainerSortKey& b) {
    if (const auto order = display_text_order(a.label, b.label); order != 0) {
        return order;
    }
    // On equal labels the kinds order by their wire names as bytes, whereas
    // compare_container_entries below orders them by enum value.
    if (const auto order = bytes_order(permission_container_kind_wire_name(a.kind),
                                       permission_container_kind_wire_name(b.kind));
        order != 0) {
        return order;
    }
    return bytes_order(a.api_name, b.api_name);
}

std::strong_ordering compare_container_entries(const PermissionContainerSortKey& a,
                                               const PermissionContainerSortKey& b) {
    if (const auto order = display_text_order(a.label, b.label); order != 0) {
        return order;
    }
    if (const auto order = a.kind <=> b.kind; order != 0) {
        return order;
    }
    return bytes_order(a.api_name, b.api_name);
}

std::strong_ordering compare_container_keys(const ContainerKeySortKey& a,
                                            const ContainerKeySortKey& b) {
    if (const auto order = display_text_order(a.name, b.name); order != 0) {
        return order;
    }
    return a.kind <=> b.kind;
}

std::strong_ordering compare_planned_changes(const PlannedChangeSortKey& a,
                                             const PlannedChangeSortKey& b) {
    if (const auto order = display_text_order(a.text, b.text); order != 0) {
        return order;
    }
    return a.kind <=> b.kind;
}

std::strong_ordering compare_field_permission_rows(const FieldPermissionRowSortKey& a,
                                                   const FieldPermissionRowSortKey& b) {
    if (const auto order = display_text_order(a.label, b.label); order != 0) {
        return order;
    }
    if (const auto order = a.row_kind <=> b.row_kind; order != 0) {
        return order;
    }
    // Both keys' subject pointers are dereferenced, so each must point at a subject.
    const auto& sa = *a.subject;
    const auto& sb = *b.subject;
    if (const auto order = sa.kind <=> sb.kind; order != 0) {
        return order;
    }
    if (const auto order = bytes_order(sa.first_text(), sb.first_text()); order != 0) {
        return order;
    }
    if (sa.has_object()) {
        return bytes_order(sa.second_text(), sb.second_text());
    }
    return std::strong_ordering::equal;
}

std::strong_ordering compare_bundle_record_refs(const BundleRecordRefSortKey& a,
                                                const BundleRecordRefSortKey& b) {
    if (const auto order = a.variant <=> b.variant; order != 0) {
        return order;
    }
    if (const auto order = a.number <=> b.number; order != 0) {
        return order;
    }
    // Texts compare pairwise up to the shorter list, a missing entry before a present one; after
    // that the shorter list comes first.
    const auto common = std::min(a.texts.size(), b.texts.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = optional_text_order(a.texts[i], b.texts[i]); order != 0) {
            return order;
        }
    }
    return a.texts.size() <=> b.texts.size();
}

std::strong_ordering compare_bundle_record_keys(const BundleRecordKeySortKey& a,
                                                const BundleRecordKeySortKey& b) {
    // Fields compare in the order first, second, third, fourth; the last two put a missing value
    // first.
    if (const auto order = bytes_order(a.first, b.first); order != 0) {
        return order;
    }
    if (const auto order = bytes_order(a.second, b.second); order != 0) {
        return order;
    }
    if (const auto order = optional_text_order(a.third, b.third); order != 0) {
        return order;
    }
    return optional_text_order(a.fourth, b.fourth);
}

} // namespace wrenfold
