/*
 * Tests for the record set builder and the object name helpers. Each case builds
 * ProductBundleDocument values, renders them with bundle_text and runs
 * bundle_records_from_documents over a name→text map. It then checks record order, references,
 * depths, bundle sets, and the duplicate and unreadable lists. record_labels flattens the records
 * into "label@depth" strings so that order can be compared in one assertion.
 */
#include "data/bundles/record_transfer_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bundle_transfer_fixture.h"

namespace wrenfold::data {
namespace {

using testing::bundle_text;

std::vector<std::string> record_labels(const TransferRecordSet& set) {
    std::vector<std::string> labels;
    for (const BundleRecord& record : set.records) {
        labels.push_back(fmt::format("{}@{}", bundle_record_label(record.key), record.depth));
    }
    return labels;
}

// Orphan comes before Y, both at depth 1, because the stable sort keeps key order within a depth.
// Sub gets depth 1 from Sub→Core.
TEST(BundleRecordSets, RecordsComeInSaveOrderThenDepthThenKey) {
    ProductBundleDocument gold;
    gold.fields = {{"Description", "Gold"}};
    gold.classifications = {
        {"Z", "Y", {}}, {"Y", "X", {}}, {"X", std::nullopt, {}}, {"Orphan", "Elsewhere", {}}};
    gold.child_products = {{"RAM", false, "X", {{"Family", "Memory"}}}};
    gold.groups = {{"Sub", "Core", {}}, {"Core", std::nullopt, {}}};
    // The first component sets a group, a relationship type and a parent selling model; the
    // second, a classification child, sets none of them.
    gold.components = {{{ComponentChild::Kind::Product, "RAM"},
                        "Sub",
                        "Bundled",
                        "Monthly",
                        std::nullopt,
                        {{"Quantity", "2"}}},
                       {{ComponentChild::Kind::Classification, "X"},
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        {}}};
    gold.selling_model_options = {{"Gold", "Monthly", {}}};
    gold.price_book_entries = {{"Gold", "Standard", "Monthly", "USD", true, {{"UnitPrice", "9"}}}};
    const auto set = bundle_records_from_documents({{"Gold", bundle_text(gold)}});
    EXPECT_THAT(record_labels(set),
                ::testing::ElementsAre(
                    "ProductClassification X@0", "ProductClassification Orphan@1",
                    "ProductClassification Y@1", "ProductClassification Z@2", "Product2 Gold@0",
                    "Product2 RAM@0", "ProductComponentGroup Core of Gold@0",
                    "ProductComponentGroup Sub of Gold@1",
                    "ProductRelatedComponent RAM in group Sub of Gold@0",
                    "ProductRelatedComponent X of Gold@0",
                    "ProductSellingModelOption Gold / Monthly@0",
                    "PricebookEntry Gold in Standard@0"));
    // Index 8 is the RAM component, after four classifications, two products and two groups.
    const BundleRecord& component = set.records[8];
    EXPECT_EQ(component.references,
              (std::vector<BundleReference>{
                  {"ParentProductId", BundleRecordKey::product("Gold")},
                  {"ChildProductId", BundleRecordKey::product("RAM")},
                  {"ProductComponentGroupId", BundleRecordKey::group("Gold", "Sub")}}));
    // The child selling model is nullopt, so it adds no third target reference.
    EXPECT_EQ(component.target_references.size(), 2u);
    EXPECT_EQ(component.target_references[0].first, "ProductRelationshipTypeId");
    EXPECT_EQ(component.target_references[1].first, "ParentSellingModelId");
    // The entry is last because PricebookEntry comes last in save order. Its target references
    // list Pricebook2Id first, then ProductSellingModelId.
    const BundleRecord& entry = set.records.back();
    EXPECT_EQ(entry.target_references[0].second,
              TargetReference(PriceBookReference{"Standard", true}));
    EXPECT_EQ(entry.target_references[1].first, "ProductSellingModelId");
    EXPECT_TRUE(set.document_duplicates.empty());
}

// Alpha is read first even though it is passed second, so its child product Beta supplies the
// Product2 Beta record's fields and BasedOnId link. Beta's own root fields and based_on are
// dropped, but its name still joins bundles.
TEST(BundleRecordSets, TheFirstOccurrenceWinsAndCollectsEveryBundle) {
    ProductBundleDocument alpha; // "Alpha" sorts before "Beta"
    alpha.child_products = {{"Beta", false, "FromAlpha", {{"Description", "child"}}}};
    alpha.classifications = {{"Shared", "P", {}}, {"P", "Q", {}}};
    ProductBundleDocument beta;
    beta.based_on = "FromBeta";
    beta.fields = {{"Description", "root"}};
    beta.classifications = {{"Shared", std::nullopt, {}}};
    const auto set =
        bundle_records_from_documents({{"Beta", bundle_text(beta)}, {"Alpha", bundle_text(alpha)}});
    const auto product = std::ranges::find_if(set.records, [](const BundleRecord& record) {
        return record.key == BundleRecordKey::product("Beta");
    });
    ASSERT_NE(product, set.records.end());
    EXPECT_EQ(product->fields.at("Description"), "child");
    EXPECT_EQ(product->references.front().target, BundleRecordKey::classification("FromAlpha"));
    EXPECT_EQ(product->bundles, (std::set<std::string>{"Alpha", "Beta"}));
    const auto shared = std::ranges::find_if(set.records, [](const BundleRecord& record) {
        return record.key == BundleRecordKey::classification("Shared");
    });
    // Beta's parentless copy would have given 0, but Alpha's copy was kept.
    EXPECT_EQ(shared->depth, 2u); // from Alpha: Shared → P → Q
    EXPECT_EQ(shared->bundles, (std::set<std::string>{"Alpha", "Beta"}));
}

// The A↔B cycle counts 2 before it revisits A, the self-loop S counts 1, C stops at D, which has
// no entry, and an unknown name counts 0.
TEST(BundleRecordSets, DepthCountsAncestorsAndStopsOnACycle) {
    const std::map<std::string, std::string> parents = {
        {"A", "B"}, {"B", "A"}, {"S", "S"}, {"C", "D"}};
    EXPECT_EQ(ancestor_count("A", parents), 2u);
    EXPECT_EQ(ancestor_count("S", parents), 1u);
    EXPECT_EQ(ancestor_count("C", parents), 1u);
    EXPECT_EQ(ancestor_count("Root", parents), 0u);
}

// The two components share the key Gold/X/Core because the key ignores the child's kind. The two
// price book entries differ only in the standard flag. In each pair the first element is kept and
// the second is listed.
TEST(BundleRecordSets, ASecondElementWithTheSameKeyInOneDocumentIsListed) {
    ProductBundleDocument gold;
    gold.groups = {{"Core", std::nullopt, {}}};
    gold.components = {{{ComponentChild::Kind::Product, "X"}, "Core", {}, {}, {}, {}},
                       {{ComponentChild::Kind::Classification, "X"}, "Core", {}, {}, {}, {}}};
    gold.price_book_entries = {{"Gold", "Books", std::nullopt, std::nullopt, false, {}},
                               {"Gold", "Books", std::nullopt, std::nullopt, true, {}}};
    const auto set = bundle_records_from_documents({{"Gold", bundle_text(gold)}});
    const auto component = std::ranges::find_if(set.records, [](const BundleRecord& record) {
        return record.key.object() == BundleObject::ProductRelatedComponent;
    });
    // Index 1 because ParentProductId is always pushed first.
    EXPECT_EQ(component->references[1].field, "ChildProductId"); // the first element
    const auto entry = std::ranges::find_if(set.records, [](const BundleRecord& record) {
        return record.key.object() == BundleObject::PricebookEntry;
    });
    EXPECT_EQ(entry->target_references[0].second,
              TargetReference(PriceBookReference{"Books", false}));
    ASSERT_EQ(set.document_duplicates.size(), 2u);
    EXPECT_EQ(set.document_duplicates[0].bundle, "Gold");
    EXPECT_EQ(set.document_duplicates[0].key,
              BundleRecordKey::component("Gold", "X", std::string("Core")));
    EXPECT_EQ(set.document_duplicates[1].key.object(), BundleObject::PricebookEntry);
}

// Neither text can be read; map ordering puts A first in the list, and an empty map yields no
// records.
TEST(BundleRecordSets, UnreadableDocumentsAreListedInNameOrder) {
    const auto set = bundle_records_from_documents({{"B", "<nope"}, {"A", "not xml"}});
    EXPECT_TRUE(set.records.empty());
    ASSERT_EQ(set.unreadable_documents.size(), 2u);
    EXPECT_EQ(set.unreadable_documents[0].first, "A");
    EXPECT_FALSE(set.unreadable_documents[0].second.empty());
    EXPECT_TRUE(bundle_records_from_documents({}).records.empty());
}

// Every object: its API name, the way back from it, and whether its blocking target records may
// be deleted for the deploy to create them anew (only the leaves of a bundle).
TEST(BundleObjects, NamesReadBackAndOnlyLeavesAreFixableByDeletion) {
    struct Case {
        BundleObject object;
        std::string_view name;
        bool fixable;
    };
    constexpr Case kCases[] = {
        {BundleObject::ProductClassification, "ProductClassification", false},
        {BundleObject::Product2, "Product2", false},
        {BundleObject::ProductComponentGroup, "ProductComponentGroup", false},
        {BundleObject::ProductRelatedComponent, "ProductRelatedComponent", true},
        {BundleObject::ProductSellingModelOption, "ProductSellingModelOption", true},
        {BundleObject::PricebookEntry, "PricebookEntry", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bundle_object_name(c.object), c.name);
        // The round trip checks that the name table's order matches the enum values.
        EXPECT_EQ(bundle_object_named(c.name), c.object);
        EXPECT_EQ(is_fixable_by_deletion(c.object), c.fixable);
    }
    // A different name and a different casing both yield none.
    EXPECT_EQ(bundle_object_named("Product"), std::nullopt);
    EXPECT_EQ(bundle_object_named("pricebookentry"), std::nullopt);
    EXPECT_EQ(bundle_object_named(""), std::nullopt);
}

} // namespace
} // namespace wrenfold::data
