// The deploy operation over tens of thousands of rows with ports that answer at once: the cost
// left is the operation's own (deploy rows, phase notes, the result rows of the package and of
// the retry without the failed components). Every lookup of a row's results goes by key, so
// twice the rows must cost about twice the time, never rows times results.
// Then the road from the review to the results over the real package step and the fake `sf`, at
// 1,000 and 10,000 rows: the time in `sf` is measured and left out.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/deploy/deploy_operation.h"
#include "app/deploy/deploy_selectors.h"
#include "assembly/metadata_deploy_ports.h"
#include "bench_fake_sf.h"
#include "cli/process_runner.h"
#include "metadata/retrieval/workspace.h"
#include "model/progress.h"
#include "support/deploy_answers.h"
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
            run_deploy_operation(app, *fixture.session, fixture.selected, FlsMode::None,
                                 std::nullopt, DeployMode::BestEffort, std::nullopt, phases, never);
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

// Runs the real process runner and keeps the time its runs took, so that the fake `sf` can be
// left out of a measurement.
class TimedRunner final : public CommandRunner {
public:
    ProcessResult run_with_environment(std::span<const std::string> command,
                                       const std::optional<std::filesystem::path>& folder,
                                       std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                                       std::span<const EnvironmentPair> extra) const override {
        const auto started = std::chrono::steady_clock::now();
        ProcessResult result =
            runner_.run_with_environment(command, folder, timeout, cancel, extra);
        spent_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
        return result;
    }
    std::chrono::nanoseconds take_spent() const {
        return std::chrono::nanoseconds(spent_.exchange(0));
    }

private:
    ProcessRunner runner_;
    mutable std::atomic<std::int64_t> spent_{0};
};

std::string class_name(std::size_t i) {
    return fmt::format("Class{:06}", i);
}

// The fake deploys every class of the package.
std::string deploy_scenario(std::size_t count) {
    nlohmann::ordered_json successes = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
        successes.push_back({{"changed", true},
                             {"componentType", "ApexClass"},
                             {"created", true},
                             {"createdDate", "2026-12-12T10:00:04.000Z"},
                             {"deleted", false},
                             {"fileName", fmt::format("classes/{}.cls", class_name(i))},
                             {"fullName", class_name(i)},
                             {"success", true}});
    }
    nlohmann::ordered_json result = testing::sf_deploy_result(true, {}, std::move(successes));
    result["numberComponentsDeployed"] = count;
    const nlohmann::ordered_json rule = {{"args_prefix", {"project", "deploy", "start"}},
                                         {"json", testing::sf_deploy_envelope(result, 0)}};
    return nlohmann::ordered_json{{"rules", {rule}}}.dump();
}

// A reviewed comparison of `count` new classes in a workspace as the retrieval leaves it: each
// class with its sidecar in both projects.
std::shared_ptr<ComparisonSession> reviewed_comparison(const WorkspaceSettings& settings,
                                                       std::size_t count) {
    auto workspace = prepare_workspace(settings, "65.0");
    if (!workspace) {
        return nullptr;
    }
    const std::string sidecar = "<ApexClass/>\n";
    std::vector<ComparisonRow> rows;
    rows.reserve(count);
    for (const auto& project : {(*workspace)->source_project(), (*workspace)->target_project()}) {
        std::filesystem::create_directories(project / "force-app/main/default/classes");
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = class_name(i);
        const std::string body = fmt::format("public class {} {{}}\n", name);
        for (const auto& project :
             {(*workspace)->source_project(), (*workspace)->target_project()}) {
            const auto folder = project / "force-app/main/default/classes";
            std::ofstream(folder / (name + ".cls-meta.xml"), std::ios::binary) << sidecar;
            std::ofstream(folder / (name + ".cls"), std::ios::binary) << body;
        }
        ComparisonRow row = testing::deploy_row(MetadataType::ApexClass, name, sidecar);
        row.component.modify([&](ComponentDocument& document) {
            document.properties.resize(
                MetadataType::ApexClass.descriptor().compared_properties.size());
            document.path = (*workspace)->source_project() / "force-app/main/default/classes" /
                            (name + ".cls-meta.xml");
            document.code_file = CodeFile{"classes/" + name + ".cls", 1, body};
        });
        rows.push_back(std::move(row));
    }
    const auto model = testing::org_comparison();
    auto session = std::make_shared<ComparisonSession>(1, *workspace, std::move(rows));
    session->source = model->source;
    session->target = model->target;
    session->source_username = model->source_username;
    session->target_username = model->target_username;
    session->source_org_id = model->source_org_id;
    session->target_org_id = model->target_org_id;
    session->target_classification = model->target_classification;
    return session;
}

// From the deploy request of a reviewed comparison to its results: the deploy operation with
// the real package step (package files, manifest, the deploy's answer mapped onto the rows), and
// the removal of the comparison's workspace, which the results once waited for. The reported
// time is until the results are ready, without the time in `sf`; the counters split it.
void BM_ReviewToResults(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const bench::BenchFakeSf fake(deploy_scenario(count));
    const platform::ScratchFolder scratch;
    const auto anchor = std::filesystem::canonical(scratch.path());
    const auto settings = build_workspace_settings(anchor, anchor / "tarnwick");
    auto runner = std::make_shared<const TimedRunner>();
    auto gateway =
        std::make_shared<const CliGateway>(fake.program().string(), runner, nullptr, nullptr);
    AppPorts ports;
    ports.text_sanitizer = [](std::string_view text) { return std::string(text); };
    ports.org_catalog = [](const CancelCheck&) -> AppResult<std::vector<OrgSummary>> {
        return testing::listed_orgs();
    };
    ports.single_package_deploy =
        make_single_package_deploy_port(anchor, new_progress_reporter(), gateway, nullptr, nullptr);
    const App app(std::move(ports));
    NeverCancelled never;
    double deploy_seconds = 0;
    double removal_seconds = 0;
    double sf_seconds = 0;
    for (auto _ : state) {
        std::shared_ptr<ComparisonSession> session =
            settings ? reviewed_comparison(*settings, count) : nullptr;
        if (!session) {
            state.SkipWithError("no workspace");
            break;
        }
        std::set<ComponentKey> selected;
        for (const ComparisonRow& row : session->rows()) {
            selected.insert(row.key());
        }
        (void)runner->take_spent();
        const auto started = std::chrono::steady_clock::now();
        auto outcome =
            run_deploy_operation(app, *session, selected, FlsMode::None, std::nullopt,
                                 DeployMode::BestEffort, std::nullopt, DeployPhases{}, never);
        const auto deployed = std::chrono::steady_clock::now();
        // The clean-up step that the workflow runs for a deployed comparison.
        const bool removed = !take_pending_result_once(*session);
        const auto ended = std::chrono::steady_clock::now();
        if (!outcome) {
            state.SkipWithError(app_error_text(outcome.error()).c_str());
            break;
        }
        if (outcome->rows.size() != count || !removed) {
            state.SkipWithError("the deploy did not report every row, or the removal failed");
            break;
        }
        const std::chrono::duration<double> in_sf = runner->take_spent();
        const std::chrono::duration<double> deploy = deployed - started - in_sf;
        const std::chrono::duration<double> removal = ended - deployed;
        state.SetIterationTime(deploy.count());
        deploy_seconds += deploy.count();
        removal_seconds += removal.count();
        sf_seconds += in_sf.count();
    }
    const auto per_iteration = [&](double seconds) {
        return benchmark::Counter(seconds * 1000, benchmark::Counter::kAvgIterations);
    };
    state.counters["own_ms"] = per_iteration(deploy_seconds);
    state.counters["removal_ms"] = per_iteration(removal_seconds);
    state.counters["sf_ms"] = per_iteration(sf_seconds);
}
BENCHMARK(BM_ReviewToResults)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
