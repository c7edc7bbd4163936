/*
 * Tests for judging CLI answers. parse_cli_envelope must hand back the envelope only when status
 * is the integer 0, the exit code is 0 and there was no time-out. Otherwise it builds one failure
 * sentence from the context, exit code, status description, time-out flag, hint and cleaned
 * details. cli_failure_details is checked for its choice of source, for redaction and for its cut
 * to 2048 characters. RestError and CliError texts are checked per kind, including the no-JSON
 * sentence that quotes the first useful standard error line.
 */
#include "cli/cli_envelope.h"

#include <gtest/gtest.h>

#include "domain/redaction.h"

namespace wrenfold {
namespace {

// Both texts are also written out literally in some expected sentences below: the head "org
// catalog command", and the full hint in the no-org test. A change here must be made there too.
constexpr std::string_view kCliEnvelopeContext = "org catalog command";
constexpr std::string_view kHint =
    "Run 'sf org list --json' to verify local org authentication, then retry.";

// An output as the gateway builds it: the envelope from the raw text, redacted texts.
CliOutput output_of(std::string stdout_text, std::int32_t exit_code = 0, bool timed_out = false,
                    std::string stderr_text = "") {
    // The envelope comes from the raw text, while the stored texts are redacted, as the gateway
    // keeps them. That is why the expected details below also pass through redact_json_secrets.
    CliOutput output;
    output.envelope = CliEnvelope::parse(stdout_text, nullptr, false);
    output.stdout_text = redact_json_secrets(stdout_text);
    output.stderr_text = redact_json_secrets(stderr_text);
    output.exit_code = exit_code;
    output.timed_out = timed_out;
    return output;
}

// Runs the check with the shared context and hint and records a test failure if it succeeds. It
// returns the error sentence, or an empty string so that the caller's comparison fails instead of
// reading a missing error.
std::string failure_text(const CliOutput& output) {
    auto result = parse_cli_envelope(output, kCliEnvelopeContext, kHint);
    EXPECT_FALSE(result);
    return result ? std::string() : result.error().text();
}

// The address comparison proves the result is a reference into output.envelope rather than a copy,
// so the output must outlive the result.
TEST(ParseCliEnvelope, SucceedsOnlyOnIntegerStatusZeroExitZeroAndNoTimeOut) {
    CliOutput output = output_of(R"({"status":0,"result":{"accessToken":"tok-1"}})");
    auto result = parse_cli_envelope(output, kCliEnvelopeContext, kHint);
    ASSERT_TRUE(result);
    EXPECT_EQ(&result->get(), &output.envelope) << "the envelope is borrowed, not copied";
    EXPECT_EQ(result->get()["result"]["accessToken"], "tok-1");
}

// Each row moves one input away from success. Integers show as written. A missing status, a null
// status or a non-object root reads "missing". Anything else reads "invalid" plus its JSON type.
// So 0.0 and 0e0 fail although they equal zero, because only the integer literal 0 counts.
TEST(ParseCliEnvelope, DescribesEveryStatusForm) {
    struct Case {
        std::string stdout_text;
        std::int32_t exit_code;
        bool timed_out;
        std::string expected_head;
    };
    const std::string head = "Salesforce CLI org catalog command failed ";
    const Case cases[] = {
        {R"({"status":0})", 1, false, "(exit code 1, status 0, timed out: false)."},
        {R"({"status":0})", 0, true, "(exit code 0, status 0, timed out: true)."},
        {R"({"status":0})", -1, true, "(exit code -1, status 0, timed out: true)."},
        {R"({"status":2})", 2, false, "(exit code 2, status 2, timed out: false)."},
        {R"({"status":-3})", 0, false, "(exit code 0, status -3, timed out: false)."},
        {R"({"result":{}})", 0, false, "(exit code 0, status missing, timed out: false)."},
        {R"({"status":null})", 0, false, "(exit code 0, status missing, timed out: false)."},
        {R"([{"status":0}])", 0, false, "(exit code 0, status missing, timed out: false)."},
        {R"({"status":"0"})", 0, false, "(exit code 0, status invalid string, timed out: false)."},
        {R"({"status":0.0})", 0, false, "(exit code 0, status invalid number, timed out: false)."},
        {R"({"status":0e0})", 0, false, "(exit code 0, status invalid number, timed out: false)."},
        {R"({"status":false})", 0, false,
         "(exit code 0, status invalid boolean, timed out: false)."},
        {R"({"status":[0]})", 0, false, "(exit code 0, status invalid array, timed out: false)."},
        {R"({"status":{}})", 0, false, "(exit code 0, status invalid object, timed out: false)."},
    };
    // These envelopes carry no message and standard error is empty. The details therefore fall
    // back to the whole redacted standard output, and each expected sentence ends with the input
    // text itself.
    for (const auto& c : cases) {
        EXPECT_EQ(failure_text(output_of(c.stdout_text, c.exit_code, c.timed_out)),
                  head + c.expected_head + " " + std::string(kHint) +
                      " CLI details: " + redact_json_secrets(c.stdout_text))
            << c.stdout_text;
    }
}

// The JSON escapes \n and \t in "message" become a real newline and tab in the details. The
// message does not start with the name, so the name is put in front followed by ": ". Exit code
// and status are both 2 here.
TEST(ParseCliEnvelope, BuildsTheRealNoOrgFailureSentence) {
    const std::string answer =
        "{\n  \"name\": \"NamedOrgNotFoundError\",\n  \"message\": \"Parsing --target-org "
        "\\n\\tNo authorization information found for nosuch.\\nSee more help with --help\",\n"
        "  \"exitCode\": 2,\n  \"context\": \"ListMetadata\",\n  \"cause\": \"undefined\",\n"
        "  \"warnings\": [],\n  \"code\": \"NamedOrgNotFoundError\",\n  \"status\": 2,\n"
        "  \"commandName\": \"ListMetadata\"\n}\n";
    EXPECT_EQ(failure_text(output_of(answer, 2)),
              "Salesforce CLI org catalog command failed (exit code 2, status 2, timed out: "
              "false). Run 'sf org list --json' to verify local org authentication, then retry. "
              "CLI details: NamedOrgNotFoundError: Parsing --target-org \n\tNo authorization "
              "information found for nosuch.\nSee more help with --help");
}

// A name is put in front only when the message does not already begin with it. The comparison uses
// the name's part before any colon, with both sides trimmed, so "Error: detail" against " Error in
// flags " gives just "Error in flags". A blank message falls back to standard error, with CRLF
// turned into LF. A warning block opens on a marker line saying Warning, with colour escapes
// allowed, and takes in the following marker lines. A marker line after a plain line stays. When
// nothing remains, the whole standard output, then the whole standard error, is used.
TEST(CliFailureDetails, ChoosesMessageThenStandardErrorThenWholeTexts) {
    struct Case {
        const char* why;
        std::string stdout_text;
        std::string stderr_text;
        std::string expected;
    };
    const Case cases[] = {
        {"message starting with the name",
         R"({"status":1,"name":"INVALID_TYPE","message":"INVALID_TYPE: sObject type 'Foo' is not supported."})",
         "", "INVALID_TYPE: sObject type 'Foo' is not supported."},
        {"name compared by its part before a colon",
         R"({"status":1,"name":"Error: detail","message":" Error in flags "})", "",
         "Error in flags"},
        {"message not starting with the name",
         R"({"status":1,"name":" SfError ","message":"nosuchdir: File or folder not found"})", "",
         "SfError: nosuchdir: File or folder not found"},
        {"message without a usable name", R"({"status":1,"name":"  ","message":"only message"})",
         "", "only message"},
        {"blank message falls back to standard error", R"({"status":1,"message":"  ","result":{}})",
         "real problem\r\nsecond line\n", "real problem\nsecond line\n"},
        {"warning blocks are left out", R"({"status":1,"result":{}})",
         " \u203A   Warning: @salesforce/cli update available from 2.150.6 to 2.151.0.\n"
         " \u203A   Run sf update.\n"
         "\x1b[33m\u00BB\x1b[39m Warning: coloured\n"
         "the failure\n"
         " \u203A marker after a plain line stays\n",
         "the failure\n \u203A marker after a plain line stays\n"},
        {"a warning block of several continuation lines stays out whole",
         R"({"status":1,"result":{}})",
         "\u203A   Warning: the telemetry notice\n"
         "\u203A   first continuation\n"
         "  \u203A second continuation\n"
         "\x1b[2m\u203A\x1b[22m third continuation\n"
         "\u00BB\u203A fourth continuation\n"
         "after the block\n",
         "after the block\n"},
        {"only warnings: the whole standard output", R"({"status":1,"result":{}})",
         " \u203A   Warning: update available\n", R"({"status":1,"result":{}})"},
        {"only warnings and blank standard output: the whole standard error", " \n",
         " \u203A   Warning: update available\n", " \u203A   Warning: update available\n"},
        {"nothing at all", "", "  ", ""},
        {"credentials and secrets are cleaned",
         R"({"status":1,"message":"login to https://user:pw@host.example failed; accessToken=tok-1"})",
         "", "login to https://host.example failed; accessToken=\"[REDACTED]\""},
    };
    // Unlike output_of, these texts are stored unredacted, so the last row shows
    // cli_failure_details doing the cleaning itself.
    for (const auto& c : cases) {
        CliOutput output;
        output.envelope = CliEnvelope::parse(c.stdout_text, nullptr, false);
        output.stdout_text = c.stdout_text;
        output.stderr_text = c.stderr_text;
        output.exit_code = 1;
        EXPECT_EQ(cli_failure_details(output), c.expected) << c.why;
    }
}

// The 3000 characters alternate one-byte and two-byte UTF-8. The cut counts characters, not bytes,
// so it keeps 2048 characters (1024 + 2 × 1024 = 3072 bytes) and never splits a two-byte sequence.
TEST(CliFailureDetails, KeepsTheFirst2048Characters) {
    std::string message;
    for (int i = 0; i < 3000; ++i) {
        message += i % 2 == 0 ? "a" : "\u00E9";
    }
    CliOutput output = output_of(nlohmann::json{{"status", 1}, {"message", message}}.dump(), 1);
    std::string details = cli_failure_details(output);
    std::string expected;
    for (int i = 0; i < 2048; ++i) {
        expected += i % 2 == 0 ? "a" : "\u00E9";
    }
    EXPECT_EQ(details, expected);
    // The same cut text ends the full failure sentence, so parse_cli_envelope uses these details
    // unchanged.
    EXPECT_TRUE(failure_text(output).ends_with(" CLI details: " + expected));
}

// A no-JSON error whose standard error is empty or blank keeps the bare sentence with no "CLI
// standard error" part. The message and prerequisite kinds return their text as given and hold no
// CliError.
TEST(RestError, TextOfEachKind) {
    EXPECT_EQ(RestError::cli(CliError(CliNoJson{"", "", 1, false})).text(),
              "Salesforce CLI returned no JSON (exit code 1, timed out: false)");
    EXPECT_EQ(RestError::cli(CliError(CliNoJson{"", " \n\t\n", 1, false})).text(),
              "Salesforce CLI returned no JSON (exit code 1, timed out: false)");
    EXPECT_EQ(RestError::message("m").text(), "m");
    EXPECT_EQ(RestError::prerequisite("p").kind(), RestError::Kind::Prerequisite);
    EXPECT_EQ(format_rest_error(RestError::prerequisite("p")), "p");
    EXPECT_EQ(RestError::message("m").cli_error(), nullptr);
}

// A CLI that cannot start prints nothing on standard output; its first words on standard error
// say why, without any secret and no longer than a display text.
TEST(CliErrorText, NoJsonQuotesTheFirstNonBlankLineOfStandardError) {
    // Leading blank and CR-only lines are skipped and the trailing CR is dropped, so only the
    // first non-blank line is quoted. The sid= and accessToken= values and the token after
    // "Session" are redacted. A 250-character line is cut to 200 characters plus an ellipsis.
    struct Case {
        std::string stderr_text;
        std::string quoted;
    };
    const std::string long_line(250, 'x');
    const Case cases[] = {
        {"\n  \r\n/usr/lib/sf/node_modules/undici/lib/interceptor/decompress.js:78\r\n  zstd: "
         "createZstdDecompress.bind\n",
         "/usr/lib/sf/node_modules/undici/lib/interceptor/decompress.js:78"},
        {"  Error: sid=tok-1 refused, accessToken=tok-2\nmore", "Error: sid=[REDACTED] refused, "
                                                                "accessToken=\"[REDACTED]\""},
        {"Session 00D5g000004abcd!AQ4.x expired", "Session [REDACTED] expired"},
        {long_line + "\n", std::string(200, 'x') + "\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CliError(CliNoJson{"", c.stderr_text, 1, false}).text(),
                  "Salesforce CLI returned no JSON (exit code 1, timed out: false). CLI standard "
                  "error: " +
                      c.quoted)
            << c.stderr_text;
    }
    // Malformed answers keep their sentence: the standard output explains them.
    EXPECT_EQ(CliError(CliMalformedJson{"x", "why", 1, true, 1, 1}).text(),
              "Salesforce CLI returned malformed JSON (exit code 1, timed out: true)");
}

} // namespace
} // namespace wrenfold
