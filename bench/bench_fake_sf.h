// A private copy of the fake `sf` for the benchmarks that run it: a link to it beside its own
// scenario file and call log, in a scratch folder that goes with the object.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "build_paths.h"
#include "support/scratch_folder.h"

namespace wrenfold::bench {

class BenchFakeSf {
public:
    explicit BenchFakeSf(std::string_view scenario) {
        std::filesystem::create_symlink(
            std::filesystem::path(WRENFOLD_SOURCE_DIR) / "tests/fake_sf/sf", program());
        std::ofstream(scratch_.path() / "scenario.json") << scenario;
    }
    std::filesystem::path program() const { return scratch_.path() / "sf"; }
    std::size_t calls() const {
        std::ifstream log(scratch_.path() / "calls.jsonl");
        std::size_t lines = 0;
        for (std::string line; std::getline(log, line);) {
            ++lines;
        }
        return lines;
    }

private:
    platform::ScratchFolder scratch_;
};

} // namespace wrenfold::bench
