// The record-level deploy of product bundles: after the same survey as the health check, the
// bundles' records are written into the target group by group (object in save order, then
// depth), creates before updates, at most 200 a collection write, and each bundle gets one
// outcome with a report text. A rerun against an unchanged target writes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/bundles/record_transfer_survey.h"

namespace wrenfold::data {

struct BundleTransferOutcome {
    std::string bundle_name;
    std::string message;
    bool succeeded = false;

    bool operator==(const BundleTransferOutcome&) const = default;
};

// What happened to one record; a record without a status was not attempted.
struct RecordCreated {
    bool operator==(const RecordCreated&) const = default;
};
struct RecordUpdated {
    bool operator==(const RecordUpdated&) const = default;
};
struct RecordUnchanged {
    bool operator==(const RecordUnchanged&) const = default;
};
struct RecordNotSaved {
    std::string text;
    bool operator==(const RecordNotSaved&) const = default;
};
using RecordSaveStatus =
    std::variant<RecordCreated, RecordUpdated, RecordUnchanged, RecordNotSaved>;

struct TransferNotes {
    std::map<BundleRecordKey, std::vector<std::string>> fields_left_out;
    // (repointed links, unresolved links)
    std::map<BundleRecordKey, std::pair<std::vector<std::string>, std::vector<std::string>>>
        link_notes;
};

// What one transfer recorded, for its report.
struct TransferRecord {
    std::map<BundleRecordKey, RecordSaveStatus> statuses;
    TransferNotes notes;
    std::uint64_t rest_call_count = 0;
};

// A copy of the JSON body of each entry, in order.
template <typename Entry> std::vector<Json> clone_record_bodies(std::span<const Entry> entries) {
    std::vector<Json> bodies;
    bodies.reserve(entries.size());
    for (const Entry& entry : entries) {
        bodies.push_back(entry.body);
    }
    return bodies;
}

std::vector<BundleTransferOutcome>
outcomes_in_name_order(std::map<std::string, BundleTransferOutcome> outcomes);

// Adds an outcome for every bundle of the documents that has none yet.
void report_bundle_transfer(const std::map<std::string, std::string>& documents,
                            const TransferRecordSet& set, const BundleObjectSchemas& schemas,
                            const TransferRecord& transfer,
                            std::map<std::string, BundleTransferOutcome>& outcomes);

// The transfer. `progress` receives the object API name of each group before it is examined.
// Fails with a survey stage's error, or the cancellation (asked before every write) when no write
// was sent yet. A cancellation after the first write sends nothing more and gives every bundle
// its outcome: those it cut short fail, led by `kTransferCancelledText`; writes already sent
// stay applied.
RecordGatewayResult<std::vector<BundleTransferOutcome>>
transfer_bundle_records(const RecordGateway& gateway, const SurveySides& sides,
                        const std::map<std::string, std::string>& documents,
                        const PortProgressCallback& progress, const CancelCheck& cancel);

} // namespace wrenfold::data
