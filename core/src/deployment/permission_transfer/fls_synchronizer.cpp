/*
 * Runs a field-level security and permission transfer through one checked plan and one change
 * computation, shared by two entries. The full run deploys the computed documents through the
 * batch deployer and turns each batch outcome into one row per planned change. The preparation
 * stops after the computation and hands the documents, rows and retrieval to its caller. A
 * rows-only plan ends either entry at once with the rows the plan decided. In the full run a scope
 * guard removes the plan's retrieval workspace on every exit; the preparation removes it only when
 * the computation fails.
 */
#include "deployment/permission_transfer/fls_synchronizer.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "deployment/permission_transfer/fls_orchestrator.h"
#include "deployment/permission_transfer/permission_batch_project.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

// Maps a batch's status to the status of every row that batch carried: Succeeded becomes Updated
// and Failed stays Failed. NotAttempted, and any value the switch does not name, falls out of the
// switch to NotAttempted.
PermissionOutcomeStatus fls_row_status(PermissionBatchStatus status) {
    switch (status) {
    case PermissionBatchStatus::Succeeded:
        return PermissionOutcomeStatus::Updated;
    case PermissionBatchStatus::Failed:
        return PermissionOutcomeStatus::Failed;
    case PermissionBatchStatus::NotAttempted:
        break;
    }
    return PermissionOutcomeStatus::NotAttempted;
}

// The plan and the computation both entries share; the run's preconditions checked first.
FlsResult<FlsPlan> fls_checked_plan(const FlsSynchronizationContext& context,
                                    const PermissionSelection& selection, FlsMode mode,
                                    const ChosenContainers& chosen, const CancelCheck& cancel) {
    // Both checks stop the run as programming faults instead of returning an error, so a refused
    // mode or request never reaches the plan or the catalogues.
    check_invariant(mode != FlsMode::None, "FLS synchronization requires a transfer mode");
    check_fls_request(context, selection);
    return plan_field_permission_sync(context, selection, chosen, cancel);
}

} // namespace

// Always resets the optional, even when the removal fails, so a later call finds nothing to do. A
// retrieval without a workspace is simply reset.
void remove_retrieval_workspace(std::optional<RetrievedPermissionContainers>& retrieval,
                                const std::shared_ptr<SessionLogger>& logger) {
    if (!retrieval) {
        return;
    }
    if (retrieval->workspace) {
        // What the run decided stands: a folder left behind is reported, not the run's failure.
        if (auto removed = remove_workspace(*retrieval->workspace); !removed && logger) {
            // Without a logger a failed removal is not reported anywhere; the logged text ends
            // with the error's kind word.
            log_failure(*logger,
                        fmt::format("The temporary permission retrieval workspace could not be "
                                    "removed. {}",
                                    workspace_error_kind_word(removed.error())));
        }
    }
    retrieval.reset();
}

FlsResult<FlsSynchronizedRows>
synchronize_field_permissions(const FlsSynchronizationContext& context,
                              const PermissionSelection& selection, FlsMode mode,
                              const ChosenContainers& chosen, const CancelCheck& cancel) {
    auto plan = fls_checked_plan(context, selection, mode, chosen, cancel);
    if (!plan) {
        return std::unexpected(std::move(plan.error()));
    }
    FlsSynchronizedRows synchronized;
    // A rows-only plan has nothing to compute or deploy, so no guard is made and the plan's rows,
    // sorted, are the whole result.
    if (plan->rows_only) {
        synchronized.rows = std::move(plan->rows);
        sort_fls_result_rows(synchronized.rows);
        return synchronized;
    }
    // Made before the computation so that every return after this point removes the workspace,
    // including the error returns below. It holds references to plan->retrieval and
    // context.logger, and both outlive it.
    const RetrievalWorkspaceRemoval removal(plan->retrieval, context.logger);
    auto computed = sync_field_permissions_core(context, *plan, selection, mode, cancel);
    if (!computed) {
        return std::unexpected(std::move(computed.error()));
    }
    check_invariant(context.batch_deployer != nullptr,
                    "a permission transfer run deploys through a batch deployer");
    // A cancel from here on is told by the batches' own rows: the orchestration asks before each
    // batch, and a batch it cut off may already be with the org.
    const std::map<ContainerChoice, PermissionBatchOutcome> outcomes =
        orchestrate_permission_deploy(*context.batch_deployer, computed->documents,
                                      context.target_alias, cancel);
    // True only for a batch that is NotAttempted and carries the cut-off text, that is, one the
    // cancel stopped after the org had it; a NotAttempted batch with any other message does not
    // count.
    synchronized.may_still_complete = std::ranges::any_of(outcomes, [](const auto& outcome) {
        return outcome.second.status == PermissionBatchStatus::NotAttempted &&
               outcome.second.message == kPermissionBatchCutOffText;
    });
    // The plan's and computation's rows keep their own status and text; the deploy rows are
    // appended after them, and the final sort interleaves the two.
    synchronized.rows = std::move(computed->rows);
    std::vector<PermissionOutcomeRow>& rows = synchronized.rows;
    // Every change in a document becomes a row with its batch's status and message. For example, a
    // profile batch that Succeeded with two changes adds two Updated rows whose profile flag is
    // true.
    for (const PackagedPermissionDocument& document : computed->documents) {
        const auto outcome = outcomes.find(document.container);
        // A document whose container has no outcome fails the whole run and drops the rows
        // gathered so far; the guard still removes the workspace.
        if (outcome == outcomes.end()) {
            return std::unexpected(
                fls_message_error("Permission deployment returned no state for a requested "
                                  "component"));
        }
        for (const PlannedPermissionChange& change : document.changes) {
            PermissionOutcomeRow row;
            row.container_api_name = document.container.api_name;
            row.subject = permission_subject_key(change.subject);
            row.status = fls_row_status(outcome->second.status);
            row.message = outcome->second.message;
            row.container_label = document.label;
            row.profile = document.container.kind == PermissionContainerKind::Profile;
            row.permission_subject = change.subject;
            row.grant = change.grant;
            rows.push_back(std::move(row));
        }
    }
    sort_fls_result_rows(rows);
    return synchronized;
}

FlsResult<FlsPreparedChanges>
prepare_field_permission_changes(const FlsSynchronizationContext& context,
                                 const PermissionSelection& selection, FlsMode mode,
                                 const ChosenContainers& chosen, const CancelCheck& cancel) {
    auto plan = fls_checked_plan(context, selection, mode, chosen, cancel);
    if (!plan) {
        return std::unexpected(std::move(plan.error()));
    }
    FlsPreparedChanges prepared;
    // Rows-only rows are returned unsorted, with no documents and no retrieval.
    if (plan->rows_only) {
        prepared.rows = std::move(plan->rows);
        return prepared;
    }
    // There is no guard here because on success the retrieval moves to the caller, who removes it;
    // so only this failure path removes it.
    auto computed = sync_field_permissions_core(context, *plan, selection, mode, cancel);
    if (!computed) {
        remove_retrieval_workspace(plan->retrieval, context.logger);
        return std::unexpected(std::move(computed.error()));
    }
    prepared.documents = std::move(computed->documents);
    prepared.rows = std::move(computed->rows);
    prepared.retrieval = std::move(plan->retrieval);
    return prepared;
}

} // namespace wrenfold
