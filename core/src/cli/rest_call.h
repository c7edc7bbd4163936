// The Salesforce REST API reached through `sf api request rest --include` (no `--json`, which the
// CLIs npm installs under Node 20 refuse on this command): GET, POST and PATCH of JSON, and the
// deletion of up to 200 records. Paths are checked before any process starts, bodies travel in a
// private temporary file, and every failure is one sentence with record ids masked. Used by the
// record gateway adapters.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/catalogue_answer.h"
#include "cli/command_gateway.h"

namespace wrenfold {

enum class RestMethod : std::uint8_t { Post = 0, Patch = 1, Delete = 2 };

struct RestResponse {
    Json body;               // null when the answer carries none
    std::int64_t status = 0; // 200 to 299
    // Set when the request succeeded but its body folder could not be removed: the org has
    // already taken the write, so the call is not failed for it; the caller logs this sentence.
    std::optional<std::string> cleanup_failure;
};

// The file-system steps of a request with a body; tests stand in failing ones. Each failure is
// the operating system's text.
struct RestBodyFiles {
    std::function<std::expected<std::filesystem::path, std::string>()> create_folder;
    std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>
        write_file;
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> remove_folder;
};
// A private "tarnwick-rest-XXXXXX" folder in the system temporary folder holding "body.json".
const RestBodyFiles& system_rest_body_files();

std::expected<RestResponse, RestError> rest_get(const CliGateway& gateway,
                                                std::chrono::nanoseconds timeout,
                                                std::string_view alias, std::string_view path,
                                                const CancelCheck& cancel);

// `body` is the JSON text to send, already serialised.
std::expected<RestResponse, RestError>
rest_post(const CliGateway& gateway, std::chrono::nanoseconds timeout, std::string_view alias,
          std::string_view path, std::string_view body, const CancelCheck& cancel,
          const RestBodyFiles& files = system_rest_body_files());
std::expected<RestResponse, RestError>
rest_patch(const CliGateway& gateway, std::chrono::nanoseconds timeout, std::string_view alias,
           std::string_view path, std::string_view body, const CancelCheck& cancel,
           const RestBodyFiles& files = system_rest_body_files());

// Deletes the records through the composite sObject collection; the body holds one outcome per
// id for the caller to read.
std::expected<RestResponse, RestError>
rest_delete_records(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                    std::string_view alias, std::string_view api_version,
                    std::span<const std::string> ids, const CancelCheck& cancel,
                    const RestBodyFiles& files = system_rest_body_files());

// 15 or 18 ASCII letters and digits (no checksum check).
bool is_salesforce_id(std::string_view text);
// At least 16 bytes, under "/services/data/v", no "..", only letters, digits and "-._/".
bool is_supported_rest_path(std::string_view path);

// The REST API's own error text in an answer body: "{errorCode}: {message}" of the first item of
// an array, or the "message" of an object; none when the body carries neither. Not redacted.
std::optional<std::string> parse_rest_error_items(const Json& body);

// Reads the CLI's answer of a REST request (`--include`: the status line, the headers, then the
// body) into a response or the F1/F2/F3 sentences.
std::expected<RestResponse, RestError> parse_rest_response(const CliTextOutput& output,
                                                           std::string_view path);

} // namespace wrenfold
