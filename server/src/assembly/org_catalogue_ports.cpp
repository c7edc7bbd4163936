/*
 * Adapts the CLI catalogue services to the application's ports. Each adapter refuses a blank alias
 * where it checks one, reports a progress stage, runs one gateway call under a fixed time limit,
 * and turns any failure into an AppError. Listings of one org's components share
 * list_components_of_org, and field listings share list_fields_of_org; the org list, org info and
 * login call mapped directly. The make_*_port functions use std::bind_front to bind a shared
 * progress reporter and gateway (or a gateway and an injected service) as the first argument, so
 * each port is then called with only the alias, its other inputs and a cancel check.
 * user_permissions_from_description turns a PermissionSet describe into the catalogue that
 * read_org_user_permissions returns.
 */
#include "assembly/org_catalogue_ports.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "cli/cli_locator.h"
#include "cli/field_listing.h"
#include "cli/metadata_listing.h"
#include "cli/object_catalogue.h"
#include "cli/object_describe.h"
#include "cli/org_catalogue.h"
#include "cli/org_login.h"
#include "cli/record_listing.h"
#include "deployment/permission_transfer/fls_catalog.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// The listing services treat a blank alias as a programming fault; a port answers it instead, so
// a session without an org user name cannot end the request.
std::optional<AppError> blank_alias_error(std::string_view alias) {
    // is_blank treats whitespace-only text as blank, as the tests with "   " and " " show; the
    // answer is a Validation error with kRequiresOrgEndpoint as its text.
    if (is_blank(alias)) {
        return make_app_error(ErrorKind::Validation, std::string(kRequiresOrgEndpoint));
    }
    return std::nullopt;
}

// Turns a CLI result into an AppResult: a value is moved out unchanged, and a RestError goes
// through app_error_from_rest_error, gaining the alias as detail only when one is passed. Only the
// component listings pass an alias; the org list, org info and login pass std::nullopt.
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

// The steps every component listing of one org shares: a blank alias is answered before anything
// is reported or run, then the stage (with its subject) is reported and the listing's failure
// names the alias.
template <typename Listing>
AppResult<std::vector<ComponentSummary>>
list_components_of_org(const CliPortContext& cli, std::string_view alias, ProgressStage stage,
                       std::optional<std::string_view> subject, Listing&& listing) {
    // Returning here comes before report_progress, so a blank alias leaves no stage in the sink
    // and runs no command; the blank-alias test expects zero CLI calls.
    if (auto blank = blank_alias_error(alias)) {
        return std::unexpected(std::move(*blank));
    }
    // The subject becomes part of the stage the sink sees: ListingObjects with subject "dev"
    // arrives as "listingObjects:dev", while std::nullopt gives the bare stage name.
    report_progress(*cli.progress, stage, std::nullopt, std::nullopt, subject);
    // The listing lambda runs only now, after the report, and its failure is named with the alias,
    // so the object test sees detail "dev".
    return mapped(std::forward<Listing>(listing)(), alias);
}

// A field listing of one org: a blank alias is answered without the CLI.
template <typename Listing>
auto list_fields_of_org(std::string_view alias, Listing&& listing)
    -> AppResult<typename std::invoke_result_t<Listing>::value_type> {
    // Unlike list_components_of_org, this reports no stage. The result type is the value type of
    // whatever std::expected the listing returns, so one template serves both ObjectFieldListing
    // and ExternalKeyFieldListing.
    if (auto blank = blank_alias_error(alias)) {
        return std::unexpected(std::move(*blank));
    }
    auto listed = std::forward<Listing>(listing)();
    if (!listed) {
        // Field catalogue errors have their own mapping and are not given the alias as detail.
        return std::unexpected(app_error_from_field_catalog_error(listed.error()));
    }
    return std::move(*listed);
}

} // namespace

AppResult<std::vector<OrgSummary>> list_authenticated_orgs(const CliPortContext& cli,
                                                           const CancelCheck& cancel) {
    // The version probe runs first, so a failing CLI stops the request before the org list is
    // asked for. Its failure is mapped without an alias; the test expects kind Prerequisite, no
    // detail and a single CLI call.
    report_progress(*cli.progress, ProgressStage::CheckingCli);
    if (auto probe = probe_sf_version(*cli.gateway, kCatalogueTimeLimit, cancel); !probe) {
        return std::unexpected(app_error_from_rest_error(probe.error()));
    }
    report_progress(*cli.progress, ProgressStage::ListingOrgs);
    return mapped(list_orgs(*cli.gateway, kCatalogueTimeLimit, cancel), std::nullopt);
}

AppResult<std::vector<ComponentSummary>> list_org_objects(const CliPortContext& cli,
                                                          std::string_view alias,
                                                          std::string_view subject,
                                                          const CancelCheck& cancel) {
    // The subject comes from the caller apart from the alias and only labels the stage; the
    // listing itself runs against alias.
    return list_components_of_org(cli, alias, ProgressStage::ListingObjects, subject, [&] {
        return list_customizable_objects(*cli.gateway, kCatalogueTimeLimit, alias, cancel);
    });
}

AppResult<std::vector<ComponentSummary>> list_org_metadata_components(const CliPortContext& cli,
                                                                      std::string_view type_name,
                                                                      std::string_view alias,
                                                                      const CancelCheck& cancel) {
    // The metadata type name doubles as the stage subject, so the progress shows which type is
    // being listed.
    return list_components_of_org(cli, alias, ProgressStage::ListingMetadata, type_name, [&] {
        return list_metadata_components(*cli.gateway, kCatalogueTimeLimit, type_name, alias,
                                        cancel);
    });
}

AppResult<std::vector<ComponentSummary>> list_org_apex_classes(const CliPortContext& cli,
                                                               std::string_view alias,
                                                               const CancelCheck& cancel) {
    // The stage is ListingApexTests with no subject, and the type name comes from the ApexClass
    // descriptor rather than from the caller, so this port always lists ApexClass components.
    return list_components_of_org(cli, alias, ProgressStage::ListingApexTests, std::nullopt, [&] {
        const std::string_view type_name = MetadataType::ApexClass.descriptor().api_type_name;
        return list_metadata_components(*cli.gateway, kCatalogueTimeLimit, type_name, alias,
                                        cancel);
    });
}

AppResult<std::vector<ComponentSummary>> list_org_product_bundles(const CliPortContext& cli,
                                                                  std::string_view alias,
                                                                  const CancelCheck& cancel) {
    // This listing has its own CLI service but reports under ListingMetadata, with a fixed subject
    // naming the component type; the constraint model port below follows the same shape.
    return list_components_of_org(cli, alias, ProgressStage::ListingMetadata, "ProductBundle", [&] {
        return list_product_bundles(*cli.gateway, kCatalogueTimeLimit, alias, cancel);
    });
}

AppResult<std::vector<ComponentSummary>> list_org_constraint_models(const CliPortContext& cli,
                                                                    std::string_view alias,
                                                                    const CancelCheck& cancel) {
    return list_components_of_org(
        cli, alias, ProgressStage::ListingMetadata, "ConstraintModel",
        [&] { return list_constraint_models(*cli.gateway, kCatalogueTimeLimit, alias, cancel); });
}

AppResult<OrgInfo> read_org_info_through_cli(const SharedGateway& gateway, std::string_view alias,
                                             const CancelCheck& cancel) {
    // A blank alias is refused here as in the listings, but no stage is reported, and a failed
    // query is not named with the alias.
    if (auto blank = blank_alias_error(alias)) {
        return std::unexpected(std::move(*blank));
    }
    return mapped(query_org_info(*gateway, kCatalogueTimeLimit, alias, cancel), std::nullopt);
}

AppResult<OrgLoginResult> create_org_alias_by_web_login(const CliPortContext& cli,
                                                        std::string_view alias,
                                                        std::string_view instance_url,
                                                        const std::vector<OrgSummary>& known_orgs,
                                                        const CancelCheck& cancel) {
    // No alias check is made before the login. The stage is reported before the browser sign-in
    // starts, and the call gets kBrowserLoginTimeLimit (600 s) instead of the 120 s catalogue
    // limit.
    report_progress(*cli.progress, ProgressStage::WaitingForBrowserSignIn);
    return mapped(login_org_web(*cli.gateway, kBrowserLoginTimeLimit, alias, instance_url,
                                known_orgs, cancel),
                  std::nullopt);
}

AppResult<ObjectFieldListing> list_org_fields(const SharedGateway& gateway, std::string_view alias,
                                              const std::set<std::string>& objects,
                                              const CancelCheck& cancel) {
    return list_fields_of_org(alias, [&] {
        return list_object_fields(*gateway, kCatalogueTimeLimit, alias, objects, cancel);
    });
}

AppResult<ExternalKeyFieldListing>
list_org_external_key_fields(const SharedGateway& gateway, std::string_view alias,
                             const std::set<std::string>& objects, const CancelCheck& cancel) {
    return list_fields_of_org(alias, [&] {
        return list_external_key_fields(*gateway, kCatalogueTimeLimit, alias, objects, cancel);
    });
}

AppResult<UserPermissionCatalog> read_org_user_permissions(const SharedGateway& gateway,
                                                           std::string_view alias,
                                                           const CancelCheck& cancel) {
    // This port answers a blank alias with its own Operation error text instead of the shared
    // Validation one, as the blank-alias test checks.
    if (is_blank(alias)) {
        return std::unexpected(
            make_app_error(ErrorKind::Operation,
                           "The org username is empty, so its user permissions cannot be listed."));
    }
    auto description =
        describe_sobject(*gateway, kCatalogueTimeLimit, alias, "PermissionSet", cancel);
    // A failed describe keeps the REST mapping. A successful call with no description inside is a
    // separate case, which the test shows arising from a NOT_FOUND answer for the entity.
    if (!description) {
        return std::unexpected(app_error_from_rest_error(description.error()));
    }
    if (!description->has_value()) {
        return std::unexpected(make_app_error(ErrorKind::Operation,
                                              "The org does not expose the PermissionSet entity."));
    }
    // The double dereference is needed because the expected holds an optional description.
    return user_permissions_from_description(**description);
}

AppResult<std::vector<PermissionSetEntry>>
list_org_permission_set_catalog(const PermissionSetCatalogContext& catalog, std::string_view alias,
                                const CancelCheck& cancel) {
    // The service is whatever make_permission_set_catalog_port was given. No blank check is done
    // here, so any refusal of an alias, such as the leading "-" case in the tests, comes from the
    // service.
    auto listed = catalog.service(*catalog.gateway, kCatalogueTimeLimit, alias, cancel);
    if (!listed) {
        // The CatalogFailure is wrapped in an AdapterError with its second member left empty, so
        // the shared adapter mapping applies; a cancelled failure comes out as
        // ErrorKind::Cancelled.
        return std::unexpected(
            app_error_from_adapter_error(AdapterError{std::move(listed.error()), {}}));
    }
    return std::move(*listed);
}

std::string redact_outside_text(std::string_view text) {
    return redact_json_secrets(text);
}

std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure>
list_org_permission_set_entries(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                                std::string_view alias, const CancelCheck& cancel) {
    auto names = list_org_permission_sets(gateway, time_limit, alias, cancel);
    if (!names) {
        return std::unexpected(std::move(names.error()));
    }
    std::vector<PermissionSetEntry> entries;
    entries.reserve(names->size());
    // Only names come back, so each entry uses its name as its label too and carries no licence.
    for (std::string& name : *names) {
        entries.push_back(PermissionSetEntry{name, name, std::nullopt});
    }
    return entries;
}

OrgCatalogPort make_org_catalog_port(SharedProgress progress, SharedGateway gateway) {
    // std::bind_front stores its own copy of the context in the returned callable, so the progress
    // reporter and gateway stay alive as long as the port; each call then supplies only the cancel
    // check. The other factories below work the same way.
    return std::bind_front(&list_authenticated_orgs,
                           CliPortContext{std::move(progress), std::move(gateway)});
}

ObjectCatalogPort make_object_catalog_port(SharedProgress progress, SharedGateway gateway) {
    return std::bind_front(&list_org_objects,
                           CliPortContext{std::move(progress), std::move(gateway)});
}

MetadataListingPort make_metadata_listing_port(SharedProgress progress, SharedGateway gateway) {
    return std::bind_front(&list_org_metadata_components,
                           CliPortContext{std::move(progress), std::move(gateway)});
}

ApexClassListingPort make_apex_class_listing_port(SharedProgress progress, SharedGateway gateway) {
    return std::bind_front(&list_org_apex_classes,
                           CliPortContext{std::move(progress), std::move(gateway)});
}

BundleListingPort make_bundle_listing_port(SharedProgress progress, SharedGateway gateway) {
    return std::bind_front(&list_org_product_bundles,
                           CliPortContext{std::move(progress), std::move(gateway)});
}

ConstraintModelListingPort make_constraint_model_listing_port(SharedProgress progress,
                                                              SharedGateway gateway) {
    return std::bind_front(&list_org_constraint_models,
                           CliPortContext{std::move(progress), std::move(gateway)});
}

OrgInfoPort make_org_info_port(SharedGateway gateway) {
    // Org info reports no progress, so only the gateway is bound.
    return std::bind_front(&read_org_info_through_cli, std::move(gateway));
}

OrgLoginPort make_org_login_port(SharedProgress progress, SharedGateway gateway) {
    return std::bind_front(&create_org_alias_by_web_login,
                           CliPortContext{std::move(progress), std::move(gateway)});
}

FieldCatalogPort make_field_catalog_port(SharedGateway gateway) {
    return std::bind_front(&list_org_fields, std::move(gateway));
}

ExternalKeyFieldCatalogPort make_external_key_field_catalog_port(SharedGateway gateway) {
    return std::bind_front(&list_org_external_key_fields, std::move(gateway));
}

UserPermissionCatalogPort make_user_permission_catalog_port(SharedGateway gateway) {
    return std::bind_front(&read_org_user_permissions, std::move(gateway));
}

TextSanitizerPort make_text_sanitizer_port() {
    // The sanitizer keeps no state, so a plain function pointer serves as the port.
    return &redact_outside_text;
}

PermissionSetCatalogPort make_permission_set_catalog_port(std::shared_ptr<const CliGateway> gateway,
                                                          PermissionSetCatalogService service) {
    return std::bind_front(&list_org_permission_set_catalog,
                           PermissionSetCatalogContext{std::move(gateway), std::move(service)});
}

UserPermissionCatalog user_permissions_from_description(const SObjectDescription& description) {
    constexpr std::string_view kPrefix = "Permissions";
    UserPermissionCatalog catalog;
    // Walks field_order rather than the fields map, so when two fields share a label the one later
    // in describe order overwrites the earlier. For example, PermissionsZeta then
    // PermissionsAlpha, both labelled "Shared Label", leave "Shared Label" mapped to "Alpha".
    for (const std::string& name : description.field_order) {
        const auto found = description.fields.find(name);
        // Names listed in field_order but absent from the map are skipped. The prefix match is
        // case-sensitive, so "permissionsLower" and "Name" are left out.
        if (found == description.fields.end() || !name.starts_with(kPrefix)) {
            continue;
        }
        const SObjectField& field = found->second;
        // Every prefixed field is kept in field_names even when its label is blank.
        catalog.field_names.insert(name);
        if (!is_blank(field.label)) {
            // substr drops the prefix, so "PermissionsApiEnabled" becomes "ApiEnabled".
            catalog.names_by_label[field.label] = name.substr(kPrefix.size());
        }
    }
    return catalog;
}

} // namespace wrenfold
