// Reading the CLI's JSON answer to a deploy start, report or quick command: whether the job still
// runs, the finished `DeployResult` with the texts of a rejected deployment (test failures,
// coverage warnings, the target's message), and the deployer's tallies. The deploy gateway and
// quick deploy use it; failure attribution (failure_attribution.h) builds on its texts.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"
#include "deployment/deploy_gateway.h"

namespace wrenfold {

using DeployJson = nlohmann::ordered_json;

// The job still runs; the gateway resumes it with this (trimmed, non-empty) id.
struct DeployRunning {
    std::string job_id;
    friend bool operator==(const DeployRunning&, const DeployRunning&) = default;
};

using DeployParse = std::variant<DeployRunning, DeployResult>;

// The job state an answer shows: running or terminal by the first rule that applies ("done"
// false; a running status word; "done" true; "success" true or a final status word; anything
// else runs), with the answer's trimmed job id (empty when "result.id" is not a string).
struct DeployJobState {
    bool running = true;
    std::string job_id;
};
DeployJobState deploy_job_state(const DeployJson& root);

// Classifies one answer and updates the tallies of `settings` (except for a running answer with
// a job id, which changes nothing).
std::expected<DeployParse, DeployGatewayError>
parse_deploy_response(DeployRequestSettings& settings, const CliOutput& answer,
                      const DeployComponents& components);

// The member's value, or null when the value is not an object or has no such member.
const DeployJson& deploy_json_member(const DeployJson& value, std::string_view name);

// A string unchanged, a boolean as "true"/"false", a number in decimal; anything else empty.
std::string json_value_text(const DeployJson& value);

// The trimmed text of the member; empty when absent or of another kind.
std::string trimmed_member_text(const DeployJson& object, std::string_view name);

// The elements of an array, or the value itself when it is an object; nothing otherwise.
std::span<const DeployJson> json_object_or_elements(const DeployJson& value);

// The first non-blank of root "message", result "errorMessage" and result "message", cleaned.
std::optional<std::string> deploy_error_message(const DeployJson& root);

// The first non-blank of a component row's "problem", "error" and "message", cleaned; else
// "Salesforce rejected this metadata component.".
std::string component_problem_text(const DeployJson& row);

// "Apex test failures: {items}" from details.runTestResult.failures of the result object.
std::optional<std::string> test_failure_summary_of(const DeployJson& result);

// The non-blank parts, trimmed, joined by one space; the default when there are none.
std::string join_message_parts(std::string_view default_text,
                               std::span<const std::optional<std::string>> parts);

} // namespace wrenfold
