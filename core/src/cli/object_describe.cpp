/*
 * Runs the describe command for one object and turns its answer into a field map plus the field
 * order. An answer that reports NOT_FOUND on a failed run becomes no description rather than an
 * error. describe_sobject checks for that case before any envelope validation, then hands the
 * result object to parse_sobject_description. It finally insists the answer names exactly the
 * object asked for. Parser failures come back as bare detail text, which the port wraps with the
 * describe context and hint.
 */
#include "cli/object_describe.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// Shared by the object name and each field's name and type, so a missing object name and a missing
// field name give the same detail.
std::string missing_string(std::string_view key) {
    return fmt::format("field is missing a string '{}'", key);
}

bool is_string_member(const Json* member, std::string_view value) {
    return member != nullptr && member->is_string() &&
           member->get_ref<const std::string&>() == value;
}

// The not-found code may sit in the top-level name or under data.errorCode; either one is enough.
bool names_not_found(const Json& envelope) {
    if (is_string_member(find_member(envelope, "name"), "NOT_FOUND")) {
        return true;
    }
    const Json* data = find_member(envelope, "data");
    return data != nullptr && is_string_member(find_member(*data, "errorCode"), "NOT_FOUND");
}

// Anything but a JSON true counts as false, including an absent member or the text "true".
bool bool_member(const Json& element, std::string_view key) {
    const Json* member = find_member(element, key);
    return member != nullptr && member->is_boolean() && member->get<bool>();
}

} // namespace

// Stops at the first bad field. The object name may be empty, since only its type is checked here.
std::expected<SObjectDescription, std::string> parse_sobject_description(const Json& result) {
    SObjectDescription description;
    const Json* name = find_member(result, "name");
    if (name == nullptr || !name->is_string()) {
        return std::unexpected(missing_string("name"));
    }
    description.name = name->get<std::string>();
    const Json* fields = find_member(result, "fields");
    if (fields == nullptr || !fields->is_array()) {
        return std::unexpected("'fields' is missing or is not an array");
    }
    for (const Json& element : *fields) {
        SObjectField field;
        const Json* field_name = find_member(element, "name");
        // find_member gives no member for a non-object element, so a bare string entry is reported
        // as a missing name.
        if (field_name == nullptr || !field_name->is_string()) {
            return std::unexpected(missing_string("name"));
        }
        field.name = field_name->get<std::string>();
        // The label is optional and stays empty when it is absent or not text.
        if (const Json* label = find_member(element, "label"); label && label->is_string()) {
            field.label = label->get<std::string>();
        }
        const Json* type = find_member(element, "type");
        if (type == nullptr || !type->is_string()) {
            return std::unexpected(missing_string("type"));
        }
        field.type = type->get<std::string>();
        field.createable = bool_member(element, "createable");
        field.updateable = bool_member(element, "updateable");
        field.nillable = bool_member(element, "nillable");
        field.calculated = bool_member(element, "calculated");
        field.unique = bool_member(element, "unique");
        field.external_id = bool_member(element, "externalId");
        field.custom = bool_member(element, "custom");
        field.auto_number = bool_member(element, "autoNumber");
        field.defaulted_on_create = bool_member(element, "defaultedOnCreate");
        if (const Json* references = find_member(element, "referenceTo");
            references && references->is_array()) {
            // Non-text entries in referenceTo are skipped rather than refused.
            for (const Json& reference : *references) {
                if (reference.is_string()) {
                    field.reference_to.push_back(reference.get<std::string>());
                }
            }
        }
        if (const Json* relationship = find_member(element, "relationshipName");
            relationship && relationship->is_string()) {
            field.relationship_name = relationship->get<std::string>();
        }
        // A length that json_int64 does not read as a whole number becomes 0; a describe test
        // shows 255.0 giving 0.
        if (const Json* length = find_member(element, "length")) {
            field.length = json_int64(*length).value_or(0);
        }
        // A repeated field name replaces the earlier field's properties but keeps the first
        // position in field_order, because the name is appended only when insert_or_assign adds a
        // new key. For example, Twice as string and then as boolean gives one entry of type
        // boolean, listed where the first appeared.
        std::string key = field.name;
        if (description.fields.insert_or_assign(key, std::move(field)).second) {
            description.field_order.push_back(std::move(key));
        }
    }
    // Reached only with an empty array, since every element either fails or adds a field.
    if (description.fields.empty()) {
        return std::unexpected("'fields' is empty");
    }
    return description;
}

std::expected<std::optional<SObjectDescription>, RestError>
describe_sobject(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                 std::string_view alias, std::string_view object_name, const CancelCheck& cancel) {
    check_invariant(!is_blank(alias), "Org alias must not be blank");
    check_invariant(!is_blank(object_name), "Object name must not be blank");
    const std::vector<std::string> arguments{"sobject",      "describe",
                                             "--sobject",    std::string(object_name),
                                             "--target-org", std::string(alias)};
    auto output = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel);
    if (!output) {
        return std::unexpected(RestError::cli(std::move(output.error())));
    }
    const Json* status = find_member(output->envelope, "status");
    // Success needs status 0, exit code 0 and no timeout. The not-found check runs only when one
    // of these fails, so a successful answer carrying the name NOT_FOUND is still parsed.
    const bool success = status != nullptr && json_int64(*status) == 0 && output->exit_code == 0 &&
                         !output->timed_out;
    if (!success && names_not_found(output->envelope)) {
        return std::nullopt;
    }
    auto envelope = parse_cli_envelope(*output, kDescribeText.context, kDescribeText.hint);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    const Json* result = find_member(envelope->get(), "result");
    if (result == nullptr || !result->is_object()) {
        return std::unexpected(kDescribeText.invalid("result is missing or is not an object"));
    }
    auto description = parse_sobject_description(*result);
    if (!description) {
        return std::unexpected(kDescribeText.invalid(description.error()));
    }
    // Exact, case-sensitive comparison: asking for account and getting Account is refused.
    if (description->name != object_name) {
        return std::unexpected(kDescribeText.invalid("result describes a different object"));
    }
    return std::move(*description);
}

// For example, ApiEnabled looks up PermissionsApiEnabled, and a name that already carries the
// prefix is not matched.
bool has_permission_field(const std::set<std::string>& field_names, std::string_view permission) {
    return field_names.contains(fmt::format("Permissions{}", permission));
}

} // namespace wrenfold
