// The temporary workspace's preparation and removal (identity and trust checks, owner-only
// folders, the no-follow tree walk) beside the same tree made under a `mkdtemp` folder and
// deleted with a plain recursive delete in the same run: the difference is what the checks cost.
// On a machine whose disk is shared, the paired case alternates both in each iteration and
// reports their times and ratio under the same load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "metadata/retrieval/workspace.h"
#include "platform/private_temp_folder.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

void BM_PrepareAndRemoveWorkspace(benchmark::State& state) {
    // canonical resolves links and relative parts, so the settings get the real absolute path of
    // the scratch folder.
    const wrenfold::platform::ScratchFolder scratch;
    const fs::path anchor = fs::canonical(scratch.path());
    const auto settings = wrenfold::build_workspace_settings(anchor, anchor / "tarnwick");
    for (auto _ : state) {
        // Each iteration prepares a fresh workspace and removes it at once, so no folders pile up.
        // A failed prepare or remove marks the case skipped and leaves the loop.
        auto workspace = wrenfold::prepare_workspace(*settings, "65.0");
        if (!workspace || !(*workspace)->remove()) {
            state.SkipWithError("prepare or remove failed");
            break;
        }
        benchmark::DoNotOptimize(workspace);
    }
}
// UseRealTime reports wall time, because most of the cost is file system work that processor time
// would not show.
BENCHMARK(BM_PrepareAndRemoveWorkspace)->Unit(benchmark::kMicrosecond)->UseRealTime();

void write_project(const fs::path& project, const std::string& text) {
    fs::create_directories(project / "force-app/main/default");
    // The unnamed stream is destroyed at the end of this statement, so the file is closed before
    // the next step.
    std::ofstream(project / "sfdx-project.json", std::ios::binary) << text;
}

// The same folders and files, with nothing checked.
void BM_MkdtempSameTreeRemoveAll(benchmark::State& state) {
    const wrenfold::platform::ScratchFolder scratch;
    const fs::path parent = scratch.path() / "tarnwick";
    // create_private_temp_folder makes each root inside this parent, so the parent must exist
    // first.
    fs::create_directory(parent);
    const std::string project_file =
        "{\n  \"packageDirectories\": [{\"path\": \"force-app\", \"default\": true}],\n"
        "  \"name\": \"tarnwick-temp\",\n  \"namespace\": \"\",\n"
        "  \"sourceApiVersion\": \"65.0\"\n}\n";
    for (auto _ : state) {
        auto root = wrenfold::platform::create_private_temp_folder(parent, "tarnwick-");
        if (!root) {
            state.SkipWithError("mkdtemp failed");
            break;
        }
        write_project(*root / "source-project", project_file);
        write_project(*root / "target-project", project_file);
        fs::create_directory(*root / "edits");
        // remove_all deletes the root and everything in it with none of the workspace's checks, so
        // roots do not accumulate across iterations.
        fs::remove_all(*root);
    }
}
BENCHMARK(BM_MkdtempSameTreeRemoveAll)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WorkspaceAgainstMkdtempPaired(benchmark::State& state) {
    const wrenfold::platform::ScratchFolder scratch;
    const fs::path anchor = fs::canonical(scratch.path());
    // The separate subfolders plain and baseline keep the two halves' trees apart under one
    // scratch folder.
    const auto settings = wrenfold::build_workspace_settings(anchor, anchor / "plain");
    const fs::path parent = anchor / "baseline";
    fs::create_directory(parent);
    const std::string project_file =
        "{\n  \"packageDirectories\": [{\"path\": \"force-app\", \"default\": true}],\n"
        "  \"name\": \"tarnwick-temp\",\n  \"namespace\": \"\",\n"
        "  \"sourceApiVersion\": \"65.0\"\n}\n";
    std::chrono::nanoseconds workspace_time{};
    std::chrono::nanoseconds baseline_time{};
    for (auto _ : state) {
        // Three clock readings split each iteration: start to middle is the workspace half and
        // middle to end the mkdtemp half, so both halves share the load of that moment.
        const auto start = std::chrono::steady_clock::now();
        auto workspace = wrenfold::prepare_workspace(*settings, "65.0");
        if (!workspace || !(*workspace)->remove()) {
            state.SkipWithError("prepare or remove failed");
            break;
        }
        const auto middle = std::chrono::steady_clock::now();
        auto root = wrenfold::platform::create_private_temp_folder(parent, "tarnwick-");
        if (!root) {
            state.SkipWithError("mkdtemp failed");
            break;
        }
        write_project(*root / "source-project", project_file);
        write_project(*root / "target-project", project_file);
        fs::create_directory(*root / "edits");
        fs::remove_all(*root);
        const auto end = std::chrono::steady_clock::now();
        // Only iterations that finish both halves are added, because a failure breaks out before
        // this point.
        workspace_time += middle - start;
        baseline_time += end - middle;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["workspace_us"] =
        std::chrono::duration<double, std::micro>(workspace_time).count() / iterations;
    state.counters["baseline_us"] =
        std::chrono::duration<double, std::micro>(baseline_time).count() / iterations;
    // The ratio of the two totals: 30 ms of workspace against 10 ms of baseline over all
    // iterations gives 3.0.
    state.counters["ratio"] =
        static_cast<double>(workspace_time.count()) / static_cast<double>(baseline_time.count());
}
BENCHMARK(BM_WorkspaceAgainstMkdtempPaired)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
