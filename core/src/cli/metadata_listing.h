// The components of one Metadata API type in an org (`sf org list metadata`), the org's standard
// tabs (TabDefinition) and the profile of the user the CLI is signed in as. Used by the metadata
// listing port, the Apex class listing of the test screen and the preparation gateway.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/catalogue_answer.h"
#include "cli/command_gateway.h"

namespace wrenfold {

enum class ComponentOrigin : std::uint8_t { Plain = 0, Namespaced = 1, StandardTab = 2 };

// One listed component of an org (metadata, object or Revenue Cloud record listings).
struct ComponentSummary {
    std::string api_name; // never blank
    std::string label;
    ComponentOrigin origin = ComponentOrigin::Plain;

    bool operator==(const ComponentSummary&) const = default;
};

// The components of one type on one side, as the type picker shows them, and what the listing
// left out with why (a repository file no component name can be made of), for the user to read
// beside the list. An org's listing leaves nothing out.
struct ComponentListing {
    std::vector<ComponentSummary> components;
    std::vector<std::string> warnings;

    bool operator==(const ComponentListing&) const = default;
};

inline constexpr CatalogueText kMetadataListingText{
    "metadata listing command",
    "Verify the selected Salesforce org is authenticated and retry component loading."};
inline constexpr CatalogueText kStandardTabText{
    "standard tab query command",
    "Verify the selected Salesforce org is authenticated and retry component loading."};
inline constexpr CatalogueText kProfileListingText{"profile listing command",
                                                   "Check that the org is reachable and retry."};
inline constexpr CatalogueText kRecordQueryText{"record query",
                                                "Check that the org is reachable and retry."};

inline constexpr std::string_view kStandardTabQuery =
    "SELECT DurableId, Name, SobjectName, IsCustom FROM TabDefinition ORDER BY Name";

// The components of `type_name`, sorted by name; CustomTab adds the standard tabs. The alias and
// type name must not be blank (the callers check; a blank one aborts).
std::expected<std::vector<ComponentSummary>, RestError>
list_metadata_components(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                         std::string_view type_name, std::string_view alias,
                         const CancelCheck& cancel);

// The standard tabs ("standard-Account", ...) in the order of the answer.
std::expected<std::vector<ComponentSummary>, RestError>
list_standard_tabs(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                   std::string_view alias, const CancelCheck& cancel);

// The full name of the signed-in user's profile; none when the org, the user or the profile is
// not found.
std::expected<std::optional<std::string>, RestError> list_profiles(const CliGateway& gateway,
                                                                   std::chrono::nanoseconds timeout,
                                                                   std::string_view alias,
                                                                   const CancelCheck& cancel);

// The ProfileId of the user `username` in the org; none when there is no such record.
std::expected<std::optional<std::string>, RestError>
query_signed_in_profile(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                        std::string_view alias, std::string_view username,
                        const CancelCheck& cancel);

// The User query of `query_signed_in_profile`, with the user name as a SOQL literal.
std::string signed_in_profile_query(std::string_view username);

// Reads an accepted metadata listing answer (the rows before sorting and before standard tabs).
std::expected<std::vector<ComponentSummary>, RestError>
read_metadata_listing(const Json& envelope, std::string_view type_name);
std::expected<std::vector<ComponentSummary>, RestError> read_standard_tabs(const Json& envelope);

} // namespace wrenfold
