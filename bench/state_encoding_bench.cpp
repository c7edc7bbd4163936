// Encoding of a large review screen, done again on every state change and for every state
// reading: the state text alone, the whole "workflow/stateChanged" message as the state listener
// queues it, and the "workflow/getState" reply around a state text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/comparison/comparison_session.h"
#include "protocol/envelopes.h"
#include "protocol/notifications.h"
#include "protocol/outgoing_queue.h"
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
            row.component = RowDocument::for_key({MetadataType::CustomField, "Account_" + std::to_string(i / 100) +
                                                      "__c.Field_" + std::to_string(i) + "__c"});
            row.change = RowChange::Update;
            row.attribute_differences = {{"Label", "New label", "Old label " + std::to_string(i)},
                                         {"Length", std::nullopt, "255"}};
            break;
        case 1:
            row.component = RowDocument::for_key({MetadataType::ApexClass, "Service_" + std::to_string(i)});
            row.change = RowChange::Add;
            row.body_changed = true;
            break;
        case 2:
            row.component = RowDocument::for_key({MetadataType::Flow, "Flow_" + std::to_string(i)});
            row.change = RowChange::NoChange;
            break;
        default:
            row.component = RowDocument::for_key({MetadataType::ProductBundle, "Bundle_" + std::to_string(i)});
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
        session->dependency_edges[rows[i].key()] = {rows[i - 1].key()};
    }
    for (std::size_t i = 5; i < kRows; i += 100) {
        session->unresolved_dependencies[rows[i].key()] = {{"Missing__c", "Not found in the org"}};
    }
    ReviewingScreen screen;
    screen.session = session;
    screen.rows = std::move(rows);
    return make_snapshot(std::move(screen));
}

void BM_ReviewStateText(benchmark::State& state) {
    const auto snapshot = large_review_screen();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = encode_state_with_operation(*snapshot, std::nullopt);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReviewStateText)->Unit(benchmark::kMillisecond);

// The anchor: a plain copy of the same state's bytes into a new buffer. The encoders are judged
// by how many such copies they cost.
void BM_ReviewStateCopyAnchor(benchmark::State& state) {
    const auto snapshot = large_review_screen();
    const std::string text = encode_state_with_operation(*snapshot, std::nullopt);
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ReviewStateCopyAnchor)->Unit(benchmark::kMillisecond);

// What one click costs the UI dispatcher: the message written and queued, then taken by the
// writer's end (framing and the pipe are not included).
void BM_ReviewStateChangedMessage(benchmark::State& state) {
    const auto snapshot = large_review_screen();
    auto [sender, receiver] = make_outgoing_queue();
    std::size_t bytes = 0;
    for (auto _ : state) {
        notify_state_changed(sender, snapshot, std::string_view("deploy"), 7);
        auto message = receiver.receive();
        const std::string body = std::move(*message).take_compact_text();
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReviewStateChangedMessage)->Unit(benchmark::kMillisecond);

// The reply to "workflow/getState": the state text written behind {"state": and put in the
// result envelope, as the request handler and the message handler do.
void BM_ReviewGetStateReply(benchmark::State& state) {
    const auto snapshot = large_review_screen();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string result(kEnvelopeRoom, ' ');
        result += R"({"state":)";
        write_state_with_operation(result, *snapshot, std::nullopt);
        result += "}}";
        result.pop_back();
        const auto message = encode_result_response(
            Json(12), WireJson::compact_text_after_room(std::move(result), kEnvelopeRoom));
        bytes = message.text().size();
        benchmark::DoNotOptimize(message.text().data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReviewGetStateReply)->Unit(benchmark::kMillisecond);

} // namespace
