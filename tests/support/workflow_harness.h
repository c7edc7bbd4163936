// A workflow wired to real worker threads, a fake application service, fake workspaces, an
// in-memory session log and a recording listener, for the workflow controller's tests. Tests
// wait on conditions, never on time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_service.h"
#include "app/comparison/comparison_session.h"
#include "concurrency/worker_thread.h"
#include "logging/memory_log_sink.h"
#include "workflow/workflow.h"

namespace wrenfold::testing {

// Test classes as the comparison's own sources would give them: each one detected in the
// session, none listed by the target org. An error passes through.
inline AppResult<std::vector<TestClassCandidate>>
detected_test_classes(AppResult<std::vector<std::string>> names) {
    // An error is passed on as it is, moved out of the argument, which is taken by value.
    if (!names) {
        return std::unexpected(std::move(names.error()));
    }
    std::vector<TestClassCandidate> candidates;
    for (std::string& name : *names) {
        // The names are moved into the candidates, since the vector is owned here.
        candidates.push_back(TestClassCandidate{std::move(name), false, true});
    }
    return candidates;
}

// Redacts "secret=<rest of line>" and keeps the first 65,536 code points, as the application's
// sanitiser does with its full rules.
class FakeAppService : public AppService {
public:
    // The workflow core calls only `sanitize_text`; the operations answer as an empty org would.
    AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck&) override { return {}; }
    // A default result holds an empty listing, as an org with no components of the type would
    // give.
    AppResult<ComponentListing> list_type_components(const SideSelection&, MetadataType,
                                                     const CancelCheck&) override {
        return {};
    }
    // Any comparison started through this fake ends as cancelled, so no session is ever produced.
    AppResult<std::shared_ptr<ComparisonSession>> compare_components(const CompareRequest&,
                                                                     const CancelCheck&) override {
        return std::unexpected(cancelled_error());
    }
    AppResult<RecordFieldPresence> compare_record_fields(std::string_view, std::string_view,
                                                         const CancelCheck&) override {
        return RecordFieldPresence::Missing;
    }
    AppResult<std::optional<std::string>> validate_branch_name(const WorkflowEndpoint&) override {
        // A value, not an error: the branch name passes with no problem reported.
        return std::nullopt;
    }
    bool probe_git_repository(std::string_view) override { return false; }
    AppResult<RepositoryInspection> inspect_git_repository(std::string_view) override {
        return std::unexpected(make_app_error(ErrorKind::Operation, "No repository here."));
    }
    AppResult<RepositoryInspection> init_git_repository(std::string_view) override {
        return std::unexpected(make_app_error(ErrorKind::Operation, "No repository here."));
    }
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    inspect_org_preparation(std::string_view, std::string_view, const CancelCheck&) override {
        // A successful result that holds a null report, not an error; callers reaching this must
        // cope with the null.
        return nullptr;
    }
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    apply_org_preparation(std::string_view, std::string_view, const CancelCheck&) override {
        return nullptr;
    }
    AppResult<std::vector<TestClassCandidate>> list_test_classes(ComparisonSession&,
                                                                 const std::set<ComponentKey>&,
                                                                 const CancelCheck&) override {
        return {};
    }
    AppResult<DeployOutcome> quick_deploy(std::string_view, std::string_view,
                                          const CancelCheck&) override {
        return DeployOutcome{};
    }
    AppResult<TargetHealthReport> check_target_health(ComparisonSession&,
                                                      const std::set<ComponentKey>&,
                                                      const CancelCheck&) override {
        return TargetHealthReport{};
    }
    AppResult<TargetHealthFixOutcome> fix_target_health(ComparisonSession&,
                                                        const std::vector<TargetHealthFinding>&,
                                                        const std::set<std::size_t>&,
                                                        const CancelCheck&) override {
        return TargetHealthFixOutcome{};
    }

    // The requested alias is echoed back as the created one.
    AppResult<std::string> create_org_alias(std::string_view alias, std::string_view,
                                            const std::vector<OrgSummary>&,
                                            const CancelCheck&) override {
        return std::string(alias);
    }
    AppResult<std::vector<PermissionContainerCandidate>>
    check_permission_transfer(ComparisonSession&, const std::set<ComponentKey>&,
                              const CancelCheck&) override {
        return {};
    }
    AppResult<DeployOutcome> deploy(ComparisonSession&, const std::set<ComponentKey>&, FlsMode,
                                    const std::optional<std::set<ContainerChoice>>&, DeployMode,
                                    const std::optional<std::vector<std::string>>&,
                                    const CancelCheck&) override {
        return DeployOutcome{};
    }

    // For example, "a secret=abc\nb" becomes "a secret=\"[REDACTED]\"\nb".
    std::string sanitize_text(std::string_view text) const override {
        std::string out(text);
        // The next search starts one byte past the match; the inserted marker contains no
        // "secret=", so only later occurrences are found.
        for (std::size_t at = out.find("secret="); at != std::string::npos;
             at = out.find("secret=", at + 1)) {
            const std::size_t end = out.find('\n', at);
            // The 7 is the length of "secret="; the value runs up to the newline or to the end of
            // text. "secret=\n" replaces zero bytes, so the marker is still inserted.
            out.replace(at + 7, (end == std::string::npos ? out.size() : end) - at - 7,
                        "\"[REDACTED]\"");
        }
        std::size_t count = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) are counted, so each
            // code point counts once. On reaching the 65,537th, the text is cut just before it:
            // with 65,537 one-byte characters, `count` passes 65,536 at i = 65,536 and the string
            // is resized to 65,536 bytes, never splitting a code point.
            if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && ++count > 65536) {
                out.resize(i);
                break;
            }
        }
        return out;
    }
    bool supports_endpoint_inspection() const override { return true; }
};

// A workspace whose removal fails a given number of times first, and records where it ran.
class FakeWorkspace final : public Workspace {
public:
    // With `failures` = 2, the first two removals fail with `reason` and the third succeeds.
    explicit FakeWorkspace(int failures = 0, std::string reason = "folder is busy")
        : failures_(failures), reason_(std::move(reason)) {}

    // Every call, failed or not, is counted and records its calling thread; calls after a success
    // succeed again.
    std::expected<void, WorkspaceError> remove() override {
        std::lock_guard lock(mutex_);
        ++attempts_;
        threads_.push_back(std::this_thread::get_id());
        if (failures_ > 0) {
            --failures_;
            // The reason is reported with an empty second field.
            return std::unexpected(WorkspaceError(WorkspaceIo{reason_, {}}));
        }
        removed_ = true;
        return {};
    }
    int attempts() const {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    bool removed() const {
        std::lock_guard lock(mutex_);
        return removed_;
    }
    // Returns a copy, so the caller can inspect it while other threads keep removing.
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    // Mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    int failures_;
    std::string reason_;
    int attempts_ = 0;
    bool removed_ = false;
    std::vector<std::thread::id> threads_;
};

// A stored copy of one state notification; the operation name is copied into an owned string
// because the listener receives only a view that need not outlive the call.
struct Delivery {
    SharedSnapshot snapshot;
    std::optional<std::string> operation_name;
    std::uint64_t operation_id = 0;
};

class RecordingListener final : public StateListener {
public:
    void on_state_changed(const SharedSnapshot& snapshot,
                          std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id) override {
        // The hook runs before the lock is taken, so it may block or call deliveries() without
        // deadlocking on the non-recursive mutex.
        if (on_call) {
            on_call();
        }
        std::lock_guard lock(mutex_);
        deliveries_.push_back(Delivery{
            snapshot, operation_name ? std::optional<std::string>(*operation_name) : std::nullopt,
            operation_id});
        // Wakes every wait_for so each one re-checks its predicate.
        changed_.notify_all();
    }
    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    // Waits until a delivery satisfies the predicate.
    Delivery wait_for(const std::function<bool(const Delivery&)>& predicate) {
        // The predicate is re-checked over all recorded deliveries on each wake, so one recorded
        // before this call also counts; the first match in arrival order is returned. There is no
        // timeout, and the predicate runs under the lock, so it must not call deliveries().
        std::unique_lock lock(mutex_);
        std::optional<Delivery> found;
        changed_.wait(lock, [&] {
            for (const Delivery& d : deliveries_) {
                if (predicate(d)) {
                    found = d;
                    return true;
                }
            }
            return false;
        });
        return *found;
    }

    // Read without the mutex, so it must be set before any delivery can arrive.
    std::function<void()> on_call;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
};

// Blocks a worker until released, so tests can stack jobs behind it.
class Gate {
public:
    void hold(TaskExecutor& worker) {
        // The job holds its own copies of the shared future and the promise, so it does not
        // reference this call's locals.
        auto opened = opened_;
        auto entered = std::make_shared<std::promise<void>>();
        auto entered_future = entered->get_future();
        // As in flush, a value from execute means the job was refused, so the expectation asserts
        // the worker accepted it.
        EXPECT_FALSE(worker
                         .execute([opened, entered] {
                             entered->set_value();
                             opened.wait();
                         })
                         .has_value());
        // Returns only once the job is running, so the worker is busy and jobs queued afterwards
        // wait behind it.
        entered_future.wait();
    }
    // Opens every held job at once; being a promise, a second call throws std::future_error.
    void release() { promise_.set_value(); }

private:
    std::promise<void> promise_;
    // Initialised from `promise_`, which relies on `promise_` being declared first.
    std::shared_future<void> opened_ = promise_.get_future().share();
};

// Null when the snapshot's screen is anything other than an error screen.
inline const ErrorScreen* as_error(const SharedSnapshot& snapshot) {
    return std::get_if<ErrorScreen>(&snapshot->screen);
}

struct WorkflowHarness {
    // `cancelled_runs_bound`: how long a cancel waits for its calls before naming them.
    explicit WorkflowHarness(
        std::chrono::milliseconds cancelled_runs_bound = std::chrono::milliseconds(10000)) {
        // All the members below are already made when this body runs, so the builder gets live
        // workers and services. The UI check holds its own copy of `ui`.
        workflow =
            build_workflow(WorkflowBuilder(app, background, ui)
                               .with_cleanup_executor(cleanup)
                               .with_secondary_executor(secondary)
                               .with_ui_thread_check([ui = ui] { return is_worker_thread(*ui); })
                               .with_progress(progress)
                               .with_session_log(logger)
                               .with_cli_cache(cache)
                               .with_cancelled_runs_bound(cancelled_runs_bound));
        lock_state_listeners(*workflow, listener);
    }
    ~WorkflowHarness() {
        // The workflow is closed first, while all its workers are still running.
        close_workflow(workflow);
        for (auto* worker : {&background, &secondary, &ui, &cleanup}) {
            stop_worker(**worker);
        }
    }

    // Runs an empty job through the worker and waits for it: every job queued before has run.
    static void flush(TaskExecutor& worker) {
        std::promise<void> done;
        auto future = done.get_future();
        // `done` can be captured by reference because this function waits on it before returning;
        // if the job is refused, nothing waits.
        if (worker.execute([&done] { done.set_value(); })) {
            return; // stopped: nothing left to wait for
        }
        future.wait();
    }
    // Lets the chains of jobs between the cleanup executor and the UI dispatcher settle.
    void settle() {
        // A job on one worker may queue another elsewhere; three rounds in this order let chains
        // that hop between workers up to three times finish. The secondary worker is not flushed.
        for (int round = 0; round < 3; ++round) {
            flush(*background);
            flush(*cleanup);
            flush(*ui);
        }
    }

    std::vector<std::string> log_events() const {
        std::vector<std::string> events;
        for (const std::string& line : sink->lines()) {
            // Each line must be JSON, since parse throws otherwise; a line without "event" gives
            // an empty string.
            events.push_back(nlohmann::json::parse(line).value("event", ""));
        }
        return events;
    }

    // Members are initialised in declaration order, so the workers, sink and services all exist
    // before the constructor builds the workflow.
    std::shared_ptr<FakeAppService> app = std::make_shared<FakeAppService>();
    std::shared_ptr<WorkerThread> ui = start_worker();
    std::shared_ptr<WorkerThread> background = start_worker();
    std::shared_ptr<WorkerThread> cleanup = start_worker();
    std::shared_ptr<WorkerThread> secondary = start_worker();
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    // Session log lines land in `sink`, where log_events reads them.
    std::shared_ptr<SessionLogger> logger = new_session_logger(sink, LogLevel::Standard);
    std::shared_ptr<CliResultCache> cache = new_cli_result_cache();
    std::shared_ptr<ProgressReporter> progress = new_progress_reporter();
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    SharedWorkflow workflow;
};

// Lets a test pass a FakeWorkspace it keeps, so it can check the removal attempts the session
// causes.
inline SessionRef make_session(std::uint64_t id, std::shared_ptr<FakeWorkspace> workspace) {
    return std::make_shared<ComparisonSession>(id, std::move(workspace));
}

} // namespace wrenfold::testing
