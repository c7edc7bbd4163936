/*
 * Answers the two component requests. componentSource finds the comparison session of the screen
 * now shown and checks the request's session id. It then reads both sides' texts, using the file
 * of any edit held for the component, and encodes them as JSON. setComponentBody gives the new
 * body to the workflow and turns its two-level answer into a result or a JSON-RPC error. Every
 * failure is a JsonRpcError with no data member.
 */
#include "dispatch/component_requests.h"

#include <utility>

#include "app/comparison/component_edits.h"
#include "dispatch/request_params.h"
#include "git/component_source.h"

namespace wrenfold {
namespace {

constexpr std::string_view kNoActiveSession =
    "There is no active comparison session for this request.";

std::unexpected<JsonRpcError> server_failure(std::string_view message) {
    return std::unexpected(JsonRpcError{kServerError, std::string(message), std::nullopt});
}

// An absent text becomes null, so the reply always carries every member.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// The session of a screen that shows a comparison's documents; the test and target health
// screens carry a session too, but show no documents.
std::shared_ptr<ComparisonSession> viewable_session(const WorkflowSnapshot& snapshot) {
    // Only these three screens count. Any other screen, or none, gives null, which the request
    // reports as having no session.
    if (const auto* screen = std::get_if<ReviewingScreen>(&snapshot.screen)) {
        return screen->session;
    }
    if (const auto* screen = std::get_if<SelectingFlsContainersScreen>(&snapshot.screen)) {
        return screen->session;
    }
    if (const auto* screen = std::get_if<DeployingScreen>(&snapshot.screen)) {
        return screen->session;
    }
    return nullptr;
}

} // namespace

// Members go in the order the client reads them; the test compares the compact text in exactly
// this order.
Json encode_component_source_view(const ComponentSourceView& view) {
    Json reply = Json::object();
    reply["sourceText"] = optional_text(view.source_text);
    reply["targetText"] = optional_text(view.target_text);
    reply["sourceMetadataText"] = optional_text(view.source_metadata_text);
    reply["targetMetadataText"] = optional_text(view.target_metadata_text);
    reply["sourceLabel"] = view.source_label;
    reply["targetLabel"] = view.target_label;
    return reply;
}

std::expected<Json, JsonRpcError> component_source_request(Workflow& workflow,
                                                           const ComponentRequest& request) {
    // The snapshot can be empty before any screen has been published; that case is answered like a
    // missing session.
    const SharedSnapshot snapshot = workflow.component_source();
    const auto session = snapshot ? viewable_session(*snapshot) : nullptr;
    // An id from an earlier comparison gets the same text as no session at all, so a stale client
    // cannot reach the current one.
    if (!session || session->id() != request.session_id) {
        return server_failure(kNoActiveSession);
    }
    // The edit's file is looked up under the session's lock; the files are read without it.
    const auto edited_body_file = read_session_entry_locked(*session, request.key);
    // Rows, labels and both project folders all come from one session, so the texts and labels
    // shown always belong together; a read failure is passed on as a server error with its own
    // text.
    auto source = read_component_source(session->rows(), session_source_label(*session),
                                        session_target_label(*session), session->source_project(),
                                        session->target_project(), request.key, edited_body_file);
    if (!source) {
        return server_failure(source.error().text());
    }
    ComponentSourceView view;
    view.source_label = std::move(source->source_label);
    view.target_label = std::move(source->target_label);
    view.source_text = std::move(source->source_body);
    view.target_text = std::move(source->target_body);
    view.source_metadata_text = std::move(source->source_metadata);
    view.target_metadata_text = std::move(source->target_metadata);
    return encode_component_source_view(view);
}

// NotWholeDocument, NotDeployable, TooLong, UnsafePath and NotWellFormed give -32602. Every other
// kind, such as NotInComparison, NothingToReplace, SessionClosed or Failure, gives -32000.
std::int64_t component_edit_error_code(const ComponentEditError& error) {
    switch (error.kind) {
    case ComponentEditError::Kind::NotWholeDocument:
    case ComponentEditError::Kind::NotDeployable:
    case ComponentEditError::Kind::TooLong:
    case ComponentEditError::Kind::UnsafePath:
    case ComponentEditError::Kind::NotWellFormed:
        return kInvalidParams;
    default:
        return kServerError;
    }
}

std::expected<Json, JsonRpcError> set_component_body_request(Workflow& workflow,
                                                             ComponentRequest request,
                                                             std::optional<std::string> body) {
    // The outer answer is empty when no matching session can take the edit; the inner one holds
    // either whether an edit is now in place or why the edit was refused.
    const ComponentBodyAnswer answer =
        workflow.set_component_body(request.session_id, std::move(request.key), std::move(body));
    if (!answer) {
        return server_failure(kNoActiveSession);
    }
    if (!*answer) {
        const ComponentEditError& error = answer->error();
        return std::unexpected(
            JsonRpcError{component_edit_error_code(error), error.text(), std::nullopt});
    }
    Json reply = Json::object();
    // A null body withdraws the edit and answers false; a text answers true.
    reply["edited"] = answer->value();
    return reply;
}

} // namespace wrenfold
