// The in-process .forceignore matcher against the library the Salesforce CLI reads the file with
// (`ignore` 5.3.2, timed by bench/ignore_reference.mjs over the same text and paths in the same
// run). Each case compiles a file with the CLI's defaults and asks about every path of a project
// of NPSP's size, each folder on their way first, as a side's listing does; the counters carry the
// library's times. Beside them, the 100,000-line file alone: its compiling, and a small project.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_paths.h"
#include "cli/process_runner.h"
#include "git/force_ignore.h"
#include "git/ignore_rules.h"
#include "npsp_force_ignore.h"
#include "support/scratch_folder.h"

namespace {
namespace ignore_rules_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 100000;
constexpr std::size_t kProjectPaths = 14105;

std::string long_file() {
    std::string text;
    for (int i = 0; i < kLines; ++i) {
        text += fmt::format("**/n?m?t?{}/**\n", i);
    }
    return text;
}

// The paths of a project shaped as NPSP is: one package directory with a folder per type, Apex
// classes and custom objects the most, bundles with their tests, and a few files at the top.
std::vector<std::string> npsp_paths() {
    std::vector<std::string> paths = {"sfdx-project.json", "README.md",
                                      ".forceignore",      ".gitignore",
                                      "package.json",      "config/project-scratch-def.json",
                                      "cumulusci.yml",     "jest.config.js"};
    const std::string main = "force-app/main/default/";
    const char* prefixes[] = {"ACCT_", "ADDR_", "ALLO_", "BDI_", "CAO_",  "CON_", "CRLP_", "GE_",
                              "HH_",   "OPP_",  "PMT_",  "RD2_", "RLLP_", "STG_", "TDTM_", "UTIL_"};
    for (int i = 0; i < 1400; ++i) {
        const std::string name =
            fmt::format("{}Class{}{}", prefixes[i % 16], i, i % 3 == 0 ? "_TEST" : "");
        paths.push_back(fmt::format("{}classes/{}.cls", main, name));
        paths.push_back(fmt::format("{}classes/{}.cls-meta.xml", main, name));
    }
    for (int i = 0; i < 60; ++i) {
        paths.push_back(fmt::format("{}triggers/TDTM_Object{}.trigger", main, i));
        paths.push_back(fmt::format("{}triggers/TDTM_Object{}.trigger-meta.xml", main, i));
    }
    for (int i = 0; i < 250; ++i) {
        const std::string bundle = fmt::format("{}lwc/geWidget{}/", main, i);
        for (const char* suffix : {".js", ".html", ".js-meta.xml", ".css"}) {
            paths.push_back(fmt::format("{}geWidget{}{}", bundle, i, suffix));
        }
        paths.push_back(fmt::format("{}__tests__/geWidget{}.test.js", bundle, i));
    }
    for (int i = 0; i < 120; ++i) {
        const std::string bundle = fmt::format("{}aura/HH_Container{}/", main, i);
        for (const char* suffix : {".cmp", ".cmp-meta.xml", "Controller.js", "Helper.js"}) {
            paths.push_back(fmt::format("{}HH_Container{}{}", bundle, i, suffix));
        }
    }
    for (int i = 0; i < 150; ++i) {
        paths.push_back(fmt::format("{}pages/STG_Page{}.page", main, i));
        paths.push_back(fmt::format("{}pages/STG_Page{}.page-meta.xml", main, i));
    }
    for (int i = 0; i < 400; ++i) {
        paths.push_back(
            fmt::format("{}layouts/Object{}__c-Object Layout.layout-meta.xml", main, i));
    }
    for (int i = 0; i < 300; ++i) {
        paths.push_back(fmt::format("{}customMetadata/Setting.Record{}.md-meta.xml", main, i));
    }
    for (int i = 0; i < 40; ++i) {
        paths.push_back(fmt::format("{}staticresources/Resource{}.resource-meta.xml", main, i));
        paths.push_back(fmt::format("{}staticresources/Resource{}.js", main, i));
        paths.push_back(fmt::format("{}tabs/Object{}__c.tab-meta.xml", main, i));
        paths.push_back(fmt::format("{}profiles/Profile {}.profile-meta.xml", main, i));
        paths.push_back(fmt::format("{}flexipages/Page{}.flexipage-meta.xml", main, i));
    }
    paths.push_back(main + "labels/CustomLabels.labels-meta.xml");
    for (int o = 0; paths.size() < kProjectPaths; ++o) {
        const std::string object = fmt::format("{}objects/Object{}__c/", main, o);
        paths.push_back(fmt::format("{}Object{}__c.object-meta.xml", object, o));
        const auto add = [&](int count, const char* folder, const char* suffix) {
            for (int i = 0; i < count && paths.size() < kProjectPaths; ++i) {
                paths.push_back(fmt::format("{}{}/Item{}__c.{}", object, folder, i, suffix));
            }
        };
        add(50, "fields", "field-meta.xml");
        add(5, "listViews", "listView-meta.xml");
        add(3, "recordTypes", "recordType-meta.xml");
        add(2, "webLinks", "webLink-meta.xml");
        add(2, "validationRules", "validationRule-meta.xml");
    }
    return paths;
}

constexpr std::string_view kNpspLines = wrenfold::bench::kNpspForceIgnore;

// NPSP's lines and 100 lines each under the package directory, with a class of three letters.
std::string x_lines() {
    std::string text(kNpspLines);
    for (int i = 0; i < 100; ++i) {
        text += fmt::format("force-app/**/x{}[a-c]/\n", i);
    }
    return text;
}

// NPSP's lines and 1,000 lines of five shapes real files hold, 200 of each, some of them naming
// paths of the project: anchored paths, a folder anywhere, a suffix, a class of letters, and
// lines taking paths back.
std::string real_shapes() {
    std::string text(kNpspLines);
    for (int i = 0; i < 200; ++i) {
        text += fmt::format("force-app/main/default/classes/ACCT_Class{}.cls\n", i * 16);
        text += fmt::format("**/Object{}__c/**\n", i * 7);
        text += fmt::format("**/*.bak{}\n", i);
        text += fmt::format("**/lwc/[a-g]eWidget{}/**\n", i * 3);
        text +=
            fmt::format("!**/objects/Object{}__c/fields/Item{}__c.field-meta.xml\n", i * 7, i % 50);
    }
    return text;
}

// What the library made of a case: its fastest round.
struct LibraryFigures {
    double total_ms = 0;
    double cpu_ms = 0; // the processor time of its compiling and asking, all of node's threads
    double asked = 0;  // paths asked within the budget
    double left_out = 0;
};

// The library over `text` (after the CLI's defaults) and `paths`; none where node or the library
// is missing. Asks stop once they take `budget`, and their time is scaled to all the paths.
std::optional<LibraryFigures> library_figures(const std::string& text,
                                              const std::vector<std::string>& paths, int rounds,
                                              std::chrono::milliseconds budget) {
    const wrenfold::platform::ScratchFolder scratch;
    const fs::path input = scratch.path() / "input.json";
    std::ofstream(input, std::ios::binary) << nlohmann::json{
        {"text", fmt::format("{}{}", wrenfold::git::kForceIgnoreDefaults, text)},
        {"paths", paths},
        {"rounds", rounds},
        {"budget_ms", budget.count()}}.dump();
    const std::vector<std::string> command = {
        "node", WRENFOLD_SOURCE_DIR "/bench/ignore_reference.mjs", input.native()};
    const wrenfold::ProcessRunner runner;
    const auto result =
        runner.run(command, std::nullopt, std::chrono::minutes(30), wrenfold::NeverCancelled{});
    if (!result || result->exit_code != 0) {
        return std::nullopt;
    }
    const auto figures = nlohmann::json::parse(result->stdout_text, nullptr, false);
    if (figures.is_discarded() || figures.value("version", "") != "5.3.2") {
        return std::nullopt;
    }
    const double asked = figures.at("asked").get<double>();
    const double scale = asked > 0 ? static_cast<double>(paths.size()) / asked : 1;
    return LibraryFigures{
        figures.at("add_ms").get<double>() + figures.at("ask_ms").get<double>() * scale,
        figures.at("add_cpu_ms").get<double>() + figures.at("ask_cpu_ms").get<double>() * scale,
        asked, figures.at("left_out").get<double>()};
}

// Ours, compiled afresh each round (the folder verdicts start empty, as in a new side), against
// the library's figures, measured once per case.
void against_library(benchmark::State& state, const std::string& text, int library_rounds,
                     std::chrono::milliseconds library_budget) {
    static const std::vector<std::string> paths = npsp_paths();
    static std::map<std::string, std::optional<LibraryFigures>> measured;
    if (!measured.contains(text)) {
        measured[text] = library_figures(text, paths, library_rounds, library_budget);
    }
    const std::optional<LibraryFigures>& library = measured[text];
    if (!library) {
        state.SkipWithError("node or the `ignore` library in tests/e2e/node_modules is missing");
        return;
    }
    const std::string whole = fmt::format("{}{}", wrenfold::git::kForceIgnoreDefaults, text);
    std::size_t left_out = 0;
    double compile_ms = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto rules = wrenfold::git::IgnoreRules::compile(whole);
        compile_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        left_out = 0;
        for (const std::string& path : paths) {
            left_out += rules.ignores(path) ? 1 : 0;
        }
    }
    state.counters["paths"] = static_cast<double>(paths.size());
    state.counters["left_out"] = static_cast<double>(left_out);
    state.counters["compile_ms"] = compile_ms / static_cast<double>(state.iterations());
    state.counters["library_ms"] = library->total_ms;
    state.counters["library_cpu_ms"] = library->cpu_ms;
    state.counters["library_asked"] = library->asked;
    if (library->asked == static_cast<double>(paths.size())) {
        state.counters["library_left_out"] = library->left_out;
    }
}

void x_lines_against_library(benchmark::State& state) {
    against_library(state, x_lines(), 3, std::chrono::minutes(5));
}
BENCHMARK(x_lines_against_library)->Unit(benchmark::kMillisecond);

void real_shapes_against_library(benchmark::State& state) {
    against_library(state, real_shapes(), 3, std::chrono::minutes(5));
}
BENCHMARK(real_shapes_against_library)->Unit(benchmark::kMillisecond);

// The library needs about a second a path here: it asks for 30 s, and its time is scaled.
void long_file_against_library(benchmark::State& state) {
    against_library(state, long_file(), 1, std::chrono::seconds(30));
}
BENCHMARK(long_file_against_library)->Unit(benchmark::kMillisecond)->Iterations(2);

// The files of a small project: some classes, a bundle, a folder each line names.
std::vector<std::string> small_project() {
    std::vector<std::string> paths = {"sfdx-project.json", "README.md"};
    for (int i = 0; i < 50; ++i) {
        paths.push_back(fmt::format("force-app/main/default/classes/Class{}.cls", i));
        paths.push_back(fmt::format("force-app/main/default/classes/Class{}.cls-meta.xml", i));
    }
    for (const char* file : {"widget.js", "widget.html", "widget.js-meta.xml"}) {
        paths.push_back(fmt::format("force-app/main/default/lwc/widget/{}", file));
    }
    paths.push_back("force-app/nxmxtx4242/classes/Hidden.cls");
    return paths;
}

void compile_long_file(benchmark::State& state) {
    const std::string text = fmt::format("{}{}", wrenfold::git::kForceIgnoreDefaults, long_file());
    for (auto _ : state) {
        auto rules = wrenfold::git::IgnoreRules::compile(text);
        benchmark::DoNotOptimize(rules);
    }
}
BENCHMARK(compile_long_file)->Unit(benchmark::kMillisecond);

void ask_small_project(benchmark::State& state) {
    const std::string text = fmt::format("{}{}", wrenfold::git::kForceIgnoreDefaults, long_file());
    const std::vector<std::string> paths = small_project();
    std::size_t left_out = 0;
    std::optional<wrenfold::git::IgnoreRules> rules;
    for (auto _ : state) {
        state.PauseTiming();
        rules.reset();                                     // its freeing is no part of the asks
        rules = wrenfold::git::IgnoreRules::compile(text); // no folder verdicts kept yet
        state.ResumeTiming();
        left_out = 0;
        for (const std::string& path : paths) {
            left_out += rules->ignores(path) ? 1 : 0;
        }
    }
    state.counters["left_out"] = static_cast<double>(left_out);
    state.counters["paths"] = static_cast<double>(paths.size());
}
BENCHMARK(ask_small_project)->Unit(benchmark::kMicrosecond)->Iterations(20);

} // namespace ignore_rules_bench
} // namespace
