/*
 * Implements `MetadataType`'s lookups and accessors over three tables. Fixed types read
 * `fixed_type_descriptors` by tag, `Generic` types read `generic_type_descriptors` by payload, and
 * `DataRecord` types read the record registry by payload. Text-to-type lookups try the fixed names
 * first, then bisect the sorted generic catalogue, then ask the registry, so a name found in an
 * earlier table shadows later ones. Record kinds have no `TypeDescriptor`: the accessors that
 * accept them branch on `Tag::DataRecord` first, and the rest abort through `descriptor()`.
 * Out-of-range payloads abort through `abort_invariant` rather than read past a table.
 */
#include "metadata_types/metadata_type.h"

#include <array>

#include <re2/re2.h>

#include "abort.h"
#include "metadata_types/record_registry.h"

namespace wrenfold {

namespace {

constexpr const char* kGenericIndexAbort = "Generic index is produced only by registry lookups";
constexpr const char* kDataRecordIndexAbort =
    "DataRecord index is produced only by registry lookups";
constexpr const char* kNoDescriptorAbort =
    "MetadataType::DataRecord has no TypeDescriptor; see data::registry";

// The identifiers of the fixed types, in tag order: the identifier lookup walks this list.
constexpr std::array<std::string_view, kFixedTypeCount> kFixedIds = {
    "CustomField",
    "CustomObject",
    "CustomMetadataType",
    "PlatformEvent",
    "ApexClass",
    "ApexTrigger",
    "LightningComponentBundle",
    "AuraDefinitionBundle",
    "ApexPage",
    "Layout",
    "Flow",
    "ProductBundle",
    "ConstraintModel",
};

// The Metadata API type names that name a fixed type. "CustomObject" stands for `CustomObject`
// only: custom metadata types and platform events share it but are told apart by their names.
struct ApiNameOfFixedType {
    std::string_view name;
    MetadataType type;
};
// Searched linearly before the generic catalogue in `metadata_type_from_api_type_name`, so these
// nine names resolve here even if the generic catalogue held the same text.
constexpr std::array<ApiNameOfFixedType, 9> kFixedApiTypeNames = {{
    {"CustomField", MetadataType::CustomField},
    {"CustomObject", MetadataType::CustomObject},
    {"ApexClass", MetadataType::ApexClass},
    {"ApexTrigger", MetadataType::ApexTrigger},
    {"LightningComponentBundle", MetadataType::LightningComponentBundle},
    {"AuraDefinitionBundle", MetadataType::AuraDefinitionBundle},
    {"ApexPage", MetadataType::ApexPage},
    {"Layout", MetadataType::Layout},
    {"Flow", MetadataType::Flow},
}};

// The loops append fixed tags 0 onward, then generic indexes, then record indexes. That is
// ascending (tag, payload) order, so the table `all_metadata_types` returns is sorted.
constexpr std::array<MetadataType, kFixedTypeCount + kGenericTypeCount + data::kDataRecordTypeCount>
make_all_types() {
    std::array<MetadataType, kFixedTypeCount + kGenericTypeCount + data::kDataRecordTypeCount>
        types{};
    // The write position; the array size is the sum of the three loop counts, so together the
    // loops fill every slot.
    std::size_t at = 0;
    for (std::size_t tag = 0; tag < kFixedTypeCount; ++tag) {
        // Casting the counter relies on fixed tags being numbered from 0 without gaps, as `Tag`
        // declares them.
        types[at++] = MetadataType::fixed(static_cast<MetadataType::Tag>(tag));
    }
    for (std::size_t index = 0; index < kGenericTypeCount; ++index) {
        types[at++] = MetadataType::generic(static_cast<std::uint16_t>(index));
    }
    for (std::size_t index = 0; index < data::kDataRecordTypeCount; ++index) {
        types[at++] = MetadataType::data_record(static_cast<std::uint16_t>(index));
    }
    return types;
}
// `constinit` forces the table to be built at compile time, so there is no start-up order concern
// for callers.
constinit const auto kAllTypes = make_all_types();

// Every `DataRecord` accessor goes through this, so an unknown record index aborts instead of
// indexing past `data_record_types()`.
const data::DataRecordType& record_row(std::uint16_t payload) {
    if (payload >= data::kDataRecordTypeCount) {
        abort_invariant(kDataRecordIndexAbort);
    }
    return data::data_record_types()[payload];
}

} // namespace

// `descriptor()` range-checks generic ids and `record_row` checks record ids. Fixed ids index
// `kFixedIds` by tag, e.g. `Tag::Flow` (10) gives "Flow".
std::string_view MetadataType::id() const {
    switch (tag_) {
    case Tag::Generic:
        return descriptor().api_type_name;
    case Tag::DataRecord:
        return record_row(payload_).api_name;
    default:
        return kFixedIds[static_cast<std::size_t>(tag_)];
    }
}

const TypeDescriptor& MetadataType::descriptor() const {
    switch (tag_) {
    case Tag::Generic:
        // One bounds check here covers every caller of `descriptor()`, `id()` included.
        if (payload_ >= kGenericTypeCount) {
            abort_invariant(kGenericIndexAbort);
        }
        return generic_type_descriptors()[payload_];
    case Tag::DataRecord:
        abort_invariant(kNoDescriptorAbort);
    default:
        // Fixed tags index `fixed_type_descriptors` directly, so that table must follow tag order.
        return fixed_type_descriptors()[static_cast<std::size_t>(tag_)];
    }
}

bool MetadataType::is_selectable() const {
    if (tag_ == Tag::DataRecord) {
        // Called only for its bounds check: an unknown record index aborts rather than reporting
        // true.
        record_row(payload_);
        return true;
    }
    return descriptor().selectable;
}

bool MetadataType::opens_test_screen() const {
    return descriptor().opens_test_screen;
}

MetadataCategory MetadataType::category() const {
    if (tag_ == Tag::DataRecord) {
        // As in `is_selectable`, only the bounds check matters; every valid record kind is
        // `RevenueCloud`.
        record_row(payload_);
        return MetadataCategory::RevenueCloud;
    }
    return descriptor().category;
}

// The 13 fixed ids are scanned first, so "Flow" always yields the fixed `Flow` type even if a
// later table held the same text.
std::optional<MetadataType> metadata_type_from_id(std::string_view id) {
    for (std::size_t tag = 0; tag < kFixedIds.size(); ++tag) {
        if (kFixedIds[tag] == id) {
            return MetadataType::fixed(static_cast<MetadataType::Tag>(tag));
        }
    }
    if (auto generic = find_generic_type(id)) {
        return generic;
    }
    // The registry's position becomes the payload; `record_row` later checks it against
    // `kDataRecordTypeCount`.
    const data::RecordTypeSearch search = data::find_data_record_type(id);
    if (search.found) {
        return MetadataType::data_record(static_cast<std::uint16_t>(search.position));
    }
    return std::nullopt;
}

std::optional<MetadataType> find_generic_type(std::string_view api_type_name) {
    const auto rows = generic_type_descriptors();
    // Narrow without testing for equality on the way (probes 75, then steps of 38, 19, 9, 5, 2,
    // 1 and 1), so every lookup costs the same nine comparisons.
    std::size_t base = 0;
    std::size_t size = rows.size();
    // If the name is present it stays inside `rows[base, base+size)`: a step moves `base` up only
    // when `rows[mid]` is not greater than the name, which relies on rows sorted by byte order.
    // With four rows and the name at index 1, mid 2 is greater so `base` stays 0 and size becomes
    // 2. Mid 1 is not greater, so `base` becomes 1 and size becomes 1, and the equality test
    // succeeds.
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        base = rows[mid].api_type_name > api_type_name ? base : mid;
        size -= half;
    }
    if (rows[base].api_type_name == api_type_name) {
        // The bisection position is the catalogue index, so it serves directly as the `Generic`
        // payload.
        return MetadataType::generic(static_cast<std::uint16_t>(base));
    }
    return std::nullopt;
}

std::optional<MetadataType> metadata_type_from_api_type_name(std::string_view api_type_name) {
    // An unmatched name falls through to bisection, which gives none for an unknown name; the
    // record registry is not consulted.
    for (const auto& entry : kFixedApiTypeNames) {
        if (entry.name == api_type_name) {
            return entry.type;
        }
    }
    return find_generic_type(api_type_name);
}

bool matches_namespaced_custom_name(std::string_view object_name) {
    // Latin-1 so that every byte is one character: the pattern then works on any bytes, and on
    // valid UTF-8 it matches exactly what it would match character by character.
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        // A leading letter, an identifier-like prefix, "__", at least one character, "__" and a
        // custom suffix. "pkg__Thing__c" matches; "Thing__c" does not, having only one "__".
        return RE2("^[A-Za-z][A-Za-z0-9_]*__.+__(?:c|mdt|e|b|x)$", options);
    }();
    return RE2::FullMatch(object_name, pattern);
}

std::optional<MetadataType> object_type_of_api_name(std::string_view object_name) {
    // Checked first because namespaced names also end in the suffixes below: "pkg__Thing__mdt"
    // yields none, not `CustomMetadataType`.
    if (matches_namespaced_custom_name(object_name)) {
        return std::nullopt;
    }
    if (object_name.ends_with("__mdt")) {
        return MetadataType::CustomMetadataType;
    }
    if (object_name.ends_with("__e")) {
        return MetadataType::PlatformEvent;
    }
    // Big objects and external objects are custom objects of their own suffix.
    if (object_name.ends_with("__c") || object_name.ends_with("__b") ||
        object_name.ends_with("__x")) {
        return MetadataType::CustomObject;
    }
    // Standard objects such as "Account" carry no custom suffix and end here.
    return std::nullopt;
}

std::string_view plural_label_of(MetadataType type) {
    // Record kinds have no descriptor, so their label comes from the registry row.
    if (type.tag() == MetadataType::Tag::DataRecord) {
        return record_row(type.payload()).plural_label;
    }
    const TypeDescriptor& descriptor = type.descriptor();
    return descriptor.group_label.value_or(descriptor.plural_label);
}

bool is_object_folder_type(MetadataType type) {
    return type.descriptor().source_layout.kind == SourceLayout::Kind::ObjectFolder;
}

bool is_object_subfolder_type(MetadataType type) {
    const auto kind = type.descriptor().source_layout.kind;
    return kind == SourceLayout::Kind::ObjectField ||
           kind == SourceLayout::Kind::ObjectSubfolderFile;
}

std::string_view manifest_type_name_of(MetadataType type) {
    return type.descriptor().api_type_name;
}

std::pair<std::string, std::string> manifest_type_name_of(const ComponentKey& key) {
    // The component name is copied unchanged; only the type is mapped, and a record kind aborts
    // through `descriptor()`.
    return {std::string(manifest_type_name_of(key.metadata_type)), key.name};
}

bool accepts_object_name(MetadataType type, std::string_view object_name) {
    const TypeDescriptor& descriptor = type.descriptor();
    // Every type's own filter applies first; the namespace rule below can only narrow the result
    // further.
    if (!descriptor.object_name_filter.accepts(object_name)) {
        return false;
    }
    // Both conditions must hold, so only `CustomMetadataType` with an `ObjectFolder` layout gets
    // the extra test.
    if (descriptor.source_layout.kind == SourceLayout::Kind::ObjectFolder &&
        type == MetadataType::CustomMetadataType) {
        // Custom metadata types of installed packages are not offered.
        return !matches_namespaced_custom_name(object_name);
    }
    return true;
}

// Compares by (tag, payload); an empty list gives false.
bool metadata_type_in_list(MetadataType type, std::span<const MetadataType> list) {
    for (MetadataType entry : list) {
        if (entry == type) {
            return true;
        }
    }
    return false;
}

// Rebuilds the `CustomObject` entry from scratch on every call. Fields {"A__c", "B__mdt"} leave
// `CustomObject` {"A__c"}. Fields {"B__mdt"} alone, or no `CustomField` entry, erase the entry
// rather than leave an empty set.
void sync_object_selection_from_fields(ComponentSelection& selection, MetadataType type) {
    if (type != MetadataType::CustomField) {
        return;
    }
    std::set<std::string> objects;
    if (auto fields = selection.find(MetadataType::CustomField); fields != selection.end()) {
        for (const std::string& name : fields->second) {
            if (field_pick_selects_object(name)) {
                objects.insert(name);
            }
        }
    }
    if (objects.empty()) {
        selection.erase(MetadataType::CustomObject);
    } else {
        selection.insert_or_assign(MetadataType::CustomObject, std::move(objects));
    }
}

// Only these two suffixes are excluded, so standard objects and every other name also pick their
// object.
bool field_pick_selects_object(std::string_view name) {
    return !name.ends_with("__mdt") && !name.ends_with("__e");
}

bool is_listed_through(MetadataType type, const InventorySource& source) {
    // Tested before `descriptor()`, which would abort for a record kind.
    if (type.tag() == MetadataType::Tag::DataRecord) {
        return false;
    }
    return type.descriptor().inventory_source == source;
}

std::span<const MetadataType> all_metadata_types() {
    // The span views the static table, so it stays valid for the whole program.
    return kAllTypes;
}

} // namespace wrenfold
