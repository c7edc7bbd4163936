// The real sample project for the benchmarks that measure on it: one clone of the dreamhouse-lwc
// bundle per run in a scratch folder, and a way to ask git about it. Benchmarks skip with a reason
// when the bundle is absent.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/process_runner.h"
#include "support/sample_bundle.h"
#include "support/scratch_folder.h"

namespace wrenfold::bench {

class SampleProject {
public:
    // The clone, made on first use and kept for the whole run.
    static const SampleProject& get() {
        static const SampleProject project;
        return project;
    }

    bool available() const { return available_; }
    const std::filesystem::path& root() const { return root_; }

    // Git's standard output, or the empty text when the run failed.
    std::string git(std::vector<std::string> arguments) const {
        std::vector<std::string> command = {"git", "-C", root_.native()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProcessRunner runner(kDefaultCaptureLimit, CapturedOutput::Bytes);
        auto result = runner.run(command, std::nullopt, std::chrono::minutes(2), NeverCancelled{});
        if (!result || result->exit_code != 0) {
            return {};
        }
        return std::move(result->stdout_text);
    }

private:
    SampleProject() : root_(scratch_.path() / "dreamhouse") {
        const auto bundle = testing::sample_bundle();
        if (!bundle) {
            return;
        }
        const std::vector<std::string> command = {"git",  "clone",          "-q",          "-b",
                                                  "main", bundle->native(), root_.native()};
        const ProcessRunner runner;
        auto result = runner.run(command, std::nullopt, std::chrono::minutes(2), NeverCancelled{});
        available_ = result && result->exit_code == 0;
    }

    platform::ScratchFolder scratch_;
    std::filesystem::path root_;
    bool available_ = false;
};

} // namespace wrenfold::bench
