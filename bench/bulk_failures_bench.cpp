// Reading the errors of a bulk job's failed-records file: a file of 200 MB beside one of 1 MB,
// both with their three distinct errors in the first rows, read in the same iteration so the
// ratio is taken under the same load. The reader stops at the third distinct error, so the large
// file costs about what the small one does; a reader that takes in the whole file shows a ratio
// near 200.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "data/preparation/external_id_fill.h"
#include "platform/current_process.h"

namespace {

namespace fs = std::filesystem;

// A failed-records file of about `bytes` bytes: the three distinct errors first, then rows
// repeating the first error.
fs::path write_failed_records(const fs::path& folder, std::string_view name, std::uint64_t bytes) {
    const fs::path path = folder / name;
    std::ofstream file(path, std::ios::binary);
    std::string text = "\"sf__Id\",\"sf__Error\",Id,TarnwickExternalId__c\n";
    const char* errors[] = {"DUPLICATE_VALUE:duplicate value found: TarnwickExternalId__c",
                            "INVALID_FIELD:No such column", "FIELD_INTEGRITY_EXCEPTION:bad value"};
    std::uint64_t row = 0;
    for (const char* error : errors) {
        text += fmt::format("\"\",\"{}\",01t{:015},{:0>18}\n", error, row, row);
        ++row;
    }
    file << text;
    std::uint64_t written = text.size();
    while (written < bytes) {
        text.clear();
        for (int i = 0; i < 4096 && written + text.size() < bytes; ++i, ++row) {
            text += fmt::format("\"\",\"{}\",01t{:015},{:0>18}\n", errors[0], row, row);
        }
        file << text;
        written += text.size();
    }
    return path;
}

std::vector<std::string> read_errors(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return wrenfold::read_bulk_failure_values(file, wrenfold::kBulkFailureReadLimit);
}

void BM_BulkFailures200MBBeside1MB(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() /
        fmt::format("wrenfold-bulk-bench-{}", wrenfold::platform::current_process_id());
    fs::create_directories(folder);
    const fs::path small = write_failed_records(folder, "small-failed-records.csv", 1'000'000);
    const fs::path large = write_failed_records(folder, "large-failed-records.csv", 200'000'000);
    std::chrono::nanoseconds small_time{};
    std::chrono::nanoseconds large_time{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto few = read_errors(small);
        const auto middle = std::chrono::steady_clock::now();
        auto many = read_errors(large);
        const auto end = std::chrono::steady_clock::now();
        if (few.size() != 3 || many.size() != 3) {
            state.SkipWithError("the three errors were not found");
            break;
        }
        benchmark::DoNotOptimize(few.data());
        benchmark::DoNotOptimize(many.data());
        small_time += middle - start;
        large_time += end - middle;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["file_1MB_us"] =
        std::chrono::duration<double, std::micro>(small_time).count() / iterations;
    state.counters["file_200MB_us"] =
        std::chrono::duration<double, std::micro>(large_time).count() / iterations;
    state.counters["ratio"] = small_time.count() > 0 ? static_cast<double>(large_time.count()) /
                                                           static_cast<double>(small_time.count())
                                                     : 0.0;
}
BENCHMARK(BM_BulkFailures200MBBeside1MB)->Unit(benchmark::kMicrosecond);

} // namespace
