/*
 * Tests collect_bundle_records against a ScriptedRecordGateway fed by an in-memory RecordOrg. They
 * check which rows land in which bundle's record set, the exact query texts and their order,
 * chunking at 200 values, the ambiguity and unclaimed-match notes, and that the first failed query
 * ends the call. CollectionRun holds the gateway, the selected names, the field table and the
 * side's shared classifications and models, and builds BundleCollectionInputs on each run. Several
 * tests run twice, once with the org's row order reversed, to show that the checked outcome does
 * not depend on the order rows arrive in.
 */
#include "data/bundles/synthesis/bundle_record_collection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/record_org.h"

namespace wrenfold::data {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::RecordOrg;
using testing::ScriptedRecordGateway;

Json collection_row(const char* text) {
    return Json::parse(text);
}

// The object and the number of IN values of each query, in order.
std::vector<std::string> collection_shape(const ScriptedRecordGateway& gateway) {
    // Each query is reduced to "Object count", for example "... FROM Product2 WHERE Type =
    // 'Bundle' AND Name IN ('A', 'B') ORDER BY Id" gives "Product2 2". Literals are counted only
    // from " IN (" onward, so the 'Bundle' literal before it is never counted; every query the
    // collection issues has both " FROM " and " IN (".
    std::vector<std::string> shape;
    for (const std::string& soql : gateway.queries()) {
        const auto from = soql.find(" FROM ") + 6;
        const auto open = soql.find(" IN (");
        shape.push_back(soql.substr(from, soql.find(' ', from) - from) + " " +
                        std::to_string(testing::soql_literals(soql.substr(open)).size()));
    }
    return shape;
}

// The defaults are an empty classification catalog, a model index with one entry so the tag query
// runs unless a test empties or replaces it, and attribute_unclaimed true, which is the target
// side's reading.
struct CollectionRun {
    ScriptedRecordGateway gateway;
    std::vector<std::string> names;
    std::vector<SchemaObject> table;
    std::shared_ptr<const ClassificationCatalog> classifications =
        std::make_shared<const ClassificationCatalog>(std::vector<Json>());
    std::shared_ptr<const ConstraintModelIndex> models =
        std::make_shared<const ConstraintModelIndex>(ConstraintModelIndex{{"9QLm", "Rules"}});
    bool attribute_unclaimed = true;

    // The inputs hold spans over this fixture's own names and table, so the fixture must outlive
    // the call; run may be called more than once on one gateway, and queries keep accumulating.
    RecordGatewayResult<BundleRecordCollection> run(const CancelCheck& cancel = NeverCancelled()) {
        BundleCollectionInputs inputs;
        inputs.alias = "src-user";
        inputs.label = "src";
        // The header expects distinct names in byte order; the case tests sort theirs for that
        // reason.
        inputs.bundle_names = names;
        inputs.field_table = table;
        inputs.classifications = classifications;
        inputs.constraint_models = models;
        inputs.attribute_unclaimed = attribute_unclaimed;
        return collect_bundle_records(gateway, inputs, cancel);
    }
};

// Laptop contains RAM twice (two components) and a Dock that Desk contains too; Desk is also a
// child of Laptop. The org answers every query.
RecordOrg collection_org() {
    // Group 0yGX has no ParentProductId and component 0dS6 has no ChildProductId, so neither
    // reaches a child list. 01tGONE is named by 0dS7 but has no Product2 row: it still becomes
    // owned by Laptop and brings in its entry 01uG and tag 0T3, yet it yields no child product.
    RecordOrg org;
    org.add("Product2", collection_row(R"({"Id":"01tL","Name":"Laptop","Type":"Bundle"})"))
        .add("Product2", collection_row(R"({"Id":"01tD","Name":"Desk","Type":"Bundle"})"))
        .add("Product2", collection_row(R"({"Id":"01tR","Name":"RAM"})"))
        .add("Product2", collection_row(R"({"Id":"01tK","Name":"Dock"})"))
        .add("ProductComponentGroup",
             collection_row(R"({"Id":"0yGL","Name":"Core","ParentProductId":"01tL"})"))
        .add("ProductComponentGroup",
             collection_row(R"({"Id":"0yGD","Name":"Top","ParentProductId":"01tD"})"))
        .add("ProductComponentGroup", collection_row(R"({"Id":"0yGX","Name":"Orphan"})"))
        .add("ProductRelatedComponent",
             collection_row(R"({"Id":"0dS1","ParentProductId":"01tL","ChildProductId":"01tR"})"))
        .add("ProductRelatedComponent",
             collection_row(R"({"Id":"0dS2","ParentProductId":"01tL","ChildProductId":"01tK"})"))
        .add("ProductRelatedComponent",
             collection_row(R"({"Id":"0dS3","ParentProductId":"01tL","ChildProductId":"01tR"})"))
        .add("ProductRelatedComponent",
             collection_row(R"({"Id":"0dS4","ParentProductId":"01tL","ChildProductId":"01tD"})"))
        .add("ProductRelatedComponent",
             collection_row(R"({"Id":"0dS5","ParentProductId":"01tD","ChildProductId":"01tK"})"))
        .add("ProductRelatedComponent", collection_row(R"({"Id":"0dS6","ParentProductId":"01tD",
                "ChildProductClassification":{"Code":"C"}})"))
        .add("ProductRelatedComponent",
             collection_row(R"({"Id":"0dS7","ParentProductId":"01tL","ChildProductId":"01tGONE"})"))
        .add("ProductSellingModelOption", collection_row(R"({"Id":"0iO1","Product2Id":"01tK"})"))
        .add("ProductSellingModelOption", collection_row(R"({"Id":"0iO2","Product2Id":"01tD"})"))
        .add("PricebookEntry", collection_row(R"({"Id":"01uK","Product2Id":"01tK"})"))
        .add("PricebookEntry", collection_row(R"({"Id":"01uG","Product2Id":"01tGONE"})"))
        .add("ExpressionSetConstraintObj",
             collection_row(R"({"Id":"0T1","ReferenceObjectId":"0dS5","ExpressionSetId":"9QLm"})"))
        .add("ExpressionSetConstraintObj",
             collection_row(R"({"Id":"0T2","ReferenceObjectId":"01tK","ExpressionSetId":"9QLm"})"))
        .add("ExpressionSetConstraintObj",
             collection_row(
                 R"({"Id":"0T3","ReferenceObjectId":"01tGONE","ExpressionSetId":"9QLm"})"));
    return org;
}

// A row without an Id shows as "-" in the list rather than making the comparison throw.
std::vector<std::string> collection_ids(const std::vector<Json>& rows) {
    std::vector<std::string> ids;
    for (const Json& row : rows) {
        ids.push_back(row.value("Id", "-"));
    }
    return ids;
}

// Desk is filed before Laptop, so owners[01tD] starts as [Desk]. Groups and components are filed
// before child Ids join the owners index, which keeps Desk's groups and components away from
// Laptop. Only afterwards do 01tD and 01tK become owned by [Desk, Laptop], so option 0iO2 of 01tD
// reaches both sets.
TEST(BundleRecordCollection, RowsFollowTheirBundlesDown) {
    for (const bool reversed : {false, true}) {
        CollectionRun run;
        RecordOrg org = collection_org();
        org.reversed(reversed);
        org.install(run.gateway);
        run.names = {"Desk", "Laptop"};
        auto collection = run.run();
        ASSERT_TRUE(collection);
        EXPECT_TRUE(collection->ambiguity_notes.empty());
        ASSERT_EQ(collection->record_sets.size(), 2u);
        const BundleRecordSet& laptop = collection->record_sets.at("Laptop");
        const BundleRecordSet& desk = collection->record_sets.at("Desk");
        EXPECT_EQ(laptop.product.at("Id"), "01tL");
        EXPECT_THAT(collection_ids(laptop.groups), ElementsAre("0yGL"));
        EXPECT_THAT(collection_ids(desk.groups), ElementsAre("0yGD"));
        // Child products once each, in the order the components first name them; one the org
        // did not return is left out.
        const auto children = collection_ids(laptop.child_products);
        // With reversed order the components arrive 0dS7, 0dS4, 0dS3, 0dS2, so Laptop's child Ids
        // become 01tGONE, 01tD, 01tR, 01tK; 01tGONE has no row and drops out, and the second 01tR
        // was already counted.
        const std::vector<std::string> expected =
            reversed ? std::vector<std::string>{"01tD", "01tR", "01tK"}
                     : std::vector<std::string>{"01tR", "01tK", "01tD"};
        EXPECT_EQ(children, expected);
        EXPECT_THAT(collection_ids(desk.child_products), ElementsAre("01tK"));
        // Desk is a child of Laptop: its options and tags reach Laptop too, its groups and
        // components stay its own; the missing child's entry and tag still come.
        EXPECT_THAT(collection_ids(laptop.selling_model_options),
                    ::testing::UnorderedElementsAre("0iO1", "0iO2"));
        EXPECT_THAT(collection_ids(desk.selling_model_options),
                    ::testing::UnorderedElementsAre("0iO1", "0iO2"));
        EXPECT_THAT(collection_ids(laptop.price_book_entries),
                    ::testing::UnorderedElementsAre("01uK", "01uG"));
        EXPECT_THAT(collection_ids(laptop.tag_rows), ::testing::UnorderedElementsAre("0T2", "0T3"));
        // 0T1 points at component 0dS5, which only Desk owns; 0T2 points at the shared child 01tK.
        EXPECT_THAT(collection_ids(desk.tag_rows), ::testing::UnorderedElementsAre("0T1", "0T2"));
        EXPECT_EQ(desk.components.size(), 2u);
        // Laptop's five are 0dS1 to 0dS4 and 0dS7; Desk's two are 0dS5 and 0dS6, counted even
        // though 0dS6 names no child.
        EXPECT_EQ(laptop.components.size(), 5u);
        // The side's classifications and models are shared, not copied per bundle.
        EXPECT_EQ(laptop.classifications, run.classifications);
        EXPECT_EQ(desk.classifications, run.classifications);
        EXPECT_EQ(laptop.constraint_models, run.models);
    }
}

TEST(BundleRecordCollection, QueriesAndTheirOrder) {
    CollectionRun run;
    const RecordOrg org = collection_org();
    org.install(run.gateway);
    run.names = {"Desk", "Laptop", "O'Brien"};
    // The table adds Family to Product2 queries and UnitPrice to PricebookEntry queries, and both
    // show up in the expected texts below. O'Brien is quoted with a backslash and finds no
    // product, so it adds no Id.
    run.table = {{"Product2", {"Family"}, {}, {}}, {"PricebookEntry", {"UnitPrice"}, {}, {}}};
    ASSERT_TRUE(run.run());
    // Id lists come out in byte order because the bundle Ids are read from the owners map and the
    // child and product Ids from sets. The tag query names every owned Id: products, all seven
    // components and the two claimed groups, but never the orphan 0yGX.
    EXPECT_THAT(
        run.gateway.queries(),
        ElementsAre(
            "SELECT Id, Family, BasedOn.Code FROM Product2 WHERE Type = 'Bundle' AND Name IN "
            "('Desk', 'Laptop', 'O\\'Brien') ORDER BY Id",
            "SELECT Id, ParentProduct.Name, ParentGroup.Name, ParentProductId FROM "
            "ProductComponentGroup WHERE ParentProductId IN ('01tD', '01tL')",
            "SELECT Id, ParentProduct.Name, ParentProductId, ChildProductId, ChildProduct.Name, "
            "ChildProduct.Type, ChildProductClassification.Code, ProductComponentGroup.Name, "
            "ProductRelationshipType.Name, ParentSellingModel.Name, ChildSellingModel.Name FROM "
            "ProductRelatedComponent WHERE ParentProductId IN ('01tD', '01tL')",
            "SELECT Id, Family, BasedOn.Code FROM Product2 WHERE Id IN ('01tD', '01tGONE', "
            "'01tK', '01tR')",
            "SELECT Id, Product2.Name, ProductSellingModel.Name, Product2Id FROM "
            "ProductSellingModelOption WHERE Product2Id IN ('01tD', '01tGONE', '01tK', '01tL', "
            "'01tR')",
            "SELECT Id, UnitPrice, Product2.Name, Pricebook2.Name, Pricebook2.IsStandard, "
            "ProductSellingModel.Name, Product2Id FROM PricebookEntry WHERE Product2Id IN ('01tD', "
            "'01tGONE', '01tK', '01tL', '01tR')",
            "SELECT Id, ConstraintModelTag, ConstraintModelTagType, ReferenceObjectId, "
            "ExpressionSetId FROM ExpressionSetConstraintObj WHERE ReferenceObjectId IN ('01tD', "
            "'01tGONE', '01tK', '01tL', '01tR', '0dS1', '0dS2', '0dS3', '0dS4', '0dS5', '0dS6', "
            "'0dS7', '0yGD', '0yGL')"));
}

// There are 450 names, so the bundle, group and component queries each run in chunks of 200, 200
// and 50. No component names a child, so the child Product2 query issues nothing. The option and
// entry queries alternate per chunk because one outer loop over the product Ids runs both queries
// for each chunk.
TEST(BundleRecordCollection, ChunksOfTwoHundredAndTheSharedOptionEntryChunks) {
    CollectionRun run;
    RecordOrg org;
    for (int i = 0; i < 450; ++i) {
        const std::string n = std::to_string(1000 + i);
        org.add("Product2", Json{{"Id", "01t" + n}, {"Name", "B" + n}, {"Type", "Bundle"}});
        run.names.push_back("B" + n);
    }
    org.install(run.gateway);
    // An empty model index makes with_models false: no tag query is issued and no set carries the
    // models.
    run.models = std::make_shared<const ConstraintModelIndex>();
    auto collection = run.run();
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->record_sets.size(), 450u);
    EXPECT_THAT(collection_shape(run.gateway),
                ElementsAre("Product2 200", "Product2 200", "Product2 50",
                            "ProductComponentGroup 200", "ProductComponentGroup 200",
                            "ProductComponentGroup 50", "ProductRelatedComponent 200",
                            "ProductRelatedComponent 200", "ProductRelatedComponent 50",
                            "ProductSellingModelOption 200", "PricebookEntry 200",
                            "ProductSellingModelOption 200", "PricebookEntry 200",
                            "ProductSellingModelOption 50", "PricebookEntry 50"));
    // Names are chunked in the given order: B1000 opens the first chunk and B1449 closes the
    // third.
    EXPECT_EQ(run.gateway.queries()[0].find("'B1000'") != std::string::npos, true);
    EXPECT_EQ(run.gateway.queries()[2].find("'B1449'") != std::string::npos, true);
    // No models: no tag query, no tag rows, no models in the sets.
    EXPECT_EQ(collection->record_sets.at("B1000").constraint_models, nullptr);
}

TEST(BundleRecordCollection, NothingAskedOrNothingFound) {
    // No names returns before any gateway call.
    CollectionRun empty;
    ASSERT_TRUE(empty.run());
    EXPECT_TRUE(empty.gateway.calls().empty());

    CollectionRun none;
    // Nowhere finds no product, so bundle_ids and owners stay empty. Each later run is over an
    // empty value list and issues nothing, the tag query included.
    none.names = {"Nowhere"};
    const auto collection = none.run();
    ASSERT_TRUE(collection);
    EXPECT_TRUE(collection->record_sets.empty());
    EXPECT_EQ(none.gateway.queries().size(), 1u); // models exist, yet no tag query
}

TEST(BundleRecordCollection, TheLowestIdOfANameWinsWithANote) {
    for (const bool reversed : {false, true}) {
        CollectionRun run;
        RecordOrg org;
        // 01tC has no Name and is erased before grouping, so the note counts two records, not
        // three. Sorting by Id makes 01tA the product whichever order the org answers in.
        org.add("Product2", collection_row(R"({"Id":"01tB","Name":"Gold","Type":"Bundle"})"))
            .add("Product2", collection_row(R"({"Id":"01tA","Name":"Gold","Type":"Bundle"})"))
            .add("Product2", collection_row(R"({"Id":"01tC","Type":"Bundle"})"))
            .reversed(reversed)
            .install(run.gateway);
        run.names = {"Gold"};
        auto collection = run.run();
        ASSERT_TRUE(collection);
        EXPECT_THAT(collection->ambiguity_notes,
                    ElementsAre(Pair("Gold", "Ambiguous product bundle name: Gold (2 records in "
                                             "src).")));
        EXPECT_EQ(collection->record_sets.at("Gold").product.at("Id"), "01tA");
    }
}

TEST(BundleRecordCollection, NamesMatchAsTheOrgMatchesThemWithoutRegardToCase) {
    // The org answers "Name IN ('Laptop Pro')" with its "LAPTOP PRO": that is the bundle's
    // product on this side, filed under the selected name, with its groups.
    CollectionRun run;
    RecordOrg org;
    // LAPTOP PRO is found under the lower-case form of "Laptop Pro", so it is filed under the
    // selected name. Ärger and äRGER share one lower-case key and make one name with two rows.
    org.add("Product2", collection_row(R"({"Id":"01tL","Name":"LAPTOP PRO","Type":"Bundle"})"))
        .add("ProductComponentGroup",
             collection_row(R"({"Id":"0yGL","Name":"Core","ParentProductId":"01tL"})"))
        .add("Product2", collection_row(R"({"Id":"01tA","Name":"Ärger","Type":"Bundle"})"))
        .add("Product2", collection_row(R"({"Id":"01tB","Name":"äRGER","Type":"Bundle"})"))
        .install(run.gateway);
    run.names = {"Laptop Pro", "ärger"};
    auto collection = run.run();
    ASSERT_TRUE(collection);
    ASSERT_EQ(collection->record_sets.size(), 2u);
    const BundleRecordSet& laptop = collection->record_sets.at("Laptop Pro");
    EXPECT_EQ(laptop.product.at("Name"), "LAPTOP PRO");
    EXPECT_THAT(collection_ids(laptop.groups), ElementsAre("0yGL"));
    // Two products whose names differ only in case are two products of one name.
    EXPECT_THAT(collection->ambiguity_notes,
                ElementsAre(Pair("ärger", "Ambiguous product bundle name: ärger (2 records in "
                                          "src).")));
    EXPECT_EQ(collection->record_sets.at("ärger").product.at("Id"), "01tA");
}

TEST(BundleRecordCollection, ARowNoNameClaimsKeepsTheNamesOfItsChunkWithoutARowFromMissing) {
    // An org that takes a dotted or dotless i and a final sigma for plain letters answers with a
    // product that no asked name folds to: the names it left without a product cannot be told
    // missing. Laptop Pro got its own product and stays as it is.
    struct Case {
        std::string asked;
        std::string held;
        bool matched; // the folding claims the row: the product is the name's
    };
    // matched is true where the held name's lower-case form equals the asked name's, so by_name
    // finds the row. Otherwise the row sits under a key no name looks up, and the name gets
    // decide_answer's blocked text in place of a set.
    const std::vector<Case> cases{
        {"Istanbul Kit", "İSTANBUL KIT", false}, {"Kıt Pro", "KIT PRO", false},
        {"ΟΔΟΣ Kit", "οδοσ kit", false},         {"Straße Kit", "STRAẞE KIT", true},
        {"Kelvin Kit", "\u212aELVIN KIT", true},
    };
    for (const Case& c : cases) {
        CollectionRun run;
        RecordOrg org;
        org.add("Product2", Json{{"Id", "01tL"}, {"Name", "LAPTOP PRO"}, {"Type", "Bundle"}})
            .add("Product2", Json{{"Id", "01tH"}, {"Name", c.held}, {"Type", "Bundle"}})
            .matching(testing::fold_dotted_i_and_sigma)
            .install(run.gateway);
        run.names = {c.asked, "Laptop Pro"};
        // The names are sorted to keep the byte order that the inputs expect.
        std::ranges::sort(run.names);
        auto collection = run.run();
        ASSERT_TRUE(collection) << c.asked;
        EXPECT_EQ(collection->record_sets.at("Laptop Pro").product.at("Id"), "01tL") << c.asked;
        if (c.matched) {
            EXPECT_EQ(collection->record_sets.at(c.asked).product.at("Id"), "01tH");
            EXPECT_TRUE(collection->unclaimed_match_notes.empty()) << c.asked;
        } else {
            EXPECT_FALSE(collection->record_sets.contains(c.asked)) << c.asked;
            EXPECT_THAT(collection->unclaimed_match_notes,
                        ElementsAre(Pair(c.asked, "The target holds " + c.held +
                                                      ", which it matched to the names asked; "
                                                      "rename the record in one org, then "
                                                      "compare again.")));
        }
    }
}

TEST(BundleRecordCollection, AnUnmatchedRowSpeaksForTheNamesOfItsOwnChunkLeftWithoutARow) {
    // 196 products answer for themselves. The first chunk also brings two products the folding
    // attributes to a name each and one no folding gives (full-width letters): that one speaks
    // for the chunk's names left without a product, Dock and RAM 16GB. The second chunk holds
    // only a name the org does not have.
    CollectionRun run;
    RecordOrg org;
    // 196 plus 5 names make a first chunk of 200, ending at RAM 16GB, and a second chunk of 1,
    // Nowhere.
    for (int i = 0; i < 196; ++i) {
        const std::string n = std::to_string(1000 + i);
        org.add("Product2", Json{{"Id", "01t" + n}, {"Name", "B" + n}, {"Type", "Bundle"}});
        run.names.push_back("B" + n);
    }
    org.add("Product2", Json{{"Id", "01tK"}, {"Name", "KIT PRO"}, {"Type", "Bundle"}})
        .add("Product2", Json{{"Id", "01tL"}, {"Name", "İSTANBUL KIT"}, {"Type", "Bundle"}})
        .add("Product2", Json{{"Id", "01tR"}, {"Name", "ＲＡＭ 16GB"}, {"Type", "Bundle"}})
        .matching(testing::fold_dotted_i_sigma_and_width)
        .install(run.gateway);
    run.names.insert(run.names.end(), {"Dock", "Istanbul Kit", "Kıt Pro", "RAM 16GB", "Nowhere"});
    auto collection = run.run();
    ASSERT_TRUE(collection);
    const auto shape = collection_shape(run.gateway);
    ASSERT_GE(shape.size(), 2u);
    EXPECT_EQ(shape[0], "Product2 200");
    EXPECT_EQ(shape[1], "Product2 1");
    const auto holds = [](std::string_view names) {
        return "The target holds " + std::string(names) +
               ", which it matched to the names asked; rename the record in one org, then "
               "compare again.";
    };
    // Istanbul Kit and Kıt Pro each have their one product attributed to them. The full-width row
    // is attributed to no name, so its text goes to the first chunk's names without a row, Dock
    // and RAM 16GB. Nowhere gets no note because its own chunk brought no unmatched row.
    EXPECT_THAT(
        collection->unclaimed_match_notes,
        ElementsAre(Pair("Dock", holds("ＲＡＭ 16GB")), Pair("Istanbul Kit", holds("İSTANBUL KIT")),
                    Pair("Kıt Pro", holds("KIT PRO")), Pair("RAM 16GB", holds("ＲＡＭ 16GB"))));
    EXPECT_TRUE(collection->ambiguity_notes.empty());
    EXPECT_EQ(collection->record_sets.size(), 196u);
}

TEST(BundleRecordCollection, ARowTheTargetMatchedBesideANamesOwnMakesItAmbiguous) {
    // Istanbul Kit claims ISTANBUL KIT; the org also matched İSTANBUL KIT to it, whose lower Id
    // never makes it the bundle's product. Kit Pro has two products of the same folding and
    // none of its own. The source reads its answer by claims alone.
    for (const bool target : {true, false}) {
        CollectionRun run;
        // False reads as the source side does: collection_attribute is skipped and only rows whose
        // lower-case name matches count.
        run.attribute_unclaimed = target;
        RecordOrg org;
        org.add("Product2", Json{{"Id", "01tB"}, {"Name", "ISTANBUL KIT"}, {"Type", "Bundle"}})
            .add("Product2", Json{{"Id", "01tA"}, {"Name", "İSTANBUL KIT"}, {"Type", "Bundle"}})
            .add("Product2", Json{{"Id", "01tK"}, {"Name", "KİT PRO"}, {"Type", "Bundle"}})
            .add("Product2", Json{{"Id", "01tL"}, {"Name", "Kİt Pro"}, {"Type", "Bundle"}})
            .add("ProductComponentGroup",
                 Json{{"Id", "0yGA"}, {"Name", "Core"}, {"ParentProductId", "01tA"}})
            .matching(testing::fold_dotted_i_and_sigma)
            .install(run.gateway);
        // On the target, the attributed 01tA raises Istanbul Kit's count to two, but the product
        // stays 01tB, the claimed row, so group 0yGA of 01tA is never collected. Kit Pro's two
        // rows are both attributed and neither is claimed, so it gets a note but no set.
        run.names = {"Istanbul Kit", "Kit Pro"};
        auto collection = run.run();
        ASSERT_TRUE(collection);
        ASSERT_EQ(collection->record_sets.size(), 1u);
        const BundleRecordSet& set = collection->record_sets.at("Istanbul Kit");
        EXPECT_EQ(set.product.at("Id"), "01tB");
        EXPECT_TRUE(set.groups.empty());
        EXPECT_TRUE(collection->unclaimed_match_notes.empty());
        if (target) {
            EXPECT_THAT(collection->ambiguity_notes,
                        ElementsAre(Pair("Istanbul Kit", "Ambiguous product bundle name: Istanbul "
                                                         "Kit (2 records in src)."),
                                    Pair("Kit Pro", "Ambiguous product bundle name: Kit Pro (2 "
                                                    "records in src).")));
        } else {
            EXPECT_TRUE(collection->ambiguity_notes.empty());
        }
    }
}

TEST(BundleRecordCollection, AFailedQueryEndsTheCall) {
    CollectionRun run;
    RecordOrg org;
    // With 250 products, the option and entry queries run in chunks of 200 and 50; '01t1249' is
    // the last Id, so the failure hits the entry query of the second chunk.
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string(1000 + i);
        org.add("Product2", Json{{"Id", "01t" + n}, {"Name", "B" + n}, {"Type", "Bundle"}});
        run.names.push_back("B" + n);
    }
    run.gateway.handle(
        [&org](std::string_view,
               std::string_view soql) -> std::optional<RecordGatewayResult<std::vector<Json>>> {
            if (soql.find("FROM PricebookEntry") != std::string_view::npos &&
                soql.find("'01t1249'") != std::string_view::npos) {
                return std::unexpected(RecordGatewayError::failed("second chunk"));
            }
            return org.answer(soql);
        });
    EXPECT_EQ(run.run(), std::unexpected(RecordGatewayError::failed("second chunk")));
    // The failing entry query is the last one issued, right after its chunk's option query, so no
    // tag query follows the failure.
    EXPECT_TRUE(run.gateway.queries().back().find("FROM PricebookEntry") != std::string::npos);
    EXPECT_TRUE(run.gateway.queries()
                    .at(run.gateway.queries().size() - 2)
                    .find("FROM ProductSellingModelOption") != std::string::npos);

    // A check that always reports cancellation turns the first query into the cancelled error, and
    // the call returns that error unchanged.
    struct Cancelled final : CancelCheck {
        bool is_cancelled() const override { return true; }
    } cancelled;
    EXPECT_EQ(run.run(cancelled), std::unexpected(RecordGatewayError::cancelled()));
}

} // namespace
} // namespace wrenfold::data
