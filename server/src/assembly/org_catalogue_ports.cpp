#include "assembly/org_catalogue_ports.h"

#include "assembly/port_errors.h"
#include "cli/cli_locator.h"
#include "cli/field_listing.h"
#include "cli/metadata_listing.h"
#include "cli/object_catalogue.h"
#include "cli/object_describe.h"
#include "cli/org_catalogue.h"
#include "cli/org_login.h"
#include "cli/record_listing.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// The listing services treat a blank alias as a programming fault; a port answers it instead, so
// a session without an org user name cannot end the request.
std::optional<AppError> blank_alias_error(std::string_view alias) {
    if (is_blank(alias)) {
        return make_app_error(ErrorKind::Validation, std::string(kRequiresOrgEndpoint));
    }
    return std::nullopt;
}

template <typename T>
AppResult<T> mapped(std::expected<T, RestError> result, std::optional<std::string_view> alias) {
    if (result) {
        return std::move(*result);
    }
    AppError error = app_error_from_rest_error(result.error());
    if (alias) {
        error = with_alias_detail(std::move(error), *alias);
    }
    return std::unexpected(std::move(error));
}

} // namespace

OrgCatalogPort make_org_catalog_port(SharedProgress progress, SharedGateway gateway) {
    return [progress, gateway](const CancelCheck& cancel) -> AppResult<std::vector<OrgSummary>> {
        report_progress(*progress, ProgressStage::CheckingCli);
        if (auto probe = probe_sf_version(*gateway, kCatalogueTimeLimit, cancel); !probe) {
            return std::unexpected(app_error_from_rest_error(probe.error()));
        }
        report_progress(*progress, ProgressStage::ListingOrgs);
        return mapped(list_orgs(*gateway, kCatalogueTimeLimit, cancel), std::nullopt);
    };
}

ObjectCatalogPort make_object_catalog_port(SharedProgress progress, SharedGateway gateway) {
    return
        [progress, gateway](std::string_view alias, std::string_view subject,
                            const CancelCheck& cancel) -> AppResult<std::vector<ComponentSummary>> {
            if (auto blank = blank_alias_error(alias)) {
                return std::unexpected(std::move(*blank));
            }
            report_progress(*progress, ProgressStage::ListingObjects, std::nullopt, std::nullopt,
                            subject);
            return mapped(list_customizable_objects(*gateway, kCatalogueTimeLimit, alias, cancel),
                          alias);
        };
}

MetadataListingPort make_metadata_listing_port(SharedProgress progress, SharedGateway gateway) {
    return
        [progress, gateway](std::string_view type_name, std::string_view alias,
                            const CancelCheck& cancel) -> AppResult<std::vector<ComponentSummary>> {
            if (auto blank = blank_alias_error(alias)) {
                return std::unexpected(std::move(*blank));
            }
            report_progress(*progress, ProgressStage::ListingMetadata, std::nullopt, std::nullopt,
                            type_name);
            return mapped(
                list_metadata_components(*gateway, kCatalogueTimeLimit, type_name, alias, cancel),
                alias);
        };
}

ApexClassListingPort make_apex_class_listing_port(SharedProgress progress, SharedGateway gateway) {
    return
        [progress, gateway](std::string_view alias,
                            const CancelCheck& cancel) -> AppResult<std::vector<ComponentSummary>> {
            if (auto blank = blank_alias_error(alias)) {
                return std::unexpected(std::move(*blank));
            }
            report_progress(*progress, ProgressStage::ListingApexTests);
            const std::string_view type_name = MetadataType::ApexClass.descriptor().api_type_name;
            return mapped(
                list_metadata_components(*gateway, kCatalogueTimeLimit, type_name, alias, cancel),
                alias);
        };
}

BundleListingPort make_bundle_listing_port(SharedProgress progress, SharedGateway gateway) {
    return [progress,
            gateway](std::string_view alias,
                     const CancelCheck& cancel) -> AppResult<std::vector<ComponentSummary>> {
        if (auto blank = blank_alias_error(alias)) {
            return std::unexpected(std::move(*blank));
        }
        report_progress(*progress, ProgressStage::ListingMetadata, std::nullopt, std::nullopt,
                        "ProductBundle");
        return mapped(list_product_bundles(*gateway, kCatalogueTimeLimit, alias, cancel), alias);
    };
}

ConstraintModelListingPort make_constraint_model_listing_port(SharedProgress progress,
                                                              SharedGateway gateway) {
    return [progress,
            gateway](std::string_view alias,
                     const CancelCheck& cancel) -> AppResult<std::vector<ComponentSummary>> {
        if (auto blank = blank_alias_error(alias)) {
            return std::unexpected(std::move(*blank));
        }
        report_progress(*progress, ProgressStage::ListingMetadata, std::nullopt, std::nullopt,
                        "ConstraintModel");
        return mapped(list_constraint_models(*gateway, kCatalogueTimeLimit, alias, cancel), alias);
    };
}

OrgInfoPort make_org_info_port(SharedGateway gateway) {
    return [gateway](std::string_view alias, const CancelCheck& cancel) -> AppResult<OrgInfo> {
        if (auto blank = blank_alias_error(alias)) {
            return std::unexpected(std::move(*blank));
        }
        return mapped(query_org_info(*gateway, kCatalogueTimeLimit, alias, cancel), std::nullopt);
    };
}

OrgLoginPort make_org_login_port(SharedProgress progress, SharedGateway gateway) {
    return [progress, gateway](std::string_view alias, std::string_view instance_url,
                               const std::vector<OrgSummary>& known_orgs,
                               const CancelCheck& cancel) -> AppResult<OrgLoginResult> {
        report_progress(*progress, ProgressStage::WaitingForBrowserSignIn);
        return mapped(login_org_web(*gateway, kBrowserLoginTimeLimit, alias, instance_url,
                                    known_orgs, cancel),
                      std::nullopt);
    };
}

FieldCatalogPort make_field_catalog_port(SharedGateway gateway) {
    return [gateway](std::string_view alias, const std::set<std::string>& objects,
                     const CancelCheck& cancel) -> AppResult<ObjectFieldListing> {
        if (auto blank = blank_alias_error(alias)) {
            return std::unexpected(std::move(*blank));
        }
        auto listing = list_object_fields(*gateway, kCatalogueTimeLimit, alias, objects, cancel);
        if (!listing) {
            return std::unexpected(app_error_from_field_catalog_error(listing.error()));
        }
        return std::move(*listing);
    };
}

ExternalKeyFieldCatalogPort make_external_key_field_catalog_port(SharedGateway gateway) {
    return [gateway](std::string_view alias, const std::set<std::string>& objects,
                     const CancelCheck& cancel) -> AppResult<ExternalKeyFieldListing> {
        if (auto blank = blank_alias_error(alias)) {
            return std::unexpected(std::move(*blank));
        }
        auto listing =
            list_external_key_fields(*gateway, kCatalogueTimeLimit, alias, objects, cancel);
        if (!listing) {
            return std::unexpected(app_error_from_field_catalog_error(listing.error()));
        }
        return std::move(*listing);
    };
}

UserPermissionCatalogPort make_user_permission_catalog_port(SharedGateway gateway) {
    return [gateway](std::string_view alias,
                     const CancelCheck& cancel) -> AppResult<UserPermissionCatalog> {
        if (is_blank(alias)) {
            return std::unexpected(make_app_error(
                ErrorKind::Operation,
                "The org username is empty, so its user permissions cannot be listed."));
        }
        auto description =
            describe_sobject(*gateway, kCatalogueTimeLimit, alias, "PermissionSet", cancel);
        if (!description) {
            return std::unexpected(app_error_from_rest_error(description.error()));
        }
        if (!description->has_value()) {
            return std::unexpected(make_app_error(
                ErrorKind::Operation, "The org does not expose the PermissionSet entity."));
        }
        return user_permissions_from_description(**description);
    };
}

TextSanitizerPort make_text_sanitizer_port() {
    return [](std::string_view text) { return redact_json_secrets(text); };
}

} // namespace wrenfold
