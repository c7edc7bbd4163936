// `MetadataType`: the kind of every component the system compares, stores or deploys, with its
// identity, order, wire identifier and the lookups that turn texts into types, with
// `ComponentKey` and `ComponentSelection`. Every subsystem passes these around and keys maps with
// them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "abort.h"
#include "metadata_types/type_catalogue.h"

namespace wrenfold {

// Two unsigned 16-bit halves: a tag and a payload. The payload of a fixed type is always 0; a
// `Generic` payload indexes the generic catalogue, a `DataRecord` payload the record registry.
// Values are compared and ordered by (tag, payload), so fixed types come first in tag order,
// then the generic types in catalogue order, then the record kinds in registry order.
class MetadataType {
public:
    enum class Tag : std::uint16_t {
        CustomField = 0,
        CustomObject = 1,
        CustomMetadataType = 2,
        PlatformEvent = 3,
        ApexClass = 4,
        ApexTrigger = 5,
        LightningComponentBundle = 6,
        AuraDefinitionBundle = 7,
        ApexPage = 8,
        Layout = 9,
        Flow = 10,
        ProductBundle = 11,
        ConstraintModel = 12,
        Generic = 13,
        DataRecord = 14,
    };

    static const MetadataType CustomField;
    static const MetadataType CustomObject;
    static const MetadataType CustomMetadataType;
    static const MetadataType PlatformEvent;
    static const MetadataType ApexClass;
    static const MetadataType ApexTrigger;
    static const MetadataType LightningComponentBundle;
    static const MetadataType AuraDefinitionBundle;
    static const MetadataType ApexPage;
    static const MetadataType Layout;
    static const MetadataType Flow;
    static const MetadataType ProductBundle;
    static const MetadataType ConstraintModel;

    // `CustomField`; only so that the type can sit in aggregates before it is assigned.
    constexpr MetadataType() = default;

    // A fixed type by its tag; `Generic` and `DataRecord` are not fixed and abort.
    static constexpr MetadataType fixed(Tag tag) {
        if (tag >= Tag::Generic) {
            abort_invariant("a fixed MetadataType needs a fixed tag");
        }
        return MetadataType(tag, 0);
    }

    // Catalogue walks only: outside them, generic and record values come from the lookups.
    // The index is checked where it is used (an out-of-range index aborts there).
    static constexpr MetadataType generic(std::uint16_t index) {
        return MetadataType(Tag::Generic, index);
    }
    static constexpr MetadataType data_record(std::uint16_t index) {
        return MetadataType(Tag::DataRecord, index);
    }

    constexpr Tag tag() const { return tag_; }
    constexpr std::uint16_t payload() const { return payload_; }
    constexpr bool is_fixed() const { return tag_ < Tag::Generic; }

    // The wire identifier: the fixed variant's name, a generic type's Metadata API type name or
    // a record kind's object API name. Static text.
    std::string_view id() const;

    // The catalogue record. Aborts for `DataRecord` and for an index outside the catalogue.
    const TypeDescriptor& descriptor() const;

    bool is_selectable() const;     // true for every record kind
    bool opens_test_screen() const; // aborts for `DataRecord`
    MetadataCategory category() const;

    friend constexpr bool operator==(const MetadataType&, const MetadataType&) = default;
    friend constexpr std::strong_ordering operator<=>(const MetadataType&,
                                                      const MetadataType&) = default;

private:
    constexpr MetadataType(Tag tag, std::uint16_t payload) : tag_(tag), payload_(payload) {}

    Tag tag_ = Tag::CustomField;
    std::uint16_t payload_ = 0;
};

inline constexpr MetadataType MetadataType::CustomField = MetadataType::fixed(Tag::CustomField);
inline constexpr MetadataType MetadataType::CustomObject = MetadataType::fixed(Tag::CustomObject);
inline constexpr MetadataType MetadataType::CustomMetadataType =
    MetadataType::fixed(Tag::CustomMetadataType);
inline constexpr MetadataType MetadataType::PlatformEvent = MetadataType::fixed(Tag::PlatformEvent);
inline constexpr MetadataType MetadataType::ApexClass = MetadataType::fixed(Tag::ApexClass);
inline constexpr MetadataType MetadataType::ApexTrigger = MetadataType::fixed(Tag::ApexTrigger);
inline constexpr MetadataType MetadataType::LightningComponentBundle =
    MetadataType::fixed(Tag::LightningComponentBundle);
inline constexpr MetadataType MetadataType::AuraDefinitionBundle =
    MetadataType::fixed(Tag::AuraDefinitionBundle);
inline constexpr MetadataType MetadataType::ApexPage = MetadataType::fixed(Tag::ApexPage);
inline constexpr MetadataType MetadataType::Layout = MetadataType::fixed(Tag::Layout);
inline constexpr MetadataType MetadataType::Flow = MetadataType::fixed(Tag::Flow);
inline constexpr MetadataType MetadataType::ProductBundle = MetadataType::fixed(Tag::ProductBundle);
inline constexpr MetadataType MetadataType::ConstraintModel =
    MetadataType::fixed(Tag::ConstraintModel);

// The identity of a component: its type and its API name. Ordered by type, then by the name's
// bytes (a name that is a prefix of another first).
struct ComponentKey {
    MetadataType metadata_type;
    std::string name;

    friend bool operator==(const ComponentKey&, const ComponentKey&) = default;
    friend std::strong_ordering operator<=>(const ComponentKey&, const ComponentKey&) = default;
};

// The components chosen for a comparison: type to the ordered set of API names.
using ComponentSelection = std::map<MetadataType, std::set<std::string>>;

// ---- Lookups (static tables, no allocation) ----

// The type whose wire identifier is exactly `id`: the fixed types, then the generic catalogue,
// then the record registry. Case-sensitive.
std::optional<MetadataType> metadata_type_from_id(std::string_view id);
// The same lookup under the name the request readers use.
inline std::optional<MetadataType> parse_metadata_type_id(std::string_view id) {
    return metadata_type_from_id(id);
}

// Bisection of the generic catalogue by Metadata API type name, byte order.
std::optional<MetadataType> find_generic_type(std::string_view api_type_name);

// For type names that come from the Metadata API (deploy results, manifests, listings). Never
// yields `CustomMetadataType`, `PlatformEvent`, `ProductBundle`, `ConstraintModel` or a record
// kind: "CustomObject" is always `CustomObject`.
std::optional<MetadataType> metadata_type_from_api_type_name(std::string_view api_type_name);

// True when the object API name is a namespaced custom name ("pkg__Thing__c"; a packaged
// custom metadata type, platform event, big object or external object alike).
bool matches_namespaced_custom_name(std::string_view object_name);

// The object-based type a custom object's API name stands for ("__b" big objects and "__x"
// external objects are custom objects): none for namespaced names and for names without a custom
// suffix (standard objects).
std::optional<MetadataType> object_type_of_api_name(std::string_view object_name);

// ---- Accessors ----

// The type's label in the type picker: the group label when the type has one.
std::string_view plural_label_of(MetadataType type);
// Components are whole object folders. Aborts for `DataRecord`.
bool is_object_folder_type(MetadataType type);
// Components live inside their object's folder ("{object}.{member}"). Aborts for `DataRecord`.
bool is_object_subfolder_type(MetadataType type);
// The Metadata API type name of a type. Aborts for `DataRecord`.
std::string_view manifest_type_name_of(MetadataType type);
// The package.xml entry of a component: (Metadata API type name, component API name).
std::pair<std::string, std::string> manifest_type_name_of(const ComponentKey& key);

// Whether an object from the org's object catalogue is a component of an object-based type.
bool accepts_object_name(MetadataType type, std::string_view object_name);

// ---- Collections of types ----

bool metadata_type_in_list(MetadataType type, std::span<const MetadataType> list);

// Keeps the `CustomObject` entry in step with the `CustomField` entry, whose names are the
// objects picked under "Objects & Custom Fields". Changes nothing for any other type.
void sync_object_selection_from_fields(ComponentSelection& selection, MetadataType type);
// Whether a name picked under "Objects & Custom Fields" also picks the `CustomObject` of that
// name (custom metadata types and platform events are listed there but are no objects).
bool field_pick_selects_object(std::string_view name);

// Whether a type's components are listed through `source`. False for record kinds.
bool is_listed_through(MetadataType type, const InventorySource& source);

// One step of draining: removes and returns the first entry (in type order) whose type is
// listed through `source`, or none when no entry is left.
template <class Value>
std::optional<std::pair<MetadataType, Value>>
next_type_with_inventory_source(std::map<MetadataType, Value>& entries,
                                const InventorySource& source) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (is_listed_through(it->first, source)) {
            auto node = entries.extract(it);
            return std::pair<MetadataType, Value>(node.key(), std::move(node.mapped()));
        }
    }
    return std::nullopt;
}

// Every type of the catalogue: the fixed types in tag order, the generic types in catalogue
// order, then the record kinds in registry order (197 values).
std::span<const MetadataType> all_metadata_types();

} // namespace wrenfold
