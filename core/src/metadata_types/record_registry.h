// The static registry of the 33 Revenue Cloud record objects that are compared and transferred as
// records rather than as metadata. A `MetadataType::DataRecord` payload is a row position here;
// the type catalogue, the record transfer and the org preparation read the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wrenfold::data {

// How records of a kind are matched between two orgs.
struct RecordKey {
    enum class Kind : std::uint8_t {
        ExternalId, // through the custom field TarnwickExternalId__c
        NaturalKey, // the object cannot be customized; matched by its own fields
    };
    Kind kind = Kind::ExternalId;
    std::optional<std::string_view> code_field; // ExternalId: the kind's own unique code field
    std::span<const std::string_view> fields;   // NaturalKey: the matching fields, in order
};

// Reference-data grouping of a kind.
enum class RecordCategory : std::uint8_t {
    ProductsAttributesCatalogues = 0,
    PricingAndBooks = 1,
    RateCards = 2,
    LegalEntityAndTax = 3,
    UsageResources = 4,
};

struct DataRecordType {
    RecordKey key;
    std::string_view api_name;
    std::string_view plural_label;
    std::string_view singular_label;
    // Reference fields pointing to a record of the same kind or of a kind transferred later.
    std::span<const std::string_view> deferred_reference_fields;
    // Fields that records of the kind must not carry when written to a target org.
    std::span<const std::string_view> never_written_fields;
    bool customizable = true; // false exactly for the natural-key kinds
    RecordCategory category = RecordCategory::ProductsAttributesCatalogues;
    std::uint8_t transfer_rank = 0; // 1 to 33: the order of preparation and transfer

    constexpr bool is_natural_key() const { return key.kind == RecordKey::Kind::NaturalKey; }
};

inline constexpr std::size_t kDataRecordTypeCount = 33;

// All rows, sorted by `api_name` in byte order; a row's position is its `DataRecord` payload.
std::span<const DataRecordType, kDataRecordTypeCount> data_record_types();

// The row at `position`. A position outside the table is a programming fault and aborts.
const DataRecordType& data_record_type(std::size_t position);

struct RecordTypeSearch {
    bool found = false;
    // The row when found, else the position where the name would be inserted (0 to 33).
    std::size_t position = 0;
};

// Bisection by `api_name`, exact byte comparison (no case folding, no trimming).
RecordTypeSearch find_data_record_type(std::string_view api_name);

// Every row, ordered by ascending `transfer_rank`.
std::vector<const DataRecordType*> all_data_record_kinds();

} // namespace wrenfold::data
