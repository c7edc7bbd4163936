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

// The target records of one object to delete, Ids in finding order, with the reference fields
// (each with its relationship) the health check read them with.
struct DeleteGroup {
    std::string object;
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, std::string>> reference_columns;

    bool operator==(const DeleteGroup&) const = default;
};

// The groups in the fixed object order (ProductRelatedComponent, ProductSellingModelOption,
// PricebookEntry).
struct TargetHealthFixRequest {
    std::string target_username;
    std::vector<DeleteGroup> groups;
    std::string api_version;

    bool operator==(const TargetHealthFixRequest&) const = default;
};

struct TargetHealthFixOutcome {
    std::map<std::string, std::uint64_t> deleted; // by target object API name
    // By the record Id sent (the finding's refusal key) to why the target kept it.
    std::map<std::string, std::string> refusals;

    bool operator==(const TargetHealthFixOutcome&) const = default;
};

// The screen the user chose from may be old: each chunk of at most 200 records is read again
// first, and only the records that still point at a record the target does not have are
// deleted; the others, and an Id no request may carry, are refused on their own. Requests go one
// after another; it fails only when cancelled, saying how far it came.
std::expected<TargetHealthFixOutcome, FixCancelled>
fix_target_health(const RecordGateway& gateway, const TargetHealthFixRequest& request,
                  const PortProgressCallback& progress, const CancelCheck& cancel);

} // namespace wrenfold
