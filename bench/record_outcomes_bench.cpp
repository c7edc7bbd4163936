// Reading the per-record outcomes of sObject collection answers: 20,000 outcomes beside 200 in the
// same iteration, so their ratio is taken under the same load. A reader that grows faster than the
// number of outcomes (a copy or search per outcome) shows as a ratio well above 100.
//
// The outcomes of one iteration are released only after the next one has read its answers, as a
// running server holds what it read while it reads more: every read then draws on memory the
// process already has. Released right away, the allocator hands the pages of 20,000 outcomes back
// to the system after each iteration, and the next read pays to fault them in again (in a virtual
// machine several times the reading itself); the second case measures that as well.
#include <chrono>
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/bundles/record_save_outcome.h"

namespace {

using Json = nlohmann::ordered_json;

// Every third record refused with two errors naming fields, the others saved with an id.
Json collection_answer(std::size_t records) {
    Json body = Json::array();
    for (std::size_t i = 0; i < records; ++i) {
        if (i % 3 == 2) {
            body.push_back(
                {{"success", false},
                 {"errors",
                  Json::array({{{"statusCode", "FIELD_CUSTOM_VALIDATION_EXCEPTION"},
                                {"message", fmt::format("Record {} breaks a validation rule", i)},
                                {"fields", {"Name", "Family"}}},
                               {{"statusCode", "DUPLICATE_VALUE"},
                                {"message", "duplicate value found"},
                                {"fields", Json::array()}}})}});
        } else {
            body.push_back({{"id", fmt::format("01t{:015d}", i)},
                            {"success", true},
                            {"errors", Json::array()},
                            {"created", true}});
        }
    }
    return body;
}

using Outcomes = std::vector<wrenfold::RecordSaveOutcome>;

void read_both_sizes(benchmark::State& state, bool hold_previous) {
    const Json small = collection_answer(200);
    const Json large = collection_answer(20000);
    std::chrono::nanoseconds small_time{};
    std::chrono::nanoseconds large_time{};
    Outcomes held_few;
    Outcomes held_many;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto few = wrenfold::parse_record_outcomes(small, 200);
        const auto middle = std::chrono::steady_clock::now();
        auto many = wrenfold::parse_record_outcomes(large, 20000);
        const auto end = std::chrono::steady_clock::now();
        if (!few || !many) {
            state.SkipWithError("an answer was refused");
            break;
        }
        benchmark::DoNotOptimize(few->data());
        benchmark::DoNotOptimize(many->data());
        small_time += middle - start;
        large_time += end - middle;
        if (hold_previous) {
            held_few = std::move(*few);
            held_many = std::move(*many);
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["outcomes_200_us"] =
        std::chrono::duration<double, std::micro>(small_time).count() / iterations;
    state.counters["outcomes_20000_us"] =
        std::chrono::duration<double, std::micro>(large_time).count() / iterations;
    state.counters["ratio"] = small_time.count() > 0 ? static_cast<double>(large_time.count()) /
                                                           static_cast<double>(small_time.count())
                                                     : 0.0;
}

void BM_RecordOutcomes20000Beside200(benchmark::State& state) {
    read_both_sizes(state, true);
}
BENCHMARK(BM_RecordOutcomes20000Beside200)->Unit(benchmark::kMillisecond);

void BM_RecordOutcomes20000Beside200ReleasedAtOnce(benchmark::State& state) {
    read_both_sizes(state, false);
}
BENCHMARK(BM_RecordOutcomes20000Beside200ReleasedAtOnce)->Unit(benchmark::kMillisecond);

} // namespace
