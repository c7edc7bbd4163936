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

#include "deployment/deploy_mode.h"
#include "logging/session_logger.h"
#include "metadata/fls_mode.h"
#include "metadata/layout_mode.h"
#include "metadata_types/metadata_type.h"
#include "protocol/envelopes.h"
#include "protocol/json_codec.h"
#include "workflow/container_choice.h"
#include "workflow/workflow_endpoint.h"
#include "workflow/workflow_requests.h"

namespace wrenfold {

template <typename T> using ParamResult = std::expected<T, JsonRpcError>;

// A member of the params; none when it is absent or the params are not an object.
const Json* param_member(const Json& params, std::string_view name);
// A JSON integer from 0 to the largest unsigned 64-bit value; fractions and exponents never are.
std::optional<std::uint64_t> as_non_negative_integer(const Json* value);

ParamResult<std::string> read_string_param(const Json& params, std::string_view name);
ParamResult<std::set<std::string>> read_current_selection(const Json& params);
ParamResult<std::vector<std::string>> read_tests(const Json& params);
ParamResult<std::set<ComponentKey>> read_component_keys(const Json& params);
ParamResult<FlsMode> read_fls_mode(const Json& params);
// None when `deployMode` is absent or not a string.
ParamResult<std::optional<DeployMode>> read_deploy_mode(const Json& params);
// The repository path of a git endpoint is normalised with the given home folder.
ParamResult<WorkflowEndpoint> read_endpoint(const Json& params,
                                            const std::optional<std::string>& home_folder);
ParamResult<std::set<ContainerChoice>> read_containers(const Json& params);
ParamResult<TargetHealthDecision> read_target_health_decision(const Json& params);

struct ConfirmTestsParams {
    std::uint64_t session_id = 0;
    std::vector<std::string> tests;
    std::optional<DeployMode> deploy_mode;
};
ParamResult<ConfirmTestsParams> read_confirm_tests_params(const Json& params);

struct ComponentRequest {
    std::uint64_t session_id = 0;
    ComponentKey key;
};
ParamResult<ComponentRequest> read_component_request(const Json& params);

struct ManifestExportRequest {
    std::string path;
    std::set<std::string> current_selection;
};
ParamResult<ManifestExportRequest> read_manifest_export_request(const Json& params);
ParamResult<SessionExportRequest> read_session_export_request(const Json& params);

std::optional<LayoutMode> parse_layout_mode(std::string_view text);

// Members that one method reads.
std::optional<std::uint64_t> read_operation_id(const Json& params); // never refuses
ParamResult<LogLevel> read_log_level_param(const Json& params);
ParamResult<LayoutMode> read_layout_mode(const Json& params);
// Absent or null is false; `name` is allowBestEffortOnProduction or retryUnexpectedErrorsAlone.
ParamResult<bool> read_optional_flag(const Json& params, std::string_view name);
ParamResult<MetadataType> read_selectable_metadata_type(const Json& params);
ParamResult<EndpointSide> read_endpoint_side(const Json& params);
// A string is the new body; null clears the edit.
ParamResult<std::optional<std::string>> read_component_body(const Json& params);

} // namespace wrenfold
