// The session log: one JSON Lines record per thing that happened in this run of the process.
// Every subsystem writes through the shared `SessionLogger`; none ever reads the log back, and no
// logging call can fail or change the outcome of what it records.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenfold {

enum class LogLevel : std::uint8_t { Off = 0, Standard = 1, Detailed = 2 };

// "off", "standard" or "detailed".
std::string_view log_level_word(LogLevel level);
// Exactly one of the three words, compared with case; anything else gives none.
std::optional<LogLevel> parse_log_level(std::string_view text);

// Where records go. The file implementation lives in file_log_sink.h.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Appends one record line (the sink adds the line feed); reports nothing back.
    virtual void write_line(std::string_view line) = 0;
    virtual std::optional<std::filesystem::path> path() const = 0;
};

struct CliCallRecord {
    std::string command;
    std::optional<std::string> org;
    std::chrono::nanoseconds duration{0};
    std::optional<std::int32_t> exit_code;
    std::uint64_t stdout_bytes = 0;
    std::uint64_t stderr_bytes = 0;
    bool timed_out = false;
    std::optional<std::string> error;
    std::vector<std::string> argv;
    // For a process kept running for several requests: how many it answered.
    std::optional<std::uint64_t> objects;
    // The operation open when the process started (`session_log_open_operation`): a process that
    // outlives a cancel is logged under the operation it ran for, not under none.
    std::optional<std::uint64_t> operation;
};

struct TargetHealthCounts {
    std::uint64_t unfixable = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t missing_catalogs = 0;
    std::uint64_t dependents = 0;
    std::uint64_t fixable = 0;
};

struct DeployFailureRecord {
    std::string type;
    std::string name;
    std::string operation;
    std::string status;
    std::string message;
};

struct FlsFailureRecord {
    std::string container_api_name;
    std::string subject;
    std::string status;
    std::string message;
};

struct DeployOutcomeRecord {
    std::string deploy_mode;
    std::uint64_t total = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    std::uint64_t not_attempted = 0;
    std::uint64_t fls_total = 0;
    std::uint64_t fls_failed = 0;
    std::optional<std::uint32_t> tests_run;
    std::optional<std::uint32_t> tests_failed;
    bool quick_deploy_performed = false;
    std::vector<std::string> retried_permission_set_groups;
    std::vector<std::string> retried_context_definitions;
    std::vector<std::string> retried_permission_sets;
    std::vector<std::string> retried_profiles;
    std::optional<std::uint64_t> deployed_by_target;
    std::vector<DeployFailureRecord> failures;
    std::vector<FlsFailureRecord> fls_failures;
};

// The counters of the operation now open.
struct OperationCounters {
    std::chrono::steady_clock::time_point started;
    std::string kind;
    std::uint64_t op = 0;
    std::uint64_t cli_ms = 0;
    std::uint32_t cli_calls = 0;
};

// Shared by every holder; all operations below may be called from any thread.
class SessionLogger {
public:
    SessionLogger(std::shared_ptr<LogSink> sink, LogLevel level);

    // Implementation state; reached only through the functions below.
    std::mutex counters_mutex;
    std::optional<OperationCounters> counters;
    const std::shared_ptr<LogSink> sink;
    std::mutex pending_mutex;
    bool pending_start = false;
    std::uint32_t pending_protocol_version = 0;
    std::atomic<LogLevel> level;
};

std::shared_ptr<SessionLogger> new_session_logger(std::shared_ptr<LogSink> sink, LogLevel level);
// No sink, level off: every call writes nothing.
std::shared_ptr<SessionLogger> new_disabled_session_logger();

LogLevel session_log_level(const SessionLogger& logger);
// The id of the operation whose counters are open, 0 when none is.
std::uint64_t session_log_open_operation(SessionLogger& logger);
std::optional<std::filesystem::path> session_log_path(const SessionLogger& logger);
void set_session_log_level(SessionLogger& logger, LogLevel level);

void begin_session_log(SessionLogger& logger, std::uint32_t protocol_version);
void log_session_started(SessionLogger& logger, std::uint32_t protocol_version, LogLevel level);
void log_operation_started(SessionLogger& logger, std::uint64_t operation_id,
                           std::string_view kind);
void log_operation_finished(SessionLogger& logger);
void log_operation_cancelled(SessionLogger& logger);
// Under `operation_id`, the operation the failure belongs to: one cut off by a newer request may
// report its failure after the newer one began.
void log_failure(SessionLogger& logger, std::uint64_t operation_id, std::string_view message);
// For a caller that does not know its operation: under the deployment of this thread
// (`DeployOperationScope`), else under the operation open now.
void log_failure(SessionLogger& logger, std::string_view message);
void log_cli_call(SessionLogger& logger, CliCallRecord record);
void log_target_health_check(SessionLogger& logger, const TargetHealthCounts& counts);
void log_target_health_fix(SessionLogger& logger,
                           const std::vector<std::pair<std::string, std::uint64_t>>& deleted,
                           std::uint64_t refused);
void log_target_health_decision(SessionLogger& logger, std::string_view action,
                                std::optional<std::uint64_t> findings);
void log_deploy_outcome(SessionLogger& logger, const DeployOutcomeRecord& record);

// While it lives, deploy outcomes logged on this thread carry `operation_id`: a deployment whose
// operation was cancelled still reports what the org did, under its own id rather than none.
class DeployOperationScope {
public:
    explicit DeployOperationScope(std::uint64_t operation_id);
    ~DeployOperationScope();
    DeployOperationScope(const DeployOperationScope&) = delete;
    DeployOperationScope& operator=(const DeployOperationScope&) = delete;

private:
    std::optional<std::uint64_t> previous_;
};

// Building blocks shared with the file sink.
using LogRecord = nlohmann::ordered_json;
LogRecord new_log_record(std::string_view event, std::uint64_t operation_id);
// YYYY-MM-DDTHH:MM:SS.mmm in the local zone as the system reports it now; no zone suffix.
std::string format_local_time(std::uint64_t ms_since_epoch);
// The same with a given offset from UTC (east positive), for callers that already know it.
std::string format_local_time_at_offset(std::uint64_t ms_since_epoch, std::int64_t offset_ms);
// Compact JSON text of a record; invalid UTF-8 in texts becomes U+FFFD.
std::string serialize_log_record(const LogRecord& record);
// The text up to and excluding its 2049th Unicode character.
std::string limit_log_text(std::string_view text);

} // namespace wrenfold
