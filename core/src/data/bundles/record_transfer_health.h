// The target health check that runs before product bundles are deployed as records: it surveys
// the selected bundles against the target and reports the target records and the missing
// reference data that would make the transfer refuse bundle rows, what can be done about each,
// and how many records would fail only because a record they hang on is blocked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "data/bundles/record_transfer_survey.h"
#include "data/target_health_finding.h"

namespace wrenfold::data {

// Tag counts by target record Id, or none when they could not be told.
struct TagCountsUncounted {
    bool operator==(const TagCountsUncounted&) const = default;
};
using TagCounts = std::variant<std::map<std::string, std::uint64_t>, TagCountsUncounted>;

// The records whose blocked copy the fix may delete: leaves that the deploy can create anew.
struct UnfixableCandidate {
    const BundleRecord* record = nullptr;
    std::string target_id;
    std::string problems;
    RecordReadiness readiness;
};

std::vector<std::string> fixable_target_ids(const std::vector<UnfixableCandidate>& candidates);

// The constraint model tags that address each Id, 200 Ids a query. Only a cancellation fails;
// any other trouble gives `TagCountsUncounted`.
RecordGatewayResult<TagCounts> count_constraint_model_tags(const RecordGateway& gateway,
                                                           std::string_view target_alias,
                                                           const std::vector<std::string>& ids,
                                                           const CancelCheck& cancel);

// Runs the survey over the documents (name → text) with counted steps: 3 per object present
// among the records plus 16, the last being "constraint model tags of {}".
RecordGatewayResult<TargetHealthReport>
check_target_health(const RecordGateway& gateway, const SurveySides& sides,
                    const std::map<std::string, std::string>& documents,
                    const CountedPortProgressCallback& progress, const CancelCheck& cancel);

} // namespace wrenfold::data
