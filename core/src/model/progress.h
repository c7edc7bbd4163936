// Progress of the running operation: the services an operation body calls report their steps
// here, and the server's sink turns each report into a "workflow/progress" notification.
// The reporter is bound to the current operation id; reports outside an operation are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/deployment_watch.h"

namespace wrenfold {

enum class ProgressStage : std::uint8_t {
    CheckingCli = 0,
    ListingOrgs = 1,
    ListingObjects = 2,
    ListingMetadata = 3,
    ListingApexTests = 4,
    RetrievingMetadata = 5,
    QueryingDependencies = 6,
    ResolvingDependencyIds = 7,
    MatchingFlsContainers = 8,
    DeployingComponents = 9,
    DeployingPackage = 10,
    SynchronizingFls = 11,
    WaitingForBrowserSignIn = 12,
    InspectingOrgSchema = 13,
    CountingUnkeyedRecords = 14,
    CreatingExternalIdField = 15,
    FillingExternalId = 16,
    DeployingRecords = 17,
    CheckingTargetHealth = 18,
};

inline constexpr std::uint8_t kProgressStageCount = 19;

// The stage's name on the wire ("checkingCli" ... "checkingTargetHealth").
std::string_view progress_stage_name(ProgressStage stage);

struct ProgressEvent {
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::uint32_t> current;
    std::optional<std::uint32_t> total;
    std::uint64_t operation_id = 0;
    ProgressStage stage = ProgressStage::CheckingCli;
};

// Where events leave the process; the server's sink queues a notification and never takes the
// workflow lock, since reports come from operation bodies on worker threads.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void publish(ProgressEvent event) = 0;
};

// One per process, shared by the workflow (which binds it to the current operation) and every
// service that reports. The id is written under the workflow lock and read here without it.
// It also keeps the operation's deployment mark: the deploy gateway marks the deploy jobs the org
// may hold, each under the operation that sent it.
class ProgressReporter final : public DeploymentWatch {
public:
    explicit ProgressReporter(std::shared_ptr<ProgressSink> sink = nullptr)
        : sink_(std::move(sink)) {}

    const std::shared_ptr<ProgressSink>& sink() const { return sink_; }
    std::uint64_t operation_id() const { return operation_id_.load(); }
    void set_operation_id(std::uint64_t id) { operation_id_.store(id); }

    // Marks outside an operation are dropped (ticket 0); a ticket of an operation that has ended
    // settles nothing of the next one.
    std::uint64_t deployment_sent() const override;
    void deployment_settled(std::uint64_t ticket) const override;
    // Whether operation `id` sent a deploy job the org may still hold: a cancel cannot stop it
    // then, and the cancel says so only then.
    bool deployment_with_org(std::uint64_t id) const;

private:
    const std::shared_ptr<ProgressSink> sink_;
    std::atomic<std::uint64_t> operation_id_{0};
    mutable std::mutex deployment_lock_;
    mutable std::uint64_t deployment_operation_ = 0;
    mutable std::uint64_t open_deployments_ = 0;
};

std::shared_ptr<ProgressReporter>
new_progress_reporter(std::shared_ptr<ProgressSink> sink = nullptr);

// The user text of a stage: the counter form only when both counters are given; the subject, or
// the stage's default subject, filled in where the stage names one.
std::string format_stage_message(ProgressStage stage, std::optional<std::uint32_t> current,
                                 std::optional<std::uint32_t> total,
                                 std::optional<std::string_view> subject);

// Sends one event to the reporter's sink; nothing happens without a sink or outside an operation.
void report_progress(const ProgressReporter& reporter, ProgressStage stage,
                     std::optional<std::uint32_t> current = std::nullopt,
                     std::optional<std::uint32_t> total = std::nullopt,
                     std::optional<std::string_view> subject = std::nullopt);

// Sends one event whose message is `message` itself rather than the stage's text (what a stage
// does instead of its usual work: waiting on a step a cancel cannot stop, say).
void report_progress_message(const ProgressReporter& reporter, ProgressStage stage,
                             std::string message);

} // namespace wrenfold
