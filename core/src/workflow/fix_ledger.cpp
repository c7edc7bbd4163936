/*
 * Merges the target health fixes of one comparison session into a single ledger and turns it into
 * the notes a deployment or a failed check shows; merging also rewrites the pending deployment's
 * note, which ledger_total and the note helpers build on.
 */
#include "workflow/fix_ledger.h"

#include <fmt/format.h>

#include "workflow/deploy_runs.h"

namespace wrenfold {

std::uint64_t merge_fix_into_ledger(WorkflowState& state, std::uint64_t session_id,
                                    const std::map<std::string, std::uint64_t>& deleted,
                                    const std::vector<std::string>& refusal_texts) {
    // The ledger is taken out of the state and put back at the end; a ledger held for another
    // session is dropped, so counts never mix sessions.
    std::optional<TargetFixLedger> ledger = std::exchange(state.target_fix_ledger, std::nullopt);
    if (!ledger || ledger->session_id != session_id) {
        ledger = TargetFixLedger{};
        ledger->session_id = session_id;
    }
    for (const auto& [object, count] : deleted) {
        ledger->deleted[object] += count;
    }
    ledger->refusal_texts.insert(ledger->refusal_texts.end(), refusal_texts.begin(),
                                 refusal_texts.end());
    // The total covers every fix merged so far: fixes deleting 2, then nothing, then 3 and 1
    // return 2, 2 and 6.
    std::uint64_t total = 0;
    for (const auto& entry : ledger->deleted) {
        total += entry.second;
    }
    if (state.pending_deploy) {
        state.pending_deploy->target_health_note =
            FixApplied{ledger->refusal_texts, ledger->deleted};
    }
    state.target_fix_ledger = std::move(ledger);
    return total;
}

std::uint64_t ledger_total(const WorkflowState& state, std::uint64_t session_id) {
    if (!state.target_fix_ledger || state.target_fix_ledger->session_id != session_id) {
        return 0;
    }
    std::uint64_t total = 0;
    for (const auto& entry : state.target_fix_ledger->deleted) {
        total += entry.second;
    }
    return total;
}

std::optional<TargetHealthNote>
note_after_deploy_decision(const std::optional<TargetHealthNote>& before, std::uint64_t findings) {
    const bool after_fix = before && std::holds_alternative<FixApplied>(*before);
    if (findings == 0) {
        // From an empty screen a fix's note stands; any other earlier note becomes the clean
        // re-check.
        return after_fix ? before : std::optional<TargetHealthNote>(NoFindingsAfterRecheck{});
    }
    DeployedWithoutFixing note;
    note.finding_count = findings;
    if (after_fix) {
        // Only a fix's text becomes an earlier line; an earlier deploy-without-fixing note loses
        // its lines.
        note.earlier_lines = std::vector<std::string>{target_health_note_text(*before)};
    }
    return note;
}

std::optional<std::string> deleted_before_failure_note(std::uint64_t total) {
    if (total == 0) {
        return std::nullopt;
    }
    return fmt::format("{} records were deleted in the target before the check failed.", total);
}

} // namespace wrenfold
