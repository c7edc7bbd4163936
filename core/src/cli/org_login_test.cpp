/*
 * Tests for the new-alias and instance-URL checks on their own, then for login_org_web run through
 * the fixture's `sf`. The fixture's rules can answer once per call, hang, or spawn a child
 * process. The tests check the argv and environment, that bad input starts no process, that
 * failures map to sentences by marker, that answers must carry an identity, the two kinds of
 * time-out, and that cancellation ends the whole process group.
 */
#include "cli/org_login.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using testing::CatalogueFixture;
using testing::kCatalogueTimeout;

// Only the alias varies; the optional fields stay nullopt since the alias check reads just the
// alias.
OrgSummary known(std::string alias) {
    return OrgSummary{std::move(alias),   "u@x", "00D", std::nullopt, std::nullopt, std::nullopt,
                      OrgKind::NonScratch};
}

// The "accepted: " prefix keeps an accepted alias from being mistaken for an error sentence.
std::string alias_failure(std::string_view alias, std::vector<OrgSummary> orgs = {}) {
    auto checked = check_new_alias(alias, orgs);
    return checked ? std::string("accepted: ") + *checked : checked.error().text();
}

TEST(NewAlias, ChecksInOrder) {
    // 256 letters; its substr(1) is 255, exactly the limit.
    const std::string long_ascii(256, 'a');
    std::string multibyte;
    // Each "é" is two UTF-8 bytes but one code point, so this passes the length check.
    for (int i = 0; i < 200; ++i) {
        multibyte += "\u00E9"; // 200 characters, 400 bytes
    }
    // Non-breaking space and U+0085 count as white space; U+0090, NUL and DEL count as control
    // characters only.
    struct Case {
        std::string alias;
        std::string outcome;
    } cases[] = {
        {"  dev2  ", "accepted: dev2"},
        {" \t\u00A0", "Enter a name for the new org alias."},
        {"my dev", "An org alias must not contain spaces or tabs."},
        {"my\u00A0dev", "An org alias must not contain spaces or tabs."},
        {"my\ndev", "An org alias must not contain spaces or tabs."},
        {std::string("my\0dev", 6), "An org alias must not contain control characters."},
        {"my\u0085x", "An org alias must not contain spaces or tabs."},
        {"my\u0090x", "An org alias must not contain control characters."},
        {"my\x7f", "An org alias must not contain control characters."},
        {long_ascii.substr(1), "accepted: " + long_ascii.substr(1)},
        {long_ascii, "An org alias must be 255 characters or shorter."},
        {multibyte, "accepted: " + multibyte},
        // The CLI would read these as options of its own.
        {"  -dev", "An org alias must not start with \"-\"."},
        {"--target-org", "An org alias must not start with \"-\"."},
        {"-", "An org alias must not start with \"-\"."},
        {"dev-2", "accepted: dev-2"},
        // The earlier checks keep their messages.
        {"-my dev", "An org alias must not contain spaces or tabs."},
        {"-" + long_ascii, "An org alias must be 255 characters or shorter."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alias_failure(c.alias), c.outcome) << c.alias;
    }
    // " dev " is trimmed and lower-cased, so it matches the known "Dev"; the message quotes "dev".
    EXPECT_EQ(alias_failure(" dev ", {known("prod"), known("Dev")}),
              "Alias \"dev\" already exists. Choose another name, or reload orgs.");
    EXPECT_EQ(alias_failure("\u00C9t\u00E9", {known("\u00E9t\u00E9")}),
              "Alias \"\u00C9t\u00E9\" already exists. Choose another name, or reload orgs.");
}

// The accepted URLs come back trimmed, with path, query and the host's case unchanged. "https:/"
// fails the scheme check because the second slash is missing.
TEST(InstanceUrl, ChecksSchemeUserInformationHostAndLightningDomain) {
    struct Case {
        std::string url;
        std::string outcome;
    } cases[] = {
        {"  https://acme.my.salesforce.com/  ", "accepted: https://acme.my.salesforce.com/"},
        {"https://Acme.My.Salesforce.com/path?q=1",
         "accepted: https://Acme.My.Salesforce.com/path?q=1"},
        {"HTTPS://acme.my.salesforce.com", "The instance URL must start with https://."},
        {"http://acme.my.salesforce.com", "The instance URL must start with https://."},
        {"https:/", "The instance URL must start with https://."},
        {"https://user:pw@acme.my.salesforce.com",
         "The instance URL must not carry a user name or a password. Enter the host alone, for "
         "example https://example.my.salesforce.com."},
        {"https://acme.my.salesforce.com/x?u=a@b",
         "The instance URL must not carry a user name or a password. Enter the host alone, for "
         "example https://example.my.salesforce.com."},
        {"https://", "The instance URL must contain a host name."},
        {"https:///services", "The instance URL must contain a host name."},
        {"https:// ?x", "The instance URL must contain a host name."},
        {"https://acme.LIGHTNING.FORCE.COM/lightning/page/home",
         "Enter the My Domain URL of the org (\u2026.my.salesforce.com), not its Lightning URL."},
    };
    for (const auto& c : cases) {
        auto url = validate_instance_url(c.url);
        EXPECT_EQ(url ? "accepted: " + *url : url.error().text(), c.outcome) << c.url;
    }
    // The suffix length is 20 bytes.
    EXPECT_EQ(kLightningDomainSuffix.size(), 20u);
}

class OrgLoginCli : public CatalogueFixture {
protected:
    static std::vector<std::string> login_arguments(std::string alias, std::string url) {
        return with_json({"org", "login", "web", "--alias", std::move(alias), "--instance-url",
                          std::move(url), "--no-prompt"});
    }
    // One answer per call: later rules serve later calls.
    void answer_once(Json envelope, int exit_code = 0) {
        // "times" 1 retires the rule after one call, so each loop pass in a test meets its own
        // answer.
        sf.add_rule(Json{{"args", login_arguments("new", "https://acme.my.salesforce.com")},
                         {"json", std::move(envelope)},
                         {"exit", exit_code},
                         {"times", 1}});
    }
    // " new " is trimmed to "new", which matches the rule's argv; the known "prod" does not clash
    // with it.
    std::expected<OrgLoginResult, RestError>
    login(const CancelCheck& cancel, std::chrono::nanoseconds timeout = kCatalogueTimeout) {
        const std::vector<OrgSummary> orgs{known("prod")};
        return login_org_web(gateway, timeout, " new ", "https://acme.my.salesforce.com", orgs,
                             cancel);
    }
};

// SF_DISABLE_AUTOUPDATE is not one of login_org_web's two pairs, so the recorded environment also
// carries variables added below it. The answer's accessToken is not part of the result.
TEST_F(OrgLoginCli, LogsInWithTheExtraEnvironmentAndReturnsTheIdentity) {
    sf.answer(
        login_arguments("new", "https://acme.my.salesforce.com"),
        Json{{"status", 0},
             {"result", {{"username", "me@acme.com"}, {"orgId", "00Dxx"}, {"accessToken", "t"}}}});
    auto result = login(never);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, (OrgLoginResult{"new", "me@acme.com", "00Dxx"}));
    auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, login_arguments("new", "https://acme.my.salesforce.com"));
    EXPECT_EQ(calls[0].env.at("SF_WEB_OAUTH_SERVER_TIMEOUT"), "600000");
    EXPECT_EQ(calls[0].env.at("SF_TEMP_SHOW_SECRETS"), "false");
    EXPECT_EQ(calls[0].env.at("SF_DISABLE_AUTOUPDATE"), "1");
}

// "PROD" clashes with "prod" after lower-casing. All three failures come back before any process,
// so the call log stays empty.
TEST_F(OrgLoginCli, InputFailuresStartNoProcess) {
    const std::vector<OrgSummary> orgs{known("prod")};
    auto taken = login_org_web(gateway, kCatalogueTimeout, "PROD", "https://a.my.salesforce.com",
                               orgs, never);
    ASSERT_FALSE(taken);
    auto bad_url = login_org_web(gateway, kCatalogueTimeout, "x", "http://a", orgs, never);
    ASSERT_FALSE(bad_url);
    EXPECT_EQ(bad_url.error().text(), "The instance URL must start with https://.");
    auto option = login_org_web(gateway, kCatalogueTimeout, " --help",
                                "https://a.my.salesforce.com", orgs, never);
    ASSERT_FALSE(option);
    EXPECT_EQ(option.error().text(), "An org alias must not start with \"-\".");
    EXPECT_TRUE(sf.call_log_text().empty());
}

// A marker can sit in the error name ("AUTH_TIMEOUT") or only in the message ("headless
// environment"). "InvalidInstanceUrl" with "Bad url" holds no marker and keeps the CLI's own
// sentence.
TEST_F(OrgLoginCli, MapsCliFailuresByMarker) {
    const std::string no_browser = "A browser login is not available in this environment. "
                                   "Authenticate the org in a terminal instead.";
    const std::string port_busy = "Another Salesforce login is already running on the local OAuth "
                                  "port. Wait for it to finish, then retry.";
    const std::string timed_out = "The browser sign-in was not completed within 10 minutes. Retry "
                                  "when you are ready to finish it in the browser.";
    struct Case {
        std::string name;
        std::string message;
        std::string outcome; // empty: the envelope's own sentence
    } cases[] = {
        {"AUTH_TIMEOUT", "Timed out", timed_out},
        {"AuthError", "authTimeout reached", timed_out},
        {"DEVICE_WARNING", "no display", no_browser},
        {"Error", "Cannot open a browser in a headless environment", no_browser},
        {"Error", "The OAuth redirect server could not start", port_busy},
        {"portInUse", "busy", port_busy},
        {"InvalidInstanceUrl", "Bad url", ""},
    };
    for (const auto& c : cases) {
        answer_once(testing::sf_failure(c.name, c.message, 1, "LoginWeb"), 1);
        auto result = login(never);
        ASSERT_FALSE(result);
        if (c.outcome.empty()) {
            EXPECT_THAT(
                result.error().text(),
                ::testing::StartsWith("Salesforce CLI org login command failed (exit code 1"));
        } else {
            EXPECT_EQ(result.error().text(), c.outcome) << c.name;
        }
    }
}

// Each case gets a status 0 envelope whose `result` lacks a usable identity, and each expects the
// login text's prefix and hint.
TEST_F(OrgLoginCli, RefusesAnswersWithoutIdentity) {
    const std::string prefix = "Salesforce CLI org login command returned an invalid response: ";
    const std::string suffix = ". Retry the login from the selection screen.";
    struct Case {
        Json result;
        std::string detail;
    } cases[] = {
        {Json::array(), "result is missing or is not an object"},
        {Json{{"orgId", "00D"}}, "result.username must be non-blank text"},
        {Json{{"username", "u"}, {"orgId", " "}}, "result.orgId must be non-blank text"},
    };
    for (const auto& c : cases) {
        answer_once(Json{{"status", 0}, {"result", c.result}});
        auto result = login(never);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), prefix + c.detail + suffix);
    }
}

TEST_F(OrgLoginCli, TimeOutWithOrWithoutAnswerIsTheSignInMessage) {
    const std::string timed_out = "The browser sign-in was not completed within 10 minutes. Retry "
                                  "when you are ready to finish it in the browser.";
    // The first call hangs with no answer at all.
    sf.add_rule(Json{{"args", login_arguments("new", "https://acme.my.salesforce.com")},
                     {"hang", true},
                     {"times", 1}});
    // Later calls write a complete answer and then hang, so the 300 ms limit is reached after the
    // answer; both attempts must give the same sentence.
    sf.add_rule(Json{{"args", login_arguments("new", "https://acme.my.salesforce.com")},
                     {"json", Json{{"status", 0}, {"result", {{"username", "u"}, {"orgId", "o"}}}}},
                     {"hang", true}});
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = login(never, std::chrono::milliseconds(300));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), timed_out) << attempt;
    }
}

// The rule starts a 60-second grandchild and writes the leader's process id and group id to a
// file. Cancelling once that file exists, the test waits until no process in the group is alive,
// so ending only the leader would fail it.
TEST_F(OrgLoginCli, CancellationEndsTheWholeLoginProcessTree) {
    const auto pid_file = sf.folder() / "login.pid";
    sf.add_rule(Json{{"args", login_arguments("new", "https://acme.my.salesforce.com")},
                     {"grandchild", {{"seconds", 60}}},
                     {"pid_file", pid_file.string()},
                     {"hang", true}});
    testing::CancelWhen cancel([&] { return std::filesystem::exists(pid_file); });
    auto result = login(cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "The org login was cancelled. You can close the browser tab it opened.");
    std::ifstream in(pid_file);
    int leader = 0;
    int group = 0;
    in >> leader >> group;
    ASSERT_GT(group, 0);
    EXPECT_TRUE(
        testing::wait_until([&] { return testing::live_processes_in_group(group).empty(); }));
}

} // namespace
} // namespace wrenfold
