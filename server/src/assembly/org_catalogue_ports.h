// The port adapters over the CLI catalogues: the org list with its version check, object and
// metadata listings, Apex classes, Revenue Cloud listings, org information, the browser login,
// field catalogues, user permissions and the text sanitizer. Each reports its progress stage,
// calls one CLI service with its fixed time limit and maps the failure; the assembly builds them.
#pragma once

#include <chrono>
#include <memory>

#include "app/app_ports.h"
#include "cli/command_gateway.h"
#include "model/progress.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kCatalogueTimeLimit{120};
inline constexpr std::chrono::seconds kBrowserLoginTimeLimit{600};

using SharedGateway = std::shared_ptr<const CliGateway>;
using SharedProgress = std::shared_ptr<ProgressReporter>;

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

} // namespace wrenfold
