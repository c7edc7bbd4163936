/*
 * Tests the record registry against independent oracles: std::lower_bound over the row names for
 * the bisection, and written-out lists for transfer order, keys, deferred references, labels and
 * categories. The lookup tests check both found rows and the insertion position reported on a
 * miss, including case differences, trailing spaces and NUL bytes. The abort test depends on
 * data_record_type raising Abort with its message, so out-of-range positions can be observed
 * without ending the process. Changing a row's name, rank, key or fields in the table requires
 * matching changes to the expectations here.
 */
#include "metadata_types/record_registry.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abort.h"

namespace wrenfold::data {
namespace {

// Copies the names in table order, which is the sorted order the bisection assumes.
std::vector<std::string> row_names() {
    std::vector<std::string> names;
    for (const DataRecordType& type : data_record_types()) {
        names.emplace_back(type.api_name);
    }
    return names;
}

TEST(RecordRegistry, EveryRowIsFoundAtItsOwnPosition) {
    const auto rows = data_record_types();
    ASSERT_EQ(rows.size(), 33u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RecordTypeSearch search = find_data_record_type(rows[i].api_name);
        EXPECT_TRUE(search.found) << rows[i].api_name;
        EXPECT_EQ(search.position, i) << rows[i].api_name;
        EXPECT_EQ(&data_record_type(i), &rows[i]);
    }
}

TEST(RecordRegistry, MissesReportTheInsertionPositionOfAnOrderedSearch) {
    // The names' own lower bound is the oracle: the bisection must agree with it for names just
    // before, just after and between the rows, and for the ends of the byte range.
    const std::vector<std::string> names = row_names();
    // Guards the oracle, since lower_bound only gives meaningful answers on sorted input.
    ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The fixed probes cover the empty name, names below and above every row, a lower-case name
    // that sorts after every row, the high bytes 0x7f and 0xff, and prefixes of real names.
    std::vector<std::string> probes = {"",
                                       "A",
                                       "Attribute",
                                       "AttributeBasedAdjRulf",
                                       "Z",
                                       "\x7f",
                                       "\xff",
                                       "product2",
                                       "Product2 ",
                                       "Product",
                                       "Pricebook",
                                       "a",
                                       "ProductSpecificationTyp"};
    for (const std::string& name : names) {
        // Adds three probes per row: the name with byte 0x01 appended sorts just after it, and the
        // name without its last byte sorts before it.
        probes.push_back(name + "\x01");
        // Every row name is non-empty, so size() - 1 cannot wrap around.
        probes.push_back(name.substr(0, name.size() - 1));
        std::string bumped = name;
        // Raises the last byte by one, so "Product2" becomes "Product3", which sorts after
        // Product2 and before ProductAttributeDefinition.
        bumped.back() = static_cast<char>(bumped.back() + 1);
        probes.push_back(bumped);
    }
    for (const std::string& probe : probes) {
        // std::string and string_view both compare through char_traits<char>, which orders bytes
        // as unsigned, so "\xff" sorts after every row on both sides.
        const auto lower = std::lower_bound(names.begin(), names.end(), probe);
        const bool present = lower != names.end() && *lower == probe;
        const RecordTypeSearch search = find_data_record_type(probe);
        EXPECT_EQ(search.found, present) << '"' << probe << '"';
        EXPECT_EQ(search.position, static_cast<std::size_t>(lower - names.begin()))
            << '"' << probe << '"';
    }
}

TEST(RecordRegistry, LookupIsExactAndCaseSensitive) {
    struct Case {
        std::string name;
        bool found;
        std::size_t position;
    };
    // Positions follow from the sorted table. "PRODUCT2" lands at 11 because 'R' sorts before 'r',
    // which puts it after LegalEntity and before PriceAdjustmentSchedule. "Product2 " and the
    // NUL-terminated name have Product2 as a prefix, so both land at 16. " Product2" starts with a
    // space, which sorts below 'A', so it lands at 0.
    const Case cases[] = {
        {"Product2", true, 15},
        {"product2", false, 33}, // lower case sorts after every row
        {"PRODUCT2", false, 11},
        {"Product2 ", false, 16},
        {" Product2", false, 0},
        {"", false, 0},
        {"RateCardEntry", true, 29},
        {"AttributeBasedAdjRule", true, 0},
        {"AttributeBasedAdjustment", true, 1},
        {"UsageResource", true, 32},
        {"zzz", false, 33},
        {std::string("Product2\0", 9), false, 16},
    };
    for (const Case& c : cases) {
        const RecordTypeSearch search = find_data_record_type(c.name);
        EXPECT_EQ(search.found, c.found) << '"' << c.name << '"';
        EXPECT_EQ(search.position, c.position) << '"' << c.name << '"';
    }
}

TEST(RecordRegistry, PositionOutsideTheTableAborts) {
    // 33 is the first position past the end, and 65535 tests a much larger value.
    for (std::size_t position : {std::size_t{33}, std::size_t{34}, std::size_t{65535}}) {
        try {
            (void)data_record_type(position);
            FAIL() << "no abort for position " << position;
        } catch (const Abort& abort) {
            EXPECT_EQ(abort.text(), "DataRecord index is produced only by registry lookups");
        }
    }
}

TEST(RecordRegistry, KindsComeInTransferOrder) {
    const std::vector<std::string_view> expected = {
        "AttributeBasedAdjRule",
        "AttributeCategory",
        "AttributePicklist",
        "AttributeDefinition",
        "AttributeCategoryAttribute",
        "AttributePicklistValue",
        "CostBook",
        "LegalEntity",
        "Pricebook2",
        "PriceAdjustmentSchedule",
        "ProductCatalog",
        "ProductCategory",
        "ProductClassification",
        "Product2",
        "CostBookEntry",
        "ProductCategoryProduct",
        "ProductClassificationAttr",
        "ProductAttributeDefinition",
        "ProductComponentGroup",
        "ProductSellingModel",
        "AttributeBasedAdjustment",
        "BundleBasedAdjustment",
        "PriceAdjustmentTier",
        "PricebookEntry",
        "ProductRelatedComponent",
        "ProductSellingModelOption",
        "ProductSpecificationRecType",
        "ProductSpecificationType",
        "RateCard",
        "TaxPolicy",
        "TaxTreatment",
        "UsageResource",
        "RateCardEntry",
    };
    const std::vector<const DataRecordType*> kinds = all_data_record_kinds();
    ASSERT_EQ(kinds.size(), expected.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i]->api_name, expected[i]) << "at " << i;
        // Each rank must equal the one-based position in the result, which the table's permutation
        // check makes possible.
        EXPECT_EQ(kinds[i]->transfer_rank, i + 1) << kinds[i]->api_name;
    }
}

TEST(RecordRegistry, KeysAndCustomizability) {
    // The three natural-key kinds, each with its matching fields in order.
    const std::map<std::string_view, std::vector<std::string_view>> natural_keys = {
        {"ProductSellingModelOption", {"Product2Id", "ProductSellingModelId"}},
        {"ProductSpecificationRecType", {"ProductSpecificationType", "RecordTypeId"}},
        {"ProductSpecificationType", {"DeveloperName"}},
    };
    // External-id kinds whose key names "Code"; every other external-id kind must have no code
    // field.
    const std::set<std::string_view> with_code = {
        "AttributeCategory", "AttributeDefinition",   "AttributePicklistValue", "ProductCatalog",
        "ProductCategory",   "ProductClassification", "ProductComponentGroup",  "UsageResource",
    };
    for (const DataRecordType& type : data_record_types()) {
        SCOPED_TRACE(std::string(type.api_name));
        const auto natural = natural_keys.find(type.api_name);
        EXPECT_EQ(type.is_natural_key(), natural != natural_keys.end());
        // customizable must follow the key kind, because row() derives it from the key.
        EXPECT_EQ(type.customizable, !type.is_natural_key());
        if (natural != natural_keys.end()) {
            EXPECT_EQ(std::vector<std::string_view>(type.key.fields.begin(), type.key.fields.end()),
                      natural->second);
            EXPECT_FALSE(type.key.code_field.has_value());
        } else {
            EXPECT_TRUE(type.key.fields.empty());
            EXPECT_EQ(type.key.code_field.has_value(), with_code.contains(type.api_name));
            if (type.key.code_field) {
                EXPECT_EQ(*type.key.code_field, "Code");
            }
        }
    }
}

TEST(RecordRegistry, DeferredReferencesPointToTheKindItselfOrALaterOne) {
    // Field -> the kind it refers to; fields not listed refer to their own kind.
    const std::map<std::string_view, std::string_view> targets = {
        {"TaxPolicyId", "TaxPolicy"},
        {"DefaultTaxTreatmentId", "TaxTreatment"},
    };
    std::map<std::string_view, std::vector<std::string_view>> deferred;
    for (const DataRecordType& type : data_record_types()) {
        for (std::string_view field : type.deferred_reference_fields) {
            deferred[type.api_name].push_back(field);
            const auto target = targets.find(field);
            // Looks up the kind the field refers to and requires its rank to be no earlier than
            // the referring kind's. Product2 at 14 refers to TaxPolicy at 30, TaxPolicy at 30
            // refers to TaxTreatment at 31, and self-references have equal ranks.
            const std::string_view target_name =
                target == targets.end() ? type.api_name : target->second;
            const RecordTypeSearch search = find_data_record_type(target_name);
            ASSERT_TRUE(search.found) << target_name;
            EXPECT_GE(data_record_type(search.position).transfer_rank, type.transfer_rank)
                << type.api_name << "." << field;
        }
        for (std::string_view field : type.never_written_fields) {
            // Across all rows, never-written fields are limited to OwnerId and Name.
            EXPECT_TRUE(field == "OwnerId" || field == "Name") << type.api_name;
        }
    }
    const std::map<std::string_view, std::vector<std::string_view>> expected = {
        {"Product2", {"TaxPolicyId"}},
        {"ProductAttributeDefinition", {"OverriddenProductAttributeDefinitionId"}},
        {"ProductCategory", {"ParentCategoryId"}},
        {"ProductClassification", {"ParentProductClassificationId"}},
        {"ProductClassificationAttr", {"OverriddenInheritedAttributeId"}},
        {"ProductComponentGroup", {"ParentGroupId"}},
        {"TaxPolicy", {"DefaultTaxTreatmentId"}},
        {"UsageResource", {"TokenResourceId"}},
    };
    // Comparing the whole map also catches deferred fields added to rows not listed here.
    EXPECT_EQ(deferred, expected);
}

TEST(RecordRegistry, LabelsAndNeverWrittenFieldsOfSelectedRows) {
    struct Case {
        std::string_view name;
        std::string_view plural;
        std::string_view singular;
        std::vector<std::string_view> never_written;
        RecordCategory category;
    };
    // A sample of rows with labels that differ from their API names and with zero, one or two
    // never-written fields.
    const Case cases[] = {
        {"AttributeBasedAdjRule",
         "Attribute Based Adjustment Rules",
         "Attribute Based Adjustment Rule",
         {"OwnerId"},
         RecordCategory::PricingAndBooks},
        {"AttributeCategoryAttribute",
         "Attribute Category Attributes",
         "Attribute Category Attribute",
         {"Name", "OwnerId"},
         RecordCategory::ProductsAttributesCatalogues},
        {"ProductAttributeDefinition",
         "Product Attributes",
         "Product Attribute",
         {"OwnerId"},
         RecordCategory::ProductsAttributesCatalogues},
        {"ProductClassificationAttr",
         "Product Classification Attributes",
         "Product Classification Attribute",
         {"OwnerId"},
         RecordCategory::ProductsAttributesCatalogues},
        {"ProductSpecificationRecType",
         "Product Specification Record Types",
         "Product Specification Record Type",
         {},
         RecordCategory::ProductsAttributesCatalogues},
        {"Pricebook2", "Price Books", "Price Book", {}, RecordCategory::PricingAndBooks},
        {"RateCardEntry",
         "Rate Card Entries",
         "Rate Card Entry",
         {"Name"},
         RecordCategory::RateCards},
        {"LegalEntity",
         "Legal Entities",
         "Legal Entity",
         {"OwnerId"},
         RecordCategory::LegalEntityAndTax},
        {"TaxPolicy", "Tax Policies", "Tax Policy", {}, RecordCategory::LegalEntityAndTax},
        {"UsageResource",
         "Usage Resources",
         "Usage Resource",
         {"OwnerId"},
         RecordCategory::UsageResources},
    };
    for (const Case& c : cases) {
        const RecordTypeSearch search = find_data_record_type(c.name);
        ASSERT_TRUE(search.found) << c.name;
        // Reads the row through the position the search returned, so a wrong position shows up as
        // wrong labels.
        const DataRecordType& type = data_record_type(search.position);
        EXPECT_EQ(type.plural_label, c.plural);
        EXPECT_EQ(type.singular_label, c.singular);
        EXPECT_EQ(std::vector<std::string_view>(type.never_written_fields.begin(),
                                                type.never_written_fields.end()),
                  c.never_written)
            << c.name;
        EXPECT_EQ(type.category, c.category) << c.name;
    }
}

} // namespace
} // namespace wrenfold::data
