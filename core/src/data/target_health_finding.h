// One finding of the target health check that runs before records are deployed: a target record
// that blocks the deployment, and whether the check can remove it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wrenfold {

enum class FindingKind : std::uint8_t { Unfixable = 0, Duplicate = 1, MissingCatalog = 2 };

struct TargetHealthFinding {
    std::string object;
    std::string label;
    std::vector<std::string> bundles;
    std::string problem;
    std::string fix; // what the fix does, or why there is none
    std::vector<std::string> record_ids;
    std::optional<std::string> refusal_key;
    bool fixable = false;
    FindingKind kind = FindingKind::Unfixable;

    bool operator==(const TargetHealthFinding&) const = default;
};

} // namespace wrenfold
