// Repository component listing speed on the sample project at a commit, beside the plain
// `git ls-tree -r --name-only` of its package directory in the same run; the counter "git_runs"
// is the number of git processes one listing starts (one per package directory, plus one per
// container file).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bench_sample.h"
#include "git/repository_listing.h"

namespace {

// Runs every command through a real process runner and counts them.
class CountingRunner final : public wrenfold::CommandRunner {
public:
    // Counts the command before handing every argument unchanged to the held runner, so the result
    // and any failure are the real runner's own, and a run that fails or times out is still
    // counted.
    wrenfold::ProcessResult
    run_with_environment(std::span<const std::string> command,
                         const std::optional<std::filesystem::path>& folder,
                         std::chrono::nanoseconds timeout, const wrenfold::CancelCheck& cancel,
                         std::span<const wrenfold::EnvironmentPair> environment) const override {
        // The count is atomic and mutable because this override is const; increments made from any
        // thread are kept.
        runs_.fetch_add(1);
        return runner_.run_with_environment(command, folder, timeout, cancel, environment);
    }
    // Total since construction, never reset; `listing` divides it by the iteration count.
    std::size_t runs() const { return runs_.load(); }

private:
    // Each counted command runs here, with the default capture limit and output captured as bytes.
    wrenfold::ProcessRunner runner_{wrenfold::kDefaultCaptureLimit,
                                    wrenfold::CapturedOutput::Bytes};
    mutable std::atomic<std::size_t> runs_{0};
};

// Builds the chain of counting runner, git runner and repository source once, outside the timed
// loop, so every iteration lists the "force-app" directory at "main" through the same objects;
// without the sample project the case is skipped.
void listing(benchmark::State& state, wrenfold::MetadataType type) {
    const auto& sample = wrenfold::bench::SampleProject::get();
    if (!sample.available()) {
        state.SkipWithError(wrenfold::testing::kNoSampleReason);
        return;
    }
    // Held as a shared pointer so its count can still be read after the loop while the git runner
    // shares ownership.
    const auto counting = std::make_shared<CountingRunner>();
    const auto runner =
        std::make_shared<const wrenfold::git::GitRunner>(wrenfold::git::new_git_runner(counting));
    const wrenfold::git::RepositorySource source{sample.root(), "main", runner};
    const std::vector<std::string> directories = {"force-app"};
    std::size_t entries = 0;
    for (auto _ : state) {
        auto listed = wrenfold::git::list_repository_components(source, directories, type);
        if (!listed) {
            state.SkipWithError("the listing failed");
            return;
        }
        // Only the last iteration's count is reported.
        entries = listed->components.size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["entries"] = static_cast<double>(entries);
    // Average git processes per listing: for example, 30 counted runs over 10 iterations gives 3.
    state.counters["git_runs"] =
        static_cast<double>(counting->runs()) / static_cast<double>(state.iterations());
}

void list_apex_classes(benchmark::State& state) {
    listing(state, wrenfold::MetadataType::ApexClass);
}
void list_lightning_bundles(benchmark::State& state) {
    listing(state, wrenfold::MetadataType::LightningComponentBundle);
}
BENCHMARK(list_apex_classes)->Unit(benchmark::kMillisecond);
BENCHMARK(list_lightning_bundles)->Unit(benchmark::kMillisecond);

// Baseline of one git process: `-z` separates names with NUL bytes, `--literal-pathspecs` takes
// the path as written, and the path is the package's default folder.
void git_ls_tree(benchmark::State& state) {
    const auto& sample = wrenfold::bench::SampleProject::get();
    if (!sample.available()) {
        state.SkipWithError(wrenfold::testing::kNoSampleReason);
        return;
    }
    for (auto _ : state) {
        auto listed = sample.git({"--literal-pathspecs", "ls-tree", "-r", "--name-only", "-z",
                                  "main", "--", "force-app/main/default"});
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(git_ls_tree)->Unit(benchmark::kMillisecond);

} // namespace
