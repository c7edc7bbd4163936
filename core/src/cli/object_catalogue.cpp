/*
 * Runs two SOQL queries through `sf data query`, one for the org's customizable objects and one
 * for organization facts, and validates each answer before use. run_query performs the command
 * step and parses the envelope, storing the command output in an object the caller passes in. The
 * readers then check every record's shape and turn the records into ComponentSummary rows or an
 * OrgInfo. Any shape fault fails the whole answer, with the record's path in the message.
 */
#include "cli/object_catalogue.h"

#include <optional>

#include <fmt/format.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {
namespace {

// One validated object record, held until every record has passed its checks.
struct ObjectRecord {
    std::string api_name;
    std::optional<std::string> label;
    std::optional<std::string> namespace_prefix;
    bool customizable = false;
};

// Runs `query` against `alias` and parses the answer. The output is moved into the caller's
// `output` before parsing, and both callers use the returned reference only while that object is
// in scope.
std::expected<std::reference_wrapper<const Json>, RestError>
run_query(const CliGateway& gateway, std::string_view query, std::string_view alias,
          std::chrono::nanoseconds timeout, const CancelCheck& cancel, const CatalogueText& text,
          CliOutput& output) {
    const std::vector<std::string> arguments{
        "data", "query", "--query", std::string(query), "--target-org", std::string(alias)};
    auto ran = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel);
    if (!ran) {
        return std::unexpected(RestError::cli(std::move(ran.error())));
    }
    output = std::move(*ran);
    return parse_cli_envelope(output, text.context, text.hint);
}

} // namespace

// Tells three cases apart: a missing key is an error, JSON null gives none, and any value other
// than text is an error.
MemberRead read_present_text(const Json& object, std::string_view key, std::string_view path) {
    const Json* member = find_member(object, key);
    if (member == nullptr) {
        return std::unexpected(member_detail(path, key, "value must be present as text or null"));
    }
    if (member->is_null()) {
        return std::nullopt;
    }
    if (!member->is_string()) {
        return std::unexpected(member_detail(path, key, "value must be text or null"));
    }
    return member->get<std::string>();
}

std::expected<std::vector<ComponentSummary>, RestError>
read_customizable_objects(const Json& envelope) {
    const Json* records = result_records(envelope);
    if (records == nullptr || !records->is_array()) {
        return std::unexpected(
            kObjectCatalogueText.invalid("result.records is missing or is not an array"));
    }
    // Every record is checked before any is dropped, so a bad record fails the listing even when
    // it is not customizable.
    std::vector<ObjectRecord> read;
    read.reserve(records->size());
    for (std::size_t index = 0; index < records->size(); ++index) {
        const Json& record = (*records)[index];
        const std::string path = fmt::format("result.records[{}]", index);
        if (!record.is_object()) {
            return std::unexpected(kObjectCatalogueText.invalid(path + " entry is not an object"));
        }
        ObjectRecord row;
        auto name = read_required_text(record, "QualifiedApiName", path);
        if (!name) {
            return std::unexpected(kObjectCatalogueText.invalid(name.error()));
        }
        row.api_name = std::move(*name);
        auto label = read_present_text(record, "Label", path);
        if (!label) {
            return std::unexpected(kObjectCatalogueText.invalid(label.error()));
        }
        row.label = std::move(*label);
        auto prefix = read_present_text(record, "NamespacePrefix", path);
        if (!prefix) {
            return std::unexpected(kObjectCatalogueText.invalid(prefix.error()));
        }
        row.namespace_prefix = std::move(*prefix);
        const Json* customizable = find_member(record, "IsCustomizable");
        if (customizable == nullptr || !customizable->is_boolean()) {
            return std::unexpected(kObjectCatalogueText.invalid(
                member_detail(path, "IsCustomizable", "value must be boolean")));
        }
        row.customizable = customizable->get<bool>();
        read.push_back(std::move(row));
    }

    std::vector<ComponentSummary> rows;
    for (auto& record : read) {
        if (!record.customizable) {
            continue;
        }
        // Either signal is enough: with a null or blank prefix, the API name alone can still mark
        // the object Namespaced.
        const bool namespaced = (record.namespace_prefix && !is_blank(*record.namespace_prefix)) ||
                                matches_namespaced_custom_name(record.api_name);
        // A null or blank Label falls back to the API name, so every row has display text.
        std::string label =
            record.label && !is_blank(*record.label) ? std::move(*record.label) : record.api_name;
        rows.push_back(
            ComponentSummary{std::move(record.api_name), std::move(label),
                             namespaced ? ComponentOrigin::Namespaced : ComponentOrigin::Plain});
    }
    return rows;
}

// Reads only the first record. An empty records array is an error here, because one Organization
// row is required.
std::expected<OrgInfo, RestError> read_org_info(const Json& envelope) {
    const Json* records = result_records(envelope);
    if (records == nullptr || !records->is_array() || records->empty()) {
        return std::unexpected(
            kOrganizationQueryText.invalid("result.records is missing, not an array, or empty"));
    }
    const Json& first = records->front();
    const Json* sandbox = find_member(first, "IsSandbox");
    if (sandbox == nullptr || !sandbox->is_boolean()) {
        return std::unexpected(
            kOrganizationQueryText.invalid("result.records[0].IsSandbox must be boolean"));
    }
    const Json* type = find_member(first, "OrganizationType");
    if (!is_non_blank_string(type)) {
        return std::unexpected(
            kOrganizationQueryText.invalid("result.records[0].OrganizationType must be text"));
    }
    return OrgInfo{type->get<std::string>(), sandbox->get<bool>()};
}

std::expected<std::vector<ComponentSummary>, RestError>
list_customizable_objects(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                          std::string_view alias, const CancelCheck& cancel) {
    // A blank alias is refused before any command runs.
    check_invariant(!is_blank(alias), "Source alias must not be blank");
    CliOutput output;
    auto envelope = run_query(gateway, kCustomizableObjectsQuery, alias, timeout, cancel,
                              kObjectCatalogueText, output);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    return read_customizable_objects(envelope->get());
}

std::expected<OrgInfo, RestError> query_org_info(const CliGateway& gateway,
                                                 std::chrono::nanoseconds timeout,
                                                 std::string_view alias,
                                                 const CancelCheck& cancel) {
    // The same alias check runs before the Organization query.
    check_invariant(!is_blank(alias), "Alias must not be blank");
    CliOutput output;
    auto envelope = run_query(gateway, kOrganizationQuery, alias, timeout, cancel,
                              kOrganizationQueryText, output);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    return read_org_info(envelope->get());
}

} // namespace wrenfold
