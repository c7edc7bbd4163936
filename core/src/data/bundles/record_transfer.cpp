/*
 * Deploys bundle records into the target. After the shared survey, each group's rows are matched
 * against the target and sorted into creates and updates; other verdicts become statuses at once.
 * GroupWriter then sends the two queues in batched collection writes. The caller and GroupWriter
 * share the ResolvedIds map and the TransferRecord. Ids learned from one group therefore resolve
 * references in later groups, and every status lands in one map that report_bundle_transfer turns
 * into per-bundle outcomes. Whether any REST call was sent decides if a cancellation fails
 * outright or reports partial work.
 */
#include "data/bundles/record_transfer.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "data/bundles/soql.h"

namespace wrenfold::data {

namespace {

// A batch in which every record is refused with this code as its first error is treated as rolled
// back as a whole (see settle_run).
constexpr std::string_view kCrossReferenceCode = "INVALID_CROSS_REFERENCE_KEY";

// record points into the TransferRecordSet's records, which must outlive the queue; body is the
// JSON sent for it.
struct QueuedRecord {
    const BundleRecord* record = nullptr;
    Json body;
};

// Sends one kind of write for a queue and turns each answer into record statuses. It holds
// references to the caller's gateway, cancel check, resolved Ids and transfer record, so it must
// not outlive them.
class GroupWriter {
public:
    GroupWriter(const RecordGateway& gateway, std::string_view target_alias,
                const CancelCheck& cancel, ResolvedIds& resolved, TransferRecord& transfer)
        : gateway_(gateway), target_alias_(target_alias), cancel_(cancel), resolved_(resolved),
          transfer_(transfer) {}

    // Writes the queue in runs of at most 200; only a cancellation fails. The records of a write
    // the cancellation cut short are marked, since the target may still apply it.
    RecordGatewayResult<void> write(RecordWriteKind kind, const std::vector<QueuedRecord>& queue) {
        // If kSoqlInListLimit is 200, a queue of 450 goes out as runs of 200, 200 and 50. An empty
        // queue sends nothing and never consults the cancel check.
        for (std::size_t start = 0; start < queue.size(); start += kSoqlInListLimit) {
            const std::size_t count = std::min(kSoqlInListLimit, queue.size() - start);
            const std::span<const QueuedRecord> run(queue.data() + start, count);
            if (cancel_.is_cancelled()) {
                return std::unexpected(RecordGatewayError::cancelled());
            }
            const std::vector<Json> bodies = clone_record_bodies(run);
            auto answer = gateway_.write_records(target_alias_, kind, bodies, cancel_);
            // Counted whether or not the call succeeded; the caller reads a nonzero count as
            // "something may have reached the target".
            ++transfer_.rest_call_count;
            if (!answer) {
                if (answer.error().is_cancelled()) {
                    mark_run(run, std::string(kTransferCancelledText));
                    return std::unexpected(std::move(answer.error()));
                }
                // Any other failure marks only this run as not saved, using the gateway's text,
                // and moves on, so one failed batch does not stop the rest.
                mark_run(run, answer.error().text);
                continue;
            }
            if (answer->size() != run.size()) {
                // The gateway checks the count; a short answer must still never read as saved.
                mark_run(run, fmt::format("The record request was answered with an unexpected "
                                          "body: the response carries {} outcomes for {} "
                                          "records.",
                                          answer->size(), run.size()));
                continue;
            }
            settle_run(kind, run, *answer);
        }
        return {};
    }

private:
    void mark_run(std::span<const QueuedRecord> run, const std::string& text) {
        for (const QueuedRecord& entry : run) {
            transfer_.statuses.insert_or_assign(entry.record->key, RecordNotSaved{text});
        }
    }

    // outcomes is taken by mutable reference because a rollback note is appended to each first
    // error message before the status text is built.
    void settle_run(RecordWriteKind kind, std::span<const QueuedRecord> run,
                    std::vector<RecordSaveOutcome>& outcomes) {
        // A rollback needs at least two outcomes, all refused with the cross-reference code first,
        // so a lone refused record gets no note. The predicate also guarantees errors is
        // non-empty, which keeps front() below valid.
        const bool rolled_back =
            outcomes.size() >= 2 && std::ranges::all_of(outcomes, [](const auto& outcome) {
                return !outcome.success && !outcome.errors.empty() &&
                       outcome.errors.front().status_code == kCrossReferenceCode;
            });
        for (std::size_t i = 0; i < run.size(); ++i) {
            RecordSaveOutcome& outcome = outcomes[i];
            const BundleRecordKey& key = run[i].record->key;
            if (rolled_back) {
                outcome.errors.front().message += fmt::format(
                    "; the target rolled the whole batch of {} records back over this code, so "
                    "the missing reference may belong to another record of the batch",
                    outcomes.size());
            }
            if (outcome.success) {
                if (kind == RecordWriteKind::Update) {
                    transfer_.statuses.insert_or_assign(key, RecordUpdated{});
                } else if (outcome.id && !outcome.id->empty()) {
                    resolved_[key] = *outcome.id;
                    transfer_.statuses.insert_or_assign(key, RecordCreated{});
                } else {
                    transfer_.statuses.insert_or_assign(
                        key,
                        RecordNotSaved{"the target accepted the record without returning its id"});
                }
            } else if (outcome.errors.empty()) {
                transfer_.statuses.insert_or_assign(
                    key, RecordNotSaved{"the target refused the record without naming a reason"});
            } else {
                transfer_.statuses.insert_or_assign(
                    key, RecordNotSaved{fmt::format("{}: {}", outcome.errors.front().status_code,
                                                    outcome.errors.front().message)});
            }
        }
    }

    const RecordGateway& gateway_;
    std::string_view target_alias_;
    const CancelCheck& cancel_;
    ResolvedIds& resolved_;
    TransferRecord& transfer_;
};

// The bundles of which a record was not attempted or was in the write the cancellation cut short
// fail, their report led by the transfer's cancellation text.
void mark_unfinished_bundles(const TransferRecordSet& set, const TransferRecord& transfer,
                             std::map<std::string, BundleTransferOutcome>& outcomes) {
    // A record is unfinished when it has no status (never reached) or carries the cancellation
    // text GroupWriter sets. Each bundle holding such a record is collected once.
    std::set<std::string> unfinished;
    for (const BundleRecord& record : set.records) {
        const auto status = transfer.statuses.find(record.key);
        const auto* not_saved = status == transfer.statuses.end()
                                    ? nullptr
                                    : std::get_if<RecordNotSaved>(&status->second);
        if (status == transfer.statuses.end() ||
            (not_saved != nullptr && not_saved->text == kTransferCancelledText)) {
            unfinished.insert(record.bundles.begin(), record.bundles.end());
        }
    }
    for (const std::string& bundle : unfinished) {
        // Only bundles that already have an outcome change, so this must run after
        // report_bundle_transfer. The message becomes the cancellation text, a middle dot, then
        // the original report, and the bundle fails.
        if (const auto found = outcomes.find(bundle); found != outcomes.end()) {
            found->second.message =
                fmt::format("{} \u00b7 {}", kTransferCancelledText, found->second.message);
            found->second.succeeded = false;
        }
    }
}

} // namespace

// std::map iterates in key order, so the list comes out sorted by bundle name.
std::vector<BundleTransferOutcome>
outcomes_in_name_order(std::map<std::string, BundleTransferOutcome> outcomes) {
    std::vector<BundleTransferOutcome> list;
    list.reserve(outcomes.size());
    for (auto& [name, outcome] : outcomes) {
        list.push_back(std::move(outcome));
    }
    return list;
}

RecordGatewayResult<std::vector<BundleTransferOutcome>>
transfer_bundle_records(const RecordGateway& gateway, const SurveySides& sides,
                        const std::map<std::string, std::string>& documents,
                        const PortProgressCallback& progress, const CancelCheck& cancel) {
    const TransferRecordSet set = bundle_records_from_documents(documents);
    std::map<std::string, BundleTransferOutcome> outcomes;
    // Unreadable documents get a failed outcome first. report_bundle_transfer adds only bundles
    // without an outcome, so these survive to the end.
    for (const auto& [name, reason] : set.unreadable_documents) {
        outcomes.insert_or_assign(
            name,
            BundleTransferOutcome{
                name, fmt::format("The bundle document could not be read: {}.", reason), false});
    }
    if (set.records.empty()) {
        return outcomes_in_name_order(std::move(outcomes));
    }
    const StepReporter silent = [](std::string_view) {};
    auto survey = survey_bundle_records(gateway, sides, set, silent, cancel);
    if (!survey) {
        return std::unexpected(std::move(survey.error()));
    }
    ResolvedIds resolved;
    TransferRecord transfer;
    GroupWriter writer(gateway, sides.target_alias, cancel, resolved, transfer);
    // Each group is matched and fully written before the next group is matched. Ids created by one
    // group are therefore in resolved when later groups build their bodies.
    for (const auto& group : group_rows_by_record(std::span<const BundleRecord>(set.records))) {
        progress(bundle_object_name(group.object));
        std::vector<QueuedRecord> inserts;
        std::vector<QueuedRecord> updates;
        for (const BundleRecord* record : group.rows) {
            const MatchVerdict verdict = match_record_to_target(
                *record, survey->schemas, survey->source, survey->target, survey->unclaimed,
                survey->external_ids, resolved, survey->catalogs);
            const auto& key = record->key;
            if (std::holds_alternative<CreateVerdict>(verdict)) {
                // A create is queued only when every reference it needs resolves. Otherwise the
                // record is not saved, with the missing requirement's label as its text.
                const RecordReadiness readiness =
                    record_readiness(*record, resolved, survey->catalogs);
                if (std::holds_alternative<ReadyToCreate>(readiness)) {
                    inserts.push_back(
                        {record,
                         build_record_body(*record, record->fields, std::nullopt, resolved,
                                           survey->catalogs, survey->schemas, survey->source)});
                } else {
                    transfer.statuses.insert_or_assign(
                        key, RecordNotSaved{requirement_label(readiness_requirement(readiness))});
                }
            } else if (const auto* update = std::get_if<UpdateVerdict>(&verdict)) {
                // The target Id is recorded before any write, so later rows of this group can
                // point at it; the update's status comes from the write's answer.
                resolved[key] = update->target_id;
                if (!update->fields_left_out.empty()) {
                    transfer.notes.fields_left_out[key] = update->fields_left_out;
                }
                if (!update->repointed_links.empty() || !update->unresolved_links.empty()) {
                    transfer.notes.link_notes[key] = {update->repointed_links,
                                                      update->unresolved_links};
                }
                updates.push_back(
                    {record,
                     build_record_body(*record, update->changes, update->target_id, resolved,
                                       survey->catalogs, survey->schemas, survey->source)});
            } else if (const auto* unchanged = std::get_if<UnchangedVerdict>(&verdict)) {
                resolved[key] = unchanged->target_id;
                transfer.statuses.insert_or_assign(key, RecordUnchanged{});
                if (!unchanged->fields_left_out.empty()) {
                    transfer.notes.fields_left_out[key] = unchanged->fields_left_out;
                }
                // An unchanged record keeps link notes only when some link stayed unresolved,
                // whereas an update keeps them for repointed links alone too.
                if (!unchanged->unresolved_links.empty()) {
                    transfer.notes.link_notes[key] = {unchanged->repointed_links,
                                                      unchanged->unresolved_links};
                }
            } else if (const auto* refused = std::get_if<RefusedVerdict>(&verdict)) {
                transfer.statuses.insert_or_assign(key, RecordNotSaved{refused->message});
            } else {
                transfer.statuses.insert_or_assign(
                    key, RecordNotSaved{std::get<BlockedVerdict>(verdict).hints});
            }
        }
        bool cancelled = false;
        // Creates are written before updates. write fails only on cancellation, so a failure here
        // always means cancelled.
        for (const auto& [kind, queue] : {std::pair{RecordWriteKind::Create, &inserts},
                                          std::pair{RecordWriteKind::Update, &updates}}) {
            auto written = writer.write(kind, *queue);
            if (!written) {
                cancelled = true;
                break;
            }
        }
        if (cancelled) {
            // Before the first write nothing reached the target; after it, what was written
            // must reach the user: every bundle gets its report, those the cancellation cut
            // short say so first.
            if (transfer.rest_call_count == 0) {
                return std::unexpected(RecordGatewayError::cancelled());
            }
            // Reporting first gives every bundle its outcome; mark_unfinished_bundles then fails
            // those with a record never reached or cut short.
            report_bundle_transfer(documents, set, survey->schemas, transfer, outcomes);
            mark_unfinished_bundles(set, transfer, outcomes);
            return outcomes_in_name_order(std::move(outcomes));
        }
    }
    report_bundle_transfer(documents, set, survey->schemas, transfer, outcomes);
    return outcomes_in_name_order(std::move(outcomes));
}

} // namespace wrenfold::data
