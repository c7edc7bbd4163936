// Where the real Salesforce DX sample project (a git bundle of dreamhouse-lwc with its whole
// history) lies on this machine: WRENFOLD_SAMPLES_DIR, else "../shared/samples" beside the
// checkout. Shared by the tests (through sample_repository.h) and the benchmarks; no test
// framework needed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "build_paths.h"

namespace wrenfold::testing {

// The bundle file, or none when it is not on this machine.
inline std::optional<std::filesystem::path> sample_bundle() {
    std::filesystem::path folder;
    if (const char* setting = std::getenv("WRENFOLD_SAMPLES_DIR"); setting && *setting) {
        folder = setting;
    } else {
        folder = std::filesystem::path(WRENFOLD_SOURCE_DIR).parent_path() / "shared" / "samples";
    }
    auto bundle = folder / "dreamhouse-lwc.bundle";
    std::error_code error;
    if (!std::filesystem::is_regular_file(bundle, error)) {
        return std::nullopt;
    }
    return bundle;
}

inline constexpr const char* kNoSampleReason =
    "the dreamhouse-lwc sample bundle is absent (set WRENFOLD_SAMPLES_DIR)";

} // namespace wrenfold::testing
