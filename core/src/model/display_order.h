// The one order of every list the user sees (org aliases, test classes, permission containers,
// planned permission changes): by the lower-cased text, so case does not scatter names, and by
// the exact text only to break ties. The comparators of the lists built on it live here too.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/permission_types.h"

namespace wrenfold {

// The full Unicode lower-case forms compared byte by byte (a prefix first), then the texts
// themselves the same way.
std::strong_ordering display_text_order(std::string_view a, std::string_view b);

// The lower-case forms only: names that differ in case alone compare equal, so a stable sort
// keeps their input order.
std::strong_ordering compare_test_class_names(std::string_view a, std::string_view b);

// Whether `a` sorts before `b` by the lower-case forms alone.
bool compare_text_lowercase(std::string_view a, std::string_view b);

// The org list, by alias.
std::strong_ordering compare_org_aliases(std::string_view alias_a, std::string_view alias_b);

// What the permission container comparators read of a container.
struct PermissionContainerSortKey {
    std::string_view label;
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
    std::string_view api_name;
};

// The containers offered for field-level security: label, then the kind's wire word
// ("PERMISSION_SET" before "PROFILE"), then the API name byte-wise.
std::strong_ordering compare_permission_containers(const PermissionContainerSortKey& a,
                                                   const PermissionContainerSortKey& b);

// Containers while they are matched and synchronised: label, then kind (permission sets first),
// then the API name byte-wise.
std::strong_ordering compare_container_entries(const PermissionContainerSortKey& a,
                                               const PermissionContainerSortKey& b);

struct ContainerKeySortKey {
    std::string_view name;
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
};

// Container keys while they are matched: name, then kind.
std::strong_ordering compare_container_keys(const ContainerKeySortKey& a,
                                            const ContainerKeySortKey& b);

struct PlannedChangeSortKey {
    std::string_view text;
    std::uint8_t kind = 0;
};

// The planned permission changes of a transfer plan: text, then the change's kind value.
std::strong_ordering compare_planned_changes(const PlannedChangeSortKey& a,
                                             const PlannedChangeSortKey& b);

struct FieldPermissionRowSortKey {
    std::string_view label;
    std::uint8_t row_kind = 0;
    const PermissionSubject* subject = nullptr; // never null
};

// The rows of a field permission synchronisation: label, row kind, subject kind, the subject's
// first text byte-wise, and for fields and record types its second text byte-wise.
std::strong_ordering compare_field_permission_rows(const FieldPermissionRowSortKey& a,
                                                   const FieldPermissionRowSortKey& b);

// What the Revenue Cloud record reference comparator reads: the reference's variant, the number
// every reference carries, and the variant's texts in order (absent ones sort first).
struct BundleRecordRefSortKey {
    std::uint8_t variant = 0;
    std::uint64_t number = 0;
    std::span<const std::optional<std::string_view>> texts;
};

std::strong_ordering compare_bundle_record_refs(const BundleRecordRefSortKey& a,
                                                const BundleRecordRefSortKey& b);

struct BundleRecordKeySortKey {
    std::string_view first;
    std::string_view second;
    std::optional<std::string_view> third;
    std::optional<std::string_view> fourth;
};

// Bundle record keys: every text byte-wise in order, an absent optional text first.
std::strong_ordering compare_bundle_record_keys(const BundleRecordKeySortKey& a,
                                                const BundleRecordKeySortKey& b);

} // namespace wrenfold
