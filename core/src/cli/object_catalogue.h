// The customizable objects of an org (EntityDefinition) as component rows, and the org's
// organization type and sandbox flag (Organization). Used by the object catalogue port and the
// org information port; the latter feeds the production classification.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli/catalogue_answer.h"
#include "cli/command_gateway.h"
#include "cli/metadata_listing.h"

namespace wrenfold {

struct OrgInfo {
    std::string organization_type; // not blank
    bool is_sandbox = false;

    bool operator==(const OrgInfo&) const = default;
};

inline constexpr CatalogueText kObjectCatalogueText{
    "object catalog command",
    "Verify the selected Salesforce org is authenticated and retry object loading."};
inline constexpr CatalogueText kOrganizationQueryText{
    "organization query command",
    "Verify the selected Salesforce org is authenticated and retry the comparison."};

inline constexpr std::string_view kCustomizableObjectsQuery =
    "SELECT QualifiedApiName, Label, NamespacePrefix, IsCustomizable FROM EntityDefinition WHERE "
    "IsCustomizable = true ORDER BY QualifiedApiName";
inline constexpr std::string_view kOrganizationQuery =
    "SELECT OrganizationType, IsSandbox FROM Organization LIMIT 1";

// Rows in the order of the answer; the alias must not be blank.
std::expected<std::vector<ComponentSummary>, RestError>
list_customizable_objects(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                          std::string_view alias, const CancelCheck& cancel);

std::expected<OrgInfo, RestError> query_org_info(const CliGateway& gateway,
                                                 std::chrono::nanoseconds timeout,
                                                 std::string_view alias, const CancelCheck& cancel);

// A member that must be present: null gives none, any text is the value; absent fails with
// "value must be present as text or null", another type with "value must be text or null".
MemberRead read_present_text(const Json& object, std::string_view key, std::string_view path);

std::expected<std::vector<ComponentSummary>, RestError>
read_customizable_objects(const Json& envelope);
std::expected<OrgInfo, RestError> read_org_info(const Json& envelope);

} // namespace wrenfold
