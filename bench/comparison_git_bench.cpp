// A git-to-git comparison of two commits of the real sample project (Apex classes, Lightning web
// components, objects, fields and layouts) through the assembled application, beside its anchor:
// the very git command lines the comparison ran, replayed back to back by a plain loop in the
// same iteration. The reported time is the comparison's; the counters give the anchor's time,
// the ratio of the two under the same load, the git processes one comparison starts and how
// many of them repeated an earlier command line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_service.h"
#include "assembly/assembly.h"
#include "bench_sample.h"
#include "cli/cli_locator.h"
#include "cli/process_runner.h"
#include "logging/session_logger.h"
#include "platform/scratch_folder_for_tests.h"

namespace {

namespace fs = std::filesystem;
using namespace wrenfold;
using Clock = std::chrono::steady_clock;

// The target side: the commit before the one that brought the property status back, a year and
// a half of changes behind the tip: classes, components, a field and a list view differ.
constexpr const char* kTargetCommit = "23d6eb7~1";

// Keeps the argument lists of the git records written since the last `take`.
class GitCommandSink final : public LogSink {
public:
    void write_line(std::string_view line) override {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || record.value("event", "") != "cli" ||
            !record.value("command", "").starts_with("git") || !record.contains("argv")) {
            return;
        }
        std::lock_guard lock(mutex_);
        commands_.push_back(record["argv"].get<std::vector<std::string>>());
    }
    std::optional<fs::path> path() const override { return std::nullopt; }
    std::vector<std::vector<std::string>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(commands_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::string>> commands_;
};

SideSelection git_side(const fs::path& root, std::string branch, bool current) {
    RepositoryEndpoint endpoint;
    endpoint.path = root.string();
    endpoint.branch.name = std::move(branch);
    endpoint.branch.is_current = current;
    return SideSelection{std::move(endpoint)};
}

void BM_GitToGitComparison(benchmark::State& state) {
    const auto& sample = bench::SampleProject::get();
    if (!sample.available()) {
        state.SkipWithError("the dreamhouse-lwc sample bundle is absent");
        return;
    }
    sample.git({"branch", "-f", "before", kTargetCommit});
    platform::ScratchFolder workspace;
    auto sink = std::make_shared<GitCommandSink>();
    const AssemblyEnvironment environment{
        [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
        &is_startable_file};
    AppAssembly assembly =
        build_app_assembly(workspace.path().string(), nullptr,
                           new_session_logger(sink, LogLevel::Detailed), nullptr, environment);
    AppService& app = *assembly.app_service;

    const SideSelection source = git_side(sample.root(), "main", true);
    const SideSelection target = git_side(sample.root(), "before", false);
    CompareRequest request{source, target, {}};
    for (const MetadataType type : {MetadataType::ApexClass, MetadataType::LightningComponentBundle,
                                    MetadataType::CustomField, MetadataType::Layout}) {
        auto listed = app.list_type_components(source, type, NeverCancelled{});
        if (!listed) {
            state.SkipWithError(("listing failed: " + app_error_text(listed.error())).c_str());
            return;
        }
        for (const ComponentSummary& component : *listed) {
            request.selection[type].insert(component.api_name);
        }
    }
    // Fields are picked by their objects, and the objects come with them.
    request.selection[MetadataType::CustomObject] = request.selection[MetadataType::CustomField];
    sink->take();

    const ProcessRunner plain(kDefaultCaptureLimit, CapturedOutput::Bytes);
    double app_seconds = 0;
    double anchor_seconds = 0;
    std::size_t processes = 0;
    std::size_t repeated = 0;
    std::size_t rows = 0;
    bool reported = false;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto compared = app.compare_components(request, NeverCancelled{});
        const double app_time = std::chrono::duration<double>(Clock::now() - started).count();
        if (!compared) {
            state.SkipWithError(("comparison failed: " + app_error_text(compared.error())).c_str());
            return;
        }
        rows = (*compared)->rows().size();
        compared->reset(); // the workspace goes with the session, outside the anchor's time
        const auto commands = sink->take();
        processes = commands.size();
        std::set<std::vector<std::string>> seen;
        repeated = 0;
        std::set<std::vector<std::string>> told;
        const bool first_round = !reported;
        reported = true;
        for (const auto& arguments : commands) {
            if (seen.insert(arguments).second) {
                continue;
            }
            ++repeated;
            // Named once per run, so a regression shows which command came back.
            if (first_round && told.insert(arguments).second) {
                std::string line = "repeated: git";
                for (const auto& argument : arguments) {
                    line += " " + argument;
                }
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        }

        const auto anchor_started = Clock::now();
        for (const auto& arguments : commands) {
            std::vector<std::string> command = {"git", "-C", sample.root().string(),
                                                "--literal-pathspecs"};
            command.insert(command.end(), arguments.begin(), arguments.end());
            benchmark::DoNotOptimize(
                plain.run(command, std::nullopt, std::chrono::minutes(1), NeverCancelled{}));
        }
        const double anchor_time =
            std::chrono::duration<double>(Clock::now() - anchor_started).count();
        state.SetIterationTime(app_time);
        app_seconds += app_time;
        anchor_seconds += anchor_time;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["anchor_ms"] = 1000 * anchor_seconds / iterations;
    state.counters["ratio"] = anchor_seconds > 0 ? app_seconds / anchor_seconds : 0;
    state.counters["git_processes"] = static_cast<double>(processes);
    state.counters["repeated_commands"] = static_cast<double>(repeated);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_GitToGitComparison)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
