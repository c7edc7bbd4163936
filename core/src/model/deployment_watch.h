// Whether a metadata deployment the running operation sent may be with the org. The deploy
// gateway marks each deploy job from just before the command that starts it until the org holds
// it no more; a cancel reads the mark to tell the user that the org may still complete it.
#pragma once

#include <cstdint>

namespace wrenfold {

class DeploymentWatch {
public:
    virtual ~DeploymentWatch() = default;
    // A deploy command is about to start: from now on the org may hold its job. The ticket names
    // the mark for `deployment_settled`.
    virtual std::uint64_t deployment_sent() const = 0;
    // The org holds the marked job no more: its final answer was read, or its start failed
    // before the org had it.
    virtual void deployment_settled(std::uint64_t ticket) const = 0;
};

} // namespace wrenfold
