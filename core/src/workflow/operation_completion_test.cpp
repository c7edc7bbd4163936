/*
 * Tests operation completion through WorkflowHarness. Each test begins an operation, completes or
 * refuses it, lets the queued jobs run with settle, and then reads the published state, the
 * session log or the fake workspace. Covered are the message and details for each error kind, the
 * sanitiser's length limit, the selection flag, session release off the test thread, completion
 * after close, executor refusals, and how abort payloads convert to errors.
 */
#include "workflow/operation_completion.h"

#include "abort.h"
#include "support/workflow_harness.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

using testing::as_error;
using testing::FakeWorkspace;
using testing::make_session;
using testing::WorkflowHarness;

// The refresh text expected when the failing error carries the alias "dev".
const std::string kRefreshText =
    "The Salesforce session for the org 'dev' could not be refreshed: its stored authorization "
    "may no longer be valid. Use the + button next to the Source or Target dropdown to sign in "
    "again, then retry.";
const std::string kNoAuthText =
    "No local authorization was found for the org 'dev'. Use the + button next to the Source or "
    "Target dropdown to sign in again, then retry.";
// The no-authorization text expected when the error carries no detail.
const std::string kNoAuthNoAliasText =
    "No local authorization was found for the Salesforce org used by this operation. Use the + "
    "button next to the Source or Target dropdown to sign in again, then retry.";

// Builds the AppError directly, so the messages stay exactly as given, including an empty list.
AppError error_of(ErrorKind kind, std::vector<std::string> messages,
                  std::optional<std::string> detail = std::nullopt) {
    return AppError{std::move(messages), std::move(detail), kind};
}

// Runs the failure completion of a current operation and returns the screen it published.
const ErrorScreen fail_current(WorkflowHarness& h, OperationKind kind, AppError error) {
    // end_comparison is true and take_pending is false; settle runs the completion that was posted
    // to the UI dispatcher.
    auto op = begin_operation(h.workflow, kind, true, false);
    EXPECT_TRUE(op);
    complete_operation(h.workflow, op->operation_id, std::move(error));
    h.settle();
    const auto reading = get_state(*h.workflow);
    // No operation name in the reading means the operation has ended.
    EXPECT_FALSE(reading.operation_name);
    const ErrorScreen* screen = as_error(reading.snapshot);
    EXPECT_TRUE(screen);
    // A default screen lets the case's EXPECTs fail instead of dereferencing null.
    return screen ? *screen : ErrorScreen{};
}

TEST(FailureCompletion, MessageAndDetailsByKind) {
    struct Case {
        std::string name;
        AppError error;
        std::string message;
        std::optional<std::string> details;
    };
    const std::string cli_text =
        "Salesforce CLI is unavailable or incompatible. Install or update Salesforce CLI, make "
        "sure sf is on the IDE PATH, then retry.";
    // In these cases, a Cancelled error with one message has no details. A Validation error with
    // no messages shows an empty message with details "Validation". Marker matching is
    // case-sensitive.
    const Case cases[] = {
        {"cancelled, one message", error_of(ErrorKind::Cancelled, {"stop"}), "Operation cancelled.",
         std::nullopt},
        {"cancelled, two messages", error_of(ErrorKind::Cancelled, {"stop", "cleanup failed"}),
         "Operation cancelled.", "stop\ncleanup failed"},
        {"prerequisite", error_of(ErrorKind::Prerequisite, {"sf not found"}), cli_text,
         "sf not found"},
        {"validation", error_of(ErrorKind::Validation, {"Pick one. secret=abc", "more"}),
         "Pick one. secret=\"[REDACTED]\"", "Pick one. secret=\"[REDACTED]\"\nmore"},
        {"validation without messages", error_of(ErrorKind::Validation, {}), "", "Validation"},
        {"operation", error_of(ErrorKind::Operation, {"exit 1"}), "Salesforce operation failed.",
         "exit 1"},
        {"no local authorization",
         error_of(ErrorKind::Operation, {"NamedOrgNotFoundError: x"}, "dev"), kNoAuthText,
         "NamedOrgNotFoundError: x"},
        {"refresh list searched first",
         error_of(ErrorKind::Operation, {"NamedOrgNotFoundError", "RefreshTokenAuthError"}, "dev"),
         kRefreshText, "NamedOrgNotFoundError\nRefreshTokenAuthError"},
        {"marker without alias",
         error_of(ErrorKind::Operation, {"No authorization information found for dev"}),
         kNoAuthNoAliasText, "No authorization information found for dev"},
        // An expired session needs a new sign-in; it is searched after the other refresh markers,
        // and like them before the no-authorization list.
        {"expired session",
         error_of(ErrorKind::Operation,
                  {"Salesforce CLI org list metadata command failed (exit code 1, status 1, timed "
                   "out: false). CLI details: INVALID_SESSION_ID: Session expired or invalid"},
                  "dev"),
         kRefreshText,
         "Salesforce CLI org list metadata command failed (exit code 1, status 1, timed out: "
         "false). CLI details: INVALID_SESSION_ID: Session expired or invalid"},
        {"expired session before no authorization",
         error_of(ErrorKind::Operation, {"NamedOrgNotFoundError", "INVALID_SESSION_ID"}, "dev"),
         kRefreshText, "NamedOrgNotFoundError\nINVALID_SESSION_ID"},
        {"markers are case-sensitive", error_of(ErrorKind::Operation, {"namedorgnotfounderror"}),
         "Salesforce operation failed.", "namedorgnotfounderror"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case keeps each case's log events separate.
        WorkflowHarness h;
        const ErrorScreen screen = fail_current(h, OperationKind::LoadOrgs, c.error);
        EXPECT_EQ(screen.message, c.message);
        EXPECT_EQ(screen.details, c.details);
        // The unlogged screen message must agree with the one the completion published.
        EXPECT_EQ(failure_screen_message(*h.workflow, c.error), c.message);
        // The failure is logged (sanitised) exactly when details were made.
        const auto events = h.log_events();
        // A "failure" entry is logged exactly when details exist, and there is one
        // "operationFinished" entry in every case.
        EXPECT_EQ(std::count(events.begin(), events.end(), "failure"), c.details ? 1 : 0);
        EXPECT_EQ(std::count(events.begin(), events.end(), "operationFinished"), 1);
    }
}

TEST(FailureCompletion, DetailsAreCutToTheSanitiserLimit) {
    WorkflowHarness h;
    // The text is 14 characters plus 70000, which is over the limit. The expected result is cut to
    // 65536 characters, with the secret redacted first.
    std::string long_text = "secret=hidden\n" + std::string(70000, 'x');
    const ErrorScreen screen =
        fail_current(h, OperationKind::LoadOrgs, error_of(ErrorKind::Operation, {long_text}));
    ASSERT_TRUE(screen.details);
    EXPECT_EQ(screen.details->size(), 65536U);
    EXPECT_TRUE(screen.details->starts_with("secret=\"[REDACTED]\"\n"));
    EXPECT_EQ(screen.details->find("hidden"), std::string::npos);
    // The session log must not contain the secret either.
    for (const std::string& line : h.sink->lines()) {
        EXPECT_EQ(line.find("hidden"), std::string::npos);
    }
}

TEST(FailureCompletion, OnlyAFailedListingMarksTheSelection) {
    // A failed Compare leaves selection_incomplete false; only LoadComponents sets it.
    for (OperationKind kind : {OperationKind::LoadComponents, OperationKind::Compare}) {
        WorkflowHarness h;
        fail_current(h, kind, make_app_error(ErrorKind::Operation, "x"));
        StateLock state(*h.workflow);
        EXPECT_EQ(state->selection_incomplete, kind == OperationKind::LoadComponents);
    }
}

TEST(FailureCompletion, ReleasesTheFailedSessionForRemoval) {
    WorkflowHarness h;
    auto op = begin_operation(h.workflow, OperationKind::Compare, true, false);
    ASSERT_TRUE(op);
    auto workspace = std::make_shared<FakeWorkspace>();
    auto session = make_session(4, workspace);
    {
        StateLock state(*h.workflow);
        // The session is set as running by hand so that the completion has something to release.
        state->running_session = session;
    }
    complete_operation(h.workflow, op->operation_id, make_app_error(ErrorKind::Operation, "x"),
                       session);
    // Dropping the test's reference leaves the workflow and the cleanup job holding the last ones;
    // the removal must then run on a thread other than this one.
    session.reset();
    h.settle();
    {
        StateLock state(*h.workflow);
        EXPECT_FALSE(state->running_session);
    }
    EXPECT_TRUE(workspace->removed());
    for (auto id : workspace->threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(FailureCompletion, AfterCloseChangesNothing) {
    WorkflowHarness h;
    auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    const SharedSnapshot before = get_state(*h.workflow).snapshot;
    // Closing first makes the completion stale, so the snapshot must stay identical.
    close_workflow(h.workflow);
    complete_operation(h.workflow, op->operation_id, make_app_error(ErrorKind::Operation, "x"));
    h.settle();
    EXPECT_EQ(get_state(*h.workflow).snapshot, before);
}

TEST(ExecutorRefusals, RejectedBodiesFailWithTheirTexts) {
    for (std::string_view text : {kTaskRejectedText, kQuickDeployRejectedText}) {
        WorkflowHarness h;
        // A stopped worker makes the background executor refuse the body.
        stop_worker(*h.background);
        auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
        ASSERT_TRUE(op);
        submit_operation_body(
            h.workflow, op->operation_id, [] {}, text);
        h.settle();
        const ErrorScreen* screen = as_error(get_state(*h.workflow).snapshot);
        ASSERT_TRUE(screen);
        // The refusal text contains no marker, so the message is the generic text and the details
        // are the refusal text.
        EXPECT_EQ(screen->message, "Salesforce operation failed.");
        EXPECT_EQ(screen->details, std::string(text));
    }
}

TEST(ExecutorRefusals, RejectedDeploymentRemovesTheWorkspaceAtOnce) {
    for (int failures : {0, 1}) {
        WorkflowHarness h;
        // The workspace fails its first `failures` removals with "disk is read-only".
        auto workspace = std::make_shared<FakeWorkspace>(failures, "disk is read-only");
        auto session = make_session(5, workspace);
        auto op = begin_operation(h.workflow, OperationKind::MatchFls, false, false);
        ASSERT_TRUE(op);
        fail_rejected_deployment(h.workflow, op->operation_id, session);
        EXPECT_EQ(workspace->attempts(), 1); // on this thread, before the failure is posted
        h.settle();
        const ErrorScreen* screen = as_error(get_state(*h.workflow).snapshot);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->message, "Salesforce operation failed.");
        EXPECT_EQ(screen->details, failures ? "Background executor rejected the deployment.\n"
                                              "disk is read-only"
                                            : "Background executor rejected the deployment.");
        StateLock state(*h.workflow);
        // A failed removal is requeued as one pending cleanup.
        EXPECT_EQ(state->pending_cleanups.size(), static_cast<std::size_t>(failures));
    }
}

TEST(ExecutorRefusals, RefusedCompletionEndsTheOperationUndelivered) {
    WorkflowHarness h;
    auto op = begin_operation(h.workflow, OperationKind::Compare, true, false);
    ASSERT_TRUE(op);
    // Settling first means the delivery from begin_operation is already counted in `delivered`.
    h.settle();
    const std::size_t delivered = h.listener->deliveries().size();
    auto workspace = std::make_shared<FakeWorkspace>();
    // A stopped UI worker makes the dispatcher refuse the completion.
    stop_worker(*h.ui);
    complete_operation(h.workflow, op->operation_id, make_app_error(ErrorKind::Operation, "x"),
                       make_session(6, workspace));
    h.settle();
    const auto reading = get_state(*h.workflow);
    ASSERT_TRUE(as_error(reading.snapshot));
    EXPECT_EQ(as_error(reading.snapshot)->message,
              "Could not publish workflow completion on the UI dispatcher.");
    EXPECT_FALSE(as_error(reading.snapshot)->details);
    EXPECT_FALSE(reading.operation_name);
    EXPECT_FALSE(h.cache->is_on());
    // No new delivery is made, yet the state, the cache and the workspace all show that the
    // operation ended.
    EXPECT_EQ(h.listener->deliveries().size(), delivered);
    EXPECT_TRUE(workspace->removed());
}

TEST(AbortPayloads, BecomeOperationErrors) {
    const AppError own = error_of(ErrorKind::Validation, {"kept"}, "alias");
    EXPECT_EQ(app_error_from_abort(std::make_exception_ptr(own)), own);
    EXPECT_EQ(app_error_from_abort(std::make_exception_ptr(Abort("index out of range"))),
              make_app_error(ErrorKind::Operation, "index out of range"));
    EXPECT_EQ(app_error_from_abort(std::make_exception_ptr(std::string("owned"))),
              make_app_error(ErrorKind::Operation, "owned"));
    EXPECT_EQ(app_error_from_abort(std::make_exception_ptr("borrowed")),
              make_app_error(ErrorKind::Operation, "borrowed"));
    // A blank string payload yields an error with no messages.
    const AppError blank = app_error_from_abort(std::make_exception_ptr(std::string("  ")));
    EXPECT_TRUE(blank.messages.empty());
    // An Abort without text falls through to the generic text.
    EXPECT_EQ(app_error_from_abort(std::make_exception_ptr(Abort())),
              make_app_error(ErrorKind::Operation, "Salesforce operation failed."));
    EXPECT_EQ(app_error_from_abort(std::make_exception_ptr(42)),
              make_app_error(ErrorKind::Operation, "Salesforce operation failed."));
}

} // namespace
} // namespace wrenfold
