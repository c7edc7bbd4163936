// Quick deploy: asks the target org to deploy a deployment it validated earlier (a VALIDATE_ONLY
// deploy whose job id the user kept) through `sf project deploy quick`, and turns the answer into
// one row per component. The server's quick deploy port calls it; the application shows the rows.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "deployment/component_deploy_row.h"
#include "deployment/deploy_gateway.h"
#include "deployment/deploy_response.h"

namespace wrenfold {

// "project deploy quick --job-id {id} --target-org {alias} --wait 30 --json".
std::vector<std::string> quick_deploy_arguments(std::string_view job_id,
                                                std::string_view target_alias);

// Runs the quick deploy in `working_folder` through the settings' gateway (the tallies are not
// touched). An answer that still runs with a job id is followed once with `project deploy
// report`; the rows of the final answer decide: successes first, then failures.
std::expected<QuickDeployAnswer, DeployGatewayError>
quick_deploy(const DeployRequestSettings& settings, const std::filesystem::path& working_folder,
             std::string_view target_alias, std::string_view job_id, const CancelCheck& cancel);

// One row of "componentSuccesses" (`succeeded`) or "componentFailures".
ComponentDeployRow component_deploy_row(const DeployJson& row, bool succeeded);

// The component name a quick deploy row's file name stands for under its type: the one
// candidate (the base name, then "{folder}.{base}" with the two enclosing folders) whose files
// include that file; none when no candidate or more than one matches.
std::optional<std::string> component_name_from_file_name(std::string_view type_name,
                                                         std::string_view file_name);

} // namespace wrenfold
