/*
 * Maps JSON-RPC method names to handlers that read their parameters up front and return a Call
 * that runs the workflow later. dispatch_method scans kMethods for the name. If a reader refuses,
 * the handler returns that refusal and the caller's params_read callback is never run. Otherwise
 * params_read runs and then the Call does, so the request body may be released between reading and
 * running. "workflow/getState" gets a second entry point that answers from a KeptStateReply.
 * Unknown names are answered with a truncated echo.
 */
#include "dispatch/method_dispatch.h"

#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "dispatch/component_requests.h"
#include "dispatch/message_handler.h"
#include "dispatch/request_params.h"
#include "dispatch/state_reply.h"
#include "domain/unicode_text.h"
#include "git/repository_path.h"

namespace wrenfold {
namespace {

using Reply = std::expected<WireJson, JsonRpcError>;
// What a method does once its parameters are read. It holds them by value, so the request they
// were read from may be released before the workflow is called.
using Call = std::move_only_function<Reply()>;
using Prepared = std::expected<Call, JsonRpcError>;
using Handler = Prepared (*)(Workflow&, SessionLogger&, JsonView);

// Turns a reader's value into the next step, or passes its refusal on.
#define WRENFOLD_READ(variable, expression)                                                        \
    auto variable = (expression);                                                                  \
    if (!variable) {                                                                               \
        return std::unexpected(std::move(variable.error()));                                       \
    }

// Turns a workflow write into a reply. Success gives {member: true}, for example {"written":true}.
// A refusal string becomes a kServerError with that text and no data.
Reply written_or_refused(std::expected<void, std::string> answer, std::string_view member) {
    if (!answer) {
        return std::unexpected(JsonRpcError{kServerError, std::move(answer.error()), std::nullopt});
    }
    Json reply = Json::object();
    reply[member] = true;
    return reply;
}

// Normalized against the home directory when the Call runs, not when the parameter is read.
std::string repository_path(const std::string& text) {
    return normalize_repository_path(text, home_directory());
}

// Methods that read no parameter cannot be refused at preparation; the Call captures only the
// workflow reference.
Prepared load_orgs(Workflow& workflow, SessionLogger&, JsonView) {
    return [&workflow]() -> Reply { return operation_id_reply(workflow.load_orgs()); };
}

Prepared new_comparison(Workflow& workflow, SessionLogger&, JsonView) {
    return [&workflow]() -> Reply { return operation_id_reply(workflow.new_comparison()); };
}

Prepared select_source(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(endpoint, read_endpoint(params, home_directory()));
    return [&workflow, endpoint = std::move(*endpoint)]() mutable -> Reply {
        return operation_id_reply(workflow.select_source(std::move(endpoint)));
    };
}

// The workflow starts no operation here, so the reply is {"operationId":null}.
Prepared select_target(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(endpoint, read_endpoint(params, home_directory()));
    return [&workflow, endpoint = std::move(*endpoint)]() mutable -> Reply {
        workflow.select_target(std::move(endpoint));
        return operation_id_reply(std::nullopt);
    };
}

// Readers run in order, so when both parameters are bad the type's error is the one returned.
Prepared select_metadata_type(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(type, read_selectable_metadata_type(params));
    WRENFOLD_READ(selection, read_current_selection(params));
    return [&workflow, type = *type, selection = std::move(*selection)]() mutable -> Reply {
        return operation_id_reply(workflow.select_metadata_type(type, std::move(selection)));
    };
}

// Any of the four reads can refuse; when all succeed they are bundled into one CompareOptions
// moved into the Call.
Prepared compare(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(selection, read_current_selection(params));
    WRENFOLD_READ(layout_mode, read_layout_mode(params));
    WRENFOLD_READ(allow_best_effort, read_optional_flag(params, "allowBestEffortOnProduction"));
    WRENFOLD_READ(retry_alone, read_optional_flag(params, "retryUnexpectedErrorsAlone"));
    return
        [&workflow, options = CompareOptions{std::move(*selection), *layout_mode,
                                             *allow_best_effort, *retry_alone}]() mutable -> Reply {
            return operation_id_reply(workflow.compare(std::move(options)));
        };
}

Prepared back(Workflow& workflow, SessionLogger&, JsonView) {
    return [&workflow]() -> Reply { return operation_id_reply(workflow.back()); };
}

Prepared back_to_review(Workflow& workflow, SessionLogger&, JsonView) {
    return [&workflow]() -> Reply {
        workflow.back_to_review();
        return operation_id_reply(std::nullopt);
    };
}

// deployMode is optional; when absent this method uses BestEffort. confirm_fls_containers instead
// passes the optional through unchanged.
Prepared deploy(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(selected, read_component_keys(params));
    WRENFOLD_READ(fls_mode, read_fls_mode(params));
    WRENFOLD_READ(deploy_mode, read_deploy_mode(params));
    return [&workflow, selected = std::move(*selected), fls_mode = *fls_mode,
            deploy_mode = deploy_mode->value_or(DeployMode::BestEffort)]() mutable -> Reply {
        return operation_id_reply(workflow.deploy(std::move(selected), fls_mode, deploy_mode));
    };
}

Prepared confirm_target_health(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(decision, read_target_health_decision(params));
    return [&workflow, decision = std::move(*decision)]() mutable -> Reply {
        return operation_id_reply(workflow.confirm_target_health(std::move(decision)));
    };
}

Prepared confirm_tests(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(confirmed, read_confirm_tests_params(params));
    return [&workflow, confirmed = std::move(*confirmed)]() mutable -> Reply {
        return operation_id_reply(workflow.confirm_tests(
            confirmed.session_id, std::move(confirmed.tests), confirmed.deploy_mode));
    };
}

Prepared confirm_fls_containers(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(containers, read_containers(params));
    WRENFOLD_READ(deploy_mode, read_deploy_mode(params));
    return [&workflow, containers = std::move(*containers),
            deploy_mode = *deploy_mode]() mutable -> Reply {
        return operation_id_reply(
            workflow.confirm_fls_containers(std::move(containers), deploy_mode));
    };
}

Prepared quick_deploy(Workflow& workflow, SessionLogger&, JsonView) {
    return [&workflow]() -> Reply { return operation_id_reply(workflow.quick_deploy()); };
}

// read_operation_id returns a plain value, so cancel never refuses at preparation. The reply is
// {"cancelled": <result of workflow.cancel>}.
Prepared cancel(Workflow& workflow, SessionLogger&, JsonView params) {
    return [&workflow, operation_id = read_operation_id(params)]() -> Reply {
        Json reply = Json::object();
        reply["cancelled"] = workflow.cancel(operation_id);
        return reply;
    };
}

Prepared get_state(Workflow& workflow, SessionLogger&, JsonView) {
    // The state goes out as the text its encoder writes; it is never built as a tree, and the
    // reply's envelope is written beside it rather than around a copy.
    return [&workflow]() -> Reply {
        return WireJson::shared_text(encode_state_reply(workflow.get_state()));
    };
}

// The reply is the logger's settings after the change, in the same form that initialize reports
// under "log".
Prepared set_log_level(Workflow&, SessionLogger& logger, JsonView params) {
    WRENFOLD_READ(level, read_log_level_param(params));
    return [&logger, level = *level]() -> Reply {
        set_session_log_level(logger, level);
        return encode_log_settings(logger);
    };
}

Prepared import_session(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(path, read_string_param(params, "path"));
    return [&workflow, path = std::move(*path)]() mutable -> Reply {
        return operation_id_reply(workflow.import_session(std::move(path)));
    };
}

Prepared export_session(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(request, read_session_export_request(params));
    return [&workflow, request = std::move(*request)]() mutable -> Reply {
        return written_or_refused(workflow.export_session(std::move(request)), "written");
    };
}

Prepared import_manifest(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(path, read_string_param(params, "path"));
    return [&workflow, path = std::move(*path)]() mutable -> Reply {
        return operation_id_reply(workflow.import_manifest(std::move(path)));
    };
}

Prepared export_manifest(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(request, read_manifest_export_request(params));
    return [&workflow, request = std::move(*request)]() mutable -> Reply {
        return written_or_refused(
            workflow.export_manifest(std::move(request.path), std::move(request.current_selection)),
            "written");
    };
}

// A successful clear answers {"cleared":true}.
Prepared clear_manifest(Workflow& workflow, SessionLogger&, JsonView) {
    return
        [&workflow]() -> Reply { return written_or_refused(workflow.clear_manifest(), "cleared"); };
}

// Reads side, then alias, then instanceUrl; the first refusal is returned.
Prepared create_org_alias(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(side, read_endpoint_side(params));
    WRENFOLD_READ(alias, read_string_param(params, "alias"));
    WRENFOLD_READ(instance_url, read_string_param(params, "instanceUrl"));
    return [&workflow, side = *side, alias = std::move(*alias),
            instance_url = std::move(*instance_url)]() mutable -> Reply {
        return operation_id_reply(
            workflow.create_org_alias(side, std::move(alias), std::move(instance_url)));
    };
}

// The reply is the workflow's own result rather than an operation id.
Prepared inspect_git_repo(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(path, read_string_param(params, "path"));
    return [&workflow, path = std::move(*path)]() -> Reply {
        return workflow.inspect_git_repo(repository_path(path));
    };
}

Prepared init_git_repo(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(path, read_string_param(params, "path"));
    return [&workflow, path = std::move(*path)]() -> Reply {
        return workflow.init_git_repo(repository_path(path));
    };
}

Prepared inspect_org_preparation(Workflow& workflow, SessionLogger&, JsonView) {
    return
        [&workflow]() -> Reply { return operation_id_reply(workflow.inspect_org_preparation()); };
}

Prepared apply_org_preparation(Workflow& workflow, SessionLogger&, JsonView) {
    return [&workflow]() -> Reply { return operation_id_reply(workflow.apply_org_preparation()); };
}

Prepared component_source(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(request, read_component_request(params));
    return [&workflow, request = std::move(*request)]() -> Reply {
        return component_source_request(workflow, request);
    };
}

Prepared set_component_body(Workflow& workflow, SessionLogger&, JsonView params) {
    WRENFOLD_READ(request, read_component_request(params));
    WRENFOLD_READ(body, read_component_body(params));
    return [&workflow, request = std::move(*request), body = std::move(*body)]() mutable -> Reply {
        return set_component_body_request(workflow, std::move(request), std::move(body));
    };
}

#undef WRENFOLD_READ

// Shared by the table and by the kept-state fast path, so both recognize the same name.
constexpr std::string_view kGetState = "workflow/getState";

struct Method {
    std::string_view name;
    Handler handler;
};

// Scanned linearly, first match wins, so each name must appear once. The array size must equal the
// number of entries, 28 here.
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
    {kGetState, get_state},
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

// For example, 7 gives {"operationId":7}, and nullopt gives {"operationId":null}.
Json operation_id_reply(std::optional<std::uint64_t> operation_id) {
    Json reply = Json::object();
    reply["operationId"] = operation_id ? Json(*operation_id) : Json(nullptr);
    return reply;
}

// Answers getState from kept_state, which reuses its encoded text while the state is unchanged.
// Every other name goes to the overload below.
std::expected<WireJson, JsonRpcError> dispatch_method(Workflow& workflow, SessionLogger& logger,
                                                      KeptStateReply& kept_state,
                                                      std::string_view method, JsonView params,
                                                      const std::function<void()>& params_read) {
    if (method == kGetState) {
        // It reads no parameter.
        if (params_read) {
            // Called even though nothing was read, so a caller waiting on params_read to release
            // the body is told in this path too.
            params_read();
        }
        return kept_state.reply(workflow.get_state());
    }
    return dispatch_method(workflow, logger, method, params, params_read);
}

// A handler's refusal returns before params_read, so the body is still held while its error is
// built. params_read may be empty and is checked before each call.
std::expected<WireJson, JsonRpcError> dispatch_method(Workflow& workflow, SessionLogger& logger,
                                                      std::string_view method, JsonView params,
                                                      const std::function<void()>& params_read) {
    for (const Method& entry : kMethods) {
        if (entry.name == method) {
            Prepared call = entry.handler(workflow, logger, params);
            if (!call) {
                return std::unexpected(std::move(call.error()));
            }
            if (params_read) {
                params_read();
            }
            // An Abort thrown while the Call runs is not caught here; the test shows it reaching
            // the reply as -32603.
            return (*call)();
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
