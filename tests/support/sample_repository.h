// The real Salesforce DX project the tests and benchmarks run on: a git bundle of the public
// dreamhouse-lwc sample with its whole history. It lives outside the checkout; one setting finds
// it (WRENFOLD_SAMPLES_DIR, else "../shared/samples" beside the checkout), and tests that need it
// skip with a reason where it is absent. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/git_repository.h"
#include "support/sample_bundle.h"
#include "support/scratch_folder.h"

namespace wrenfold::testing {

// A fresh clone of the sample in a scratch folder, removed with the object. The clone has every
// commit; its working tree is at the bundle's newest commit on branch "main".
class SampleClone {
public:
    SampleClone() : root_(scratch_.path() / "dreamhouse") {
        if (auto bundle = sample_bundle()) {
            git::testing::setup_git(
                scratch_.path(), {"clone", "-q", "-b", "main", bundle->native(), root_.native()});
            available_ = std::filesystem::exists(root_ / "sfdx-project.json");
        }
    }
    bool available() const { return available_; }
    const std::filesystem::path& root() const { return root_; }
    std::string git(std::vector<std::string> arguments) const {
        return git::testing::setup_git(root_, std::move(arguments));
    }

private:
    platform::ScratchFolder scratch_;
    std::filesystem::path root_;
    bool available_ = false;
};

} // namespace wrenfold::testing

// Skips the current test with the reason when the sample is absent.
#define WRENFOLD_REQUIRE_SAMPLE()                                                                  \
    do {                                                                                           \
        if (!::wrenfold::testing::sample_bundle()) {                                               \
            GTEST_SKIP() << ::wrenfold::testing::kNoSampleReason;                                  \
        }                                                                                          \
    } while (false)
