#include "app/comparison_session.h"

#include <algorithm>

#include "domain/permission_subjects.h"

namespace wrenfold {

ComparisonSession::~ComparisonSession() {
    (void)take_pending_result_once(*this);
}

std::optional<AppError> take_pending_result_once(ComparisonSession& session) {
    std::lock_guard lock(session.mutex_);
    if (session.removed_ || !session.workspace_) {
        return std::nullopt;
    }
    auto result = session.workspace_->remove();
    if (result) {
        session.removed_ = true;
        return std::nullopt;
    }
    return app_error_from_workspace_error(std::move(result.error()));
}

std::vector<ComparisonRow> collect_rows_locked(ComparisonSession& session) {
    std::lock_guard lock(session.mutex_);
    return session.rows_;
}

namespace {

template <class Predicate>
bool any_considered_row(const ComparisonSession& session, const std::set<ComponentKey>* selection,
                        Predicate&& predicate) {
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
