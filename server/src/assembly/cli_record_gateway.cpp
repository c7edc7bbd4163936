/*
 * Implements the record gateway so that each operation becomes one CLI command or one REST call
 * through the shared CliGateway. Reads go to the listing, describe and GET helpers and return
 * their results unchanged. Writes build a JSON body and send it through rest_post, rest_patch or
 * rest_delete_records with the injected body files. They then log any clean-up note and parse the
 * per-record outcomes. REST failures are turned into RecordGatewayError by
 * record_gateway_error_from_rest, and activation failures by their own mapper. Every member is
 * const, so the methods share no changing state.
 */
#include "assembly/cli_record_gateway.h"

#include <utility>

#include <fmt/format.h>

#include "assembly/port_errors.h"
#include "assembly/record_ports.h"
#include "cli/object_describe.h"
#include "cli/record_listing.h"
#include "data/bundles/model_transfer.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// The outcomes of a collection answer, or the sentence naming what is wrong with it; `request` is
// "record request" or "record delete request".
RecordGatewayResult<std::vector<RecordSaveOutcome>>
read_collection_outcomes(const Json& body, std::size_t sent, std::string_view request) {
    // Passing `sent` lets the parser demand one outcome per record sent; an array with 1 outcome
    // for 2 records comes back as an error sentence such as "the response carries 1 outcomes for 2
    // records."
    auto outcomes = parse_record_outcomes(body, sent);
    if (outcomes) {
        return std::move(*outcomes);
    }
    // A body made of REST error items, or a single error object such as {"message": "Session
    // expired"}, becomes a plain failure, and secrets in it are redacted before they reach the
    // text.
    if (auto items = parse_rest_error_items(body)) {
        return std::unexpected(RecordGatewayError::failed(
            fmt::format("The {} was answered with an unexpected body ({}).", request,
                        redact_json_secrets(*items))));
    }
    // Any other body keeps the parser's own sentence and the UnexpectedBody kind, so a caller can
    // tell a malformed answer apart from a request the org refused.
    return std::unexpected(RecordGatewayError::unexpected_body(fmt::format(
        "The {} was answered with an unexpected body: {}.", request, outcomes.error())));
}

} // namespace

CliRecordGateway::CliRecordGateway(std::string api_version, const CliGateway& gateway,
                                   SessionLogger* session_log, const RestBodyFiles& body_files)
    : api_version_(std::move(api_version)), gateway_(gateway), session_log_(session_log),
      body_files_(body_files) {}

void CliRecordGateway::log_cleanup_failure(const RestResponse& response) const {
    // A clean-up note arrives only after the org has answered, so it is logged and the write still
    // succeeds; with no session log it is dropped.
    if (response.cleanup_failure && session_log_ != nullptr) {
        log_failure(*session_log_, *response.cleanup_failure);
    }
}

RecordGatewayResult<std::vector<Json>>
CliRecordGateway::query_records(std::string_view alias, std::string_view soql,
                                const CancelCheck& cancel) const {
    // The alias picks the target org, and the rows come back as raw JSON records.
    auto records = list_revenue_cloud_records(gateway_, kRecordCallTimeLimit, alias, soql, cancel);
    if (!records) {
        return std::unexpected(record_gateway_error_from_rest(records.error()));
    }
    return std::move(*records);
}

RecordGatewayResult<std::optional<SObjectDescription>>
CliRecordGateway::describe_object(std::string_view alias, std::string_view object_name,
                                  const CancelCheck& cancel) const {
    // The helper's success value is itself optional, so an object the org does not know can come
    // back as a success holding nullopt rather than as an error.
    auto description = describe_sobject(gateway_, kRecordCallTimeLimit, alias, object_name, cancel);
    if (!description) {
        return std::unexpected(record_gateway_error_from_rest(description.error()));
    }
    return std::move(*description);
}

RecordGatewayResult<std::optional<std::string>>
CliRecordGateway::read_constraint_model(std::string_view alias, std::string_view version_id,
                                        const CancelCheck& cancel) const {
    // This GET reads the ConstraintModel field of the definition version on its own, so the answer
    // body is the field's value rather than a whole record.
    const std::string path =
        fmt::format("/services/data/v{}/sobjects/ExpressionSetDefinitionVersion/{}/ConstraintModel",
                    api_version_, version_id);
    auto response = rest_get(gateway_, kRecordCallTimeLimit, alias, path, cancel);
    if (!response) {
        return std::unexpected(record_gateway_error_from_rest(response.error()));
    }
    // A string body is the model text, returned as it is.
    if (response->body.is_string()) {
        return response->body.get<std::string>();
    }
    // An object body, such as {"ConstraintModel": null}, is read as "no model set" and gives
    // nullopt.
    if (response->body.is_object()) {
        return std::nullopt;
    }
    // Null, numbers, booleans and arrays all read as an empty model, not as an error.
    return std::string();
}

RecordGatewayResult<std::vector<RecordSaveOutcome>>
CliRecordGateway::write_records(std::string_view alias, RecordWriteKind kind,
                                std::span<const Json> records, const CancelCheck& cancel) const {
    std::string body;
    // The whole body is built inside the try, because dump() throws type_error on a string that is
    // not UTF-8; the catch then answers before any process starts.
    try {
        Json payload = Json::object();
        // With allOrNone false each record succeeds or fails on its own, so the answer carries one
        // outcome per record.
        payload["allOrNone"] = false;
        Json& list = payload["records"] = Json::array();
        for (const Json& record : records) {
            list.push_back(record);
        }
        body = payload.dump();
    } catch (const Json::type_error&) {
        // The serialiser refuses a text that is not UTF-8; nothing has been sent.
        return std::unexpected(RecordGatewayError::failed(std::string(kRecordBodyNotUtf8Text)));
    }
    // Create and Update share this path and differ only in their HTTP method.
    const std::string path = fmt::format("/services/data/v{}/composite/sobjects", api_version_);
    // Update is sent as PATCH; every other kind is sent as POST.
    auto response =
        kind == RecordWriteKind::Update
            ? rest_patch(gateway_, kRecordCallTimeLimit, alias, path, body, cancel, body_files_)
            : rest_post(gateway_, kRecordCallTimeLimit, alias, path, body, cancel, body_files_);
    if (!response) {
        return std::unexpected(record_gateway_error_from_rest(response.error()));
    }
    log_cleanup_failure(*response);
    // The count of records sent is what the number of outcomes is checked against.
    return read_collection_outcomes(response->body, records.size(), "record request");
}

RecordGatewayResult<void>
CliRecordGateway::update_constraint_model(std::string_view alias, std::string_view version_id,
                                          std::string_view model_text,
                                          const CancelCheck& cancel) const {
    // The id is checked before the path is built or anything is sent; an id that fails the check,
    // such as "../../sobjects/User", never reaches the URL.
    if (!is_expression_set_version_id(version_id)) {
        return std::unexpected(
            RecordGatewayError::failed(std::string(kInvalidDefinitionVersionIdText)));
    }
    // This body comes from constraint_model_body, not from the guarded dump() above, so UTF-8 is
    // checked here before any process starts.
    if (!is_valid_utf8(model_text)) {
        return std::unexpected(RecordGatewayError::failed(std::string(kRecordBodyNotUtf8Text)));
    }
    const std::string path = fmt::format(
        "/services/data/v{}/sobjects/ExpressionSetDefinitionVersion/{}", api_version_, version_id);
    // A successful answer, such as a 204 with an empty body, has nothing to parse, so only whether
    // the call succeeded matters.
    auto response = rest_patch(gateway_, kRecordCallTimeLimit, alias, path,
                               constraint_model_body(model_text), cancel, body_files_);
    if (!response) {
        return std::unexpected(record_gateway_error_from_rest(response.error()));
    }
    log_cleanup_failure(*response);
    return {};
}

RecordGatewayResult<std::vector<RecordSaveOutcome>>
CliRecordGateway::delete_records(std::string_view alias, std::span<const std::string> record_ids,
                                 const CancelCheck& cancel) const {
    // rest_delete_records builds the id list and the path itself; record_ids.size() is what the
    // outcomes are later checked against.
    auto response = rest_delete_records(gateway_, kRecordCallTimeLimit, alias, api_version_,
                                        record_ids, cancel, body_files_);
    if (!response) {
        return std::unexpected(record_gateway_error_from_rest(response.error()));
    }
    log_cleanup_failure(*response);
    return read_collection_outcomes(response->body, record_ids.size(), "record delete request");
}

RecordGatewayResult<void> CliRecordGateway::set_version_active(std::string_view alias,
                                                               std::string_view version_id,
                                                               bool active,
                                                               const CancelCheck& cancel) const {
    // Activation is handed off whole, together with the session log. Its failures have a type of
    // their own and are mapped by their own function.
    auto activated = set_expression_set_version_active(gateway_, alias, api_version_, version_id,
                                                       active, cancel, body_files_, session_log_);
    if (!activated) {
        return std::unexpected(record_gateway_error_from_activation_failure(activated.error()));
    }
    return {};
}

} // namespace wrenfold
