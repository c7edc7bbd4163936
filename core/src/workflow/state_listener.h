// How published screens leave the workflow: a `StateChange` is one publication, delivered on the
// UI dispatcher to the registered `StateListener`s (the server's listener sends
// "workflow/stateChanged"). Listeners are called without the workflow lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "workflow/workflow_snapshot.h"

namespace wrenfold {

class StateListener {
public:
    virtual ~StateListener() = default;
    // The operation name is that of the running operation, none when nothing ran.
    virtual void on_state_changed(const SharedSnapshot& snapshot,
                                  std::optional<std::string_view> operation_name,
                                  std::uint64_t operation_id) = 0;
};

struct StateChange {
    std::vector<std::shared_ptr<StateListener>> listeners;
    SharedSnapshot snapshot;
    std::uint64_t state_version = 0;
    std::optional<std::string_view> operation_name;
    std::uint64_t operation_id = 0;
    // The snapshot this publication replaced, carried out of the lock so that the last reference
    // to what it holds (a comparison session) is never dropped under the workflow lock.
    SharedSnapshot replaced;
};

} // namespace wrenfold
