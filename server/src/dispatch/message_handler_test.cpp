/*
 * Tests handle_message and shut_down_server by feeding frame bodies as text and comparing the
 * compact JSON replies with envelopes built by error_reply. HandlerTest builds a DispatcherContext
 * around an outgoing queue and an application factory that counts its calls and can be made to
 * throw Abort. Its receiver end lets tests read notifications such as progress. The destructor
 * shuts the server down and removes a per-fixture workspace, so each test may leave the server in
 * any life state. The cases cover the life states, how request ids are echoed, parse failures,
 * owned bodies, notifications, aborts, the progress capability and the order in which workers
 * stop.
 */
#include "dispatch/message_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "abort.h"
#include "protocol/json_codec.h"
#include "support/unavailable_app_service.h"

namespace wrenfold {
namespace {

// An application whose git probe, which the git inspection request calls on the main thread,
// lets a test reach the abort capture and see sanitizing applied.
class MessageHandlerScriptedAppService final : public testing::UnavailableAppService {
public:
    // Wraps the text in a visible marker, so a test can tell the abort message in a reply went
    // through sanitizing: Abort("token=abc") comes back as "sanitized(token=abc)".
    std::string sanitize_text(std::string_view text) const override {
        return "sanitized(" + std::string(text) + ")";
    }
    // "/abort-with-text" throws an Abort that carries text, which reaches the reply sanitized.
    // "/abort-bare" throws one without text, which gets the generic internal-error message. Any
    // other path reports no repository.
    bool probe_git_repository(std::string_view path) override {
        if (path == "/abort-with-text") {
            throw Abort("token=abc");
        }
        if (path == "/abort-bare") {
            throw Abort();
        }
        return false;
    }
};

// The state text the workflow reports before any operation begins; every getState reply in these
// tests embeds it verbatim until loadOrgs starts an operation.
constexpr std::string_view kInitialState = R"({"state":{"kind":"loadingOrgs"}})";

class HandlerTest : public ::testing::Test {
protected:
    // The directory name joins the current test's line with the fixture's address, so fixtures do
    // not share a workspace directory under the temp path.
    HandlerTest() {
        workspace_ =
            std::filesystem::temp_directory_path() /
            ("wrenfold-handler-" +
             std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(workspace_);
    }
    // Shutting down is allowed in any state, so this runs whether a test never initialized,
    // initialized or already shut down. It comes before removing the workspace, so the workers are
    // stopped first.
    ~HandlerTest() override {
        shut_down_server(context_);
        std::filesystem::remove_all(workspace_);
    }

    // The reply as compact text, or "none".
    std::string handle(std::string_view body) {
        // Passes a string_view, so every call through this helper takes the by-view overload;
        // AnOwnedBodyIsReleasedAndAnsweredAlike compares it with the owned overload.
        const auto reply = handle_message(context_, body);
        return reply ? to_compact_json(*reply) : "none";
    }
    // The doubled braces are fmt escapes. The workspace path is written through Json::dump, so
    // quotes or backslashes in it are escaped. For id 2 it gives
    // {"id":2,"method":"initialize","params":{"protocolVersion":41,"workspaceRoot":"<path>"}}.
    std::string initialize_body(int id = 1) {
        return fmt::format(R"({{"id":{},"method":"initialize","params":{{"protocolVersion":41,)"
                           R"("workspaceRoot":{}}}}})",
                           id, Json(workspace_.string()).dump());
    }

    std::filesystem::path workspace_;
    // Counts factory runs; LifeStateTable checks that a second initialize is refused without
    // building a second application.
    int factory_calls_ = 0;
    // When set, the factory throws Abort("factory broke"). The reply then carries the generic
    // internal-error message rather than this text, and the state stays NotInitialized.
    bool factory_aborts_ = false;
    // The sender goes into the context. The receiver stays here so tests can take notifications
    // the server queues, such as workflow/progress.
    std::pair<OutgoingSender, OutgoingReceiver> queue_ = make_outgoing_queue();
    // Declared after queue_ and the two flags because members initialize in declaration order and
    // this reads queue_.first. The factory captures this and ignores its workspace, reporter and
    // logger arguments.
    DispatcherContext context_{
        queue_.first, [this](const std::string&, std::shared_ptr<ProgressReporter>,
                             std::shared_ptr<SessionLogger>) {
            ++factory_calls_;
            if (factory_aborts_) {
                throw Abort("factory broke");
            }
            return AppAssembly{std::make_shared<MessageHandlerScriptedAppService>(),
                               new_cli_result_cache(), std::make_shared<NoEndpointMemory>()};
        }};
};

// The id and message are inserted as raw text. Callers therefore pass the id as JSON text ("null",
// "\"-0\"") and messages without quotes or backslashes. For example, error_reply("1", -32000, "x")
// gives {"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"x"}}.
std::string error_reply(const std::string& id, int code, const std::string& message) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":{},"message":"{}"}}}})", id,
                       code, message);
}

// Walks NotInitialized, Initialized and ShutDown in turn. Life-state refusals use -32000, and an
// unknown name while initialized uses -32601.
TEST_F(HandlerTest, LifeStateTable) {
    const std::string not_initialized = "The server has not been initialized.";
    EXPECT_EQ(handle(R"({"id":1,"method":"workflow/getState"})"),
              error_reply("1", -32000, not_initialized));

    const std::string reply = handle(initialize_body(2));
    const Json result = parse_json_text(reply)->at("result");
    EXPECT_EQ(result["serverVersion"], "0.1.4");
    EXPECT_EQ(to_compact_json(result["capabilities"]), R"({"progress":false})");
    EXPECT_EQ(result["log"]["level"], "standard");
    EXPECT_TRUE(std::holds_alternative<Initialized>(context_.life_state));

    // A repeated initialize is refused, and factory_calls_ stays 1, so the factory is not run
    // again.
    EXPECT_EQ(handle(initialize_body(3)),
              error_reply("3", -32000, "The server is already initialized."));
    EXPECT_EQ(factory_calls_, 1);
    // getState ignores whatever params it is sent; these extra members change nothing in the
    // reply.
    EXPECT_EQ(handle(R"({"id":4,"method":"workflow/getState","params":{"b":[1],"a":null}})"),
              fmt::format(R"({{"jsonrpc":"2.0","id":4,"result":{}}})", kInitialState));
    EXPECT_EQ(handle(R"({"id":5,"method":"workflow/nothing"})"),
              error_reply("5", -32601, "Unknown method: workflow/nothing"));

    EXPECT_EQ(handle(R"({"id":6,"method":"shutdown"})"), R"({"jsonrpc":"2.0","id":6,"result":{}})");
    EXPECT_TRUE(std::holds_alternative<ShutDown>(context_.life_state));
    EXPECT_EQ(handle(initialize_body(7)), error_reply("7", -32000, "The server has shut down."));
    EXPECT_EQ(handle(R"({"id":8,"method":"workflow/getState"})"),
              error_reply("8", -32000, "The server has shut down."));
    // Shutdown after ShutDown still answers {}, matching shut_down_server being callable any
    // number of times.
    EXPECT_EQ(handle(R"({"id":9,"method":"shutdown"})"), R"({"jsonrpc":"2.0","id":9,"result":{}})");
}

// Requests for an unchanged state are answered from one kept text, each reply around it with its
// own id; once an operation begins the state is encoded anew.
TEST_F(HandlerTest, GetStateRepliesShareTheKeptTextUntilAnOperationBegins) {
    ASSERT_NE(handle(initialize_body()).find("\"result\""), std::string::npos);
    // Held here, so that a text encoded later cannot take its place in memory.
    std::shared_ptr<const std::string> kept;
    // Ids of every JSON kind, including a number too large for 64 bits, share the kept text. Only
    // the envelope around it differs.
    for (const std::string id : {"2", R"("two")", "null", "true", "-0", "1E2", "0", "12345678901",
                                 "18446744073709551616", R"({"a":[-0]})"}) {
        const auto reply = handle_message(
            context_, std::string_view(R"({"id":)" + id + R"(,"method":"workflow/getState"})"));
        ASSERT_TRUE(reply && reply->shared() != nullptr) << id;
        // Number ids come back with their own text (-0, 1E2). An object id is parsed and
        // re-encoded, so its -0 comes back as 0.
        const std::string written = id == R"({"a":[-0]})" ? R"({"a":[0]})" : id;
        EXPECT_EQ(to_compact_json(*reply), fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})",
                                                       written, kInitialState));
        // The first reply's text pointer is recorded. The later EXPECT_EQ compares shared_ptrs, so
        // it checks they point to the same allocation, not merely that they hold equal text.
        if (kept == nullptr) {
            kept = reply->shared()->text;
        }
        EXPECT_EQ(reply->shared()->text, kept) << id;
    }

    // Starting loadOrgs (operation 1) changes the state, so the next getState must encode a new
    // text rather than reuse the kept one.
    ASSERT_NE(handle(R"({"id":3,"method":"workflow/loadOrgs"})").find("\"operationId\":1"),
              std::string::npos);
    const auto after =
        handle_message(context_, std::string_view(R"({"id":4,"method":"workflow/getState"})"));
    ASSERT_TRUE(after && after->shared() != nullptr);
    EXPECT_NE(after->shared()->text, kept);
    EXPECT_NE(*after->shared()->text, kInitialState);
}

TEST_F(HandlerTest, RequestIdsComeBackAsWritten) {
    struct Case {
        std::string request_id; // the member as written, name included
        std::string reply_id;
    };
    const Case cases[] = {
        {R"("id":18446744073709551616)", "18446744073709551616"},
        {R"("id":-123456789012345678901234567890)", "-123456789012345678901234567890"},
        {R"("id":-0)", "-0"},
        {R"("id":-0.0)", "-0.0"},
        {R"("id":1E2)", "1E2"},
        {R"("id":7)", "7"},
        {R"("id" : 2.50 )", "2.50"},
        // The parser keeps the last of repeated members and decodes escaped names.
        {R"("id":1,"id":-0)", "-0"},
        {R"("i\u0064":-0)", "-0"},
        {R"("id":"-0")", R"("-0")"},
        {R"("id":{"a":[-0,"}"]})", R"({"a":[0,"}"]})"},
    };
    for (const auto& c : cases) {
        // The params member comes first and holds a nested "id":5, which must not be taken for the
        // top-level id.
        EXPECT_EQ(handle(R"({"params":{"x":[1,{"id":5}]},)" + c.request_id +
                         R"(,"method":"workflow/getState"})"),
                  error_reply(c.reply_id, -32000, "The server has not been initialized."))
            << c.request_id;
        // A body with an id but no method is refused with -32600, yet its id is still echoed.
        EXPECT_EQ(handle("{" + c.request_id + "}"),
                  error_reply(c.reply_id, -32600, "The request is missing the method field."))
            << c.request_id;
    }
    // Shutdown is accepted in any state and repeats answer {}, so every case gets a result reply
    // with its id echoed as written.
    for (const auto& c : cases) {
        EXPECT_EQ(handle("{" + c.request_id + R"(,"method":"shutdown"})"),
                  R"({"jsonrpc":"2.0","id":)" + c.reply_id + R"(,"result":{}})")
            << c.request_id;
    }
}

TEST_F(HandlerTest, LargeIdsComeBackAsTheParsedIdWouldBeWritten) {
    // Ids beyond a few kilobytes are written back from the request's text without parsing it;
    // the bytes must be those of the parsed id, except numbers, which keep their text.
    std::string escaped_string = "\"";
    // Each element repeats "k", so the parsed id keeps only the last "k". The reply must show that
    // compact parsed form, not the spaced text.
    std::string spaced_array = "[ ";
    for (int i = 0; i < 2000; ++i) {
        escaped_string += R"(\u0041\/\u00e9\ud83d\ude00\n)";
        spaced_array += R"({ "k" : -0 , "k" : [ 1E2 , "\u0062" ] , "j" : null } , )";
    }
    escaped_string += "\"";
    spaced_array += "true ]";
    const std::string long_number = "-1." + std::string(6000, '5') + "e-3";
    // Builds "0." followed by 5000 nines: a number longer than the 4096-byte threshold asserted
    // below.
    const std::string long_integer = std::string(5000, '9').insert(0, "0.");
    for (const std::string& written : {escaped_string, spaced_array, long_number, long_integer}) {
        ASSERT_GT(written.size(), 4096u);
        const Json parsed = *parse_json_text(written);
        // Numbers keep their written text; every other kind is expected in the parser's compact
        // re-encoding.
        const std::string reply_id = parsed.is_number() ? written : to_compact_json(parsed);
        EXPECT_EQ(handle(R"({"method":"workflow/getState","id":)" + written + "}"),
                  error_reply(reply_id, -32000, "The server has not been initialized."))
            << written.substr(0, 80);
        EXPECT_EQ(handle(R"({"id":)" + written + "}"),
                  error_reply(reply_id, -32600, "The request is missing the method field."))
            << written.substr(0, 80);
        EXPECT_EQ(handle(R"({"id":)" + written + R"(,"method":"shutdown"})"),
                  R"({"jsonrpc":"2.0","id":)" + reply_id + R"(,"result":{}})")
            << written.substr(0, 80);
        // The shutdown above left the state ShutDown. Resetting it directly lets the next case get
        // the not-initialized refusal again.
        context_.life_state = NotInitialized{};
    }
}

TEST_F(HandlerTest, TheTextAroundTheMessageIsThatOfTheParser) {
    // A byte order mark before the message and a NUL after it are what the parser allows; a
    // number id still comes back as written.
    EXPECT_EQ(handle("\xEF\xBB\xBF {\"id\":-0,\"method\":\"workflow/getState\"}"),
              error_reply("-0", -32000, "The server has not been initialized."));
    // The view's 41 bytes include a NUL and a second object after the first object. The first
    // message is used, and its unknown method is still answered with the not-initialized refusal,
    // so the life state is checked before the method name.
    EXPECT_EQ(handle(std::string_view("{\"id\":1E2,\"method\":\"workflow/x\"}\0{\"id\":2}", 41)),
              error_reply("1E2", -32000, "The server has not been initialized."));
    // The parser refuses each of these bodies, so no id is read and the reply carries null with
    // -32700.
    for (const std::string_view body :
         {std::string_view("\xEF\xBB{}"), std::string_view("{\"id\":1} {}"),
          std::string_view("{\"id\":\"\xed\xa0\x80\"}"), std::string_view("{\"id\":1e400}"),
          std::string_view("{\"id\":\"\\ud800\"}")}) {
        EXPECT_EQ(handle(body),
                  error_reply("null", -32700, "Could not parse the JSON-RPC message."))
            << body;
    }
}

TEST_F(HandlerTest, AnOwnedBodyIsReleasedAndAnsweredAlike) {
    ASSERT_NE(handle(initialize_body()).find("\"result\""), std::string::npos);
    // An unknown name as long as a frame, written with escapes, shows its first 256 characters.
    std::string name;
    // 100,000 escapes of six bytes each make a name of 600,000 bytes, far beyond the echo limit.
    for (int i = 0; i < 100'000; ++i) {
        name += R"(\u00e9)";
    }
    // Decodes the first 256 escapes, which is what the unknown-method reply should show before its
    // ellipsis.
    const std::string shown = *parse_json_text("\"" + name.substr(0, 6 * 256) + "\"");
    for (std::string body :
         {std::string(R"({"id":3,"method":"workflow/getState","params":{"x":["a","b"]}})"),
          R"({"id":4,"params":[1,2],"method":")" + name + "\"}",
          std::string(R"({"id":5,"method":"workflow/compare","params":{"currentSelection":7}})"),
          std::string(R"({"id":6,"method":7})"), std::string("{\"id\":7")}) {
        // The by-view reply is taken first, because the next call moves the body away.
        const std::string by_view = handle(body);
        const auto reply = handle_message(context_, std::move(body));
        EXPECT_EQ(reply ? to_compact_json(*reply) : "none", by_view);
        EXPECT_TRUE(body.empty()); // NOLINT(bugprone-use-after-move): the handler released it
    }
    EXPECT_EQ(handle(R"({"id":4,"method":")" + name + "\"}"),
              error_reply("4", -32601, "Unknown method: " + shown + "\u2026"));
}

TEST_F(HandlerTest, NotificationsAreCarriedOutWithoutReply) {
    EXPECT_EQ(handle(R"({"method":"workflow/getState"})"), "none");
    // An initialize notification with another protocol version and no workspace root gets no
    // reply.
    EXPECT_EQ(handle(R"({"method":"initialize","params":{"protocolVersion":40}})"), "none");
    // Envelope errors are answered even for a notification.
    EXPECT_EQ(handle(R"({"method":1})"),
              error_reply("null", -32600, "The request is missing the method field."));
    EXPECT_EQ(handle("{"), error_reply("null", -32700, "Could not parse the JSON-RPC message."));
    // An initialize sent as a notification still initializes.
    Json body = *parse_json_text(initialize_body());
    body.erase("id");
    EXPECT_EQ(handle(to_compact_json(body)), "none");
    EXPECT_TRUE(std::holds_alternative<Initialized>(context_.life_state));
}

TEST_F(HandlerTest, AbortsBecomeInternalErrorsAndTheServerGoesOn) {
    factory_aborts_ = true;
    EXPECT_EQ(handle(initialize_body(1)),
              error_reply("1", -32603, "The server encountered an internal error."));
    // A failed factory leaves NotInitialized, so the next initialize with factory_aborts_ cleared
    // succeeds.
    EXPECT_TRUE(std::holds_alternative<NotInitialized>(context_.life_state));

    factory_aborts_ = false;
    ASSERT_NE(handle(initialize_body(2)).find("\"result\""), std::string::npos);
    EXPECT_EQ(
        handle(
            R"({"id":3,"method":"workflow/inspectGitRepo","params":{"path":"/abort-with-text"}})"),
        error_reply("3", -32603, "sanitized(token=abc)"));
    EXPECT_EQ(
        handle(R"({"id":4,"method":"workflow/inspectGitRepo","params":{"path":"/abort-bare"}})"),
        error_reply("4", -32603, "The server encountered an internal error."));
    // An abort during a notification is swallowed: no reply is produced.
    EXPECT_EQ(
        handle(R"({"method":"workflow/inspectGitRepo","params":{"path":"/abort-with-text"}})"),
        "none");
    // The lock released by the abort is usable again.
    EXPECT_EQ(handle(R"({"id":5,"method":"workflow/getState","params":7})"),
              fmt::format(R"({{"jsonrpc":"2.0","id":5,"result":{}}})", kInitialState));
}

TEST_F(HandlerTest, ProgressReachesTheClientOnlyWhenAsked) {
    for (const bool asked : {false, true}) {
        Json body = *parse_json_text(initialize_body());
        // Only the boolean true counts as asking for progress. The string "true" is treated as not
        // asked, and the reply reports false.
        body["params"]["capabilities"] =
            Json::object({{"progress", asked ? Json(true) : Json("true")}});
        const Json result = parse_json_text(handle(to_compact_json(body)))->at("result");
        EXPECT_EQ(result["capabilities"]["progress"], asked);
        const auto& progress =
            std::get<Initialized>(context_.life_state).workflow->ports().progress;
        EXPECT_EQ(progress->sink() != nullptr, asked);
        // Reports a stage under operation 3. A notification reaches the queue only when a sink was
        // wired, so receive is only called when asked.
        progress->set_operation_id(3);
        report_progress(*progress, ProgressStage::ListingOrgs);
        if (asked) {
            const auto message = queue_.second.receive();
            ASSERT_TRUE(message.has_value());
            EXPECT_EQ(message->tree()["method"], "workflow/progress");
            EXPECT_EQ(message->tree()["params"]["stage"], "listingOrgs");
        }
        // Shuts down and resets the state so the second iteration can initialize again in the same
        // fixture.
        shut_down_server(context_);
        context_.life_state = NotInitialized{};
    }
}

TEST_F(HandlerTest, InitializeWiresTheWorkersAndStopsThemInShutdownOrder) {
    ASSERT_NE(handle(initialize_body()).find("\"result\""), std::string::npos);
    const Initialized& state = std::get<Initialized>(context_.life_state);
    const WorkflowPorts& parts = state.workflow->ports();
    EXPECT_EQ(parts.ui_dispatcher, state.ui_dispatcher);
    EXPECT_EQ(parts.background_executor, state.background_executor);
    EXPECT_EQ(parts.cleanup_executor, state.cleanup_executor);
    EXPECT_EQ(parts.secondary_executor, state.secondary_executor);
    EXPECT_EQ(parts.session_log, state.session_logger);
    // The test thread is not the UI thread.
    EXPECT_FALSE(parts.ui_thread_check());

    std::mutex mutex;
    std::vector<std::string> stopped;
    bool on_ui_thread = false;
    bool on_other_thread = true;
    const auto gate = [&](const std::shared_ptr<WorkerThread>& worker, std::string name) {
        // Holds the worker until it refuses jobs, that is until its stop has begun; the stop
        // waits for this job, so the records come in the order of the stops.
        ASSERT_FALSE(queue_worker_job(*worker, [&, raw = worker.get(), name] {
                         {
                             std::lock_guard lock(mutex);
                             if (name == "ui") {
                                 on_ui_thread = parts.ui_thread_check();
                             } else if (name == "cleanup") {
                                 on_other_thread = parts.ui_thread_check();
                             }
                         }
                         while (!queue_worker_job(*raw, [] {}).has_value()) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         }
                         std::lock_guard lock(mutex);
                         stopped.push_back(name);
                     }).has_value());
    };
    gate(state.ui_dispatcher, "ui");
    gate(state.background_executor, "background");
    gate(state.cleanup_executor, "cleanup");
    gate(state.secondary_executor, "secondary");

    // shut_down_server replaces life_state, which invalidates the state reference. The workflow
    // pointer is therefore copied before the call, so it can be checked afterwards.
    const auto workflow = state.workflow;
    EXPECT_EQ(to_compact_json(shut_down_server(context_)), "{}");
    EXPECT_TRUE(StateLock(*workflow)->closed);
    // Each gate records its name only after its worker's stop has begun. This order is therefore
    // the order in which shut_down_server stops the workers.
    EXPECT_EQ(stopped, (std::vector<std::string>{"background", "secondary", "ui", "cleanup"}));
    // The job on the UI dispatcher saw ui_thread_check true, while the job on the cleanup executor
    // saw it false.
    EXPECT_TRUE(on_ui_thread);
    EXPECT_FALSE(on_other_thread);
}

} // namespace
} // namespace wrenfold
