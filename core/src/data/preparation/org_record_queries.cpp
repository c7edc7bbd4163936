/*
 * Runs SOQL through the sf CLI against one org alias and reads the JSON it prints:
 * run_record_query checks the CLI envelope and hands back its result object, from which
 * query_records lists the Ids of records whose key field is null and count_records reads totalSize
 * as a count. Every failure, from the CLI run, the envelope or the result's shape, comes back as a
 * RestError; the queries only read.
 */
#include "data/preparation/org_record_queries.h"

#include <limits>

#include <fmt/format.h>

#include "cli/metadata_listing.h"

namespace wrenfold {

// Passes the SOQL as one argument after --query; a failed run becomes RestError::cli, envelope
// errors pass through unchanged, and a result that is not a JSON object is rejected.
std::expected<Json, RestError> run_record_query(const OrgCommandContext& context,
                                                std::string_view alias, std::string_view soql,
                                                const CancelCheck& cancel) {
    const std::vector<std::string> arguments{
        "data", "query", "--query", std::string(soql), "--target-org", std::string(alias)};
    auto output =
        context.gateway.run_sf_command(arguments, std::nullopt, context.command_timeout, cancel);
    if (!output) {
        return std::unexpected(RestError::cli(std::move(output.error())));
    }
    auto envelope = parse_cli_envelope(*output, kRecordQueryText.context, kRecordQueryText.hint);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    const Json* result = find_member(envelope->get(), "result");
    if (result == nullptr || !result->is_object()) {
        return std::unexpected(kRecordQueryText.invalid("result is missing or is not an object"));
    }
    return *result;
}

std::expected<std::vector<std::string>, RestError>
query_records(const OrgCommandContext& context, std::string_view alias,
              std::string_view object_name, std::string_view key_field, const CancelCheck& cancel) {
    // Selects only records whose key is null, ordered by Id so the listing comes back in a stable
    // order.
    auto result = run_record_query(
        context, alias,
        fmt::format("SELECT Id FROM {} WHERE {} = null ORDER BY Id", object_name, key_field),
        cancel);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    const Json* records = find_member(*result, "records");
    if (records == nullptr || !records->is_array()) {
        return std::unexpected(kRecordQueryText.invalid("records is missing or is not an array"));
    }
    // Keying only the records of a cut listing would report the object as keyed while the rest
    // still lack their key.
    const Json* done = find_member(*result, "done");
    // A done that is missing or not a boolean does not by itself mark the listing as cut.
    bool truncated = done != nullptr && done->is_boolean() && !done->get<bool>();
    // totalSize is compared only when it reads as an integer; e.g. totalSize 2500 with 2000
    // records returned is rejected.
    if (const Json* total = find_member(*result, "totalSize")) {
        if (const auto size = json_int64(*total)) {
            truncated = truncated || *size != static_cast<std::int64_t>(records->size());
        }
    }
    if (truncated) {
        return std::unexpected(kRecordQueryText.invalid(
            "result is a truncated listing (done is false or totalSize does not match the "
            "returned records)"));
    }
    std::vector<std::string> ids;
    ids.reserve(records->size());
    // One record without a string Id fails the whole listing instead of being skipped.
    for (const Json& record : *records) {
        const Json* id = find_member(record, "Id");
        if (id == nullptr || !id->is_string()) {
            return std::unexpected(kRecordQueryText.invalid("a record carries no Id"));
        }
        ids.push_back(id->get<std::string>());
    }
    return ids;
}

std::expected<std::uint32_t, RestError> count_records(const OrgCommandContext& context,
                                                      std::string_view alias,
                                                      std::string_view object_name,
                                                      std::optional<std::string_view> key_field,
                                                      const CancelCheck& cancel) {
    // With a key field only unkeyed records are counted; without one every record counts, as none
    // can carry a key yet.
    const std::string soql =
        key_field ? fmt::format("SELECT COUNT() FROM {} WHERE {} = null", object_name, *key_field)
                  : fmt::format("SELECT COUNT() FROM {}", object_name);
    auto result = run_record_query(context, alias, soql, cancel);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    // A float lexeme (2.5, also 5.0) is no count: only integers written as such pass.
    const Json* total = find_member(*result, "totalSize");
    const auto size = total == nullptr ? std::nullopt : json_int64(*total);
    // Rejects anything outside uint32, e.g. -1 or 4294967296, before the narrowing cast.
    if (!size || *size < 0 || *size > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(kRecordQueryText.invalid("totalSize is missing or is not a count"));
    }
    return static_cast<std::uint32_t>(*size);
}

} // namespace wrenfold
