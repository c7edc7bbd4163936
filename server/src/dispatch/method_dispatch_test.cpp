/*
 * Checks `dispatch_method` against the workflow and logger of a `DispatchFixture`, which gtest
 * builds fresh for each test. The fixture's `call` parses the params text into a tree and
 * dispatches it. `reply` flattens the answer into compact JSON or "error code message", so each
 * case compares as one string. The tests cover the 28 table names, how unknown names are echoed
 * and cut, the replies given at once, the order in which parameters fail, the release of the
 * request text through `params_read`, and long operations seen while the background executor is
 * held.
 */
#include "dispatch/method_dispatch.h"

#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "protocol/json_view.h"

#include "support/dispatch_fixture.h"

namespace wrenfold {
namespace {

// Every test starts from the fixture's first screen, `loadingOrgs`, with no operation running,
// because gtest builds a new fixture for each test.
class MethodDispatchTest : public ::testing::Test {
protected:
    // Params text that fails to parse is marked as a test failure but is still dispatched, as a
    // default `Json`, so the rest of the test keeps running.
    std::expected<WireJson, JsonRpcError> call(std::string_view method, std::string_view params) {
        auto parsed = parse_json_text(params);
        EXPECT_TRUE(parsed.has_value()) << params;
        return dispatch_method(*fixture_.workflow, *fixture_.logger, method,
                               parsed ? *parsed : Json());
    }
    // An error answer is flattened to its code and message only; any error data is left out, so
    // the tests that care about data check it through `call`.
    std::string reply(std::string_view method, std::string_view params = "null") {
        auto answer = call(method, params);
        if (!answer) {
            return fmt::format("error {} {}", answer.error().code, answer.error().message);
        }
        return to_compact_json(*answer);
    }

    testing::DispatchFixture fixture_;
};

// The names the table must know; the count asserted in the first test pins this list at 28
// entries.
const std::vector<std::string> kMethodNames = {
    "workflow/loadOrgs",
    "workflow/newComparison",
    "workflow/selectSource",
    "workflow/selectTarget",
    "workflow/selectMetadataType",
    "workflow/compare",
    "workflow/back",
    "workflow/backToReview",
    "workflow/deploy",
    "workflow/confirmTargetHealth",
    "workflow/confirmTests",
    "workflow/confirmFlsContainers",
    "workflow/quickDeploy",
    "workflow/cancel",
    "workflow/getState",
    "workflow/setLogLevel",
    "workflow/importSession",
    "workflow/exportSession",
    "workflow/importManifest",
    "workflow/exportManifest",
    "workflow/clearManifest",
    "workflow/createOrgAlias",
    "workflow/inspectGitRepo",
    "workflow/initGitRepo",
    "workflow/inspectOrgPreparation",
    "workflow/applyOrgPreparation",
    "workflow/componentSource",
    "workflow/setComponentBody",
};

// Each method is sent "{}", so most of them refuse a missing parameter; the only claims are that
// the answer is never "method not found" and that an error carries no data.
TEST_F(MethodDispatchTest, EveryMethodOfTheTableIsKnown) {
    ASSERT_EQ(kMethodNames.size(), 28u);
    for (const std::string& name : kMethodNames) {
        const auto answer = call(name, "{}");
        if (!answer) {
            EXPECT_NE(answer.error().code, kMethodNotFound) << name;
            EXPECT_FALSE(answer.error().data.has_value()) << name;
        }
    }
}

// Case, surrounding blanks, a trailing slash, a missing prefix, an empty name and a non-ASCII
// letter each make a name unknown, and the name comes back exactly as sent.
TEST_F(MethodDispatchTest, NamesOutsideTheTableAreAnsweredWithTheNameAsSent) {
    for (const std::string name : {"workflow/getstate", "Workflow/getState", " workflow/getState",
                                   "workflow/getState ", "workflow/getState/", "getState",
                                   "workflow/", "", "initialize", "workflow/get\xC3\xA9State"}) {
        EXPECT_EQ(reply(name, "{}"), "error -32601 Unknown method: " + name) << name;
    }
}

TEST_F(MethodDispatchTest, LongUnknownNamesAreEchoedCutAfter256Characters) {
    // Counted in Unicode scalar values, not bytes: a two-byte letter is one character.
    const std::string letter = "\xC3\xA9";
    // 256 two-byte letters make 512 bytes but 256 characters, so the name is echoed whole with no
    // ellipsis.
    std::string exactly_256;
    for (int i = 0; i < 256; ++i) {
        exactly_256 += letter;
    }
    EXPECT_EQ(reply(exactly_256, "{}"), "error -32601 Unknown method: " + exactly_256);
    // One more letter makes 257 characters; the echo keeps the first 256 and adds U+2026.
    EXPECT_EQ(reply(exactly_256 + "x", "{}"),
              "error -32601 Unknown method: " + exactly_256 + "\u2026");
    // A name of 1 << 20 = 1048576 bytes is cut in the same way, to 256 'm' followed by the
    // ellipsis.
    const std::string huge(1 << 20, 'm');
    EXPECT_EQ(reply(huge, "{}"),
              "error -32601 Unknown method: " + std::string(256, 'm') + "\u2026");
}

// Requests whose answers start no background work, so the reply can be compared at once.
TEST_F(MethodDispatchTest, RepliesOfTheRequestsAnsweredAtOnce) {
    EXPECT_EQ(reply("workflow/getState"), R"({"state":{"kind":"loadingOrgs"}})");
    // Selecting a target answers a null operation id, so no long operation was started here.
    EXPECT_EQ(reply("workflow/selectTarget", R"({"endpoint":{"kind":"org","alias":"t"}})"),
              R"({"operationId":null})");
    // Params of any shape, here an array, do not stop `backToReview`, which reads none.
    EXPECT_EQ(reply("workflow/backToReview", "[1]"), R"({"operationId":null})");
    // An operation id that is negative, fractional, a string, or missing because the params are
    // null is not refused with -32602; `cancel` still answers with a boolean.
    for (const char* params :
         {R"({"operationId":-3})", R"({"operationId":2.5})", R"({"operationId":"7"})", "null"}) {
        const auto answer = call("workflow/cancel", params);
        ASSERT_TRUE(answer.has_value()) << params;
        EXPECT_TRUE(answer->tree()["cancelled"].is_boolean()) << params;
    }
    // Refusals of the file-writing requests travel as -32000 with the workflow's sentence.
    const auto cleared = call("workflow/clearManifest", "{}");
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().code, kServerError);
}

// The reply carries the settings as they stand after the change; the path is null with this
// fixture's logger.
TEST_F(MethodDispatchTest, SetLogLevelAnswersTheSettingsAfterTheChange) {
    EXPECT_EQ(reply("workflow/setLogLevel", R"({"level":"detailed"})"),
              R"({"level":"detailed","path":null})");
    EXPECT_EQ(session_log_level(*fixture_.logger), LogLevel::Detailed);
    // The level words are case-sensitive, so "OFF" is refused.
    EXPECT_EQ(reply("workflow/setLogLevel", R"({"level":"OFF"})"),
              "error -32602 Parameter 'level' must be one of off, standard, detailed.");
    // A refused level leaves the previously set level in place.
    EXPECT_EQ(session_log_level(*fixture_.logger), LogLevel::Detailed);
}

// In each case only the parameters listed before the failing one are valid, so the message names
// the first reader that fails. For example, `compare` with a bad `layoutMode` and a non-boolean
// flag still fails first on the missing `currentSelection`.
TEST_F(MethodDispatchTest, ParametersAreReadInTableOrderAndTheFirstFailureWins) {
    struct Case {
        const char* method;
        const char* params;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"workflow/selectMetadataType", R"({"metadataType":"Nope"})",
         "Parameter 'metadataType' must be a selectable metadata type id."},
        {"workflow/selectMetadataType", R"({"metadataType":"ApexClass"})",
         "Parameter 'currentSelection' must be an array of strings."},
        {"workflow/compare", R"({"layoutMode":"x","allowBestEffortOnProduction":1})",
         "Parameter 'currentSelection' must be an array of strings."},
        {"workflow/compare",
         R"({"currentSelection":[],"layoutMode":"x","allowBestEffortOnProduction":1})",
         "Parameter 'layoutMode' must be one of whole, elements."},
        {"workflow/compare",
         R"({"currentSelection":[],"allowBestEffortOnProduction":1,"retryUnexpectedErrorsAlone":1})",
         "Parameter 'allowBestEffortOnProduction' must be a boolean."},
        {"workflow/compare", R"({"currentSelection":[],"retryUnexpectedErrorsAlone":1})",
         "Parameter 'retryUnexpectedErrorsAlone' must be a boolean."},
        {"workflow/deploy", R"({"flsMode":"x","deployMode":"x"})",
         "Parameter 'selected' must be an array of component keys."},
        {"workflow/deploy", R"({"selected":[],"deployMode":"x"})",
         "Parameter 'flsMode' must be one of NONE, ADDITIVE, ALL."},
        {"workflow/deploy", R"({"selected":[],"flsMode":"ALL","deployMode":"x"})",
         "Parameter 'deployMode' must be one of BEST_EFFORT, VALIDATE_ONLY, ALL_OR_NOTHING."},
        {"workflow/confirmFlsContainers", R"({"deployMode":"x"})",
         "Parameter 'containers' must be an array."},
        {"workflow/confirmFlsContainers", R"({"containers":[],"deployMode":"x"})",
         "Parameter 'deployMode' must be one of BEST_EFFORT, VALIDATE_ONLY, ALL_OR_NOTHING."},
        {"workflow/confirmTests", R"({"tests":[]})", "Parameter 'sessionId' must be a number."},
        {"workflow/createOrgAlias", R"({"instanceUrl":1})",
         "Parameter 'side' must be source or target."},
        {"workflow/createOrgAlias", R"({"side":"source","instanceUrl":1})",
         "Parameter 'alias' must be a string."},
        {"workflow/createOrgAlias", R"({"side":"source","alias":"a"})",
         "Parameter 'instanceUrl' must be a string."},
        {"workflow/importSession", R"({})", "Parameter 'path' must be a string."},
        {"workflow/importManifest", R"({"path":null})", "Parameter 'path' must be a string."},
        {"workflow/exportManifest", R"({"path":"/m.xml"})",
         "Parameter 'currentSelection' must be an array of strings."},
        {"workflow/exportSession", R"({"path":"/s.json","flsMode":"ALL"})",
         "Parameters 'selected' and 'flsMode' must be sent together or not at all."},
        {"workflow/inspectGitRepo", R"({"path":[]})", "Parameter 'path' must be a string."},
        {"workflow/initGitRepo", R"({})", "Parameter 'path' must be a string."},
        {"workflow/confirmTargetHealth", R"({"action":"fix","findings":[]})",
         "Parameter 'findings' must be a non-empty array of non-negative integers."},
        {"workflow/selectSource", R"({"endpoint":{"kind":"github"}})",
         "GitHub endpoints are not yet supported."},
        {"workflow/selectTarget", R"({})", "Parameter 'endpoint' must be an object."},
        {"workflow/componentSource", R"({"sessionId":1,"metadataType":"ApexClass"})",
         "Parameter 'name' must be a string."},
        {"workflow/setComponentBody", R"({"sessionId":1,"metadataType":"ApexClass","name":"A"})",
         "Parameter 'body' must be a string or null."},
    };
    // Each expected message is prefixed with -32602, the code every parameter refusal uses.
    for (const Case& c : cases) {
        EXPECT_EQ(reply(c.method, c.params), std::string("error -32602 ") + c.error)
            << c.method << " " << c.params;
    }
    // None of these reached the workflow: the screen is still the first one, with nothing running.
    EXPECT_EQ(reply("workflow/getState"), R"({"state":{"kind":"loadingOrgs"}})");
}

TEST_F(MethodDispatchTest, TheRequestTextMayGoOnceTheParametersAreRead) {
    // The handler releases the frame when told the parameters are read; what the workflow gets
    // must then be copies. The text is overwritten at that point here, so a value still read from
    // it would show in the reply.
    struct Case {
        const char* method;
        const char* params;
        // True when every parameter is valid, so `params_read` must run exactly once; false when a
        // reader refuses, and then the callback must never run.
        bool reaches_workflow;
    };
    const std::vector<Case> cases = {
        {"workflow/setLogLevel", R"({"level":"standard"})", true},
        {"workflow/cancel", R"({"operationId":7})", true},
        {"workflow/selectTarget", R"({"endpoint":{"kind":"org","alias":"t"}})", true},
        {"workflow/inspectGitRepo", R"({"path":"/no/such/repository"})", true},
        {"workflow/componentSource", R"({"sessionId":1,"metadataType":"ApexClass","name":"A"})",
         true},
        {"workflow/exportManifest", R"({"path":"/m.xml","currentSelection":["a","b"]})", true},
        {"workflow/setLogLevel", R"({"level":"loud"})", false},
        {"workflow/compare", R"({"currentSelection":["a",1]})", false},
    };
    for (const Case& c : cases) {
        // The expected reply comes from an ordinary dispatch of the parsed tree, with no release
        // in play.
        const std::string expected = reply(c.method, c.params);
        // A copy the test owns, so that filling it with '#' leaves the case's literal untouched.
        std::string text = c.params;
        int released = 0;
        // The view reads `text` in place, so any value the workflow still took from it after the
        // callback would show up as '#' in the reply.
        const auto answer = dispatch_method(*fixture_.workflow, *fixture_.logger, c.method,
                                            JsonView::of_text(text), [&] {
                                                ++released;
                                                std::fill(text.begin(), text.end(), '#');
                                            });
        EXPECT_EQ(answer ? to_compact_json(*answer)
                         : fmt::format("error {} {}", answer.error().code, answer.error().message),
                  expected)
            << c.method << " " << c.params;
        // Counts how often `params_read` ran: zero when a parameter is refused, once otherwise.
        EXPECT_EQ(released, c.reaches_workflow ? 1 : 0) << c.method << " " << c.params;
    }
}

TEST_F(MethodDispatchTest, LongOperationsAnswerTheirIdAndGetStateShowsIt) {
    // Holds the background executor so that the operation is still running when read.
    std::promise<void> release;
    // The job waits on the shared future until `set_value`; an empty result from `execute` is
    // taken to mean the job was accepted.
    ASSERT_FALSE(
        fixture_.background->execute([gate = release.get_future().share()] { gate.wait(); })
            .has_value());
    // `loadOrgs` reads no parameters, so null, an empty object, an array and unknown members each
    // start an operation and answer its numeric id.
    for (const char* params : {"null", "{}", "[1,2]", R"({"unread":true})"}) {
        const auto answer = call("workflow/loadOrgs", params);
        ASSERT_TRUE(answer.has_value()) << params;
        ASSERT_TRUE(answer->tree()["operationId"].is_number_unsigned()) << params;
    }
    const auto state = call("workflow/getState", "{}");
    // The gate opens only after the state has been read, so the state still shows a running
    // `loadOrgs` operation.
    release.set_value();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(
        to_compact_json(*state),
        R"({"state":{"kind":"loadingOrgs","activeOperation":{"operationId":4,"kind":"loadOrgs"}}})");
}

} // namespace
} // namespace wrenfold
