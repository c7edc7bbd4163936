// The server's own work on a repository of NPSP's size: 14,000 files in one package directory with
// a folder per type and a ten-line ".forceignore", whose branch "main" changed 300 classes and 50
// bundles and added 100 classes and 20 bundles to the older branch "old", which is checked out.
// Through the assembled application, as the plug-in drives it: a comparison of "main" with the
// working tree of "old", every component of the repository's types picked (the review asks what
// the target's ".forceignore" refuses of the added ones); the first pick of a type on the working
// tree (the listing of the Apex classes); and a deploy of the changed and added classes and
// bundles into a new branch made from "old". The pick and the deploy report, beside their time,
// `git_ms`, the time their git processes took as the runner's log records them, and `server_ms`,
// the rest: the work the server does itself. The comparison has no such split: its git runs
// overlap, and the sessions it reads through were opened by the picks before it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_service.h"
#include "assembly/assembly.h"
#include "bench_git.h"
#include "cli/cli_locator.h"
#include "cli/process_runner.h"
#include "logging/session_logger.h"
#include "metadata_types/metadata_type.h"
#include "npsp_force_ignore.h"
#include "support/scratch_folder.h"

namespace {
namespace npsp_sized {

namespace fs = std::filesystem;
using namespace wrenfold;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 14000;
constexpr std::size_t kClasses = 1100;
constexpr std::size_t kBundles = 150;
constexpr std::size_t kChangedClasses = 300;
constexpr std::size_t kChangedBundles = 50;
constexpr std::size_t kAddedClasses = 100;
constexpr std::size_t kAddedBundles = 20;

constexpr std::string_view kForceIgnore = bench::kNpspForceIgnore;

constexpr std::string_view kXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A document of the type whose root element is `root`, holding `body`.
std::string document(std::string_view root, std::string_view body) {
    return fmt::format("{}<{} xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n{}</{}>\n", kXml,
                       root, body, root);
}

void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void write_class(const fs::path& classes, std::size_t i, std::string_view mark) {
    const std::string name = fmt::format("Npsp{}", i);
    write_file(classes / (name + ".cls"),
               fmt::format("public with sharing class {} {{\n    // {}\n}}\n", name, mark));
    write_file(classes / (name + ".cls-meta.xml"),
               fmt::format("{}<ApexClass xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                           "    <apiVersion>62.0</apiVersion>\n    <status>Active</status>\n"
                           "</ApexClass>\n",
                           kXml));
}

void write_bundle(const fs::path& lwc, std::size_t i, std::string_view mark) {
    const std::string name = fmt::format("npsp{}", i);
    const fs::path bundle = lwc / name;
    write_file(bundle / (name + ".js"),
               fmt::format("import {{ LightningElement }} from 'lwc';\n// {}\n"
                           "export default class Npsp extends LightningElement {{}}\n",
                           mark));
    write_file(bundle / (name + ".html"), fmt::format("<template><p>{}</p></template>\n", i));
    write_file(bundle / (name + ".js-meta.xml"),
               fmt::format("{}<LightningComponentBundle "
                           "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                           "    <apiVersion>62.0</apiVersion>\n    <isExposed>false</isExposed>\n"
                           "</LightningComponentBundle>\n",
                           kXml));
    write_file(bundle / "__tests__" / (name + ".test.js"), "// a test the .forceignore drops\n");
}

// Makes the repository in `root`: "old" holds the first state, "main" (checked out) the changed
// classes and bundles.
bool make_repository(const fs::path& root) {
    const fs::path main = root / "force-app/main/default";
    std::size_t files = 0;
    for (std::size_t i = 0; i < kClasses; ++i) {
        write_class(main / "classes", i, "first");
        files += 2;
    }
    for (std::size_t i = 0; i < kBundles; ++i) {
        write_bundle(main / "lwc", i, "first");
        files += 4;
    }
    for (int i = 0; i < 60; ++i) {
        write_file(main / "triggers" / fmt::format("Npsp{}_TDTM.trigger", i), "trigger T {}\n");
        write_file(main / "triggers" / fmt::format("Npsp{}_TDTM.trigger-meta.xml", i),
                   document("ApexTrigger", "    <apiVersion>62.0</apiVersion>\n"));
        files += 2;
    }
    for (int i = 0; i < 40; ++i) {
        write_file(main / "profiles" / fmt::format("Profile{}.profile-meta.xml", i),
                   document("Profile", "    <custom>true</custom>\n"));
        write_file(main / "tabs" / fmt::format("Tab{}__c.tab-meta.xml", i),
                   document("CustomTab", "    <customObject>true</customObject>\n"));
        write_file(main / "staticresources" / fmt::format("Res{}.resource-meta.xml", i),
                   document("StaticResource", "    <contentType>text/javascript</contentType>\n"));
        write_file(main / "staticresources" / fmt::format("Res{}.js", i), "// js\n");
        files += 4;
    }
    for (int i = 0; i < 400; ++i) {
        write_file(main / "layouts" / fmt::format("Thing{}__c-Thing Layout.layout-meta.xml", i),
                   document("Layout", "    <layoutSections>\n    </layoutSections>\n"));
        ++files;
    }
    for (int o = 0; files < kFiles; ++o) {
        const std::string object = fmt::format("Thing{}__c", o);
        const fs::path folder = main / "objects" / object;
        write_file(folder / (object + ".object-meta.xml"),
                   document("CustomObject", fmt::format("    <label>{}</label>\n", object)));
        ++files;
        for (int f = 0; f < 60 && files < kFiles; ++f) {
            write_file(folder / "fields" / fmt::format("Field{}__c.field-meta.xml", f),
                       document("CustomField", fmt::format("    <fullName>Field{}__c</fullName>\n"
                                                           "    <type>Text</type>\n",
                                                           f)));
            ++files;
        }
    }
    write_file(root / ".forceignore", kForceIgnore);
    write_file(root / "sfdx-project.json",
               R"({"packageDirectories":[{"path":"force-app","default":true}]})");
    bool made = bench::run_bench_git(root, {"init", "-q", "-b", "main"}) &&
                bench::run_bench_git(root, {"config", "gc.auto", "0"}) &&
                bench::run_bench_git(root, {"config", "user.name", "Bench"}) &&
                bench::run_bench_git(root, {"config", "user.email", "bench@example.invalid"}) &&
                bench::run_bench_git(root, {"add", "-A"}) &&
                bench::run_bench_git(root, {"commit", "-q", "--no-gpg-sign", "-m", "old"}) &&
                bench::run_bench_git(root, {"branch", "old"});
    for (std::size_t i = 0; i < kChangedClasses; ++i) {
        write_class(main / "classes", i * (kClasses / kChangedClasses), "changed");
    }
    for (std::size_t i = 0; i < kChangedBundles; ++i) {
        write_bundle(main / "lwc", i * (kBundles / kChangedBundles), "changed");
    }
    for (std::size_t i = 0; i < kAddedClasses; ++i) {
        write_class(main / "classes", kClasses + i, "added");
    }
    for (std::size_t i = 0; i < kAddedBundles; ++i) {
        write_bundle(main / "lwc", kBundles + i, "added");
    }
    return made && bench::run_bench_git(root, {"add", "-A"}) &&
           bench::run_bench_git(root, {"commit", "-q", "--no-gpg-sign", "-m", "new"}) &&
           bench::run_bench_git(root, {"checkout", "-q", "old"}) &&
           bench::run_bench_git(root, {"gc", "-q"});
}

// The repository of this run, a copy of one made once: in the folder WRENFOLD_BENCH_REPOSITORIES
// names, when given, so that later runs (a build of another version) read the same repository.
class Repository {
public:
    static const Repository& get() {
        static const Repository repository;
        return repository;
    }
    const fs::path& root() const { return root_; }
    bool available() const { return available_; }

private:
    Repository() : root_(scratch_.path() / "npsp") {
        const char* kept_folder = std::getenv("WRENFOLD_BENCH_REPOSITORIES");
        const fs::path templates =
            kept_folder != nullptr ? fs::path(kept_folder) : scratch_.path() / "kept";
        const fs::path original = templates / "npsp-sized-4";
        if (!fs::exists(original)) {
            const fs::path made = templates / "npsp-sized-4.making";
            fs::remove_all(made);
            if (!make_repository(made)) {
                return;
            }
            fs::rename(made, original);
        }
        fs::copy(original, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        available_ = true;
    }

    platform::ScratchFolder scratch_;
    fs::path root_;
    bool available_ = false;
};

// Sums the time of the git records written since the last `take`.
class GitTimeSink final : public LogSink {
public:
    void write_line(std::string_view line) override {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || record.value("event", "") != "cli") {
            return;
        }
        std::lock_guard lock(mutex_);
        milliseconds_ += record.value("durationMs", 0.0);
        ++runs_;
    }
    std::optional<fs::path> path() const override { return std::nullopt; }
    // The milliseconds and the number of runs since the last call.
    std::pair<double, std::size_t> take() {
        std::lock_guard lock(mutex_);
        return {std::exchange(milliseconds_, 0.0), std::exchange(runs_, 0)};
    }

private:
    std::mutex mutex_;
    double milliseconds_ = 0;
    std::size_t runs_ = 0;
};

struct App {
    explicit App(std::shared_ptr<GitTimeSink> sink)
        : assembly(build_app_assembly(
              workspace.path().string(), nullptr,
              new_session_logger(std::move(sink), LogLevel::Detailed), nullptr,
              AssemblyEnvironment{
                  [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                  &is_startable_file})) {}
    AppService& service() { return *assembly.app_service; }

    platform::ScratchFolder workspace;
    AppAssembly assembly;
};

SideSelection repository_side(std::string branch, bool current) {
    RepositoryEndpoint endpoint;
    endpoint.path = Repository::get().root().string();
    endpoint.branch.name = std::move(branch);
    endpoint.branch.is_current = current;
    return SideSelection{std::move(endpoint)};
}

// Every component of the types the repository holds (profiles aside) that the side lists, as a
// user picking each type whole.
bool select_whole_types(benchmark::State& state, AppService& app, const SideSelection& side,
                        ComponentSelection& selection) {
    for (const MetadataType type : {MetadataType::ApexClass, MetadataType::LightningComponentBundle,
                                    MetadataType::ApexTrigger, MetadataType::CustomObject,
                                    MetadataType::CustomField, MetadataType::Layout}) {
        auto listed = app.list_type_components(side, type, NeverCancelled{});
        if (!listed) {
            state.SkipWithError(("listing failed: " + app_error_text(listed.error())).c_str());
            return false;
        }
        for (const ComponentSummary& component : listed->components) {
            selection[type].insert(component.api_name);
        }
    }
    return true;
}

// Records an operation's time and the part its git runs took. A git session the application keeps
// open is recorded when it ends, so the runs are taken once the application that ran the
// operation is gone.
struct Split {
    double total_ms = 0;
    double git_ms = 0;
    std::size_t runs = 0;

    void add_time(Clock::time_point started) {
        total_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    void add_runs(GitTimeSink& sink) {
        const auto [ms, count] = sink.take();
        git_ms += ms;
        runs = count;
    }
    void report(benchmark::State& state) const {
        const double rounds = static_cast<double>(state.iterations());
        state.counters["git_ms"] = git_ms / rounds;
        state.counters["server_ms"] = (total_ms - git_ms) / rounds;
        state.counters["git_runs"] = static_cast<double>(runs);
    }
};

// "main" against the working tree of "old", every component of the repository's types picked,
// by an application that listed them first (as the user's picks did).
void BM_NpspSizedComparison(benchmark::State& state) {
    if (!Repository::get().available()) {
        state.SkipWithError("the repository could not be made");
        return;
    }
    const SideSelection source = repository_side("main", false);
    const SideSelection target = repository_side("old", true);
    std::size_t rows = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sink = std::make_shared<GitTimeSink>();
        auto app = std::make_unique<App>(sink);
        CompareRequest request{source, target, {}};
        if (!select_whole_types(state, app->service(), source, request.selection) ||
            !select_whole_types(state, app->service(), target, request.selection)) {
            return;
        }
        sink->take();
        state.ResumeTiming();
        auto compared = app->service().compare_components(request, NeverCancelled{});
        if (!compared) {
            state.SkipWithError(("comparison failed: " + app_error_text(compared.error())).c_str());
            return;
        }
        state.PauseTiming();
        rows = (*compared)->rows().size();
        compared->reset();
        app.reset();
        runs = sink->take().second;
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["git_runs"] = static_cast<double>(runs);
}
BENCHMARK(BM_NpspSizedComparison)->Unit(benchmark::kMillisecond)->Iterations(5);

// A first pick of the Apex classes on the working tree, by an application that has read nothing.
void BM_NpspSizedTypePick(benchmark::State& state) {
    if (!Repository::get().available()) {
        state.SkipWithError("the repository could not be made");
        return;
    }
    const SideSelection target = repository_side("old", true);
    Split split;
    std::size_t components = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sink = std::make_shared<GitTimeSink>();
        auto app = std::make_unique<App>(sink);
        state.ResumeTiming();
        const auto started = Clock::now();
        auto listed =
            app->service().list_type_components(target, MetadataType::ApexClass, NeverCancelled{});
        if (!listed) {
            state.SkipWithError(("listing failed: " + app_error_text(listed.error())).c_str());
            return;
        }
        state.PauseTiming();
        split.add_time(started);
        components = listed->components.size();
        app.reset();
        split.add_runs(*sink);
        state.ResumeTiming();
    }
    split.report(state);
    state.counters["components"] = static_cast<double>(components);
}
BENCHMARK(BM_NpspSizedTypePick)->Unit(benchmark::kMillisecond)->Iterations(5);

// The changed and added classes and bundles compared with a new branch made from the older one,
// then deployed there: the time is the deploy's, up to its answer.
void BM_NpspSizedNewBranchDeploy(benchmark::State& state) {
    if (!Repository::get().available()) {
        state.SkipWithError("the repository could not be made");
        return;
    }
    auto sink = std::make_shared<GitTimeSink>();
    App app(sink);
    const SideSelection source = repository_side("main", false);
    CompareRequest request{source, {}, {}};
    for (std::size_t i = 0; i < kChangedClasses; ++i) {
        request.selection[MetadataType::ApexClass].insert(
            fmt::format("Npsp{}", i * (kClasses / kChangedClasses)));
    }
    for (std::size_t i = 0; i < kChangedBundles; ++i) {
        request.selection[MetadataType::LightningComponentBundle].insert(
            fmt::format("npsp{}", i * (kBundles / kChangedBundles)));
    }
    for (std::size_t i = 0; i < kAddedClasses; ++i) {
        request.selection[MetadataType::ApexClass].insert(fmt::format("Npsp{}", kClasses + i));
    }
    for (std::size_t i = 0; i < kAddedBundles; ++i) {
        request.selection[MetadataType::LightningComponentBundle].insert(
            fmt::format("npsp{}", kBundles + i));
    }
    Split split;
    double compare_ms = 0;
    std::size_t round = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        RepositoryEndpoint target;
        target.path = Repository::get().root().string();
        target.branch.name = fmt::format("deployed-{}", round);
        target.branch.create = true;
        target.branch.base = "old";
        request.target = SideSelection{target};
        const auto compare_started = Clock::now();
        auto compared = app.service().compare_components(request, NeverCancelled{});
        compare_ms +=
            std::chrono::duration<double, std::milli>(Clock::now() - compare_started).count();
        if (!compared) {
            state.SkipWithError(("comparison failed: " + app_error_text(compared.error())).c_str());
            return;
        }
        std::set<ComponentKey> selection;
        for (const ComparisonRow& row : (*compared)->rows()) {
            if (row.deployable) {
                selection.insert(row.key());
            }
        }
        rows = selection.size();
        sink->take();
        state.ResumeTiming();
        const auto started = Clock::now();
        auto deployed =
            app.service().deploy(**compared, selection, FlsMode::None, std::nullopt,
                                 DeployMode::BestEffort, std::nullopt, NeverCancelled{});
        if (!deployed) {
            state.SkipWithError(("deploy failed: " + app_error_text(deployed.error())).c_str());
            return;
        }
        state.PauseTiming();
        split.add_time(started);
        split.add_runs(*sink);
        compared->reset();
        state.ResumeTiming();
    }
    split.report(state);
    state.counters["compare_ms"] = compare_ms / static_cast<double>(round);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_NpspSizedNewBranchDeploy)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace npsp_sized
} // namespace
