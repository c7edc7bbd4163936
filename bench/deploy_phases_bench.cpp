// The deploy operation over tens of thousands of rows with ports that answer at once: the cost
// left is the operation's own (deploy rows, phase notes, the result rows of the package and of
// the retry without the failed components). Every lookup of a row's results goes by key, so
// twice the rows must cost about twice the time, never rows times results.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/deploy/deploy_operation.h"
#include "app/deploy/deploy_selectors.h"
#include "support/deploy_phase_fixture.h"

namespace {

using namespace wrenfold;

constexpr std::string_view kGeneric = "An unexpected error occurred.";

struct Fixture {
    std::shared_ptr<ComparisonSession> session;
    std::set<ComponentKey> selected;
};

// `count` changed classes; every tenth one the target fails with its generic error.
Fixture make_fixture(std::size_t count) {
    std::vector<ComparisonRow> rows;
    rows.reserve(count);
    Fixture fixture;
    for (std::size_t i = 0; i < count; ++i) {
        rows.push_back(testing::deploy_row(MetadataType::ApexClass, fmt::format("Class{:06}", i),
                                           "public class C {}"));
        fixture.selected.insert(rows.back().key());
    }
    const auto model = testing::org_comparison();
    fixture.session = std::make_shared<ComparisonSession>(1, nullptr, std::move(rows));
    fixture.session->source = model->source;
    fixture.session->target = model->target;
    fixture.session->source_username = model->source_username;
    fixture.session->target_username = model->target_username;
    fixture.session->source_org_id = model->source_org_id;
    fixture.session->target_org_id = model->target_org_id;
    return fixture;
}

App immediate_app() {
    AppPorts ports;
    ports.text_sanitizer = [](std::string_view text) { return std::string(text); };
    ports.org_catalog = [](const CancelCheck&) -> AppResult<std::vector<OrgSummary>> {
        return testing::listed_orgs();
    };
    // The first package fails every tenth class generically; the retry deploys them.
    ports.single_package_deploy = [](const SinglePackageDeployRequest& request,
                                     const CancelCheck&) -> AppResult<SinglePackageReport> {
        const bool first = request.rows.size() > 1000;
        SinglePackageReport report;
        report.outcomes.reserve(request.rows.size());
        for (std::size_t i = 0; i < request.rows.size(); ++i) {
            const bool fails = first && i % 10 == 0;
            report.outcomes.push_back(
                testing::outcome_of(request.rows[i], fails ? std::string(kGeneric) : "Deployed.",
                                    fails ? OutcomeStatus::Failed : OutcomeStatus::Succeeded));
        }
        report.components_deployed = request.rows.size();
        report.package_deployed = true;
        return report;
    };
    return App(std::move(ports));
}

// A preparation that notes every class, so the notes meet every result row.
DeployPhases noting_phases() {
    DeployPhases phases;
    phases.definitions = [](const App&, const ComparisonSession&, std::vector<ComparisonRow>& rows,
                            UserPermissionCatalogCache&,
                            const CancelCheck&) -> AppResult<PreparationRecord> {
        PreparationRecord record;
        for (const ComparisonRow& row : rows) {
            record.notes.emplace(row.key(), "Prepared.");
        }
        return record;
    };
    return phases;
}

void BM_DeployOperation(benchmark::State& state) {
    const Fixture fixture = make_fixture(static_cast<std::size_t>(state.range(0)));
    const App app = immediate_app();
    const DeployPhases phases = noting_phases();
    NeverCancelled never;
    for (auto _ : state) {
        auto outcome =
            run_deploy(app, *fixture.session, fixture.selected, FlsMode::None, std::nullopt,
                       DeployMode::BestEffort, std::nullopt, phases, never);
        if (!outcome || outcome->rows.size() != fixture.selected.size()) {
            state.SkipWithError("the deploy did not report every row");
            break;
        }
        benchmark::DoNotOptimize(outcome->rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeployOperation)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// The yardstick of the same run: copying the rows and indexing their results by key, work that
// is linear in the rows, so the machine's own cost of twice the rows shows beside the operation's.
void BM_CopyAndIndexRows(benchmark::State& state) {
    const Fixture fixture = make_fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<ComparisonRow> rows(fixture.session->rows().begin(),
                                        fixture.session->rows().end());
        std::vector<ComponentOutcomeRow> results;
        results.reserve(rows.size());
        for (const ComparisonRow& row : rows) {
            results.push_back(testing::outcome_of(row, "Deployed."));
        }
        const OutcomeIndex index(results);
        benchmark::DoNotOptimize(index.first(outcome_key(results.back())));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyAndIndexRows)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

} // namespace
