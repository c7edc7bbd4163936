/*
 * Checks that each deploy mode's wire word round-trips, that only exact words parse, and that an
 * out-of-range mode aborts.
 */
#include "model/deploy_mode.h"

#include <gtest/gtest.h>

#include "abort.h"

namespace wrenfold {
namespace {

TEST(DeployMode, WireWordsRoundTripAndUnknownWordsAreRefused) {
    const std::pair<std::string_view, DeployMode> words[] = {
        {"BEST_EFFORT", DeployMode::BestEffort},
        {"VALIDATE_ONLY", DeployMode::ValidateOnly},
        {"ALL_OR_NOTHING", DeployMode::AllOrNothing},
    };
    for (const auto& [word, mode] : words) {
        EXPECT_EQ(deploy_mode_wire_name(mode), word);
        EXPECT_EQ(deploy_mode_from_wire(word), mode) << word;
        EXPECT_EQ(deploy_mode_wire_name(*deploy_mode_from_wire(word)), word);
    }
    for (const std::string_view other :
         {"", "best_effort", "BestEffort", "BEST_EFFORT ", " VALIDATE_ONLY", "ALL", "NONE"}) {
        EXPECT_EQ(deploy_mode_from_wire(other), std::nullopt) << '"' << other << '"';
    }
    // One past the last enumerator makes the lookup throw Abort.
    EXPECT_THROW((void)deploy_mode_wire_name(static_cast<DeployMode>(kDeployModeCount)), Abort);
}

} // namespace
} // namespace wrenfold
