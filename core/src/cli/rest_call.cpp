/*
 * Sends Salesforce REST requests by running the sf CLI's `api request rest --include` as a text
 * command, then splits the printed status line, headers and body into a RestResponse or a single
 * RestError sentence. rest_get passes its checked path straight to the CLI. rest_post, rest_patch
 * and rest_delete_records go through send_rest_with_body, which writes the body into a private
 * folder from RestBodyFiles, hands the file to the CLI as "@path" and removes the folder once the
 * CLI returns. read_rest_answer separates a CLI that printed no answer from one that did, and
 * parse_rest_response maps the status and exit code to the failure sentences.
 */
#include "cli/rest_call.h"

#include <algorithm>

#include <fmt/format.h>

#include "abort.h"
#include "cli/cli_locator.h"
#include "domain/ascii_text.h"
#include "domain/json_reading.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/private_temp_folder.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Ends every failure sentence built here, after the masked path and any detail.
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
    // The switch names every enumerator, so only a value cast from outside the enum reaches this
    // line.
    abort_invariant("unknown REST method");
}

// " ({text})" of the answer's error items, secret values masked; empty when there are none.
std::string error_item_detail(const Json* body) {
    const auto text = body != nullptr ? parse_rest_error_items(*body) : std::nullopt;
    return text ? fmt::format(" ({})", redact_json_secrets(*text)) : std::string();
}

// F1, its detail (" (...)" or empty) from the answer's error items or from the CLI's own cause.
RestError failed_on(std::string_view path, std::string_view detail) {
    // The path is masked before it enters the sentence, so record ids in it are not shown.
    return RestError::message(fmt::format("Salesforce REST request failed on {}{}. {}",
                                          mask_rest_path(path), detail, kHint));
}

// A blank alias is a broken precondition of the caller: it is checked as an invariant rather than
// returned as a RestError.
void check_alias(std::string_view alias) {
    check_invariant(!is_blank(alias), "Org alias must not be blank");
}

std::string body_file_failure(std::string_view action, std::string_view path,
                              std::string_view reason) {
    // For example, the action "prepare its request body" gives "... could not prepare its request
    // body on {masked path} ({reason}). {hint}". The system's reason passes through
    // redact_json_secrets first.
    return fmt::format("Salesforce REST request could not {} on {} ({}). {}", action,
                       mask_rest_path(path), redact_json_secrets(reason), kHint);
}

// The answer of `api request rest --include`: the HTTP status, the headers as printed and the
// body as printed (a JSON body re-indented, any other followed by one extra line feed).
struct IncludedAnswer {
    // The three-digit code from the status line; only its digit count is checked, not its range.
    std::int64_t status = 0;
    // Name and value views into the CLI's output text, in printed order with duplicates kept, so
    // an IncludedAnswer must not outlive that text.
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    std::string_view body;
};

// Lets every line reader accept CRLF as well as LF line endings.
std::string_view without_carriage_return(std::string_view line) {
    return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    // At most 18 digits keeps value * 10 + digit below 2^63 at every step. An empty text, a sign,
    // or 19 or more digits gives none; "204" gives 204.
    if (digits.empty() || digits.size() > 18 || !std::ranges::all_of(digits, is_ascii_digit)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// "HTTP/1.1 200", a reason phrase or trailing blanks allowed after the code.
std::optional<std::int64_t> read_status_line(std::string_view line) {
    line = without_carriage_return(line);
    if (!line.starts_with("HTTP/")) {
        return std::nullopt;
    }
    // The code starts after the first space, whatever the protocol version: "HTTP/1.1 404 Not
    // Found" and "HTTP/2 200" both parse.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(space + 1);
    const std::string_view code = rest.substr(0, rest.find(' '));
    // The code must be exactly three digits: "2000" or "20" gives none, and the output is then
    // treated as having no status line.
    const auto value = code.size() == 3 ? parse_decimal(code) : std::nullopt;
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

bool is_header_name_character(char c) {
    // These are the token characters allowed in an HTTP field name, so a space or a quote before
    // the colon rules a line out.
    return is_ascii_alphanumeric(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "name: value" with a token for a name.
std::optional<std::pair<std::string_view, std::string_view>>
read_header_line(std::string_view line) {
    line = without_carriage_return(line);
    const std::size_t colon = line.find(':');
    // A JSON line such as "message": "x" fails here because its name begins with a quote, so it is
    // not read as a header.
    if (colon == 0 || colon == std::string_view::npos ||
        !std::ranges::all_of(line.substr(0, colon), is_header_name_character)) {
        return std::nullopt;
    }
    std::string_view value = line.substr(colon + 1);
    // Blanks and tabs around the value are dropped; an empty value still makes a header.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return std::pair{line.substr(0, colon), value};
}

// Header lines, blank lines allowed among them.
bool only_header_lines(std::string_view block) {
    // The last line is checked even when it has no trailing line feed.
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        const std::string_view line = block.substr(0, end);
        if (!without_carriage_return(line).empty() && !read_header_line(line)) {
            return false;
        }
        if (end == std::string_view::npos) {
            break;
        }
        block.remove_prefix(end + 1);
    }
    return true;
}

std::optional<std::string_view>
header_value(std::span<const std::pair<std::string_view, std::string_view>> headers,
             std::string_view name) {
    for (const auto& [header, value] : headers) {
        // Names are compared ignoring ASCII case, and the first header with a matching name wins.
        if (equals_ignoring_ascii_case(header, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// A body the CLI reads as JSON: a JSON content type, or none given.
bool is_json_body(std::span<const std::pair<std::string_view, std::string_view>> headers) {
    const auto type = header_value(headers, "content-type");
    // For example, "application/json; charset=UTF-8" counts as JSON and "text/plain" does not.
    return !type || ascii_lower(*type).find("json") != std::string::npos;
}

std::optional<IncludedAnswer> split_included_answer(std::string_view text) {
    const std::size_t first_end = text.find('\n');
    // Output with no line feed at all has no status line, even when it begins with one.
    if (first_end == std::string_view::npos) {
        return std::nullopt;
    }
    auto status = read_status_line(text.substr(0, first_end));
    if (!status) {
        return std::nullopt;
    }
    IncludedAnswer answer;
    answer.status = *status;
    // The header block ends at the first line that is no header line.
    std::size_t position = first_end + 1;
    while (position < text.size()) {
        const std::size_t end = text.find('\n', position);
        // A last line with no line feed is never read as a header, so it stays in the body.
        if (end == std::string_view::npos) {
            break;
        }
        auto header = read_header_line(text.substr(position, end - position));
        if (!header) {
            // A blank line, or any line without a token name and a colon, ends the headers.
            // body_start is that line's start, so a blank separator line stays at the front of the
            // body.
            break;
        }
        answer.headers.push_back(std::move(*header));
        position = end + 1;
    }
    std::size_t body_start = position;
    // A text body whose first line reads like a header, or a blank line some CLI puts before the
    // body: the length the org gave settles where the body starts, when it fits the output.
    const std::optional<std::string_view> length = header_value(answer.headers, "content-length");
    const std::optional<std::uint64_t> sent = length ? parse_decimal(*length) : std::nullopt;
    // JSON bodies are left out because the CLI re-indents them, so the sent length no longer
    // measures the printed body. The size bound keeps start after the status line, which makes
    // start - 1 a valid index.
    if (sent && !is_json_body(answer.headers) && text.ends_with('\n') &&
        *sent < text.size() - first_end - 1) {
        // The body is taken as the sent bytes before the CLI's final line feed. For a text/plain
        // body "x: 1" with Content-Length 4, the loop reads "x: 1" as a header and leaves
        // body_start at the end. start then lands on the x, the byte before it is a line feed and
        // everything in between is headers, so the body becomes "x: 1\n".
        const std::size_t start = text.size() - 1 - static_cast<std::size_t>(*sent);
        // The start is not moved if that would cut into a line or skip over text that is not
        // headers; the loop's choice then stands.
        if (start != body_start && text[start - 1] == '\n' &&
            only_header_lines(text.substr(first_end + 1, start - first_end - 1))) {
            body_start = start;
        }
    }
    answer.body = text.substr(body_start);
    return answer;
}

// The body as the org sent it: a JSON body as its value; any other (a constraint model's text,
// the empty body of a 204) as a text, byte for byte, without the line feed the CLI adds.
Json read_included_body(const IncludedAnswer& answer) {
    // A blank or unparsable JSON body falls through and is kept as text.
    if (is_json_body(answer.headers) && !is_blank(answer.body)) {
        if (auto value = read_json_value(answer.body)) {
            return std::move(*value);
        }
    }
    std::string_view text = answer.body;
    // Only one line feed is removed, the one the CLI adds: a body ending "a\n\n" keeps "a\n".
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    return Json(std::string(text));
}

// What a CLI without `api request rest`, or without one of the options sent, says.
bool is_outdated_rest_cli(std::string_view stderr_text) {
    // Either phrase on standard error means the command form was refused, not the org.
    return stderr_text.find("Nonexistent flag") != std::string_view::npos ||
           stderr_text.find("is not a sf command") != std::string_view::npos;
}

// The CLI knows no `api request rest` in the form sent: it has to be updated.
RestError outdated_cli_error(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                             const CancelCheck& cancel) {
    // The gateway and timeout are used only to name the installed version. A probe that fails with
    // a CLI error is returned as it is; any other probe failure gives "(version unknown)".
    auto version = probe_sf_version(gateway, timeout, cancel);
    if (!version && version.error().kind() == RestError::Kind::Cli) {
        return std::move(version.error());
    }
    return RestError::prerequisite(fmt::format(
        "Salesforce CLI {} cannot send Salesforce REST requests: the Salesforce CLI must be "
        "updated. Update it, then retry.",
        version ? *version : std::string("(version unknown)")));
}

// Without an HTTP answer the CLI itself failed (an unknown org, a refused option): its cause on
// standard error is the detail. A time-out or a cancellation stays the CLI's own failure.
std::expected<RestResponse, RestError>
read_rest_answer(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                 const CancelCheck& cancel, CliTextResult output, std::string_view path) {
    if (!output) {
        // Only a failure without JSON output carries the standard error text read below. Any other
        // failure kind, or a time-out, is passed on as the CLI's own error.
        const auto* empty = output.error().get<CliNoJson>();
        if (empty == nullptr || empty->timed_out) {
            return std::unexpected(RestError::cli(std::move(output.error())));
        }
        // The outdated-CLI check comes before the cause, so such a CLI gets the update sentence
        // rather than a raw complaint about a flag.
        if (is_outdated_rest_cli(empty->stderr_text)) {
            return std::unexpected(outdated_cli_error(gateway, timeout, cancel));
        }
        // An empty cause leaves the sentence without a parenthesised detail.
        const std::string cause = standard_error_cause(empty->stderr_text);
        return std::unexpected(
            failed_on(path, cause.empty() ? std::string() : fmt::format(" ({})", cause)));
    }
    return parse_rest_response(*output, path);
}

std::expected<RestResponse, RestError>
send_rest_with_body(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                    std::string_view alias, std::string_view path, RestMethod method,
                    std::string_view body, const CancelCheck& cancel, const RestBodyFiles& files) {
    // Each preparation failure returns before any process runs, so the org has received nothing.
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
    // The path reaches the CLI as text after "@", so a path that lossy UTF-8 decoding would change
    // is refused rather than sent altered.
    if (decode_utf8_lossy(body_path) != body_path) {
        (void)files.remove_folder(*folder);
        return prepare_failure("the temporary path is not valid UTF-8");
    }

    const std::vector<std::string> arguments{"api",          "request",
                                             "rest",         std::string(path),
                                             "--method",     std::string(method_text(method)),
                                             "--body",       "@" + body_path,
                                             "--target-org", std::string(alias),
                                             "--include"};
    auto output = gateway.run_sf_text_command(arguments, timeout, cancel);
    // The folder is removed as soon as the CLI returns, before its answer is read, whatever the
    // outcome.
    auto removed = files.remove_folder(*folder);

    auto response = read_rest_answer(gateway, timeout, cancel, std::move(output), path);
    // A failed request returns its own error, and any removal failure that came with it is
    // dropped.
    if (!response || removed) {
        return response;
    }
    // The org has taken the request: a leftover private folder must not turn it into a failure
    // (a caller would retry and write twice). One more try, then hand the text to the caller.
    removed = files.remove_folder(*folder);
    if (!removed) {
        // The second removal's reason goes in cleanup_failure, and the response is still returned
        // as a success.
        response->cleanup_failure =
            body_file_failure("remove its request body file", path, removed.error());
    }
    return response;
}

} // namespace

const RestBodyFiles& system_rest_body_files() {
    // A function-local static, built once on first use and shared by the default arguments of
    // rest_post, rest_patch and rest_delete_records.
    static const RestBodyFiles files{
        []() -> std::expected<std::filesystem::path, std::string> {
            // Each lambda turns a platform error into its text, the form RestBodyFiles carries.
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
    // Only the first item of an array is read, and it must have both errorCode and message as
    // text: [{"errorCode":"E","message":"m"}] gives "E: m", and an empty array gives none.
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
    // Any other body gives its message only when that member is text.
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
    // 16 is the length of the prefix itself, so the bare prefix passes. The allowed characters
    // leave out '?', '&', '=' and '%', so a caller's path carries no query string;
    // rest_delete_records, whose path has one, is checked by its own rules instead.
    return path.size() >= 16 && path.starts_with("/services/data/v") &&
           path.find("..") == std::string_view::npos && std::ranges::all_of(path, [](char c) {
               return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '/' || c == '_';
           });
}

std::expected<RestResponse, RestError> parse_rest_response(const CliTextOutput& output,
                                                           std::string_view path) {
    const std::optional<IncludedAnswer> answer = split_included_answer(output.stdout_text);
    // Without a status line, a non-zero exit or a time-out gives the plain F1 sentence, and a
    // clean exit gives the no-status sentence.
    if (!answer) {
        if (output.exit_code != 0 || output.timed_out) {
            return std::unexpected(failed_on(path, ""));
        }
        return std::unexpected(RestError::message(
            fmt::format("Salesforce REST request failed without an HTTP status code on {}. {}",
                        mask_rest_path(path), kHint)));
    }
    Json body = read_included_body(*answer);
    // A time-out, or a success status with a non-zero exit, gives F1 with the body's error items
    // as its detail, so a 2xx is not trusted when the CLI itself failed.
    if (output.timed_out ||
        (answer->status >= 200 && answer->status <= 299 && output.exit_code != 0)) {
        return std::unexpected(failed_on(path, error_item_detail(&body)));
    }
    // Any status outside 200 to 299, 3xx included, fails whatever the exit code. A 404 with
    // [{"errorCode":"E","message":"m"}] gives "... failed with HTTP 404 on {masked path} (E: m).
    // {hint}".
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(RestError::message(
            fmt::format("Salesforce REST request failed with HTTP {} on {}{}. {}", answer->status,
                        mask_rest_path(path), error_item_detail(&body), kHint)));
    }
    return RestResponse{std::move(body), answer->status, std::nullopt};
}

std::expected<RestResponse, RestError> rest_get(const CliGateway& gateway,
                                                std::chrono::nanoseconds timeout,
                                                std::string_view alias, std::string_view path,
                                                const CancelCheck& cancel) {
    // The alias and path are checked before any process starts. A GET has no body, so it uses no
    // temporary files.
    check_alias(alias);
    if (!is_supported_rest_path(path)) {
        return std::unexpected(RestError::message(std::string(kPathNotSupported)));
    }
    const std::vector<std::string> arguments{
        "api",          "request",          "rest",     std::string(path), "--method", "GET",
        "--target-org", std::string(alias), "--include"};
    return read_rest_answer(gateway, timeout, cancel,
                            gateway.run_sf_text_command(arguments, timeout, cancel), path);
}

namespace {

// A caller's path is checked before anything runs; the record deletion builds its own.
std::expected<RestResponse, RestError>
send_body_to_path(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                  std::string_view alias, std::string_view path, RestMethod method,
                  std::string_view body, const CancelCheck& cancel, const RestBodyFiles& files) {
    check_alias(alias);
    if (!is_supported_rest_path(path)) {
        return std::unexpected(RestError::message(std::string(kPathNotSupported)));
    }
    return send_rest_with_body(gateway, timeout, alias, path, method, body, cancel, files);
}

} // namespace

std::expected<RestResponse, RestError> rest_post(const CliGateway& gateway,
                                                 std::chrono::nanoseconds timeout,
                                                 std::string_view alias, std::string_view path,
                                                 std::string_view body, const CancelCheck& cancel,
                                                 const RestBodyFiles& files) {
    return send_body_to_path(gateway, timeout, alias, path, RestMethod::Post, body, cancel, files);
}

std::expected<RestResponse, RestError> rest_patch(const CliGateway& gateway,
                                                  std::chrono::nanoseconds timeout,
                                                  std::string_view alias, std::string_view path,
                                                  std::string_view body, const CancelCheck& cancel,
                                                  const RestBodyFiles& files) {
    return send_body_to_path(gateway, timeout, alias, path, RestMethod::Patch, body, cancel, files);
}

std::expected<RestResponse, RestError>
rest_delete_records(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                    std::string_view alias, std::string_view api_version,
                    std::span<const std::string> ids, const CancelCheck& cancel,
                    const RestBodyFiles& files) {
    check_alias(alias);
    // No ids, or more than 200, are refused before anything runs.
    if (ids.empty() || ids.size() > 200) {
        return std::unexpected(RestError::message(
            "Salesforce REST request failed: a delete request carries from 1 to 200 record ids."));
    }
    // The version becomes part of the path, so it may hold only digits and dots and no "..".
    // "60.0" passes; "v60" gives the unsupported-path sentence.
    const bool version_ok = !api_version.empty() && std::ranges::all_of(api_version, [](char c) {
        return c == '.' || (c >= '0' && c <= '9');
    }) && api_version.find("..") == std::string_view::npos;
    if (!version_ok) {
        return std::unexpected(RestError::message(std::string(kPathNotSupported)));
    }
    // Every id is checked, so the comma-joined list cannot carry other query text.
    if (!std::ranges::all_of(ids, [](const std::string& id) { return is_salesforce_id(id); })) {
        return std::unexpected(RestError::message(
            "Salesforce REST request failed: a record id does not look like a Salesforce id."));
    }
    // Ids X and Y with version 60.0 give
    // "/services/data/v60.0/composite/sobjects?ids=X,Y&allOrNone=false"; allOrNone=false lets each
    // id succeed or fail on its own.
    std::string joined;
    for (const auto& id : ids) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += id;
    }
    const std::string path = fmt::format(
        "/services/data/v{}/composite/sobjects?ids={}&allOrNone=false", api_version, joined);
    // The delete still goes through the body path with "{}" as its body, so like a POST it needs
    // the temporary folder.
    return send_rest_with_body(gateway, timeout, alias, path, RestMethod::Delete, "{}", cancel,
                               files);
}

} // namespace wrenfold
