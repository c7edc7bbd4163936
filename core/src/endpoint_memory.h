// The remembered source and target of the last comparison, so that a new panel starts with the
// same orgs. The workflow loads it after the first org list and saves it when a side changes.
#pragma once

#include <optional>
#include <string>

namespace wrenfold {

struct RememberedEndpoints {
    std::optional<std::string> source_alias;
    std::optional<std::string> target_alias;
};

class EndpointMemory {
public:
    virtual ~EndpointMemory() = default;
    virtual RememberedEndpoints load() = 0;
    // A failure is reported as false; callers do not act on it.
    virtual bool save(const RememberedEndpoints& endpoints) = 0;
};

// Remembers nothing: load gives neither side and save succeeds.
class NoEndpointMemory final : public EndpointMemory {
public:
    RememberedEndpoints load() override { return {}; }
    bool save(const RememberedEndpoints&) override { return true; }
};

} // namespace wrenfold
