// The shared record of one finished comparison: its rows, the two sides with their org
// identities, its dependency findings, the options it was asked with, and the temporary
// workspace that holds the user's edits of component documents. The comparison creates it; the
// workflow holds it by shared reference, publishes its rows, checks deploy modes against it and
// closes it through `take_pending_result_once`, never under its own lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "app/comparison/component_edit_error.h"
#include "app/comparison/relation_index.h"
#include "cli/org_classification.h"
#include "dependency/dependency_types.h"
#include "dependency/dependency_warnings.h"
#include "metadata/retrieval/workspace.h"
#include "metadata_types/metadata_type.h"
#include "model/comparison_row.h"
#include "model/container_choice.h"
#include "model/deploy_mode.h"
#include "model/side_selection.h"

namespace wrenfold {

// A component to the components the client checks together with it.
using CascadeSelections = std::map<ComponentKey, std::set<ComponentKey>>;

inline constexpr std::string_view kRecordsBestEffortOnlyText =
    "Records cannot roll back and deploy in Best Effort only.";
inline constexpr std::string_view kNoBestEffortOnProductionText =
    "Best effort is not available against a production org. Use Validate or Deploy instead.";

class ComparisonSession {
public:
    // Removes the comparison's workspace; a failure leaves the session open for another try.
    using Cleanup = std::function<std::expected<void, AppError>()>;

    // A session whose clean-up removes `workspace` (none: nothing to remove).
    ComparisonSession(std::uint64_t id, std::shared_ptr<Workspace> workspace,
                      std::vector<ComparisonRow> rows = {});
    ComparisonSession(std::uint64_t id, std::shared_ptr<Workspace> workspace, Cleanup cleanup,
                      std::vector<ComparisonRow> rows);
    // The last holder letting go removes a workspace that no explicit close has removed yet; a
    // failure is ignored here.
    ~ComparisonSession();
    ComparisonSession(const ComparisonSession&) = delete;
    ComparisonSession& operator=(const ComparisonSession&) = delete;

    std::uint64_t id() const { return id_; }
    // The rows never change once the comparison made the session, so they are read without a
    // lock; `collect_rows_locked` gives copies with the edited flags.
    std::span<const ComparisonRow> rows() const { return rows_; }
    // The row whose key is `key`: same type (index included) and byte-equal name.
    const ComparisonRow* find_row(const ComponentKey& key) const;

    const std::shared_ptr<Workspace>& workspace() const { return workspace_; }
    // The folders of the comparison's workspace; empty paths when it has none.
    const std::filesystem::path& source_project() const;
    const std::filesystem::path& target_project() const;
    const std::filesystem::path& edits_folder() const;

    // Fixed when the comparison makes the session and read without a lock from then on. The
    // user names and org ids are empty for a git side.
    std::string source_username;
    std::string target_username;
    std::string source_org_id;
    std::string target_org_id;
    DependencyWarnings dependency_warnings;
    // The comparison's Metadata API version ("65.0" when no org side gave one).
    std::string api_version = "65.0";
    SideSelection source;
    SideSelection target;
    DependencyEdges dependency_edges;
    UnresolvedReferences unresolved_dependencies;
    CascadeSelections cascade_selections;
    bool allow_best_effort_on_production = false;
    bool retry_unexpected_errors_alone = false;
    OrgProductionStatus target_classification = OrgProductionStatus::Unknown;
    // Of a comparison between two repositories: where the source keeps each component, the folder
    // of the repository holding its type folder (`source_roots_of`). A deploy into the branch
    // places a new component there when the branch's ".forceignore" leaves out the default
    // source root. Not stored with an exported session: an imported one has none.
    std::map<ComponentKey, std::string> source_roots;
    // Of such a comparison: the files of each row the source keeps executable, named as
    // `row_source_files` names them (`executable_files_of`). A deploy into the branch commits
    // those new to it executable. Not stored with an exported session either.
    std::map<ComponentKey, std::set<std::string>> executable_files;

    // The three relation maps above indexed by component, made on the first call and kept: the
    // maps are set before the rows are first published, and every publication of the review
    // screen looks up every row in them.
    const RelationIndex& relation_index() const;

    // The labels of the containers the container screen offered: the rows of a permission
    // transfer that fails before it lists the containers again show them as every other row does.
    void remember_container_labels(std::map<ContainerChoice, std::string> labels);
    // The container's label as the screen offered it; its API name when the screen did not.
    std::string container_label(const ContainerChoice& container) const;

private:
    friend std::optional<AppError> take_pending_result_once(ComparisonSession& session);
    friend std::vector<ComparisonRow> collect_rows_locked(ComparisonSession& session);
    friend std::expected<bool, ComponentEditError>
    write_component_body(ComparisonSession& session, const ComponentKey& key,
                         const std::optional<std::string>& body);
    friend std::optional<std::filesystem::path>
    read_session_entry_locked(ComparisonSession& session, const ComponentKey& key);
    friend std::expected<void, ComponentEditError>
    read_edited_document(ComparisonSession& session, std::vector<ComparisonRow>& rows);

    const std::uint64_t id_;
    std::vector<ComparisonRow> rows_;
    std::shared_ptr<Workspace> workspace_;
    Cleanup cleanup_;
    // The closed lock: guards `closed_`, held while the workspace is removed and while an edit
    // writes into it, so that no edit lands in a workspace being removed or already gone. Taken
    // before `edits_mutex_` when both are held.
    std::mutex closed_mutex_;
    bool closed_ = false;
    // The edits lock: guards `edits_`, each edited component's document path relative to the
    // workspace's edits folder. Never held while the workspace is removed, so publishing the
    // rows does not wait for a removal.
    std::mutex edits_mutex_;
    std::map<ComponentKey, std::string> edits_;
    mutable std::once_flag relation_index_made_;
    mutable std::unique_ptr<const RelationIndex> relation_index_;
    // The labels lock: guards `container_labels_`, written by the container matching and read
    // by a later deploy.
    mutable std::mutex labels_mutex_;
    std::map<ContainerChoice, std::string> container_labels_;
};

// Copies of the session's rows, in order, each with its edited flag set when the user's edit of
// it is stored; taken under the edits lock. The copies share the rows' documents.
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

// Whether Best Effort may deploy to the comparison's target: a git target, an org known not to
// be a production org, or any org when the comparison allowed Best Effort on production. An org
// whose kind is unknown counts as a production org.
bool best_effort_allowed_on_target(const ComparisonSession& session);

// Why the deploy mode cannot be used for the selected rows, or none: VALIDATE_ONLY and
// ALL_OR_NOTHING refuse a selected, changed, deployable record row; BEST_EFFORT refuses a
// target that `best_effort_allowed_on_target` refuses.
std::optional<std::string> check_deploy_mode_for_rows(const ComparisonSession& session,
                                                      DeployMode mode,
                                                      const std::set<ComponentKey>& selected);

// Runs the session's clean-up under the closed lock unless the session is closed already. None
// when the session is closed now or was before; the failure otherwise, and a later call tries
// again.
std::optional<AppError> take_pending_result_once(ComparisonSession& session);

} // namespace wrenfold
