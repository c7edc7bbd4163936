// Encoding of a large review screen, done again on every state change: the tree the wire
// serializes, that tree serialized as the writer thread does, and the direct compact text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/comparison_session.h"
#include "protocol/state_encoding.h"

namespace {

using namespace wrenfold;

constexpr std::size_t kRows = 20000;

// A realistic mix: custom fields with differences, Apex classes, flows, a few blocked rows and
// record bundles; every tenth row depends on the previous one.
SharedSnapshot large_review_screen() {
    std::vector<ComparisonRow> rows;
    rows.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        ComparisonRow row;
        switch (i % 4) {
        case 0:
            row.key = {MetadataType::CustomField, "Account_" + std::to_string(i / 100) +
                                                      "__c.Field_" + std::to_string(i) + "__c"};
            row.change = RowChange::Update;
            row.attribute_differences = {{"Label", "Old label " + std::to_string(i), "New label"},
                                         {"Length", "255", std::nullopt}};
            break;
        case 1:
            row.key = {MetadataType::ApexClass, "Service_" + std::to_string(i)};
            row.change = RowChange::Add;
            row.body_changed = true;
            break;
        case 2:
            row.key = {MetadataType::Flow, "Flow_" + std::to_string(i)};
            row.change = RowChange::NoChange;
            break;
        default:
            row.key = {MetadataType::ProductBundle, "Bundle_" + std::to_string(i)};
            row.change = RowChange::Add;
            row.scope = DeployScope::Records;
            break;
        }
        row.deployable = i % 50 != 0;
        if (!row.deployable) {
            row.block_reason = "Target object is missing";
        }
        rows.push_back(std::move(row));
    }
    auto session = std::make_shared<ComparisonSession>(1, nullptr, rows);
    OrgSummary source;
    source.alias = "dev";
    OrgSummary target;
    target.alias = "prod";
    session->source = SideSelection{source};
    session->target = SideSelection{target};
    for (std::size_t i = 10; i < kRows; i += 10) {
        session->dependency_edges[rows[i].key] = {rows[i - 1].key};
    }
    for (std::size_t i = 5; i < kRows; i += 100) {
        session->unresolved_dependencies[rows[i].key] = {{"Missing__c", "Not found in the org"}};
    }
    ReviewingScreen screen;
    screen.session = session;
    screen.rows = std::move(rows);
    return make_snapshot(std::move(screen));
}

void BM_ReviewStateTree(benchmark::State& state) {
    const auto snapshot = large_review_screen();
    for (auto _ : state) {
        auto json = encode_state_with_operation(*snapshot, std::nullopt);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_ReviewStateTree)->Unit(benchmark::kMillisecond);

void BM_ReviewStateTreeAndDump(benchmark::State& state) {
    const auto snapshot = large_review_screen();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto text =
            encode_state_with_operation(*snapshot, std::nullopt)
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReviewStateTreeAndDump)->Unit(benchmark::kMillisecond);

void BM_ReviewStateText(benchmark::State& state) {
    const auto snapshot = large_review_screen();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        text.reserve(bytes);
        write_state_with_operation(text, *snapshot, std::nullopt);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReviewStateText)->Unit(benchmark::kMillisecond);

} // namespace
