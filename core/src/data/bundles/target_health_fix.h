// The fix of the target health check: deletes the blocking target records the user chose on the
// targetHealth screen, object by object, at most 200 per request, and reports per object how many
// went and per record why the target refused one. The target health fix port runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/record_gateway.h"

namespace wrenfold {

inline constexpr std::size_t kDeleteChunkSize = 200;

// The target records to delete, grouped by object API name in the fixed object order
// (ProductRelatedComponent, ProductSellingModelOption, PricebookEntry), Ids in finding order.
struct TargetHealthFixRequest {
    std::string target_username;
    std::vector<std::pair<std::string, std::vector<std::string>>> record_ids_by_object;
    std::string api_version;

    bool operator==(const TargetHealthFixRequest&) const = default;
};

struct TargetHealthFixOutcome {
    std::map<std::string, std::uint64_t> deleted; // by target object API name
    // By the record Id sent (the finding's refusal key) to why the target kept it.
    std::map<std::string, std::string> refusals;

    bool operator==(const TargetHealthFixOutcome&) const = default;
};

// Runs the deletes one request after another; fails only when cancelled, saying how far it came.
std::expected<TargetHealthFixOutcome, FixCancelled>
fix_target_health(const RecordGateway& gateway, const TargetHealthFixRequest& request,
                  const PortProgressCallback& progress, const CancelCheck& cancel);

} // namespace wrenfold
