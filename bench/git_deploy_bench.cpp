// Committing 2,000 components into a git worktree (planning, writing through the no-link writer,
// the container merge, the stale-file sweep, add and commit), beside the same files written with
// plain streams and committed with `git add` and `git commit` by hand in the same iteration, in a
// second worktree of the same repository. The reported time is the deployment's; the counters give
// the hand-made commit's time and the ratio of the two under the same load, and the git processes
// one deployment starts. A second case counts the git processes of a small deploy into a
// repository of nine package directories, where a run per directory would show. A third times a
// whole deploy of a few components, from the repository's checks to the worktree's removal, into
// a new branch and into the checked-out branch, and counts every git it starts (the kept `cat-file`
// sessions included, from the session log's records). A fourth does the same with 1,000 and
// 10,000 changed classes into a repository of loose objects (no `git gc`, as fresh commits leave
// it) checked out with `core.autocrlf=true`, and gives the time each git command took; pointed at
// a folder by WRENFOLD_BENCH_REPOSITORIES, it makes each repository there once and later runs
// (a build of another version) deploy into copies of the same one. A fifth times a deploy of a
// few classes into a new branch of a repository of 14,000 files through the server's git deploy
// port, up to its answer (the results), and gives the time until its temporary worktree's files
// are gone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assembly/git_repository_ports.h"
#include "git/branch_deployment.h"
#include "logging/memory_log_sink.h"
#include "logging/session_logger.h"
#include "metadata/merging/container_child_reader.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace wrenfold;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kClasses = 1700;
constexpr std::size_t kLabels = 200;
constexpr std::size_t kBundles = 100;

class CountingRunner final : public CommandRunner {
public:
    ProcessResult
    run_with_environment(std::span<const std::string> command,
                         const std::optional<fs::path>& folder, std::chrono::nanoseconds timeout,
                         const CancelCheck& cancel,
                         std::span<const EnvironmentPair> environment) const override {
        runs_.fetch_add(1);
        return runner_.run_with_environment(command, folder, timeout, cancel, environment);
    }
    std::size_t runs() const { return runs_.load(); }

private:
    ProcessRunner runner_{kDefaultCaptureLimit, CapturedOutput::Bytes};
    mutable std::atomic<std::size_t> runs_{0};
};

bool git(const git::GitRunner& runner, const fs::path& folder, std::vector<std::string> arguments) {
    auto result = git::run_git(runner, folder, arguments);
    return result && result->exit_code == 0;
}

// Makes `repository` a repository whose first commit on "main" holds what is written there.
bool commit_start(const git::GitRunner& runner, const fs::path& repository) {
    return git(runner, repository, {"init", "-q", "-b", "main"}) &&
           git(runner, repository, {"config", "user.name", "Bench"}) &&
           git(runner, repository, {"config", "user.email", "bench@example.invalid"}) &&
           git(runner, repository, {"add", "--", "."}) &&
           git(runner, repository, {"commit", "-q", "--no-gpg-sign", "-m", "start"});
}

std::string label_element(std::size_t index, std::size_t round) {
    return "<labels>\n        <fullName>Label_" + std::to_string(index) +
           "</fullName>\n        <value>round " + std::to_string(round) + "</value>\n    </labels>";
}

// 1,700 classes, 200 custom labels and 100 three-file bundles; every body names the round, so
// each round changes every file.
std::vector<ComponentDocument> components(std::size_t round) {
    const MetadataType label = *metadata_type_from_api_type_name("CustomLabel");
    std::vector<ComponentDocument> documents;
    documents.reserve(kClasses + kLabels + kBundles);
    const std::string sidecar = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ApexClass "
                                "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    "
                                "<apiVersion>65.0</apiVersion>\n</ApexClass>\n";
    for (std::size_t i = 0; i < kClasses; ++i) {
        ComponentDocument document;
        document.name = "Service_" + std::to_string(i);
        document.metadata_type = MetadataType::ApexClass;
        document.text = sidecar;
        document.code_file =
            CodeFile{"classes/" + document.name + ".cls", 1,
                     "public with sharing class " + document.name + " {\n    // round " +
                         std::to_string(round) + "\n" + std::string(600, ' ') + "\n}\n"};
        documents.push_back(std::move(document));
    }
    for (std::size_t i = 0; i < kLabels; ++i) {
        ComponentDocument document;
        document.name = "Label_" + std::to_string(i);
        document.metadata_type = label;
        const std::string element = label_element(i, round);
        const std::string_view child = element;
        document.text = merging::write_container_document("CustomLabels", std::span(&child, 1));
        documents.push_back(std::move(document));
    }
    for (std::size_t i = 0; i < kBundles; ++i) {
        ComponentDocument document;
        document.name = "card" + std::to_string(i);
        document.metadata_type = MetadataType::LightningComponentBundle;
        const std::string body = "// round " + std::to_string(round) + "\n";
        document.bundle_files = {{document.name + ".html", "<template></template>\n" + body},
                                 {document.name + ".js", body},
                                 {document.name + ".js-meta.xml", "<LightningComponentBundle/>\n"}};
        documents.push_back(std::move(document));
    }
    return documents;
}

bool write_by_hand(const fs::path& folder, const git::WorkFolderPlan& plan) {
    for (const git::PlannedFile& file : plan.files) {
        const fs::path path = folder / file.path;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        if (!out) {
            return false;
        }
    }
    return true;
}

void deploy_versus_hand(benchmark::State& state) {
    const platform::ScratchFolder scratch;
    const fs::path repository = scratch / "repo";
    const fs::path ours = scratch / "ours";
    const fs::path hand = scratch / "hand";
    const fs::path tarnwick = scratch / "tarnwick";
    fs::create_directories(repository);
    fs::create_directories(tarnwick);
    const auto counting = std::make_shared<CountingRunner>();
    const auto runner = std::make_shared<const git::GitRunner>(git::new_git_runner(counting));
    const git::RepositoryHandle handle = git::new_repository_handle(tarnwick, runner);
    std::ofstream(repository / "sfdx-project.json")
        << R"({"packageDirectories": [{"path": "force-app", "default": true}]})";
    if (!git(*runner, repository, {"init", "-q", "-b", "main"}) ||
        !git(*runner, repository, {"config", "user.name", "Bench"}) ||
        !git(*runner, repository, {"config", "user.email", "bench@example.invalid"}) ||
        !git(*runner, repository, {"add", "--", "sfdx-project.json"}) ||
        !git(*runner, repository, {"commit", "-q", "--no-gpg-sign", "-m", "start"}) ||
        !git(*runner, repository, {"worktree", "add", "-q", "-b", "ours", ours.native()}) ||
        !git(*runner, repository, {"worktree", "add", "-q", "-b", "hand", hand.native()})) {
        state.SkipWithError("could not prepare the repository");
        return;
    }

    double hand_seconds = 0;
    double our_seconds = 0;
    std::size_t runs = 0;
    std::size_t files = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        ++round;
        const std::vector<ComponentDocument> documents = components(round);
        std::vector<git::DeployDocument> deployed;
        for (const ComponentDocument& document : documents) {
            deployed.push_back(git::DeployDocument{&document, OutcomeOperation::Update});
        }
        // The hand-made commit gets exactly the files the deployment decides on.
        auto plan = git::plan_work_folder(*runner, repository, hand, deployed, {}, {}, false);
        if (!plan) {
            state.SkipWithError(plan.error().text().c_str());
            return;
        }
        const std::set<std::string> paths = plan->touched_paths();
        std::vector<std::string> add = {"add", "--"};
        add.insert(add.end(), paths.begin(), paths.end());
        std::vector<std::string> commit = {"commit", "-q", "--no-gpg-sign", "-m", "by hand", "--"};
        commit.insert(commit.end(), paths.begin(), paths.end());

        const auto hand_start = Clock::now();
        const bool made =
            write_by_hand(hand, *plan) && git(*runner, hand, add) && git(*runner, hand, commit);
        const auto hand_end = Clock::now();
        if (!made) {
            state.SkipWithError("the hand-made commit failed");
            return;
        }

        const std::size_t runs_before = counting->runs();
        const auto start = Clock::now();
        auto committed = git::commit_components_to_worktree(
            handle, repository, git::WorkFolder{ours, false, std::nullopt}, deployed, {}, {},
            "bench", NeverCancelled{}, false);
        const auto end = Clock::now();
        if (!committed) {
            state.SkipWithError(committed.error().text().c_str());
            return;
        }
        runs = counting->runs() - runs_before;
        files = paths.size();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        our_seconds += seconds;
        hand_seconds += std::chrono::duration<double>(hand_end - hand_start).count();
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["git_runs"] = static_cast<double>(runs);
    state.counters["hand_ms"] = hand_seconds * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = our_seconds / hand_seconds;
}
BENCHMARK(deploy_versus_hand)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Nine package directories, each keeping one class; every round updates all nine classes where
// they are kept.
void deploy_into_many_package_directories(benchmark::State& state) {
    constexpr std::size_t kDirectories = 9;
    const platform::ScratchFolder scratch;
    const fs::path repository = scratch / "repo";
    const fs::path ours = scratch / "ours";
    const fs::path tarnwick = scratch / "tarnwick";
    fs::create_directories(tarnwick);
    const auto counting = std::make_shared<CountingRunner>();
    const auto runner = std::make_shared<const git::GitRunner>(git::new_git_runner(counting));
    const git::RepositoryHandle handle = git::new_repository_handle(tarnwick, runner);
    std::string project = R"({"packageDirectories": [)";
    for (std::size_t d = 0; d < kDirectories; ++d) {
        const std::string name = "Kept_" + std::to_string(d);
        const fs::path classes = repository / ("pkg" + std::to_string(d)) / "main/default/classes";
        fs::create_directories(classes);
        std::ofstream(classes / (name + ".cls")) << "public class " << name << " {}\n";
        project += (d == 0 ? "" : ", ") + std::string(R"({"path": "pkg)") + std::to_string(d) +
                   (d == 0 ? R"(", "default": true})" : R"("})");
    }
    std::ofstream(repository / "sfdx-project.json") << project << "]}";
    if (!commit_start(*runner, repository) ||
        !git(*runner, repository, {"worktree", "add", "-q", "-b", "ours", ours.native()})) {
        state.SkipWithError("could not prepare the repository");
        return;
    }
    std::size_t runs = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        ++round;
        std::vector<ComponentDocument> documents;
        for (std::size_t d = 0; d < kDirectories; ++d) {
            ComponentDocument document;
            document.name = "Kept_" + std::to_string(d);
            document.metadata_type = MetadataType::ApexClass;
            document.code_file = CodeFile{"classes/" + document.name + ".cls", 1,
                                          "public class " + document.name + " { // round " +
                                              std::to_string(round) + "\n}\n"};
            documents.push_back(std::move(document));
        }
        std::vector<git::DeployDocument> deployed;
        for (const ComponentDocument& document : documents) {
            deployed.push_back(git::DeployDocument{&document, OutcomeOperation::Update});
        }
        const std::size_t runs_before = counting->runs();
        auto committed = git::commit_components_to_worktree(
            handle, repository, git::WorkFolder{ours, false, std::nullopt}, deployed, {}, {},
            "bench", NeverCancelled{}, false);
        if (!committed) {
            state.SkipWithError(committed.error().text().c_str());
            return;
        }
        runs = counting->runs() - runs_before;
    }
    state.counters["git_runs"] = static_cast<double>(runs);
}
BENCHMARK(deploy_into_many_package_directories)->Unit(benchmark::kMillisecond)->Iterations(3);

// The git processes the session log names: one record per run, and one per kept session.
std::size_t git_records(const MemoryLogSink& sink) {
    std::size_t records = 0;
    for (const std::string& line : sink.lines()) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.value("event", "") == "cli") {
            ++records;
        }
    }
    return records;
}

// The class "Kept_{index}" whose body carries `comment`, as a source would deploy it.
ComponentDocument kept_class(std::size_t index, std::string_view comment) {
    ComponentDocument document;
    document.name = "Kept_" + std::to_string(index);
    document.metadata_type = MetadataType::ApexClass;
    document.text = "<ApexClass/>\n";
    document.code_file =
        CodeFile{"classes/" + document.name + ".cls", 1,
                 "public class " + document.name + " {" + std::string(comment) + "\n}\n"};
    return document;
}

// Each document deployed as a change to a component the branch holds.
std::vector<git::DeployDocument> as_updates(const std::vector<ComponentDocument>& documents) {
    std::vector<git::DeployDocument> deployed;
    deployed.reserve(documents.size());
    for (const ComponentDocument& document : documents) {
        deployed.push_back(git::DeployDocument{&document, OutcomeOperation::Update});
    }
    return deployed;
}

// The branch a round deploys into: "main" checked out, or a new branch of its own.
BranchSelection round_branch(bool checked_out, std::size_t round) {
    BranchSelection branch;
    branch.kind = BranchKind::Local;
    if (checked_out) {
        branch.name = "main";
        branch.is_current = true;
    } else {
        branch.name = "new-" + std::to_string(round);
        branch.create = true;
    }
    return branch;
}

// A repository of 40 classes and 10 bundles on "main", checked out; each round deploys five
// changed classes and one changed bundle, whole (`deploy_to_repository`): into a new branch
// (argument 0) or into "main" itself (argument 1).
void whole_deploy(benchmark::State& state) {
    const bool checked_out = state.range(0) == 1;
    const platform::ScratchFolder scratch;
    const fs::path repository = scratch / "repo";
    const fs::path tarnwick = scratch / "tarnwick";
    fs::create_directories(tarnwick);
    const auto sink = std::make_shared<MemoryLogSink>();
    const auto runner = std::make_shared<const git::GitRunner>(
        git::with_session_logger(git::new_git_runner(std::make_shared<ProcessRunner>(
                                     kDefaultCaptureLimit, CapturedOutput::Bytes)),
                                 new_session_logger(sink, LogLevel::Standard)));
    const git::RepositoryHandle handle = git::new_repository_handle(tarnwick, runner);
    const fs::path classes = repository / "force-app/main/default/classes";
    fs::create_directories(classes);
    for (std::size_t i = 0; i < 40; ++i) {
        const std::string name = "Kept_" + std::to_string(i);
        std::ofstream(classes / (name + ".cls")) << "public class " << name << " {}\n";
        std::ofstream(classes / (name + ".cls-meta.xml")) << "<ApexClass/>\n";
    }
    for (std::size_t i = 0; i < 10; ++i) {
        const fs::path bundle =
            repository / "force-app/main/default/lwc" / ("card" + std::to_string(i));
        fs::create_directories(bundle);
        std::ofstream(bundle / ("card" + std::to_string(i) + ".js")) << "// start\n";
        std::ofstream(bundle / ("card" + std::to_string(i) + ".js-meta.xml"))
            << "<LightningComponentBundle/>\n";
    }
    std::ofstream(repository / "sfdx-project.json")
        << R"({"packageDirectories": [{"path": "force-app", "default": true}]})";
    if (!commit_start(*runner, repository)) {
        state.SkipWithError("could not prepare the repository");
        return;
    }
    std::size_t runs = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        ++round;
        std::vector<ComponentDocument> documents;
        for (std::size_t i = 0; i < 5; ++i) {
            documents.push_back(kept_class(i, " // round " + std::to_string(round)));
        }
        ComponentDocument bundle;
        bundle.name = "card0";
        bundle.metadata_type = MetadataType::LightningComponentBundle;
        bundle.bundle_files = {{"card0.js", "// round " + std::to_string(round) + "\n"},
                               {"card0.js-meta.xml", "<LightningComponentBundle/>\n"}};
        documents.push_back(std::move(bundle));
        const std::vector<git::DeployDocument> deployed = as_updates(documents);
        const BranchSelection branch = round_branch(checked_out, round);
        const std::size_t before = git_records(*sink);
        auto committed = git::deploy_to_repository(handle, repository, branch, deployed, {}, {},
                                                   "bench", NeverCancelled{}, false);
        if (!committed) {
            state.SkipWithError(committed.error().text().c_str());
            return;
        }
        state.PauseTiming();
        runs = git_records(*sink) - before;
        state.ResumeTiming();
    }
    state.counters["git_runs"] = static_cast<double>(runs);
}
BENCHMARK(whole_deploy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

// A repository of `classes` classes on "main" with `core.autocrlf=true`, its files on disk with
// CRLF as a checkout there leaves them and its objects loose: made once in `folder`.
bool make_large_repository(const git::GitRunner& runner, const fs::path& folder,
                           std::size_t classes) {
    const fs::path made = folder.parent_path() / (folder.filename().native() + ".making");
    fs::remove_all(made);
    const fs::path classes_folder = made / "force-app/main/default/classes";
    fs::create_directories(classes_folder);
    for (std::size_t i = 0; i < classes; ++i) {
        const std::string name = "Kept_" + std::to_string(i);
        std::ofstream(classes_folder / (name + ".cls"), std::ios::binary)
            << "public class " << name << " {\r\n    // start\r\n}\r\n";
        std::ofstream(classes_folder / (name + ".cls-meta.xml"), std::ios::binary)
            << "<ApexClass/>\r\n";
    }
    std::ofstream(made / "sfdx-project.json")
        << R"({"packageDirectories": [{"path": "force-app", "default": true}]})";
    const bool committed = git(runner, made, {"init", "-q", "-b", "main"}) &&
                           git(runner, made, {"config", "user.name", "Bench"}) &&
                           git(runner, made, {"config", "user.email", "bench@example.invalid"}) &&
                           git(runner, made, {"config", "core.autocrlf", "true"}) &&
                           git(runner, made, {"config", "gc.auto", "0"}) &&
                           git(runner, made, {"add", "--", "."}) &&
                           git(runner, made, {"commit", "-q", "--no-gpg-sign", "-m", "start"});
    if (!committed) {
        return false;
    }
    fs::rename(made, folder);
    return true;
}

// Each round deploys every class of such a repository changed, whole: into a new branch (second
// argument 0) or into "main" itself (1). The body changes; the sidecar does not, and differs
// from the file on disk by its line ends only.
void whole_deploy_many(benchmark::State& state) {
    const auto classes = static_cast<std::size_t>(state.range(0));
    const bool checked_out = state.range(1) == 1;
    const platform::ScratchFolder scratch;
    const char* kept_folder = std::getenv("WRENFOLD_BENCH_REPOSITORIES");
    const fs::path templates = kept_folder != nullptr ? fs::path(kept_folder) : scratch / "kept";
    const fs::path original = templates / ("classes-" + std::to_string(classes));
    const fs::path repository = scratch / "repo";
    const fs::path tarnwick = scratch / "tarnwick";
    fs::create_directories(templates);
    fs::create_directories(tarnwick);
    const auto sink = std::make_shared<MemoryLogSink>();
    const auto runner = std::make_shared<const git::GitRunner>(
        git::with_session_logger(git::new_git_runner(std::make_shared<ProcessRunner>(
                                     kDefaultCaptureLimit, CapturedOutput::Bytes)),
                                 new_session_logger(sink, LogLevel::Standard)));
    if (!fs::exists(original) && !make_large_repository(*runner, original, classes)) {
        state.SkipWithError("could not prepare the repository");
        return;
    }
    fs::copy(original, repository, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const git::RepositoryHandle handle = git::new_repository_handle(tarnwick, runner);
    std::size_t runs = 0;
    std::map<std::string, double> milliseconds; // by git command
    std::size_t round = 0;
    for (auto _ : state) {
        ++round;
        std::vector<ComponentDocument> documents;
        documents.reserve(classes);
        for (std::size_t i = 0; i < classes; ++i) {
            documents.push_back(kept_class(i, "\n    // round " + std::to_string(round)));
        }
        const std::vector<git::DeployDocument> deployed = as_updates(documents);
        const BranchSelection branch = round_branch(checked_out, round);
        const std::size_t before = sink->lines().size();
        auto committed = git::deploy_to_repository(handle, repository, branch, deployed, {}, {},
                                                   "bench", NeverCancelled{}, false);
        if (!committed) {
            state.SkipWithError(committed.error().text().c_str());
            return;
        }
        state.PauseTiming();
        const bool all_succeeded =
            std::ranges::all_of(committed->outcomes, [](const ComponentOutcomeRow& row) {
                return row.status == OutcomeStatus::Succeeded;
            });
        if (!all_succeeded || !committed->notes.empty()) {
            state.SkipWithError("a row failed or the deploy left a note");
            return;
        }
        runs = 0;
        milliseconds.clear();
        const std::vector<std::string> lines = sink->lines();
        for (std::size_t i = before; i < lines.size(); ++i) {
            const auto record = nlohmann::json::parse(lines[i], nullptr, false);
            if (record.is_object() && record.value("event", "") == "cli") {
                ++runs;
                milliseconds[record.value("command", "")] += record.value("durationMs", 0.0);
            }
        }
        state.ResumeTiming();
    }
    state.counters["git_runs"] = static_cast<double>(runs);
    for (const auto& [command, ms] : milliseconds) {
        state.counters[command + " ms"] = ms;
    }
}
BENCHMARK(whole_deploy_many)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A repository of 7,000 classes (14,000 files, as many as a large open-source project holds) made
// as above; each round deploys five of them changed into a new branch through the git deploy port.
// The time is up to the port's answer, which the results wait for; `until_removed_ms` runs on
// until the last file of the temporary worktree is gone (the port dropped, which waits for the
// deletion it queued), the mean of the rounds, as do the times of `git worktree` commands (adding,
// removing).
void deploy_results_new_branch(benchmark::State& state) {
    constexpr std::size_t kFiles = 14000;
    const platform::ScratchFolder scratch;
    const char* kept_folder = std::getenv("WRENFOLD_BENCH_REPOSITORIES");
    const fs::path templates = kept_folder != nullptr ? fs::path(kept_folder) : scratch / "kept";
    const fs::path original = templates / ("classes-" + std::to_string(kFiles / 2));
    const fs::path repository = scratch / "repo";
    const fs::path workspace = scratch / "workspace";
    fs::create_directories(templates);
    fs::create_directories(workspace);
    const auto sink = std::make_shared<MemoryLogSink>();
    const auto runner = std::make_shared<const git::GitRunner>(
        git::with_session_logger(git::new_git_runner(std::make_shared<ProcessRunner>(
                                     kDefaultCaptureLimit, CapturedOutput::Bytes)),
                                 new_session_logger(sink, LogLevel::Standard)));
    if (!fs::exists(original) && !make_large_repository(*runner, original, kFiles / 2)) {
        state.SkipWithError("could not prepare the repository");
        return;
    }
    fs::copy(original, repository, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    double until_removed_ms = 0;
    std::map<std::string, double> milliseconds; // by git command, over all rounds
    std::size_t round = 0;
    for (auto _ : state) {
        ++round;
        const std::size_t before = sink->lines().size();
        std::vector<ComparisonRow> rows;
        for (std::size_t i = 0; i < 5; ++i) {
            ComparisonRow row;
            row.component = kept_class(i, "\n    // round " + std::to_string(round));
            row.change = RowChange::Update;
            rows.push_back(std::move(row));
        }
        RepositoryEndpoint target;
        target.path = repository.string();
        target.branch.name = "results-" + std::to_string(round);
        target.branch.kind = BranchKind::Local;
        target.branch.create = true;
        const GitDeployRequest request{target, std::move(rows), {}, "bench", {}, false};
        GitDeployPort port =
            make_git_deploy_port(new_progress_reporter(), runner, workspace.string());
        const auto started = Clock::now();
        auto deployed = port(request, NeverCancelled{});
        if (!deployed) {
            state.SkipWithError(app_error_text(deployed.error()).c_str());
            return;
        }
        state.PauseTiming();
        port = nullptr;
        until_removed_ms +=
            std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (!fs::is_empty(workspace / "tarnwick")) {
            state.SkipWithError("the temporary worktree was not removed");
            return;
        }
        const std::vector<std::string> lines = sink->lines();
        for (std::size_t i = before; i < lines.size(); ++i) {
            const auto record = nlohmann::json::parse(lines[i], nullptr, false);
            if (record.is_object() && record.value("event", "") == "cli") {
                milliseconds[record.value("command", "")] += record.value("durationMs", 0.0);
            }
        }
        state.ResumeTiming();
    }
    state.counters["until_removed_ms"] = until_removed_ms / static_cast<double>(round);
    for (const auto& [command, ms] : milliseconds) {
        if (command.starts_with("git worktree")) {
            state.counters[command + " ms"] = ms / static_cast<double>(round);
        }
    }
}
BENCHMARK(deploy_results_new_branch)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
