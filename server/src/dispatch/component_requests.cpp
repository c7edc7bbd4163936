#include "dispatch/component_requests.h"

#include <algorithm>
#include <utility>

#include "dispatch/request_params.h"

namespace wrenfold {
namespace {

constexpr std::string_view kNoActiveSession =
    "There is no active comparison session for this request.";
constexpr std::string_view kNotInComparison =
    "The requested component is not part of the active comparison.";
constexpr std::string_view kNotViewable = "Viewing this metadata type is not supported yet.";

std::unexpected<JsonRpcError> server_error(std::string_view message) {
    return std::unexpected(JsonRpcError{kServerError, std::string(message), std::nullopt});
}

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// The session of a screen that shows a comparison's documents; the test and target health
// screens carry a session too, but show no documents.
std::shared_ptr<ComparisonSession> viewable_session(const WorkflowSnapshot& snapshot) {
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

enum class SourceReadFailure { NotInComparison, NotViewable };

// STAND-IN for the component source reader of the git subsystem, which reads the documents from
// the session's workspace: it answers from the session's rows only, so that a component outside
// the comparison is refused with the right sentence and every other one is not viewable yet.
std::expected<ComponentSourceView, SourceReadFailure>
read_component_source_stand_in(ComparisonSession& session, const ComponentKey& key) {
    const auto rows = collect_rows_locked(session);
    const bool known = std::any_of(rows.begin(), rows.end(),
                                   [&](const ComparisonRow& row) { return row.key == key; });
    return std::unexpected(known ? SourceReadFailure::NotViewable
                                 : SourceReadFailure::NotInComparison);
}

} // namespace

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

std::expected<Json, JsonRpcError> component_source_request(Workflow& workflow, const Json& params) {
    auto request = read_component_request(params);
    if (!request) {
        return std::unexpected(std::move(request.error()));
    }
    const SharedSnapshot snapshot = workflow.component_source();
    const auto session = snapshot ? viewable_session(*snapshot) : nullptr;
    if (!session || session->id() != request->session_id) {
        return server_error(kNoActiveSession);
    }
    auto view = read_component_source_stand_in(*session, request->key);
    if (!view) {
        return server_error(view.error() == SourceReadFailure::NotViewable ? kNotViewable
                                                                           : kNotInComparison);
    }
    return encode_component_source_view(*view);
}

std::int64_t component_edit_error_code(const ComponentEditError& error) {
    switch (error.kind) {
    case ComponentEditError::Kind::NotWholeDocument:
    case ComponentEditError::Kind::NotDeployable:
    case ComponentEditError::Kind::TooLong:
    case ComponentEditError::Kind::UnsafePath:
        return kInvalidParams;
    default:
        return kServerError;
    }
}

std::expected<Json, JsonRpcError> set_component_body_request(Workflow& workflow,
                                                             const Json& params) {
    auto request = read_component_request(params);
    if (!request) {
        return std::unexpected(std::move(request.error()));
    }
    auto body = read_component_body(params);
    if (!body) {
        return std::unexpected(std::move(body.error()));
    }
    const ComponentBodyAnswer answer =
        workflow.set_component_body(request->session_id, std::move(request->key), std::move(*body));
    if (!answer) {
        return server_error(kNoActiveSession);
    }
    if (!*answer) {
        const ComponentEditError& error = answer->error();
        return std::unexpected(
            JsonRpcError{component_edit_error_code(error), error.text(), std::nullopt});
    }
    Json reply = Json::object();
    reply["edited"] = answer->value();
    return reply;
}

} // namespace wrenfold
