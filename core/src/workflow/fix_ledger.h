// Bookkeeping of the target health fixes of the comparison under review: what they deleted and
// what the target refused, merged fix by fix, and the text a failed check shows about deletions
// that already happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_service.h"
#include "workflow/workflow.h"

namespace wrenfold {

// Under the lock: adds one fix of `session_id` to the ledger (another session's ledger is
// replaced), rewrites the pending deploy's note to the fix as it now stands, and returns the
// ledger total.
std::uint64_t merge_fix_into_ledger(WorkflowState& state, std::uint64_t session_id,
                                    const std::map<std::string, std::uint64_t>& deleted,
                                    const std::vector<std::string>& refusal_texts);

// The records deleted by the fixes of `session_id`; 0 when the ledger belongs to another one.
std::uint64_t ledger_total(const WorkflowState& state, std::uint64_t session_id);

// The note after the user chose to deploy from a target health screen listing `findings`
// findings: deploying past findings keeps an earlier fix's text as a second line; deploying from
// an empty screen keeps a fix's note and otherwise records the clean re-check.
std::optional<TargetHealthNote>
note_after_deploy_decision(const std::optional<TargetHealthNote>& before, std::uint64_t findings);

// "{n} records were deleted in the target before the check failed."; none for 0.
std::optional<std::string> deleted_before_failure_note(std::uint64_t total);

} // namespace wrenfold
