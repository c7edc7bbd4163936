/*
 * Turns events of one session into JSON Lines records and hands each to the logger's sink. A
 * record is written only when a sink exists and the level is standard or detailed. Each logging
 * call runs its work inside never_failing, so a throwing allocation or sink ends that call without
 * reaching the caller. Operation counters live in the logger under counters_mutex:
 * log_operation_started opens them, log_cli_call adds to them even at level off, and closing an
 * operation swaps them out and writes their totals. A session start asked for while logging is off
 * is kept under pending_mutex and written by the first set_session_log_level that turns logging
 * on, while DeployOperationScope lets one thread name the operation for its own deploy outcomes
 * and unnamed failures.
 */
#include "logging/session_logger.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <utf8proc.h>

#include "domain/saturating_math.h"
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/local_time.h"
#include "version.h"

namespace wrenfold {

namespace {

// Most characters limit_log_text keeps of one text; it applies to failure messages, cli error
// texts and deploy failure messages.
constexpr std::size_t kLogTextLimit = 2048;
// Most entries of each failure list written into a detailed deploy outcome; the entries past it
// are only counted as omitted.
constexpr std::size_t kListedFailures = 50;

// Logging must never disturb what it records: whatever goes wrong inside a logging call (an
// allocation, a sink that throws) ends that call quietly.
template <class F> void never_failing(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// Standard and detailed write records; off, and any value outside the three enumerators, writes
// none.
bool writes_records(LogLevel level) {
    return level == LogLevel::Standard || level == LogLevel::Detailed;
}

// Relaxed load: the level guards no other data, so a call racing a level change may see either the
// old or the new value.
LogLevel current_level(const SessionLogger& logger) {
    return logger.level.load(std::memory_order_relaxed);
}

// Last gate of every record: a record built while logging was on is still dropped here if the
// level has since turned off.
void emit_log_record(SessionLogger& logger, const LogRecord& record) {
    if (!logger.sink || !writes_records(current_level(logger))) {
        return;
    }
    logger.sink->write_line(serialize_log_record(record));
}

// Returns 0 when no operation is open. It takes counters_mutex, so it must not be called by a
// thread that already holds that lock, as std::mutex is not recursive.
std::uint64_t open_operation_id(SessionLogger& logger) {
    std::lock_guard lock(logger.counters_mutex);
    return logger.counters ? logger.counters->op : 0;
}

// Writes a closing record from counters already taken out of the logger; durationMs is the
// monotonic time since the operation began. log_operation_started calls this while holding
// counters_mutex, so it must not lock that mutex itself.
void log_operation_event(SessionLogger& logger, std::string_view event,
                         const OperationCounters& counters) {
    LogRecord record = new_log_record(event, counters.op);
    record["kind"] = counters.kind;
    record["durationMs"] =
        platform::whole_milliseconds(platform::monotonic_now() - counters.started);
    record["cliCalls"] = counters.cli_calls;
    record["cliMs"] = counters.cli_ms;
    emit_log_record(logger, record);
}

// Takes the counters out under the lock and writes after releasing it, so a second close finds
// nothing and writes nothing, and a close with no open operation is silent.
void close_operation(SessionLogger& logger, std::string_view event) {
    if (!logger.sink) {
        return;
    }
    std::optional<OperationCounters> closed;
    {
        std::lock_guard lock(logger.counters_mutex);
        closed.swap(logger.counters);
    }
    if (closed) {
        log_operation_event(logger, event, *closed);
    }
}

// Members are written in this order, and only the message is cut to kLogTextLimit characters.
LogRecord encode_deploy_failure(const DeployFailureRecord& failure) {
    LogRecord object = LogRecord::object();
    object["type"] = failure.type;
    object["name"] = failure.name;
    object["operation"] = failure.operation;
    object["status"] = failure.status;
    object["message"] = limit_log_text(failure.message);
    return object;
}

LogRecord encode_fls_failure(const FlsFailureRecord& failure) {
    LogRecord object = LogRecord::object();
    object["containerApiName"] = failure.container_api_name;
    object["subject"] = failure.subject;
    object["status"] = failure.status;
    object["message"] = limit_log_text(failure.message);
    return object;
}

// Encodes at most the first kListedFailures entries in their given order; with 51 failures the
// array holds 50, and the caller counts the one left out.
template <class Failure, class Encode>
LogRecord encode_first_failures(const std::vector<Failure>& failures, Encode encode) {
    LogRecord array = LogRecord::array();
    const std::size_t listed = std::min(failures.size(), kListedFailures);
    for (std::size_t i = 0; i < listed; ++i) {
        array.push_back(encode(failures[i]));
    }
    return array;
}

// An empty list adds no member, so a record shows only the lists that have entries.
void add_text_list(LogRecord& record, const char* member, const std::vector<std::string>& texts) {
    if (!texts.empty()) {
        record[member] = texts;
    }
}

} // namespace

// The trailing return covers a value outside the three enumerators, which a cast can produce; such
// a value reads as off.
std::string_view log_level_word(LogLevel level) {
    switch (level) {
    case LogLevel::Off:
        return "off";
    case LogLevel::Standard:
        return "standard";
    case LogLevel::Detailed:
        return "detailed";
    }
    return "off";
}

// Compared with case and without trimming, so "Off" or " detailed" give none.
std::optional<LogLevel> parse_log_level(std::string_view text) {
    if (text == "off") {
        return LogLevel::Off;
    }
    if (text == "standard") {
        return LogLevel::Standard;
    }
    if (text == "detailed") {
        return LogLevel::Detailed;
    }
    return std::nullopt;
}

SessionLogger::SessionLogger(std::shared_ptr<LogSink> sink_in, LogLevel level_in)
    : sink(std::move(sink_in)), level(level_in) {}

std::shared_ptr<SessionLogger> new_session_logger(std::shared_ptr<LogSink> sink, LogLevel level) {
    return std::make_shared<SessionLogger>(std::move(sink), level);
}

// Without a sink, every logging call returns at its sink check, even after the level is raised,
// and session_log_path gives none.
std::shared_ptr<SessionLogger> new_disabled_session_logger() {
    return std::make_shared<SessionLogger>(nullptr, LogLevel::Off);
}

LogLevel session_log_level(const SessionLogger& logger) {
    return current_level(logger);
}

std::uint64_t session_log_open_operation(SessionLogger& logger) {
    return open_operation_id(logger);
}

// Both a missing sink and a sink whose path() throws give none.
std::optional<std::filesystem::path> session_log_path(const SessionLogger& logger) {
    if (!logger.sink) {
        return std::nullopt;
    }
    try {
        return logger.sink->path();
    } catch (...) {
        return std::nullopt;
    }
}

// The level is stored before the pending start is taken, so the sessionStarted record written next
// passes emit_log_record's level check. Setting off stores the level and leaves any pending start
// owed.
void set_session_log_level(SessionLogger& logger, LogLevel level) {
    logger.level.store(level, std::memory_order_relaxed);
    if (level == LogLevel::Off) {
        return;
    }
    never_failing([&] {
        bool owed = false;
        std::uint32_t version = 0;
        {
            std::lock_guard lock(logger.pending_mutex);
            // The flag is read and cleared in one locked step, so of several calls that turn
            // logging on only the first writes the owed record. For example, off, then standard,
            // detailed, off and standard writes one sessionStarted at standard.
            owed = std::exchange(logger.pending_start, false);
            version = logger.pending_protocol_version;
        }
        // Written outside pending_mutex, under the level being set now rather than the one in
        // force at begin time.
        if (owed) {
            log_session_started(logger, version, level);
        }
    });
}

// With logging on, the start is written at once and nothing is kept owed, so a later level change
// never starts the session a second time. With logging off, only the version is remembered.
void begin_session_log(SessionLogger& logger, std::uint32_t protocol_version) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        const LogLevel level = current_level(logger);
        if (writes_records(level)) {
            log_session_started(logger, protocol_version, level);
            return;
        }
        std::lock_guard lock(logger.pending_mutex);
        logger.pending_start = true;
        logger.pending_protocol_version = protocol_version;
    });
}

// Always written under op 0; any level other than detailed is written as standard.
void log_session_started(SessionLogger& logger, std::uint32_t protocol_version, LogLevel level) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        LogRecord record = new_log_record("sessionStarted", 0);
        record["pid"] = platform::current_process_id();
        record["protocolVersion"] = protocol_version;
        record["level"] = level == LogLevel::Detailed ? "detailed" : "standard";
        record["coreVersion"] = kCoreVersion;
        emit_log_record(logger, record);
    });
}

void log_operation_started(SessionLogger& logger, std::uint64_t operation_id,
                           std::string_view kind) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        // Both records are written under the counters lock so that no "cli" record of the new
        // operation can land between them.
        std::lock_guard lock(logger.counters_mutex);
        // An operation still open is closed here as operationFinished with its own counters, so a
        // new start never loses the previous totals.
        std::optional<OperationCounters> previous;
        previous.swap(logger.counters);
        if (previous) {
            log_operation_event(logger, "operationFinished", *previous);
        }
        // The totals start at zero, and the start time is read before the operationStarted record
        // is built.
        logger.counters =
            OperationCounters{platform::monotonic_now(), std::string(kind), operation_id, 0, 0};
        LogRecord record = new_log_record("operationStarted", operation_id);
        record["kind"] = kind;
        emit_log_record(logger, record);
    });
}

// Finished and cancelled differ only in the event name; both write the operation's kind, duration
// and cli totals.
void log_operation_finished(SessionLogger& logger) {
    never_failing([&] { close_operation(logger, "operationFinished"); });
}

void log_operation_cancelled(SessionLogger& logger) {
    never_failing([&] { close_operation(logger, "operationCancelled"); });
}

// The caller names the operation, so the record does not depend on which operation is open now.
void log_failure(SessionLogger& logger, std::uint64_t operation_id, std::string_view message) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        LogRecord record = new_log_record("failure", operation_id);
        record["message"] = limit_log_text(message);
        emit_log_record(logger, record);
    });
}

void log_cli_call(SessionLogger& logger, CliCallRecord call) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        // Whole milliseconds, truncated: a call of 1,500,999 microseconds counts as 1500.
        const std::uint64_t duration_ms = platform::whole_milliseconds(call.duration);
        // Starts as the caller's operation, or 0 when none is named, and becomes the open
        // operation's id below when the call is counted there.
        std::uint64_t op = call.operation.value_or(0);
        {
            // Counted even at level off, so that a later switch on reports true totals. A call
            // that began under an operation since closed counts for none: its totals are written.
            std::lock_guard lock(logger.counters_mutex);
            // A call that names no operation joins whichever operation is open. A call naming an
            // id other than the open one is not counted and keeps its own id in the record.
            if (logger.counters && (!call.operation || *call.operation == logger.counters->op)) {
                auto& counters = *logger.counters;
                // cli_calls stops at its largest value instead of wrapping to zero, and cli_ms
                // saturates the same way.
                if (counters.cli_calls != std::numeric_limits<std::uint32_t>::max()) {
                    ++counters.cli_calls;
                }
                counters.cli_ms = saturating_add_u64(counters.cli_ms, duration_ms);
                op = counters.op;
            }
        }
        // The level is read only after counting, so every level counts the call while only
        // standard and detailed write it.
        const LogLevel level = current_level(logger);
        if (!writes_records(level)) {
            return;
        }
        LogRecord record = new_log_record("cli", op);
        record["command"] = std::move(call.command);
        if (call.org) {
            record["org"] = std::move(*call.org);
        }
        record["durationMs"] = duration_ms;
        if (call.exit_code) {
            record["exitCode"] = *call.exit_code;
        }
        record["stdoutBytes"] = call.stdout_bytes;
        record["stderrBytes"] = call.stderr_bytes;
        if (call.objects) {
            record["objects"] = *call.objects;
        }
        if (call.timed_out) {
            record["timedOut"] = true;
        }
        // The outcome is error whenever an error text is given, whatever the exit code or timeout.
        record["outcome"] = call.error ? "error" : "ok";
        if (call.error) {
            record["error"] = limit_log_text(*call.error);
        }
        // argv appears only at detailed and only when it has entries.
        if (level == LogLevel::Detailed && !call.argv.empty()) {
            record["argv"] = std::move(call.argv);
        }
        emit_log_record(logger, record);
    });
}

// The op is the operation open at the moment of the call, or 0 when none is open; the same holds
// for the fix and decision records below.
void log_target_health_check(SessionLogger& logger, const TargetHealthCounts& counts) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        LogRecord record = new_log_record("targetHealthCheck", open_operation_id(logger));
        record["unfixable"] = counts.unfixable;
        record["duplicates"] = counts.duplicates;
        record["missingCatalogs"] = counts.missing_catalogs;
        record["dependents"] = counts.dependents;
        record["fixable"] = counts.fixable;
        emit_log_record(logger, record);
    });
}

void log_target_health_fix(SessionLogger& logger,
                           const std::vector<std::pair<std::string, std::uint64_t>>& deleted,
                           std::uint64_t refused) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        LogRecord record = new_log_record("targetHealthFix", open_operation_id(logger));
        // An ordered object keeps a repeated name at its first position and takes its last count.
        LogRecord counts = LogRecord::object();
        // For example, B=1, A=2, B=7 gives {"B":7,"A":2}.
        for (const auto& [name, count] : deleted) {
            counts[name] = count;
        }
        record["deleted"] = std::move(counts);
        record["refused"] = refused;
        emit_log_record(logger, record);
    });
}

// findings is written only when given; an absent value leaves the member out rather than writing
// null.
void log_target_health_decision(SessionLogger& logger, std::string_view action,
                                std::optional<std::uint64_t> findings) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        LogRecord record = new_log_record("targetHealthDecision", open_operation_id(logger));
        record["action"] = action;
        if (findings) {
            record["findings"] = *findings;
        }
        emit_log_record(logger, record);
    });
}

namespace {
// This thread's deploy operation, empty unless a DeployOperationScope is alive on the thread.
thread_local std::optional<std::uint64_t> t_deploy_operation;
} // namespace

// Saves the thread's previous value and installs the new id, so when nested scopes end, the inner
// one gives the outer id back.
DeployOperationScope::DeployOperationScope(std::uint64_t operation_id)
    : previous_(std::exchange(t_deploy_operation, operation_id)) {}

DeployOperationScope::~DeployOperationScope() {
    t_deploy_operation = previous_;
}

// The id is the thread's deploy scope first, then the open operation, then 0. If finding the id
// throws, it stays 0 and the message is still logged.
void log_failure(SessionLogger& logger, std::string_view message) {
    if (!logger.sink) {
        return;
    }
    std::uint64_t operation_id = 0;
    never_failing([&] { operation_id = t_deploy_operation.value_or(open_operation_id(logger)); });
    log_failure(logger, operation_id, message);
}

// The same id choice as for an unnamed failure: the thread's deploy scope first, else the open
// operation.
void log_deploy_outcome(SessionLogger& logger, const DeployOutcomeRecord& outcome) {
    if (!logger.sink) {
        return;
    }
    never_failing([&] {
        LogRecord record =
            new_log_record("deployOutcome", t_deploy_operation.value_or(open_operation_id(logger)));
        record["deployMode"] = outcome.deploy_mode;
        record["total"] = outcome.total;
        record["succeeded"] = outcome.succeeded;
        record["failed"] = outcome.failed;
        record["notAttempted"] = outcome.not_attempted;
        // FLS counts are written only when fls_total is non-zero, so fls_failed given with a zero
        // total is left out.
        if (outcome.fls_total != 0) {
            record["flsTotal"] = outcome.fls_total;
            record["flsFailed"] = outcome.fls_failed;
        }
        if (outcome.tests_run) {
            record["testsRun"] = *outcome.tests_run;
        }
        if (outcome.tests_failed) {
            record["testsFailed"] = *outcome.tests_failed;
        }
        if (outcome.quick_deploy_performed) {
            record["quickDeployPerformed"] = true;
        }
        add_text_list(record, "retriedPermissionSetGroups", outcome.retried_permission_set_groups);
        add_text_list(record, "retriedContextDefinitions", outcome.retried_context_definitions);
        add_text_list(record, "retriedPermissionSets", outcome.retried_permission_sets);
        add_text_list(record, "retriedProfiles", outcome.retried_profiles);
        if (outcome.deployed_by_target) {
            record["deployedByTarget"] = *outcome.deployed_by_target;
        }
        // Failure lists are built only at detailed; at standard the record holds counts alone.
        if (current_level(logger) == LogLevel::Detailed) {
            // Always present at detailed, even as an empty array. With 51 failures, 50 are listed
            // and omittedFailures is 1.
            record["failures"] = encode_first_failures(outcome.failures, encode_deploy_failure);
            if (outcome.failures.size() > kListedFailures) {
                record["omittedFailures"] = outcome.failures.size() - kListedFailures;
            }
            // Hangs on fls_total, not on the list: FLS failures given with a zero total are not
            // written.
            if (outcome.fls_total != 0) {
                record["flsFailures"] =
                    encode_first_failures(outcome.fls_failures, encode_fls_failure);
                if (outcome.fls_failures.size() > kListedFailures) {
                    record["omittedFlsFailures"] = outcome.fls_failures.size() - kListedFailures;
                }
            }
        }
        emit_log_record(logger, record);
    });
}

// Every record starts with localTime, ts, event and op in this order. The clock is read once, so
// localTime and ts name the same instant.
LogRecord new_log_record(std::string_view event, std::uint64_t operation_id) {
    const std::uint64_t ts = platform::unix_time_ms();
    LogRecord record = LogRecord::object();
    record["localTime"] = format_local_time(ts);
    record["ts"] = ts;
    record["event"] = event;
    record["op"] = operation_id;
    return record;
}

std::string serialize_log_record(const LogRecord& record) {
    // dump(-1) gives compact text with no line feed, and ensure_ascii false keeps non-ASCII text
    // as UTF-8. The replace handler writes invalid UTF-8 as U+FFFD instead of throwing.
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The instant is clamped to the int64 range only to ask the platform for the offset in force then;
// an unknown offset counts as UTC.
std::string format_local_time(std::uint64_t ms_since_epoch) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto instant = static_cast<std::int64_t>(std::min(ms_since_epoch, kMax));
    return format_local_time_at_offset(ms_since_epoch,
                                       platform::utc_offset_ms_at(instant).value_or(0));
}

// Clamps the instant to int64, adds the offset saturating at either int64 limit, then splits into
// day and time of day with floor division. For example, 0 with offset -5 h gives local
// -18,000,000, which is day -1 at 68,400,000 ms, that is 19:00 on 1969-12-31.
std::string format_local_time_at_offset(std::uint64_t ms_since_epoch, std::int64_t offset_ms) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kDayMs = 86'400'000;
    const auto clamped =
        static_cast<std::int64_t>(std::min(ms_since_epoch, static_cast<std::uint64_t>(kMax)));
    std::int64_t local = 0;
    // On overflow the sum is held at the int64 limit in the offset's direction.
    if (__builtin_add_overflow(clamped, offset_ms, &local)) {
        local = offset_ms > 0 ? kMax : std::numeric_limits<std::int64_t>::min();
    }
    std::int64_t day = local / kDayMs;
    std::int64_t time_of_day = local % kDayMs;
    if (time_of_day < 0) {
        time_of_day += kDayMs;
        --day;
    }

    // Days since 1970-01-01 to a proleptic Gregorian date, counting from 0000-03-01 so that the
    // leap day ends each year of the cycle.
    const std::int64_t z = day + 719'468;
    // 146,097 days make one 400-year Gregorian cycle; subtracting 146,096 from a negative z makes
    // the division round toward minus infinity.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t day_of_era = z - era * 146'097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months are counted from March, 0 to 11; each five months from March hold 153 days, which
    // this division maps back to a month.
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const std::int64_t day_of_month = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    // March to December are 0 to 9 and become 3 to 12. January and February are 10 and 11, become
    // 1 and 2, and belong to the next civil year, hence the +1 below.
    const std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    // The year is padded to at least four digits and grows beyond them, as 292278994 does for the
    // largest instant.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", year, month, day_of_month,
                       time_of_day / 3'600'000, time_of_day / 60'000 % 60, time_of_day / 1000 % 60,
                       time_of_day % 1000);
}

std::string limit_log_text(std::string_view text) {
    // Characters are counted as the log will show them: a byte that starts no valid UTF-8
    // sequence becomes one U+FFFD when the record is written, so it counts as one character.
    std::size_t position = 0;
    std::size_t characters = 0;
    // The limit is checked before each decode, so the loop stops at the start of character 2049
    // and a text of exactly 2048 characters is returned whole.
    while (position < text.size()) {
        if (characters == kLogTextLimit) {
            // Cuts at a byte position that follows a whole sequence, so no character is split.
            return std::string(text.substr(0, position));
        }
        utf8proc_int32_t code_point = 0;
        const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + position);
        const utf8proc_ssize_t length = utf8proc_iterate(
            bytes, static_cast<utf8proc_ssize_t>(text.size() - position), &code_point);
        // utf8proc_iterate returns a negative length for an invalid sequence; advancing one byte
        // then counts that byte as one character.
        position += length > 0 ? static_cast<std::size_t>(length) : 1;
        ++characters;
    }
    return std::string(text);
}

} // namespace wrenfold
