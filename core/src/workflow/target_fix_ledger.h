// What target health fixes deleted for the comparison under review and how the user left the
// target health step. The ledger is dropped whenever the comparison ends; the note travels with
// the pending deploy request and opens the deploy summary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wrenfold {

struct TargetFixLedger {
    std::uint64_t session_id = 0;
    std::map<std::string, std::uint64_t> deleted; // by target object API name
    std::vector<std::string> refusal_texts;       // "{label}: {message}", in order of arrival

    bool operator==(const TargetFixLedger&) const = default;
};

struct FixApplied {
    std::vector<std::string> refusal_texts;
    std::map<std::string, std::uint64_t> deleted;

    bool operator==(const FixApplied&) const = default;
};

struct DeployedWithoutFixing {
    std::optional<std::vector<std::string>> earlier_lines;
    std::uint64_t finding_count = 0;

    bool operator==(const DeployedWithoutFixing&) const = default;
};

struct NoFindingsAfterRecheck {
    bool operator==(const NoFindingsAfterRecheck&) const = default;
};

using TargetHealthNote = std::variant<FixApplied, DeployedWithoutFixing, NoFindingsAfterRecheck>;

} // namespace wrenfold
