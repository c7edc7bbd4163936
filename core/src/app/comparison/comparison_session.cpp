/*
 * Holds one finished comparison: its rows, the workspace whose source, target and edits folders it
 * exposes, and a cleanup that by default removes that workspace. The cleanup runs through
 * take_pending_result_once, called directly or from the destructor; under closed_mutex_ it
 * completes at most once, and a failed cleanup leaves the session open so a later call tries
 * again. Labels, edits and the relation index each have their own guard. Free functions scan the
 * rows to decide whether a selection needs Best Effort and whether the target allows it.
 */
#include "app/comparison/comparison_session.h"

#include <algorithm>

#include "app/workspace_cleanup.h"
#include "domain/shared_operations.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

// A session without a workspace gets an empty path; the static empty path lets a reference be
// returned in both cases.
const std::filesystem::path& workspace_folder(const std::shared_ptr<Workspace>& workspace,
                                              const std::filesystem::path& (Workspace::*folder)()
                                                  const) {
    static const std::filesystem::path none;
    return workspace ? ((*workspace).*folder)() : none;
}

WorkflowEndpoint endpoint_of(const SideSelection& side) {
    return side.is_org() ? WorkflowEndpoint::org(side.as_org().alias)
                         : WorkflowEndpoint::git(side.as_git());
}

bool is_changed_deployable(const ComparisonRow& row) {
    return row.deployable && row.change != RowChange::NoChange;
}

bool is_changed_record_row(const ComparisonRow& row) {
    return row.scope == DeployScope::Records && is_changed_deployable(row);
}

// A null selection considers every row; an empty one considers none, so the result is false at
// once.
template <class Predicate>
bool any_considered_row(const ComparisonSession& session, const std::set<ComponentKey>* selection,
                        Predicate&& predicate) {
    if (selection != nullptr && selection->empty()) {
        return false;
    }
    return std::ranges::any_of(session.rows(), [&](const ComparisonRow& row) {
        return predicate(row) && (selection == nullptr || selection->contains(row.key()));
    });
}

} // namespace

// The workspace is copied here, not moved, because remove_workspace_cleanup also reads it and the
// order in which arguments are evaluated is unspecified.
ComparisonSession::ComparisonSession(std::uint64_t id, std::shared_ptr<Workspace> workspace,
                                     std::vector<ComparisonRow> rows)
    : ComparisonSession(id, workspace, remove_workspace_cleanup(workspace), std::move(rows)) {}

ComparisonSession::ComparisonSession(std::uint64_t id, std::shared_ptr<Workspace> workspace,
                                     Cleanup cleanup, std::vector<ComparisonRow> rows)
    : id_(id), rows_(std::move(rows)), workspace_(std::move(workspace)),
      cleanup_(std::move(cleanup)) {}

// Runs any pending cleanup; its error is dropped because a destructor cannot return it.
ComparisonSession::~ComparisonSession() {
    (void)take_pending_result_once(*this);
}

void ComparisonSession::remember_container_labels(std::map<ContainerChoice, std::string> labels) {
    const std::lock_guard lock(labels_mutex_);
    container_labels_ = std::move(labels);
}

std::string ComparisonSession::container_label(const ContainerChoice& container) const {
    const std::lock_guard lock(labels_mutex_);
    const auto found = container_labels_.find(container);
    // Falls back to the container's API name when no label was remembered for it.
    return found != container_labels_.end() ? found->second : container.api_name;
}

const RelationIndex& ComparisonSession::relation_index() const {
    // Built on first use, only once even under concurrent calls; the dependency fields and rows
    // must be set before then, because later changes are not seen.
    std::call_once(relation_index_made_, [this] {
        relation_index_ = std::make_unique<const RelationIndex>(
            dependency_edges, cascade_selections, unresolved_dependencies, rows_);
    });
    return *relation_index_;
}

const ComparisonRow* ComparisonSession::find_row(const ComponentKey& key) const {
    // Linear scan in which the first row carrying the key wins.
    const auto found =
        std::ranges::find_if(rows_, [&](const ComparisonRow& row) { return row.has_key(key); });
    return found == rows_.end() ? nullptr : &*found;
}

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

std::optional<AppError> take_pending_result_once(ComparisonSession& session) {
    std::lock_guard lock(session.closed_mutex_);
    // Once closed, a later call never runs the cleanup again.
    if (session.closed_) {
        return std::nullopt;
    }
    if (session.cleanup_) {
        // On failure closed_ stays false, so the next call runs the cleanup again.
        if (auto removed = session.cleanup_(); !removed) {
            return std::move(removed.error());
        }
    }
    session.closed_ = true;
    return std::nullopt;
}

std::vector<ComparisonRow> collect_rows_locked(ComparisonSession& session) {
    std::lock_guard lock(session.edits_mutex_);
    // Copies the rows under edits_mutex_ and marks the copies as edited, leaving the stored rows
    // untouched.
    std::vector<ComparisonRow> rows = session.rows_;
    if (!session.edits_.empty()) {
        for (ComparisonRow& row : rows) {
            if (session.edits_.contains(row.key())) {
                row.edited = true;
            }
        }
    }
    return rows;
}

bool selection_requires_best_effort(const ComparisonSession& session,
                                    const std::set<ComponentKey>* selection) {
    return any_considered_row(session, selection, is_changed_record_row);
}

bool selection_carries_permission_subjects(const ComparisonSession& session,
                                           const std::set<ComponentKey>* selection) {
    return any_considered_row(session, selection, has_permission_subject);
}

bool best_effort_allowed_on_target(const ComparisonSession& session) {
    // NotProduction always allows Best Effort; Production allows it only with the session's
    // explicit allowance.
    switch (session.target_classification) {
    case OrgProductionStatus::NotProduction:
        return true;
    case OrgProductionStatus::Production:
        return session.allow_best_effort_on_production;
    case OrgProductionStatus::Unknown:
        break;
    }
    // An org whose kind could not be learnt may be a production org: Best Effort would keep
    // half a deploy there, so it is refused as for one.
    return !session.target.is_org() || session.allow_best_effort_on_production;
}

std::optional<std::string> check_deploy_mode_for_rows(const ComparisonSession& session,
                                                      DeployMode mode,
                                                      const std::set<ComponentKey>& selected) {
    // ValidateOnly and AllOrNothing are refused when any selected changed, deployable row is a
    // record row; BestEffort is refused only by the target check.
    switch (mode) {
    case DeployMode::ValidateOnly:
    case DeployMode::AllOrNothing:
        if (selection_requires_best_effort(session, &selected)) {
            return std::string(kRecordsBestEffortOnlyText);
        }
        return std::nullopt;
    case DeployMode::BestEffort:
        if (!best_effort_allowed_on_target(session)) {
            return std::string(kNoBestEffortOnProductionText);
        }
        return std::nullopt;
    }
    // Reached only for a mode value outside the named enumerators.
    return std::nullopt;
}

} // namespace wrenfold
