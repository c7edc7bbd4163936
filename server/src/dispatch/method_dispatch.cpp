#include "dispatch/method_dispatch.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "dispatch/component_requests.h"
#include "dispatch/message_handler.h"
#include "dispatch/request_params.h"
#include "domain/unicode_text.h"
#include "git/repository_path.h"
#include "protocol/state_encoding.h"

namespace wrenfold {
namespace {

using Reply = std::expected<WireJson, JsonRpcError>;
using Handler = Reply (*)(Workflow&, SessionLogger&, JsonView);

// Turns a reader's value into the next step, or passes its refusal on.
#define WRENFOLD_READ(variable, expression)                                                        \
    auto variable = (expression);                                                                  \
    if (!variable) {                                                                               \
        return std::unexpected(std::move(variable.error()));                                       \
    }

Reply written_or_refused(std::expected<void, std::string> answer, std::string_view member) {
    if (!answer) {
        return std::unexpected(JsonRpcError{kServerError, std::move(answer.error()), std::nullopt});
    }
    Json reply = Json::object();
    reply[member] = true;
    return reply;
}

std::string repository_path(const std::string& text) {
    return normalize_repository_path(text, home_directory());
}

Reply load_orgs(Workflow& workflow, SessionLogger&, JsonView) {
    return operation_id_reply(workflow.load_orgs());
}

Reply new_comparison(Workflow& workflow, SessionLogger&, JsonView) {
    return operation_id_reply(workflow.new_comparison());
}

Reply select_source(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(endpoint, read_endpoint(params, home_directory()));
    return operation_id_reply(workflow.select_source(std::move(*endpoint)));
}

Reply select_target(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(endpoint, read_endpoint(params, home_directory()));
    workflow.select_target(std::move(*endpoint));
    return operation_id_reply(std::nullopt);
}

Reply select_metadata_type(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(type, read_selectable_metadata_type(params));
    WRENFOLD_READ(selection, read_current_selection(params));
    return operation_id_reply(workflow.select_metadata_type(*type, std::move(*selection)));
}

Reply compare(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(selection, read_current_selection(params));
    WRENFOLD_READ(layout_mode, read_layout_mode(params));
    WRENFOLD_READ(allow_best_effort, read_optional_flag(params, "allowBestEffortOnProduction"));
    WRENFOLD_READ(retry_alone, read_optional_flag(params, "retryUnexpectedErrorsAlone"));
    return operation_id_reply(workflow.compare(
        CompareOptions{std::move(*selection), *layout_mode, *allow_best_effort, *retry_alone}));
}

Reply back(Workflow& workflow, SessionLogger&, JsonView) {
    return operation_id_reply(workflow.back());
}

Reply back_to_review(Workflow& workflow, SessionLogger&, JsonView) {
    workflow.back_to_review();
    return operation_id_reply(std::nullopt);
}

Reply deploy(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(selected, read_component_keys(params));
    WRENFOLD_READ(fls_mode, read_fls_mode(params));
    WRENFOLD_READ(deploy_mode, read_deploy_mode(params));
    return operation_id_reply(workflow.deploy(std::move(*selected), *fls_mode,
                                              deploy_mode->value_or(DeployMode::BestEffort)));
}

Reply confirm_target_health(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(decision, read_target_health_decision(params));
    return operation_id_reply(workflow.confirm_target_health(std::move(*decision)));
}

Reply confirm_tests(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(confirmed, read_confirm_tests_params(params));
    return operation_id_reply(workflow.confirm_tests(
        confirmed->session_id, std::move(confirmed->tests), confirmed->deploy_mode));
}

Reply confirm_fls_containers(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(containers, read_containers(params));
    WRENFOLD_READ(deploy_mode, read_deploy_mode(params));
    return operation_id_reply(
        workflow.confirm_fls_containers(std::move(*containers), *deploy_mode));
}

Reply quick_deploy(Workflow& workflow, SessionLogger&, JsonView) {
    return operation_id_reply(workflow.quick_deploy());
}

Reply cancel(Workflow& workflow, SessionLogger&, JsonView params) {
    Json reply = Json::object();
    reply["cancelled"] = workflow.cancel(read_operation_id(params));
    return reply;
}

Reply get_state(Workflow& workflow, SessionLogger&, JsonView) {
    const WorkflowStateReading reading = workflow.get_state();
    // The state goes out as the text its encoder writes; it is never built as a tree. Spare bytes
    // in front take the reply's envelope, so the state is written once and never copied.
    std::string reply(kEnvelopeRoom, ' ');
    reply += R"({"state":)";
    write_state_with_operation(reply, *reading.snapshot,
                               RunningOperation::of(reading.operation_id, reading.operation_name));
    // The second brace is taken back at once: it leaves room for the envelope's own.
    reply += "}}";
    reply.pop_back();
    return WireJson::compact_text_after_room(std::move(reply), kEnvelopeRoom);
}

Reply set_log_level(Workflow&, SessionLogger& logger, JsonView params) {
    WRENFOLD_READ(level, read_log_level_param(params));
    set_session_log_level(logger, *level);
    return encode_log_settings(logger);
}

Reply import_session(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(path, read_string_param(params, "path"));
    return operation_id_reply(workflow.import_session(std::move(*path)));
}

Reply export_session(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(request, read_session_export_request(params));
    return written_or_refused(workflow.export_session(std::move(*request)), "written");
}

Reply import_manifest(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(path, read_string_param(params, "path"));
    return operation_id_reply(workflow.import_manifest(std::move(*path)));
}

Reply export_manifest(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(request, read_manifest_export_request(params));
    return written_or_refused(
        workflow.export_manifest(std::move(request->path), std::move(request->current_selection)),
        "written");
}

Reply clear_manifest(Workflow& workflow, SessionLogger&, JsonView) {
    return written_or_refused(workflow.clear_manifest(), "cleared");
}

Reply create_org_alias(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(side, read_endpoint_side(params));
    WRENFOLD_READ(alias, read_string_param(params, "alias"));
    WRENFOLD_READ(instance_url, read_string_param(params, "instanceUrl"));
    return operation_id_reply(
        workflow.create_org_alias(*side, std::move(*alias), std::move(*instance_url)));
}

Reply inspect_git_repo(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(path, read_string_param(params, "path"));
    return workflow.inspect_git_repo(repository_path(*path));
}

Reply init_git_repo(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(path, read_string_param(params, "path"));
    return workflow.init_git_repo(repository_path(*path));
}

Reply inspect_org_preparation(Workflow& workflow, SessionLogger&, JsonView) {
    return operation_id_reply(workflow.inspect_org_preparation());
}

Reply apply_org_preparation(Workflow& workflow, SessionLogger&, JsonView) {
    return operation_id_reply(workflow.apply_org_preparation());
}

Reply component_source(Workflow& workflow, SessionLogger&, JsonView params) {
    return component_source_request(workflow, params);
}

Reply set_component_body(Workflow& workflow, SessionLogger&, JsonView params) {
    return set_component_body_request(workflow, params);
}

#undef WRENFOLD_READ

struct Method {
    std::string_view name;
    Handler handler;
};

constexpr std::array<Method, 28> kMethods{{
    {"workflow/loadOrgs", load_orgs},
    {"workflow/newComparison", new_comparison},
    {"workflow/selectSource", select_source},
    {"workflow/selectTarget", select_target},
    {"workflow/selectMetadataType", select_metadata_type},
    {"workflow/compare", compare},
    {"workflow/back", back},
    {"workflow/backToReview", back_to_review},
    {"workflow/deploy", deploy},
    {"workflow/confirmTargetHealth", confirm_target_health},
    {"workflow/confirmTests", confirm_tests},
    {"workflow/confirmFlsContainers", confirm_fls_containers},
    {"workflow/quickDeploy", quick_deploy},
    {"workflow/cancel", cancel},
    {"workflow/getState", get_state},
    {"workflow/setLogLevel", set_log_level},
    {"workflow/importSession", import_session},
    {"workflow/exportSession", export_session},
    {"workflow/importManifest", import_manifest},
    {"workflow/exportManifest", export_manifest},
    {"workflow/clearManifest", clear_manifest},
    {"workflow/createOrgAlias", create_org_alias},
    {"workflow/inspectGitRepo", inspect_git_repo},
    {"workflow/initGitRepo", init_git_repo},
    {"workflow/inspectOrgPreparation", inspect_org_preparation},
    {"workflow/applyOrgPreparation", apply_org_preparation},
    {"workflow/componentSource", component_source},
    {"workflow/setComponentBody", set_component_body},
}};

} // namespace

Json operation_id_reply(std::optional<std::uint64_t> operation_id) {
    Json reply = Json::object();
    reply["operationId"] = operation_id ? Json(*operation_id) : Json(nullptr);
    return reply;
}

std::expected<WireJson, JsonRpcError> dispatch_method(Workflow& workflow, SessionLogger& logger,
                                                      std::string_view method, JsonView params) {
    for (const Method& entry : kMethods) {
        if (entry.name == method) {
            return entry.handler(workflow, logger, params);
        }
    }
    // A name of any length is echoed, but only so much of it: the reply of a megabyte-long name
    // must not cost another megabyte.
    constexpr std::size_t kEchoedNameLimit = 256;
    const std::string_view shown = first_characters(method, kEchoedNameLimit);
    return std::unexpected(JsonRpcError{
        kMethodNotFound,
        fmt::format("Unknown method: {}{}", shown, shown.size() < method.size() ? "\u2026" : ""),
        std::nullopt});
}

} // namespace wrenfold
