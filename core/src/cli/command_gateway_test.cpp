/*
 * Tests for CliGateway, mostly through a scripted CommandRunner that returns a preset
 * ProcessResult and records the command, folder, time-out and extra environment of each run. The
 * fixture wires that runner, a logger writing to a memory sink and a result cache into one
 * gateway. Each test drives run_sf_command or run_sf_text_command, then compares the runner's
 * recorded calls with the "cli" records parsed back from the sink. The last two tests go through
 * the real ProcessRunner and a fake `sf` program, whose own call log shows the final command line,
 * working folder, environment and file contents.
 */
#include "cli/command_gateway.h"

#include <atomic>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/memory_log_sink.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;
using testing::Json;

// Every fixture call passes this same value, so a test can check that it reaches the runner
// unchanged.
constexpr auto kTimeout = std::chrono::seconds(120);

// A runner that answers from a script and records what it was asked.
class ScriptedRunner final : public CommandRunner {
public:
    // Each field is copied out of the spans, which only view the caller's data and would not
    // outlive the call.
    struct Call {
        Args command;
        std::optional<std::filesystem::path> folder;
        std::chrono::nanoseconds timeout;
        std::vector<EnvironmentPair> extra;
    };

    // The default answer is a successful envelope, so tests that only look at the command line
    // need set nothing; it is returned by copy on every run until a test replaces it.
    ProcessResult next = ProcessOutput{R"({"status":0,"result":{}})", "", 0, false};
    // Runs after the call is recorded and before the answer returns, so a test can cancel or
    // change logger state while the process counts as running.
    std::function<void()> during_run;

    // The lock orders recording across threads, since the gateway may be called from any thread;
    // `during_run` runs under the same lock, so it must not call `calls()`, which would lock the
    // non-recursive mutex again.
    ProcessResult run_with_environment(std::span<const std::string> command,
                                       const std::optional<std::filesystem::path>& folder,
                                       std::chrono::nanoseconds timeout, const CancelCheck&,
                                       std::span<const EnvironmentPair> extra) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back({Args(command.begin(), command.end()), folder, timeout,
                          std::vector<EnvironmentPair>(extra.begin(), extra.end())});
        if (during_run) {
            during_run();
        }
        return next;
    }

    // Returns a copy taken under the lock, so a test can keep it while more runs happen.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Mutable because `run_with_environment` is a const override yet must record each call.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

// The flag is atomic because it may be set from `during_run` while the gateway reads it.
class FlagCancel final : public CancelCheck {
public:
    std::atomic<bool> cancelled{false};
    bool is_cancelled() const override { return cancelled.load(); }
};

// The logger starts at Standard level, so records carry no argv until a test raises it; tests that
// need caching turn the cache on with `reset(true)`.
struct GatewayFixture : ::testing::Test {
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<SessionLogger> logger = new_session_logger(sink, LogLevel::Standard);
    std::shared_ptr<CliResultCache> cache = new_cli_result_cache();
    CliGateway gateway{"/opt/sf/bin/sf", runner, logger, cache};

    // Arguments are taken by value so the span handed to the gateway has storage for the whole
    // call; the call is never cancelled and runs in no particular folder unless one is given.
    CliResult call(Args args, std::span<const EnvironmentPair> extra = {},
                   std::optional<std::filesystem::path> folder = std::nullopt) {
        return gateway.run_sf_command(args, folder, kTimeout, NeverCancelled{}, extra);
    }

    // The "cli" records written so far, without their time stamps.
    std::vector<Json> records() const {
        std::vector<Json> out;
        for (const auto& line : sink->lines()) {
            Json record = Json::parse(line);
            // Only "cli" events are kept; the timing fields vary from run to run, and erasing them
            // lets whole records be compared with `dump()`.
            if (record["event"] == "cli") {
                record.erase("ts");
                record.erase("localTime");
                record.erase("durationMs");
                out.push_back(std::move(record));
            }
        }
        return out;
    }
};

// "--json" is appended at the end when absent; when the caller already gave it, the command is
// passed as is, so "--json" stays before "--all".
TEST_F(GatewayFixture, AddsJsonUnlessTheCallerAlreadyDid) {
    ASSERT_TRUE(call({"org", "list"}));
    ASSERT_TRUE(call({"org", "list", "--json", "--all"}));
    auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0].command, ElementsAre("/opt/sf/bin/sf", "org", "list", "--json"));
    EXPECT_THAT(calls[1].command, ElementsAre("/opt/sf/bin/sf", "org", "list", "--json", "--all"));
    EXPECT_EQ(calls[0].timeout, kTimeout);
}

// The parsed envelope keeps the raw token for the caller, while both texts are redacted; standard
// output comes back compact, without the input's indentation or trailing newline.
TEST_F(GatewayFixture, ReturnsRedactedTextsBesideTheIntactEnvelope) {
    runner->next =
        ProcessOutput{"{\n  \"status\": 0,\n  \"result\": {\"accessToken\": \"tok-1\"}\n}\n",
                      "refreshToken: tok-2\n", 0, false};
    auto answer = call({"org", "display"});
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->stdout_text, R"({"status":0,"result":{"accessToken":"[REDACTED]"}})");
    EXPECT_EQ(answer->stderr_text, "refreshToken: \"[REDACTED]\"\n");
    EXPECT_EQ(answer->envelope["result"]["accessToken"], "tok-1");
    EXPECT_EQ(answer->exit_code, 0);
    EXPECT_FALSE(answer->timed_out);
}

// Status 1, exit code 1 and a time-out still give a value, not an error, because the output parsed
// as JSON.
TEST_F(GatewayFixture, ReturnsJsonAnswersWhateverTheirStatusExitCodeOrTimeOut) {
    runner->next = ProcessOutput{R"({"status":1,"result":{"success":false}})", "", 1, true};
    auto answer = call({"project", "deploy", "start"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->exit_code, 1);
    EXPECT_TRUE(answer->timed_out);
}

// Standard output made only of whitespace, including a no-break space, counts as empty. The error
// text quotes one standard-error line, the "Error" line after any notices or else the first
// warning with its leading space dropped, while CliNoJson keeps the whole standard error.
TEST_F(GatewayFixture, ReportsOutputThatIsNotOneJsonValue) {
    // `line` and `column` default to 0 and are checked only for MalformedJson cases.
    struct Case {
        std::string stdout_text;
        std::string stderr_text;
        std::int32_t exit_code;
        CliError::Kind kind;
        std::string text;
        std::size_t line = 0;
        std::size_t column = 0;
    };
    const Case cases[] = {
        {"", "TypeError: Cannot read properties of undefined (reading 'bind')\n", 1,
         CliError::Kind::NoJson,
         "Salesforce CLI returned no JSON (exit code 1, timed out: false). CLI standard error: "
         "TypeError: Cannot read properties of undefined (reading 'bind')"},
        {" \n\u00A0\t", "", 0, CliError::Kind::NoJson,
         "Salesforce CLI returned no JSON (exit code 0, timed out: false)"},
        // The CLI npm installs under Node 20 refuses --json on a beta command: its cause comes
        // after the beta notice (and an update notice with its continuation line).
        {"",
         " \u203A   Warning: @salesforce/cli update available from 2.146.3 to 2.150.6.\n"
         " \u203A   Run sf update.\n"
         "Warning: This command is currently in beta. Any aspect of this command can change "
         "without advanced notice. Don't use beta commands in your scripts.\n"
         "Error (2): Nonexistent flag: --json\nSee more help with --help\n",
         2, CliError::Kind::NoJson,
         "Salesforce CLI returned no JSON (exit code 2, timed out: false). CLI standard error: "
         "Error (2): Nonexistent flag: --json"},
        // An unknown command: the warning is all there is, and it is the cause.
        {"",
         " \u203A   Warning: org list is not a sf command.\n"
         " \u203A   Error: Run sf help org for a list of available commands.\n",
         127, CliError::Kind::NoJson,
         "Salesforce CLI returned no JSON (exit code 127, timed out: false). CLI standard error: "
         "\u203A   Warning: org list is not a sf command."},
        {" \u203A   Warning: update available\n{\"status\":0}", "", 0,
         CliError::Kind::MalformedJson,
         "Salesforce CLI returned malformed JSON (exit code 0, timed out: false)", 1, 2},
        {"{\"status\":0}\n{\"status\":0}", "", 0, CliError::Kind::MalformedJson,
         "Salesforce CLI returned malformed JSON (exit code 0, timed out: false)", 2, 1},
    };
    // The same answer object is reused, so each case replaces `next` before its single call.
    for (const auto& c : cases) {
        runner->next = ProcessOutput{c.stdout_text, c.stderr_text, c.exit_code, false};
        auto answer = call({"org", "list"});
        ASSERT_FALSE(answer) << c.stdout_text;
        EXPECT_EQ(answer.error().kind(), c.kind);
        EXPECT_EQ(answer.error().text(), c.text);
        if (const auto* malformed = answer.error().get<CliMalformedJson>()) {
            EXPECT_EQ(malformed->line, c.line) << c.stdout_text;
            EXPECT_EQ(malformed->column, c.column) << c.stdout_text;
        }
        if (const auto* none = answer.error().get<CliNoJson>()) {
            EXPECT_EQ(none->stderr_text, c.stderr_text);
        }
    }
    // Each of the six cases writes one "cli" record with outcome "error", whether it failed for no
    // JSON or for malformed JSON.
    auto written = records();
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(written[0]["outcome"], "error");
    EXPECT_EQ(written[0]["error"],
              "Salesforce CLI returned no JSON (exit code 1, timed out: false). CLI standard "
              "error: TypeError: Cannot read properties of undefined (reading 'bind')");
    EXPECT_EQ(written[0]["exitCode"], 1);
}

// The cache is on, yet both text calls start a process; the record masks the record id as "<id>",
// takes the org from "--target-org", and counts 16 bytes for "HTTP/1.1 200\n{}\n" and 14 for
// "Warning: beta\n". There is no argv at Standard level, and "op" is 0 because no operation was
// started.
TEST_F(GatewayFixture, TextCommandsRunAsGivenAndAreNeverCached) {
    cache->reset(true);
    const Args rest{"api",          "request",
                    "rest",         "/services/data/v65.0/sobjects/Account/001000000000001AAA",
                    "--method",     "GET",
                    "--target-org", "dev",
                    "--include"};
    runner->next = ProcessOutput{"HTTP/1.1 200\n{}\n", "Warning: beta\n", 0, false};
    for (int i = 0; i < 2; ++i) {
        auto answer = gateway.run_sf_text_command(rest, kTimeout, NeverCancelled{});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->stdout_text, "HTTP/1.1 200\n{}\n");
        EXPECT_EQ(answer->stderr_text, "Warning: beta\n");
    }
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0].command,
                ElementsAre("/opt/sf/bin/sf", "api", "request", "rest", rest[3], "--method", "GET",
                            "--target-org", "dev", "--include"));
    auto written = records();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(
        written[0].dump(),
        R"({"event":"cli","op":0,"command":"api request rest /services/data/v65.0/sobjects/Account/<id>","org":"dev","exitCode":0,"stdoutBytes":16,"stderrBytes":14,"outcome":"ok"})");

    // Nothing on standard output is no answer, as for any command.
    runner->next = ProcessOutput{"", "Error (2): Nonexistent flag: --include\n", 2, false};
    // An empty standard output is NoJson even though a text command never expects JSON.
    auto none = gateway.run_sf_text_command(rest, kTimeout, NeverCancelled{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), CliError::Kind::NoJson);
}

// The first run starts under operation 7 and that operation is cancelled while `sf` runs; its
// "cli" record still carries op 7 and comes after "operationCancelled".
TEST_F(GatewayFixture, AProcessThatOutlivesACancelIsLoggedUnderItsOperation) {
    log_operation_started(*logger, 7, "deploy");
    // The operation is cancelled (and its totals written) while `sf` still runs.
    runner->during_run = [this] { log_operation_cancelled(*logger); };
    ASSERT_TRUE(call({"project", "deploy", "report"}));
    log_operation_started(*logger, 8, "loadOrgs");
    runner->during_run = nullptr;
    ASSERT_TRUE(call({"org", "list"}));
    log_operation_finished(*logger);

    // Each line is reduced to its event and op; `next_calls` keeps the "cliCalls" count of the
    // "operationFinished" record, which here belongs to operation 8.
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    std::optional<std::uint64_t> next_calls;
    for (const auto& line : sink->lines()) {
        const Json record = Json::parse(line);
        seen.emplace_back(record["event"].get<std::string>(), record["op"].get<std::uint64_t>());
        if (record["event"] == "operationFinished") {
            next_calls = record["cliCalls"].get<std::uint64_t>();
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"operationStarted", 7},
                                                                        {"operationCancelled", 7},
                                                                        {"cli", 7},
                                                                        {"operationStarted", 8},
                                                                        {"cli", 8},
                                                                        {"operationFinished", 8}}));
    // The late call counts for no later operation.
    EXPECT_EQ(next_calls, 1u);
}

// The runner's error is passed on unchanged; its record has no "exitCode", and both byte counts
// are 0 because no output came back.
TEST_F(GatewayFixture, PassesRunnerErrorsOnAndLogsThemWithoutExitCode) {
    runner->next = std::unexpected(CliError(
        CliProcessFailed{"Could not start Salesforce CLI process: No such file or directory", {}}));
    auto answer = call({"org", "list", "--target-org", "dev"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(),
              "Could not start Salesforce CLI process: No such file or directory");
    auto written = records();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].dump(),
              R"({"event":"cli","op":0,"command":"org list","org":"dev","stdoutBytes":0,)"
              R"("stderrBytes":0,"outcome":"error","error":"Could not start Salesforce CLI )"
              R"(process: No such file or directory"})");
}

// A cancel seen before start means the runner is never called and no record is written;
// `process_started` is false to tell this apart from a cancel during the run.
TEST_F(GatewayFixture, CancellationBeforeStartRunsAndLogsNothing) {
    FlagCancel cancel;
    cancel.cancelled = true;
    auto answer = gateway.run_sf_command(Args{"version"}, std::nullopt, kTimeout, cancel);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "Salesforce CLI command was cancelled before start");
    EXPECT_FALSE(answer.error().get<CliCancelled>()->process_started);
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_TRUE(records().empty());
}

// Any alias beginning with "-", even "-" alone, is refused as CliProcessFailed before a process
// starts; an alias with a hyphen inside, such as "dev-sandbox", runs normally.
TEST_F(GatewayFixture, AnOptionLikeAliasNeverReachesTheCommandLine) {
    for (const std::string_view alias : {"-o", "--json", "-"}) {
        auto answer = call({"sobject", "describe", "--sobject", "PermissionSet", "--target-org",
                            std::string(alias)});
        ASSERT_FALSE(answer) << alias;
        ASSERT_NE(answer.error().get<CliProcessFailed>(), nullptr) << alias;
        EXPECT_EQ(answer.error().text(),
                  "A Salesforce alias that starts with \"-\" would be read by the Salesforce CLI "
                  "as an option; the command was not run.");
    }
    EXPECT_TRUE(runner->calls().empty());
    ASSERT_TRUE(call({"org", "display", "--target-org", "dev-sandbox"}));
    EXPECT_EQ(runner->calls().size(), 1u);
}

// The cancel is set while the process runs, so a valid JSON answer is dropped; the record keeps
// exit code 0 and 24 bytes of standard output but has outcome "error".
TEST_F(GatewayFixture, ACancelArrivingDuringTheRunDropsTheAnswer) {
    FlagCancel cancel;
    runner->during_run = [&] { cancel.cancelled = true; };
    runner->next = ProcessOutput{R"({"status":0,"result":[]})", "", 0, false};
    auto answer = gateway.run_sf_command(Args{"org", "list"}, std::nullopt, kTimeout, cancel);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), CliError::Kind::Cancelled);
    EXPECT_EQ(answer.error().text(), "Salesforce CLI command was cancelled");
    EXPECT_TRUE(answer.error().get<CliCancelled>()->process_started);
    auto written = records();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(
        written[0].dump(),
        R"({"event":"cli","op":0,"command":"org list","exitCode":0,"stdoutBytes":24,)"
        R"("stderrBytes":0,"outcome":"error","error":"Salesforce CLI command was cancelled"})");
}

// At Standard level "timedOut" appears only because it is true, and "warn" gives 4 standard-error
// bytes. Once the level is Detailed, argv is logged with secret values redacted and "--json" last.
// A REST command line is never logged, and its id list is masked as "<2 ids>". "--target-org"
// without a value, or written as "--target-org=dev", yields no org. The call with alias "-o" is
// refused and unlogged, so seven calls leave six records.
TEST_F(GatewayFixture, RecordsCommandWordsOrgAndArgumentsByLogLevel) {
    runner->next = ProcessOutput{R"({"status":0,"result":[]})", "warn", 0, true};
    ASSERT_TRUE(
        call({"org", "list", "metadata", "--metadata-type", "ApexClass", "--target-org", "dev"}));
    set_session_log_level(*logger, LogLevel::Detailed);
    ASSERT_TRUE(call({"data", "query", "--query", "SELECT Id FROM Account", "--target-org", "dev",
                      "--x", "accessToken=tok-3", R"({"clientSecret":"tok-4"})"}));
    ASSERT_TRUE(call({"api", "request", "rest",
                      "/services/data/v65.0/composite/sobjects?ids=001000000000001AAA,"
                      "001000000000002AAA&allOrNone=false",
                      "--method", "DELETE", "--target-org", "prod"}));
    ASSERT_TRUE(call({"org", "list", "--target-org"}));
    ASSERT_TRUE(call({"org", "list", "--target-org=dev"}));
    ASSERT_FALSE(call({"org", "list", "--target-org", "-o"})) << "refused before it runs, unlogged";
    // The words stop at "-": the empty first argument and "x" join as " x".
    ASSERT_TRUE(call({"", "x", "-", "y"}));

    auto written = records();
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(written[0].dump(),
              R"({"event":"cli","op":0,"command":"org list metadata","org":"dev","exitCode":0,)"
              R"("stdoutBytes":24,"stderrBytes":4,"timedOut":true,"outcome":"ok"})");
    EXPECT_EQ(written[1]["argv"].dump(),
              R"(["data","query","--query","SELECT Id FROM Account","--target-org","dev","--x",)"
              R"("accessToken=\"[REDACTED]\"","{\"clientSecret\":\"[REDACTED]\"}","--json"])");
    EXPECT_EQ(
        written[2]["command"],
        "api request rest /services/data/v65.0/composite/sobjects?ids=<2 ids>&allOrNone=false");
    EXPECT_EQ(written[2]["org"], "prod");
    EXPECT_FALSE(written[2].contains("argv")) << "REST command lines are never logged";
    EXPECT_FALSE(written[3].contains("org"));
    EXPECT_FALSE(written[4].contains("org"));
    EXPECT_EQ(written[5]["command"], " x") << "an empty argument does not end the words";
    // No line of the session log, of any event, may contain a secret value.
    for (const auto& line : sink->lines()) {
        EXPECT_THAT(line, Not(HasSubstr("tok-"))) << "a secret reached the session log";
    }
}

// While the cache is on, a repeat of the same call returns the stored text with no process and no
// record. Extra environment skips the lookup, and a different folder does not match.
TEST_F(GatewayFixture, AnswersFromTheCacheWhileOnAndStoresOnlyCleanSuccesses) {
    cache->reset(true);
    const Args list{"org", "list", "--skip-connection-status"};
    runner->next = ProcessOutput{R"({"status":0,"result":{"other":[]}})", "", 0, false};
    ASSERT_TRUE(call(list));
    auto hit = call(list);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->stdout_text, R"({"status":0,"result":{"other":[]}})");
    EXPECT_EQ(runner->calls().size(), 1u) << "the second call started no process";
    EXPECT_EQ(records().size(), 1u) << "a cache hit writes no record";

    const EnvironmentPair override_pair{"SF_DISABLE_AUTOUPDATE", "1"};
    ASSERT_TRUE(call(list, std::span(&override_pair, 1)));
    EXPECT_EQ(runner->calls().size(), 2u) << "extra environment never reads the cache";
    ASSERT_TRUE(call(list, {}, std::filesystem::path("/tmp")));
    EXPECT_EQ(runner->calls().size(), 3u) << "another folder is another key";

    struct Case {
        const char* why;
        ProcessOutput output;
    };
    // Only status integer 0, exit code 0 and no time-out are stored: the text "0", 0.0, a missing
    // status, a non-zero exit code or a time-out each leave the second identical call to run
    // again.
    const Case never_stored[] = {
        {"status 1", {R"({"status":1,"result":{}})", "", 0, false}},
        {"exit code 1", {R"({"status":0,"result":{}})", "", 1, false}},
        {"timed out", {R"({"status":0,"result":{}})", "", 0, true}},
        {"status text", {R"({"status":"0","result":{}})", "", 0, false}},
        {"status 0.0", {R"({"status":0.0,"result":{}})", "", 0, false}},
        {"no status", {R"({"cliVersion":"@salesforce/cli/2.150.6"})", "", 0, false}},
    };
    for (const auto& c : never_stored) {
        const Args query{"data", "query", "--query", c.why};
        runner->next = c.output;
        ASSERT_TRUE(call(query));
        const auto before = runner->calls().size();
        ASSERT_TRUE(call(query));
        EXPECT_EQ(runner->calls().size(), before + 1) << c.why;
    }

    // A run with extra environment is not stored either, so a later plain call cannot be answered
    // from it.
    const Args extra_call{"data", "query", "--query", "extra"};
    runner->next = ProcessOutput{R"({"status":0,"result":{}})", "", 0, false};
    ASSERT_TRUE(call(extra_call, std::span(&override_pair, 1)));
    EXPECT_FALSE(cache->lookup("/opt/sf/bin/sf", extra_call, std::nullopt))
        << "extra environment never fills the cache";
}

// The whole road through the real process runner and the fake sf.
TEST(CliGatewayWithFakeSf, RunsTheFakeAndLeavesAnExactCallLog) {
    // This test uses the real ProcessRunner, so the fake program runs as a process and records
    // what it received.
    testing::FakeSf fake;
    testing::TempFolder work;
    // This rule matches only the exact argv, including the "--json" the gateway appends.
    fake.answer({"org", "list", "--skip-connection-status", "--json"},
                testing::sf_success(Json{
                    {"other", Json::array({Json{{"alias", "dev"}, {"accessToken", "tok-5"}}})}}));
    // The login rule matches by prefix and answers a failure envelope with exit code 1, which
    // still reaches the caller as a value.
    fake.add_rule(
        Json{{"args_prefix", {"org", "login", "web"}},
             {"json", testing::sf_failure("AuthTimeoutError", "authTimeout", 1, "LoginWeb")},
             {"exit", 1}});
    auto sink = std::make_shared<MemoryLogSink>();
    CliGateway gateway(fake.program().string(), std::make_shared<ProcessRunner>(),
                       new_session_logger(sink, LogLevel::Detailed), new_cli_result_cache());

    auto answer = gateway.run_sf_command(Args{"org", "list", "--skip-connection-status"},
                                         work.path(), kTimeout, NeverCancelled{});
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->envelope["result"]["other"][0]["accessToken"], "tok-5");
    EXPECT_THAT(answer->stdout_text, HasSubstr(R"("accessToken":"[REDACTED]")"));

    const std::vector<EnvironmentPair> login_env{{"SF_WEB_OAUTH_SERVER_TIMEOUT", "600000"},
                                                 {"SF_TEMP_SHOW_SECRETS", "false"}};
    // No folder is given, so the fake runs in the test's current folder.
    auto login = gateway.run_sf_command(Args{"org", "login", "web", "--alias", "dev"}, std::nullopt,
                                        kTimeout, NeverCancelled{}, login_env);
    ASSERT_TRUE(login) << login.error().text();
    EXPECT_EQ(login->exit_code, 1);

    // The folders are canonicalised so the expected text matches the resolved paths the fake
    // records.
    const std::string cwd = std::filesystem::canonical(work.path()).string();
    const std::string here = std::filesystem::canonical(std::filesystem::current_path()).string();
    // Each run's environment holds the three SF_ settings seen here, plus any extra pairs; the
    // login's two pairs appear alongside them.
    EXPECT_EQ(
        fake.call_log_text(),
        R"({"argv":["org","list","--skip-connection-status","--json"],"cwd":")" + cwd +
            R"(","env":{"SF_DISABLE_AUTOUPDATE":"1","SF_DISABLE_TELEMETRY":"true",)"
            R"("SF_SKIP_NEW_VERSION_CHECK":"true"}})"
            "\n"
            R"({"argv":["org","login","web","--alias","dev","--json"],"cwd":")" +
            here +
            R"(","env":{"SF_DISABLE_AUTOUPDATE":"1","SF_DISABLE_TELEMETRY":"true",)"
            R"("SF_SKIP_NEW_VERSION_CHECK":"true","SF_TEMP_SHOW_SECRETS":"false","SF_WEB_OAUTH_SERVER_TIMEOUT":"600000"}})"
            "\n");
    // At Detailed level the logged argv and texts still never hold the token the fake returned.
    for (const auto& line : sink->lines()) {
        EXPECT_THAT(line, Not(HasSubstr("tok-5")));
    }
}

TEST(CliGatewayWithFakeSf, TheCallLogKeepsRequestBodiesAndRetrievedFilesLand) {
    testing::FakeSf fake;
    testing::TempFolder work;
    // Each temporary stream is closed at the end of its statement, so both files are complete
    // before any run reads them.
    std::ofstream(work.path() / "body.json") << R"({"Name":"x"})";
    std::ofstream(work.path() / "keys.csv") << "Id,Key__c\n001,k\n";
    // The fake keeps the contents of files named by "@path" or "--file" as bodies, and the
    // retrieve rule writes its files into the run's folder.
    fake.add_rule(
        Json{{"args_prefix", {"api", "request", "rest"}},
             {"json", testing::sf_success(Json{{"statusCode", 201}, {"body", {{"id", "001"}}}})}});
    fake.add_rule(Json{{"args_prefix", {"data", "upsert", "bulk"}},
                       {"json", testing::sf_success(Json{{"jobInfo", Json::object()}})}});
    fake.add_rule(
        Json{{"args_prefix", {"project", "retrieve", "start"}},
             {"files", {{"force-app/main/default/classes/Foo.cls", "public class Foo {}"}}},
             {"json", testing::sf_success(Json{{"status", "Succeeded"}})}});
    // Null logger and cache are accepted: runs proceed with nothing logged and nothing cached.
    CliGateway gateway(fake.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                       nullptr);
    const auto body = (work.path() / "body.json").string();
    const auto csv = (work.path() / "keys.csv").string();
    ASSERT_TRUE(gateway.run_sf_command(Args{"api", "request", "rest",
                                            "/services/data/v65.0/sobjects/Account", "--method",
                                            "POST", "--body", "@" + body},
                                       std::nullopt, kTimeout, NeverCancelled{}));
    ASSERT_TRUE(gateway.run_sf_command(
        Args{"data", "upsert", "bulk", "--sobject", "Account", "--file", csv}, std::nullopt,
        kTimeout, NeverCancelled{}));
    ASSERT_TRUE(
        gateway.run_sf_command(Args{"project", "retrieve", "start", "--manifest", "package.xml"},
                               work.path(), kTimeout, NeverCancelled{}));
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_THAT(calls[0].bodies, ElementsAre(R"({"Name":"x"})"));
    EXPECT_THAT(calls[1].bodies, ElementsAre("Id,Key__c\n001,k\n"));
    EXPECT_TRUE(calls[2].bodies.empty());
    // The retrieved file lands under the work folder because that folder was passed as the run's
    // folder.
    EXPECT_TRUE(std::filesystem::exists(work.path() / "force-app/main/default/classes/Foo.cls"));
}

} // namespace
} // namespace wrenfold
