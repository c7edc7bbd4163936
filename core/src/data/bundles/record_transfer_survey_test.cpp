/*
 * Exercises the record survey one stage at a time against orgs whose answers each test scripts.
 * The stages covered are the describes and their step texts, the target catalogues, the
 * reversed-Id key, the write bodies, the chunked record queries, the external-ID lookups and their
 * merge, and finally the verdicts and readiness built on them. Most tests run one or two survey
 * functions with a cancel check that never fires, then compare step texts, sent queries or
 * results. Hand-built indexes are filed under `org_match_key`, the way `query_existing_records`
 * files an org's answers, so they stand for what an org returned. `verdict_text` flattens each
 * verdict to one line so that a whole case compares as a single string.
 */
#include "data/bundles/record_transfer_survey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bundle_transfer_fixture.h"

namespace wrenfold::data {
namespace {

using testing::bundle_field;
using testing::bundle_text;
using testing::BundleOrgs;
using testing::own_key_field;
using testing::reference_field;

// Never reports a cancellation, so in these tests only the gateway's scripted cancellation can end
// a call early.
class SurveyCancel final : public CancelCheck {
public:
    bool is_cancelled() const override { return false; }
};

// Collects the step texts in the order they are reported, so a test can check both how many steps
// a stage took and which ones.
struct StepLog {
    std::vector<std::string> texts;
    StepReporter reporter() {
        // The lambda captures `this`, so the log must outlive every reporter made from it; each
        // test keeps its `StepLog` alive across the survey call.
        return [this](std::string_view text) { texts.emplace_back(text); };
    }
};

// A step is reported before each describe, target first and then source, so the step count shows
// exactly where the run stopped.
TEST(BundleObjectSchemas, ATargetWithoutAnObjectEndsTheDescribesAfterItsStep) {
    testing::ScriptedRecordGateway gateway;
    for (const BundleObject object : testing::kAllBundleObjects) {
        const std::string name(bundle_object_name(object));
        gateway.object("src", name);
        // Only the target lacks this object; the source describes every object, so the failure can
        // come only from the target side.
        if (object != BundleObject::ProductSellingModelOption) {
            gateway.object("tgt", name);
        }
    }
    StepLog steps;
    const auto schemas = describe_bundle_objects(gateway, "src", "Source", "tgt", "tgt",
                                                 steps.reporter(), SurveyCancel());
    // Nine texts are four objects described in both orgs plus the target step of the fifth object,
    // ProductSellingModelOption, whose failed describe ends the run before its source step. The
    // error names the target by its label, which here is "tgt".
    ASSERT_FALSE(schemas);
    EXPECT_EQ(schemas.error().text, "The object ProductSellingModelOption does not exist in tgt.");
    ASSERT_EQ(steps.texts.size(), 9u);
    EXPECT_EQ(steps.texts[0], "the ProductClassification schema of tgt");
    EXPECT_EQ(steps.texts[1], "the ProductClassification schema of Source");
    EXPECT_EQ(steps.texts[8], "the ProductSellingModelOption schema of tgt");
}

TEST(BundleObjectSchemas, ASourceWithoutAnObjectKeepsTheTargetDescriptionAlone) {
    testing::ScriptedRecordGateway gateway;
    for (const BundleObject object : testing::kAllBundleObjects) {
        const std::string name(bundle_object_name(object));
        gateway.object("tgt", name, {own_key_field()});
        // The source lacks PricebookEntry. Its describe is still announced, which is why twelve
        // texts come out for six objects, but no source description or key choice is kept for it.
        if (object != BundleObject::PricebookEntry) {
            gateway.object("src", name, {bundle_field("Name")});
        }
    }
    StepLog steps;
    const auto schemas = describe_bundle_objects(gateway, "src", "src", "tgt", "tgt",
                                                 steps.reporter(), SurveyCancel());
    ASSERT_TRUE(schemas);
    EXPECT_EQ(steps.texts.size(), 12u);
    EXPECT_EQ(schemas->target_objects.size(), 6u);
    EXPECT_FALSE(schemas->source_objects.contains("PricebookEntry"));
    EXPECT_FALSE(schemas->key_choices.contains("PricebookEntry"));
    // Only the target has the own field: matched by it; the natural-key kind has no entry.
    EXPECT_EQ(schemas->key_choices.at("Product2").kind, ObjectKeyKind::OwnField);
    EXPECT_FALSE(schemas->key_choices.contains("ProductSellingModelOption"));
}

// With a cancellation scripted into the gateway, the result carries the cancellation instead of
// the schemas, and no step is reported past the call that was cancelled.
TEST(BundleObjectSchemas, ACancelledDescribeEndsWithTheCancellation) {
    BundleOrgs orgs;
    orgs.gateway.cancel_at_call(3);
    StepLog steps;
    const auto schemas = describe_bundle_objects(orgs.gateway, "src", "src", "tgt", "tgt",
                                                 steps.reporter(), SurveyCancel());
    ASSERT_FALSE(schemas);
    EXPECT_TRUE(schemas.error().is_cancelled());
    EXPECT_EQ(steps.texts.size(), 3u);
}

// The blank-Id row, the empty-Id standard book and the null-named standard book each show a row
// being dropped or only partly used.
TEST(TargetCatalogs, NamesAreTrimmedTheLaterWinsAndTheFirstStandardBookCounts) {
    testing::ScriptedRecordGateway gateway;
    // Names are trimmed before they are filed, so " Bundled " (A) and "Bundled" (B) share a key
    // and the later row, B, wins. The row with Id " " is dropped, which is why "Blank" is missing
    // from the result.
    gateway.answer("SELECT Id, Name FROM ProductRelationshipType",
                   {Json{{"Id", "A"}, {"Name", " Bundled "}},
                    Json{{"Id", "B"}, {"Name", "Bundled"}}, Json{{"Id", " "}, {"Name", "Blank"}}});
    // The empty-Id standard book is skipped entirely. S1 becomes the standard book, but its null
    // name keeps it out of `price_books`. S2 is also standard, yet the first standard book counts,
    // so S2 is listed only by name. T's textual "true" plays no part in the choice because S1
    // already came first.
    gateway.answer("SELECT Id, Name, IsStandard FROM Pricebook2",
                   {Json{{"Id", ""}, {"Name", "Ignored"}, {"IsStandard", true}},
                    Json{{"Id", "S1"}, {"Name", nullptr}, {"IsStandard", true}},
                    Json{{"Id", "S2"}, {"Name", "Second"}, {"IsStandard", true}},
                    Json{{"Id", "T"}, {"Name", "Text"}, {"IsStandard", "true"}}});
    StepLog steps;
    const auto catalogs =
        load_target_reference_data(gateway, "tgt", "Target", steps.reporter(), SurveyCancel());
    ASSERT_TRUE(catalogs);
    EXPECT_EQ(steps.texts, (std::vector<std::string>{"ProductRelationshipType records of Target",
                                                     "ProductSellingModel records of Target",
                                                     "Pricebook2 records of Target"}));
    EXPECT_EQ(catalogs->relationship_types, (std::map<std::string, std::string>{{"Bundled", "B"}}));
    EXPECT_EQ(catalogs->standard_price_book_id, std::optional<std::string>("S1"));
    EXPECT_EQ(catalogs->price_books,
              (std::map<std::string, std::string>{{"Second", "S2"}, {"Text", "T"}}));
    // A standard price book reference resolves to the standard Id whatever name it carries. A
    // named lookup is exact, so "second" does not find "Second".
    EXPECT_EQ(catalog_id_for(PriceBookReference{"Anything", true}, *catalogs), "S1");
    EXPECT_EQ(catalog_id_for(PriceBookReference{"second", false}, *catalogs), std::nullopt);
    EXPECT_EQ(catalog_id_for(RelationshipTypeReference{"Bundled"}, *catalogs), "B");

    // The second catalogue query fails. Its step has already been reported, so two texts are
    // logged, and the gateway's error text comes back unchanged.
    testing::ScriptedRecordGateway failing;
    failing.fail("SELECT Id, Name FROM ProductSellingModel",
                 RecordGatewayError::failed("query failed"));
    StepLog failed_steps;
    const auto failed = load_target_reference_data(failing, "tgt", "Target",
                                                   failed_steps.reporter(), SurveyCancel());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "query failed");
    EXPECT_EQ(failed_steps.texts.size(), 2u);
}

// Reversing the 18-character Id "01t000000000001AAA" gives "AAA100000000000t10". Ids of 17 or 19
// characters give no key at all.
TEST(RecordBodies, ExternalKeysReverseOnlyEighteenCharacters) {
    EXPECT_EQ(external_key_for_id("01t000000000001AAA"), "AAA100000000000t10");
    EXPECT_EQ(external_key_for_id("01t000000000001AA"), std::nullopt);
    EXPECT_EQ(external_key_for_id("01t000000000001AAAA"), std::nullopt);
}

// Both orgs get identical descriptions that include the own key field. As with the survey, a key
// choice is recorded only when it is not the natural key, so a missing entry means "match by
// natural key".
BundleObjectSchemas own_key_schemas() {
    BundleObjectSchemas schemas;
    for (const BundleObject object : testing::kAllBundleObjects) {
        SObjectDescription description;
        description.name = bundle_object_name(object);
        auto fields = testing::bundle_object_fields(object);
        fields.push_back(own_key_field());
        for (SObjectField& field : fields) {
            description.fields.emplace(field.name, field);
        }
        schemas.source_objects.emplace(description.name, description);
        schemas.target_objects.emplace(description.name, description);
    }
    for (auto& [name, description] : schemas.target_objects) {
        const auto choice = choose_object_key(schemas.source_objects.at(name), description);
        if (choice.kind != ObjectKeyKind::NaturalKey) {
            schemas.key_choices.emplace(name, choice);
        }
    }
    return schemas;
}

// A component whose first link resolves and whose second does not, with one known reference and
// one unknown one. This shows which parts of an insert are sent and which are dropped.
TEST(RecordBodies, InsertsCarryLinksAndReferencesAndEveryBodyTheKeyLast) {
    const auto schemas = own_key_schemas();
    BundleRecord record{BundleRecordKey::component("Gold", "RAM", std::nullopt),
                        0,
                        {{"TarnwickExternalId__c", "stale"}, {"Quantity", "2"}},
                        {{"ParentProductId", BundleRecordKey::product("Gold")},
                         {"ChildProductId", BundleRecordKey::product("RAM")}},
                        {{"ProductRelationshipTypeId", RelationshipTypeReference{"Bundled"}},
                         {"ParentSellingModelId", SellingModelReference{"Missing"}}},
                        {"Gold"}};
    TargetCatalogs catalogs;
    catalogs.relationship_types = {{"Bundled", "0yoREL"}};
    // Only the parent product is resolved. The child's ChildProductId therefore has nothing to
    // point at and stays out of the insert.
    const ResolvedIds known = {{BundleRecordKey::product("Gold"), "01tGOLD"}};
    // The source record's Id is what the key stamp is derived from: "0dS000000000001AAA" reversed
    // gives "AAA100000000000Sd0".
    const ExistingRecordIndex source = {
        {record.key.org_match_key(), {ExistingRecord{"0dS000000000001AAA", {}, {}, {}, {}}}}};
    const Json insert =
        build_record_body(record, record.fields, std::nullopt, known, catalogs, schemas, source);
    // The record's own "stale" key value is replaced by the stamp. ParentProductId takes the
    // resolved Id and the relationship type takes its catalogue Id, while the unresolved child
    // link and the selling model the catalogue lacks are both left out.
    EXPECT_EQ(insert.dump(),
              R"({"attributes":{"type":"ProductRelatedComponent"},"Quantity":"2",)"
              R"("TarnwickExternalId__c":"AAA100000000000Sd0","ParentProductId":"01tGOLD",)"
              R"("ProductRelationshipTypeId":"0yoREL"})");
    // An update carries only the texts it is given (Quantity 3), plus its lowercase "id" and the
    // stamp. Links and reference data are not resent.
    const Json update = build_record_body(record, {{"Quantity", "3"}}, std::string("0dSTARGET"),
                                          known, catalogs, schemas, source);
    EXPECT_EQ(update.dump(), R"({"attributes":{"type":"ProductRelatedComponent"},"id":"0dSTARGET",)"
                             R"("Quantity":"3","TarnwickExternalId__c":"AAA100000000000Sd0"})");
    // No source record, a 15-character Id, or a foreign key field: no key.
    EXPECT_FALSE(build_record_body(record, {}, std::nullopt, known, catalogs, schemas, {})
                     .contains("TarnwickExternalId__c"));
    // A 15-character Id has no reversed key, so even though a source record is present, no stamp
    // is written.
    const ExistingRecordIndex short_id = {
        {record.key.org_match_key(), {ExistingRecord{"0dS000000000001", {}, {}, {}, {}}}}};
    EXPECT_FALSE(build_record_body(record, {}, std::nullopt, known, catalogs, schemas, short_id)
                     .contains("TarnwickExternalId__c"));
}

// Zero-padded names P000 to P449 make byte order agree with numeric order, so the first and last
// literals of the chunked queries are predictable. Every record belongs to bundle "B".
std::vector<BundleRecord> product_records(int count) {
    std::vector<BundleRecord> records;
    for (int i = 0; i < count; ++i) {
        records.push_back(BundleRecord{BundleRecordKey::product(fmt::format("P{:03}", i)),
                                       0,
                                       {{"Description", "d"}},
                                       {},
                                       {},
                                       {"B"}});
    }
    return records;
}

// All records are Product2, so only one step is reported. At 200 values a query, 450 names split
// into 200, 200 and 50.
TEST(OrgRecordQueries, FourHundredFiftyNamesGoInThreeQueriesInByteOrder) {
    BundleOrgs orgs(true);
    TransferRecordSet set;
    set.records = product_records(450);
    StepLog steps;
    auto schemas = describe_bundle_objects(
        orgs.gateway, "src", "src", "tgt", "tgt", [](std::string_view) {}, SurveyCancel());
    ASSERT_TRUE(schemas);
    // The describe calls are dropped from the log, so the query count below covers only the record
    // queries.
    orgs.gateway.clear_log();
    const auto index = query_existing_records(orgs.gateway, "src", "Source", OrgSide::Source, set,
                                              *schemas, steps.reporter(), SurveyCancel());
    ASSERT_TRUE(index);
    EXPECT_EQ(steps.texts, (std::vector<std::string>{"Product2 records of Source"}));
    const auto& queries = orgs.gateway.queries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_THAT(queries[0],
                ::testing::StartsWith("SELECT Id, TarnwickExternalId__c, Description, Name FROM "
                                      "Product2 WHERE Name IN ('P000', 'P001'"));
    EXPECT_THAT(queries[2], ::testing::EndsWith("'P449')"));
    EXPECT_EQ(testing::soql_literals(queries[1]).size(), 200u);
    EXPECT_EQ(testing::soql_literals(queries[2]).size(), 50u);
}

// A target record is filed under its org match key, gets its Id trimmed, and has its dangling
// links read from null relationship objects.
TEST(OrgRecordQueries, TheTargetSideAsksForReferencesAndReadsKeysAndDanglingLinks) {
    BundleOrgs orgs;
    auto schemas = describe_bundle_objects(
        orgs.gateway, "src", "src", "tgt", "tgt", [](std::string_view) {}, SurveyCancel());
    ASSERT_TRUE(schemas);
    ProductBundleDocument gold;
    gold.components = {{{ComponentChild::Kind::Product, "RAM"}, std::nullopt, "It's", {}, {}, {}}};
    const TransferRecordSet set = bundle_records_from_documents({{"Gold", bundle_text(gold)}});
    // The child is known only through its classification code " RAM ", and the Id " 0dS1 " is
    // padded. The relationship type has an Id ("0yoGONE") but its relationship object is null, so
    // that link is flagged as unresolved. ParentProductId is null altogether, so it is not
    // flagged.
    orgs.target.add("ProductRelatedComponent",
                    Json{{"Id", " 0dS1 "},
                         {"ParentProduct", {{"Name", "Gold"}}},
                         {"ChildProduct", nullptr},
                         {"ChildProductClassification", {{"Code", " RAM "}}},
                         {"ProductRelationshipTypeId", "0yoGONE"},
                         {"ProductRelationshipType", nullptr},
                         {"ParentProductId", nullptr},
                         {"ParentProduct.Id", nullptr}});
    // A component under Gold with no child does not match the component key, so it never reaches
    // the index.
    orgs.target.add("ProductRelatedComponent",
                    Json{{"Id", "0dS2"}, {"ParentProduct", {{"Name", "Gold"}}}});
    orgs.gateway.clear_log();
    const auto index = query_existing_records(
        orgs.gateway, "tgt", "tgt", OrgSide::Target, set, *schemas, [](std::string_view) {},
        SurveyCancel());
    ASSERT_TRUE(index);
    // Product2 first (the bundle's own products), then the component.
    ASSERT_EQ(orgs.gateway.queries().size(), 2u);
    // After the record's own fields and reference fields come the `.Id` of each relationship,
    // appended so that a reference Id whose relationship is null can be recognised as dangling.
    EXPECT_EQ(orgs.gateway.queries()[1],
              "SELECT Id, ParentProduct.Name, ChildProduct.Name, ChildProductClassification.Code, "
              "ProductComponentGroup.Name, ChildProductId, ParentProductId, "
              "ProductRelationshipTypeId, ChildProduct.Id, ParentProduct.Id, "
              "ProductRelationshipType.Id FROM ProductRelatedComponent WHERE ParentProduct.Name "
              "IN ('Gold')");
    ASSERT_EQ(index->size(), 1u);
    const auto& [key, records] = *index->begin();
    // Filed as the org matches it.
    EXPECT_EQ(key, BundleRecordKey::component("gold", "ram", std::nullopt));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "0dS1");
    EXPECT_EQ(records[0].unresolved_references,
              (std::vector<std::string>{"ProductRelationshipTypeId"}));
    // The raw reference Id is kept even though it does not resolve, so that a later comparison can
    // tell whether an update would overwrite it.
    EXPECT_EQ(records[0].reference_values.at("ProductRelationshipTypeId"), "0yoGONE");
}

// With empty schemas the source has no Product2 description. The object's step is still reported,
// but no query is sent and the index stays empty.
TEST(OrgRecordQueries, ASideWithoutTheObjectSendsNoQuery) {
    BundleObjectSchemas schemas;
    TransferRecordSet set;
    set.records = product_records(2);
    testing::ScriptedRecordGateway gateway;
    StepLog steps;
    const auto index = query_existing_records(gateway, "src", "src", OrgSide::Source, set, schemas,
                                              steps.reporter(), SurveyCancel());
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->empty());
    EXPECT_EQ(steps.texts.size(), 1u);
    EXPECT_TRUE(gateway.queries().empty());
}

// The source record's own key value and the reversed form of its Id are both looked up. The merge
// then keeps one copy of a record that was found both by natural key and by external ID.
TEST(TargetKeyLookups, ExternalIdsAreLookedUpByTheKeyFieldAndMergedOnce) {
    BundleOrgs orgs(true);
    auto schemas = describe_bundle_objects(
        orgs.gateway, "src", "src", "tgt", "tgt", [](std::string_view) {}, SurveyCancel());
    ASSERT_TRUE(schemas);
    TransferRecordSet set;
    set.records = product_records(1);
    // "Key'1" contains a quote, which shows up escaped in the query literal further down.
    const ExistingRecordIndex source = {
        {BundleRecordKey::product("P000"),
         {ExistingRecord{"01t000000000001AAA", {}, std::string("Key'1"), {}, {}}}}};
    const auto wanted = external_ids_to_look_for(schemas->key_choices, source);
    EXPECT_EQ(wanted.at(BundleObject::Product2),
              (std::set<std::string>{"AAA100000000000t10", "Key'1"}));
    // 01tN has no key value; only the records the scripted target answers for the asked values can
    // come back.
    orgs.target.add("Product2", Json{{"Id", "01tT"}, {"TarnwickExternalId__c", "Key'1"}});
    orgs.target.add("Product2", Json{{"Id", "01tN"}, {"TarnwickExternalId__c", nullptr}});
    orgs.gateway.clear_log();
    auto found = query_records_by_external_id(
        orgs.gateway, "tgt", "tgt", set.records, *schemas, wanted, [](std::string_view) {},
        SurveyCancel());
    ASSERT_TRUE(found);
    EXPECT_EQ(orgs.gateway.queries(),
              (std::vector<std::string>{
                  "SELECT Id, TarnwickExternalId__c, Description FROM Product2 WHERE "
                  "TarnwickExternalId__c IN ('AAA100000000000t10', 'Key\\'1')"}));
    // 01tB's key value is blank, so it is not indexed. Only 01tT is filed under (Product2, key
    // field, "Key'1").
    ExternalIdIndex index =
        index_by_external_id({{BundleRecordKey::product("P000"),
                               {ExistingRecord{"01tT", {}, std::string("Key'1"), {}, {}},
                                ExistingRecord{"01tB", {}, std::string("  "), {}, {}}}}},
                             *schemas);
    // The query found 01tT under the same key; because it has the same Id, the merge leaves a
    // single record there.
    merge_external_id_index(index, std::move(*found));
    const ExternalIdKey key{"Product2", "TarnwickExternalId__c", "Key'1"};
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.at(key).size(), 1u);
}

// A schema where Product2 has Description (updateable), Family (not updateable) and the link
// BasedOnId, keyed by the own field.
struct VerdictCase {
    // Names the case in any failure message, since every case runs through one loop.
    std::string title;
    ExistingRecordIndex source;
    ExistingRecordIndex target;
    ExternalIdIndex external_ids;
    ResolvedIds resolved;
    // By default the source record's fields are a Description of "New". Cases replace this to hit
    // other rules.
    std::map<std::string, std::string> fields{{"Description", "New"}};
    std::string expected;
};

// Renders any verdict as one comparable line. The Unchanged form omits repointed links, and the
// refusal kind prints as its number: 0 Ambiguous, 1 FieldMissing, 2 GoneFromSource, 3
// UnclaimedMatch.
std::string verdict_text(const MatchVerdict& verdict) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, CreateVerdict>) {
                return "Create";
            } else if constexpr (std::is_same_v<V, UpdateVerdict>) {
                std::vector<std::string> changes;
                for (const auto& [field, text] : v.changes) {
                    changes.push_back(field + "=" + text);
                }
                return fmt::format(
                    "Update {} [{}] left out [{}] repointed [{}] unresolved [{}]", v.target_id,
                    fmt::join(changes, ","), fmt::join(v.fields_left_out, ","),
                    fmt::join(v.repointed_links, ","), fmt::join(v.unresolved_links, ","));
            } else if constexpr (std::is_same_v<V, UnchangedVerdict>) {
                return fmt::format("Unchanged {} left out [{}] unresolved [{}]", v.target_id,
                                   fmt::join(v.fields_left_out, ","),
                                   fmt::join(v.unresolved_links, ","));
            } else if constexpr (std::is_same_v<V, RefusedVerdict>) {
                return fmt::format("Refused {} '{}' [{}]", static_cast<int>(v.kind), v.message,
                                   fmt::join(v.record_ids, ","));
            } else {
                return fmt::format("Blocked {} '{}' hints '{}'", v.target_id, v.problems, v.hints);
            }
        },
        verdict);
}

// Cases run in rule order: a missing field, then absence from or ambiguity in the source, then the
// target match, then the field comparison. Each case isolates one rule.
TEST(RecordMatchVerdicts, EachRecordGetsTheVerdictOfTheFirstRuleThatApplies) {
    auto schemas = own_key_schemas();
    // Family becomes read-only in the target only, so a difference in it can be left out rather
    // than written.
    schemas.target_objects.at("Product2").fields.at("Family").updateable = false;
    const BundleRecordKey key = BundleRecordKey::product("Gold");
    // The indexes hold what an org answered, filed as the org matches names.
    const BundleRecordKey filed = key.org_match_key();
    const std::string source_id = "01t000000000001AAA";
    // This is source_id reversed, and it is the value the own key field should hold in the target.
    const std::string stamp = "AAA100000000000t10";
    const auto source_one =
        ExistingRecordIndex{{filed, {ExistingRecord{source_id, {}, {}, {}, {}}}}};
    const auto target_record = [&](std::string id, std::map<std::string, std::string> fields,
                                   std::optional<std::string> external_id = std::nullopt,
                                   std::vector<std::string> dangling = {},
                                   std::map<std::string, std::string> references = {}) {
        return ExistingRecord{std::move(id), std::move(dangling), std::move(external_id),
                              std::move(fields), std::move(references)};
    };
    const ExternalIdKey stamp_key{"Product2", "TarnwickExternalId__c", stamp};
    // An empty target index with no external-ID match produces Create. The case where the
    // external-ID record and the natural-key record differ shows that the external-ID match is the
    // one compared. The two-record refusal lists target Ids in the order the index holds them (b2
    // before a1), not sorted.
    const std::vector<VerdictCase> cases = {
        {"a field the target lacks",
         source_one,
         {},
         {},
         {},
         {{"Foo__c", "x"}},
         "Refused 1 'the target no longer has the field Product2.Foo__c' []"},
        {"gone from the source",
         {},
         {},
         {},
         {},
         {{"Description", "x"}},
         "Refused 2 'it no longer exists in the source' []"},
        {"two source records",
         {{filed, {ExistingRecord{"a", {}, {}, {}, {}}, ExistingRecord{"b", {}, {}, {}, {}}}}},
         {},
         {},
         {},
         {{"Description", "x"}},
         "Refused 0 'Product2 Gold matches 2 records in the source' []"},
        {"nothing in the target", source_one, {}, {}, {}, {{"Description", "x"}}, "Create"},
        {"the external-ID match wins over the natural key",
         source_one,
         {{filed, {target_record("01tNAT", {{"Description", "New"}})}}},
         {{stamp_key, {target_record("01tEXT", {{"Description", "Old"}}, stamp)}}},
         {},
         {{"Description", "New"}},
         "Update 01tEXT [Description=New] left out [] repointed [] unresolved []"},
        {"two target records by external ID",
         source_one,
         {},
         {{stamp_key, {target_record("b2", {}, stamp), target_record("a1", {}, stamp)}}},
         {},
         {{"Description", "x"}},
         "Refused 0 'Product2 Gold matches 2 records in the target' [b2,a1]"},
        {"all equal, key in place",
         source_one,
         {{filed, {target_record("01tT", {{"Description", "Same"}}, stamp)}}},
         {},
         {},
         {{"Description", "Same"}},
         "Unchanged 01tT left out [] unresolved []"},
        {"a missing key is stamped",
         source_one,
         {{filed, {target_record("01tT", {{"Description", "Same"}})}}},
         {},
         {},
         {{"Description", "Same"}},
         "Update 01tT [TarnwickExternalId__c=AAA100000000000t10] left out [] repointed [] "
         "unresolved []"},
        {"a read-only field that differs is left out",
         source_one,
         {{filed, {target_record("01tT", {{"Family", "A"}}, stamp)}}},
         {},
         {},
         {{"Family", "B"}},
         "Unchanged 01tT left out [Family] unresolved []"},
        {"a dangling link the update does not touch blocks",
         source_one,
         {{filed, {target_record("01tT", {{"Description", "Same"}}, stamp, {"BasedOnId"})}}},
         {},
         {},
         {{"Description", "Same"}},
         "Blocked 01tT 'the target's copy points at a record the target does not have in "
         "BasedOnId, and this update would not replace it; the target refuses every save of such "
         "a record' hints 'not sent: the target's copy points at a record the target does not "
         "have in BasedOnId, and this update would not replace it; the target refuses every save "
         "of such a record — fix or delete it in the target by hand'"},
    };
    // No unclaimed matches and empty catalogues, so only the indexes and the record's fields
    // decide each case.
    for (const VerdictCase& c : cases) {
        BundleRecord record{key, 0, c.fields, {}, {}, {"Gold"}};
        const auto verdict = match_record_to_target(record, schemas, c.source, c.target, {},
                                                    c.external_ids, c.resolved, TargetCatalogs{});
        EXPECT_EQ(verdict_text(verdict), c.expected) << c.title;
    }
}

// A link whose target Id differs is repointed. A dangling link blocks the record unless it cannot
// be resolved from this run's ids; a dangling link that the update overwrites does not block.
TEST(RecordMatchVerdicts, LinksRepointResolveOrBlockWhenTheyDoNotResolve) {
    const auto schemas = own_key_schemas();
    const BundleRecordKey key = BundleRecordKey::product("RAM");
    BundleRecord record{key, 0,       {}, {{"BasedOnId", BundleRecordKey::classification("HW")}},
                        {},  {"Gold"}};
    // The target's copy of BasedOnId points at 11BOLD, while the record links it to classification
    // HW.
    const ExistingRecord target{
        "01tT", {}, std::string("AAA100000000000t10"), {}, {{"BasedOnId", "11BOLD"}}};
    // HW resolves to 11BNEW, so BasedOnId is both changed and listed as repointed.
    const auto repointed = compare_matched_record(
        record, schemas, "01t000000000001AAA", target,
        {{BundleRecordKey::classification("HW"), "11BNEW"}}, TargetCatalogs{});
    EXPECT_EQ(verdict_text(repointed),
              "Update 01tT [BasedOnId=11BNEW] left out [] repointed [BasedOnId] unresolved []");
    ExistingRecord dangling = target;
    dangling.unresolved_references = {"BasedOnId"};
    // With nothing resolved, the update cannot replace the dangling BasedOnId, so the record is
    // blocked, and the hint points at the reference's own row.
    const auto blocked = compare_matched_record(record, schemas, "01t000000000001AAA", dangling, {},
                                                TargetCatalogs{});
    EXPECT_THAT(verdict_text(blocked),
                ::testing::HasSubstr("and the reference did not resolve in the target"));
    EXPECT_THAT(verdict_text(blocked),
                ::testing::HasSubstr("— fix the reference's own row in this result"));
    // A dangling link that the update overwrites does not block.
    const auto rewritten = compare_matched_record(
        record, schemas, "01t000000000001AAA", dangling,
        {{BundleRecordKey::classification("HW"), "11BNEW"}}, TargetCatalogs{});
    EXPECT_THAT(verdict_text(rewritten), ::testing::StartsWith("Update 01tT"));
}

// Unresolved links are reported before missing reference data, and within reference data the first
// missing one in the record's order is named.
TEST(RecordReadinessTest, LinksComeBeforeReferenceData) {
    TargetCatalogs catalogs;
    catalogs.standard_price_book_id = "01sSTD";
    // Two references: the standard price book, which resolves to 01sSTD whatever its name, and a
    // selling model the catalogue starts without.
    BundleRecord entry{BundleRecordKey::price_book_entry("Gold", "Std", std::nullopt, std::nullopt),
                       0,
                       {},
                       {{"Product2Id", BundleRecordKey::product("Gold")}},
                       {{"Pricebook2Id", PriceBookReference{"Std", true}},
                        {"ProductSellingModelId", SellingModelReference{"Monthly"}}},
                       {"Gold"}};
    EXPECT_EQ(record_readiness(entry, {}, catalogs),
              RecordReadiness(BundleRecordKey::product("Gold")));
    // Any entry in ResolvedIds counts as resolved, so a placeholder Id lets the next check run.
    const ResolvedIds planned = {{BundleRecordKey::product("Gold"), "<planned>"}};
    // The price book comes first but resolves through the standard Id, so the first missing
    // reference is the selling model.
    EXPECT_EQ(record_readiness(entry, planned, catalogs),
              RecordReadiness(TargetReference(SellingModelReference{"Monthly"})));
    catalogs.selling_models = {{"Monthly", "0jP"}};
    EXPECT_EQ(record_readiness(entry, planned, catalogs), RecordReadiness(ReadyToCreate{}));
    // As a named, non-standard book, "Std" is absent from `price_books`, so the price book becomes
    // the missing reference even though the selling model now resolves.
    entry.target_references[0].second = PriceBookReference{"Std", false};
    EXPECT_EQ(record_readiness(entry, planned, catalogs),
              RecordReadiness(TargetReference(PriceBookReference{"Std", false})));
}

TEST(OrgRecordQueries, ARecordUnderOtherLetterCaseIsTheSameRecord) {
    // The source holds RAM 16GB once, the target as "ram 16gb" (the org matched it): that is the
    // record to update, never one to create beside it. Two source records whose names differ
    // only in case are two records of one name.
    BundleOrgs orgs;
    auto schemas = describe_bundle_objects(
        orgs.gateway, "src", "src", "tgt", "tgt", [](std::string_view) {}, SurveyCancel());
    ASSERT_TRUE(schemas);
    TransferRecordSet set;
    set.records = {
        BundleRecord{BundleRecordKey::product("RAM 16GB"),
                     0,
                     {{"Name", "RAM 16GB"}, {"Description", "Fast"}},
                     {},
                     {},
                     {"Gold"}},
        BundleRecord{BundleRecordKey::product("Dock"), 0, {{"Name", "Dock"}}, {}, {}, {"Gold"}}};
    // DOCK and Dock fold to one match key on the source side, which produces two source records
    // for the name "Dock".
    orgs.source.add("Product2", Json{{"Id", "01tS1"}, {"Name", "RAM 16GB"}})
        .add("Product2", Json{{"Id", "01tS2"}, {"Name", "Dock"}})
        .add("Product2", Json{{"Id", "01tS3"}, {"Name", "DOCK"}});
    orgs.target.add("Product2",
                    Json{{"Id", "01tT1"}, {"Name", "ram 16gb"}, {"Description", "Fast"}});
    const auto source = query_existing_records(
        orgs.gateway, "src", "src", OrgSide::Source, set, *schemas, [](std::string_view) {},
        SurveyCancel());
    const auto target = query_existing_records(
        orgs.gateway, "tgt", "tgt", OrgSide::Target, set, *schemas, [](std::string_view) {},
        SurveyCancel());
    ASSERT_TRUE(source && target);
    // The target's "ram 16gb" is the match. Description agrees, so the only change is Name,
    // restoring the source's casing.
    EXPECT_EQ(verdict_text(match_record_to_target(set.records[0], *schemas, *source, *target, {},
                                                  {}, {}, TargetCatalogs{})),
              "Update 01tT1 [Name=RAM 16GB] left out [] repointed [] unresolved []");
    EXPECT_EQ(verdict_text(match_record_to_target(set.records[1], *schemas, *source, *target, {},
                                                  {}, {}, TargetCatalogs{})),
              "Refused 0 'Product2 Dock matches 2 records in the source' []");
}

// Whether a held name is claimed depends on its full lower-case form, not on the target's looser
// matching. That decides whether a name becomes an update or a refusal.
TEST(OrgRecordQueries, ATargetRecordNoAskedNameClaimsKeepsTheNamesLeftWithoutOneFromCreation) {
    // The target takes a dotted or dotless i and a final sigma for plain letters: asked for the
    // child product and its price book entry, it answers with records no asked name folds to.
    // Those names are never created beside them; Laptop Pro, which got its own record, and the
    // names the folding does claim are matched as before.
    struct Case {
        std::string asked;
        std::string held;
        std::string product; // the verdicts of the product and its entry
        std::string entry;
    };
    // The message of an UnclaimedMatch refusal, which quotes the target's text as the target holds
    // it.
    const auto refused = [](const std::string& held) {
        return "Refused 3 'The target holds " + held +
               ", which it matched to the names asked; rename the record in one org, then compare "
               "again.' []";
    };
    // In the first three cases the held name's full lower-case form differs from the one asked, so
    // both the product and its entry are refused. In the last two it equals the asked form, so the
    // product is updated to the source's Name and the entry, with the same UnitPrice, is
    // unchanged.
    const std::vector<Case> cases{
        {"Istanbul Kit", "İSTANBUL KIT", refused("İSTANBUL KIT"), refused("İSTANBUL KIT")},
        {"Kıt Pro", "KIT PRO", refused("KIT PRO"), refused("KIT PRO")},
        {"ΟΔΟΣ Kit", "οδοσ kit", refused("οδοσ kit"), refused("οδοσ kit")},
        {"Straße Kit", "STRAẞE KIT",
         "Update 01tT2 [Name=Straße Kit] left out [] repointed [] unresolved []",
         "Unchanged 01uT2 left out [] unresolved []"},
        {"Kelvin Kit", "\u212aELVIN KIT",
         "Update 01tT2 [Name=Kelvin Kit] left out [] repointed [] unresolved []",
         "Unchanged 01uT2 left out [] unresolved []"},
    };
    for (const Case& c : cases) {
        BundleOrgs orgs;
        auto schemas = describe_bundle_objects(
            orgs.gateway, "src", "src", "tgt", "tgt", [](std::string_view) {}, SurveyCancel());
        ASSERT_TRUE(schemas);
        const auto entry_key = [](const std::string& product) {
            return BundleRecordKey::price_book_entry(product, "Standard", std::nullopt,
                                                     std::nullopt);
        };
        TransferRecordSet set;
        set.records = {
            BundleRecord{BundleRecordKey::product("Laptop Pro"),
                         0,
                         {{"Name", "Laptop Pro"}},
                         {},
                         {},
                         {"Laptop Pro"}},
            BundleRecord{
                BundleRecordKey::product(c.asked), 0, {{"Name", c.asked}}, {}, {}, {"Laptop Pro"}},
            BundleRecord{entry_key(c.asked), 0, {{"UnitPrice", "5"}}, {}, {}, {"Laptop Pro"}}};
        // The source holds each record under its own key, so every record has exactly one source
        // match.
        orgs.source.add("Product2", testing::key_row(set.records[0].key, "01tS1"))
            .add("Product2", testing::key_row(set.records[1].key, "01tS2"))
            .add("PricebookEntry", testing::key_row(set.records[2].key, "01uS2"));
        Json laptop = testing::key_row(set.records[0].key, "01tT1");
        Json held = testing::key_row(BundleRecordKey::product(c.held), "01tT2");
        Json held_entry = testing::key_row(entry_key(c.held), "01uT2");
        // The entry's UnitPrice equals the source's, so when it is matched, the entry's verdict is
        // Unchanged.
        held_entry["UnitPrice"] = "5";
        orgs.target.add("Product2", std::move(held))
            .add("Product2", std::move(laptop))
            .add("PricebookEntry", std::move(held_entry))
            .matching(testing::fold_dotted_i_and_sigma);
        const auto source = query_existing_records(
            orgs.gateway, "src", "src", OrgSide::Source, set, *schemas, [](std::string_view) {},
            SurveyCancel());
        // Passing `unclaimed` makes the target query record both the attributed records and the
        // lookup texts left without an answer.
        UnclaimedMatches unclaimed;
        const auto target = query_existing_records(
            orgs.gateway, "tgt", "tgt", OrgSide::Target, set, *schemas, [](std::string_view) {},
            SurveyCancel(), &unclaimed);
        ASSERT_TRUE(source && target) << c.asked;
        const auto verdict = [&](const BundleRecord& record) {
            return verdict_text(match_record_to_target(record, *schemas, *source, *target,
                                                       unclaimed, {}, {}, TargetCatalogs{}));
        };
        // Laptop Pro got its own record, so its verdict is unaffected by the records the folding
        // brings in.
        EXPECT_EQ(verdict(set.records[0]), "Unchanged 01tT1 left out [] unresolved []") << c.asked;
        EXPECT_EQ(verdict(set.records[1]), c.product) << c.asked;
        EXPECT_EQ(verdict(set.records[2]), c.entry) << c.asked;
    }
}

// One claimed record plus one attributed record is ambiguous, and a single attributed record is
// refused. An unasked record the target returns holds back from creation any asked name left
// without an answer in the same chunk.
TEST(OrgRecordQueries, ATargetRecordMatchedBesideAClaimedOneMakesTheNameAmbiguous) {
    // One chunk asks for Kit Pro, Istanbul Kit and RAM 16GB. The target holds Kit Pro's own KIT
    // PRO and a KİT PRO it matched beside it, and only an İSTANBUL KIT for Istanbul Kit; RAM
    // 16GB it has not, unless it also answers with a ＲＡＭ 16GB that no folding gives.
    const auto holds = [](const std::string& held) {
        return "Refused 3 'The target holds " + held +
               ", which it matched to the names asked; rename the record in one org, then compare "
               "again.' []";
    };
    const auto entry_key = [](const std::string& product) {
        return BundleRecordKey::price_book_entry(product, "Standard", std::nullopt, std::nullopt);
    };
    // The run is done twice, without and with the extra record no asked name folds to, so that
    // only RAM 16GB's verdict changes between runs.
    for (const bool unmatched : {false, true}) {
        BundleOrgs orgs;
        auto schemas = describe_bundle_objects(
            orgs.gateway, "src", "src", "tgt", "tgt", [](std::string_view) {}, SurveyCancel());
        ASSERT_TRUE(schemas);
        TransferRecordSet set;
        for (const char* name : {"Istanbul Kit", "Kit Pro", "RAM 16GB"}) {
            set.records.push_back(BundleRecord{
                BundleRecordKey::product(name), 0, {{"Name", name}}, {}, {}, {"Laptop Pro"}});
        }
        set.records.push_back(
            BundleRecord{entry_key("Kit Pro"), 0, {{"UnitPrice", "5"}}, {}, {}, {"Laptop Pro"}});
        // Source Ids "0S0" to "0S3" give each record exactly one source match.
        for (std::size_t i = 0; i < set.records.size(); ++i) {
            orgs.source.add(std::string(bundle_object_name(set.records[i].key.object())),
                            testing::key_row(set.records[i].key, "0S" + std::to_string(i)));
        }
        // KIT PRO is Kit Pro's claimed record and KİT PRO is attributed beside it. İSTANBUL KIT is
        // Istanbul Kit's only, attributed record. The single entry is held under KİT PRO.
        orgs.target.add("Product2", testing::key_row(BundleRecordKey::product("KIT PRO"), "01tT1"))
            .add("Product2", testing::key_row(BundleRecordKey::product("KİT PRO"), "01tT2"))
            .add("Product2", testing::key_row(BundleRecordKey::product("İSTANBUL KIT"), "01tT3"))
            .add("PricebookEntry", testing::key_row(entry_key("KİT PRO"), "01uT2"))
            .matching(testing::fold_dotted_i_sigma_and_width);
        // The extra record is one no asked name folds to. Its presence leaves RAM 16GB unanswered,
        // which turns the Create into a refusal.
        if (unmatched) {
            orgs.target.add("Product2",
                            testing::key_row(BundleRecordKey::product("ＲＡＭ 16GB"), "01tT4"));
        }
        const auto source = query_existing_records(
            orgs.gateway, "src", "src", OrgSide::Source, set, *schemas, [](std::string_view) {},
            SurveyCancel());
        UnclaimedMatches unclaimed;
        const auto target = query_existing_records(
            orgs.gateway, "tgt", "tgt", OrgSide::Target, set, *schemas, [](std::string_view) {},
            SurveyCancel(), &unclaimed);
        ASSERT_TRUE(source && target);
        std::vector<std::string> verdicts;
        for (const BundleRecord& record : set.records) {
            verdicts.push_back(verdict_text(match_record_to_target(
                record, *schemas, *source, *target, unclaimed, {}, {}, TargetCatalogs{})));
        }
        // Kit Pro's refusal lists its claimed and its attributed record. The entry's only match,
        // the entry held under KİT PRO, is attributed to it, so the entry is refused rather than
        // created.
        EXPECT_THAT(verdicts, ::testing::ElementsAre(
                                  holds("İSTANBUL KIT"),
                                  "Refused 0 'Product2 Kit Pro matches 2 records in the target' "
                                  "[01tT1,01tT2]",
                                  unmatched ? holds("ＲＡＭ 16GB") : "Create",
                                  // The entry's only match is attributed: the product's own KIT PRO
                                  // has none.
                                  holds("KİT PRO")))
            << unmatched;
    }
}

} // namespace
} // namespace wrenfold::data
