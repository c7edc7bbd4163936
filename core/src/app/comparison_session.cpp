#include "app/comparison_session.h"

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
    return make_app_error(ErrorKind::Operation, std::move(result.error()));
}

std::vector<ComparisonRow> collect_rows_locked(ComparisonSession& session) {
    std::lock_guard lock(session.mutex_);
    return session.rows_;
}

} // namespace wrenfold
