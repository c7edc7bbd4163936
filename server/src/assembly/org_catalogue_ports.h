// The port adapters over the org catalogues of the CLI: the org list with its version check,
// object and metadata listings, Apex classes, Revenue Cloud listings, org information, the browser
// login, field catalogues, user permissions, permission sets and the text sanitizer. Each adapter
// reports its progress stage, calls one CLI service with its fixed time limit and maps the
// failure; its `make_*_port` binds it to what it runs with, and the assembly installs the ports.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ports.h"
#include "assembly/port_errors.h"
#include "cli/command_gateway.h"
#include "model/progress.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kCatalogueTimeLimit{120};
inline constexpr std::chrono::seconds kBrowserLoginTimeLimit{600};

using SharedGateway = std::shared_ptr<const CliGateway>;
using SharedProgress = std::shared_ptr<ProgressReporter>;

// What the catalogue ports that report a stage run with.
struct CliPortContext {
    SharedProgress progress;
    SharedGateway gateway;
};

// A failure of the permission container and licence catalogue: cancelled, or a text.
using PermissionSetCatalogService =
    std::function<std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure>(
        const CliGateway& gateway, std::chrono::nanoseconds time_limit, std::string_view alias,
        const CancelCheck& cancel)>;

// What the permission set catalogue port runs with: the gateway and the listing behind it.
struct PermissionSetCatalogContext {
    SharedGateway gateway;
    PermissionSetCatalogService service;
};

// The adapters, each the body of one port.
AppResult<std::vector<OrgSummary>> list_authenticated_orgs(const CliPortContext& cli,
                                                           const CancelCheck& cancel);
AppResult<std::vector<ComponentSummary>> list_org_objects(const CliPortContext& cli,
                                                          std::string_view alias,
                                                          std::string_view subject,
                                                          const CancelCheck& cancel);
AppResult<std::vector<ComponentSummary>> list_org_metadata_components(const CliPortContext& cli,
                                                                      std::string_view type_name,
                                                                      std::string_view alias,
                                                                      const CancelCheck& cancel);
AppResult<std::vector<ComponentSummary>>
list_org_apex_classes(const CliPortContext& cli, std::string_view alias, const CancelCheck& cancel);
AppResult<std::vector<ComponentSummary>> list_org_product_bundles(const CliPortContext& cli,
                                                                  std::string_view alias,
                                                                  const CancelCheck& cancel);
AppResult<std::vector<ComponentSummary>> list_org_constraint_models(const CliPortContext& cli,
                                                                    std::string_view alias,
                                                                    const CancelCheck& cancel);
AppResult<OrgInfo> read_org_info_through_cli(const SharedGateway& gateway, std::string_view alias,
                                             const CancelCheck& cancel);
AppResult<OrgLoginResult> create_org_alias_by_web_login(const CliPortContext& cli,
                                                        std::string_view alias,
                                                        std::string_view instance_url,
                                                        const std::vector<OrgSummary>& known_orgs,
                                                        const CancelCheck& cancel);
AppResult<ObjectFieldListing> list_org_fields(const SharedGateway& gateway, std::string_view alias,
                                              const std::set<std::string>& objects,
                                              const CancelCheck& cancel);
AppResult<ExternalKeyFieldListing>
list_org_external_key_fields(const SharedGateway& gateway, std::string_view alias,
                             const std::set<std::string>& objects, const CancelCheck& cancel);
AppResult<UserPermissionCatalog> read_org_user_permissions(const SharedGateway& gateway,
                                                           std::string_view alias,
                                                           const CancelCheck& cancel);
AppResult<std::vector<PermissionSetEntry>>
list_org_permission_set_catalog(const PermissionSetCatalogContext& catalog, std::string_view alias,
                                const CancelCheck& cancel);
// Outside text with its secret values masked.
std::string redact_outside_text(std::string_view text);

OrgCatalogPort make_org_catalog_port(SharedProgress progress, SharedGateway gateway);
ObjectCatalogPort make_object_catalog_port(SharedProgress progress, SharedGateway gateway);
MetadataListingPort make_metadata_listing_port(SharedProgress progress, SharedGateway gateway);
ApexClassListingPort make_apex_class_listing_port(SharedProgress progress, SharedGateway gateway);
BundleListingPort make_bundle_listing_port(SharedProgress progress, SharedGateway gateway);
ConstraintModelListingPort make_constraint_model_listing_port(SharedProgress progress,
                                                              SharedGateway gateway);
OrgInfoPort make_org_info_port(SharedGateway gateway);
OrgLoginPort make_org_login_port(SharedProgress progress, SharedGateway gateway);
FieldCatalogPort make_field_catalog_port(SharedGateway gateway);
ExternalKeyFieldCatalogPort make_external_key_field_catalog_port(SharedGateway gateway);
UserPermissionCatalogPort make_user_permission_catalog_port(SharedGateway gateway);
TextSanitizerPort make_text_sanitizer_port();
PermissionSetCatalogPort make_permission_set_catalog_port(std::shared_ptr<const CliGateway> gateway,
                                                          PermissionSetCatalogService service);

// The org's permission sets by API name (profile-owned ones left out), each as its own label and
// without a licence.
std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure>
list_org_permission_set_entries(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                                std::string_view alias, const CancelCheck& cancel);

// The user permissions of a PermissionSet description: every field whose name begins with
// "Permissions", and each non-blank label mapped to the name without that prefix (in describe
// order, so a later field of the same label wins).
UserPermissionCatalog user_permissions_from_description(const SObjectDescription& description);

} // namespace wrenfold
