#include "deployment/deploy_response.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "deployment/failure_attribution.h"
#include "domain/ascii_text.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

constexpr std::string_view kTimedOutWithoutJob =
    "Salesforce deployment command timed out without a recoverable job ID.";
constexpr std::string_view kNoTerminalResult =
    "Salesforce deployment response has no terminal result or recoverable job ID.";
constexpr std::string_view kMalformedFailureDetails =
    "Salesforce returned malformed component failure details.";
constexpr std::string_view kRejectedByTarget = "Deployment rejected by the target.";
constexpr std::string_view kRejectedComponent = "Salesforce rejected this metadata component.";

constexpr std::array<std::string_view, 5> kRunningWords = {"queued", "pending", "canceling",
                                                           "inprogress", "in progress"};
constexpr std::array<std::string_view, 5> kFinalWords = {"succeeded", "failed", "canceled",
                                                         "cancelled", "error"};

const DeployJson& null_json() {
    static const DeployJson value;
    return value;
}

bool is_word_of(std::string_view word, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<bool> json_bool(const DeployJson& value) {
    return value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
}

// A JSON integer that is zero or more; floats (and integers beyond 64 bits, which arrive as
// floats) are not counts.
std::optional<std::uint64_t> json_count(const DeployJson& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) {
            return static_cast<std::uint64_t>(signed_value);
        }
    }
    return std::nullopt;
}

std::uint32_t capped_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

const DeployJson& details_of(const DeployJson& result) {
    return deploy_json_member(result, "details");
}

const DeployJson& run_test_result_of(const DeployJson& result) {
    return deploy_json_member(details_of(result), "runTestResult");
}

// "Code coverage: {items}" of the warnings with a message, each "{name}: {message}" or the
// message alone.
std::optional<std::string> coverage_text_of(std::span<const DeployJson> warnings) {
    std::vector<std::string> items;
    for (const DeployJson& warning : warnings) {
        const std::string message = trimmed_member_text(warning, "message");
        if (message.empty()) {
            continue;
        }
        const std::string name = trimmed_member_text(warning, "name");
        items.push_back(name.empty() ? message : fmt::format("{}: {}", name, message));
    }
    if (items.empty()) {
        return std::nullopt;
    }
    return normalize_deploy_text(fmt::format("Code coverage: {}", fmt::join(items, "; ")));
}

void update_tallies(DeployRequestSettings& settings, const DeployJson& result) {
    if (const auto total = json_count(deploy_json_member(result, "numberTestsTotal"))) {
        const auto errors = json_count(deploy_json_member(result, "numberTestErrors")).value_or(0);
        settings.add_test_counts(capped_u32(*total), capped_u32(errors));
    }
    if (auto summary = test_failure_summary_of(result)) {
        settings.append_test_failure_summary(std::move(*summary));
    }
    settings.set_components_deployed(
        json_count(deploy_json_member(result, "numberComponentsDeployed")));
}

bool answer_succeeded(const CliOutput& answer, const DeployJson& result) {
    const bool success =
        json_bool(deploy_json_member(result, "success")) == true ||
        ascii_lower(json_value_text(deploy_json_member(result, "status"))) == "succeeded";
    const DeployJson& status = deploy_json_member(answer.envelope, "status");
    return success && status.is_number_integer() && json_count(status) == 0 &&
           answer.exit_code == 0 && !answer.timed_out;
}

DeployResult rejected_answer(const DeployJson& root, const DeployComponents& components) {
    const DeployJson& result = deploy_json_member(root, "result");
    const auto warnings = json_object_or_elements(
        deploy_json_member(run_test_result_of(result), "codeCoverageWarnings"));
    const std::array<std::optional<std::string>, 3> parts = {
        deploy_error_message(root), test_failure_summary_of(result), coverage_text_of(warnings)};
    std::vector<DeployJson> named;
    for (const DeployJson& warning : warnings) {
        if (!trimmed_member_text(warning, "name").empty()) {
            named.push_back(warning);
        }
    }
    return DeployResult{DeployResult::Rejected{join_message_parts(kRejectedByTarget, parts),
                                               attribute_coverage_warnings(named, components)}};
}

// The requested components that the answer's `componentSuccesses` name by type and full name
// (the row of the package.xml itself, with an empty type, names none).
DeployComponents succeeded_components(const DeployJson& result,
                                      const DeployComponents& components) {
    DeployComponents succeeded;
    const DeployJson& successes = deploy_json_member(details_of(result), "componentSuccesses");
    for (const DeployJson& row : json_object_or_elements(successes)) {
        DeployComponent key{trimmed_member_text(row, "componentType"),
                            trimmed_member_text(row, "fullName")};
        if (components.contains(key)) {
            succeeded.insert(std::move(key));
        }
    }
    return succeeded;
}

// The requested components that neither the Metadata API's list of successes nor the CLI's own
// list of deployed files ("files", or "deployedSource" of older CLIs) name.
std::optional<DeployComponents> components_left_out_of(const DeployJson& result,
                                                       const DeployComponents& components) {
    std::vector<DeployJson> entries;
    const auto successes =
        json_object_or_elements(deploy_json_member(details_of(result), "componentSuccesses"));
    entries.assign(successes.begin(), successes.end());
    for (std::string_view list : {"files", "deployedSource"}) {
        for (DeployJson& entry :
             file_list_entries(json_object_or_elements(deploy_json_member(result, list)))) {
            entries.push_back(std::move(entry));
        }
    }
    return components_left_out(entries, components);
}

DeployResult with_successes(DeployResult outcome, const DeployJson& result,
                            const DeployComponents& components) {
    std::visit(
        [&](auto& value) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, DeployResult::Succeeded>) {
                value.succeeded = succeeded_components(result, components);
            }
        },
        outcome.value);
    return outcome;
}

} // namespace

const DeployJson& deploy_json_member(const DeployJson& value, std::string_view name) {
    if (!value.is_object()) {
        return null_json();
    }
    const auto found = value.find(name);
    return found == value.end() ? null_json() : *found;
}

std::string json_value_text(const DeployJson& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    if (value.is_number()) {
        return value.dump();
    }
    return {};
}

std::string trimmed_member_text(const DeployJson& object, std::string_view name) {
    return std::string(trim_white_space(json_value_text(deploy_json_member(object, name))));
}

std::span<const DeployJson> json_object_or_elements(const DeployJson& value) {
    if (value.is_array()) {
        const auto& elements = value.get_ref<const DeployJson::array_t&>();
        return {elements.data(), elements.size()};
    }
    if (value.is_object()) {
        return {&value, 1};
    }
    return {};
}

DeployJobState deploy_job_state(const DeployJson& root) {
    const DeployJson& result = deploy_json_member(root, "result");
    DeployJobState state;
    if (const DeployJson& id = deploy_json_member(result, "id"); id.is_string()) {
        state.job_id = std::string(trim_white_space(id.get_ref<const std::string&>()));
    }
    const std::string word = ascii_lower(json_value_text(deploy_json_member(result, "status")));
    const auto done = json_bool(deploy_json_member(result, "done"));
    if (done == false) {
        state.running = true;
    } else if (is_word_of(word, kRunningWords)) {
        state.running = true;
    } else if (done == true) {
        state.running = false;
    } else if (json_bool(deploy_json_member(result, "success")) == true ||
               is_word_of(word, kFinalWords)) {
        state.running = false;
    } else {
        state.running = true;
    }
    return state;
}

std::expected<DeployParse, DeployGatewayError>
parse_deploy_response(DeployRequestSettings& settings, const CliOutput& answer,
                      const DeployComponents& components) {
    const DeployJson& root = answer.envelope;
    const DeployJson& result = deploy_json_member(root, "result");
    DeployJobState state = deploy_job_state(root);
    if (state.running && !state.job_id.empty()) {
        return DeployRunning{std::move(state.job_id)};
    }
    update_tallies(settings, result);
    if (state.job_id.empty() && answer.timed_out) {
        return std::unexpected(DeployGatewayError{std::string(kTimedOutWithoutJob)});
    }
    if (state.running) {
        auto message = deploy_error_message(root);
        if (!message) {
            return std::unexpected(DeployGatewayError{std::string(kNoTerminalResult)});
        }
        const std::string name = trimmed_member_text(root, "name");
        if (!name.empty()) {
            return std::unexpected(
                DeployGatewayError{fmt::format("{}: {}", normalize_deploy_text(name), *message)});
        }
        return std::unexpected(DeployGatewayError{std::move(*message)});
    }
    const DeployJson& failures = deploy_json_member(details_of(result), "componentFailures");
    if (failures.is_object() || (failures.is_array() && !failures.empty())) {
        return with_successes(
            attribute_component_failures(json_object_or_elements(failures), components), result,
            components);
    }
    if (failures.is_boolean() || failures.is_number() || failures.is_string()) {
        return DeployResult{DeployResult::Rejected{std::string(kMalformedFailureDetails), {}}};
    }
    if (answer_succeeded(answer, result)) {
        return DeployResult{DeployResult::Succeeded{
            std::move(state.job_id),
            json_bool(deploy_json_member(result, "runTestsEnabled")).value_or(false),
            components_left_out_of(result, components)}};
    }
    return with_successes(rejected_answer(root, components), result, components);
}

std::optional<std::string> deploy_error_message(const DeployJson& root) {
    const DeployJson& result = deploy_json_member(root, "result");
    for (const DeployJson* candidate :
         {&deploy_json_member(root, "message"), &deploy_json_member(result, "errorMessage"),
          &deploy_json_member(result, "message")}) {
        const std::string text = json_value_text(*candidate);
        if (!is_blank(text)) {
            return normalize_deploy_text(trim_white_space(text));
        }
    }
    return std::nullopt;
}

std::string component_problem_text(const DeployJson& row) {
    for (std::string_view name : {"problem", "error", "message"}) {
        const std::string text = json_value_text(deploy_json_member(row, name));
        if (!is_blank(text)) {
            return normalize_deploy_text(trim_white_space(text));
        }
    }
    return std::string(kRejectedComponent);
}

std::optional<std::string> test_failure_summary_of(const DeployJson& result) {
    const DeployJson& failures = deploy_json_member(run_test_result_of(result), "failures");
    std::vector<std::string> items;
    for (const DeployJson& failure : json_object_or_elements(failures)) {
        const std::string name = trimmed_member_text(failure, "name");
        const std::string method = trimmed_member_text(failure, "methodName");
        const std::string message = trimmed_member_text(failure, "message");
        std::string label;
        if (!name.empty() && !method.empty()) {
            label = fmt::format("{}.{}", name, method);
        } else {
            label = name.empty() ? method : name;
        }
        std::string item;
        if (!label.empty() && !message.empty()) {
            item = fmt::format("{}: {}", label, message);
        } else {
            item = label.empty() ? message : label;
        }
        if (!is_blank(item)) {
            items.push_back(std::move(item));
        }
    }
    if (items.empty()) {
        return std::nullopt;
    }
    return normalize_deploy_text(fmt::format("Apex test failures: {}", fmt::join(items, "; ")));
}

std::string join_message_parts(std::string_view default_text,
                               std::span<const std::optional<std::string>> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (!part || is_blank(*part)) {
            continue;
        }
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += trim_white_space(*part);
    }
    return joined.empty() ? std::string(default_text) : joined;
}

} // namespace wrenfold
