// The hot paths of reading a deploy answer: cleaning megabytes of CLI text for a message, measured
// against a plain copy of the same bytes, and pinning failure rows on the requested components,
// whose cost grows with rows times components.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "deployment/deploy_gateway.h"
#include "deployment/failure_attribution.h"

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
        rows.push_back({{"componentType", "ApexClass"},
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

} // namespace
