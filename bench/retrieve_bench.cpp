// One side retrieved into a new workspace and the workspace removed again, over the fake `sf`
// answering at once, beside the fake run alone with the same command line in the same run: the
// difference is what the retrieval adds (checks, workspace, manifest, answer and output checks).
// The counter `sf_runs` is the CLI runs per iteration: one per side with a non-empty manifest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_fake_sf.h"
#include "cli/command_gateway.h"
#include "cli/process_runner.h"
#include "metadata/retrieval/retrieve.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// The fake answers every retrieve with one class.
class BenchFakeSf : public wrenfold::bench::BenchFakeSf {
public:
    // The one rule is keyed on the argument prefix `project retrieve start` and lists two files
    // for the answer, a class A and its meta file.
    BenchFakeSf()
        : wrenfold::bench::BenchFakeSf(R"({"rules":[{"args_prefix":["project","retrieve","start"],)"
                                       R"("retrieve":{"classes/A.cls":"public class A {}",)"
                                       R"("classes/A.cls-meta.xml":"<ApexClass/>"}}]})") {}
};

// Workspace settings rooted at `anchor` with `anchor / "tarnwick"` as the second path, API version
// "65.0", a 600 second timeout, and a CLI gateway that runs the fake's program through a fresh
// process runner.
wrenfold::RetrieveSettings settings_for(const fs::path& anchor, const BenchFakeSf& fake) {
    return wrenfold::RetrieveSettings{
        *wrenfold::build_workspace_settings(anchor, anchor / "tarnwick"), "65.0",
        std::chrono::seconds(600),
        std::make_shared<const wrenfold::CliGateway>(
            fake.program().string(), std::make_shared<const wrenfold::ProcessRunner>(), nullptr,
            nullptr)};
}

// The source side into a new workspace (one run), and the workspace removed.
void BM_RetrieveIntoNewWorkspace(benchmark::State& state) {
    // One fake for the whole run, so `calls()` adds up over all iterations.
    const BenchFakeSf fake;
    const wrenfold::platform::ScratchFolder scratch;
    // The settings are built from the canonical form of the scratch folder's path.
    const wrenfold::RetrieveSettings settings = settings_for(fs::canonical(scratch.path()), fake);
    // Class A is the one the fake answers with, so the retrieval has files to receive.
    const wrenfold::ComponentSelection source{{wrenfold::MetadataType::ApexClass, {"A"}}};
    const wrenfold::NeverCancelled never;
    for (auto _ : state) {
        // The workspace is removed inside the check, so its removal is timed with the retrieval,
        // and a failed removal stops the run just as a failed retrieval does.
        auto retrieved = wrenfold::retrieve_into_new_workspace(
            settings, "src", "tgt", source, {}, wrenfold::RetrieveSide::Source, never);
        if (!retrieved || !retrieved->workspace->remove()) {
            state.SkipWithError("retrieval failed");
            break;
        }
    }
    // `kAvgIterations` divides the total fake calls by the iterations: 50 calls over 50 iterations
    // shows 1, one run for the source side.
    state.counters["sf_runs"] =
        benchmark::Counter(static_cast<double>(fake.calls()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RetrieveIntoNewWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

// A target side whose objects its org lacks: the manifest is empty, so no CLI run at all.
void BM_RetrieveEmptyTargetSide(benchmark::State& state) {
    const BenchFakeSf fake;
    const wrenfold::platform::ScratchFolder scratch;
    const wrenfold::RetrieveSettings settings = settings_for(fs::canonical(scratch.path()), fake);
    // A custom object retrieved on the target side; `sf_runs` above 0 here means a CLI run
    // happened.
    const wrenfold::ComponentSelection objects{{wrenfold::MetadataType::CustomObject, {"X__c"}}};
    const wrenfold::NeverCancelled never;
    for (auto _ : state) {
        auto empty = wrenfold::retrieve_into_new_workspace(settings, "src", "tgt", objects, {},
                                                           wrenfold::RetrieveSide::Target, never);
        if (!empty || !empty->workspace->remove()) {
            state.SkipWithError("retrieval failed");
            break;
        }
    }
    state.counters["sf_runs"] =
        benchmark::Counter(static_cast<double>(fake.calls()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RetrieveEmptyTargetSide)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fake alone: the same command line, in a project it writes into.
void BM_FakeSfRetrieveAlone(benchmark::State& state) {
    const BenchFakeSf fake;
    const wrenfold::platform::ScratchFolder scratch;
    // The project, its settings file naming "force-app" as the default package folder, and an
    // empty manifest are written once, before the loop, so only the fake's run is timed.
    const fs::path project = scratch.path() / "project";
    fs::create_directories(project / "manifest");
    std::ofstream(project / "sfdx-project.json")
        << R"({"packageDirectories":[{"path":"force-app","default":true}]})";
    std::ofstream(project / "manifest/package.xml") << "<Package/>";
    const wrenfold::ProcessRunner runner;
    // The same command line the retrieval passes: it starts with `project retrieve start`, the
    // prefix the fake's rule matches.
    const std::vector<std::string> command{fake.program().string(),
                                           "project",
                                           "retrieve",
                                           "start",
                                           "--manifest",
                                           (project / "manifest/package.xml").string(),
                                           "--target-org",
                                           "src",
                                           "--json"};
    for (auto _ : state) {
        // Runs in the project folder; a failed run or nonzero exit code stops the benchmark.
        auto result =
            runner.run(command, project, std::chrono::seconds(600), wrenfold::NeverCancelled{});
        if (!result || result->exit_code != 0) {
            state.SkipWithError("fake failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    // One fake run per iteration, so this reads 1.
    state.counters["sf_runs"] =
        benchmark::Counter(static_cast<double>(fake.calls()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FakeSfRetrieveAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both alternating in each iteration, so that a shared machine's load weighs on both alike.
void BM_RetrieveAgainstFakeAlonePaired(benchmark::State& state) {
    // Both halves share one fake and one scratch folder: the workspaces are made in the scratch
    // root and the fake writes into its "project" subfolder.
    const BenchFakeSf fake;
    const wrenfold::platform::ScratchFolder scratch;
    const wrenfold::RetrieveSettings settings = settings_for(fs::canonical(scratch.path()), fake);
    const wrenfold::ComponentSelection source{{wrenfold::MetadataType::ApexClass, {"A"}}};
    const fs::path project = scratch.path() / "project";
    fs::create_directories(project / "manifest");
    std::ofstream(project / "sfdx-project.json")
        << R"({"packageDirectories":[{"path":"force-app","default":true}]})";
    std::ofstream(project / "manifest/package.xml") << "<Package/>";
    const wrenfold::ProcessRunner runner;
    const std::vector<std::string> command{fake.program().string(),
                                           "project",
                                           "retrieve",
                                           "start",
                                           "--manifest",
                                           (project / "manifest/package.xml").string(),
                                           "--target-org",
                                           "src",
                                           "--json"};
    const wrenfold::NeverCancelled never;
    std::chrono::nanoseconds retrieval_time{};
    std::chrono::nanoseconds fake_time{};
    for (auto _ : state) {
        // Three timestamps split each iteration into its two halves; a failed half breaks out
        // before either sum grows, so only complete iterations are added.
        const auto start = std::chrono::steady_clock::now();
        auto retrieved = wrenfold::retrieve_into_new_workspace(
            settings, "src", "tgt", source, {}, wrenfold::RetrieveSide::Source, never);
        if (!retrieved || !retrieved->workspace->remove()) {
            state.SkipWithError("retrieval failed");
            break;
        }
        const auto middle = std::chrono::steady_clock::now();
        auto result = runner.run(command, project, std::chrono::seconds(600), never);
        if (!result || result->exit_code != 0) {
            state.SkipWithError("fake failed");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        retrieval_time += middle - start;
        fake_time += end - middle;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["retrieval_ms"] =
        std::chrono::duration<double, std::milli>(retrieval_time).count() / iterations;
    state.counters["fake_alone_ms"] =
        std::chrono::duration<double, std::milli>(fake_time).count() / iterations;
    // Retrieval time over fake-alone time: for example, 30 ms against 20 ms gives 1.5.
    state.counters["ratio"] =
        static_cast<double>(retrieval_time.count()) / static_cast<double>(fake_time.count());
}
BENCHMARK(BM_RetrieveAgainstFakeAlonePaired)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
