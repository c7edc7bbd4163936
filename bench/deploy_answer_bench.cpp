// The hot paths of reading a deploy answer: cleaning megabytes of CLI text for a message, measured
// against a plain copy of the same bytes, and pinning failure rows on the requested components and
// reading them back row by row, which must grow with rows plus failures, not their product.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "deployment/deploy_gateway.h"
#include "deployment/failure_attribution.h"
#include "deployment/single_package_outcomes.h"

namespace {

constexpr std::size_t kStandardErrorBytes = std::size_t{4} << 20;

// Standard error of a failing CLI run: a session token near the top, then a long Node stack
// trace with tabs and CR LF line ends, with blank-line runs now and then.
std::string cli_standard_error() {
    std::string text = "Error: deploy failed\r\n"
                       "\tAuthorization: Bearer 00D5g000004ABCD!AQ4AQLongSecretTokenValue\r\n";
    std::size_t line = 0;
    while (text.size() < kStandardErrorBytes) {
        text += fmt::format("\tat Deploy.run (file:///usr/lib/sf/node_modules/@salesforce/"
                            "source-deploy-retrieve/lib/deploy.js:{}:17)\r\n",
                            line);
        if (++line % 50 == 0) {
            text += "\r\n\r\n\t\r\n";
        }
    }
    return text;
}

// A text whose cleaning cannot stop early: runs of line breaks and tabs with a few words, so the
// cleaned result never reaches its 2000-character limit before the end.
std::string whitespace_heavy_text() {
    std::string text = "accessToken: 00D5g000004ABCD!AQ4AQLongSecretTokenValue\n";
    while (text.size() < kStandardErrorBytes) {
        text += "\r\n\t\t\r\n\r\n\t\t\t\t\r\n\r\n\t\r\n\r\n\t\t\r\n\r\n\t\t\t\t\r\n\r\n\t\r\n\r\n";
    }
    text += "end";
    return text;
}

void BM_CopyCliStandardError(benchmark::State& state) {
    const std::string text = cli_standard_error();
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CopyCliStandardError);

void BM_NormalizeCliStandardError(benchmark::State& state) {
    const std::string text = cli_standard_error();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wrenfold::normalize_deploy_text(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeCliStandardError);

void BM_NormalizeWhitespaceHeavyText(benchmark::State& state) {
    const std::string text = whitespace_heavy_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wrenfold::normalize_deploy_text(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeWhitespaceHeavyText);

// `rows` failure rows of a BEST_EFFORT deploy of `components` Apex classes: every row names a
// class by type, full name and file, half of them classes that were not requested.
void BM_AttributeComponentFailures(benchmark::State& state) {
    const auto rows_count = static_cast<std::size_t>(state.range(0));
    const auto components_count = static_cast<std::size_t>(state.range(1));
    wrenfold::DeployComponents components;
    for (std::size_t i = 0; i < components_count; ++i) {
        components.emplace("ApexClass", fmt::format("Class_{}", i));
    }
    std::vector<nlohmann::ordered_json> rows;
    for (std::size_t i = 0; i < rows_count; ++i) {
        const std::string name = fmt::format("Class_{}", i % (components_count * 2));
        rows.push_back(
            {{"componentType", "ApexClass"},
             {"fullName", name},
             {"fileName", fmt::format("force-app\\main\\default\\classes\\{}.cls", name)},
             {"problem", fmt::format("Variable does not exist: x{} ({}:5)", i, i)}});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(wrenfold::attribute_component_failures(rows, components));
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(rows_count * components_count));
}
BENCHMARK(BM_AttributeComponentFailures)
    ->Args({500, 125})
    ->Args({2000, 500})
    ->Unit(benchmark::kMillisecond);

// A BEST_EFFORT answer read into the rows of the results screen: `rows` requested Apex classes,
// `failures` of them failed. The failures are pinned on the components and then looked up row
// by row; twice the rows and failures must cost about twice the time, not four times.
void BM_DeployAnswerOutcomes(benchmark::State& state) {
    const auto rows_count = static_cast<std::size_t>(state.range(0));
    const auto failures_count = static_cast<std::size_t>(state.range(1));
    wrenfold::DeployComponents components;
    std::vector<wrenfold::ComparisonRow> rows;
    rows.reserve(rows_count);
    for (std::size_t i = 0; i < rows_count; ++i) {
        const std::string name = fmt::format("Class_{}", i);
        components.emplace("ApexClass", name);
        wrenfold::ComponentDocument document;
        document.name = name;
        document.metadata_type = wrenfold::MetadataType::ApexClass;
        wrenfold::ComparisonRow row;
        row.component = std::move(document);
        row.change = wrenfold::RowChange::Update;
        row.deployable = true;
        rows.push_back(std::move(row));
    }
    std::vector<nlohmann::ordered_json> failures;
    for (std::size_t i = 0; i < failures_count; ++i) {
        const std::string name = fmt::format("Class_{}", i * (rows_count / failures_count));
        failures.push_back(
            {{"componentType", "ApexClass"},
             {"fullName", name},
             {"fileName", fmt::format("force-app\\main\\default\\classes\\{}.cls", name)},
             {"problem", fmt::format("Variable does not exist: x{} ({}:5)", i, i)}});
    }
    for (auto _ : state) {
        const wrenfold::DeployAnswer answer =
            wrenfold::attribute_component_failures(failures, components);
        benchmark::DoNotOptimize(
            wrenfold::map_packaged_outcomes(rows, answer, wrenfold::DeployMode::BestEffort));
    }
}
BENCHMARK(BM_DeployAnswerOutcomes)
    ->Args({4000, 1000})
    ->Args({8000, 2000})
    ->Unit(benchmark::kMillisecond);

} // namespace
