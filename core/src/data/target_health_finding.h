// The findings of the target health check that runs before records are deployed: a target record
// that blocks the deployment, and whether the check can remove it; and the report they form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
    // Of a fixable finding: the reference fields, each with its relationship, the check read the
    // target record with; the fix reads the record again with them before it deletes it.
    std::vector<std::pair<std::string, std::string>> reference_columns;
    bool fixable = false;
    FindingKind kind = FindingKind::Unfixable;

    bool operator==(const TargetHealthFinding&) const = default;
};

// What the health check found: the findings (all unfixable, then duplicates, then missing
// catalogue entries) and the records that would fail only because a record they need is blocked.
struct TargetHealthReport {
    std::vector<TargetHealthFinding> findings;
    std::uint64_t dependents = 0;

    bool operator==(const TargetHealthReport&) const = default;
};

} // namespace wrenfold
