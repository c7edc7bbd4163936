// The two entries of a field-level security and permission transfer: the whole run (check, plan,
// compute, deploy in batches that split on failure, one result row per container and subject)
// and its preparation alone, whose documents the single-package deploy sends with its package.
// The server's field-level security and single-package deploy ports call them.
#pragma once

#include <optional>
#include <vector>

#include "deployment/permission_transfer/fls_changes.h"

namespace wrenfold {

// What a preparation hands the single-package deploy: the documents for its package, the rows
// decided before it (unsorted), and the retrieval whose workspace the caller now removes.
struct FlsPreparedChanges {
    std::vector<PackagedPermissionDocument> documents;
    std::vector<PermissionOutcomeRow> rows;
    std::optional<RetrievedPermissionContainers> retrieval;
};

// The rows of a run, sorted (`sort_fls_result_rows`).
struct FlsSynchronizedRows {
    std::vector<PermissionOutcomeRow> rows;
    // The cancel cut off a batch the org had been handed: its rows are NOT_ATTEMPTED, yet the
    // org may still deploy it.
    bool may_still_complete = false;
};

// The rows of every container and subject. A cancellation seen while the plan and the documents
// are made fails the run; once the batches have begun it does not: the rows tell what the target
// now holds, the rows the plan decided keep their own text, and what was not tried is
// NOT_ATTEMPTED. The retrieval workspace is removed on every path once the plan made it; a
// removal that fails is logged and changes nothing. NONE and a request that `check_fls_request`
// refuses are programming faults.
FlsResult<FlsSynchronizedRows>
synchronize_field_permissions(const FlsSynchronizationContext& context,
                              const PermissionSelection& selection, FlsMode mode,
                              const ChosenContainers& chosen, const CancelCheck& cancel);

// The same check, plan and computation, deploying nothing. On failure the retrieval workspace is
// removed here.
FlsResult<FlsPreparedChanges>
prepare_field_permission_changes(const FlsSynchronizationContext& context,
                                 const PermissionSelection& selection, FlsMode mode,
                                 const ChosenContainers& chosen, const CancelCheck& cancel);

// Removes a retrieval's workspace; a failure goes to the log (when there is one) as a failure
// and nowhere else.
void remove_retrieval_workspace(std::optional<RetrievedPermissionContainers>& retrieval,
                                const std::shared_ptr<SessionLogger>& logger);

// `remove_retrieval_workspace` when the scope is left, by whatever path.
class RetrievalWorkspaceRemoval {
public:
    RetrievalWorkspaceRemoval(std::optional<RetrievedPermissionContainers>& retrieval,
                              const std::shared_ptr<SessionLogger>& logger)
        : retrieval_(retrieval), logger_(logger) {}
    RetrievalWorkspaceRemoval(const RetrievalWorkspaceRemoval&) = delete;
    RetrievalWorkspaceRemoval& operator=(const RetrievalWorkspaceRemoval&) = delete;
    ~RetrievalWorkspaceRemoval() { remove_retrieval_workspace(retrieval_, logger_); }

private:
    std::optional<RetrievedPermissionContainers>& retrieval_;
    const std::shared_ptr<SessionLogger>& logger_;
};

} // namespace wrenfold
