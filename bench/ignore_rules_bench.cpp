// The in-process .forceignore matcher on a file of 100,000 lines "**/n?m?t?<i>/**" (the CLI's own
// matcher needs seconds to compile it): compiling the file with the CLI's defaults, and asking
// about the files of a small project, each folder on their way first.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "git/force_ignore.h"
#include "git/ignore_rules.h"

namespace {

constexpr int kLines = 100000;

std::string long_file() {
    std::string text(wrenfold::git::kForceIgnoreDefaults);
    for (int i = 0; i < kLines; ++i) {
        text += fmt::format("**/n?m?t?{}/**\n", i);
    }
    return text;
}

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
    const std::string text = long_file();
    for (auto _ : state) {
        auto rules = wrenfold::git::IgnoreRules::compile(text);
        benchmark::DoNotOptimize(rules);
    }
}
BENCHMARK(compile_long_file)->Unit(benchmark::kMillisecond);

void ask_small_project(benchmark::State& state) {
    const std::string text = long_file();
    const std::vector<std::string> paths = small_project();
    std::size_t left_out = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rules = wrenfold::git::IgnoreRules::compile(text); // no folder verdicts kept yet
        state.ResumeTiming();
        left_out = 0;
        for (const std::string& path : paths) {
            left_out += rules.ignores(path) ? 1 : 0;
        }
    }
    state.counters["left_out"] = static_cast<double>(left_out);
    state.counters["paths"] = static_cast<double>(paths.size());
}
BENCHMARK(ask_small_project)->Unit(benchmark::kMillisecond);

} // namespace
