/*
 * Holds the compile-time table of record kinds behind the registry functions, with one row per
 * kind built by small constexpr helpers. The build fails unless the names are strictly ascending
 * and the transfer ranks use each of 1 to 33 once. A row's position is the identity of its kind:
 * data_record_types hands out the whole table, data_record_type indexes it and aborts past the
 * end, find_data_record_type bisects it by name, and all_data_record_kinds returns pointers into
 * it ordered by rank. All data lives in static storage, so the returned spans, references and
 * pointers stay valid for the whole program.
 */
#include "metadata_types/record_registry.h"

#include <algorithm>
#include <array>

#include "abort.h"

namespace wrenfold::data {

namespace {

// Field-name arrays have static storage, so the spans kept in rows never dangle, and rows with the
// same fields share one array.
constexpr std::string_view kOwnerId[] = {"OwnerId"};
constexpr std::string_view kName[] = {"Name"};
constexpr std::string_view kNameOwnerId[] = {"Name", "OwnerId"};

constexpr std::string_view kTaxPolicyId[] = {"TaxPolicyId"};
constexpr std::string_view kOverriddenProductAttributeDefinitionId[] = {
    "OverriddenProductAttributeDefinitionId"};
constexpr std::string_view kParentCategoryId[] = {"ParentCategoryId"};
constexpr std::string_view kParentProductClassificationId[] = {"ParentProductClassificationId"};
constexpr std::string_view kOverriddenInheritedAttributeId[] = {"OverriddenInheritedAttributeId"};
constexpr std::string_view kParentGroupId[] = {"ParentGroupId"};
constexpr std::string_view kDefaultTaxTreatmentId[] = {"DefaultTaxTreatmentId"};
constexpr std::string_view kTokenResourceId[] = {"TokenResourceId"};

// Natural-key field lists; the order written here is the order kept in RecordKey::fields.
constexpr std::string_view kProductSellingModelOptionKey[] = {"Product2Id",
                                                              "ProductSellingModelId"};
constexpr std::string_view kProductSpecificationRecTypeKey[] = {"ProductSpecificationType",
                                                                "RecordTypeId"};
constexpr std::string_view kProductSpecificationTypeKey[] = {"DeveloperName"};

// External-id key with no code field and no natural-key fields.
constexpr RecordKey ext() {
    return {RecordKey::Kind::ExternalId, std::nullopt, {}};
}
// External-id key that also names "Code" as the kind's code field.
constexpr RecordKey ext_with_code() {
    return {RecordKey::Kind::ExternalId, "Code", {}};
}
constexpr RecordKey natural(std::span<const std::string_view> fields) {
    return {RecordKey::Kind::NaturalKey, std::nullopt, fields};
}

// Empty span for rows with no deferred or never-written fields.
constexpr std::span<const std::string_view> none{};

// Derives customizable from the key, true for external-id keys and false for natural keys, so the
// flag cannot disagree with the key.
constexpr DataRecordType row(RecordKey key, std::string_view api_name,
                             std::string_view plural_label, std::string_view singular_label,
                             std::span<const std::string_view> deferred,
                             std::span<const std::string_view> never_written,
                             RecordCategory category, std::uint8_t rank) {
    return {key,
            api_name,
            plural_label,
            singular_label,
            deferred,
            never_written,
            key.kind == RecordKey::Kind::ExternalId,
            category,
            rank};
}

// Rows sorted by API name; a row's position is the payload of its `DataRecord` type and
// travels in ordered maps, so rows keep their places.
constexpr std::array<DataRecordType, kDataRecordTypeCount> kRows = {
    row(ext(), "AttributeBasedAdjRule", "Attribute Based Adjustment Rules",
        "Attribute Based Adjustment Rule", none, kOwnerId, RecordCategory::PricingAndBooks, 1),
    row(ext(), "AttributeBasedAdjustment", "Attribute Based Adjustments",
        "Attribute Based Adjustment", none, kName, RecordCategory::PricingAndBooks, 21),
    row(ext_with_code(), "AttributeCategory", "Attribute Categories", "Attribute Category", none,
        kOwnerId, RecordCategory::ProductsAttributesCatalogues, 2),
    row(ext(), "AttributeCategoryAttribute", "Attribute Category Attributes",
        "Attribute Category Attribute", none, kNameOwnerId,
        RecordCategory::ProductsAttributesCatalogues, 5),
    row(ext_with_code(), "AttributeDefinition", "Attribute Definitions", "Attribute Definition",
        none, kOwnerId, RecordCategory::ProductsAttributesCatalogues, 4),
    row(ext(), "AttributePicklist", "Attribute Picklists", "Attribute Picklist", none, kOwnerId,
        RecordCategory::ProductsAttributesCatalogues, 3),
    row(ext_with_code(), "AttributePicklistValue", "Attribute Picklist Values",
        "Attribute Picklist Value", none, none, RecordCategory::ProductsAttributesCatalogues, 6),
    row(ext(), "BundleBasedAdjustment", "Bundle Based Adjustments", "Bundle Based Adjustment", none,
        kName, RecordCategory::PricingAndBooks, 22),
    row(ext(), "CostBook", "Cost Books", "Cost Book", none, kOwnerId,
        RecordCategory::PricingAndBooks, 7),
    row(ext(), "CostBookEntry", "Cost Book Entries", "Cost Book Entry", none, kName,
        RecordCategory::PricingAndBooks, 15),
    row(ext(), "LegalEntity", "Legal Entities", "Legal Entity", none, kOwnerId,
        RecordCategory::LegalEntityAndTax, 8),
    row(ext(), "PriceAdjustmentSchedule", "Price Adjustment Schedules", "Price Adjustment Schedule",
        none, kOwnerId, RecordCategory::PricingAndBooks, 10),
    row(ext(), "PriceAdjustmentTier", "Price Adjustment Tiers", "Price Adjustment Tier", none,
        kName, RecordCategory::PricingAndBooks, 23),
    row(ext(), "Pricebook2", "Price Books", "Price Book", none, none,
        RecordCategory::PricingAndBooks, 9),
    row(ext(), "PricebookEntry", "Price Book Entries", "Price Book Entry", none, none,
        RecordCategory::PricingAndBooks, 24),
    row(ext(), "Product2", "Products", "Product", kTaxPolicyId, none,
        RecordCategory::ProductsAttributesCatalogues, 14),
    row(ext(), "ProductAttributeDefinition", "Product Attributes", "Product Attribute",
        kOverriddenProductAttributeDefinitionId, kOwnerId,
        RecordCategory::ProductsAttributesCatalogues, 18),
    row(ext_with_code(), "ProductCatalog", "Product Catalogs", "Product Catalog", none, kOwnerId,
        RecordCategory::ProductsAttributesCatalogues, 11),
    row(ext_with_code(), "ProductCategory", "Product Categories", "Product Category",
        kParentCategoryId, none, RecordCategory::ProductsAttributesCatalogues, 12),
    row(ext(), "ProductCategoryProduct", "Product Category Products", "Product Category Product",
        none, kName, RecordCategory::ProductsAttributesCatalogues, 16),
    row(ext_with_code(), "ProductClassification", "Product Classifications",
        "Product Classification", kParentProductClassificationId, kOwnerId,
        RecordCategory::ProductsAttributesCatalogues, 13),
    row(ext(), "ProductClassificationAttr", "Product Classification Attributes",
        "Product Classification Attribute", kOverriddenInheritedAttributeId, kOwnerId,
        RecordCategory::ProductsAttributesCatalogues, 17),
    row(ext_with_code(), "ProductComponentGroup", "Product Component Groups",
        "Product Component Group", kParentGroupId, kOwnerId,
        RecordCategory::ProductsAttributesCatalogues, 19),
    row(ext(), "ProductRelatedComponent", "Product Related Components", "Product Related Component",
        none, kName, RecordCategory::ProductsAttributesCatalogues, 25),
    row(ext(), "ProductSellingModel", "Product Selling Models", "Product Selling Model", none, none,
        RecordCategory::ProductsAttributesCatalogues, 20),
    row(natural(kProductSellingModelOptionKey), "ProductSellingModelOption",
        "Product Selling Model Options", "Product Selling Model Option", none, kName,
        RecordCategory::ProductsAttributesCatalogues, 26),
    row(natural(kProductSpecificationRecTypeKey), "ProductSpecificationRecType",
        "Product Specification Record Types", "Product Specification Record Type", none, none,
        RecordCategory::ProductsAttributesCatalogues, 27),
    row(natural(kProductSpecificationTypeKey), "ProductSpecificationType",
        "Product Specification Types", "Product Specification Type", none, none,
        RecordCategory::ProductsAttributesCatalogues, 28),
    row(ext(), "RateCard", "Rate Cards", "Rate Card", none, kOwnerId, RecordCategory::RateCards,
        29),
    row(ext(), "RateCardEntry", "Rate Card Entries", "Rate Card Entry", none, kName,
        RecordCategory::RateCards, 33),
    row(ext(), "TaxPolicy", "Tax Policies", "Tax Policy", kDefaultTaxTreatmentId, none,
        RecordCategory::LegalEntityAndTax, 30),
    row(ext(), "TaxTreatment", "Tax Treatments", "Tax Treatment", none, none,
        RecordCategory::LegalEntityAndTax, 31),
    row(ext_with_code(), "UsageResource", "Usage Resources", "Usage Resource", kTokenResourceId,
        kOwnerId, RecordCategory::UsageResources, 32),
};

// Compares with string_view's operator<, which is byte order. The test is strict, so a repeated
// name also fails, and this keeps the single equality test in find_data_record_type sufficient.
constexpr bool names_strictly_sorted() {
    for (std::size_t i = 1; i < kRows.size(); ++i) {
        if (!(kRows[i - 1].api_name < kRows[i].api_name)) {
            return false;
        }
    }
    return true;
}
static_assert(names_strictly_sorted(), "registry rows must be sorted by API name in byte order");

constexpr bool ranks_are_a_permutation() {
    // Indexed by rank, so slot 0 is never used and the array needs 34 slots.
    std::array<bool, kDataRecordTypeCount + 1> seen{};
    for (const DataRecordType& type : kRows) {
        // Rejects 0, anything above 33 and any rank seen twice; with 33 rows and no repeats, every
        // rank from 1 to 33 must then appear.
        if (type.transfer_rank < 1 || type.transfer_rank > kDataRecordTypeCount ||
            seen[type.transfer_rank]) {
            return false;
        }
        seen[type.transfer_rank] = true;
    }
    return true;
}
static_assert(ranks_are_a_permutation(), "transfer ranks must be a permutation of 1 to 33");

} // namespace

// Returns a fixed-extent span over the array; no rows are copied.
std::span<const DataRecordType, kDataRecordTypeCount> data_record_types() {
    return kRows;
}

const DataRecordType& data_record_type(std::size_t position) {
    // Positions are unsigned, so only the upper bound needs a check; 33 and above abort.
    if (position >= kRows.size()) {
        abort_invariant("DataRecord index is produced only by registry lookups");
    }
    return kRows[position];
}

RecordTypeSearch find_data_record_type(std::string_view api_name) {
    // Narrow without an equality test on the way (row 16 first), then compare once.
    std::size_t base = 0;
    std::size_t size = kRows.size();
    // Invariant: the match or insertion point lies at or after base, within size rows. Size
    // shrinks by the rounded-down half each step, so 33 goes to 17, 9, 5, 3, 2 and 1, which is six
    // comparisons for every name.
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        // Moves base to mid when that row is not greater than the name, so base ends on the last
        // row not greater than the name, or stays at 0 when every row is greater.
        base = kRows[mid].api_name > api_name ? base : mid;
        size -= half;
    }
    const std::string_view at_base = kRows[base].api_name;
    // For "Product2" the midpoints are 16, 8, 12, 14, 15 and 16, which leave base at 15; that row
    // is equal, so the name is found at 15.
    if (at_base == api_name) {
        return {true, base};
    }
    // A miss goes after base unless the name sorts below row 0: "zzz" ends at base 32 and yields
    // 33, while "" stays at base 0 and yields 0.
    return {false, at_base < api_name ? base + 1 : base};
}

std::vector<const DataRecordType*> all_data_record_kinds() {
    // Pointers into the static table, valid for the program's lifetime.
    std::vector<const DataRecordType*> kinds;
    kinds.reserve(kRows.size());
    for (const DataRecordType& type : kRows) {
        kinds.push_back(&type);
    }
    // Ranks are unique (checked above), so rank alone fixes the order: AttributeBasedAdjRule at
    // rank 1 comes first and RateCardEntry at rank 33 comes last.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const DataRecordType* a, const DataRecordType* b) {
                         return a->transfer_rank < b->transfer_rank;
                     });
    return kinds;
}

} // namespace wrenfold::data
