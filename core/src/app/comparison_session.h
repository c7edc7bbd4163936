// The shared record of one comparison. It owns the comparison's temporary workspace; the
// workflow holds sessions by shared reference, compares them by identity and removes their
// workspaces through `take_pending_result_once`, never under its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/app_error.h"
#include "app/comparison_row.h"
#include "metadata/workspace.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

class ComparisonSession {
public:
    ComparisonSession(std::uint64_t id, std::shared_ptr<Workspace> workspace,
                      std::vector<ComparisonRow> rows = {})
        : id_(id), workspace_(std::move(workspace)), rows_(std::move(rows)) {}
    // The last holder letting go removes a workspace that no explicit removal has taken yet;
    // a failure is ignored here.
    ~ComparisonSession();
    ComparisonSession(const ComparisonSession&) = delete;
    ComparisonSession& operator=(const ComparisonSession&) = delete;

    std::uint64_t id() const { return id_; }

    std::optional<bool> target_is_production;
    bool allow_best_effort_on_production = false;
    bool target_is_org = false;

private:
    friend std::optional<AppError> take_pending_result_once(ComparisonSession& session);
    friend std::vector<ComparisonRow> collect_rows_locked(ComparisonSession& session);

    const std::uint64_t id_;
    std::mutex mutex_;
    std::shared_ptr<Workspace> workspace_;
    bool removed_ = false;
    std::vector<ComparisonRow> rows_;
};

// Copies of the session's rows, in order, taken under the session's own lock.
std::vector<ComparisonRow> collect_rows_locked(ComparisonSession& session);

// Runs the workspace removal under the session's lock unless it already succeeded. None when the
// removal succeeded now or before; the failure otherwise, and a later call tries again.
std::optional<AppError> take_pending_result_once(ComparisonSession& session);

} // namespace wrenfold
