// The workflow controller: the one object behind every "workflow/..." request. It holds the ports
// through which operations reach the rest of the system and the `WorkflowState` behind the
// workflow lock. The server builds it at "initialize" and closes it at shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_service.h"
#include "app/comparison/comparison_session.h"
#include "app/comparison/component_edit_error.h"
#include "cli/catalogs.h"
#include "cli/cli_result_cache.h"
#include "concurrency/task_executor.h"
#include "endpoint_memory.h"
#include "logging/session_logger.h"
#include "metadata_types/metadata_type.h"
#include "metadata_types/name_set.h"
#include "model/cancel_check.h"
#include "model/progress.h"
#include "model/side_selection.h"
#include "workflow/cancel_token.h"
#include "workflow/operation_kind.h"
#include "workflow/pending_deploy.h"
#include "workflow/state_listener.h"
#include "workflow/target_fix_ledger.h"
#include "workflow/workflow_requests.h"
#include "workflow/workflow_snapshot.h"

namespace wrenfold {

// Starts a job on a thread of its own, or hands it back when no thread could be started.
class FallbackSpawner {
public:
    virtual ~FallbackSpawner() = default;
    virtual std::optional<Job> spawn(Job job) = 0;
};

// One detached thread named "tarnwick-cleanup-fallback" (as far as the platform allows) per job.
std::shared_ptr<FallbackSpawner> new_thread_fallback_spawner();

// Asked once per operation check; a check it supplies is consulted after the operation's token.
using ExtraCancellation = std::function<std::shared_ptr<const CancelCheck>()>;
using UiThreadCheck = std::function<bool()>;

using SessionRef = std::shared_ptr<ComparisonSession>;
using SessionList = std::vector<SessionRef>;

struct WorkflowState {
    SharedSnapshot snapshot;
    std::uint64_t state_version = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<StateListener>>> listeners;
    std::uint64_t next_listener_id = 0;
    std::uint64_t operation_id = 0;
    OperationKind running_kind = OperationKind::None;
    std::shared_ptr<CancelToken> cancel_token;
    SessionList pending_cleanups;
    SessionRef comparison_session;
    SessionRef running_session;
    std::optional<TargetFixLedger> target_fix_ledger;
    std::optional<PendingDeploy> pending_deploy;
    std::optional<ScenarioChoices> scenario_choices;
    bool deploy_started = false;
    // A cancelled operation (this id) with a CLI call still running: it shows as running, under
    // its own kind and this id, and nothing begins until the cancel's screen is published.
    std::optional<std::uint64_t> cancelling_id;
    // The sessions that cancel released, removed once it ends, or by closing before that.
    SessionList cancelling_sessions;
    // The error screen the cancel of a running deployment published: while it is still shown and
    // nothing has begun since, that deployment's late outcome replaces it with its results.
    SharedSnapshot deploy_cancel_screen;
    // What the cancelled operation's body posted while its cancel was not yet told (a
    // deployment's late results): run once the cancel's screen is published, so they come second.
    std::vector<Job> after_cancel_told;
    // The running org preparation changes the orgs (apply), not only surveys them.
    bool preparation_applies = false;
    bool selection_incomplete = false;
    bool closed = false;
    std::vector<OrgSummary> orgs;
    std::optional<SideSelection> source;
    std::optional<SideSelection> target;
    MetadataType current_type = MetadataType::CustomField;
    NameSelection selection;
    std::map<InventorySource, std::vector<ComponentSummary>> component_lists;
    bool endpoints_restored = false;
    bool endpoints_save_pending = false;
    std::optional<std::pair<std::string, std::string>> record_field_pair;
    std::uint64_t record_field_check_id = 0;
    std::shared_ptr<CancelToken> record_field_token;
    std::optional<RecordFieldStatus> record_field_status;
};

// The id the client knows the running operation by: a cancelled one still ending keeps its own.
inline std::uint64_t shown_operation_id(const WorkflowState& state) {
    return state.cancelling_id.value_or(state.operation_id);
}

class Workflow;

// Exclusive access to the state for the life of this object.
class StateLock {
public:
    explicit StateLock(Workflow& workflow);
    WorkflowState& operator*() const { return *state_; }
    WorkflowState* operator->() const { return state_; }

private:
    std::unique_lock<std::mutex> lock_;
    WorkflowState* state_;
};

struct WorkflowPorts {
    std::shared_ptr<AppService> app_service;
    std::shared_ptr<TaskExecutor> background_executor;
    std::shared_ptr<TaskExecutor> ui_dispatcher;
    std::shared_ptr<TaskExecutor> cleanup_executor;
    std::shared_ptr<TaskExecutor> secondary_executor;
    std::shared_ptr<FallbackSpawner> fallback_spawner;
    ExtraCancellation extra_cancellation;
    UiThreadCheck ui_thread_check;
    std::shared_ptr<ProgressReporter> progress;
    std::shared_ptr<SessionLogger> session_log;
    std::shared_ptr<CliResultCache> cli_cache;
    std::shared_ptr<EndpointMemory> endpoint_memory;
    // How long a cancel waits for the calls it stopped before it names those still running.
    std::chrono::milliseconds cancelled_runs_bound{10000};
};

class WorkflowBuilder {
public:
    WorkflowBuilder(std::shared_ptr<AppService> app_service,
                    std::shared_ptr<TaskExecutor> background_executor,
                    std::shared_ptr<TaskExecutor> ui_dispatcher);

    WorkflowBuilder& with_cleanup_executor(std::shared_ptr<TaskExecutor> executor);
    WorkflowBuilder& with_secondary_executor(std::shared_ptr<TaskExecutor> executor);
    WorkflowBuilder& with_ui_thread_check(UiThreadCheck check);
    WorkflowBuilder& with_progress(std::shared_ptr<ProgressReporter> progress);
    WorkflowBuilder& with_session_log(std::shared_ptr<SessionLogger> session_log);
    WorkflowBuilder& with_cli_cache(std::shared_ptr<CliResultCache> cli_cache);
    WorkflowBuilder& with_endpoint_memory(std::shared_ptr<EndpointMemory> endpoint_memory);
    WorkflowBuilder& with_cancelled_runs_bound(std::chrono::milliseconds bound);

private:
    friend std::shared_ptr<Workflow> build_workflow(WorkflowBuilder builder);
    WorkflowPorts ports_;
};

struct WorkflowStateReading;

// The answer of "workflow/setComponentBody": none when there is no active comparison session,
// else whether an edited body is now stored, or why the edit failed.
using ComponentBodyAnswer = std::optional<std::expected<bool, ComponentEditError>>;

class Workflow : public std::enable_shared_from_this<Workflow> {
public:
    explicit Workflow(WorkflowPorts ports);
    Workflow(const Workflow&) = delete;
    Workflow& operator=(const Workflow&) = delete;

    const WorkflowPorts& ports() const { return ports_; }
    AppService& app_service() const { return *ports_.app_service; }

    // "workflow/getState" and "workflow/cancel" (see `get_state` and `cancel_operation`).
    WorkflowStateReading get_state();
    bool cancel(std::optional<std::uint64_t> operation_id);

    // The requests of the screens. An operation id answers that the request began that long
    // operation; none that it began nothing (the reason, if any, stands in the published state).
    std::optional<std::uint64_t> load_orgs();
    std::optional<std::uint64_t> new_comparison();
    std::optional<std::uint64_t> select_source(WorkflowEndpoint endpoint);
    void select_target(WorkflowEndpoint endpoint);
    std::optional<std::uint64_t> select_metadata_type(MetadataType type, NameSet current_selection);
    std::optional<std::uint64_t> compare(CompareOptions options);
    std::optional<std::uint64_t> back();
    void back_to_review();
    std::optional<std::uint64_t> deploy(std::set<ComponentKey> selected, FlsMode fls_mode,
                                        DeployMode deploy_mode);
    std::optional<std::uint64_t> confirm_target_health(TargetHealthDecision decision);
    // `session_id` names the comparison whose test screen the user confirmed.
    std::optional<std::uint64_t> confirm_tests(std::uint64_t session_id, NameList tests,
                                               std::optional<DeployMode> deploy_mode);
    std::optional<std::uint64_t> confirm_fls_containers(ContainerChoices containers,
                                                        std::optional<DeployMode> deploy_mode);
    std::optional<std::uint64_t> quick_deploy();
    std::optional<std::uint64_t> import_session(std::string path);
    // Success, or the sentence the server sends as the -32000 message.
    std::expected<void, std::string> export_session(SessionExportRequest request);
    std::optional<std::uint64_t> import_manifest(std::string path);
    std::expected<void, std::string> export_manifest(std::string path, NameSet current_selection);
    std::expected<void, std::string> clear_manifest();
    std::optional<std::uint64_t> create_org_alias(EndpointSide side, std::string alias,
                                                  std::string instance_url);
    // The repository inspection object sent as the reply; the path is already normalised.
    nlohmann::ordered_json inspect_git_repo(std::string path);
    nlohmann::ordered_json init_git_repo(std::string path);
    std::optional<std::uint64_t> inspect_org_preparation();
    std::optional<std::uint64_t> apply_org_preparation();
    // The current published screen, for "workflow/componentSource".
    SharedSnapshot component_source();
    ComponentBodyAnswer set_component_body(std::uint64_t session_id, ComponentKey key,
                                           std::optional<std::string> body);

    // Serialises the saving of the remembered endpoints; always taken before the workflow lock.
    std::mutex memory_lock;

private:
    friend class StateLock;
    const WorkflowPorts ports_;
    std::mutex mutex_;
    WorkflowState state_;
};

using SharedWorkflow = std::shared_ptr<Workflow>;

// Gives every port that was not set its default and starts on the loadingOrgs screen.
SharedWorkflow build_workflow(WorkflowBuilder builder);

// Registers a state listener under the lock; a closed workflow discards it.
void lock_state_listeners(Workflow& workflow, std::shared_ptr<StateListener> listener);

struct WorkflowStateReading {
    SharedSnapshot snapshot;
    std::optional<std::string_view> operation_name;
    std::uint64_t operation_id = 0;
    // Raised with every publication: equal versions name the same snapshot.
    std::uint64_t state_version = 0;
};

// "workflow/getState": the last published screen and the running operation, also after closing.
WorkflowStateReading get_state(Workflow& workflow);

// Closes the workflow once, at shutdown: every operation is cancelled, listeners dropped and the
// workspaces removed (at once, unless called on the UI dispatcher's thread). Publishes nothing.
void close_workflow(const SharedWorkflow& workflow);

} // namespace wrenfold
