// Readers of the "workflow/..." request parameters: each turns one member (or one group of
// members) of the params object into the typed value the workflow takes, or refuses it with
// -32602 and a fixed sentence. They change nothing; the method dispatcher calls them in a fixed
// order per method and stops at the first refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logging/session_logger.h"
#include "metadata/layout_mode.h"
#include "metadata_types/metadata_type.h"
#include "model/container_choice.h"
#include "model/deploy_mode.h"
#include "model/permission_types.h"
#include "model/workflow_endpoint.h"
#include "protocol/envelopes.h"
#include "protocol/json_codec.h"
#include "protocol/json_view.h"
#include "workflow/workflow_requests.h"

namespace wrenfold {

template <typename T> using ParamResult = std::expected<T, JsonRpcError>;

ParamResult<std::string> read_string_param(JsonView params, std::string_view name);
ParamResult<NameSet> read_current_selection(JsonView params);
ParamResult<NameList> read_tests(JsonView params);
ParamResult<std::set<ComponentKey>> read_component_keys(JsonView params);
ParamResult<FlsMode> read_fls_mode(JsonView params);
// None when `deployMode` is absent or not a string.
ParamResult<std::optional<DeployMode>> read_deploy_mode(JsonView params);
// The repository path of a git endpoint is normalised with the given home folder.
ParamResult<WorkflowEndpoint> read_endpoint(JsonView params,
                                            const std::optional<std::string>& home_folder);
ParamResult<ContainerChoices> read_containers(JsonView params);
ParamResult<TargetHealthDecision> read_target_health_decision(JsonView params);

struct ConfirmTestsParams {
    std::uint64_t session_id = 0;
    NameList tests;
    std::optional<DeployMode> deploy_mode;

    bool operator==(const ConfirmTestsParams&) const = default;
};
ParamResult<ConfirmTestsParams> read_confirm_tests_params(JsonView params);

struct ComponentRequest {
    std::uint64_t session_id = 0;
    ComponentKey key;

    bool operator==(const ComponentRequest&) const = default;
};
ParamResult<ComponentRequest> read_component_request(JsonView params);

struct ManifestExportRequest {
    std::string path;
    NameSet current_selection;

    bool operator==(const ManifestExportRequest&) const = default;
};
ParamResult<ManifestExportRequest> read_manifest_export_request(JsonView params);
ParamResult<SessionExportRequest> read_session_export_request(JsonView params);

std::optional<LayoutMode> parse_layout_mode(std::string_view text);

// Members that one method reads.
std::optional<std::uint64_t> read_operation_id(JsonView params); // never refuses
ParamResult<LogLevel> read_log_level_param(JsonView params);
ParamResult<LayoutMode> read_layout_mode(JsonView params);
// Absent or null is false; `name` is allowBestEffortOnProduction or retryUnexpectedErrorsAlone.
ParamResult<bool> read_optional_flag(JsonView params, std::string_view name);
ParamResult<MetadataType> read_selectable_metadata_type(JsonView params);
ParamResult<EndpointSide> read_endpoint_side(JsonView params);
// A string is the new body; null clears the edit.
ParamResult<std::optional<std::string>> read_component_body(JsonView params);

} // namespace wrenfold
