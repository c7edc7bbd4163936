/*
 * Tests retrieve_bundle_documents and its helpers against a scripted gateway that answers
 * describes from registered objects and queries from two in-memory orgs. RetrievalFixture routes
 * the source alias to `src` and the target alias to `tgt`, and each test adds records to them
 * before calling run(). The tests cover the version gate and object blocks, the number of describe
 * calls, the documents and notes written per side, and how ambiguous and unclaimed names are
 * reported. They also cover constraint model reads and their failures, the chunking of reference
 * queries, and how any gateway failure or cancellation discards both sides.
 */
#include "data/bundles/bundle_retrieval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/constraint_model_document.h"
#include "data/product_bundle_document.h"
#include "support/record_org.h"

namespace wrenfold::data {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::RecordOrg;
using testing::ScriptedRecordGateway;
using testing::writable_field;

// Every object the retrieval may describe: six for bundles and two for constraint models.
constexpr const char* kRetrievalObjects[] = {"Product2",
                                             "ProductClassification",
                                             "ProductComponentGroup",
                                             "ProductRelatedComponent",
                                             "ProductSellingModelOption",
                                             "PricebookEntry",
                                             "ExpressionSet",
                                             "ExpressionSetConstraintObj"};

// Builds a record row from JSON text, so the tests can write rows inline as raw strings.
Json retrieval_row(const std::string& text) {
    return Json::parse(text);
}

// Two orgs, "src-user" (labelled src) and "tgt-user" (labelled tgt), each with every record
// object, answering from their own records.
struct RetrievalFixture {
    ScriptedRecordGateway gateway;
    RecordOrg src;
    RecordOrg tgt;
    BundleRetrievalRequest request;

    // Registers each object with a writable Name in both orgs, then replaces Product2 and
    // PricebookEntry. Product2 differs by one field per org, giving a non-empty compared list and
    // one omitted field on each side; PricebookEntry holds only UnitPrice.
    RetrievalFixture() {
        request.source.alias = "src-user";
        request.source.label = "src";
        request.target.alias = "tgt-user";
        request.target.label = "tgt";
        // Passes the version gate; the gate test lists texts that fail it.
        request.api_version = "67.0";
        for (const char* alias : {"src-user", "tgt-user"}) {
            for (const char* object : kRetrievalObjects) {
                gateway.object(alias, object, {writable_field("Name")});
            }
        }
        gateway.object("src-user", "Product2",
                       {writable_field("Name"), writable_field("Description"),
                        writable_field("SourceOnly__c")});
        gateway.object("tgt-user", "Product2",
                       {writable_field("Name"), writable_field("Description"),
                        writable_field("TargetOnly__c")});
        gateway.object("src-user", "PricebookEntry", {writable_field("UnitPrice", "currency")});
        gateway.object("tgt-user", "PricebookEntry", {writable_field("UnitPrice", "currency")});
        // Each query goes to the org matching its alias. A test that replaces the handler can
        // route both aliases to one org.
        gateway.handle(
            [this](std::string_view alias,
                   std::string_view soql) -> std::optional<RecordGatewayResult<std::vector<Json>>> {
                return (alias == "src-user" ? src : tgt).answer(soql);
            });
    }

    RecordGatewayResult<BundleRetrievalResult> run(const CancelCheck& cancel = NeverCancelled()) {
        return retrieve_bundle_documents(gateway, request, cancel);
    }

    // Counts only describe calls among all recorded gateway calls; queries are not counted.
    std::size_t describes() const {
        return static_cast<std::size_t>(
            std::count_if(gateway.calls().begin(), gateway.calls().end(),
                          [](const std::string& c) { return c.starts_with("describe"); }));
    }

    // A bundle with one component and one price book entry at `price`.
    static void add_bundle(RecordOrg& org, const std::string& id, const std::string& name,
                           const std::string& price) {
        // The component points at a child product "RAM" with the fixed Id 01tRAM, so a constraint
        // object referencing 01tRAM refers to it. The price is spliced in as JSON number text, and
        // the tests expect "1200.0" and "1100" back as written.
        org.add("Product2", retrieval_row(R"({"Id":")" + id + R"(","Name":")" + name +
                                          R"(","Type":"Bundle","Description":"d"})"))
            .add("Product2", retrieval_row(R"({"Id":"01tRAM","Name":"RAM"})"))
            .add("ProductRelatedComponent",
                 retrieval_row(R"({"Id":"0dS)" + id + R"(","ParentProductId":")" + id +
                               R"(","ChildProductId":"01tRAM","ChildProduct":{"Name":"RAM"}})"))
            .add("PricebookEntry",
                 retrieval_row(
                     R"({"Id":"01u)" + id + R"(","Product2Id":")" + id +
                     R"(","Product2":{"Name":")" + name +
                     R"("},"Pricebook2":{"Name":"Standard","IsStandard":true},"UnitPrice":)" +
                     price + "}"));
    }
};

// With no bundle or model names, run() returns an empty result before any describe or query.
TEST(BundleRetrieval, NothingAskedCallsNothing) {
    RetrievalFixture fixture;
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->warnings.empty());
    EXPECT_TRUE(fixture.gateway.calls().empty());
}

TEST(BundleRetrieval, TheApiVersionGateBlocksBothTypesBeforeAnyCall) {
    const std::string reason = "Product bundles and constraint models need Metadata API 67.0 or "
                               "later; this comparison runs on 65.0.";
    RetrievalFixture fixture;
    // The case-colliding names show that their notes are made even when the gate blocks
    // everything.
    fixture.request.bundle_names = {"Foo", "FOO", "bar"};
    fixture.request.api_version = "65.0";
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    EXPECT_THAT(result->warnings, ElementsAre("ProductBundle rows are blocked: " + reason,
                                              "ConstraintModel rows are blocked: " + reason));
    EXPECT_THAT(result->blocked_types, ElementsAre(Pair(MetadataType::ProductBundle, reason),
                                                   Pair(MetadataType::ConstraintModel, reason)));
    // The case notes are made before the gate.
    EXPECT_EQ(result->component_notes.size(), 2u);
    EXPECT_TRUE(fixture.gateway.calls().empty());

    // Each of these texts fails the gate for models too: both types are blocked and no call is
    // made.
    for (const char* version : {"66.9", "abc", "", "-70.0", "4294967296"}) {
        RetrievalFixture failing;
        failing.request.model_names = {"Rules"};
        failing.request.api_version = version;
        EXPECT_EQ(failing.run()->blocked_types.size(), 2u) << version;
        EXPECT_TRUE(failing.gateway.calls().empty()) << version;
    }
    // A bare major version and a leading plus sign both pass, and the run then reaches the
    // gateway.
    for (const char* version : {"67", "67.0", "+67.1"}) {
        RetrievalFixture passing;
        passing.request.model_names = {"Rules"};
        passing.request.api_version = version;
        EXPECT_TRUE(passing.run()->blocked_types.empty()) << version;
        EXPECT_FALSE(passing.gateway.calls().empty()) << version;
    }
}

TEST(BundleRetrieval, CaseCollidingNamesShareOneNote) {
    RetrievalFixture fixture;
    fixture.request.bundle_names = {"Foo", "FOO", "bar"};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    // FOO sorts before Foo by bytes, and both keys carry the same note naming both.
    const std::string note = "Ambiguous product bundle name: FOO, Foo";
    EXPECT_THAT(result->component_notes,
                ElementsAre(Pair(ComponentKey{MetadataType::ProductBundle, "FOO"}, note),
                            Pair(ComponentKey{MetadataType::ProductBundle, "Foo"}, note)));

    std::set<std::string> twelve;
    // Each name has a case partner, so all twelve collide. The two non-ASCII names start with a
    // byte above every ASCII letter, so byte order puts them last and the description cuts them
    // off as "(and 2 more)".
    for (const char* name :
         {"a", "A", "b", "B", "c", "C", "d", "D", "e", "E", "\xC3\xA9", "\xC3\x89"}) {
        twelve.insert(name);
    }
    EXPECT_EQ(find_case_colliding_names(twelve).size(), 12u);
    EXPECT_EQ(describe_ambiguity("product bundle name", find_case_colliding_names(twelve)),
              "Ambiguous product bundle name: A, B, C, D, E, a, b, c, d, e (and 2 more)");
    EXPECT_EQ(describe_ambiguity("x", {"one"}), "Ambiguous x: one");
}

TEST(BundleRetrieval, MissingRecordObjectsBlockTheirType) {
    {
        RetrievalFixture missing_target;
        missing_target.request.bundle_names = {"Laptop"};
        // Replaces the fixture's gateway together with its registered objects and query handler,
        // so each test block registers objects here itself.
        missing_target.gateway = ScriptedRecordGateway();
        for (const char* alias : {"src-user", "tgt-user"}) {
            for (const char* object : kRetrievalObjects) {
                // PricebookEntry is registered only for the source, so the target lacks it.
                if (std::string(object) != "PricebookEntry" || std::string(alias) == "src-user") {
                    missing_target.gateway.object(alias, object);
                }
            }
        }
        const auto result = missing_target.run();
        ASSERT_TRUE(result);
        EXPECT_THAT(result->warnings,
                    ElementsAre("ProductBundle rows are blocked: The object PricebookEntry does "
                                "not exist in tgt."));
        EXPECT_FALSE(result->blocked_types.contains(MetadataType::ConstraintModel));
        // Blocked bundles read no classifications and no bundles.
        for (const std::string& soql : missing_target.gateway.queries()) {
            EXPECT_THAT(soql, HasSubstr("FROM ExpressionSet "));
        }
    }
    {
        RetrievalFixture fixture; // missing in both orgs: the source is named
        fixture.request.bundle_names = {"Laptop"};
        fixture.gateway = ScriptedRecordGateway();
        for (const char* alias : {"src-user", "tgt-user"}) {
            for (const char* object : kRetrievalObjects) {
                // PricebookEntry is missing in both orgs; the source is checked first, so only src
                // is named.
                if (std::string(object) != "PricebookEntry") {
                    fixture.gateway.object(alias, object);
                }
            }
        }
        EXPECT_THAT(fixture.run()->warnings,
                    ElementsAre("ProductBundle rows are blocked: The object PricebookEntry does "
                                "not exist in src."));
    }
    // With no ExpressionSet in either org, selecting a model blocks models with both orgs named.
    // Selecting only a bundle leaves both types open and warns once, for the source, about empty
    // tags.
    for (const bool with_model : {true, false}) {
        RetrievalFixture fixture; // no ExpressionSet anywhere
        fixture.gateway = ScriptedRecordGateway();
        for (const char* alias : {"src-user", "tgt-user"}) {
            for (const char* object : kRetrievalObjects) {
                if (std::string(object) != "ExpressionSet") {
                    fixture.gateway.object(alias, object);
                }
            }
        }
        fixture.src.add("Product2",
                        retrieval_row(R"({"Id":"01tL","Name":"Laptop","Type":"Bundle"})"));
        // Both aliases answer from `src`, so the target also holds Laptop and each side yields a
        // document.
        fixture.gateway.handle([&fixture](std::string_view, std::string_view soql)
                                   -> std::optional<RecordGatewayResult<std::vector<Json>>> {
            return fixture.src.answer(soql);
        });
        fixture.request.bundle_names = {"Laptop"};
        if (with_model) {
            fixture.request.model_names = {"Rules"};
            EXPECT_THAT(fixture.run()->warnings,
                        ElementsAre("ConstraintModel rows are blocked: The object ExpressionSet "
                                    "does not exist in src.; The object ExpressionSet does not "
                                    "exist in tgt."));
        } else {
            const auto result = fixture.run();
            EXPECT_THAT(result->warnings,
                        ElementsAre("<taggedBy> is empty: the object ExpressionSet does not "
                                    "exist in src."));
            EXPECT_TRUE(result->blocked_types.empty());
            EXPECT_EQ(result->source_documents.size(), 1u);
            EXPECT_EQ(result->target_documents.size(), 1u);
        }
    }
}

// Bundles alone cost 12 describes for six objects in two orgs, plus 2 for ExpressionSet in the
// read step: 14. Models alone cost 4. Both together cost 12 plus 4, with no extra ExpressionSet
// describe: 16.
TEST(BundleRetrieval, DescribesAreCountedPerTypeAndOrg) {
    const std::vector<std::pair<std::pair<bool, bool>, std::size_t>> cases{
        {{true, true}, 16}, {{true, false}, 14}, {{false, true}, 4}};
    for (const auto& [types, count] : cases) {
        RetrievalFixture fixture;
        if (types.first) {
            fixture.request.bundle_names = {"Laptop"};
        }
        if (types.second) {
            fixture.request.model_names = {"Rules"};
        }
        ASSERT_TRUE(fixture.run());
        EXPECT_EQ(fixture.describes(), count) << types.first << types.second;
    }
}

TEST(BundleRetrieval, BundlesOfBothSidesBecomeDocuments) {
    RetrievalFixture fixture;
    RetrievalFixture::add_bundle(fixture.src, "01tL", "Laptop", "1200.0");
    // Same name with another Id and another price in the target.
    RetrievalFixture::add_bundle(fixture.tgt, "01tM", "Laptop", "1100");
    // Only the source has a constraint object, and it references the component product, so only
    // the source document is tagged by Rules.
    fixture.src.add("ExpressionSet", retrieval_row(R"({"Id":"9QLm","ApiName":"Rules"})"))
        .add(
            "ExpressionSetConstraintObj",
            retrieval_row(R"({"Id":"0T1","ReferenceObjectId":"01tRAM","ExpressionSetId":"9QLm"})"));
    // No org holds "Nowhere" or "bad/name". Product names are free text, so neither is warned
    // about.
    fixture.request.bundle_names = {"Laptop", "Nowhere", "bad/name"};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    // Every name is asked for; a name no org holds gets no document and no word.
    EXPECT_TRUE(result->warnings.empty());
    EXPECT_TRUE(result->component_notes.empty());
    ASSERT_THAT(result->source_documents,
                ElementsAre(Pair("productBundles/Laptop.productBundle-meta.xml", ::testing::_)));
    ASSERT_EQ(result->target_documents.size(), 1u);
    const auto source = read_product_bundle_document(result->source_documents.begin()->second);
    const auto target = read_product_bundle_document(result->target_documents.begin()->second);
    ASSERT_TRUE(source && target);
    // Product2 compares the fields both orgs share, sorted, and lists SourceOnly__c and
    // TargetOnly__c as omitted; both sides carry the same table.
    EXPECT_EQ(
        source->schema[0],
        (SchemaObject{"Product2", {"Description", "Name"}, {"SourceOnly__c"}, {"TargetOnly__c"}}));
    EXPECT_EQ(source->schema, target->schema);
    EXPECT_THAT(source->price_book_entries[0].fields, ElementsAre(Pair("UnitPrice", "1200.0")));
    EXPECT_THAT(target->price_book_entries[0].fields, ElementsAre(Pair("UnitPrice", "1100")));
    EXPECT_THAT(source->tagged_by, ElementsAre("Rules"));
    EXPECT_TRUE(target->tagged_by.empty());
    // The classification query uses the shared field table.
    EXPECT_THAT(fixture.gateway.queries(),
                ::testing::Contains("SELECT Id, Name, ParentProductClassification.Code FROM "
                                    "ProductClassification ORDER BY Code"));
}

TEST(BundleRetrieval, ProductNamesThatAreNoFileNamesStillBecomeDocuments) {
    // A product's name is free text: the document's file name holds it, and a name no file name
    // can hold still gets its row, blocked, with the models that tag it.
    RetrievalFixture fixture;
    // The slash, colon, asterisk and question mark are escaped in the path, while the
    // 240-character name gets no path at all.
    const std::string monitor = "Support 24/7: A*B?";
    const std::string endless(240, 'x');
    for (RecordOrg* org : {&fixture.src, &fixture.tgt}) {
        RetrievalFixture::add_bundle(*org, "01tM", monitor, "300");
        RetrievalFixture::add_bundle(*org, "01tX", endless, "1");
        // Both orgs tag only the long-named bundle, so its undocumented entry collects Rules once
        // from the two sides.
        org->add("ExpressionSet", retrieval_row(R"({"Id":"9QLm","ApiName":"Rules"})"))
            .add("ExpressionSetConstraintObj",
                 retrieval_row(
                     R"({"Id":"0T1","ReferenceObjectId":"01tX","ExpressionSetId":"9QLm"})"));
    }
    fixture.request.bundle_names = {endless, monitor};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->warnings.empty());
    const std::string path = "productBundles/Support 24%2F7%3A A%2AB%3F.productBundle-meta.xml";
    EXPECT_THAT(result->source_documents, ElementsAre(Pair(path, HasSubstr(monitor))));
    EXPECT_THAT(result->target_documents, ElementsAre(Pair(path, HasSubstr(monitor))));
    EXPECT_THAT(result->component_notes,
                ElementsAre(Pair(ComponentKey{MetadataType::ProductBundle, endless},
                                 "Product bundle " + endless +
                                     " cannot be compared: no file name on this platform can "
                                     "hold its name.")));
    EXPECT_THAT(result->undocumented_bundles,
                ElementsAre(Pair(endless, std::set<std::string>{"Rules"})));
}

TEST(BundleRetrieval, AValueNoDocumentCarriesBlocksItsRow) {
    RetrievalFixture fixture;
    RetrievalFixture::add_bundle(fixture.src, "01tL", "Laptop", "1");
    // The CLI read bytes of the target's description that were not UTF-8 as U+FFFD.
    fixture.tgt.add("Product2", retrieval_row(R"({"Id":"01tL","Name":"Laptop","Type":"Bundle",
        "Description":"bad \ufffd bytes"})"));
    fixture.request.bundle_names = {"Laptop"};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    // The note names the object, field and side whose value failed; the source's clean value adds
    // nothing.
    EXPECT_THAT(result->component_notes,
                ElementsAre(Pair(ComponentKey{MetadataType::ProductBundle, "Laptop"},
                                 "The field Product2.Description in tgt holds bytes that are not "
                                 "UTF-8 text; the row is blocked so that nothing replaced is "
                                 "written.")));
    // Both documents are still written, so the row is there to carry the note.
    EXPECT_EQ(result->source_documents.size(), 1u);
    EXPECT_EQ(result->target_documents.size(), 1u);
}

// Gold has two records in src and three in tgt, Silver has two groups named Main, and Bronze has
// two components with the same classification and group.
TEST(BundleRetrieval, AmbiguityNotes) {
    RetrievalFixture fixture;
    RetrievalFixture::add_bundle(fixture.src, "01tA", "Gold", "1");
    fixture.src.add("Product2", retrieval_row(R"({"Id":"01tB","Name":"Gold","Type":"Bundle"})"));
    RetrievalFixture::add_bundle(fixture.tgt, "01tA", "Gold", "1");
    fixture.tgt.add("Product2", retrieval_row(R"({"Id":"01tB","Name":"Gold","Type":"Bundle"})"))
        .add("Product2", retrieval_row(R"({"Id":"01tC","Name":"Gold","Type":"Bundle"})"));
    // Repeated groups and components are noted on the source side only.
    for (RecordOrg* org : {&fixture.src, &fixture.tgt}) {
        org->add("Product2", retrieval_row(R"({"Id":"01tS","Name":"Silver","Type":"Bundle"})"))
            .add("ProductComponentGroup",
                 retrieval_row(R"({"Id":"0yG1","Name":"Main","ParentProductId":"01tS"})"))
            .add("ProductComponentGroup",
                 retrieval_row(R"({"Id":"0yG2","Name":"Main","ParentProductId":"01tS"})"))
            .add("Product2", retrieval_row(R"({"Id":"01tZ","Name":"Bronze","Type":"Bundle"})"))
            .add("ProductRelatedComponent", retrieval_row(R"({"Id":"0dZ1","ParentProductId":"01tZ",
                    "ChildProductClassification":{"Code":"C"},"ProductComponentGroup":{"Name":"G"}})"))
            .add("ProductRelatedComponent", retrieval_row(R"({"Id":"0dZ2","ParentProductId":"01tZ",
                    "ChildProductClassification":{"Code":"C"},"ProductComponentGroup":{"Name":"G"}})"));
    }
    fixture.request.bundle_names = {"Bronze", "Gold", "Silver"};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    // The Gold notes come from collection on each side and are joined source first. Bronze and
    // Silver are noted once despite the same repeats in tgt.
    EXPECT_THAT(
        result->component_notes,
        ElementsAre(
            Pair(ComponentKey{MetadataType::ProductBundle, "Bronze"},
                 "Ambiguous product related component: classification C in group G"),
            Pair(ComponentKey{MetadataType::ProductBundle, "Gold"},
                 "Ambiguous product bundle name: Gold (2 records in src).; Ambiguous product "
                 "bundle name: Gold (3 records in tgt)."),
            Pair(ComponentKey{MetadataType::ProductBundle, "Silver"},
                 "Ambiguous product component group name: Main")));
    // Ambiguity still leaves a source document for each of the three bundles.
    EXPECT_EQ(result->source_documents.size(), 3u);
}

TEST(BundleRetrieval, ABundleTheTargetMatchedUnderAnUnclaimedNameIsBlockedThere) {
    // Both orgs take a dotless or dotted i for a plain one. The target answers for Kıt Pro with
    // its KIT PRO, which no asked name claims: the row is blocked, not offered as missing there.
    // The source's İSTANBUL KIT changes nothing on its side.
    RetrievalFixture fixture;
    RetrievalFixture::add_bundle(fixture.src, "01tK", "Kıt Pro", "1");
    fixture.src
        .add("Product2", retrieval_row(R"({"Id":"01tI","Name":"İSTANBUL KIT","Type":"Bundle"})"))
        .matching(testing::fold_dotted_i_and_sigma);
    RetrievalFixture::add_bundle(fixture.tgt, "01tI", "Istanbul Kit", "1");
    fixture.tgt.add("Product2", retrieval_row(R"({"Id":"01tK","Name":"KIT PRO","Type":"Bundle"})"))
        .matching(testing::fold_dotted_i_and_sigma);
    fixture.request.bundle_names = {"Istanbul Kit", "Kıt Pro"};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    EXPECT_THAT(result->component_notes,
                ElementsAre(Pair(ComponentKey{MetadataType::ProductBundle, "Kıt Pro"},
                                 "The target holds KIT PRO, which it matched to the names asked; "
                                 "rename the record in one org, then compare again.")));
    // Kıt Pro still gets a source document, and the target's documents hold only Istanbul Kit,
    // since the blocked row has none there.
    EXPECT_THAT(result->source_documents,
                ElementsAre(Pair("productBundles/Kıt Pro.productBundle-meta.xml", ::testing::_)));
    EXPECT_THAT(
        result->target_documents,
        ElementsAre(Pair("productBundles/Istanbul Kit.productBundle-meta.xml", ::testing::_)));
}

TEST(BundleRetrieval, ARecordTheTargetMatchedBesideABundlesOwnBlocksItAsAmbiguous) {
    // The target holds Istanbul Kit's own ISTANBUL KIT and an İSTANBUL KIT it matched beside it,
    // and for Kit Pro two products of one folding and none of its own. Both rows are blocked;
    // Istanbul Kit's target document is its own product's.
    RetrievalFixture fixture;
    RetrievalFixture::add_bundle(fixture.src, "01tI", "Istanbul Kit", "1");
    RetrievalFixture::add_bundle(fixture.src, "01tK", "Kit Pro", "1");
    RetrievalFixture::add_bundle(fixture.tgt, "01tI", "ISTANBUL KIT", "1");
    fixture.tgt
        .add("Product2", retrieval_row(R"({"Id":"01tA","Name":"İSTANBUL KIT","Type":"Bundle"})"))
        .add("Product2", retrieval_row(R"({"Id":"01tK","Name":"KİT PRO","Type":"Bundle"})"))
        .add("Product2", retrieval_row(R"({"Id":"01tL","Name":"Kİt Pro","Type":"Bundle"})"))
        .matching(testing::fold_dotted_i_and_sigma);
    fixture.request.bundle_names = {"Istanbul Kit", "Kit Pro"};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    // Each note counts the two target records matched to the name.
    EXPECT_THAT(result->component_notes,
                ElementsAre(Pair(ComponentKey{MetadataType::ProductBundle, "Istanbul Kit"},
                                 "Ambiguous product bundle name: Istanbul Kit (2 records in tgt)."),
                            Pair(ComponentKey{MetadataType::ProductBundle, "Kit Pro"},
                                 "Ambiguous product bundle name: Kit Pro (2 records in tgt).")));
    // Both source bundles get documents; in the target only Istanbul Kit does, from its own
    // product.
    EXPECT_EQ(result->source_documents.size(), 2u);
    ASSERT_THAT(
        result->target_documents,
        ElementsAre(Pair("productBundles/Istanbul Kit.productBundle-meta.xml", ::testing::_)));
    // The target document carries the target product's own spelling.
    EXPECT_NE(result->target_documents.begin()->second.find("ISTANBUL KIT"), std::string::npos);
}

TEST(BundleRetrieval, ConstraintModelsOfBothSides) {
    RetrievalFixture fixture;
    for (RecordOrg* org : {&fixture.src, &fixture.tgt}) {
        // Each org has a plain model, a namespaced one, and one with a quote in its name.
        org->add("ExpressionSet", retrieval_row(R"({"Id":"9QLm","ApiName":"Rules"})"))
            .add("ExpressionSet", retrieval_row(R"({"Id":"9QLn","ApiName":"Pkg",
                "ExpressionSetDefinition":{"NamespacePrefix":"ns"}})"))
            .add("ExpressionSet", retrieval_row(R"({"Id":"9QLq","ApiName":"O'Brien"})"));
    }
    // Three source versions of Rules: a full one, one without Id, and one without DeveloperName.
    fixture.src
        .add("ExpressionSetDefinitionVersion",
             retrieval_row(R"({"Id":"9QMv1","DeveloperName":"Rules_V1","Status":"Active",
                 "ExpressionSetDefinition":{"DeveloperName":"Rules"}})"))
        .add("ExpressionSetDefinitionVersion", retrieval_row(R"({"DeveloperName":"Rules_V2",
                 "ExpressionSetDefinition":{"DeveloperName":"Rules"}})"))
        .add("ExpressionSetDefinitionVersion",
             retrieval_row(R"({"Id":"9QMv3","ExpressionSetDefinition":{"DeveloperName":"Rules"}})"))
        .add("ExpressionSetConstraintObj",
             retrieval_row(R"({"Id":"0T1","ExpressionSetId":"9QLm","ReferenceObjectId":"01tL",
                 "ConstraintModelTag":"Laptop","ConstraintModelTagType":"Product"})"))
        .add("ExpressionSetConstraintObj",
             retrieval_row(R"({"Id":"0T2","ExpressionSetId":"9QLm","ReferenceObjectId":"0yGX",
                 "ConstraintModelTag":"Gone","ConstraintModelTagType":"Group"})"))
        .add("ExpressionSetConstraintObj",
             retrieval_row(R"({"Id":"0T3","ExpressionSetId":"9QLm"})"))
        .add("Product2", retrieval_row(R"({"Id":"01tL","Name":"Laptop","Type":"Bundle"})"));
    fixture.tgt.add("ExpressionSetDefinitionVersion",
                    retrieval_row(R"({"Id":"9QMt1","DeveloperName":"Rules_V1",
                        "ExpressionSetDefinition":{"DeveloperName":"Rules"}})"));
    // Carriage returns, line feeds and a tab, which are kept, mixed with three other control
    // bytes, including a NUL, which are marked. The literal is split after each hex escape so the
    // escape does not absorb the next letter. Appending '\0' as a char keeps the NUL, where a
    // literal would end at it.
    const std::string odd = std::string("a\r\nb\rc\td\x0b"
                                        "e\x01"
                                        "f") +
                            '\0' + "g";
    // The source's Rules_V1 model text is that mixed text.
    fixture.gateway.model("9QMv1", "constraint " + odd);
    fixture.gateway.model("9QMt1", std::nullopt); // an object: the model is given up on tgt
    // bad/name is the only name warned about, O'Brien is read with its quote escaped, and Pkg is
    // namespaced.
    fixture.request.model_names = {"O'Brien", "Pkg", "Rules", "bad/name"};
    fixture.request.source.definition_documents = {{"Rules", "<definition/>"}};
    fixture.request.source.version_documents = {{"Rules_V1", "<shell " + odd + "/>"}};
    const auto result = fixture.run();
    ASSERT_TRUE(result);

    const std::string note = "The constraint model language of version Rules_V1 of Rules in tgt "
                             "came back as an object instead of text.";
    EXPECT_THAT(result->warnings,
                ElementsAre("bad/name is not a valid record row name and was skipped."));
    // The source's model text holds characters no document carries: noted there, then the
    // target's note takes the model's place.
    EXPECT_THAT(result->component_notes,
                ElementsAre(Pair(ComponentKey{MetadataType::ConstraintModel, "Rules"}, note)));
    // The target's O'Brien gets a document, but Rules does not, since its model was given up on
    // tgt.
    EXPECT_TRUE(
        result->target_documents.count("constraintModels/O'Brien.constraintModel-meta.xml"));
    EXPECT_FALSE(result->target_documents.count("constraintModels/Rules.constraintModel-meta.xml"));
    // The namespaced model is never queried; the quote is escaped.
    EXPECT_THAT(fixture.gateway.queries(),
                ::testing::Contains(HasSubstr(
                    "WHERE ExpressionSetDefinition.DeveloperName = 'O\\'Brien' ORDER BY")));
    for (const std::string& soql : fixture.gateway.queries()) {
        EXPECT_THAT(soql, ::testing::Not(HasSubstr("'Pkg'")));
        EXPECT_THAT(soql, ::testing::Not(HasSubstr("'9QLn'")));
    }

    const auto source = read_constraint_model_document(
        result->source_documents.at("constraintModels/Rules.constraintModel-meta.xml"));
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->definition, "<definition/>");
    // A version without DeveloperName is left out; one without Id keeps an empty model text.
    const std::string marked = "constraint a\r\nb\rc\td\xEF\xBF\xBD"
                               "e\xEF\xBF\xBD"
                               "f\xEF\xBF\xBDg";
    // Rules_V2 has no Id, so its status, shell and model text are all empty.
    EXPECT_EQ(source->versions, (std::vector<ConstraintModelVersion>{
                                    {"Rules_V1", "Active", "<shell " + odd + "/>", marked},
                                    {"Rules_V2", "", "", ""}}));
    // Tags come in sort order: the bare constraint object first, then Group, then Product. The
    // Group tag keeps the Id 0yGX, which no source record holds, and the Product tag resolves to
    // the Laptop bundle.
    EXPECT_EQ(source->tags,
              (std::vector<ConstraintModelTag>{
                  {"", "", {}, std::nullopt},
                  {"Group", "Gone", {}, "0yGX"},
                  {"Product", "Laptop", {{"productBundle", "Laptop"}}, std::nullopt}}));
}

TEST(BundleRetrieval, AModelTextObjectOnTheSourceIsAlsoAWarning) {
    RetrievalFixture fixture;
    fixture.src.add("ExpressionSet", retrieval_row(R"({"Id":"9QLm","ApiName":"Rules"})"))
        .add("ExpressionSetDefinitionVersion", retrieval_row(R"({"Id":"9QMv1","DeveloperName":"V1",
                 "ExpressionSetDefinition":{"DeveloperName":"Rules"}})"))
        .add("ExpressionSetDefinitionVersion", retrieval_row(R"({"Id":"9QMv2","DeveloperName":"V2",
                 "ExpressionSetDefinition":{"DeveloperName":"Rules"}})"))
        .add("ExpressionSetDefinitionVersion", retrieval_row(R"({"Id":"9QMv3","DeveloperName":"V3",
                 "ExpressionSetDefinition":{"DeveloperName":"Rules"}})"));
    // V2's model comes back as an object rather than text.
    fixture.gateway.model("9QMv2", std::nullopt);
    fixture.request.model_names = {"Rules"};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    const std::string note = "The constraint model language of version V2 of Rules in src came "
                             "back as an object instead of text.";
    // On the source this is a warning as well as the model's note, and the whole model gets no
    // document.
    EXPECT_THAT(result->warnings, ElementsAre(note));
    EXPECT_EQ(result->component_notes.at({MetadataType::ConstraintModel, "Rules"}), note);
    EXPECT_TRUE(result->source_documents.empty());
    // Given up at V2: no V3 read and no tag query.
    for (const std::string& call : fixture.gateway.calls()) {
        EXPECT_THAT(call, ::testing::Not(HasSubstr("9QMv3")));
        EXPECT_THAT(call, ::testing::Not(HasSubstr("WHERE ExpressionSetId")));
    }
}

TEST(BundleRetrieval, AModelTextThatCannotBeReadBlocksThatModelAlone) {
    RetrievalFixture fixture;
    for (RecordOrg* org : {&fixture.src, &fixture.tgt}) {
        org->add("ExpressionSet", retrieval_row(R"({"Id":"9QLa","ApiName":"Alpha"})"))
            .add("ExpressionSet", retrieval_row(R"({"Id":"9QLb","ApiName":"Beta"})"))
            .add("ExpressionSetDefinitionVersion", retrieval_row(R"({"Id":"9QMa","DeveloperName":
                "Alpha_V1","ExpressionSetDefinition":{"DeveloperName":"Alpha"}})"))
            .add("ExpressionSetDefinitionVersion", retrieval_row(R"({"Id":"9QMb","DeveloperName":
                "Beta_V1","ExpressionSetDefinition":{"DeveloperName":"Beta"}})"));
    }
    fixture.gateway.model("9QMb", "type Beta;");
    // The version was deleted between the version query and the read.
    fixture.gateway.fail_model("9QMa", RecordGatewayError::failed("HTTP 404: NOT_FOUND"));
    fixture.request.model_names = {"Alpha", "Beta"};
    const auto result = fixture.run();
    ASSERT_TRUE(result);
    // Both orgs fail the same read, and the expected note is the target's.
    const std::string note = "The constraint model language of version Alpha_V1 of Alpha in tgt "
                             "could not be read (HTTP 404: NOT_FOUND).";
    EXPECT_EQ(result->component_notes.at({MetadataType::ConstraintModel, "Alpha"}), note);
    // Beta reads on both sides, so one model's failure leaves the other model's documents in
    // place.
    EXPECT_TRUE(result->source_documents.count("constraintModels/Beta.constraintModel-meta.xml"));
    EXPECT_TRUE(result->target_documents.count("constraintModels/Beta.constraintModel-meta.xml"));
    EXPECT_FALSE(result->source_documents.count("constraintModels/Alpha.constraintModel-meta.xml"));

    // A cancellation still ends the whole retrieval.
    RetrievalFixture cancelled;
    cancelled.src.add("ExpressionSet", retrieval_row(R"({"Id":"9QLa","ApiName":"Alpha"})"))
        .add("ExpressionSetDefinitionVersion", retrieval_row(R"({"Id":"9QMa","DeveloperName":
            "Alpha_V1","ExpressionSetDefinition":{"DeveloperName":"Alpha"}})"));
    // Unlike the 404, a cancelled read is not turned into a note.
    cancelled.gateway.fail_model("9QMa", RecordGatewayError::cancelled());
    cancelled.request.model_names = {"Alpha"};
    EXPECT_EQ(cancelled.run(), std::unexpected(RecordGatewayError::cancelled()));
}

TEST(BundleRetrieval, ReferencesAreResolvedInChunksOfFourQueries) {
    RetrievalFixture fixture;
    fixture.src.add("ExpressionSet", retrieval_row(R"({"Id":"9QLm","ApiName":"Rules"})"));
    // 450 constraint objects reference 450 distinct product Ids.
    for (int i = 0; i < 450; ++i) {
        fixture.src.add("ExpressionSetConstraintObj",
                        Json{{"Id", "0T" + std::to_string(i)},
                             {"ExpressionSetId", "9QLm"},
                             {"ReferenceObjectId", "01t" + std::to_string(1000 + i)}});
    }
    fixture.request.model_names = {"Rules"};
    ASSERT_TRUE(fixture.run());
    std::vector<std::string> references;
    for (const std::string& soql : fixture.gateway.queries()) {
        if (soql.find("WHERE Id IN (") != std::string::npos) {
            // Takes the object name after FROM and counts the literals in the IN list.
            const auto from = soql.find(" FROM ") + 6;
            references.push_back(
                soql.substr(from, soql.find(' ', from) - from) + " " +
                std::to_string(testing::soql_literals(soql.substr(soql.find("IN ("))).size()));
        }
    }
    // 450 Ids split into chunks of 200, 200 and 50, and each chunk queries the same four objects
    // in this order: 12 queries in all.
    std::vector<std::string> expected;
    for (const char* size : {"200", "200", "50"}) {
        for (const char* object : {"Product2", "ProductClassification", "ProductComponentGroup",
                                   "ProductRelatedComponent"}) {
            expected.push_back(std::string(object) + " " + size);
        }
    }
    EXPECT_EQ(references, expected);
}

TEST(BundleRetrieval, AFailureOnTheTargetDiscardsBothSides) {
    RetrievalFixture fixture;
    RetrievalFixture::add_bundle(fixture.src, "01tL", "Laptop", "1");
    fixture.request.bundle_names = {"Laptop", "bad/name"};
    // Only the target's classification query fails; by then the source side has already succeeded.
    fixture.gateway.handle([&fixture](std::string_view alias, std::string_view soql)
                               -> std::optional<RecordGatewayResult<std::vector<Json>>> {
        if (alias == "tgt-user" && soql.find("FROM ProductClassification") != std::string::npos) {
            return std::unexpected(RecordGatewayError::failed("target down"));
        }
        return fixture.src.answer(soql);
    });
    // The error comes back unchanged, and the source's documents are lost with it.
    EXPECT_EQ(fixture.run(), std::unexpected(RecordGatewayError::failed("target down")));

    // A check that always reports cancellation makes the run end with the cancelled error.
    struct Cancelled final : CancelCheck {
        bool is_cancelled() const override { return true; }
    } cancelled;
    EXPECT_EQ(fixture.run(cancelled), std::unexpected(RecordGatewayError::cancelled()));
}

TEST(BundleRetrieval, WritableFieldsOfBothOrgs) {
    const auto field = [](std::string name, auto&& change) {
        SObjectField f = writable_field(std::move(name));
        change(f);
        return f;
    };
    ScriptedRecordGateway gateway;
    // The source marks one field each as not createable, calculated, auto-number, external ID and
    // reference, so only Both, OnlySource and Picklist stay writable.
    gateway.object("s", "Product2",
                   {writable_field("Both"), writable_field("OnlySource"),
                    field("NotCreateable", [](SObjectField& f) { f.createable = false; }),
                    field("Calculated", [](SObjectField& f) { f.calculated = true; }),
                    field("AutoNumber", [](SObjectField& f) { f.auto_number = true; }),
                    field("External", [](SObjectField& f) { f.external_id = true; }),
                    writable_field("Ref", "reference"), writable_field("Picklist", "picklist")});
    // The target's NotCreateable is writable there, so it appears only in omitted_target.
    gateway.object("t", "Product2",
                   {writable_field("Both"), writable_field("OnlyTarget"),
                    writable_field("Picklist", "picklist"), writable_field("NotCreateable")});
    NeverCancelled never;
    const auto source = gateway.describe_object("s", "Product2", never);
    const auto target = gateway.describe_object("t", "Product2", never);
    EXPECT_EQ(
        compare_object_fields("Product2", **source, **target),
        (SchemaObject{
            "Product2", {"Both", "Picklist"}, {"OnlySource"}, {"NotCreateable", "OnlyTarget"}}));
}

} // namespace
} // namespace wrenfold::data
