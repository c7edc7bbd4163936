/*
 * Tests the session logger through an in-memory sink, parsing each written line back into JSON to
 * check its members, their order and the op each record carries. The Fixture owns a sink and a
 * logger at a chosen level, and stable_lines drops the clock members so whole records can be
 * compared as text. Cases cover the record envelope, level switching and the owed session start,
 * operation counters and ids, text limits, deploy outcome lists, target health records, a sink
 * that throws, concurrent cli calls and the conversion from instant to civil date.
 */
#include "logging/session_logger.h"

#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "logging/memory_log_sink.h"
#include "platform/clock.h"
#include "platform/current_process.h"

namespace wrenfold {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;

// Builds a logger writing into a MemoryLogSink whose path, /logs/x.jsonl, is what the path test
// expects back.
struct Fixture {
    explicit Fixture(LogLevel level)
        : sink(std::make_shared<MemoryLogSink>("/logs/x.jsonl")),
          logger(new_session_logger(sink, level)) {}

    // Each sink line is parsed as ordered_json, so member order survives for member_names; a line
    // that is not whole JSON makes parse throw and fails the test.
    std::vector<ordered_json> records() const {
        std::vector<ordered_json> parsed;
        for (const auto& line : sink->lines()) {
            parsed.push_back(ordered_json::parse(line));
        }
        return parsed;
    }

    // The record without its clock members, which differ from run to run.
    std::vector<std::string> stable_lines() const {
        std::vector<std::string> lines;
        for (auto record : records()) {
            // After erasing, dump keeps the remaining members in write order, so expected texts
            // start with event and op.
            record.erase("localTime");
            record.erase("ts");
            lines.push_back(record.dump());
        }
        return lines;
    }

    std::shared_ptr<MemoryLogSink> sink;
    std::shared_ptr<SessionLogger> logger;
};

// Keys in stored order; ordered_json keeps insertion order, so this shows the order in which the
// logger wrote them.
std::vector<std::string> member_names(const ordered_json& record) {
    std::vector<std::string> names;
    for (const auto& item : record.items()) {
        names.push_back(item.key());
    }
    return names;
}

// Four records of different kinds all start with localTime, ts, event and op, and each ts falls
// between clock reads taken before and after the calls.
TEST(SessionLogger, EveryRecordOpensWithTheEnvelopeInOrder) {
    Fixture log(LogLevel::Detailed);
    const std::uint64_t before = platform::unix_time_ms();
    begin_session_log(*log.logger, 41);
    log_operation_started(*log.logger, 3, "compare");
    // No op is named and no deploy scope is alive, so the failure takes the open operation's id,
    // 3.
    log_failure(*log.logger, "it broke");
    log_operation_cancelled(*log.logger);
    const std::uint64_t after = platform::unix_time_ms();

    const auto records = log.records();
    ASSERT_EQ(records.size(), 4u);
    for (const auto& record : records) {
        const auto names = member_names(record);
        ASSERT_GE(names.size(), 4u);
        EXPECT_THAT(std::vector(names.begin(), names.begin() + 4),
                    ElementsAre("localTime", "ts", "event", "op"));
        ASSERT_TRUE(record["ts"].is_number_unsigned());
        const auto ts = record["ts"].get<std::uint64_t>();
        EXPECT_GE(ts, before);
        EXPECT_LE(ts, after);
        EXPECT_TRUE(RE2::FullMatch(record["localTime"].get<std::string>(),
                                   R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})"));
        // localTime must equal format_local_time of the same ts, showing both come from one clock
        // read.
        EXPECT_EQ(record["localTime"], format_local_time(ts));
    }
    // Compact JSON: the line is exactly what a compact writer makes of it, with no line feed.
    for (const auto& line : log.sink->lines()) {
        EXPECT_EQ(line, ordered_json::parse(line).dump());
    }
    // The cancelled record is matched by prefix only, as its durationMs depends on timing.
    EXPECT_THAT(log.stable_lines(),
                ElementsAre(fmt::format(R"({{"event":"sessionStarted","op":0,"pid":{},)"
                                        R"("protocolVersion":41,"level":"detailed",)"
                                        R"("coreVersion":"0.1.4"}})",
                                        platform::current_process_id()),
                            R"({"event":"operationStarted","op":3,"kind":"compare"})",
                            R"({"event":"failure","op":3,"message":"it broke"})",
                            ::testing::StartsWith(
                                R"({"event":"operationCancelled","op":3,"kind":"compare",)"
                                R"("durationMs":)")));
}

// begin_session_log at off writes nothing but owes a start. Of the four level changes, only the
// first that turns logging on writes it, at standard, and the failure logged while off is never
// written.
TEST(SessionLogger, OffWritesNothingAndOwesOneSessionStarted) {
    Fixture log(LogLevel::Off);
    begin_session_log(*log.logger, 41);
    log_failure(*log.logger, "not written");
    EXPECT_TRUE(log.sink->lines().empty());

    set_session_log_level(*log.logger, LogLevel::Standard);
    set_session_log_level(*log.logger, LogLevel::Detailed);
    set_session_log_level(*log.logger, LogLevel::Off);
    set_session_log_level(*log.logger, LogLevel::Standard);

    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event"], "sessionStarted");
    EXPECT_EQ(records[0]["protocolVersion"], 41);
    EXPECT_EQ(records[0]["level"], "standard");
    EXPECT_EQ(records[0]["op"], 0);
}

// A session started at standard owes nothing, so changing to off and then detailed writes nothing
// more, and the only record keeps level standard.
TEST(SessionLogger, SessionBegunWithLoggingOnIsNeverStartedTwice) {
    Fixture log(LogLevel::Standard);
    begin_session_log(*log.logger, 41);
    set_session_log_level(*log.logger, LogLevel::Off);
    set_session_log_level(*log.logger, LogLevel::Detailed);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "standard");
}

// The cli call before any start is logged under op 0 and counted nowhere. Operation 7 counts two
// calls, 1500 + 2 = 1502 ms, with the 1,500,999 µs call truncated to 1500. Starting 8 closes 7,
// and the second finish finds nothing open, giving 8 records in all.
TEST(SessionLogger, OperationCountersAddUpTheCliCallsOfTheOpenOperation) {
    Fixture log(LogLevel::Standard);
    log_operation_finished(*log.logger); // nothing open: nothing written
    log_cli_call(*log.logger,
                 CliCallRecord{.command = "org list", .duration = std::chrono::milliseconds(40)});
    log_operation_started(*log.logger, 7, "loadOrgs");
    log_cli_call(*log.logger, CliCallRecord{.command = "org list",
                                            .duration = std::chrono::microseconds(1'500'999)});
    log_cli_call(*log.logger,
                 CliCallRecord{.command = "data query", .duration = std::chrono::milliseconds(2)});
    // A second start closes the first operation with its own counters.
    log_operation_started(*log.logger, 8, "compare");
    log_target_health_decision(*log.logger, "deploy", std::nullopt);
    log_operation_finished(*log.logger);
    // Nothing is open now, so this writes nothing and the count stays at 8.
    log_operation_finished(*log.logger);

    const auto records = log.records();
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0]["event"], "cli");
    EXPECT_EQ(records[0]["op"], 0);
    EXPECT_EQ(records[2]["op"], 7);
    EXPECT_EQ(records[2]["durationMs"], 1500);
    const auto& finished = records[4];
    EXPECT_THAT(member_names(finished), ElementsAre("localTime", "ts", "event", "op", "kind",
                                                    "durationMs", "cliCalls", "cliMs"));
    EXPECT_EQ(finished["event"], "operationFinished");
    EXPECT_EQ(finished["op"], 7);
    EXPECT_EQ(finished["kind"], "loadOrgs");
    EXPECT_EQ(finished["cliCalls"], 2);
    EXPECT_EQ(finished["cliMs"], 1502);
    EXPECT_TRUE(finished["durationMs"].is_number_unsigned());
    EXPECT_EQ(records[5]["event"], "operationStarted");
    EXPECT_EQ(records[5]["op"], 8);
    EXPECT_EQ(records[6]["event"], "targetHealthDecision");
    EXPECT_EQ(records[6]["op"], 8);
    EXPECT_EQ(records[7]["event"], "operationFinished");
    EXPECT_EQ(records[7]["op"], 8);
    EXPECT_EQ(records[7]["cliCalls"], 0);
}

// One failure per way of choosing the id: named by the caller (3, while 4 is open), the open
// operation (4), the thread's deploy scope (2) and nothing open (0).
TEST(SessionLogger, AFailureIsLoggedUnderTheOperationItBelongsTo) {
    Fixture log(LogLevel::Standard);
    log_operation_started(*log.logger, 3, "compare");
    log_operation_started(*log.logger, 4, "loadOrgs");
    log_failure(*log.logger, 3, "cut off"); // named by its caller
    log_failure(*log.logger, "open one");   // not named: the open operation
    {
        // The scope ends at the closing brace, so the later failures no longer see id 2.
        const DeployOperationScope deploying(2);
        log_failure(*log.logger, "deploying"); // not named: the deployment of this thread
    }
    log_operation_finished(*log.logger);
    log_failure(*log.logger, "none open");
    std::vector<std::pair<std::string, std::uint64_t>> failures;
    for (const auto& record : log.records()) {
        if (record["event"] == "failure") {
            failures.emplace_back(record["message"], record["op"]);
        }
    }
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"cut off", 3}, {"open one", 4}, {"deploying", 2}, {"none open", 0}};
    EXPECT_EQ(failures, expected);
}

// A cli call at level off is still counted into operation 2, so the finish written after switching
// to standard reports 1 call and 250 ms; the switch itself writes nothing, as no start is owed.
TEST(SessionLogger, CountersRunAtLevelOffWithoutWriting) {
    Fixture log(LogLevel::Off);
    log_operation_started(*log.logger, 2, "retrieve");
    log_cli_call(*log.logger, CliCallRecord{.command = "project retrieve start",
                                            .duration = std::chrono::milliseconds(250)});
    EXPECT_TRUE(log.sink->lines().empty());
    set_session_log_level(*log.logger, LogLevel::Standard);
    log_operation_finished(*log.logger);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["cliCalls"], 1);
    EXPECT_EQ(records[0]["cliMs"], 250);
}

// One full call rendered at detailed and at standard, and one minimal call: argv appears only at
// detailed, and members the call leaves unset are left out.
TEST(SessionLogger, CliRecordMembersFollowTheLevel) {
    const CliCallRecord full{.command = "project deploy start",
                             .org = "prod",
                             .duration = std::chrono::milliseconds(12),
                             .exit_code = -1,
                             .stdout_bytes = 10,
                             .stderr_bytes = 3,
                             .timed_out = true,
                             .error = "boom",
                             .argv = {"project", "deploy", "start", "--json"}};
    // No org, exit code, error or timeout, so its record holds only the members written for every
    // call, with outcome ok.
    const CliCallRecord plain{.command = "org list", .duration = std::chrono::milliseconds(5)};
    struct Case {
        LogLevel level;
        CliCallRecord call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {LogLevel::Detailed, full,
         R"({"event":"cli","op":0,"command":"project deploy start","org":"prod","durationMs":12,)"
         R"("exitCode":-1,"stdoutBytes":10,"stderrBytes":3,"timedOut":true,"outcome":"error",)"
         R"("error":"boom","argv":["project","deploy","start","--json"]})"},
        {LogLevel::Standard, full,
         R"({"event":"cli","op":0,"command":"project deploy start","org":"prod","durationMs":12,)"
         R"("exitCode":-1,"stdoutBytes":10,"stderrBytes":3,"timedOut":true,"outcome":"error",)"
         R"("error":"boom"})"},
        {LogLevel::Detailed, plain,
         R"({"event":"cli","op":0,"command":"org list","durationMs":5,"stdoutBytes":0,)"
         R"("stderrBytes":0,"outcome":"ok"})"},
    };
    for (const auto& c : cases) {
        Fixture log(c.level);
        log_cli_call(*log.logger, c.call);
        EXPECT_THAT(log.stable_lines(), ElementsAre(c.expected));
    }
}

// Characters are counted, not bytes: 3000 two-byte e_acute keep 2048 of them, that is 4096 bytes,
// and the emoji as character 2048 is kept whole while the b after it is cut.
TEST(SessionLogger, TextsAreLimitedTo2048Characters) {
    const std::string e_acute = "\xC3\xA9";
    const std::string emoji = "\xF0\x9F\x98\x80";
    auto repeat = [](const std::string& unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += unit;
        }
        return text;
    };
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {repeat("a", 2048), repeat("a", 2048)},
        {repeat("a", 3000), repeat("a", 2048)},
        {repeat(e_acute, 3000), repeat(e_acute, 2048)},
        {repeat("a", 2047) + emoji + "b", repeat("a", 2047) + emoji},
        // A stray byte is one character, as the U+FFFD it becomes.
        {repeat("\xFF", 2049), repeat("\xFF", 2048)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limit_log_text(c.text), c.expected) << c.text.size();
    }

    // The same limit holds through the logging calls, for a failure message and for a cli error
    // text.
    Fixture log(LogLevel::Standard);
    log_failure(*log.logger, repeat(e_acute, 3000));
    log_cli_call(*log.logger, CliCallRecord{.command = "x", .error = repeat("z", 2100)});
    const auto records = log.records();
    EXPECT_EQ(records[0]["message"], repeat(e_acute, 2048));
    EXPECT_EQ(records[1]["error"], repeat("z", 2048));
}

// Builds an outcome with the given list sizes. Every failure message is 3000 characters, so the
// first listed one shows the cut to 2048, and fls_failed is set to the size of the FLS list.
DeployOutcomeRecord outcome_with(std::size_t failures, std::uint64_t fls_total,
                                 std::size_t fls_failures) {
    DeployOutcomeRecord outcome{
        .deploy_mode = "ATOMIC", .total = 60, .succeeded = 9, .failed = 51, .not_attempted = 0};
    outcome.fls_total = fls_total;
    outcome.fls_failed = fls_failures;
    for (std::size_t i = 0; i < failures; ++i) {
        outcome.failures.push_back(
            {"ApexClass", "C" + std::to_string(i), "UPDATE", "Failed", std::string(3000, 'm')});
    }
    for (std::size_t i = 0; i < fls_failures; ++i) {
        outcome.fls_failures.push_back({"Admin", "Account.F" + std::to_string(i), "Failed", "x"});
    }
    return outcome;
}

// Detailed with 51 failures lists 50 and omits 1, and its 3 FLS failures are not written because
// fls_total is 0. Standard writes the counts only. Detailed with fls_total 4 and 51 FLS failures
// lists 50 of them.
TEST(SessionLogger, DeployOutcomeListsFiftyFailuresAtDetailedOnly) {
    {
        Fixture log(LogLevel::Detailed);
        log_deploy_outcome(*log.logger, outcome_with(51, 0, 3));
        const auto record = log.records().at(0);
        EXPECT_THAT(member_names(record),
                    ElementsAre("localTime", "ts", "event", "op", "deployMode", "total",
                                "succeeded", "failed", "notAttempted", "failures",
                                "omittedFailures"));
        ASSERT_EQ(record["failures"].size(), 50u);
        EXPECT_EQ(record["omittedFailures"], 1);
        EXPECT_THAT(member_names(record["failures"][0]),
                    ElementsAre("type", "name", "operation", "status", "message"));
        EXPECT_EQ(record["failures"][49]["name"], "C49");
        EXPECT_EQ(record["failures"][0]["message"].get<std::string>().size(), 2048u);
    }
    {
        Fixture log(LogLevel::Standard);
        log_deploy_outcome(*log.logger, outcome_with(51, 0, 0));
        EXPECT_THAT(log.stable_lines(),
                    ElementsAre(R"({"event":"deployOutcome","op":0,"deployMode":"ATOMIC",)"
                                R"("total":60,"succeeded":9,"failed":51,"notAttempted":0})"));
    }
    {
        Fixture log(LogLevel::Detailed);
        // 50 failures fill the list exactly, so no omittedFailures member appears.
        log_deploy_outcome(*log.logger, outcome_with(50, 4, 51));
        const auto record = log.records().at(0);
        EXPECT_THAT(member_names(record),
                    ElementsAre("localTime", "ts", "event", "op", "deployMode", "total",
                                "succeeded", "failed", "notAttempted", "flsTotal", "flsFailed",
                                "failures", "flsFailures", "omittedFlsFailures"));
        EXPECT_EQ(record["flsFailures"].size(), 50u);
        EXPECT_EQ(record["omittedFlsFailures"], 1);
        EXPECT_THAT(member_names(record["flsFailures"][0]),
                    ElementsAre("containerApiName", "subject", "status", "message"));
    }
}

// Only some optional members are set, and they appear in the logger's fixed order. testsFailed 0
// is still written, as presence rather than value decides, and the unset retried lists are absent.
TEST(SessionLogger, DeployOutcomeOptionalMembersInOrder) {
    Fixture log(LogLevel::Standard);
    DeployOutcomeRecord outcome{.deploy_mode = "BEST_EFFORT", .total = 2, .succeeded = 2};
    outcome.tests_run = 5;
    outcome.tests_failed = 0;
    outcome.quick_deploy_performed = true;
    outcome.retried_context_definitions = {"Ctx"};
    outcome.retried_profiles = {"Admin", "Std"};
    outcome.deployed_by_target = 2;
    log_deploy_outcome(*log.logger, outcome);
    EXPECT_THAT(log.stable_lines(),
                ElementsAre(R"({"event":"deployOutcome","op":0,"deployMode":"BEST_EFFORT",)"
                            R"("total":2,"succeeded":2,"failed":0,"notAttempted":0,)"
                            R"("testsRun":5,"testsFailed":0,"quickDeployPerformed":true,)"
                            R"("retriedContextDefinitions":["Ctx"],)"
                            R"("retriedProfiles":["Admin","Std"],"deployedByTarget":2})"));
}

// No operation is open, so all three records carry op 0; the repeated B keeps its first position
// with its last count, 7.
TEST(SessionLogger, TargetHealthRecords) {
    Fixture log(LogLevel::Standard);
    log_target_health_check(*log.logger, {1, 2, 3, 4, 5});
    log_target_health_fix(*log.logger, {{"B", 1}, {"A", 2}, {"B", 7}}, 3);
    log_target_health_decision(*log.logger, "fix", 4);
    EXPECT_THAT(log.stable_lines(),
                ElementsAre(R"({"event":"targetHealthCheck","op":0,"unfixable":1,)"
                            R"("duplicates":2,"missingCatalogs":3,"dependents":4,"fixable":5})",
                            R"({"event":"targetHealthFix","op":0,"deleted":{"B":7,"A":2},)"
                            R"("refused":3})",
                            R"({"event":"targetHealthDecision","op":0,"action":"fix",)"
                            R"("findings":4})"));
}

// Throws from both sink methods, so every logging path meets a failing write.
class ThrowingSink final : public LogSink {
public:
    void write_line(std::string_view) override { throw std::runtime_error("disk gone"); }
    std::optional<std::filesystem::path> path() const override {
        throw std::runtime_error("no path");
    }
};

// Every call reaches the sink and fails inside it, yet none throws to the caller, and a path()
// that throws gives none.
TEST(SessionLogger, LoggingNeverFailsItsCaller) {
    auto logger = new_session_logger(std::make_shared<ThrowingSink>(), LogLevel::Detailed);
    EXPECT_NO_THROW({
        begin_session_log(*logger, 41);
        log_operation_started(*logger, 1, "compare");
        log_cli_call(*logger, CliCallRecord{.command = "x"});
        log_failure(*logger, "y");
        log_deploy_outcome(*logger, outcome_with(2, 1, 1));
        log_operation_finished(*logger);
        EXPECT_EQ(session_log_path(*logger), std::nullopt);
    });

    // Texts that are not valid UTF-8 are written with U+FFFD rather than refused.
    Fixture log(LogLevel::Standard);
    // limit_log_text keeps this short text as it is; the lone byte is replaced by the serializer
    // when the record is written.
    log_failure(*log.logger, "bad \xC3 byte");
    EXPECT_THAT(log.stable_lines(), ElementsAre(R"({"event":"failure","op":0,"message":"bad )"
                                                "\xEF\xBF\xBD"
                                                R"( byte"})"));
}

// A disabled logger still stores a raised level and reports it, but with no sink nothing is
// written and no path exists; a logger with a sink reports its path even at off.
TEST(SessionLogger, DisabledLoggerWritesNothingAndHasNoPath) {
    auto logger = new_disabled_session_logger();
    EXPECT_EQ(session_log_level(*logger), LogLevel::Off);
    EXPECT_EQ(session_log_path(*logger), std::nullopt);
    set_session_log_level(*logger, LogLevel::Detailed);
    begin_session_log(*logger, 41);
    log_operation_started(*logger, 1, "compare");
    log_failure(*logger, "nothing");
    EXPECT_EQ(session_log_level(*logger), LogLevel::Detailed);

    Fixture log(LogLevel::Off);
    EXPECT_EQ(session_log_path(*log.logger), std::filesystem::path("/logs/x.jsonl"));
}

// Matching is exact: empty text, other case, a leading space and unknown words all give none.
TEST(SessionLogger, ParsesExactlyTheThreeLevelWords) {
    EXPECT_EQ(parse_log_level("off"), LogLevel::Off);
    EXPECT_EQ(parse_log_level("standard"), LogLevel::Standard);
    EXPECT_EQ(parse_log_level("detailed"), LogLevel::Detailed);
    for (const char* word : {"", "Off", "STANDARD", " detailed", "verbose"}) {
        EXPECT_EQ(parse_log_level(word), std::nullopt) << word;
    }
    EXPECT_EQ(log_level_word(LogLevel::Detailed), "detailed");
}

// Four threads log 50 calls each into one open operation. The 200 cli records plus start and
// finish make 202 lines, each must parse whole, and the counters total 200 calls of 1 ms.
TEST(SessionLogger, ConcurrentRecordsStayWhole) {
    Fixture log(LogLevel::Standard);
    log_operation_started(*log.logger, 1, "compare");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                log_cli_call(*log.logger, CliCallRecord{.command = "data query",
                                                        .duration = std::chrono::milliseconds(1)});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    log_operation_finished(*log.logger);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 202u);
    EXPECT_EQ(records.back()["cliCalls"], 200);
    EXPECT_EQ(records.back()["cliMs"], 200);
}

// Covers the epoch, negative offsets that cross back over days, the leap days of 2000 and 2024, a
// year end crossed by a positive offset, the last millisecond of year 9999 and the saturated
// maximum.
TEST(FormatLocalTime, DaysToCivilAcrossEpochLeapDaysAndLimits) {
    constexpr std::int64_t kHour = 3'600'000;
    struct Case {
        std::uint64_t ms;
        std::int64_t offset;
        const char* expected;
    };
    // The largest value is clamped to the int64 maximum; adding +1 h then overflows and saturates
    // at that maximum again, so the text shows the maximum itself with no offset applied.
    const std::vector<Case> cases = {
        {0, 0, "1970-01-01T00:00:00.000"},
        {0, -5 * kHour, "1969-12-31T19:00:00.000"},
        {1000, -48 * kHour, "1969-12-30T00:00:01.000"},
        {951'782'400'001, 0, "2000-02-29T00:00:00.001"},
        {1'709'251'199'999, 0, "2024-02-29T23:59:59.999"},
        {1'735'689'599'999, kHour, "2025-01-01T00:59:59.999"},
        {253'402'300'799'999, 0, "9999-12-31T23:59:59.999"},
        // Beyond the signed range the instant is held at its largest value.
        {std::numeric_limits<std::uint64_t>::max(), kHour, "292278994-08-17T07:12:55.807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_local_time_at_offset(c.ms, c.offset), c.expected) << c.ms;
    }
}

} // namespace
} // namespace wrenfold
