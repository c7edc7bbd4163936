// The shared record of one comparison. It owns the comparison's temporary workspace and the
// user's edits of component documents kept in it; the workflow holds sessions by shared
// reference, compares them by identity and removes their workspaces through
// `take_pending_result_once`, never under its own lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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
#include "app/component_edit_error.h"
#include "metadata/retrieval/workspace.h"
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

    // The folders of the comparison's workspace; empty paths when it has none.
    const std::filesystem::path& source_project() const;
    const std::filesystem::path& target_project() const;
    const std::filesystem::path& edits_folder() const;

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
    friend std::expected<bool, ComponentEditError>
    write_component_body(ComparisonSession& session, const ComponentKey& key,
                         const std::optional<std::string>& body);
    friend std::optional<std::filesystem::path>
    read_session_entry_locked(ComparisonSession& session, const ComponentKey& key);
    friend std::expected<std::map<ComponentKey, std::string>, ComponentEditError>
    read_edited_document(ComparisonSession& session, std::vector<ComparisonRow>& rows);

    const std::uint64_t id_;
    // The closed lock: guards `removed_`, held while the workspace is removed and while an edit
    // writes into it, so that no edit lands in a workspace being removed or already gone. Taken
    // before `edits_mutex_` when both are held.
    std::mutex mutex_;
    std::shared_ptr<Workspace> workspace_;
    bool removed_ = false;
    std::vector<ComparisonRow> rows_;
    // The edits lock: guards `edits_`, each edited component's document path relative to the
    // workspace's edits folder. Never held while the workspace is removed, so publishing the
    // rows does not wait for a removal.
    std::mutex edits_mutex_;
    std::map<ComponentKey, std::string> edits_;
};

// Copies of the session's rows, in order, each with its edited flag set when the user's edit of
// it is stored; taken under the edits lock.
std::vector<ComparisonRow> collect_rows_locked(ComparisonSession& session);

// The display labels of the comparison's sides: an org's alias, a repository as
// "{folder}@{branch}".
std::string session_source_label(const ComparisonSession& session);
std::string session_target_label(const ComparisonSession& session);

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
