// The shared record of one comparison. It owns the comparison's temporary workspace; the
// workflow holds sessions by shared reference, compares them by identity and removes their
// workspaces through `take_pending_result_once`, never under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/app_error.h"
#include "app/comparison_row.h"
#include "metadata/workspace.h"
#include "metadata_types/metadata_type.h"
#include "workflow/side_selection.h"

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
    // The rows never change once the comparison made the session, so they are read without a
    // lock; `collect_rows_locked` gives copies.
    std::span<const ComparisonRow> rows() const { return rows_; }

    std::optional<bool> target_is_production;
    bool allow_best_effort_on_production = false;
    bool target_is_org = false;

    // Fixed when the comparison makes the session, like the flags above, and read without a lock.
    SideSelection source;
    SideSelection target;
    std::vector<std::string> dependency_warnings;
    // Requiring component to the components it requires.
    std::map<ComponentKey, std::set<ComponentKey>> dependency_edges;
    std::map<ComponentKey, std::vector<UnresolvedDependency>> unresolved_dependencies;
    // Component to the components selected together with it.
    std::map<ComponentKey, std::set<ComponentKey>> cascade_selections;
    // The comparison's API version ("65.0" when no org side gave one).
    std::string api_version = "65.0";
    // The source side's code body or document text of a row, by key, where it has one.
    std::map<ComponentKey, std::string> source_texts;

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

// Whether a deployable row of scope RECORDS with a change exists: such rows cannot roll back, so
// they deploy only in BEST_EFFORT. With a selection only rows whose key it holds count (an empty
// selection gives false); without one (null) every row counts.
bool selection_requires_best_effort(const ComparisonSession& session,
                                    const std::set<ComponentKey>* selection);

// Whether a row that is a permission subject exists, with the same selection rule.
bool selection_carries_permission_subjects(const ComparisonSession& session,
                                           const std::set<ComponentKey>* selection);

// Runs the workspace removal under the session's lock unless it already succeeded. None when the
// removal succeeded now or before; the failure otherwise, and a later call tries again.
std::optional<AppError> take_pending_result_once(ComparisonSession& session);

} // namespace wrenfold
