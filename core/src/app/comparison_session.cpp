/*
 * Implements the session's workspace folder accessors, its side labels, the workspace removal that
 * runs until it succeeds once, the row copy taken under the edits lock, and the two selection
 * checks that scan the rows. Removal goes through the closed lock and records success in
 * `removed_`. After a successful explicit removal, the destructor's own call therefore does
 * nothing. The row copy takes only the edits lock, so it never waits for a removal.
 */
#include "app/comparison_session.h"

#include <algorithm>

#include "domain/permission_subjects.h"
#include "domain/shared_operations.h"

namespace wrenfold {
namespace {

// Calls the given accessor through the pointer-to-member. A session without a workspace gets one
// shared empty path. That path is a function-local static, so the returned reference stays valid
// after the call.
const std::filesystem::path& workspace_folder(const std::shared_ptr<Workspace>& workspace,
                                              const std::filesystem::path& (Workspace::*folder)()
                                                  const) {
    static const std::filesystem::path none;
    return workspace ? ((*workspace).*folder)() : none;
}

// Turns a side into an endpoint for `endpoint_label`. An org side becomes an org endpoint by its
// alias; any other side becomes a git endpoint from its git selection.
WorkflowEndpoint endpoint_of(const SideSelection& side) {
    return side.is_org() ? WorkflowEndpoint::org(side.as_org().alias)
                         : WorkflowEndpoint::git(side.as_git());
}

} // namespace

const std::filesystem::path& ComparisonSession::source_project() const {
    return workspace_folder(workspace_, &Workspace::source_project);
}

const std::filesystem::path& ComparisonSession::target_project() const {
    return workspace_folder(workspace_, &Workspace::target_project);
}

const std::filesystem::path& ComparisonSession::edits_folder() const {
    return workspace_folder(workspace_, &Workspace::edits);
}

std::string session_source_label(const ComparisonSession& session) {
    return endpoint_label(endpoint_of(session.source));
}

std::string session_target_label(const ComparisonSession& session) {
    return endpoint_label(endpoint_of(session.target));
}

// Removal when the last holder lets go. Any error is discarded. If an earlier call already
// succeeded, `removed_` makes this one return at once.
ComparisonSession::~ComparisonSession() {
    (void)take_pending_result_once(*this);
}

std::optional<AppError> take_pending_result_once(ComparisonSession& session) {
    std::lock_guard lock(session.mutex_);
    if (session.removed_) {
        return std::nullopt;
    }
    if (!session.workspace_) {
        // Nothing to remove, but the session is done with all the same: no edit may follow.
        session.removed_ = true;
        return std::nullopt;
    }
    // Removal runs while the closed lock is held. An edit that takes the same lock therefore
    // finishes before the removal or sees `removed_` after it. On failure `removed_` stays false,
    // so the next call, including the destructor's, tries again.
    auto result = session.workspace_->remove();
    if (result) {
        session.removed_ = true;
        return std::nullopt;
    }
    return app_error_from_workspace_error(result.error().text());
}

// Copies under the edits lock so a concurrent edit cannot change `edits_` during the scan. A row
// without a stored edit keeps its own edited flag; this loop only ever sets the flag, never clears
// it.
std::vector<ComparisonRow> collect_rows_locked(ComparisonSession& session) {
    std::lock_guard lock(session.edits_mutex_);
    std::vector<ComparisonRow> rows = session.rows_;
    for (ComparisonRow& row : rows) {
        if (session.edits_.contains(row.key)) {
            row.edited = true;
        }
    }
    return rows;
}

namespace {

template <class Predicate>
bool any_considered_row(const ComparisonSession& session, const std::set<ComponentKey>* selection,
                        Predicate&& predicate) {
    // An empty selection means nothing is considered, so the answer is false without a scan. A
    // null selection means every row is considered.
    if (selection != nullptr && selection->empty()) {
        return false;
    }
    return std::ranges::any_of(session.rows(), [&](const ComparisonRow& row) {
        return predicate(row) && (selection == nullptr || selection->contains(row.key));
    });
}

} // namespace

bool selection_requires_best_effort(const ComparisonSession& session,
                                    const std::set<ComponentKey>* selection) {
    // Example: a deployable Records row with change Update counts. The same row with NoChange, or
    // with scope Full, does not.
    return any_considered_row(session, selection, [](const ComparisonRow& row) {
        return row.deployable && row.scope == DeployScope::Records &&
               row.change != RowChange::NoChange;
    });
}

bool selection_carries_permission_subjects(const ComparisonSession& session,
                                           const std::set<ComponentKey>* selection) {
    return any_considered_row(session, selection, has_permission_subject);
}

} // namespace wrenfold
