#include "dispatch/request_params.h"

#include <utility>

#include <fmt/format.h>

#include "git/repository_path.h"

namespace wrenfold {
namespace {

std::unexpected<JsonRpcError> refuse(std::string message) {
    return std::unexpected(JsonRpcError{kInvalidParams, std::move(message), std::nullopt});
}

const std::string* as_string(const Json* value) {
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const std::string* non_empty_string(const Json* value) {
    const std::string* text = as_string(value);
    return text != nullptr && !text->empty() ? text : nullptr;
}

// Absent and null count the same where a member may be left out.
bool is_given(const Json* value) {
    return value != nullptr && !value->is_null();
}

constexpr std::string_view kSelectionName = "currentSelection";

} // namespace

const Json* param_member(const Json& params, std::string_view name) {
    if (!params.is_object()) {
        return nullptr;
    }
    const auto found = params.find(name);
    return found == params.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> as_non_negative_integer(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        return value->get<std::uint64_t>();
    }
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(signed_value);
}

ParamResult<std::string> read_string_param(const Json& params, std::string_view name) {
    const std::string* text = as_string(param_member(params, name));
    if (text == nullptr) {
        return refuse(fmt::format("Parameter '{}' must be a string.", name));
    }
    return *text;
}

ParamResult<std::set<std::string>> read_current_selection(const Json& params) {
    const Json* member = param_member(params, kSelectionName);
    if (member == nullptr || !member->is_array()) {
        return refuse(fmt::format("Parameter '{}' must be an array of strings.", kSelectionName));
    }
    std::set<std::string> selection;
    for (const Json& element : *member) {
        const std::string* name = as_string(&element);
        if (name == nullptr) {
            return refuse(fmt::format("Parameter '{}' must contain only strings.", kSelectionName));
        }
        selection.insert(*name);
    }
    return selection;
}

ParamResult<std::vector<std::string>> read_tests(const Json& params) {
    const Json* member = param_member(params, "tests");
    if (member == nullptr || !member->is_array()) {
        return refuse("Parameter 'tests' must be an array of strings.");
    }
    std::vector<std::string> tests;
    tests.reserve(member->size());
    for (const Json& element : *member) {
        const std::string* name = as_string(&element);
        if (name == nullptr) {
            return refuse("Parameter 'tests' must contain only strings.");
        }
        tests.push_back(*name);
    }
    return tests;
}

ParamResult<std::set<ComponentKey>> read_component_keys(const Json& params) {
    const Json* member = param_member(params, "selected");
    if (member == nullptr || !member->is_array()) {
        return refuse("Parameter 'selected' must be an array of component keys.");
    }
    std::set<ComponentKey> keys;
    for (const Json& element : *member) {
        const std::string* type_id = as_string(param_member(element, "metadataType"));
        const std::string* name = as_string(param_member(element, "name"));
        const auto type = type_id != nullptr ? metadata_type_from_id(*type_id) : std::nullopt;
        if (!type || name == nullptr) {
            return refuse(
                "Each 'selected' entry must have a known 'metadataType' and a 'name' string.");
        }
        keys.insert(ComponentKey{*type, *name});
    }
    return keys;
}

ParamResult<FlsMode> read_fls_mode(const Json& params) {
    const std::string* word = as_string(param_member(params, "flsMode"));
    if (word != nullptr) {
        if (*word == "NONE") {
            return FlsMode::None;
        }
        if (*word == "ADDITIVE") {
            return FlsMode::Additive;
        }
        if (*word == "ALL") {
            return FlsMode::All;
        }
    }
    return refuse("Parameter 'flsMode' must be one of NONE, ADDITIVE, ALL.");
}

ParamResult<std::optional<DeployMode>> read_deploy_mode(const Json& params) {
    const std::string* word = as_string(param_member(params, "deployMode"));
    if (word == nullptr) {
        return std::optional<DeployMode>();
    }
    if (*word == "BEST_EFFORT") {
        return DeployMode::BestEffort;
    }
    if (*word == "VALIDATE_ONLY") {
        return DeployMode::ValidateOnly;
    }
    if (*word == "ALL_OR_NOTHING") {
        return DeployMode::AllOrNothing;
    }
    return refuse(
        "Parameter 'deployMode' must be one of BEST_EFFORT, VALIDATE_ONLY, ALL_OR_NOTHING.");
}

ParamResult<WorkflowEndpoint> read_endpoint(const Json& params,
                                            const std::optional<std::string>& home_folder) {
    const Json* endpoint = param_member(params, "endpoint");
    if (endpoint == nullptr) {
        return refuse("Parameter 'endpoint' must be an object.");
    }
    const std::string* kind = as_string(param_member(*endpoint, "kind"));
    if (kind != nullptr && *kind == "github") {
        return refuse("GitHub endpoints are not yet supported.");
    }
    if (kind == nullptr || (*kind != "org" && *kind != "git")) {
        return refuse("Parameter 'endpoint.kind' must be org, git or github.");
    }
    if (*kind == "org") {
        const std::string* alias = non_empty_string(param_member(*endpoint, "alias"));
        if (alias == nullptr) {
            return refuse("An org endpoint must carry a non-empty 'alias'.");
        }
        return WorkflowEndpoint::org(*alias);
    }

    const std::string* path = non_empty_string(param_member(*endpoint, "path"));
    if (path == nullptr) {
        return refuse("A git endpoint must carry a non-empty 'path'.");
    }
    const Json* branch = param_member(*endpoint, "branch");
    if (branch == nullptr) {
        return refuse("A git endpoint must carry a 'branch' object.");
    }
    const std::string* name = non_empty_string(param_member(*branch, "name"));
    if (name == nullptr) {
        return refuse("A git branch must carry a non-empty 'name'.");
    }
    BranchSelection selection;
    selection.name = *name;
    if (const std::string* branch_kind = as_string(param_member(*branch, "kind"))) {
        if (*branch_kind == "remote") {
            selection.kind = BranchKind::Remote;
            const std::string* remote = as_string(param_member(*branch, "remote"));
            selection.remote = remote != nullptr ? *remote : std::string("origin");
        } else if (*branch_kind != "local") {
            return refuse("A git branch 'kind' must be local or remote.");
        }
    }
    const Json* is_current = param_member(*branch, "isCurrent");
    selection.is_current =
        is_current != nullptr && is_current->is_boolean() && is_current->get<bool>();
    const Json* create = param_member(*branch, "create");
    selection.create = create != nullptr && create->is_boolean() && create->get<bool>();
    if (const std::string* base = as_string(param_member(*branch, "base"))) {
        selection.base = *base;
    }
    // A path of blanks or of empty quotes passes the check as sent but names no folder once
    // normalised; it is refused like an empty one rather than handed on as "".
    std::string repository = normalize_repository_path(*path, home_folder);
    if (repository.empty()) {
        return refuse("A git endpoint must carry a non-empty 'path'.");
    }
    return WorkflowEndpoint::git(RepositoryEndpoint{std::move(repository), std::move(selection)});
}

ParamResult<std::set<ContainerChoice>> read_containers(const Json& params) {
    const Json* member = param_member(params, "containers");
    if (member == nullptr || !member->is_array()) {
        return refuse("Parameter 'containers' must be an array.");
    }
    std::set<ContainerChoice> containers;
    for (const Json& element : *member) {
        const std::string* kind = as_string(param_member(element, "kind"));
        PermissionContainerKind container_kind;
        if (kind != nullptr && *kind == "PERMISSION_SET") {
            container_kind = PermissionContainerKind::PermissionSet;
        } else if (kind != nullptr && *kind == "PROFILE") {
            container_kind = PermissionContainerKind::Profile;
        } else {
            return refuse("Each container 'kind' must be PERMISSION_SET or PROFILE.");
        }
        const std::string* api_name = as_string(param_member(element, "apiName"));
        if (api_name == nullptr) {
            return refuse("Each container must have an 'apiName' string.");
        }
        containers.insert(ContainerChoice{container_kind, *api_name});
    }
    return containers;
}

ParamResult<TargetHealthDecision> read_target_health_decision(const Json& params) {
    const std::string* action = as_string(param_member(params, "action"));
    if (action != nullptr && *action == "recheck") {
        return TargetHealthDecision{TargetHealthAction::Recheck, {}};
    }
    if (action != nullptr && *action == "deploy") {
        return TargetHealthDecision{TargetHealthAction::Deploy, {}};
    }
    if (action == nullptr || *action != "fix") {
        return refuse("Parameter 'action' must be one of fix, recheck, deploy.");
    }
    constexpr std::string_view kFindingsText =
        "Parameter 'findings' must be a non-empty array of non-negative integers.";
    const Json* findings = param_member(params, "findings");
    if (findings == nullptr || !findings->is_array() || findings->empty()) {
        return refuse(std::string(kFindingsText));
    }
    TargetHealthDecision decision{TargetHealthAction::Fix, {}};
    for (const Json& element : *findings) {
        const auto index = as_non_negative_integer(&element);
        if (!index) {
            return refuse(std::string(kFindingsText));
        }
        decision.findings.insert(*index);
    }
    return decision;
}

namespace {

ParamResult<std::uint64_t> read_session_id(const Json& params) {
    const auto id = as_non_negative_integer(param_member(params, "sessionId"));
    if (!id) {
        return refuse("Parameter 'sessionId' must be a number.");
    }
    return *id;
}

} // namespace

ParamResult<ConfirmTestsParams> read_confirm_tests_params(const Json& params) {
    // The workflow compares the id with the comparison on screen.
    auto id = read_session_id(params);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    auto tests = read_tests(params);
    if (!tests) {
        return std::unexpected(std::move(tests.error()));
    }
    auto deploy_mode = read_deploy_mode(params);
    if (!deploy_mode) {
        return std::unexpected(std::move(deploy_mode.error()));
    }
    return ConfirmTestsParams{*id, std::move(*tests), *deploy_mode};
}

ParamResult<ComponentRequest> read_component_request(const Json& params) {
    auto id = read_session_id(params);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    const std::string* type_id = as_string(param_member(params, "metadataType"));
    const auto type = type_id != nullptr ? metadata_type_from_id(*type_id) : std::nullopt;
    if (!type) {
        return refuse("Parameter 'metadataType' must be a known metadata type id.");
    }
    auto name = read_string_param(params, "name");
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    return ComponentRequest{*id, ComponentKey{*type, std::move(*name)}};
}

ParamResult<ManifestExportRequest> read_manifest_export_request(const Json& params) {
    auto path = read_string_param(params, "path");
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    auto selection = read_current_selection(params);
    if (!selection) {
        return std::unexpected(std::move(selection.error()));
    }
    return ManifestExportRequest{std::move(*path), std::move(*selection)};
}

ParamResult<SessionExportRequest> read_session_export_request(const Json& params) {
    SessionExportRequest request;
    auto path = read_string_param(params, "path");
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    request.path = std::move(*path);
    if (is_given(param_member(params, kSelectionName))) {
        auto selection = read_current_selection(params);
        if (!selection) {
            return std::unexpected(std::move(selection.error()));
        }
        request.current_selection = std::move(*selection);
    }
    const bool has_selected = is_given(param_member(params, "selected"));
    const bool has_fls_mode = is_given(param_member(params, "flsMode"));
    if (has_selected != has_fls_mode) {
        return refuse("Parameters 'selected' and 'flsMode' must be sent together or not at all.");
    }
    if (has_selected) {
        auto keys = read_component_keys(params);
        if (!keys) {
            return std::unexpected(std::move(keys.error()));
        }
        auto fls_mode = read_fls_mode(params);
        if (!fls_mode) {
            return std::unexpected(std::move(fls_mode.error()));
        }
        request.selected = ExportedSelection{std::move(*keys), *fls_mode};
    }
    if (is_given(param_member(params, "tests"))) {
        auto tests = read_tests(params);
        if (!tests) {
            return std::unexpected(std::move(tests.error()));
        }
        request.tests = std::move(*tests);
    }
    if (is_given(param_member(params, "containers"))) {
        auto containers = read_containers(params);
        if (!containers) {
            return std::unexpected(std::move(containers.error()));
        }
        request.containers = std::move(*containers);
    }
    return request;
}

std::optional<LayoutMode> parse_layout_mode(std::string_view text) {
    if (text == "whole") {
        return LayoutMode::Whole;
    }
    if (text == "elements") {
        return LayoutMode::Elements;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> read_operation_id(const Json& params) {
    return as_non_negative_integer(param_member(params, "operationId"));
}

ParamResult<LogLevel> read_log_level_param(const Json& params) {
    const std::string* word = as_string(param_member(params, "level"));
    if (const auto level = word != nullptr ? parse_log_level(*word) : std::nullopt) {
        return *level;
    }
    return refuse("Parameter 'level' must be one of off, standard, detailed.");
}

ParamResult<LayoutMode> read_layout_mode(const Json& params) {
    const Json* member = param_member(params, "layoutMode");
    if (!is_given(member)) {
        return LayoutMode::Whole;
    }
    const std::string* word = as_string(member);
    if (const auto mode = word != nullptr ? parse_layout_mode(*word) : std::nullopt) {
        return *mode;
    }
    return refuse("Parameter 'layoutMode' must be one of whole, elements.");
}

ParamResult<bool> read_optional_flag(const Json& params, std::string_view name) {
    const Json* member = param_member(params, name);
    if (!is_given(member)) {
        return false;
    }
    if (!member->is_boolean()) {
        return refuse(fmt::format("Parameter '{}' must be a boolean.", name));
    }
    return member->get<bool>();
}

ParamResult<MetadataType> read_selectable_metadata_type(const Json& params) {
    const std::string* type_id = as_string(param_member(params, "metadataType"));
    const auto type = type_id != nullptr ? metadata_type_from_id(*type_id) : std::nullopt;
    if (!type || !type->is_selectable()) {
        return refuse("Parameter 'metadataType' must be a selectable metadata type id.");
    }
    return *type;
}

ParamResult<EndpointSide> read_endpoint_side(const Json& params) {
    const std::string* side = as_string(param_member(params, "side"));
    if (side != nullptr && *side == "source") {
        return EndpointSide::Source;
    }
    if (side != nullptr && *side == "target") {
        return EndpointSide::Target;
    }
    return refuse("Parameter 'side' must be source or target.");
}

ParamResult<std::optional<std::string>> read_component_body(const Json& params) {
    const Json* body = param_member(params, "body");
    if (body != nullptr && body->is_null()) {
        return std::optional<std::string>();
    }
    if (const std::string* text = as_string(body)) {
        return std::optional<std::string>(*text);
    }
    return refuse("Parameter 'body' must be a string or null.");
}

} // namespace wrenfold
