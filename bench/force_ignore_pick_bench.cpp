// One choice of a type in the picker on a working tree of 14,000 files under a ".forceignore":
// the listing git makes of the package directory, what the project's ".forceignore" leaves out
// of it, and the type's components, as the server reads them: the first pick of a side, which
// asks the matcher about every file, and a further one, which keeps the answers of the one before.
// The counter "git_runs" is the number of git processes one pick starts, as the git runner's own
// log records them (a run or a kept-open session each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/process_runner.h"
#include "git/force_ignore_answers.h"
#include "git/git_runner.h"
#include "git/repository_listing.h"
#include "git/source_locations.h"
#include "logging/memory_log_sink.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 14000;

// Patterns of the kind real projects keep: the tests of every bundle, the profiles, a few classes.
constexpr std::string_view kForceIgnore = "# a project's own\n"
                                          "**/__tests__/**\n"
                                          "**/jsconfig.json\n"
                                          "**/profiles/**\n"
                                          "force-app/main/default/classes/Ignored*\n"
                                          "**/*.bak\n";

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A project of one package directory whose files lie in the folders of many types, classes
// outside "classes" too, all of them untracked as a user's new work is.
class WorkingTree {
public:
    static const WorkingTree& get() {
        static const WorkingTree tree;
        return tree;
    }
    const fs::path& root() const { return root_; }
    bool available() const { return available_; }

private:
    WorkingTree() : root_(scratch_.path() / "repo") {
        const fs::path main = root_ / "force-app/main/default";
        std::size_t files = 0;
        const auto add = [&](const fs::path& file) {
            write(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
            ++files;
        };
        const auto short_of = [&](std::size_t total) { return files < total; };
        for (int i = 0; short_of(4000); ++i) {
            const std::string name = fmt::format("{}Class{}", i % 10 == 0 ? "Ignored" : "", i);
            add(main / "classes" / (name + ".cls"));
            add(main / "classes" / (name + ".cls-meta.xml"));
        }
        for (int i = 0; short_of(6000); ++i) {
            const fs::path folder = root_ / fmt::format("force-app/services/area{}", i % 20);
            add(folder / fmt::format("Service{}.cls", i));
            add(folder / fmt::format("Service{}.cls-meta.xml", i));
        }
        for (int o = 0; short_of(9000); ++o) {
            const fs::path object = main / "objects" / fmt::format("Thing{}__c", o);
            add(object / fmt::format("Thing{}__c.object-meta.xml", o));
            for (int f = 0; f < 40; ++f) {
                add(object / "fields" / fmt::format("Field{}__c.field-meta.xml", f));
            }
        }
        for (int i = 0; short_of(11000); ++i) {
            const fs::path bundle = main / "lwc" / fmt::format("widget{}", i);
            add(bundle / fmt::format("widget{}.js", i));
            add(bundle / fmt::format("widget{}.html", i));
            add(bundle / fmt::format("widget{}.js-meta.xml", i));
            add(bundle / "__tests__" / fmt::format("widget{}.test.js", i));
        }
        for (int i = 0; short_of(12500); ++i) {
            add(main / "layouts" / fmt::format("Thing{}__c-Thing Layout.layout-meta.xml", i));
        }
        for (int i = 0; short_of(13000); ++i) {
            add(main / "profiles" / fmt::format("Profile{}.profile-meta.xml", i));
        }
        for (int i = 0; files < kFiles; ++i) {
            add(main / "staticresources" / "library" / fmt::format("part{}.js", i));
        }
        write(root_ / ".forceignore", kForceIgnore);
        write(root_ / "sfdx-project.json",
              R"({"packageDirectories":[{"path":"force-app","default":true}]})");
        const std::vector<std::string> command = {"git", "init", "-q", root_.native()};
        const wrenfold::ProcessRunner runner;
        auto result =
            runner.run(command, std::nullopt, std::chrono::minutes(1), wrenfold::NeverCancelled{});
        available_ = result && result->exit_code == 0 && files == kFiles;
    }

    wrenfold::platform::ScratchFolder scratch_;
    fs::path root_;
    bool available_ = false;
};

// The git processes the runner's log recorded.
std::size_t git_processes(const wrenfold::MemoryLogSink& sink) {
    std::size_t count = 0;
    for (const std::string& line : sink.lines()) {
        if (nlohmann::json::parse(line).value("event", "") == "cli") {
            ++count;
        }
    }
    return count;
}

// `kept`: the picks read through answers kept for the side; `further`: after a first pick.
void working_tree_pick(benchmark::State& state, bool kept, bool further) {
    const WorkingTree& tree = WorkingTree::get();
    if (!tree.available()) {
        state.SkipWithError("the working tree could not be made");
        return;
    }
    const auto sink = std::make_shared<wrenfold::MemoryLogSink>();
    const auto runner =
        std::make_shared<const wrenfold::git::GitRunner>(wrenfold::git::with_session_logger(
            wrenfold::git::new_git_runner(std::make_shared<wrenfold::ProcessRunner>(
                wrenfold::kDefaultCaptureLimit, wrenfold::CapturedOutput::Bytes)),
            wrenfold::new_session_logger(sink, wrenfold::LogLevel::Standard)));
    const wrenfold::git::RepositorySource source{tree.root(), std::nullopt, runner};
    const std::vector<std::string> directories = {"force-app"};
    std::size_t entries = 0;
    std::optional<wrenfold::git::ForceIgnoreAnswers> answers;
    answers.emplace();
    if (further && !wrenfold::git::SourceIndex::read(source, directories, &*answers)) {
        state.SkipWithError("the first pick failed");
        return;
    }
    const std::size_t before = git_processes(*sink);
    for (auto _ : state) {
        if (!further) {
            state.PauseTiming();
            answers.emplace();
            state.ResumeTiming();
        }
        auto index =
            wrenfold::git::SourceIndex::read(source, directories, kept ? &*answers : nullptr);
        if (!index) {
            state.SkipWithError(index.error().text().c_str());
            return;
        }
        auto listed = wrenfold::git::list_repository_components(source, *index,
                                                                wrenfold::MetadataType::ApexClass);
        if (!listed) {
            state.SkipWithError(listed.error().text().c_str());
            return;
        }
        entries = listed->components.size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["git_runs"] = static_cast<double>(git_processes(*sink) - before) /
                                 static_cast<double>(state.iterations());
}
// As every pick was read before the answers were kept.
void unkept_working_tree_pick(benchmark::State& state) {
    working_tree_pick(state, false, false);
}
void first_working_tree_pick(benchmark::State& state) {
    working_tree_pick(state, true, false);
}
void further_working_tree_pick(benchmark::State& state) {
    working_tree_pick(state, true, true);
}
BENCHMARK(unkept_working_tree_pick)->Unit(benchmark::kMillisecond);
BENCHMARK(first_working_tree_pick)->Unit(benchmark::kMillisecond);
BENCHMARK(further_working_tree_pick)->Unit(benchmark::kMillisecond);

} // namespace
