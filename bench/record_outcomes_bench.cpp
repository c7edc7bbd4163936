// Reading the per-record outcomes of sObject collection answers: 20,000 outcomes beside 200 in the
// same iteration, so their ratio is taken under the same load. A reader that grows faster than the
// number of outcomes (a copy or search per outcome) shows as a ratio well above 100.
#include <chrono>
#include <cstddef>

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

void BM_RecordOutcomes20000Beside200(benchmark::State& state) {
    const Json small = collection_answer(200);
    const Json large = collection_answer(20000);
    std::chrono::nanoseconds small_time{};
    std::chrono::nanoseconds large_time{};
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
BENCHMARK(BM_RecordOutcomes20000Beside200)->Unit(benchmark::kMillisecond);

} // namespace
