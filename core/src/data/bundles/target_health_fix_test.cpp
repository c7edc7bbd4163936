/*
 * Tests fix_target_health against a scripted gateway. The gateway answers each re-read from sets
 * of repaired and gone Ids and each delete from per-call steps, and it records every query and
 * delete request. Each test fills request.groups, runs fix, and checks the chunk sizes sent, the
 * refusals and the per-object counts, or else the FixCancelled value. The helpers build
 * 18-character Ids from a prefix and a number, and pull the queried Ids back out of a query's IN
 * list.
 */
#include "data/bundles/target_health_fix.h"

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"
#include "support/scripted_record_gateway.h"

namespace wrenfold {
namespace {

// The quoted values of the query's "Id IN (...)" list (test Ids hold no quotes or commas).
std::vector<std::string> fix_queried_ids(std::string_view soql) {
    std::vector<std::string> ids;
    // Skips the 7 characters of "Id IN (" and cuts at the first ')'.
    std::string_view list = soql.substr(soql.find("Id IN (") + 7);
    list = list.substr(0, list.find(')'));
    // Each pair of quotes bounds one Id; the loop stops when no further opening quote is found.
    for (std::size_t at = list.find('\''); at != std::string_view::npos;) {
        const std::size_t end = list.find('\'', at + 1);
        ids.emplace_back(list.substr(at + 1, end - at - 1));
        at = list.find('\'', end + 1);
    }
    return ids;
}

// Answers each read of the records with the records as the target holds them now (every Id
// still points at a price book it lacks, unless repaired or gone) and each delete with the next
// scripted step; a missing step deletes every Id.
class DeletingGateway final : public testing::ScriptedRecordGateway {
public:
    using Step = std::function<RecordGatewayResult<std::vector<RecordSaveOutcome>>(
        std::span<const std::string> ids)>;

    // Indexed by delete call, the first call using steps[0]; an empty entry, or a call past the
    // end, deletes every Id.
    std::vector<Step> steps;
    // Ids whose re-read row has a resolved price book, which the fix must refuse as no longer
    // blocked.
    std::set<std::string> repaired;
    // Ids left out of re-read answers, which the fix must refuse as no longer in the target.
    std::set<std::string> gone;
    // Mutable because the const gateway methods record into them: each delete's Ids and each
    // query's text.
    mutable std::vector<std::vector<std::string>> sent;
    mutable std::vector<std::string> queries;

    DeletingGateway() {
        // Each queried Id that is not gone comes back with a Pricebook2Id whose Pricebook2 is
        // null, which the fix treats as still blocked.
        handle([this](std::string_view, std::string_view soql)
                   -> std::optional<RecordGatewayResult<std::vector<Json>>> {
            queries.emplace_back(soql);
            std::vector<Json> rows;
            for (const std::string& id : fix_queried_ids(soql)) {
                if (gone.contains(id)) {
                    continue;
                }
                Json row{
                    {"Id", id}, {"Pricebook2Id", "01s000000000000GON"}, {"Pricebook2", nullptr}};
                // A repaired row names a price book and carries it, so the reference resolves.
                if (repaired.contains(id)) {
                    row["Pricebook2Id"] = "01s000000000000001";
                    row["Pricebook2"] = Json{{"Id", "01s000000000000001"}};
                }
                rows.push_back(std::move(row));
            }
            return rows;
        });
    }

    RecordGatewayResult<std::vector<RecordSaveOutcome>>
    delete_records(std::string_view, std::span<const std::string> record_ids,
                   const CancelCheck&) const override {
        sent.emplace_back(record_ids.begin(), record_ids.end());
        // sent already holds this call, so call n uses steps[n - 1]; the size check keeps that
        // index in range.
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

// Pads the number to 15 digits, so prefix 01u and 1 give 01u000000000000001, an Id the fix sends.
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
    // Target username dev, no groups yet, API version 67.0; each test sets the groups.
    TargetHealthFixRequest request{"dev", {}, "67.0"};
    const std::vector<std::pair<std::string, std::string>> columns{{"Pricebook2Id", "Pricebook2"}};

    DeleteGroup group(std::string object, std::vector<std::string> ids) const {
        return DeleteGroup{std::move(object), std::move(ids), columns};
    }

    // Every progress report is kept in reports, in order.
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
    request.groups = {group("ProductRelatedComponent", components),
                      group("ProductSellingModelOption", {}), group("PricebookEntry", entries)};
    auto outcome = fix(never);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(reports, (std::vector<std::string>{"ProductRelatedComponent",
                                                 "ProductSellingModelOption", "PricebookEntry"}));
    // The 2 components go in one request, the empty group sends nothing, and the 450 entries split
    // into 200, 200 and 50.
    EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{2, 200, 200, 50}));
    // Each chunk is read again, with the columns the check used, right before its delete.
    ASSERT_EQ(gateway.queries.size(), 4u);
    EXPECT_TRUE(
        gateway.queries[1].starts_with("SELECT Id, Pricebook2Id, Pricebook2.Id FROM "
                                       "PricebookEntry WHERE Id IN ('01u000000000000001', "))
        << gateway.queries[1];
    EXPECT_EQ(gateway.sent[1].front(), entries[0]);
    EXPECT_EQ(gateway.sent[3].back(), entries[449]);
    // The empty group gets a progress report but no entry in deleted.
    EXPECT_EQ(outcome->deleted, (std::map<std::string, std::uint64_t>{
                                    {"PricebookEntry", 450}, {"ProductRelatedComponent", 2}}));
    EXPECT_TRUE(outcome->refusals.empty());
}

TEST_F(TargetHealthFixTest, ACancellationSaysHowManyWentAndWhetherARequestWasInFlight) {
    request.groups = {group("PricebookEntry", fix_ids("01u", 450))};
    // Turns true once the first delete is recorded. The check before the second chunk's read then
    // stops the run with 200 done of 450 and nothing in flight.
    const testing::CancelWhen before_second([this] { return gateway.sent.size() == 1; });
    EXPECT_EQ(fix(before_second), std::unexpected(FixCancelled{200, 450, 0}));
    EXPECT_EQ(chunk_sizes(), std::vector<std::size_t>{200});

    gateway.sent.clear();
    // The first call deletes all. The second answers cancelled, so its 200 Ids are reported in
    // flight and not counted as done.
    gateway.steps = {
        nullptr,
        [](std::span<const std::string>) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            return std::unexpected(RecordGatewayError::cancelled());
        }};
    EXPECT_EQ(fix(never), std::unexpected(FixCancelled{200, 450, 200}));
}

TEST_F(TargetHealthFixTest, AFailedRequestRefusesTheRestOfItsObjectAndTheNextObjectIsSent) {
    const auto entries = fix_ids("01u", 450);
    request.groups = {group("ProductRelatedComponent", fix_ids("0dS", 1)),
                      group("PricebookEntry", entries),
                      group("ProductSellingModelOption", fix_ids("0iO", 1))};
    // Call 3 is the second PricebookEntry chunk, entries 200 to 399.
    gateway.steps = {
        nullptr, nullptr,
        [](std::span<const std::string>) -> RecordGatewayResult<std::vector<RecordSaveOutcome>> {
            return std::unexpected(RecordGatewayError::failed("network down"));
        }};
    auto outcome = fix(never);
    ASSERT_TRUE(outcome);
    // No third entry chunk follows the failure, but the next object's single record is still sent.
    EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{1, 200, 200, 1}));
    // 200 from the failed chunk plus the 50 that were never sent.
    EXPECT_EQ(outcome->refusals.size(), 250u);
    EXPECT_EQ(outcome->refusals.at(entries[200]), "network down");
    EXPECT_EQ(outcome->refusals.at(entries[449]), "network down");
    EXPECT_FALSE(outcome->refusals.contains(entries[199]));
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 200u);
    EXPECT_EQ(outcome->deleted.at("ProductSellingModelOption"), 1u);
}

TEST_F(TargetHealthFixTest, AnUnusableAnswerRefusesItsChunkAndTheNextChunkIsSent) {
    const auto entries = fix_ids("01u", 450);
    request.groups = {group("PricebookEntry", entries)};
    // Step one answers 199 outcomes for 200 Ids, and step two an UnexpectedBody error. Both refuse
    // their chunk, and the third chunk of 50 is deleted.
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
    // Entries 0 to 399 are refused, 200 per chunk.
    EXPECT_EQ(outcome->refusals.size(), 400u);
    EXPECT_EQ(outcome->refusals.at(entries[0]),
              "the target answered the delete request with an unexpected body");
    EXPECT_EQ(outcome->refusals.at(entries[399]),
              "the target answered the delete request with an unexpected body");
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 50u);
}

TEST_F(TargetHealthFixTest, RefusedRecordsAreNamedByTheIdSentWithTheFirstError) {
    const auto entries = fix_ids("01u", 3);
    request.groups = {group("PricebookEntry", entries)};
    // Outcomes match by position. The first names no Id yet is keyed by entries[0]. The second's
    // Id differs from entries[1] but still counts as a delete. The third has no errors.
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
    // Only the first of several errors forms the reason, and a refusal with no errors gets the
    // generic text.
    EXPECT_EQ(outcome->refusals,
              (std::map<std::string, std::string>{
                  {entries[0], "ENTITY_IS_DELETED: entity is deleted"},
                  {entries[2], "the target refused the record without naming a reason"}}));
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 1u);
}

TEST_F(TargetHealthFixTest, RecordsRepairedOrGoneSinceTheCheckAreNotDeleted) {
    const auto entries = fix_ids("01u", 4);
    request.groups = {
        group("PricebookEntry", {entries[0], entries[1], "01u-not-an-id", entries[2], entries[3]})};
    // entries[1] reads back repaired and entries[2] not at all, so only entries 0 and 3 are
    // deleted.
    gateway.repaired = {entries[1]};
    gateway.gone = {entries[2]};
    auto outcome = fix(never);
    ASSERT_TRUE(outcome);
    // The malformed Id is refused alone; the read goes out for the others.
    ASSERT_EQ(gateway.queries.size(), 1u);
    EXPECT_EQ(fix_queried_ids(gateway.queries[0]),
              (std::vector<std::string>{entries[0], entries[1], entries[2], entries[3]}));
    EXPECT_EQ(gateway.sent, (std::vector<std::vector<std::string>>{{entries[0], entries[3]}}));
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 2u);
    EXPECT_EQ(
        outcome->refusals,
        (std::map<std::string, std::string>{
            {"01u-not-an-id", "not deleted: the record id does not look like a Salesforce id"},
            {entries[1], "not deleted: the record no longer points at a record the target "
                         "does not have"},
            {entries[2], "not deleted: the record is no longer in the target"}}));

    // Nothing left to delete: no delete request at all.
    gateway.sent.clear();
    // With entries 0, 1 and 3 repaired and entries[2] still gone, the re-read leaves nothing
    // blocked.
    gateway.repaired = {entries[0], entries[1], entries[3]};
    outcome = fix(never);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(gateway.sent.empty());
    EXPECT_TRUE(outcome->deleted.empty());
}

TEST_F(TargetHealthFixTest, AFailedReadDeletesNothingOfItsChunk) {
    const auto entries = fix_ids("01u", 250);
    request.groups = {group("PricebookEntry", entries)};
    // Only the first read fails; later reads report every Id as pointing at a missing price book.
    int reads = 0;
    // The test's expectations rely on this handler answering the reads instead of the
    // constructor's one.
    gateway.handle([&](std::string_view, std::string_view soql)
                       -> std::optional<RecordGatewayResult<std::vector<Json>>> {
        if (++reads == 1) {
            return std::unexpected(RecordGatewayError::failed("query refused"));
        }
        std::vector<Json> rows;
        for (const std::string& id : fix_queried_ids(soql)) {
            rows.push_back(Json{{"Id", id}, {"Pricebook2Id", "01sGONE"}, {"Pricebook2", nullptr}});
        }
        return rows;
    });
    auto outcome = fix(never);
    ASSERT_TRUE(outcome);
    // The first 200 are refused with the read's error text and never sent; the remaining 50 are
    // deleted.
    EXPECT_EQ(chunk_sizes(), std::vector<std::size_t>{50});
    EXPECT_EQ(outcome->refusals.size(), 200u);
    EXPECT_EQ(outcome->refusals.at(entries[0]), "query refused");
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 50u);

    // A cancelled read leaves nothing in flight.
    gateway.sent.clear();
    // Every read now answers cancelled, so the run stops at the first chunk with 0 done of 250 and
    // no delete sent.
    gateway.handle([](std::string_view,
                      std::string_view) -> std::optional<RecordGatewayResult<std::vector<Json>>> {
        return std::unexpected(RecordGatewayError::cancelled());
    });
    EXPECT_EQ(fix(never), std::unexpected(FixCancelled{0, 250, 0}));
    EXPECT_TRUE(gateway.sent.empty());
}

} // namespace
} // namespace wrenfold
