// The ports of the application object: one shared callable per outside capability (CLI
// catalogues, git, org preparation, record health checks, text cleaning). The server assembly
// fills them with adapters; tests fill them with small lambdas. Every port may be called from
// several threads at once and keeps no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_service.h"
#include "cli/field_listing.h"
#include "cli/object_catalogue.h"
#include "cli/org_login.h"

namespace wrenfold {

// The user permissions that an org's permission sets can carry: every "Permissions…" field name,
// and each field label mapped to the permission name without the "Permissions" prefix.
struct UserPermissionCatalog {
    std::set<std::string> field_names;
    std::map<std::string, std::string> names_by_label;

    bool operator==(const UserPermissionCatalog&) const = default;
};

// One version of an expression set as the org lists it.
struct ExpressionSetVersionRow {
    std::string id;
    std::string api_name;
    bool is_active = false;

    bool operator==(const ExpressionSetVersionRow&) const = default;
};

// What the target health check is asked: both orgs, the labels of both sides, the selected
// product bundles with their source documents, and the comparison's API version.
struct TargetHealthRequest {
    std::string source_username;
    std::string target_username;
    std::string source_label;
    std::string target_label;
    std::vector<std::pair<std::string, std::string>> bundles; // (name, source document)
    std::string api_version;

    bool operator==(const TargetHealthRequest&) const = default;
};

// The target records to delete, grouped by object API name in the fixed object order.
struct TargetHealthFixRequest {
    std::string target_username;
    std::vector<std::pair<std::string, std::vector<std::string>>> record_ids_by_object;
    std::string api_version;

    bool operator==(const TargetHealthFixRequest&) const = default;
};

using BundleListingPort = std::function<AppResult<std::vector<ComponentSummary>>(
    std::string_view alias, const CancelCheck& cancel)>;
using ConstraintModelListingPort = BundleListingPort;
using TargetHealthCheckPort = std::function<AppResult<TargetHealthReport>(
    const TargetHealthRequest& request, const CancelCheck& cancel)>;
using TargetHealthFixPort = std::function<AppResult<TargetHealthFixOutcome>(
    const TargetHealthFixRequest& request, const CancelCheck& cancel)>;
using GitComponentListingPort = std::function<AppResult<std::vector<ComponentSummary>>(
    const RepositoryEndpoint& endpoint, MetadataType type, const CancelCheck& cancel)>;
using GitRepositoryProbePort = std::function<bool(std::string_view path)>;
// None when the branch can be used, else the reason it cannot.
using GitBranchPort =
    std::function<AppResult<std::optional<std::string>>(const RepositoryEndpoint& endpoint)>;
using OrgPreparationInspectPort =
    std::function<AppResult<std::shared_ptr<const OrgPreparationReport>>(
        std::string_view source_alias, std::string_view target_alias, const CancelCheck& cancel)>;
using OrgPreparationApplyPort = OrgPreparationInspectPort;
using ExpressionSetVersionListingPort =
    std::function<AppResult<std::vector<ExpressionSetVersionRow>>(
        std::string_view alias, std::string_view expression_set, const CancelCheck& cancel)>;
using ExpressionSetVersionActivationPort =
    std::function<AppResult<void>(std::string_view alias, const ExpressionSetVersionRow& version,
                                  bool active, const CancelCheck& cancel)>;
using OrgCatalogPort = std::function<AppResult<std::vector<OrgSummary>>(const CancelCheck& cancel)>;
// The subject is the progress detail; the listing is the alias's.
using ObjectCatalogPort = std::function<AppResult<std::vector<ComponentSummary>>(
    std::string_view alias, std::string_view subject, const CancelCheck& cancel)>;
using MetadataListingPort = std::function<AppResult<std::vector<ComponentSummary>>(
    std::string_view api_type_name, std::string_view alias, const CancelCheck& cancel)>;
using ApexClassListingPort = BundleListingPort;
using OrgInfoPort =
    std::function<AppResult<OrgInfo>(std::string_view alias, const CancelCheck& cancel)>;
using TextSanitizerPort = std::function<std::string(std::string_view text)>;
using FieldCatalogPort = std::function<AppResult<ObjectFieldListing>(
    std::string_view alias, const std::set<std::string>& objects, const CancelCheck& cancel)>;
using ExternalKeyFieldCatalogPort = std::function<AppResult<ExternalKeyFieldListing>(
    std::string_view alias, const std::set<std::string>& objects, const CancelCheck& cancel)>;
using UserPermissionCatalogPort = std::function<AppResult<UserPermissionCatalog>(
    std::string_view alias, const CancelCheck& cancel)>;
using QuickDeployPort = std::function<AppResult<DeployOutcome>(
    std::string_view validated_job_id, std::string_view target_alias, const CancelCheck& cancel)>;
// The permission containers of the target that the source's grants can go into.
using PermissionTransferPlanPort =
    std::function<AppResult<std::vector<PermissionContainerCandidate>>(
        const SideSelection& source, const SideSelection& target, const CancelCheck& cancel)>;
using OrgLoginPort = std::function<AppResult<OrgLoginResult>(
    std::string_view alias, std::string_view instance_url,
    const std::vector<OrgSummary>& known_orgs, const CancelCheck& cancel)>;

// The ports the application object is built from, in the order the application keeps them. A
// port left empty is filled with a default that fails at once with
// "{capability} is not available in this configuration." and never reaches outside.
struct AppPorts {
    BundleListingPort bundle_listing;
    ConstraintModelListingPort constraint_model_listing;
    TargetHealthCheckPort target_health_check;
    TargetHealthFixPort target_health_fix;
    GitComponentListingPort git_component_listing;
    GitRepositoryProbePort git_repository_probe;
    GitBranchPort git_branch;
    OrgPreparationInspectPort org_preparation_inspect;
    OrgPreparationApplyPort org_preparation_apply;
    ExpressionSetVersionListingPort expression_set_version_listing;
    ExpressionSetVersionActivationPort expression_set_version_activation;
    OrgCatalogPort org_catalog;
    ObjectCatalogPort object_catalog;
    MetadataListingPort metadata_listing;
    ApexClassListingPort apex_class_listing;
    OrgInfoPort org_info;
    TextSanitizerPort text_sanitizer;
    FieldCatalogPort field_catalog;
    UserPermissionCatalogPort user_permission_catalog;
    ExternalKeyFieldCatalogPort external_key_field_catalog;
    QuickDeployPort quick_deploy;
    OrgLoginPort org_login;
    PermissionTransferPlanPort permission_transfer_plan;
};

} // namespace wrenfold
