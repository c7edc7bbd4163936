/*
 * Tests for transfer_bundle_records and report_bundle_transfer, run against a fixture that holds a
 * source org, a target org and a scripted record gateway. Each test builds a
 * ProductBundleDocument, places matching rows in the source org, and scripts the gateway's answers
 * to writes through on_write. It then runs the transfer with a progress callback that does nothing
 * and a cancel check, and inspects the outcome for each bundle. The message joins its sections
 * with a middle dot: counts per object, failures, the REST call count, then notes. Tests also
 * check the success flag and the gateway's logs of calls and writes.
 */
#include "data/bundles/record_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bundle_transfer_fixture.h"

namespace wrenfold::data {
namespace {

using testing::bundle_text;
using testing::BundleOrgs;
using testing::record_id;

// A cancel check whose answer is the flag alone; tests set the flag before a run, or from inside a
// write handler to cancel partway through.
class TransferCancel final : public CancelCheck {
public:
    bool is_cancelled() const override { return flag; }
    mutable bool flag = false;
};

// The target side is named "tgt", which is why write calls appear in the gateway log as "write
// tgt: <count>".
const SurveySides kSides{"src", "src", "tgt", "tgt"};

// A successful save that returns the given id and carries no errors.
RecordSaveOutcome saved(std::string id) {
    return RecordSaveOutcome{std::move(id), true, {}};
}
// A refusal with no id and exactly one error built from the code and message, which the report
// shows as "CODE: message".
RecordSaveOutcome refused_outcome(std::string code, std::string message) {
    return RecordSaveOutcome{std::nullopt, false, {{std::move(code), std::move(message), {}}}};
}

// A document of bundle `name` with the classifications (code → parent).
ProductBundleDocument classified(std::vector<std::pair<std::string, std::string>> codes) {
    // An empty parent string becomes std::nullopt, so the classification has no parent; each
    // classification starts with empty fields.
    ProductBundleDocument document;
    for (auto& [code, parent] : codes) {
        document.classifications.push_back(
            {code, parent.empty() ? std::nullopt : std::optional<std::string>(parent), {}});
    }
    return document;
}

// The source org holds every classification and product of the documents.
void hold_in_source(BundleOrgs& orgs, const ProductBundleDocument& document,
                    const std::string& bundle) {
    // Numbering starts from the rows already held, so repeated calls keep ids distinct; the
    // product takes the next number, e.g. with four classifications the 11B ids use 1 to 4 and the
    // 01t id uses 5.
    int number = static_cast<int>(orgs.source.rows("ProductClassification").size());
    for (const auto& classification : document.classifications) {
        orgs.source.add("ProductClassification",
                        Json{{"Id", record_id("11B", ++number)}, {"Code", classification.code}});
    }
    orgs.source.add("Product2", Json{{"Id", record_id("01t", ++number)}, {"Name", bundle}});
}

// Answers every create with an Id made from the body's Code or Name, refusing the codes given.
testing::ScriptedRecordGateway::WriteHandler creating(std::set<std::string> refused_codes = {}) {
    // refused_codes is captured by value, so the handler keeps its own set after this function
    // returns.
    return [refused_codes](RecordWriteKind, std::span<const Json> records)
               -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
        std::vector<RecordSaveOutcome> outcomes;
        for (const Json& record : records) {
            // Classifications are keyed by Code and products by Name, so a product named Gold is
            // saved as "NEWGold"; a body with neither key is answered as "x".
            const std::string name = record.value("Code", record.value("Name", "x"));
            if (refused_codes.contains(name)) {
                outcomes.push_back(
                    refused_outcome("FIELD_CUSTOM_VALIDATION_EXCEPTION", "Bad " + name));
            } else {
                outcomes.push_back(saved("NEW" + name));
            }
        }
        return outcomes;
    };
}

TEST(BundleRecordTransfer, NamesTheRefusedRecordAndTheChildThatWasNotCreated) {
    // D's parent is B and B is refused, so D is reported as never created, with B named as the
    // cause. Only A and C count as created.
    BundleOrgs orgs;
    auto document = classified({{"A", ""}, {"B", ""}, {"C", ""}, {"D", "B"}});
    // Putting Code into each body's fields is what lets creating() read the code and refuse B.
    for (auto& classification : document.classifications) {
        classification.fields = {{"Code", classification.code}};
    }
    hold_in_source(orgs, document, "Gold");
    orgs.gateway.on_write(creating({"B"}));
    const auto outcomes = transfer_bundle_records(
        orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {},
        TransferCancel());
    ASSERT_TRUE(outcomes);
    // Two REST calls are counted even though the document holds five records.
    EXPECT_EQ(outcomes->front().message,
              "ProductClassification: 2 created \u00b7 Product2: 1 created \u00b7 failed 2: "
              "ProductClassification B (FIELD_CUSTOM_VALIDATION_EXCEPTION: Bad B), "
              "ProductClassification D (ProductClassification B was not created) \u00b7 REST "
              "calls in this transfer: 2 \u00b7 keys not stamped: TarnwickExternalId__c is "
              "absent on ProductClassification, Product2, ProductComponentGroup, "
              "ProductRelatedComponent, PricebookEntry");
    EXPECT_FALSE(outcomes->front().succeeded);
}

// 450 classifications go out in writes of 200, 200 and 50, then the product in a fourth write of
// one; every write counts toward the REST total.
TEST(BundleRecordTransfer, WritesGoInRunsOfTwoHundredAndCountEveryCall) {
    BundleOrgs orgs;
    std::vector<std::pair<std::string, std::string>> codes;
    for (int i = 0; i < 450; ++i) {
        // Zero-padded codes C000 to C449 keep all 450 keys distinct.
        codes.emplace_back(fmt::format("C{:03}", i), "");
    }
    const auto document = classified(codes);
    hold_in_source(orgs, document, "Gold");
    orgs.gateway.on_write(creating());
    const auto outcomes = transfer_bundle_records(
        orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {},
        TransferCancel());
    ASSERT_TRUE(outcomes);
    std::vector<std::string> calls;
    // Only write entries are kept, so entries of any other kind in the call log do not affect the
    // comparison.
    for (const std::string& call : orgs.gateway.calls()) {
        if (call.starts_with("write")) {
            calls.push_back(call);
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"write tgt: 200", "write tgt: 200", "write tgt: 50",
                                               "write tgt: 1"}));
    EXPECT_THAT(outcomes->front().message,
                ::testing::HasSubstr("ProductClassification: 450 created"));
    EXPECT_THAT(outcomes->front().message, ::testing::HasSubstr("REST calls in this transfer: 4"));
    EXPECT_TRUE(outcomes->front().succeeded);
}

// A table of write answers, each paired with the failure text its records must produce.
TEST(BundleRecordTransfer, OutcomesOfAWriteBecomeStatuses) {
    struct Case {
        std::string title;
        std::vector<RecordSaveOutcome> answer;
        std::string failures;
    };
    const RecordSaveOutcome cross = refused_outcome("INVALID_CROSS_REFERENCE_KEY", "bad id");
    // The rollback note is added only when every record of the batch failed with
    // INVALID_CROSS_REFERENCE_KEY; the second case shows that one saved record removes it. The
    // batch size of 2 appears in the wording.
    const std::string note = "; the target rolled the whole batch of 2 records back over this "
                             "code, so the missing reference may belong to another record of the "
                             "batch";
    const std::vector<Case> cases = {
        {"every record of a batch of two failed over a cross reference",
         {cross, cross},
         "failed 2: ProductClassification A (INVALID_CROSS_REFERENCE_KEY: bad id" + note +
             "), ProductClassification B (INVALID_CROSS_REFERENCE_KEY: bad id" + note + ")"},
        {"one of them saved: no note",
         {saved("11BA"), cross},
         "failed 1: ProductClassification B (INVALID_CROSS_REFERENCE_KEY: bad id)"},
        {"refused without errors, saved without an id",
         {RecordSaveOutcome{std::nullopt, false, {}}, RecordSaveOutcome{std::nullopt, true, {}}},
         "failed 2: ProductClassification A (the target refused the record without naming a "
         "reason), ProductClassification B (the target accepted the record without returning "
         "its id)"},
    };
    for (const Case& c : cases) {
        // Each case gets fresh orgs, so gateway logs and scripted handlers do not carry over
        // between cases.
        BundleOrgs orgs;
        ProductBundleDocument document = classified({{"A", ""}, {"B", ""}});
        hold_in_source(orgs, document, "Gold");
        orgs.gateway.on_write([&](RecordWriteKind, std::span<const Json> records)
                                  -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            // The two-record write is the classification batch, which gets the case's answer; the
            // product's single-record write is always saved.
            if (records.size() == 2) {
                return c.answer;
            }
            return std::vector<RecordSaveOutcome>{saved("01tGOLD")};
        });
        const auto outcomes = transfer_bundle_records(
            orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {},
            TransferCancel());
        ASSERT_TRUE(outcomes) << c.title;
        EXPECT_THAT(outcomes->front().message, ::testing::HasSubstr(c.failures)) << c.title;
    }
}

// When the gateway fails a whole write, each record in it fails with the gateway's message. The
// transfer still returns a value and still writes the product.
TEST(BundleRecordTransfer, AFailedWriteFailsItsRecordsAndTheTransferGoesOn) {
    BundleOrgs orgs;
    ProductBundleDocument document = classified({{"A", ""}});
    hold_in_source(orgs, document, "Gold");
    orgs.gateway.on_write(
        [](RecordWriteKind,
           std::span<const Json> records) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            // Writes are told apart by the type in the body's attributes: classifications fail and
            // the product write succeeds.
            if (records.front()["attributes"]["type"] == "ProductClassification") {
                return std::unexpected(RecordGatewayError::failed("HTTP 400: broken"));
            }
            return std::vector<RecordSaveOutcome>{saved("01tGOLD")};
        });
    const auto outcomes = transfer_bundle_records(
        orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {},
        TransferCancel());
    ASSERT_TRUE(outcomes);
    EXPECT_THAT(outcomes->front().message,
                ::testing::HasSubstr("failed 1: ProductClassification A (HTTP 400: broken)"));
    EXPECT_THAT(outcomes->front().message, ::testing::HasSubstr("Product2: 1 created"));
}

// The target already holds Gold with a different Description, so the product is sent as an update.
// When that update is refused, the child group is still created, pointing at the target's existing
// id.
TEST(BundleRecordTransfer, ARefusedUpdateStillLendsItsIdToItsChildren) {
    BundleOrgs orgs;
    ProductBundleDocument document;
    document.fields = {{"Description", "New"}};
    document.groups = {{"Core", std::nullopt, {}}};
    orgs.source.add("Product2", Json{{"Id", record_id("01t", 1)}, {"Name", "Gold"}});
    orgs.source.add(
        "ProductComponentGroup",
        Json{{"Id", record_id("0y9", 2)}, {"Name", "Core"}, {"ParentProduct", {{"Name", "Gold"}}}});
    orgs.target.add("Product2",
                    Json{{"Id", "01tTARGET"}, {"Name", "Gold"}, {"Description", "Old"}});
    orgs.gateway.on_write([](RecordWriteKind kind, std::span<const Json> records)
                              -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
        // Updates are refused as locked; any create is answered with one saved outcome for each
        // record sent.
        if (kind == RecordWriteKind::Update) {
            return std::vector<RecordSaveOutcome>{refused_outcome("ENTITY_IS_LOCKED", "locked")};
        }
        return std::vector<RecordSaveOutcome>(records.size(), saved("0y9NEW"));
    });
    const auto outcomes = transfer_bundle_records(
        orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {},
        TransferCancel());
    ASSERT_TRUE(outcomes);
    // The product's PATCH comes before the group's POST, and the group's ParentProductId is
    // 01tTARGET, the id already held by the target.
    ASSERT_EQ(orgs.gateway.writes().size(), 2u);
    EXPECT_EQ(orgs.gateway.writes()[0],
              R"(PATCH {"attributes":{"type":"Product2"},"id":"01tTARGET","Description":"New"})");
    EXPECT_EQ(orgs.gateway.writes()[1], R"(POST {"attributes":{"type":"ProductComponentGroup"},)"
                                        R"("ParentProductId":"01tTARGET"})");
    EXPECT_THAT(outcomes->front().message,
                ::testing::HasSubstr("failed 1: Product2 Gold (ENTITY_IS_LOCKED: locked)"));
}

// The handler sets the flag during the first write. That write's results are still counted, the
// product write is never sent, and the message opens with the cancellation sentence.
TEST(BundleRecordTransfer, ACancelAfterTheFirstWriteSendsNothingMoreAndReportsWhatWasWritten) {
    BundleOrgs orgs;
    ProductBundleDocument document = classified({{"A", ""}});
    document.fields = {{"Name", "Gold"}};
    hold_in_source(orgs, document, "Gold");
    TransferCancel cancel;
    orgs.gateway.on_write(
        [&](RecordWriteKind,
            std::span<const Json> records) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            // The handler lambda captures cancel by reference, so this assignment changes the same
            // object the transfer checks.
            cancel.flag = true; // the user cancels while the first write runs
            return std::vector<RecordSaveOutcome>(records.size(), saved("11BA"));
        });
    const auto outcomes = transfer_bundle_records(
        orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {}, cancel);
    ASSERT_TRUE(outcomes);
    EXPECT_EQ(orgs.gateway.writes().size(), 1u);
    ASSERT_EQ(outcomes->size(), 1u);
    EXPECT_FALSE(outcomes->front().succeeded);
    EXPECT_THAT(outcomes->front().message,
                ::testing::StartsWith("The transfer was cancelled; a request already sent is still "
                                      "applied by the target. \u00b7 ProductClassification: 1 "
                                      "created \u00b7 failed 1: Product2 Gold (not attempted)"));
}

// A cancel seen before any write ends the call with a cancelled error and no writes. A cancelled
// error from the gateway instead yields a normal outcome that reports the affected records.
TEST(BundleRecordTransfer, ACancelBeforeTheFirstWriteOrDuringItIsSaidAsSuch) {
    BundleOrgs orgs;
    ProductBundleDocument document = classified({{"A", ""}});
    hold_in_source(orgs, document, "Gold");
    orgs.gateway.on_write(creating());
    TransferCancel before;
    before.flag = true;
    const auto nothing = transfer_bundle_records(
        orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {}, before);
    // The call fails as a whole with is_cancelled set; it does not return an outcome per bundle.
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(nothing.error().is_cancelled());
    EXPECT_TRUE(orgs.gateway.writes().empty());

    // A write the cancellation cut short may still be applied: its records say so.
    orgs.gateway.on_write(
        [](RecordWriteKind,
           std::span<const Json>) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            // The gateway reports cancellation for the classification write. Those records take
            // the cancellation sentence as their reason, and the product after them is marked not
            // attempted.
            return std::unexpected(RecordGatewayError::cancelled());
        });
    const auto cut = transfer_bundle_records(
        orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {},
        TransferCancel());
    ASSERT_TRUE(cut);
    EXPECT_THAT(cut->front().message,
                ::testing::HasSubstr("failed 2: ProductClassification A (The transfer was "
                                     "cancelled; a request already sent is still applied by the "
                                     "target.), Product2 Gold (not attempted)"));
}

// An unreadable document yields one failed outcome with a read-error prefix. With no records to
// send, the gateway is never called, not even to read.
TEST(BundleRecordTransfer, UnreadableDocumentsFailAloneAndNothingIsAskedWithoutRecords) {
    BundleOrgs orgs;
    const auto outcomes = transfer_bundle_records(
        orgs.gateway, kSides, {{"Bad", "<nope"}}, [](std::string_view) {}, TransferCancel());
    ASSERT_TRUE(outcomes);
    ASSERT_EQ(outcomes->size(), 1u);
    EXPECT_THAT(outcomes->front().message,
                ::testing::StartsWith("The bundle document could not be read: "));
    EXPECT_FALSE(outcomes->front().succeeded);
    EXPECT_TRUE(orgs.gateway.calls().empty());
}

// Two classifications share the code A. The second is reported as not sent and fails the bundle,
// while the first is still transferred.
TEST(BundleRecordTransfer, ASecondRecordWithOneKeyInADocumentFailsItsBundle) {
    BundleOrgs orgs;
    ProductBundleDocument document = classified({{"A", ""}, {"A", ""}});
    testing::hold_records_in_source(orgs, {{"Gold", bundle_text(document)}});
    orgs.gateway.on_write(creating());
    const auto outcomes = transfer_bundle_records(
        orgs.gateway, kSides, {{"Gold", bundle_text(document)}}, [](std::string_view) {},
        TransferCancel());
    ASSERT_TRUE(outcomes);
    EXPECT_THAT(outcomes->front().message,
                ::testing::HasSubstr("failed 1: ProductClassification A (the document holds a "
                                     "second record with this key; it was not sent)"));
    EXPECT_FALSE(outcomes->front().succeeded);
}

// Two bundles in one transfer: each message starts with its own counts, but both show the same
// REST total of 2, the count for the whole transfer.
TEST(BundleTransferReport, EveryBundleShowsTheTransfersRestCallCount) {
    BundleOrgs orgs;
    const auto gold = classified({{"A", ""}});
    const auto silver = classified({{"B", ""}});
    const std::map<std::string, std::string> documents = {{"Gold", bundle_text(gold)},
                                                          {"Silver", bundle_text(silver)}};
    testing::hold_records_in_source(orgs, documents);
    orgs.gateway.on_write(creating());
    const auto outcomes = transfer_bundle_records(
        orgs.gateway, kSides, documents, [](std::string_view) {}, TransferCancel());
    ASSERT_TRUE(outcomes);
    ASSERT_EQ(outcomes->size(), 2u);
    for (const BundleTransferOutcome& outcome : *outcomes) {
        EXPECT_THAT(outcome.message, ::testing::StartsWith("ProductClassification: 1 created"))
            << outcome.bundle_name;
        EXPECT_THAT(outcome.message, ::testing::HasSubstr("REST calls in this transfer: 2"))
            << outcome.bundle_name;
        EXPECT_TRUE(outcome.succeeded);
    }
}

// report_bundle_transfer is called directly with hand-built statuses. Thirteen records fail, ten
// are listed, and the other three are counted as "(and 3 more)".
TEST(BundleTransferReport, ListsTenFailuresAndCountsTheRest) {
    ProductBundleDocument document;
    for (int i = 0; i < 12; ++i) {
        document.classifications.push_back({fmt::format("C{:02}", i), std::nullopt, {}});
    }
    // The field names in this schema entry are what the report lists under "fields left out".
    document.schema = {{"Product2", {}, {"A__c", "B__c"}, {"C__c"}}};
    // Kid is marked as a child bundle (true), and the report names it among child bundles
    // transferred as plain products.
    document.child_products = {{"Kid", true, std::nullopt, {}}};
    const std::map<std::string, std::string> documents = {{"Gold", bundle_text(document)},
                                                          {"Lost", "<nope"}};
    // The record set is built from both documents, including the one that cannot be read.
    const TransferRecordSet set = bundle_records_from_documents(documents);
    TransferRecord transfer;
    // The REST count is given directly here, and the report prints it as is.
    transfer.rest_call_count = 7;
    for (const BundleRecord& record : set.records) {
        if (record.key.object() == BundleObject::ProductClassification) {
            transfer.statuses.emplace(record.key, RecordNotSaved{"no"});
        }
    }
    transfer.statuses.emplace(BundleRecordKey::product("Kid"), RecordUpdated{});
    // The first list is reported as links repointed and counted by record; the second is reported
    // as links left out (unresolved).
    transfer.notes.link_notes[BundleRecordKey::product("Kid")] = {{"BasedOnId"}, {"X"}};
    // These fields appear in the report as left out because they are not updateable, qualified by
    // object.
    transfer.notes.fields_left_out[BundleRecordKey::product("Kid")] = {"Family"};
    // An outcome already present for Lost is left as it is; only Gold receives a new message.
    std::map<std::string, BundleTransferOutcome> outcomes = {
        {"Lost", BundleTransferOutcome{"Lost", "kept", false}}};
    // Empty schemas are passed here, and the report still lists all five objects as lacking the
    // key field.
    BundleObjectSchemas schemas;
    report_bundle_transfer(documents, set, schemas, transfer, outcomes);
    EXPECT_EQ(outcomes.at("Lost").message, "kept");
    EXPECT_EQ(outcomes.at("Gold").message,
              "Product2: 1 updated \u00b7 failed 13: ProductClassification C00 (no), "
              "ProductClassification C01 (no), ProductClassification C02 (no), "
              "ProductClassification C03 (no), ProductClassification C04 (no), "
              "ProductClassification C05 (no), ProductClassification C06 (no), "
              "ProductClassification C07 (no), ProductClassification C08 (no), "
              "ProductClassification C09 (no) (and 3 more) \u00b7 REST calls in this transfer: 7 "
              "\u00b7 keys not stamped: TarnwickExternalId__c is absent on ProductClassification, "
              "Product2, ProductComponentGroup, ProductRelatedComponent, PricebookEntry \u00b7 "
              "fields left out (not updateable): Product2.Family \u00b7 links repointed: "
              "Product2.BasedOnId on 1 record \u00b7 links left out (unresolved): Product2.X "
              "\u00b7 fields left out: Product2.A__c, Product2.B__c, Product2.C__c \u00b7 child "
              "bundles transferred as plain products: Kid");
}

} // namespace
} // namespace wrenfold::data
