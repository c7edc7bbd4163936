// A real workflow on real worker threads behind a scripted application service, with the
// server's outgoing queue as the place where its notifications land. For the tests of the
// method table, the notifications and the component requests.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "concurrency/worker_thread.h"
#include "dispatch/app_assembly.h"
#include "support/unavailable_app_service.h"
#include "logging/memory_log_sink.h"
#include "protocol/notifications.h"
#include "protocol/outgoing_queue.h"
#include "workflow/workflow.h"

namespace wrenfold::testing {

// Lists the orgs it was given; everything else is unavailable.
class ScriptedOrgsAppService final : public testing::UnavailableAppService {
public:
    explicit ScriptedOrgsAppService(std::vector<OrgSummary> orgs) : orgs_(std::move(orgs)) {}
    AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck&) override { return orgs_; }

private:
    std::vector<OrgSummary> orgs_;
};

struct DispatchFixture {
    explicit DispatchFixture(std::shared_ptr<AppService> app = nullptr, bool progress_on = false)
        : queue(make_outgoing_queue()), ui(start_worker()), background(start_worker()),
          cleanup(start_worker()), secondary(start_worker()),
          logger(new_session_logger(std::make_shared<MemoryLogSink>(), LogLevel::Standard)),
          progress(new_progress_reporter(
              progress_on ? std::make_shared<ServerProgressSink>(queue.first) : nullptr)) {
        if (!app) {
            app = std::make_shared<ScriptedOrgsAppService>(std::vector<OrgSummary>{});
        }
        WorkflowBuilder builder(std::move(app), background, ui);
        builder.with_cleanup_executor(cleanup)
            .with_secondary_executor(secondary)
            .with_ui_thread_check([worker = ui] { return is_worker_thread(*worker); })
            .with_progress(progress)
            .with_session_log(logger);
        workflow = build_workflow(std::move(builder));
    }
    ~DispatchFixture() { stop(); }

    void stop() {
        if (stopped) {
            return;
        }
        stopped = true;
        close_workflow(workflow);
        for (auto* worker : {&background, &secondary, &ui, &cleanup}) {
            stop_worker(**worker);
        }
    }

    std::pair<OutgoingSender, OutgoingReceiver> queue;
    std::shared_ptr<WorkerThread> ui;
    std::shared_ptr<WorkerThread> background;
    std::shared_ptr<WorkerThread> cleanup;
    std::shared_ptr<WorkerThread> secondary;
    std::shared_ptr<SessionLogger> logger;
    std::shared_ptr<ProgressReporter> progress;
    std::shared_ptr<Workflow> workflow;
    bool stopped = false;
};

} // namespace wrenfold::testing
