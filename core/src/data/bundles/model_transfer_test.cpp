/*
 * Tests of the constraint model transfer and its tag step, run against a scripted record gateway
 * that answers queries given by their text, keeps each write as a line of text, and can make a
 * numbered call answer cancelled, either before or while its `sf` runs. ModelOrg sets up one
 * source model and a target that already holds the set, the product and both versions. Each test
 * changes that script, runs the transfer, then checks the row's note, its success flag and the
 * writes kept. A cancel reaches the code in two ways: through `cancel_at_call` on the gateway, or
 * through a ModelCancel flag that a gateway callback sets partway through. The last tests call the
 * tag step, the note renderer and the body builder on their own.
 */
#include "data/bundles/model_transfer.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted_record_gateway.h"

namespace wrenfold {
namespace {

using data::ConstraintModelDocument;
using data::ConstraintModelTag;

// A CancelCheck that answers with a plain flag. Most tests pass a fresh one that never cancels.
// The others keep one instance and set its flag from inside a gateway callback, so the cancel
// arrives at a chosen point in the run.
class ModelCancel final : public CancelCheck {
public:
    bool is_cancelled() const override { return flag; }
    bool flag = false;
};

// The scripted answers are keyed by these query texts. If the transfer changes a query, the
// matching text here must change with it.
constexpr const char* kSetQuery =
    "SELECT Id FROM ExpressionSet WHERE ApiName = 'Rules' AND UsageType = 'Constraint'";
// Only Gold is in the IN list because the fixture's single tag addresses only that product.
constexpr const char* kProductQuery = "SELECT Id, Name FROM Product2 WHERE Name IN ('Gold')";
// ModelOrg never answers this query, so the target starts with no tags and Fast is created. The
// rerun test answers it with the same three texts, so Fast counts as already present.
constexpr const char* kTagsQuery = "SELECT ReferenceObjectId, ConstraintModelTag, "
                                   "ConstraintModelTagType FROM ExpressionSetConstraintObj WHERE "
                                   "ExpressionSetId = '9QMSET'";
// The ids returned here (9QD1, 9QD2) are the keys for the target's model texts that
// `gateway.model` sets.
constexpr const char* kDefinitionQuery =
    "SELECT Id, DeveloperName FROM ExpressionSetDefinitionVersion WHERE "
    "ExpressionSetDefinition.DeveloperName = 'Rules'";
// The version listing gives each version's IsActive value. The activation step decides from it
// which version to deactivate before it switches.
constexpr const char* kVersionQuery =
    "SELECT Id, ApiName, IsActive FROM ExpressionSetVersion WHERE ExpressionSet.ApiName = 'Rules'";

// Builds a Product tag that names its product under the "product" key. The last member is left
// empty.
ConstraintModelTag product_tag(std::string tag, std::string product) {
    return ConstraintModelTag{"Product", std::move(tag), {{"product", std::move(product)}}, {}};
}

// Model Rules: versions Rules_V1 (Draft) and Rules_V2 (Active, model text "new"), a tag on
// product Gold. The target holds the set, Gold, both versions (V1 active, texts "v1" and "old").
struct ModelOrg {
    ConstraintModelDocument document;
    testing::ScriptedRecordGateway gateway;

    // The target text of 9QD1 is "v1", the same as Rules_V1's source text, so it counts as
    // unchanged. 9QD2 holds "old" against the source "new", so it is written. That gives the "1
    // written, 1 unchanged" of the first test.
    ModelOrg() {
        document.versions = {{"Rules_V1", "Draft", "", "v1"}, {"Rules_V2", "Active", "", "new"}};
        document.tags = {product_tag("Fast", "Gold")};
        // 9QMSET becomes the ExpressionSetId of each tag write and the filter in kTagsQuery.
        gateway.answer(kSetQuery, {Json{{"Id", "9QMSET"}}});
        gateway.answer(kProductQuery, {Json{{"Id", "01tGOLD"}, {"Name", "Gold"}}});
        gateway.answer(kDefinitionQuery, {Json{{"Id", "9QD1"}, {"DeveloperName", "Rules_V1"}},
                                          Json{{"Id", "9QD2"}, {"DeveloperName", "Rules_V2"}}});
        gateway.answer(kVersionQuery,
                       {Json{{"Id", "9QV1"}, {"ApiName", "Rules_V1"}, {"IsActive", true}},
                        Json{{"Id", "9QV2"}, {"ApiName", "Rules_V2"}, {"IsActive", false}}});
        gateway.model("9QD1", "v1").model("9QD2", "old");
        // Every record in a batch succeeds with the id "0mE", so every tag sent counts as created.
        gateway.on_write([](RecordWriteKind, std::span<const Json> records)
                             -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            return std::vector<RecordSaveOutcome>(records.size(),
                                                  RecordSaveOutcome{"0mE", true, {}});
        });
        gateway.on_model_update([](std::string_view) -> RecordGatewayResult<void> { return {}; });
        gateway.on_activation([](std::string_view) -> RecordGatewayResult<void> { return {}; });
    }

    // Serializes the document as the only model, named Rules. Progress names are collected but not
    // checked.
    std::vector<ModelTransferResult> run(const CancelCheck& cancel) {
        std::vector<std::string> progress;
        return transfer_constraint_models(
            gateway, "tgt", {{"Rules", data::write_constraint_model_document(document)}},
            [&](std::string_view name) { progress.emplace_back(name); }, cancel);
    }
};

// The eleven REST calls are, in order: set, product look-up, existing tags, tag write, definition
// versions, the two texts, the write of V2, version listing, deactivation and activation.
TEST(ConstraintModelTransfer, WritesTagsThenChangedTextsThenSwitchesTheActiveVersion) {
    ModelOrg org;
    const auto rows = org.run(ModelCancel());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].note,
              "Tags: 1 created, 0 already present, 0 without addressee in the target, 0 skipped. "
              "CML: 1 written, 1 unchanged, 0 refused. Activated in the target; Rules_V1 "
              "deactivated. REST calls in this transfer: 11.");
    EXPECT_TRUE(rows[0].success);
    // The kept writes show the order: the tag POST first, then only the changed text, then the
    // deactivation of V1 before the activation of V2.
    EXPECT_EQ(org.gateway.writes(),
              (std::vector<std::string>{
                  R"(POST {"attributes":{"type":"ExpressionSetConstraintObj"},)"
                  R"("ExpressionSetId":"9QMSET","ReferenceObjectId":"01tGOLD",)"
                  R"("ConstraintModelTag":"Fast","ConstraintModelTagType":"Product"})",
                  "CML 9QD2 new", "IsActive 9QV1 false", "IsActive 9QV2 true"}));
}

// Seven calls are made: set, product, existing tags, definitions, two texts and the version
// listing. No write or activation follows, because each step finds the target already in place.
TEST(ConstraintModelTransfer, ARerunOverAModelInPlaceWritesNothing) {
    ModelOrg org;
    org.gateway.answer(kTagsQuery, {Json{{"ReferenceObjectId", "01tGOLD"},
                                         {"ConstraintModelTag", "Fast"},
                                         {"ConstraintModelTagType", "Product"}}});
    org.gateway.model("9QD2", "new");
    org.gateway.answer(kVersionQuery,
                       {Json{{"Id", "9QV2"}, {"ApiName", "Rules_V2"}, {"IsActive", true}}});
    // A second tag with the same three texts: the document keeps distinct tags only.
    org.document.tags.push_back(product_tag("Fast", "Gold"));
    const auto rows = org.run(ModelCancel());
    EXPECT_EQ(rows[0].note,
              "Tags: 0 created, 1 already present, 0 without addressee in the target, 0 skipped. "
              "CML: 0 written, 2 unchanged, 0 refused. Already active in the target. REST calls "
              "in this transfer: 7.");
    EXPECT_TRUE(rows[0].success);
    EXPECT_TRUE(org.gateway.writes().empty());
}

TEST(ConstraintModelTransfer, EachCancellationPointHasItsText) {
    struct Case {
        std::size_t call; // the gateway call that answers cancelled
        std::string note;
        bool success = false; // a cancelled activation alone leaves the model's success
        bool started = false; // the cancel stopped `sf` while it ran, rather than before it
    };
    // This text alone says that a tag write may still be applied. It is used only when call 4, the
    // tag write, was cut off while its `sf` ran.
    const std::string tags_cut_off =
        "The transfer was cancelled during the tags: the tags of Rules being created may have "
        "been sent and may still be applied; CML and activation were not attempted.";
    // Calls: 1 set, 2 product look-up, 3 existing tags, 4 tag write, 5 definition versions,
    // 6 and 7 texts, 8 write of V2, 9 version listing, 10 deactivation, 11 activation. Only a
    // write whose `sf` ran may have reached the org: a cut-off read, or a write the cancel kept
    // from starting, has the texts of a cancel seen by the check before it.
    const std::vector<Case> cases = {
        {1, "The transfer was cancelled before this model's tags, CML and activation."},
        {2, "The transfer was cancelled during the tags; CML and activation were not attempted."},
        {2, "The transfer was cancelled during the tags; CML and activation were not attempted.",
         false, true},
        {4, "The transfer was cancelled during the tags; CML and activation were not attempted."},
        {4, tags_cut_off + " REST calls in this transfer: 4.", false, true},
        {5, "The transfer was cancelled after the tags; CML and activation were not attempted."},
        {7, "The transfer was cancelled during the CML; activation was not attempted.", false,
         true},
        {8, "The transfer was cancelled during the CML; activation was not attempted."},
        {8,
         "Tags: 1 created, 0 already present, 0 without addressee in the target, 0 skipped. "
         "CML: 0 written, 1 unchanged, 0 refused. The transfer was cancelled during the CML: the "
         "CML of Rules_V2 may have been sent and may still be applied; activation was not "
         "attempted. REST calls in this transfer: 8.",
         false, true},
        {9,
         "Tags: 1 created, 0 already present, 0 without addressee in the target, 0 skipped. "
         "CML: 1 written, 1 unchanged, 0 refused. The transfer was cancelled after the CML; "
         "activation was not attempted. REST calls in this transfer: 9.",
         true},
        {10,
         "Tags: 1 created, 0 already present, 0 without addressee in the target, 0 skipped. "
         "CML: 1 written, 1 unchanged, 0 refused. Activation cancelled: Rules_V1 is still "
         "active. REST calls in this transfer: 10.",
         true},
        {10,
         "Tags: 1 created, 0 already present, 0 without addressee in the target, 0 skipped. "
         "CML: 1 written, 1 unchanged, 0 refused. Activation cancelled: the request to "
         "deactivate Rules_V1 may have been sent and may still be applied; Rules_V2 was not "
         "activated — check which version of Rules is active in Setup. REST calls in this "
         "transfer: 10.",
         false, true},
    };
    // Cases run one by one, each on a fresh org, so no scripted state carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("call {}, {}", c.call, c.started ? "started" : "not started"));
        ModelOrg org;
        org.gateway.cancel_at_call(c.call, c.started);
        // Zeta holds the same document and sorts after Rules, so it is always the second row. It
        // checks that every model after the cancel gets the "cancelled before" row.
        std::map<std::string, std::string> models = {
            {"Rules", data::write_constraint_model_document(org.document)},
            {"Zeta", data::write_constraint_model_document(org.document)}};
        // The ModelCancel passed here never fires. Each cancel in this test comes from
        // `cancel_at_call`.
        const auto rows = transfer_constraint_models(
            org.gateway, "tgt", models, [](std::string_view) {}, ModelCancel());
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].note, c.note);
        EXPECT_EQ(rows[0].success, c.success);
        EXPECT_EQ(rows[1].note,
                  "The transfer was cancelled before this model's tags, CML and activation.");
    }
}

// 201 tags go out in two writes; the cancel lands during the second. The first write's tags are
// in the org: the note keeps their count when the second write may have been sent too.
TEST(ConstraintModelTransfer, ACutOffTagWriteKeepsTheTagsCreatedBeforeIt) {
    // Both forms cancel the same call, the second tag write. Only the started form may have sent
    // it, so only that form reports the 200 tags of the first write.
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "not started");
        ModelOrg org;
        org.document.tags.clear();
        for (int i = 0; i < 201; ++i) {
            org.document.tags.push_back(product_tag(fmt::format("T{}", i), "Gold"));
        }
        // Calls: 1 set, 2 product look-up, 3 existing tags, 4 and 5 the tag writes.
        org.gateway.cancel_at_call(5, started);
        const auto rows = org.run(ModelCancel());
        EXPECT_EQ(rows[0].note,
                  started ? "Tags: 200 created before the cancel. The transfer was cancelled "
                            "during the tags: the tags of Rules being created may have been sent "
                            "and may still be applied; CML and activation were not attempted. "
                            "REST calls in this transfer: 5."
                          : "The transfer was cancelled during the tags; CML and activation were "
                            "not attempted.");
        EXPECT_FALSE(rows[0].success);
        // Two writes are kept either way, so the gateway records a write even when the cancel kept
        // it from starting.
        EXPECT_EQ(org.gateway.writes().size(), 2u);
    }
}

// A write the cancel cut off may still be applied by the org; a cancel seen between the two
// writes knows that the deactivation was applied and the activation never sent.
TEST(ConstraintModelTransfer, ACancelDuringAnActivationWriteSaysWhatMayStillBeApplied) {
    // Each case sets which version is active before the switch, which call is cancelled and how,
    // and whether the activation callback raises the ModelCancel flag.
    struct Case {
        std::string name;
        bool v1_active;             // Rules_V1 is the target's active version before the switch
        std::size_t cancelled_call; // the gateway call that answers cancelled, 0 for none
        bool started;               // that call's `sf` was running when the cancel stopped it
        bool cancel_after_deactivation;
        std::string text;
        std::vector<std::string> writes;
        bool success = false;
    };
    // With V1 active, call 10 is the deactivation and call 11 the activation. With no version
    // active, call 10 is the activation. Success stays true only where no active version may have
    // been lost.
    const std::vector<Case> cases = {
        {"the deactivation is cut off while sf runs",
         true,
         10,
         true,
         false,
         "Activation cancelled: the request to deactivate Rules_V1 may have been sent and may "
         "still be applied; Rules_V2 was not activated — check which version of Rules is active "
         "in Setup.",
         {"IsActive 9QV1 false"}},
        {"the deactivation is cancelled before sf starts",
         true,
         10,
         false,
         false,
         "Activation cancelled: Rules_V1 is still active.",
         {"IsActive 9QV1 false"},
         true},
        {"the activation is cut off while sf runs after the deactivation",
         true,
         11,
         true,
         false,
         "Activation cancelled after Rules_V1 was deactivated; the request to activate Rules_V2 "
         "may have been sent and may still be applied — check in Setup that a version of Rules "
         "is active.",
         {"IsActive 9QV1 false", "IsActive 9QV2 true"}},
        {"the activation is cancelled before sf starts after the deactivation",
         true,
         11,
         false,
         false,
         "Activation cancelled after Rules_V1 was deactivated; no version of Rules is active now "
         "— activate one in Setup.",
         {"IsActive 9QV1 false", "IsActive 9QV2 true"}},
        {"the activation is cut off while sf runs with no version active before",
         false,
         10,
         true,
         false,
         "Activation cancelled: the request to activate Rules_V2 may have been sent and may "
         "still be applied.",
         {"IsActive 9QV2 true"},
         true},
        {"the activation is cancelled before sf starts with no version active before",
         false,
         10,
         false,
         false,
         "Activation cancelled: no version of Rules was activated.",
         {"IsActive 9QV2 true"},
         true},
        {"the cancel comes between the two writes",
         true,
         0,
         false,
         true,
         "Activation cancelled after Rules_V1 was deactivated; no version of Rules is active now "
         "— activate one in Setup.",
         {"IsActive 9QV1 false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelOrg org;
        ModelCancel cancel;
        // This replaces the fixture's version listing, so V1's IsActive value comes from the case.
        org.gateway.answer(
            kVersionQuery,
            {Json{{"Id", "9QV1"}, {"ApiName", "Rules_V1"}, {"IsActive", c.v1_active}},
             Json{{"Id", "9QV2"}, {"ApiName", "Rules_V2"}, {"IsActive", false}}});
        org.gateway.cancel_at_call(c.cancelled_call, c.started);
        // This callback sees every activation write. For the "between the two writes" case it
        // raises the flag during the deactivation, so the check before the activation stops it.
        org.gateway.on_activation([&](std::string_view) -> RecordGatewayResult<void> {
            cancel.flag = c.cancel_after_deactivation;
            return {};
        });
        std::map<std::string, std::string> models = {
            {"Rules", data::write_constraint_model_document(org.document)},
            {"Zeta", data::write_constraint_model_document(org.document)}};
        const auto rows = transfer_constraint_models(
            org.gateway, "tgt", models, [](std::string_view) {}, cancel);
        ASSERT_EQ(rows.size(), 2u);
        // The substring is bounded by " 0 refused. " and " REST calls", so it pins the exact
        // activation text between the CML tally and the call count.
        EXPECT_THAT(rows[0].note, ::testing::HasSubstr(" 0 refused. " + c.text + " REST calls"));
        EXPECT_EQ(rows[0].success, c.success);
        std::vector<std::string> activations;
        for (const std::string& write : org.gateway.writes()) {
            if (write.starts_with("IsActive")) {
                activations.push_back(write);
            }
        }
        EXPECT_EQ(activations, c.writes);
        // Nothing more is sent once the activation was cancelled.
        EXPECT_EQ(rows[1].note,
                  "The transfer was cancelled before this model's tags, CML and activation.");
    }
}

TEST(ConstraintModelTransfer, AFailedActivationFailsTheModelAndActivatesTheOldVersionAgain) {
    struct Case {
        std::string name;
        // The callback receives the version id and the requested value joined by a space, for
        // example "9QV1 false". A refusal is keyed by that pair.
        std::set<std::string> refused; // "{version id} {active}" writes the target refuses
        std::string text;
        std::vector<std::string> writes; // the activation writes, in order
        std::size_t cancelled_call = 0;  // the gateway call that answers cancelled, if any
        bool started = false;            // that call's `sf` was running when the cancel came
    };
    // After a refused activation of V2, the code sends a third write to make V1 active again,
    // which is call 12. A refused deactivation sends nothing more, because V1 never stopped being
    // active.
    const std::vector<Case> cases = {
        {"the deactivation is refused",
         {"9QV1 false"},
         "Activation failed: Rules_V1 could not be deactivated (HTTP 400); Rules_V1 is still "
         "active.",
         {"IsActive 9QV1 false"}},
        {"the activation is refused",
         {"9QV2 true"},
         "Activation failed: Rules_V2 could not be activated (HTTP 400); Rules_V1 is active "
         "again. REST calls in this transfer: 12.",
         {"IsActive 9QV1 false", "IsActive 9QV2 true", "IsActive 9QV1 true"}},
        {"the old version cannot be activated again",
         {"9QV2 true", "9QV1 true"},
         "Activation failed: Rules_V2 could not be activated (HTTP 400); no version of Rules is "
         "active now — activate one in Setup. (Rules_V1 could not be activated again: HTTP "
         "400) REST calls in this transfer: 12.",
         {"IsActive 9QV1 false", "IsActive 9QV2 true", "IsActive 9QV1 true"}},
        {"the cancel cuts off the request to activate the old version again while sf runs",
         {"9QV2 true"},
         "Activation failed: Rules_V2 could not be activated (HTTP 400); the request to make "
         "Rules_V1 active again may have been sent when the transfer was cancelled and may still "
         "be applied. REST calls in this transfer: 12.",
         {"IsActive 9QV1 false", "IsActive 9QV2 true", "IsActive 9QV1 true"},
         12,
         true},
        {"the cancel keeps sf from starting with the request to activate the old version again",
         {"9QV2 true"},
         "Activation failed: Rules_V2 could not be activated (HTTP 400); no version of Rules is "
         "active now — activate one in Setup. REST calls in this transfer: 12.",
         {"IsActive 9QV1 false", "IsActive 9QV2 true", "IsActive 9QV1 true"},
         12},
    };
    // Cases without a cancel leave `cancelled_call` at 0, the value that the activation test
    // documents as none.
    for (const Case& c : cases) {
        ModelOrg org;
        org.gateway.cancel_at_call(c.cancelled_call, c.started);
        // Any write listed in `refused` fails with HTTP 400. Every other activation write
        // succeeds.
        org.gateway.on_activation([&](std::string_view id) -> RecordGatewayResult<void> {
            if (c.refused.contains(std::string(id))) {
                return std::unexpected(RecordGatewayError::failed("HTTP 400"));
            }
            return {};
        });
        const auto rows = org.run(ModelCancel());
        EXPECT_THAT(rows[0].note, ::testing::HasSubstr(c.text)) << c.name;
        EXPECT_FALSE(rows[0].success) << c.name;
        std::vector<std::string> activations;
        for (const std::string& write : org.gateway.writes()) {
            if (write.starts_with("IsActive")) {
                activations.push_back(write);
            }
        }
        EXPECT_EQ(activations, c.writes) << c.name;
    }
}

// The flag rises while the refused activation is being answered. Because of that, the attempt to
// make V1 active again is never sent, the count stops at 11, and no version is left active.
TEST(ConstraintModelTransfer, ACancelAfterARefusedActivationSendsNothingMore) {
    ModelOrg org;
    ModelCancel cancel;
    org.gateway.on_activation([&](std::string_view id) -> RecordGatewayResult<void> {
        if (id == "9QV2 true") {
            cancel.flag = true; // the user cancels while the refused request is answered
            return std::unexpected(RecordGatewayError::failed("HTTP 400"));
        }
        return {};
    });
    const auto rows = org.run(cancel);
    EXPECT_THAT(rows[0].note, ::testing::HasSubstr("Activation failed: Rules_V2 could not be "
                                                   "activated (HTTP 400); no version of Rules is "
                                                   "active now — activate one in Setup. REST "
                                                   "calls in this transfer: 11."));
    // The refused activation is the last write: no restore of V1 follows it.
    EXPECT_EQ(org.gateway.writes().back(), "IsActive 9QV2 true");
}

TEST(ConstraintModelTransfer, AnEmptySourceTextNeverOverwritesTheTarget) {
    ModelOrg org;
    // Both source versions carry empty text.
    org.document.versions = {{"Rules_V1", "Draft", "", ""}, {"Rules_V2", "Active", "", ""}};
    // 9QD1 has no text in the target. Against the empty source text it counts as unchanged. 9QD2
    // keeps "old" and is counted as refused, so the model fails and no CML write is sent.
    org.gateway.model("9QD1", std::nullopt);
    const auto rows = org.run(ModelCancel());
    EXPECT_THAT(rows[0].note,
                ::testing::HasSubstr("CML: 0 written, 1 unchanged, 1 refused (Rules_V2 → the "
                                     "source version carries no model text; the target's text "
                                     "was kept)."));
    EXPECT_FALSE(rows[0].success);
    for (const std::string& write : org.gateway.writes()) {
        EXPECT_FALSE(write.starts_with("CML")) << write;
    }
}

// Five tags, each taking a different path: a component, a product named through productBundle, a
// product name held by two target records, a tag with no product under its keys, and an unknown
// tag type.
TEST(ConstraintModelTags, AddresseesLookUpsAndDecisions) {
    testing::ScriptedRecordGateway gateway;
    // The product look-up lists each name once and in sorted order.
    gateway.answer("SELECT Id, Name FROM Product2 WHERE Name IN ('Dup', 'Gold')",
                   {Json{{"Id", "01tA"}, {"Name", "Dup"}}, Json{{"Id", "01tB"}, {"Name", "Dup"}},
                    Json{{"Id", "01tG"}, {"Name", "Gold"}}});
    // The target's only component under Gold sits in group Core, while the component tag names no
    // group. The outcome lists that tag as without addressee.
    gateway.answer("SELECT Id, ParentProduct.Name, ProductComponentGroup.Name, ChildProduct.Name, "
                   "ChildProductClassification.Code FROM ProductRelatedComponent WHERE "
                   "ParentProduct.Name IN ('Gold')",
                   {Json{{"Id", "0dS1"},
                         {"ParentProduct", {{"Name", "Gold"}}},
                         {"ProductComponentGroup", {{"Name", "Core"}}},
                         {"ChildProduct", {{"Name", "RAM"}}}}});
    std::size_t written = 0;
    // Each call returns a single failed outcome that has no id and no errors. The one record sent,
    // the tag on product p, gets the "without naming a reason" entry.
    gateway.on_write(
        [&](RecordWriteKind,
            std::span<const Json> records) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            written += records.size();
            return std::vector<RecordSaveOutcome>{RecordSaveOutcome{std::nullopt, false, {}}};
        });
    const std::vector<ConstraintModelTag> tags = {
        ConstraintModelTag{
            "Component", "c", {{"productBundle", "Gold"}, {"childProduct", "RAM"}}, {}},
        ConstraintModelTag{"Product", "p", {{"productBundle", "Gold"}}, {}},
        product_tag("d", "Dup"),
        ConstraintModelTag{"Product", "u", {}, std::string("Missing")},
        ConstraintModelTag{"Odd", "o", {{"color", "red"}}, {}},
    };
    ModelTransferTally tally;
    const auto outcome = transfer_model_tags(gateway, "tgt", "9QM", tags, tally, ModelCancel());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->without_addressee,
              (std::vector<TransferNotePair>{{"Component c", "component Gold / RAM"}}));
    // The order shown here is tags unresolved in the source first, then the ambiguous target
    // product, then the write refusal.
    EXPECT_EQ(outcome->skipped,
              (std::vector<TransferNotePair>{
                  {"Product u", "unresolved in the source"},
                  {"Odd o", "unrecognized addressee"},
                  {"Product d", "ambiguous product Dup in the target"},
                  {"Product p", "the target refused the record without naming a reason"}}));
    EXPECT_EQ(written, 1u);
    // The four calls are the product look-up, the component look-up, the existing tags and the one
    // write.
    EXPECT_EQ(tally.rest_calls, 4u); // two look-ups, the existing tags, one write
}

// The existing-tags query is not answered, so all 201 tags are pending. They go out in batches of
// at most 200, and `created` adds up both batches.
TEST(ConstraintModelTags, TwoHundredAndOnePendingTagsGoInTwoWrites) {
    testing::ScriptedRecordGateway gateway;
    gateway.answer("SELECT Id, Name FROM Product2 WHERE Name IN ('Gold')",
                   {Json{{"Id", "01tG"}, {"Name", "Gold"}}});
    std::vector<std::size_t> sizes;
    gateway.on_write(
        [&](RecordWriteKind,
            std::span<const Json> records) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            sizes.push_back(records.size());
            return std::vector<RecordSaveOutcome>(records.size(), RecordSaveOutcome{"x", true, {}});
        });
    std::vector<ConstraintModelTag> tags;
    for (int i = 0; i < 201; ++i) {
        tags.push_back(product_tag(fmt::format("t{}", i), "Gold"));
    }
    ModelTransferTally tally;
    const auto outcome = transfer_model_tags(gateway, "tgt", "9QM", tags, tally, ModelCancel());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 1}));
    EXPECT_EQ(outcome->created, 201u);
}

// With eleven pairs, V0 to V9 are shown and the eleventh is counted as "and 1 more".
TEST(ConstraintModelTransfer, NotePairsShowTenAndCountTheRest) {
    std::vector<TransferNotePair> pairs;
    for (int i = 0; i < 11; ++i) {
        pairs.push_back({fmt::format("V{}", i), "r"});
    }
    EXPECT_THAT(render_note_pairs(pairs), ::testing::StartsWith("V0 → r; V1 → r"));
    EXPECT_THAT(render_note_pairs(pairs), ::testing::EndsWith("V9 → r; and 1 more"));
    // The two bytes of "hi" encode to the four Base64 characters "aGk=", with one padding sign,
    // inside the compact one-member object.
    EXPECT_EQ(constraint_model_body("hi"), R"({"ConstraintModel":"aGk="})");
}

} // namespace
} // namespace wrenfold
