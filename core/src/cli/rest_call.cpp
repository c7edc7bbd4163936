#include "cli/rest_call.h"

#include <algorithm>

#include <fmt/format.h>

#include "abort.h"
#include "domain/ascii_text.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/private_temp_folder.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

constexpr std::string_view kHint = "Verify the selected Salesforce org is authenticated and retry.";
constexpr std::string_view kPathNotSupported =
    "Salesforce REST request failed: the request path is not supported.";

std::string_view method_text(RestMethod method) {
    switch (method) {
    case RestMethod::Post:
        return "POST";
    case RestMethod::Patch:
        return "PATCH";
    case RestMethod::Delete:
        return "DELETE";
    }
    abort_invariant("unknown REST method");
}

// " ({text})" of the answer's error items, secret values masked; empty when there are none.
std::string error_item_detail(const Json* body) {
    const auto text = body != nullptr ? parse_rest_error_items(*body) : std::nullopt;
    return text ? fmt::format(" ({})", redact_json_secrets(*text)) : std::string();
}

RestError failed_on(std::string_view path, const Json* body) {
    return RestError::message(fmt::format("Salesforce REST request failed on {}{}. {}",
                                          mask_rest_path(path), error_item_detail(body), kHint));
}

void check_alias(std::string_view alias) {
    check_invariant(!is_blank(alias), "Org alias must not be blank");
}

std::string body_file_failure(std::string_view action, std::string_view path,
                              std::string_view reason) {
    return fmt::format("Salesforce REST request could not {} on {} ({}). {}", action,
                       mask_rest_path(path), redact_json_secrets(reason), kHint);
}

std::expected<RestResponse, RestError>
send_rest_with_body(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                    std::string_view alias, std::string_view path, RestMethod method,
                    std::string_view body, const CancelCheck& cancel, const RestBodyFiles& files) {
    auto prepare_failure = [&](std::string_view reason) {
        return std::unexpected(
            RestError::message(body_file_failure("prepare its request body", path, reason)));
    };
    auto folder = files.create_folder();
    if (!folder) {
        return prepare_failure(folder.error());
    }
    const std::filesystem::path body_file = *folder / "body.json";
    if (auto written = files.write_file(body_file, body); !written) {
        (void)files.remove_folder(*folder);
        return prepare_failure(written.error());
    }
    const std::string body_path = platform::path_text(body_file);
    if (decode_utf8_lossy(body_path) != body_path) {
        (void)files.remove_folder(*folder);
        return prepare_failure("the temporary path is not valid UTF-8");
    }

    const std::vector<std::string> arguments{"api",          "request",
                                             "rest",         std::string(path),
                                             "--method",     std::string(method_text(method)),
                                             "--body",       "@" + body_path,
                                             "--target-org", std::string(alias)};
    auto output = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel);
    auto removed = files.remove_folder(*folder);

    if (!output) {
        return std::unexpected(RestError::cli(std::move(output.error())));
    }
    auto response = parse_rest_response(*output, path);
    if (!response || removed) {
        return response;
    }
    // The org has taken the request: a leftover private folder must not turn it into a failure
    // (a caller would retry and write twice). One more try, then hand the text to the caller.
    removed = files.remove_folder(*folder);
    if (!removed) {
        response->cleanup_failure =
            body_file_failure("remove its request body file", path, removed.error());
    }
    return response;
}

} // namespace

const RestBodyFiles& system_rest_body_files() {
    static const RestBodyFiles files{
        []() -> std::expected<std::filesystem::path, std::string> {
            auto parent = platform::system_temp_folder();
            if (!parent) {
                return std::unexpected(parent.error().text());
            }
            auto folder = platform::create_private_temp_folder(*parent, "tarnwick-rest-");
            if (!folder) {
                return std::unexpected(folder.error().message());
            }
            return *folder;
        },
        [](const std::filesystem::path& file,
           std::string_view bytes) -> std::expected<void, std::string> {
            auto written = platform::write_new_private_file(file, bytes);
            if (!written) {
                return std::unexpected(written.error().message());
            }
            return {};
        },
        [](const std::filesystem::path& folder) -> std::expected<void, std::string> {
            if (auto removed = platform::remove_tree_no_follow(folder); !removed) {
                return std::unexpected(removed.error().text());
            }
            return {};
        }};
    return files;
}

std::optional<std::string> parse_rest_error_items(const Json& body) {
    if (body.is_array()) {
        if (body.empty()) {
            return std::nullopt;
        }
        const Json* code = find_member(body.front(), "errorCode");
        const Json* message = find_member(body.front(), "message");
        if (code != nullptr && code->is_string() && message != nullptr && message->is_string()) {
            return fmt::format("{}: {}", code->get_ref<const std::string&>(),
                               message->get_ref<const std::string&>());
        }
        return std::nullopt;
    }
    const Json* message = find_member(body, "message");
    if (message != nullptr && message->is_string()) {
        return message->get<std::string>();
    }
    return std::nullopt;
}

bool is_salesforce_id(std::string_view text) {
    return (text.size() == 15 || text.size() == 18) &&
           std::ranges::all_of(text, is_ascii_alphanumeric);
}

bool is_supported_rest_path(std::string_view path) {
    return path.size() >= 16 && path.starts_with("/services/data/v") &&
           path.find("..") == std::string_view::npos && std::ranges::all_of(path, [](char c) {
               return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '/' || c == '_';
           });
}

std::expected<RestResponse, RestError> parse_rest_response(const CliOutput& output,
                                                           std::string_view path) {
    const Json* result = find_member(output.envelope, "result");
    const Json* body = result != nullptr ? find_member(*result, "body") : nullptr;
    const Json* status = find_member(output.envelope, "status");
    const bool success =
        status != nullptr && json_int64(*status) == 0 && output.exit_code == 0 && !output.timed_out;
    if (!success) {
        return std::unexpected(failed_on(path, body));
    }
    if (result == nullptr || !result->is_object()) {
        return std::unexpected(failed_on(path, nullptr));
    }
    const Json* status_code = find_member(*result, "statusCode");
    const auto code = status_code != nullptr ? json_int64(*status_code) : std::nullopt;
    if (!code) {
        return std::unexpected(RestError::message(
            fmt::format("Salesforce REST request failed without an HTTP status code on {}. {}",
                        mask_rest_path(path), kHint)));
    }
    if (*code < 200 || *code > 299) {
        return std::unexpected(RestError::message(
            fmt::format("Salesforce REST request failed with HTTP {} on {}{}. {}", *code,
                        mask_rest_path(path), error_item_detail(body), kHint)));
    }
    return RestResponse{body != nullptr ? *body : Json(), *code, std::nullopt};
}

std::expected<RestResponse, RestError> rest_get(const CliGateway& gateway,
                                                std::chrono::nanoseconds timeout,
                                                std::string_view alias, std::string_view path,
                                                const CancelCheck& cancel) {
    check_alias(alias);
    if (!is_supported_rest_path(path)) {
        return std::unexpected(RestError::message(std::string(kPathNotSupported)));
    }
    const std::vector<std::string> arguments{
        "api",      "request", "rest",         std::string(path),
        "--method", "GET",     "--target-org", std::string(alias)};
    auto output = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel);
    if (!output) {
        return std::unexpected(RestError::cli(std::move(output.error())));
    }
    return parse_rest_response(*output, path);
}

std::expected<RestResponse, RestError> rest_post(const CliGateway& gateway,
                                                 std::chrono::nanoseconds timeout,
                                                 std::string_view alias, std::string_view path,
                                                 std::string_view body, const CancelCheck& cancel,
                                                 const RestBodyFiles& files) {
    check_alias(alias);
    if (!is_supported_rest_path(path)) {
        return std::unexpected(RestError::message(std::string(kPathNotSupported)));
    }
    return send_rest_with_body(gateway, timeout, alias, path, RestMethod::Post, body, cancel,
                               files);
}

std::expected<RestResponse, RestError> rest_patch(const CliGateway& gateway,
                                                  std::chrono::nanoseconds timeout,
                                                  std::string_view alias, std::string_view path,
                                                  std::string_view body, const CancelCheck& cancel,
                                                  const RestBodyFiles& files) {
    check_alias(alias);
    if (!is_supported_rest_path(path)) {
        return std::unexpected(RestError::message(std::string(kPathNotSupported)));
    }
    return send_rest_with_body(gateway, timeout, alias, path, RestMethod::Patch, body, cancel,
                               files);
}

std::expected<RestResponse, RestError>
rest_delete_records(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                    std::string_view alias, std::string_view api_version,
                    std::span<const std::string> ids, const CancelCheck& cancel,
                    const RestBodyFiles& files) {
    check_alias(alias);
    if (ids.empty() || ids.size() > 200) {
        return std::unexpected(RestError::message(
            "Salesforce REST request failed: a delete request carries from 1 to 200 record ids."));
    }
    const bool version_ok = !api_version.empty() && std::ranges::all_of(api_version, [](char c) {
        return c == '.' || (c >= '0' && c <= '9');
    }) && api_version.find("..") == std::string_view::npos;
    if (!version_ok) {
        return std::unexpected(RestError::message(std::string(kPathNotSupported)));
    }
    if (!std::ranges::all_of(ids, [](const std::string& id) { return is_salesforce_id(id); })) {
        return std::unexpected(RestError::message(
            "Salesforce REST request failed: a record id does not look like a Salesforce id."));
    }
    std::string joined;
    for (const auto& id : ids) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += id;
    }
    const std::string path = fmt::format(
        "/services/data/v{}/composite/sobjects?ids={}&allOrNone=false", api_version, joined);
    return send_rest_with_body(gateway, timeout, alias, path, RestMethod::Delete, "{}", cancel,
                               files);
}

} // namespace wrenfold
