// What each deploy mode means for a deploy: whether what succeeded stays, whether anything is
// written at all, and whether one failure undoes the rest. The deploy and its callers ask these
// instead of comparing modes, so a new mode is decided here, once per rule.
#pragma once

#include "abort.h"
#include "model/deploy_mode.h"

namespace wrenfold {

// The target keeps the components that deployed when others failed, and the deploy goes on
// with retries and follow-up steps for what it kept.
inline bool keeps_partial_success(DeployMode mode) {
    switch (mode) {
    case DeployMode::BestEffort:
        return true;
    case DeployMode::ValidateOnly:
    case DeployMode::AllOrNothing:
        return false;
    }
    abort_invariant("unknown deploy mode");
}

// The target only checks the package: nothing is written, and the texts say what would happen.
inline bool deploys_as_dry_run(DeployMode mode) {
    switch (mode) {
    case DeployMode::ValidateOnly:
        return true;
    case DeployMode::BestEffort:
    case DeployMode::AllOrNothing:
        return false;
    }
    abort_invariant("unknown deploy mode");
}

// One failure rolls the whole package back: the components without a failure of their own did
// not deploy either.
inline bool rolls_back_on_failure(DeployMode mode) {
    switch (mode) {
    case DeployMode::AllOrNothing:
        return true;
    case DeployMode::BestEffort:
    case DeployMode::ValidateOnly:
        return false;
    }
    abort_invariant("unknown deploy mode");
}

} // namespace wrenfold
