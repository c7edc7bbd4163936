/*
 * Checks the key helpers against fixed expectations: the label text for each record object, the
 * ordering of keys across objects and within their parts, the label and "missing" message of each
 * reference kind, and the grouping of rows by object and depth. Each test builds its inputs only
 * through the public factories and compares only what the header exposes.
 */
#include "data/bundles/bundle_record_key.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wrenfold::data {
namespace {

using ::testing::ElementsAre;

TEST(BundleRecordKey, Labels) {
    // The price book entry passes a selling model and a currency, yet the expected label names
    // neither of them, so two entries that differ only there share one label.
    const std::vector<std::pair<BundleRecordKey, std::string>> cases{
        {BundleRecordKey::classification("HW"), "ProductClassification HW"},
        {BundleRecordKey::product("Laptop"), "Product2 Laptop"},
        {BundleRecordKey::group("Laptop", "Core"), "ProductComponentGroup Core of Laptop"},
        {BundleRecordKey::component("Laptop", "RAM", std::nullopt),
         "ProductRelatedComponent RAM of Laptop"},
        {BundleRecordKey::component("Laptop", "RAM", "Core"),
         "ProductRelatedComponent RAM in group Core of Laptop"},
        {BundleRecordKey::selling_model_option("RAM", "Term"),
         "ProductSellingModelOption RAM / Term"},
        {BundleRecordKey::price_book_entry("RAM", "Standard", "Term", "USD"),
         "PricebookEntry RAM in Standard"},
    };
    for (const auto& [key, label] : cases) {
        EXPECT_EQ(bundle_record_label(key), label);
    }
}

TEST(BundleRecordKey, OrderByObjectThenPartsWithAbsentFirst) {
    // The keys are listed roughly in reverse of their sorted order, so the sort must move them.
    // The classification "Zed" still ends first, because the object outranks the text.
    std::vector<BundleRecordKey> keys{
        BundleRecordKey::price_book_entry("A", "Std", "Term", std::nullopt),
        BundleRecordKey::price_book_entry("A", "Std", std::nullopt, "USD"),
        BundleRecordKey::price_book_entry("A", "Std", std::nullopt, std::nullopt),
        BundleRecordKey::component("P", "b", "G"),
        BundleRecordKey::component("P", "b", std::nullopt),
        BundleRecordKey::component("P", "B", std::nullopt),
        BundleRecordKey::product("Z"),
        BundleRecordKey::classification("Zed"),
    };
    // std::sort uses the operator< that the language derives from the key's operator<=>.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> labels;
    for (const BundleRecordKey& key : keys) {
        // Labels hide the optional parts, so each present third and fourth part is appended after
        // " +" to tell the price book entries apart. The component's group shows twice because its
        // label already names it.
        labels.push_back(bundle_record_label(key) + (key.third() ? " +" + *key.third() : "") +
                         (key.fourth() ? " +" + *key.fourth() : ""));
    }
    // Byte order puts "B" (0x42) before "b" (0x62), and an absent group before "G". Among the
    // entries, the third part is compared before the fourth, giving (absent, absent), then
    // (absent, USD), then (Term, absent).
    EXPECT_THAT(labels,
                ElementsAre("ProductClassification Zed", "Product2 Z",
                            "ProductRelatedComponent B of P", "ProductRelatedComponent b of P",
                            "ProductRelatedComponent b in group G of P +G",
                            "PricebookEntry A in Std", "PricebookEntry A in Std +USD",
                            "PricebookEntry A in Std +Term"));
    EXPECT_EQ(BundleRecordKey::product("A"), BundleRecordKey::product("A"));
    // Equality includes the object, so the same text under two objects makes two different keys.
    EXPECT_NE(BundleRecordKey::product("A"), BundleRecordKey::classification("A"));
}

TEST(BundleRecordKey, ReferencesAndRequirements) {
    const std::vector<std::tuple<TargetReference, std::string, std::string>> cases{
        {RelationshipTypeReference{"Bundle Component"},
         "product relationship type Bundle Component",
         "no product relationship type named Bundle Component in the target"},
        {SellingModelReference{"Term"}, "product selling model Term",
         "no product selling model named Term in the target"},
        {PriceBookReference{"Partner", false}, "price book Partner",
         "no price book named Partner in the target"},
        {PriceBookReference{"Ignored", true}, "standard price book",
         "the target has no standard price book"},
    };
    for (const auto& [reference, label, missing] : cases) {
        EXPECT_EQ(reference_label(reference), label);
        EXPECT_EQ(missing_reference_message(reference), missing);
        // A requirement holding a reference is labelled by its missing message, not by the plain
        // reference label.
        EXPECT_EQ(requirement_label(RecordRequirement(reference)), missing);
    }
    // A requirement holding a record key gets that record's label followed by " was not created".
    EXPECT_EQ(requirement_label(RecordRequirement(BundleRecordKey::group("Laptop", "Core"))),
              "ProductComponentGroup Core of Laptop was not created");
}

// The smallest row group_rows_by_record accepts, since that function reads only `key` and `depth`.
// `tag` identifies each row in the checked output.
struct KeyedRow {
    BundleRecordKey key;
    std::uint64_t depth = 0;
    std::string tag;
};

TEST(BundleRecordKey, RowsGroupByObjectAndRecordNumber) {
    // Objects and depths are mixed out of order. c1a/c1b and e2/e2b each share an (object, depth)
    // pair, which shows that input order is kept within a group.
    const std::vector<KeyedRow> rows{
        {BundleRecordKey::price_book_entry("A", "Std", std::nullopt, std::nullopt), 2, "e2"},
        {BundleRecordKey::classification("HW"), 1, "c1a"},
        {BundleRecordKey::price_book_entry("B", "Std", std::nullopt, std::nullopt), 1, "e1"},
        {BundleRecordKey::classification("SW"), 0, "c0"},
        {BundleRecordKey::classification("OS"), 1, "c1b"},
        {BundleRecordKey::price_book_entry("C", "Std", std::nullopt, std::nullopt), 2, "e2b"},
    };
    const auto groups = group_rows_by_record(std::span<const KeyedRow>(rows));
    std::vector<std::string> shape;
    for (const auto& group : groups) {
        // Each group prints as "object number/depth:" followed by its tags. For example, the two
        // classification rows at depth 1 give "0/1: c1a c1b".
        std::string text = std::to_string(static_cast<int>(group.object)) + "/" +
                           std::to_string(group.depth) + ":";
        for (const KeyedRow* row : group.rows) {
            text += " " + row->tag;
        }
        shape.push_back(text);
    }
    EXPECT_THAT(shape, ElementsAre("0/0: c0", "0/1: c1a c1b", "5/1: e1", "5/2: e2 e2b"));
    // Pointer identity proves that the group holds the address of the caller's row.
    EXPECT_EQ(groups[1].rows[0], &rows[1]); // referred to, not copied
    // An empty span produces no groups at all, not one empty group.
    EXPECT_TRUE(group_rows_by_record(std::span<const KeyedRow>()).empty());
}

} // namespace
} // namespace wrenfold::data
