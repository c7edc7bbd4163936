// The target health fix through its real port, the CLI record gateway and the fake `sf`: each
// chunk of at most 200 records is read again, then deleted under the request's API version; a
// record the target refuses is named by the Id sent with the target's reason, and an answer that
// carries 199 outcomes for 200 Ids refuses that chunk alone while the next chunk is still sent.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "assembly/record_ports.h"
#include "cli/process_runner.h"
#include "data/bundles/target_health_fix.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

using testing::Json;

std::vector<std::string> entry_ids(std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 1; i <= count; ++i) {
        ids.push_back(fmt::format("01u{:012}AAA", i));
    }
    return ids;
}

// The Ids of a DELETE path ("…?ids=a,b&allOrNone=false").
std::vector<std::string> ids_of(const std::string& path) {
    const auto start = path.find("ids=") + 4;
    const auto end = path.find('&', start);
    std::vector<std::string> ids;
    std::string current;
    for (const char c : path.substr(start, end - start)) {
        if (c == ',') {
            ids.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    ids.push_back(current);
    return ids;
}

// Against both recorded CLI versions of the fake.
class TargetHealthFixCli : public ::testing::TestWithParam<std::string> {};

// The records as the target holds them when the fix reads them again: every one still points at
// a price book the target no longer has.
Json still_blocked(const std::vector<std::string>& ids) {
    Json records = Json::array();
    for (const std::string& id : ids) {
        records.push_back({{"attributes", {{"type", "PricebookEntry"}}},
                           {"Id", id},
                           {"Pricebook2Id", "01s000000000GONAAA"},
                           {"Pricebook2", nullptr}});
    }
    return {{"args_prefix", {"data", "query"}},
            {"args_containing", {"FROM PricebookEntry WHERE Id IN ("}},
            {"json", testing::sf_success(
                         {{"records", records}, {"totalSize", records.size()}, {"done", true}})}};
}

TargetHealthFixRequest entry_request(std::vector<std::string> ids) {
    return TargetHealthFixRequest{
        "tgt",
        {DeleteGroup{"PricebookEntry", std::move(ids), {{"Pricebook2Id", "Pricebook2"}}}},
        "67.0"};
}

// The DELETE calls among the calls made.
std::vector<testing::FakeSfCall> deletes_of(std::vector<testing::FakeSfCall> calls) {
    std::erase_if(calls, [](const testing::FakeSfCall& call) { return call.argv.at(0) == "data"; });
    return calls;
}

TEST_P(TargetHealthFixCli, DeletesInChunksAndRefusesOnlyTheChunkWithAnUnusableAnswer) {
    const auto ids = entry_ids(450);
    testing::FakeSf sf;
    sf.cli_version(GetParam());
    sf.add_rule(still_blocked(ids));
    sf.add_rule({{"args_prefix", {"api", "request", "rest"}},
                 {"times", 1},
                 {"composite_delete", {{"drop_last", true}}}});
    sf.add_rule({{"args_prefix", {"api", "request", "rest"}},
                 {"composite_delete",
                  {{"refuse", {{ids[300], {"ENTITY_IS_DELETED", "entity is deleted"}}}}}}});
    auto gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    const TargetHealthFixPort port = make_target_health_fix_port(
        RecordPortContext{nullptr, gateway, nullptr}, &fix_target_health);
    NeverCancelled never;
    auto outcome = port(entry_request(ids), never);
    ASSERT_TRUE(outcome);

    const auto calls = deletes_of(sf.calls());
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& call : calls) {
        const std::string& path = call.argv.at(3);
        EXPECT_TRUE(path.starts_with("/services/data/v67.0/composite/sobjects?ids=")) << path;
        EXPECT_TRUE(path.ends_with("&allOrNone=false")) << path;
        EXPECT_EQ(call.argv.at(5), "DELETE");
        sizes.push_back(ids_of(path).size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(ids_of(calls[1].argv.at(3)).front(), ids[200]);

    EXPECT_EQ(outcome->deleted, (std::map<std::string, std::uint64_t>{{"PricebookEntry", 249}}));
    EXPECT_EQ(outcome->refusals.size(), 201u);
    EXPECT_EQ(outcome->refusals.at(ids[0]),
              "the target answered the delete request with an unexpected body");
    EXPECT_EQ(outcome->refusals.at(ids[199]),
              "the target answered the delete request with an unexpected body");
    EXPECT_EQ(outcome->refusals.at(ids[300]), "ENTITY_IS_DELETED: entity is deleted");
}

TEST_P(TargetHealthFixCli, AFailedRequestRefusesTheRestOfTheObject) {
    const auto ids = entry_ids(250);
    testing::FakeSf sf;
    sf.cli_version(GetParam());
    sf.add_rule(still_blocked(ids));
    sf.add_rule({{"args_prefix", {"api", "request", "rest"}},
                 {"times", 1},
                 {"composite_delete", Json::object()}});
    sf.add_rule({{"args_prefix", {"api", "request", "rest"}}, {"sf_error", "expired_session"}});
    auto gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    const TargetHealthFixPort port = make_target_health_fix_port(
        RecordPortContext{nullptr, gateway, nullptr}, &fix_target_health);
    NeverCancelled never;
    auto outcome = port(entry_request(ids), never);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->deleted.at("PricebookEntry"), 200u);
    EXPECT_EQ(outcome->refusals.size(), 50u);
    EXPECT_TRUE(outcome->refusals.at(ids[200]).starts_with("Salesforce REST request failed on "))
        << outcome->refusals.at(ids[200]);
    EXPECT_EQ(outcome->refusals.at(ids[249]), outcome->refusals.at(ids[200]));
}

INSTANTIATE_TEST_SUITE_P(RecordedCliVersions, TargetHealthFixCli,
                         ::testing::ValuesIn(testing::kRecordedCliVersions));

} // namespace
} // namespace wrenfold
