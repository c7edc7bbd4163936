// The schema of one object (`sf sobject describe`): its name and fields with the properties the
// record transfer, the org preparation and the user-permission catalogue read. An object the org
// lacks is no description, not an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/catalogue_answer.h"
#include "cli/command_gateway.h"

namespace wrenfold {

struct SObjectField {
    std::string name;
    std::string label; // empty when the org sends none
    std::string type;
    bool createable = false;
    bool updateable = false;
    bool nillable = false;
    bool calculated = false;
    bool unique = false;
    bool external_id = false;
    bool custom = false;
    bool auto_number = false;
    bool defaulted_on_create = false;
    std::vector<std::string> reference_to;
    std::optional<std::string> relationship_name;
    std::int64_t length = 0;

    bool operator==(const SObjectField&) const = default;
};

struct SObjectDescription {
    std::string name; // as the org spells it
    std::map<std::string, SObjectField> fields;
    // The field names in the order the describe answer lists them, each once; readers whose
    // result depends on that order (a later label replacing an earlier one) walk this.
    std::vector<std::string> field_order;
};

inline constexpr CatalogueText kDescribeText{"sobject describe command",
                                             "Check that the org is reachable and retry."};

// None when the org has no such object. Alias and object name must not be blank.
std::expected<std::optional<SObjectDescription>, RestError>
describe_sobject(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                 std::string_view alias, std::string_view object_name, const CancelCheck& cancel);

// The description in `result`, or the detail naming what is wrong.
std::expected<SObjectDescription, std::string> parse_sobject_description(const Json& result);

// Whether "Permissions{permission}" is one of the field names.
bool has_permission_field(const std::set<std::string>& field_names, std::string_view permission);

} // namespace wrenfold
