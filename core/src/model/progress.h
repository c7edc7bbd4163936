// Progress of the running operation: the services an operation body calls report their steps
// here, and the server's sink turns each report into a "workflow/progress" notification.
// The reporter is bound to the current operation id; reports outside an operation are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
class ProgressReporter {
public:
    explicit ProgressReporter(std::shared_ptr<ProgressSink> sink = nullptr)
        : sink_(std::move(sink)) {}

    const std::shared_ptr<ProgressSink>& sink() const { return sink_; }
    std::uint64_t operation_id() const { return operation_id_.load(); }
    void set_operation_id(std::uint64_t id) { operation_id_.store(id); }

    // Whether the operation reported deploying a package: once a metadata deploy was handed to
    // the org, a cancel cannot stop it, and the cancel says so only then.
    bool reported_package_deploy(std::uint64_t id) const {
        return id != 0 && package_deploy_operation_.load() == id;
    }
    void note_package_deploy(std::uint64_t id) const { package_deploy_operation_.store(id); }

private:
    const std::shared_ptr<ProgressSink> sink_;
    std::atomic<std::uint64_t> operation_id_{0};
    mutable std::atomic<std::uint64_t> package_deploy_operation_{0};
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

} // namespace wrenfold
