#include "data/bundles/target_health_fix.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"
#include "support/scripted_record_gateway.h"

namespace wrenfold {
namespace {

// Answers each delete with the next scripted step; a missing step deletes every Id.
class DeletingGateway final : public testing::ScriptedRecordGateway {
public:
    using Step = std::function<RecordGatewayResult<std::vector<RecordSaveOutcome>>(
        std::span<const std::string> ids)>;

    std::vector<Step> steps;
    mutable std::vector<std::vector<std::string>> sent;

    RecordGatewayResult<std::vector<RecordSaveOutcome>>
    delete_records(std::string_view, std::span<const std::string> record_ids,
                   const CancelCheck&) const override {
        sent.emplace_back(record_ids.begin(), record_ids.end());
        if (sent.size() <= steps.size() && steps[sent.size() - 1]) {
            return steps[sent.size() - 1](record_ids);
        }
        return all_deleted(record_ids);
    }

    static std::vector<RecordSaveOutcome> all_deleted(std::span<const std::string> ids) {
        std::vector<RecordSaveOutcome> outcomes;
        for (const std::string& id : ids) {
            outcomes.push_back({id, true, {}});
        }
        return outcomes;
    }
};

std::vector<std::string> fix_ids(std::string_view prefix, std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 1; i <= count; ++i) {
        ids.push_back(fmt::format("{}{:015}", prefix, i));
    }
    return ids;
}

class TargetHealthFixTest : public ::testing::Test {
protected:
    DeletingGateway gateway;
    std::vector<std::string> reports;
    NeverCancelled never;
    TargetHealthFixRequest request{"dev", {}, "67.0"};

    std::expected<TargetHealthFixOutcome, FixCancelled> fix(const CancelCheck& cancel) {
        return fix_target_health(
            gateway, request, [this](std::string_view text) { reports.emplace_back(text); },
            cancel);
    }
    std::vector<std::size_t> chunk_sizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& chunk : gateway.sent) {
            sizes.push_back(chunk.size());
        }
        return sizes;
    }
};

TEST_F(TargetHealthFixTest, DeletesObjectByObjectInChunksOfTwoHundred) {
    const auto components = fix_ids("0dS", 2);
    const auto entries = fix_ids("01u", 450);
    request.record_ids_by_object = {{"ProductRelatedComponent", components},
                                    {"ProductSellingModelOption", {}},
                                    {"PricebookEntry", entries}};
    auto outcome = fix(never);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(reports, (std::vector<std::string>{"ProductRelatedComponent",
                                                 "ProductSellingModelOption", "PricebookEntry"}));
    EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{2, 200, 200, 50}));
    EXPECT_EQ(gateway.sent[1].front(), entries[0]);
    EXPECT_EQ(gateway.sent[3].back(), entries[449]);
    EXPECT_EQ(outcome->deleted, (std::map<std::string, std::uint64_t>{
                                    {"PricebookEntry", 450}, {"ProductRelatedComponent", 2}}));
    EXPECT_TRUE(outcome->refusals.empty());
}

TEST_F(TargetHealthFixTest, ACancellationSaysHowManyWentAndWhetherARequestWasInFlight) {
    request.record_ids_by_object = {{"PricebookEntry", fix_ids("01u", 450)}};
    int asked = 0;
    const testing::CancelWhen before_second([&asked] { return ++asked == 2; });
    EXPECT_EQ(fix(before_second), std::unexpected(FixCancelled{200, 450, 0}));
    EXPECT_EQ(chunk_sizes(), std::vector<std::size_t>{200});

    gateway.sent.clear();
    gateway.steps = {
        nullptr,
        [](std::span<const std::string>) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            return std::unexpected(RecordGatewayError::cancelled());
        }};
    EXPECT_EQ(fix(never), std::unexpected(FixCancelled{200, 450, 200}));
}

TEST_F(TargetHealthFixTest, AFailedRequestRefusesTheRestOfItsObjectAndTheNextObjectIsSent) {
    const auto entries = fix_ids("01u", 450);
    request.record_ids_by_object = {{"ProductRelatedComponent", fix_ids("0dS", 1)},
                                    {"PricebookEntry", entries},
                                    {"ProductSellingModelOption", fix_ids("0iO", 1)}};
    gateway.steps = {
        nullptr, nullptr,
        [](std::span<const std::string>) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            return std::unexpected(RecordGatewayError::failed("network down"));
        }};
    auto outcome = fix(never);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{1, 200, 200, 1}));
    EXPECT_EQ(outcome->refusals.size(), 250u);
    EXPECT_EQ(outcome->refusals.at(entries[200]), "network down");
    EXPECT_EQ(outcome->refusals.at(entries[449]), "network down");
    EXPECT_FALSE(outcome->refusals.contains(entries[199]));
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 200u);
    EXPECT_EQ(outcome->deleted.at("ProductSellingModelOption"), 1u);
}

TEST_F(TargetHealthFixTest, AnUnusableAnswerRefusesItsChunkAndTheNextChunkIsSent) {
    const auto entries = fix_ids("01u", 450);
    request.record_ids_by_object = {{"PricebookEntry", entries}};
    gateway.steps = {
        [](std::span<const std::string> ids)
            -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            auto outcomes = DeletingGateway::all_deleted(ids);
            outcomes.pop_back();
            return outcomes;
        },
        [](std::span<const std::string>) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            return std::unexpected(RecordGatewayError::unexpected_body(
                "The record delete request was answered with an unexpected body: the response "
                "carries 199 outcomes for 200 records."));
        }};
    auto outcome = fix(never);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(outcome->refusals.size(), 400u);
    EXPECT_EQ(outcome->refusals.at(entries[0]),
              "the target answered the delete request with an unexpected body");
    EXPECT_EQ(outcome->refusals.at(entries[399]),
              "the target answered the delete request with an unexpected body");
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 50u);
}

TEST_F(TargetHealthFixTest, RefusedRecordsAreNamedByTheIdSentWithTheFirstError) {
    const auto entries = fix_ids("01u", 3);
    request.record_ids_by_object = {{"PricebookEntry", entries}};
    gateway.steps = {
        [](std::span<const std::string>) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            return std::vector<RecordSaveOutcome>{
                {std::nullopt,
                 false,
                 {{"ENTITY_IS_DELETED", "entity is deleted", {}}, {"OTHER", "not shown", {}}}},
                {"01u000000000002", true, {}},
                {"something else", false, {}}};
        }};
    auto outcome = fix(never);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->refusals,
              (std::map<std::string, std::string>{
                  {entries[0], "ENTITY_IS_DELETED: entity is deleted"},
                  {entries[2], "the target refused the record without naming a reason"}}));
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 1u);
}

} // namespace
} // namespace wrenfold
