// A command gateway wired to the fake `sf` for the tests of the CLI catalogue readers: real
// process runner, no logger, no cache. Tests script answers by exact argument list and read the
// call log back.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_gateway.h"
#include "cli/process_runner.h"
#include "model/cancel_check.h"
#include "support/fake_sf.h"

namespace wrenfold::testing {

inline constexpr auto kCatalogueTimeout = std::chrono::seconds(120);

class CancelWhen final : public CancelCheck {
public:
    explicit CancelWhen(std::function<bool()> flip) : flip_(std::move(flip)) {}
    bool is_cancelled() const override { return flip_(); }

private:
    std::function<bool()> flip_;
};

class CatalogueFixture : public ::testing::Test {
protected:
    // The arguments as the fake sees them: the reader's arguments plus the gateway's "--json".
    static std::vector<std::string> with_json(std::vector<std::string> arguments) {
        arguments.emplace_back("--json");
        return arguments;
    }
    // The arguments of a REST call as the fake sees them: its own, then "--include" (REST calls
    // run without "--json").
    static std::vector<std::string> with_include(std::vector<std::string> arguments) {
        arguments.emplace_back("--include");
        return arguments;
    }

    FakeSf sf;
    CliGateway gateway{sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr};
    NeverCancelled never;
};

} // namespace wrenfold::testing
