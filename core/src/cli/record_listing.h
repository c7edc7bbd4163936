// Revenue Cloud records listed by SOQL through `sf data query`: any query's records (the record
// gateway, expression set versions), product bundles and constraint models as component rows.
// Incomplete answers are refused rather than read in part.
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

inline constexpr CatalogueText kRevenueCloudListingText{
    "Revenue Cloud record listing command",
    "Verify the selected Salesforce org is authenticated and retry component loading."};

inline constexpr std::string_view kProductBundleQuery =
    "SELECT Id, Name FROM Product2 WHERE Type = 'Bundle' ORDER BY Name";
inline constexpr std::string_view kConstraintModelQuery =
    "SELECT Id, Name, ApiName, ExpressionSetDefinition.NamespacePrefix FROM ExpressionSet WHERE "
    "UsageType = 'Constraint' ORDER BY ApiName";

// The records of a complete answer, in order. The alias must not be blank.
std::expected<std::vector<Json>, RestError>
run_revenue_cloud_query(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                        std::string_view query, std::string_view alias, const CancelCheck& cancel);

// As `run_revenue_cloud_query`, every record an object.
std::expected<std::vector<Json>, RestError>
list_revenue_cloud_records(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                           std::string_view alias, std::string_view query,
                           const CancelCheck& cancel);

std::expected<std::vector<ComponentSummary>, RestError>
list_product_bundles(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                     std::string_view alias, const CancelCheck& cancel);

// Constraint models of no package namespace.
std::expected<std::vector<ComponentSummary>, RestError>
list_constraint_models(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                       std::string_view alias, const CancelCheck& cancel);

// The versions of one expression set, the API name as a SOQL literal.
std::string expression_set_version_query(std::string_view expression_set_api_name);

// The completeness and shape checks of an accepted answer.
std::expected<std::vector<Json>, RestError> read_revenue_cloud_records(const Json& envelope);
std::expected<std::vector<ComponentSummary>, RestError>
product_bundle_rows(const std::vector<Json>& records);
std::expected<std::vector<ComponentSummary>, RestError>
constraint_model_rows(const std::vector<Json>& records);

} // namespace wrenfold
