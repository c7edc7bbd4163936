/*
 * Exercises map_bundle_records and bundle_record_fields on hand-written JSON rows. The tests cover
 * the no-name case, how each JSON value kind becomes field text, which rows become entries and in
 * what order, how classifications and their ancestors are gathered, that odd characters survive
 * writing and reading the document, and how tagging models are named. A shared product row and one
 * fixed schema give every test the same start; each test then adds only the lists it checks.
 */
#include "data/bundles/bundle_record_mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wrenfold::data {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Parses the given literal into a row; every literal passed in is valid JSON.
Json mapping_row(const char* text) {
    return Json::parse(text);
}

// The base product is named, based on HW, and carries one value of each JSON kind, so the field
// rules can be seen on a single row.
BundleRecordSet mapping_set() {
    BundleRecordSet set;
    set.product = mapping_row(R"({"Id":"01tB","Name":"Laptop Pro","BasedOn":{"Code":"HW"},
        "Description":"  keeps spaces  ","Weight":12,"Ratio":12.5,"Whole":1.0,"IsActive":true,
        "Family":null,"Tags":["a"]})");
    return set;
}

// The schema has no PricebookEntry object, so price book entries get empty fields. Id and Name are
// never compared, so they never appear among the fields.
const std::vector<SchemaObject> kMappingSchema{
    {"Product2", {"Description", "Weight", "Ratio", "Whole", "IsActive", "Family", "Tags"}, {}, {}},
    {"ProductComponentGroup", {"Sequence"}, {}, {}},
    {"ProductRelatedComponent", {"Quantity"}, {}, {}},
    {"ProductClassification", {"Status"}, {}, {}},
    {"ProductSellingModelOption", {"IsDefault"}, {}, {}},
};

TEST(BundleRecordMapping, AProductWithoutANameGivesNoDocument) {
    // A missing, blank, numeric or null name each give no document; the blank case shows that
    // whitespace-only text counts as no name.
    for (const char* product : {R"({"Id":"1"})", R"({"Name":"  "})", R"({"Name":5})", "null"}) {
        BundleRecordSet set;
        set.product = mapping_row(product);
        EXPECT_EQ(map_bundle_records(set, kMappingSchema), std::nullopt) << product;
    }
}

TEST(BundleRecordMapping, FieldValuesFollowTheTableAndTheSchema) {
    const auto document = map_bundle_records(mapping_set(), kMappingSchema);
    ASSERT_TRUE(document);
    // The null Family and the array Tags yield no text and vanish. Numbers keep their written form
    // (12, 12.5, 1.0), the boolean becomes "true", and the entries come out by name rather than in
    // schema order.
    EXPECT_THAT(document->fields,
                ElementsAre(Pair("Description", "  keeps spaces  "), Pair("IsActive", "true"),
                            Pair("Ratio", "12.5"), Pair("Weight", "12"), Pair("Whole", "1.0")));
    EXPECT_EQ(document->based_on, "HW");
    EXPECT_EQ(document->schema, kMappingSchema);
    // A field named twice keeps the later value (the same member here), and a schema without the
    // object gives empty fields while the entries still exist.
    BundleRecordSet set = mapping_set();
    set.price_book_entries = {mapping_row(
        R"({"Product2":{"Name":"Laptop Pro"},"Pricebook2":{"Name":"Standard"},"UnitPrice":5})")};
    // The entry exists even though the schema gives it no fields.
    const auto entries = map_bundle_records(set, kMappingSchema);
    ASSERT_EQ(entries->price_book_entries.size(), 1u);
    EXPECT_TRUE(entries->price_book_entries[0].fields.empty());
}

TEST(BundleRecordMapping, EntriesArePlacedKeyedAndSortedStably) {
    BundleRecordSet set = mapping_set();
    // There are two Storage groups and one blank-named group; the blank one is the single unplaced
    // group.
    set.groups = {mapping_row(R"({"Name":"Storage","Sequence":2})"),
                  mapping_row(R"({"Name":"Memory","ParentGroup":{"Name":"Core"},"Sequence":1})"),
                  mapping_row(R"({"Name":"Storage","Sequence":3})"),
                  mapping_row(R"({"Name":" "})")};
    // The expected order is RAM (a product, which sorts before classifications), SSD without a
    // group, SSD in Storage, then the classification AA. The row with only Quantity names no
    // child, so it is counted.
    set.components = {
        mapping_row(R"({"ChildProductClassification":{"Code":"AA"},"Quantity":1})"),
        mapping_row(
            R"({"ChildProduct":{"Name":"SSD"},"ProductComponentGroup":{"Name":"Storage"}})"),
        mapping_row(R"({"ChildProduct":{"Name":"SSD"}})"),
        mapping_row(R"({"ChildProduct":{"Name":"RAM"},"ChildProductClassification":{"Code":"MEM"},
            "ProductRelationshipType":{"Name":"Bundle Component"},
            "ParentSellingModel":{"Name":"One Time"},"ChildSellingModel":{"Name":"Term"}})"),
        mapping_row(R"({"Quantity":4})")};
    // Only the exact Type "Bundle" marks a child as a bundle, and the row without a name is
    // counted.
    set.child_products = {
        mapping_row(R"({"Name":"SSD","Type":"bundle"})"),
        mapping_row(R"({"Name":"Dock","Type":"Bundle","BasedOn":{"Code":"ACC"}})"),
        mapping_row(R"({"Type":"Bundle"})")};
    set.selling_model_options = {
        mapping_row(R"({"Product2":{"Name":"SSD"},"ProductSellingModel":{"Name":"Term"}})"),
        mapping_row(R"({"Product2":{"Name":"RAM"},"ProductSellingModel":{"Name":"One Time"},
            "IsDefault":false})"),
        mapping_row(R"({"Product2":{"Name":"RAM"}})")};
    // Three entries share product and book. With absent parts first, they sort as the
    // boolean-standard row, then USD, then Term/EUR. The last two rows each lack a product or a
    // book.
    set.price_book_entries = {
        mapping_row(R"({"Product2":{"Name":"SSD"},"Pricebook2":{"Name":"Std","IsStandard":"true"},
            "CurrencyIsoCode":"USD"})"),
        mapping_row(R"({"Product2":{"Name":"SSD"},"Pricebook2":{"Name":"Std","IsStandard":true}})"),
        mapping_row(R"({"Product2":{"Name":"SSD"},"Pricebook2":{"Name":"Std"},
            "ProductSellingModel":{"Name":"Term"},"CurrencyIsoCode":"EUR"})"),
        mapping_row(R"({"Pricebook2":{"Name":"Std"}})"),
        mapping_row(R"({"Product2":{"Name":"SSD"}})")};
    const auto document = map_bundle_records(set, kMappingSchema);
    ASSERT_TRUE(document);

    ASSERT_EQ(document->groups.size(), 3u);
    EXPECT_EQ(document->groups[0].name, "Memory");
    EXPECT_EQ(document->groups[0].parent, "Core");
    EXPECT_THAT(document->groups[1].fields, ElementsAre(Pair("Sequence", "2")));
    EXPECT_THAT(document->groups[2].fields, ElementsAre(Pair("Sequence", "3")));

    ASSERT_EQ(document->components.size(), 4u);
    EXPECT_EQ(document->components[0].child.name, "RAM"); // a product, its code unused
    EXPECT_EQ(document->components[0].relationship_type, "Bundle Component");
    EXPECT_EQ(document->components[0].parent_selling_model, "One Time");
    EXPECT_EQ(document->components[0].child_selling_model, "Term");
    EXPECT_EQ(document->components[1].group, std::nullopt); // no group first
    EXPECT_EQ(document->components[2].group, "Storage");
    EXPECT_EQ(document->components[3].child,
              (ComponentChild{ComponentChild::Kind::Classification, "AA"}));

    ASSERT_EQ(document->child_products.size(), 2u);
    EXPECT_EQ(document->child_products[0].name, "Dock");
    EXPECT_TRUE(document->child_products[0].bundle);
    EXPECT_FALSE(document->child_products[1].bundle); // "bundle" is not "Bundle"

    ASSERT_EQ(document->selling_model_options.size(), 2u);
    EXPECT_EQ(document->selling_model_options[0].product, "RAM");
    EXPECT_THAT(document->selling_model_options[0].fields, ElementsAre(Pair("IsDefault", "false")));

    ASSERT_EQ(document->price_book_entries.size(), 3u);
    EXPECT_EQ(document->price_book_entries[0].currency, std::nullopt); // absent currency first
    EXPECT_TRUE(document->price_book_entries[0].standard);
    EXPECT_EQ(document->price_book_entries[1].currency, "USD");
    EXPECT_FALSE(document->price_book_entries[1].standard); // "true" as a string
    EXPECT_EQ(document->price_book_entries[2].selling_model, "Term");

    // The expected counts follow the mapping's fixed object order: one row each, and two price
    // book entries.
    EXPECT_EQ(document->unresolved,
              (std::vector<UnresolvedReference>{{"ProductComponentGroup", 1},
                                                {"ProductRelatedComponent", 1},
                                                {"Product2", 1},
                                                {"ProductSellingModelOption", 1},
                                                {"PricebookEntry", 2}}));
}

TEST(BundleRecordMapping, ClassificationsAreReachedWithTheirAncestorsOnce) {
    BundleRecordSet set = mapping_set(); // based on HW
    // HW and ROOT name each other as parent, HW appears twice with different Status values, MEM's
    // parent GONE has no row, and UNUSED is never named.
    set.classifications = std::make_shared<const ClassificationCatalog>(std::vector<Json>{
        mapping_row(
            R"({"Code":"HW","ParentProductClassification":{"Code":"ROOT"},"Status":"Old"})"),
        mapping_row(R"({"Code":"ROOT","ParentProductClassification":{"Code":"HW"}})"),
        mapping_row(R"({"Code":"MEM","ParentProductClassification":{"Code":"GONE"}})"),
        mapping_row(R"({"Code":"UNUSED"})"),
        mapping_row(
            R"({"Code":"HW","ParentProductClassification":{"Code":"ROOT"},"Status":"New"})"),
        mapping_row(R"({"Status":"no code"})")});
    // Rows that are not placed still reach their codes.
    set.components = {mapping_row(R"({"ChildProductClassification":{"Code":"MEM"}})")};
    // This child is nameless, so it is unplaced, yet its NOROW code is still reached and then
    // dropped for lacking a row.
    set.child_products = {mapping_row(R"({"BasedOn":{"Code":"NOROW"}})")};
    const auto document = map_bundle_records(set, kMappingSchema);
    ASSERT_TRUE(document);
    // Three classifications remain, by code: HW, MEM and ROOT.
    ASSERT_EQ(document->classifications.size(), 3u);
    EXPECT_EQ(document->classifications[0].code, "HW");
    // Of the two HW rows, the later one supplies the fields.
    EXPECT_THAT(document->classifications[0].fields, ElementsAre(Pair("Status", "New")));
    EXPECT_EQ(document->classifications[1].code, "MEM");
    EXPECT_EQ(document->classifications[1].parent, "GONE"); // no row for it, not counted
    EXPECT_EQ(document->classifications[2].code, "ROOT");
    EXPECT_EQ(document->classifications[2].parent, "HW");
    EXPECT_EQ(document->unresolved,
              (std::vector<UnresolvedReference>{{"Product2", 1}})); // the nameless child only
}

// Line ends and control characters are neither changed nor refused on the way through a document.
TEST(BundleRecordMapping, OddCharactersReadBackUnchanged) {
    // The string is built by concatenation so the embedded NUL is kept. The literal is split so
    // "\x0b" and "\x01" do not absorb the hex letters "e" and "f" that follow them.
    const std::string odd = std::string("a\r\nb\rc\td\x0b"
                                        "e\x01"
                                        "f") +
                            '\0' + "g";
    BundleRecordSet set = mapping_set();
    set.product["Description"] = odd;
    // The string is also placed in a group's compared field, to cover entries as well as the
    // product.
    set.groups = {Json{{"Name", "G"}, {"Sequence", odd}}};
    const auto document = map_bundle_records(set, kMappingSchema);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->fields.at("Description"), odd);
    // The document is written and read back, and both values must come through byte for byte.
    const auto read = read_product_bundle_document(write_product_bundle_document(*document));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->fields.at("Description"), odd);
    EXPECT_EQ(read->groups.at(0).fields.at("Sequence"), odd);
}

TEST(BundleRecordMapping, TaggingModelsAreNamedOnceInOrder) {
    BundleRecordSet set = mapping_set();
    // The index maps expression set ids to model names.
    set.constraint_models = std::make_shared<const ConstraintModelIndex>(
        ConstraintModelIndex{{"9QL1", "Zeta"}, {"9QL2", "Alpha"}});
    // The rows include a repeated id, an id with no model, and a row with no id.
    set.tag_rows = {mapping_row(R"({"ExpressionSetId":"9QL1"})"),
                    mapping_row(R"({"ExpressionSetId":"9QL2"})"),
                    mapping_row(R"({"ExpressionSetId":"9QL1"})"),
                    mapping_row(R"({"ExpressionSetId":"9QLX"})"), mapping_row(R"({})")};
    const auto document = map_bundle_records(set, kMappingSchema);
    // Each model appears once, in alphabetical order rather than the order of the tag rows.
    EXPECT_THAT(document->tagged_by, ElementsAre("Alpha", "Zeta"));
}

} // namespace
} // namespace wrenfold::data
