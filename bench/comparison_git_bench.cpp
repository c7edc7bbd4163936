// A git-to-git comparison of two commits of the real sample project (Apex classes, Lightning web
// components, objects, fields and layouts) through the assembled application, beside its anchor:
// the very git command lines the comparison ran, replayed back to back by a plain loop in the
// same iteration. The reported time is the comparison's; the counters give the anchor's time,
// the ratio of the two under the same load, the git processes one comparison starts and how
// many of them repeated an earlier command line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
#include "bench_git.h"
#include "bench_sample.h"
#include "cli/cli_locator.h"
#include "cli/process_runner.h"
#include "logging/session_logger.h"
#include "metadata_types/metadata_type.h"
#include "metadata_types/type_catalogue.h"
#include "support/scratch_folder.h"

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
        for (const ComponentSummary& component : listed->components) {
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

// An app over a fresh workspace whose git records go to `sink`.
struct BenchApp {
    explicit BenchApp(std::shared_ptr<GitCommandSink> sink)
        : assembly(build_app_assembly(
              workspace.path().string(), nullptr,
              new_session_logger(std::move(sink), LogLevel::Detailed), nullptr,
              AssemblyEnvironment{
                  [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                  &is_startable_file})) {}

    platform::ScratchFolder workspace;
    AppAssembly assembly;
};

// Adds every component of `type` that `side` lists; false (and the benchmark skipped) on failure.
bool select_listed(benchmark::State& state, AppService& app, const SideSelection& side,
                   MetadataType type, ComponentSelection& selection) {
    auto listed = app.list_type_components(side, type, NeverCancelled{});
    if (!listed) {
        state.SkipWithError(("listing failed: " + app_error_text(listed.error())).c_str());
        return false;
    }
    for (const ComponentSummary& component : listed->components) {
        selection[type].insert(component.api_name);
    }
    return true;
}

// Runs the comparison once per iteration and reports the git processes one comparison starts.
void compare_repeatedly(benchmark::State& state, AppService& app, GitCommandSink& sink,
                        const CompareRequest& request) {
    sink.take();
    std::size_t processes = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto compared = app.compare_components(request, NeverCancelled{});
        if (!compared) {
            state.SkipWithError(("comparison failed: " + app_error_text(compared.error())).c_str());
            return;
        }
        rows = (*compared)->rows().size();
        state.PauseTiming();
        compared->reset(); // the workspace goes with the session, outside the measured time
        processes = sink.take().size();
        state.ResumeTiming();
    }
    state.counters["git_processes"] = static_cast<double>(processes);
    state.counters["rows"] = static_cast<double>(rows);
}

// The sample's first commit against its last, both read at their commits (no working tree): every
// type whose folder either commit holds is selected whole, as a user comparing two releases would.
void BM_GitToGitFirstToLastCommit(benchmark::State& state) {
    const auto& sample = bench::SampleProject::get();
    if (!sample.available()) {
        state.SkipWithError("the dreamhouse-lwc sample bundle is absent");
        return;
    }
    std::string first = sample.git({"rev-list", "--max-parents=0", "main"});
    first = first.substr(0, first.find('\n'));
    sample.git({"branch", "-f", "first", first});
    std::set<std::string> folders;
    for (const char* ref : {"first", "main"}) {
        const std::string listed =
            sample.git({"ls-tree", "--name-only", std::string(ref) + ":force-app/main/default"});
        for (std::size_t start = 0; start < listed.size();) {
            const std::size_t end = listed.find('\n', start);
            folders.insert(listed.substr(start, end - start));
            start = end == std::string::npos ? listed.size() : end + 1;
        }
    }
    auto sink = std::make_shared<GitCommandSink>();
    BenchApp bench(sink);
    AppService& app = *bench.assembly.app_service;
    const SideSelection source = git_side(sample.root(), "main", false);
    const SideSelection target = git_side(sample.root(), "first", false);
    CompareRequest request{source, target, {}};
    for (const MetadataType type : all_metadata_types()) {
        if (type.tag() == MetadataType::Tag::DataRecord || type == MetadataType::ProductBundle ||
            type == MetadataType::ConstraintModel) {
            continue;
        }
        const SourceLayout& layout = type.descriptor().source_layout;
        const bool object_based = layout.kind == SourceLayout::Kind::ObjectField ||
                                  layout.kind == SourceLayout::Kind::ObjectFolder ||
                                  layout.kind == SourceLayout::Kind::ObjectSubfolderFile;
        const std::string folder = object_based ? "objects" : std::string(layout.folder);
        if (!folders.contains(folder)) {
            continue;
        }
        for (const SideSelection* side : {&source, &target}) {
            if (!select_listed(state, app, *side, type, request.selection)) {
                return;
            }
        }
    }
    compare_repeatedly(state, app, *sink, request);
}
BENCHMARK(BM_GitToGitFirstToLastCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out != nullptr) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

// A generated project of `count` components in equal parts Apex classes, Lightning web components
// (three files each), custom fields (forty to an object) and layouts, committed twice: "v1", then
// "v2" where every tenth component of each kind changed.
void write_generated_round(const fs::path& root, std::size_t count, int round) {
    const fs::path base = root / "force-app" / "main" / "default";
    const std::size_t each = count / 4;
    for (std::size_t i = 0; i < each; ++i) {
        const std::string n = std::to_string(i);
        const std::string mark = (round == 2 && i % 10 == 0) ? "changed" : "first";
        write_text(base / "classes" / ("Gen" + n + ".cls"),
                   "public with sharing class Gen" + n + " {\n    // " + mark + "\n}\n");
        write_text(base / "classes" / ("Gen" + n + ".cls-meta.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ApexClass "
                   "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    "
                   "<apiVersion>62.0</apiVersion>\n    <status>Active</status>\n</ApexClass>\n");
        const fs::path bundle = base / "lwc" / ("gen" + n);
        write_text(bundle / ("gen" + n + ".js"),
                   "import { LightningElement } from 'lwc';\n// " + mark +
                       "\nexport default class Gen extends LightningElement {}\n");
        write_text(bundle / ("gen" + n + ".html"), "<template><p>" + n + "</p></template>\n");
        write_text(bundle / ("gen" + n + ".js-meta.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LightningComponentBundle "
                   "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    "
                   "<apiVersion>62.0</apiVersion>\n    <isExposed>false</isExposed>\n"
                   "</LightningComponentBundle>\n");
        const std::string object = "Gen" + std::to_string(i / 40) + "__c";
        const fs::path folder = base / "objects" / object;
        write_text(folder / (object + ".object-meta.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomObject "
                   "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    <label>" +
                       object + "</label>\n</CustomObject>\n");
        write_text(folder / "fields" / ("F" + n + "__c.field-meta.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomField "
                   "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    <fullName>F" +
                       n + "__c</fullName>\n    <label>" + mark +
                       "</label>\n    <type>Text</type>\n    <length>80</length>\n"
                       "</CustomField>\n");
        write_text(base / "layouts" / (object + "-Layout " + n + ".layout-meta.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Layout "
                   "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    <layoutSections>\n"
                   "        <label>" +
                       mark + "</label>\n    </layoutSections>\n</Layout>\n");
    }
}

// The anchor of the generated comparisons: a shell script that reads what the comparison reads
// (each side's listing, then every file of the selected components at its commit) and writes
// each file once into a folder of its side, with git's own archive and tar.
constexpr const char* kReadBothSidesScript = R"(set -e
repo=$1
out=$2
for side in source:v2 target:v1; do
  ref=${side#*:}
  folder=$out/${side%%:*}
  mkdir -p "$folder"
  git -C "$repo" --literal-pathspecs ls-tree -r --name-only -z "$ref" -- force-app > /dev/null
  git -C "$repo" --literal-pathspecs archive "$ref" force-app | tar -x -C "$folder"
done
)";

// Runs the anchor script into a fresh folder; its seconds, or a negative number on failure.
double run_anchor_script(const fs::path& repository) {
    platform::ScratchFolder out;
    const ProcessRunner runner(kDefaultCaptureLimit, CapturedOutput::Bytes);
    const std::vector<std::string> command = {
        "sh", "-c", kReadBothSidesScript, "sh", repository.string(), out.path().string()};
    const auto started = Clock::now();
    auto result = runner.run(command, std::nullopt, std::chrono::minutes(5), NeverCancelled{});
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result && result->exit_code == 0 ? seconds : -1;
}

// How the objects of a generated repository are stored: each its own file (as a repository holds
// recent work until git packs it), or packed (as a clone holds them). Git's own packing in the
// background is off, so that it never runs beside the measured comparisons.
enum class ObjectStore : std::int64_t { Loose = 0, Packed = 1 };

// A generated project of the given size compared between its two commits, beside the anchor
// script run right after it in each iteration (the same load for both). The reported time is the
// comparison's; the workspace is removed outside it, as the workflow does later.
void BM_GitToGitGenerated(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto store = static_cast<ObjectStore>(state.range(1));
    platform::ScratchFolder scratch;
    const fs::path root = scratch.path() / "generated";
    fs::create_directories(root);
    write_text(root / "sfdx-project.json",
               "{\"packageDirectories\": [{\"path\": \"force-app\", \"default\": true}]}\n");
    bool made = bench::run_bench_git(root, {"init", "-q", "-b", "main"}) &&
                bench::run_bench_git(root, {"config", "gc.auto", "0"});
    for (int round = 1; made && round <= 2; ++round) {
        write_generated_round(root, count, round);
        made = bench::run_bench_git(root, {"add", "-A"}) &&
               bench::run_bench_git(root, {"commit", "-q", "--no-gpg-sign", "-m",
                                           "round " + std::to_string(round)}) &&
               bench::run_bench_git(root, {"branch", "-f", "v" + std::to_string(round)});
    }
    if (made && store == ObjectStore::Packed) {
        made = bench::run_bench_git(root, {"gc", "-q"});
    }
    if (!made) {
        state.SkipWithError("the generated repository could not be made");
        return;
    }
    auto sink = std::make_shared<GitCommandSink>();
    BenchApp bench(sink);
    AppService& app = *bench.assembly.app_service;
    const SideSelection source = git_side(root, "v2", false);
    const SideSelection target = git_side(root, "v1", false);
    CompareRequest request{source, target, {}};
    for (const MetadataType type : {MetadataType::ApexClass, MetadataType::LightningComponentBundle,
                                    MetadataType::CustomField, MetadataType::Layout}) {
        if (!select_listed(state, app, source, type, request.selection)) {
            return;
        }
    }
    request.selection[MetadataType::CustomObject] = request.selection[MetadataType::CustomField];
    sink->take();
    std::vector<double> ratios;
    double anchor_seconds = 0;
    std::size_t processes = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto compared = app.compare_components(request, NeverCancelled{});
        const double app_time = std::chrono::duration<double>(Clock::now() - started).count();
        if (!compared) {
            state.SkipWithError(("comparison failed: " + app_error_text(compared.error())).c_str());
            return;
        }
        rows = (*compared)->rows().size();
        compared->reset();
        processes = sink->take().size();
        const double anchor_time = run_anchor_script(root);
        if (anchor_time < 0) {
            state.SkipWithError("the anchor script failed");
            return;
        }
        state.SetIterationTime(app_time);
        anchor_seconds += anchor_time;
        ratios.push_back(app_time / anchor_time);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["anchor_ms"] = 1000 * anchor_seconds / static_cast<double>(state.iterations());
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["git_processes"] = static_cast<double>(processes);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["components"] = static_cast<double>(count);
}
BENCHMARK(BM_GitToGitGenerated)
    ->ArgNames({"components", "packed"})
    ->ArgsProduct({{1000, 5000, 20000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A project of NPSP's size (1,035 Apex classes, a ".forceignore" as such projects keep) compared
// between two commits of which the newer changes ten classes and, with `added`, adds that many
// more: the review then asks what the target's ".forceignore" refuses of them. A comparison with
// added rows should take no longer than one without (`added` 0), and start no more git processes.
void BM_GitToGitAddedClasses(benchmark::State& state) {
    const auto added = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kClasses = 1035;
    platform::ScratchFolder scratch;
    const fs::path root = scratch.path() / "classes";
    fs::create_directories(root);
    write_text(root / "sfdx-project.json",
               "{\"packageDirectories\": [{\"path\": \"force-app\", \"default\": true}]}\n");
    write_text(root / ".forceignore", "**/jsconfig.json\n**/.eslintrc.json\n**/__tests__/**\n"
                                      "**/profiles/**\n**/settings/**\n");
    const fs::path classes = root / "force-app" / "main" / "default" / "classes";
    const auto write_class = [&](const std::string& name, std::string_view mark) {
        write_text(classes / (name + ".cls"), "public with sharing class " + name + " {\n    // " +
                                                  std::string(mark) + "\n}\n");
        write_text(classes / (name + ".cls-meta.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ApexClass "
                   "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    "
                   "<apiVersion>62.0</apiVersion>\n    <status>Active</status>\n</ApexClass>\n");
    };
    for (std::size_t i = 0; i < kClasses; ++i) {
        write_class("Npsp" + std::to_string(i), "first");
    }
    bool made = bench::run_bench_git(root, {"init", "-q", "-b", "main"}) &&
                bench::run_bench_git(root, {"config", "gc.auto", "0"}) &&
                bench::run_bench_git(root, {"add", "-A"}) &&
                bench::run_bench_git(root, {"commit", "-q", "--no-gpg-sign", "-m", "old"}) &&
                bench::run_bench_git(root, {"branch", "old"});
    for (std::size_t i = 0; i < 10; ++i) {
        write_class("Npsp" + std::to_string(i * 100), "changed");
    }
    for (std::size_t i = 0; i < added; ++i) {
        write_class("Added" + std::to_string(i), "new");
    }
    made = made && bench::run_bench_git(root, {"add", "-A"}) &&
           bench::run_bench_git(root, {"commit", "-q", "--no-gpg-sign", "-m", "new"}) &&
           bench::run_bench_git(root, {"gc", "-q"});
    if (!made) {
        state.SkipWithError("the generated repository could not be made");
        return;
    }
    auto sink = std::make_shared<GitCommandSink>();
    BenchApp bench(sink);
    AppService& app = *bench.assembly.app_service;
    // The newer commit checked out (the source, its working tree), the older one as the target.
    const SideSelection source = git_side(root, "main", true);
    const SideSelection target = git_side(root, "old", false);
    CompareRequest request{source, target, {}};
    if (!select_listed(state, app, source, MetadataType::ApexClass, request.selection)) {
        return;
    }
    compare_repeatedly(state, app, *sink, request);
    state.counters["added"] = static_cast<double>(added);
}
BENCHMARK(BM_GitToGitAddedClasses)
    ->ArgNames({"added"})
    ->Arg(0)
    ->Arg(2)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace
