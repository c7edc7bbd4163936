// The package step's mapping of a delivery's outcomes back onto the rows the user selected, at
// the size of a large deploy: merged layouts fanned out to their element rows, and the first
// retry pass indexing the outcomes by key, picking the rows that failed with the generic text and
// writing the retry's outcomes back in row order. Its yardsticks are copying the selected rows
// once, which every deploy does before it starts (the copies share the documents), and the
// independent copies the later phases make.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/deploy/package_step.h"
#include "app/deploy/unexpected_error_retries.h"
#include "support/deploy_phase_fixture.h"

namespace {

using namespace wrenfold;
using testing::deploy_row;
using testing::outcome_of;

constexpr std::size_t kClasses = 4000;
constexpr std::size_t kLayouts = 250;
constexpr std::size_t kElementsPerLayout = 4; // 1,000 element rows: 5,000 selected rows in all
constexpr std::string_view kGeneric =
    "An unexpected error occurred. Please include this ErrorId if you contact support: 1-2-3";

struct Deploy {
    std::vector<ComparisonRow> selected; // as the user chose them
    PreparedPackage package;             // as delivered: one merged row per layout
    std::vector<ComponentOutcomeRow> delivered;
    FailureMessages messages; // the fanned-out outcomes' messages before any retry
};

const Deploy& deploy() {
    static const Deploy made = [] {
        Deploy d;
        const std::string text(1000, 'x');
        for (std::size_t i = 0; i < kClasses; ++i) {
            ComparisonRow row = deploy_row(MetadataType::ApexClass,
                                           "Class_" + std::to_string(i * 7919 % kClasses), text);
            d.selected.push_back(row);
            d.package.rows.push_back(row);
            std::string message = "Deployed.";
            OutcomeStatus status = OutcomeStatus::Succeeded;
            if (i % 10 == 0) {
                message = std::string(kGeneric);
                status = OutcomeStatus::Failed;
            } else if (i % 10 == 5) {
                message = "Variable does not exist: x";
                status = OutcomeStatus::Failed;
            }
            d.delivered.push_back(outcome_of(row, message, status));
        }
        for (std::size_t layout = 0; layout < kLayouts; ++layout) {
            const std::string name = "Object_" + std::to_string(layout) + "-Main Layout";
            std::vector<LayoutElementKey> elements;
            for (std::size_t e = 0; e < kElementsPerLayout; ++e) {
                ComparisonRow element =
                    deploy_row(MetadataType::Layout,
                               name + "::field:Field_" + std::to_string(e) + "__c", text);
                elements.push_back(LayoutElementKey{element.key(), element.change});
                d.selected.push_back(std::move(element));
            }
            ComparisonRow merged = deploy_row(MetadataType::Layout, name, text);
            d.package.merged_layouts.emplace(merged.key(), std::move(elements));
            d.delivered.push_back(outcome_of(
                merged, layout % 10 == 0 ? std::string(kGeneric) : std::string("Deployed."),
                layout % 10 == 0 ? OutcomeStatus::Failed : OutcomeStatus::Succeeded));
            d.package.rows.push_back(std::move(merged));
        }
        for (const ComponentOutcomeRow& row :
             fan_out_merged_layouts(d.delivered, d.package.merged_layouts)) {
            d.messages[outcome_key(row)] = row.message;
        }
        return d;
    }();
    return made;
}

// The retry deploys every row it sends, as the target would answer it.
App retry_app() {
    AppPorts ports;
    ports.text_sanitizer = [](std::string_view text) { return std::string(text); };
    ports.single_package_deploy = [](const SinglePackageDeployRequest& request,
                                     const CancelCheck&) -> AppResult<SinglePackageReport> {
        SinglePackageReport report;
        report.package_deployed = true;
        report.outcomes.reserve(request.rows.size());
        for (const ComparisonRow& row : request.rows) {
            report.outcomes.push_back(outcome_of(row, "Deployed."));
        }
        return report;
    };
    return App(std::move(ports));
}

void BM_MapPackageOutcomes(benchmark::State& state) {
    const Deploy& d = deploy();
    const App app = retry_app();
    const auto comparison = testing::org_comparison();
    const testing::CountingCancel cancel;
    std::size_t sent = 0;
    for (auto _ : state) {
        // The delivery's outcomes come from the port, owned: the copy standing for them is made
        // outside the timed part.
        state.PauseTiming();
        std::vector<ComponentOutcomeRow> delivered = d.delivered;
        state.ResumeTiming();
        PackageStepOutcome outcome;
        outcome.package_deployed = true;
        outcome.rows = fan_out_merged_layouts(std::move(delivered), d.package.merged_layouts);
        sent = retry_without_failed_components(app, *comparison, d.package, outcome,
                                               DeployMode::BestEffort, d.messages, cancel);
        benchmark::DoNotOptimize(outcome.rows.data());
    }
    state.counters["rows"] = static_cast<double>(d.selected.size());
    state.counters["resent"] = static_cast<double>(sent);
}
BENCHMARK(BM_MapPackageOutcomes)->Unit(benchmark::kMicrosecond);

void BM_CopySelectedRowsBaseline(benchmark::State& state) {
    const Deploy& d = deploy();
    for (auto _ : state) {
        std::vector<ComparisonRow> copy = d.selected;
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["rows"] = static_cast<double>(d.selected.size());
}
BENCHMARK(BM_CopySelectedRowsBaseline)->Unit(benchmark::kMicrosecond);

// The independent copies the later deploy phases make of rows they change.
void BM_CloneSelectedRowsBaseline(benchmark::State& state) {
    const Deploy& d = deploy();
    for (auto _ : state) {
        std::vector<ComparisonRow> copy;
        copy.reserve(d.selected.size());
        for (const ComparisonRow& row : d.selected) {
            copy.push_back(clone_deploy_row(row));
        }
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["rows"] = static_cast<double>(d.selected.size());
}
BENCHMARK(BM_CloneSelectedRowsBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
