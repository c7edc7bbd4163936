/*
 * Deletes the chosen target records group by group and chunk by chunk. Each chunk is read again
 * just before its delete, so only records that are still blocked go out. Each refused Id gets a
 * reason in the outcome's refusals, and each successful delete adds one to its object's count in
 * deleted. Cancellation is checked before each read and each delete, and a cancelled gateway call
 * also ends the run. A failed read refuses only its own chunk, while a failed delete refuses the
 * rest of its group and the run moves on to the next group.
 */
#include "data/bundles/target_health_fix.h"

#include <algorithm>
#include <numeric>
#include <span>

#include <fmt/format.h>

#include "cli/rest_call.h"
#include "data/bundles/record_save_outcome.h"
#include "data/bundles/record_transfer_survey.h"
#include "data/bundles/soql.h"

namespace wrenfold {
namespace {

// Refusal text for a chunk whose delete answer cannot be matched one outcome per Id.
constexpr std::string_view kUnexpectedDeleteBody =
    "the target answered the delete request with an unexpected body";

// Sums the per-object delete counts, so a cancelled run still reports how many records went.
std::uint64_t deleted_so_far(const TargetHealthFixOutcome& outcome) {
    return std::accumulate(outcome.deleted.begin(), outcome.deleted.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

// insert_or_assign overwrites any reason an Id already had, so the last text written for an Id
// wins.
void refuse_all(TargetHealthFixOutcome& outcome, std::span<const std::string> ids,
                std::string_view text) {
    for (const std::string& id : ids) {
        outcome.refusals.insert_or_assign(id, std::string(text));
    }
}

constexpr std::string_view kMalformedId =
    "not deleted: the record id does not look like a Salesforce id";
constexpr std::string_view kNoLongerInTarget = "not deleted: the record is no longer in the target";
constexpr std::string_view kNoLongerBlocked =
    "not deleted: the record no longer points at a record the target does not have";

// The Ids of `chunk` whose records still point at a record the target does not have, read
// again now; the others are refused with the reason. Fails only with the query's failure.
RecordGatewayResult<std::vector<std::string>>
still_blocked(const RecordGateway& gateway, const TargetHealthFixRequest& request,
              const DeleteGroup& group, std::span<const std::string> chunk,
              TargetHealthFixOutcome& outcome, const CancelCheck& cancel) {
    // The columns the check read the record with: each reference and its relationship's Id.
    std::vector<std::string> select{"Id"};
    // Adds each reference's columns; the test expects Pricebook2Id to become "Pricebook2Id,
    // Pricebook2.Id".
    data::add_relationship_id_fields(select, group.reference_columns);
    const std::vector<std::string> literals = data::quote_soql_values(chunk);
    auto answer = gateway.query_records(request.target_username,
                                        fmt::format("SELECT {} FROM {} WHERE Id IN ({})",
                                                    fmt::join(select, ", "), group.object,
                                                    fmt::join(literals, ", ")),
                                        cancel);
    // A failed query classifies nothing, and the caller decides whether it was a cancel.
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    // The pointers refer into answer, which lives until this function returns.
    std::map<std::string, const Json*, std::less<>> found;
    for (const Json& record : *answer) {
        if (const auto id = data::text_field(record, "Id")) {
            found.emplace(std::string(*id), &record);
        }
    }
    std::vector<std::string> blocked;
    // Walks the chunk rather than the rows, so an Id the query did not return is noticed and
    // refused.
    for (const std::string& id : chunk) {
        const auto record = found.find(id);
        if (record == found.end()) {
            outcome.refusals.insert_or_assign(id, std::string(kNoLongerInTarget));
        } else if (data::unresolved_reference_fields(group.reference_columns, *record->second)
                       .empty()) {
            outcome.refusals.insert_or_assign(id, std::string(kNoLongerBlocked));
        } else {
            blocked.push_back(id);
        }
    }
    return blocked;
}

} // namespace

std::expected<TargetHealthFixOutcome, FixCancelled>
fix_target_health(const RecordGateway& gateway, const TargetHealthFixRequest& request,
                  const PortProgressCallback& progress, const CancelCheck& cancel) {
    // Counts every Id asked for, malformed ones included, as the total reported on cancellation.
    std::uint64_t total = 0;
    for (const DeleteGroup& group : request.groups) {
        total += group.ids.size();
    }
    TargetHealthFixOutcome outcome;
    for (const DeleteGroup& group : request.groups) {
        // Reported once per group, even for a group with no Ids.
        progress(group.object);
        // An Id the gateway would refuse is refused alone, never with the Ids sent beside it.
        std::vector<std::string> sendable;
        for (const std::string& id : group.ids) {
            if (is_salesforce_id(id)) {
                sendable.push_back(id);
            } else {
                outcome.refusals.insert_or_assign(id, std::string(kMalformedId));
            }
        }
        // Chunks are cut from the well-formed Ids only. With 450 of them, chunks start at 0, 200
        // and 400, and the last one holds 50.
        const std::span<const std::string> all(sendable);
        for (std::size_t start = 0; start < all.size(); start += kDeleteChunkSize) {
            const auto chunk = all.subspan(start, std::min(kDeleteChunkSize, all.size() - start));
            // Nothing has been sent for this chunk yet, so nothing is in flight.
            if (cancel.is_cancelled()) {
                return std::unexpected(FixCancelled{deleted_so_far(outcome), total, 0});
            }
            // Ids that are gone or repaired are refused inside still_blocked and never sent.
            auto blocked = still_blocked(gateway, request, group, chunk, outcome, cancel);
            if (!blocked) {
                // A cancelled read ends the run; any other read failure refuses just this chunk.
                if (blocked.error().is_cancelled()) {
                    return std::unexpected(FixCancelled{deleted_so_far(outcome), total, 0});
                }
                // Not knowing what the records hold now, none of them is deleted.
                refuse_all(outcome, chunk, blocked.error().text);
                continue;
            }
            // Every Id was refused by the re-read, so no empty delete request goes out.
            if (blocked->empty()) {
                continue;
            }
            // A second check between the read and the delete, so a cancel during the read stops
            // before anything is sent.
            if (cancel.is_cancelled()) {
                return std::unexpected(FixCancelled{deleted_so_far(outcome), total, 0});
            }
            const std::span<const std::string> sent(*blocked);
            auto answer = gateway.delete_records(request.target_username, sent, cancel);
            // The whole request is reported in flight, and its Ids are not counted as done.
            if (!answer && answer.error().is_cancelled()) {
                return std::unexpected(FixCancelled{deleted_so_far(outcome), total, sent.size()});
            }
            // An answer that arrived without one outcome per Id leaves this chunk unknown; the
            // next chunk is still worth sending.
            const bool unusable =
                answer ? answer->size() != sent.size()
                       : answer.error().kind == RecordGatewayError::Kind::UnexpectedBody;
            // For example, 200 Ids sent and 199 outcomes back refuses all 200 with
            // kUnexpectedDeleteBody, and the loop goes on.
            if (unusable) {
                refuse_all(outcome, sent, kUnexpectedDeleteBody);
                continue;
            }
            // Any other failure refuses the sent Ids and every later well-formed Id of this group.
            // For example, with 450 Ids and the second request failing, Ids 200 to 449 are refused
            // before the loop breaks to the next group.
            if (!answer) {
                refuse_all(outcome, sent, answer.error().text);
                refuse_all(outcome, all.subspan(start + chunk.size()), answer.error().text);
                break;
            }
            // Outcomes are matched to Ids by position, so a refusal is keyed by the Id sent,
            // whatever Id the outcome names.
            for (std::size_t i = 0; i < sent.size(); ++i) {
                const RecordSaveOutcome& saved = (*answer)[i];
                if (saved.success) {
                    // operator[] creates the entry only on a first success, so an object with no
                    // deletes never appears in deleted.
                    ++outcome.deleted[group.object];
                } else {
                    outcome.refusals.insert_or_assign(sent[i], refusal_reason(saved));
                }
            }
        }
    }
    return outcome;
}

} // namespace wrenfold
