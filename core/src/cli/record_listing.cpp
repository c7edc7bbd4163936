/*
 * Turns the JSON envelope printed by an `sf data query` run into listing rows for product bundles
 * and constraint models. Each listing sends its query through the gateway and parses the output as
 * a CLI envelope. It takes result.records only when the listing is complete, then maps each record
 * to a ComponentSummary row. The first record that breaks a rule fails the whole listing. Also
 * builds the SOQL that selects an expression set's versions.
 */
#include "cli/record_listing.h"

#include <fmt/format.h>

#include "abort.h"
#include "domain/unicode_text.h"

namespace wrenfold {

std::expected<std::vector<Json>, RestError> read_revenue_cloud_records(const Json& envelope) {
    const Json* result = find_member(envelope, "result");
    const Json* records = result_records(envelope);
    if (records == nullptr || !records->is_array()) {
        return std::unexpected(
            kRevenueCloudListingText.invalid("result.records is missing or is not an array"));
    }
    // A listing is refused as truncated when done is the boolean false, or when totalSize is an
    // integer other than the number of records. For example, totalSize 250 with 200 records fails.
    // A missing or non-boolean done, or a totalSize that is not an integer, does not fail on its
    // own.
    const Json* done = find_member(*result, "done");
    const bool done_false = done != nullptr && done->is_boolean() && !done->get<bool>();
    bool truncated = done_false;
    if (const Json* total = find_member(*result, "totalSize")) {
        if (auto size = json_int64(*total)) {
            truncated = truncated || *size != static_cast<std::int64_t>(records->size());
        }
    }
    if (truncated) {
        return std::unexpected(kRevenueCloudListingText.invalid(
            "result is a truncated listing (done is false or totalSize does not match the "
            "returned records)"));
    }
    // The records are copied out, so the returned vector does not depend on the envelope's
    // lifetime.
    return std::vector<Json>(records->begin(), records->end());
}

std::expected<std::vector<Json>, RestError>
run_revenue_cloud_query(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                        std::string_view query, std::string_view alias, const CancelCheck& cancel) {
    // A blank alias breaks an invariant and is caught before any command runs.
    check_invariant(!is_blank(alias), "Org alias must not be blank");
    // The query and the alias go in as separate arguments, so spaces or quotes in the query stay
    // inside its one argument.
    const std::vector<std::string> arguments{
        "data", "query", "--query", std::string(query), "--target-org", std::string(alias)};
    auto output = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel);
    if (!output) {
        return std::unexpected(RestError::cli(std::move(output.error())));
    }
    auto envelope = parse_cli_envelope(*output, kRevenueCloudListingText.context,
                                       kRevenueCloudListingText.hint);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    return read_revenue_cloud_records(envelope->get());
}

std::expected<std::vector<Json>, RestError>
list_revenue_cloud_records(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                           std::string_view alias, std::string_view query,
                           const CancelCheck& cancel) {
    // Any failure from the query is passed on as it is. On success, every record must be a JSON
    // object, and the first one that is not fails the listing.
    auto records = run_revenue_cloud_query(gateway, timeout, query, alias, cancel);
    if (records) {
        for (const Json& record : *records) {
            if (!record.is_object()) {
                return std::unexpected(
                    kRevenueCloudListingText.invalid("result.records[] is not an object"));
            }
        }
    }
    return records;
}

std::expected<std::vector<ComponentSummary>, RestError>
product_bundle_rows(const std::vector<Json>& records) {
    std::vector<ComponentSummary> rows;
    rows.reserve(records.size());
    // Each bundle's Name serves as both its key and its label, with no fallback.
    for (const Json& record : records) {
        const Json* name = find_member(record, "Name");
        if (!is_non_blank_string(name)) {
            return std::unexpected(
                kRevenueCloudListingText.invalid("result.records[].Name must be non-empty text"));
        }
        rows.push_back(ComponentSummary{name->get<std::string>(), name->get<std::string>(),
                                        ComponentOrigin::Plain});
    }
    return rows;
}

std::expected<std::vector<ComponentSummary>, RestError>
constraint_model_rows(const std::vector<Json>& records) {
    std::vector<ComponentSummary> rows;
    for (const Json& record : records) {
        const Json* api_name = find_member(record, "ApiName");
        // ApiName is checked before the namespace test below, so a namespaced record without a
        // usable ApiName still fails the listing rather than being skipped.
        if (!is_non_blank_string(api_name)) {
            return std::unexpected(kRevenueCloudListingText.invalid(
                "result.records[].ApiName must be non-empty text"));
        }
        if (const Json* definition = find_member(record, "ExpressionSetDefinition")) {
            // Records whose definition carries a non-blank NamespacePrefix are left out of the
            // rows.
            if (is_non_blank_string(find_member(*definition, "NamespacePrefix"))) {
                continue;
            }
        }
        const Json* name = find_member(record, "Name");
        // The label falls back to the ApiName when Name is missing or blank, so every row has some
        // label.
        std::string label =
            is_non_blank_string(name) ? name->get<std::string>() : api_name->get<std::string>();
        rows.push_back(ComponentSummary{api_name->get<std::string>(), std::move(label),
                                        ComponentOrigin::Plain});
    }
    return rows;
}

std::expected<std::vector<ComponentSummary>, RestError>
list_product_bundles(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                     std::string_view alias, const CancelCheck& cancel) {
    auto records = run_revenue_cloud_query(gateway, timeout, kProductBundleQuery, alias, cancel);
    if (!records) {
        return std::unexpected(std::move(records.error()));
    }
    return product_bundle_rows(*records);
}

std::expected<std::vector<ComponentSummary>, RestError>
list_constraint_models(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                       std::string_view alias, const CancelCheck& cancel) {
    auto records = run_revenue_cloud_query(gateway, timeout, kConstraintModelQuery, alias, cancel);
    if (!records) {
        return std::unexpected(std::move(records.error()));
    }
    return constraint_model_rows(*records);
}

std::string expression_set_version_query(std::string_view expression_set_api_name) {
    // soql_string_literal quotes the name, so it is compared as a text value rather than read as
    // SOQL.
    return fmt::format(
        "SELECT Id, ApiName, IsActive FROM ExpressionSetVersion WHERE ExpressionSet.ApiName = {}",
        soql_string_literal(expression_set_api_name));
}

} // namespace wrenfold
