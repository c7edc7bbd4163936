// The ports of the application object: one shared callable per outside capability (CLI
// catalogues, retrieval, git, permissions, Revenue Cloud records, org preparation, text
// cleaning), with the least records they exchange. The server assembly fills them with adapters;
// tests fill them with small lambdas. Every port may be called from several threads at once and
// keeps no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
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
#include "data/bundles/bundle_graph.h"
#include "dependency/dependency_types.h"
#include "deployment/component_deploy_row.h"
#include "deployment/permission_transfer/fls_synchronizer.h"
#include "deployment/single_package.h"
#include "metadata/component_document.h"
#include "metadata/field_reader.h"
#include "metadata/permissions/permission_models.h"
#include "metadata/retrieval/retrieve.h"
#include "metadata/retrieval/workspace.h"
#include "metadata_types/type_catalogue.h"
#include "model/comparison_row.h"
#include "model/container_choice.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"
#include "model/repository_export_report.h"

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

// What the product bundle and constraint model documents of both orgs are synthesised from, and
// the two package folders they are written into.
struct BundleDocumentRequest {
    std::string source_username;
    std::string target_username;
    std::string source_alias;
    std::string target_alias;
    std::filesystem::path source_package_folder;
    std::filesystem::path target_package_folder;
    std::set<std::string> product_bundles;
    std::set<std::string> constraint_models;
    std::string api_version;

    bool operator==(const BundleDocumentRequest&) const = default;
};

// Warnings, and the failures of whole types or single components; the rows read the failures.
struct BundleDocumentOutcome {
    std::vector<std::string> warnings;
    std::map<MetadataType, std::string> type_failures;
    std::map<ComponentKey, std::string> component_failures;
    // Selected components read from the orgs that no file could hold (their failure says why),
    // with the constraint models that tag them: each still gets a row, blocked by its failure,
    // and keeps those models in the comparison.
    std::map<ComponentKey, std::set<std::string>> undocumented;

    bool operator==(const BundleDocumentOutcome&) const = default;
};

// The selected product bundles to move into the target as records, as the health check takes
// them: each side's user name and label, and each bundle's source document by name.
struct RecordTransferRequest {
    std::string source_username;
    std::string target_username;
    std::string source_label;
    std::string target_label;
    std::vector<std::pair<std::string, std::string>> bundles; // (name, source document)
    std::string api_version;

    bool operator==(const RecordTransferRequest&) const = default;
};

// The outcome of one transferred bundle or model.
struct RecordTransferReport {
    std::string name;
    bool succeeded = false;
    std::vector<std::string> messages;

    bool operator==(const RecordTransferReport&) const = default;
};

// The constraint models whose definitions deployed, to be written into the target as records:
// each model's document by its API name.
struct ConstraintModelTransferRequest {
    std::string target_username;
    std::map<std::string, std::string> models;
    std::string api_version;

    bool operator==(const ConstraintModelTransferRequest&) const = default;
};

// Constraint model name to the product bundle names it tags.
using data::BundleGraph;

// The profiles and permission sets a repository side holds, by kind and name.
using PermissionContainers = std::set<ContainerChoice>;
// Permission container to its document text.
using PermissionDocuments = std::map<ContainerChoice, std::string>;

// A deploy into a git branch as one commit: the target repository with its branch, the package
// rows after preparation (each carries the document that travels), the merged permission
// documents (none when no permission travels) and the label of the source the commit message
// names.
struct GitDeployRequest {
    RepositoryEndpoint target;
    std::vector<ComparisonRow> rows;
    PermissionDocuments permission_documents;
    std::string source_label;
    // The permission documents made from the source's because the repository held none: never
    // written over a file the branch has.
    std::set<ContainerChoice> created_permission_containers;
    // A repository source carries its bundles' tooling files (tests, mocks, page objects), an
    // org never does: the branch's are stale only in the first case. Every request names it, so
    // a new one chooses.
    bool source_is_repository;
    // Of a repository source: the folder of its repository that holds each row's type folder,
    // by the row's key (rows without one have none).
    std::map<ComponentKey, std::string> source_roots = {};
    // Of a repository source: the files of each row it keeps executable, by their paths below
    // the source folder ("classes/A.cls"); rows without any have none.
    std::map<ComponentKey, std::set<std::string>> executable_files = {};

    bool operator==(const GitDeployRequest&) const = default;
};

// The new commit's id and one outcome per committed row, in row order.
struct GitDeployOutcome {
    std::string commit;
    std::vector<ComponentOutcomeRow> outcomes;
    // Told after the commit's own note: what of the commit's aftermath failed.
    std::vector<std::string> notes;
    // The branch the commit moved, when another than the target names: a remote branch's local
    // one.
    std::string branch = {};

    bool operator==(const GitDeployOutcome&) const = default;
};

// The source's documents merged into the target's for the selected subjects.
struct PermissionMergeRequest {
    PermissionDocuments source;
    PermissionDocuments target;
    PermissionSelection selection;
    FlsMode mode = FlsMode::None;

    bool operator==(const PermissionMergeRequest&) const = default;
};

struct PermissionDocumentsBySide {
    PermissionDocuments source;
    PermissionDocuments target;

    bool operator==(const PermissionDocumentsBySide&) const = default;
};

// A workspace together with the selection already retrieved into it.
struct PreviousRetrieval {
    std::shared_ptr<Workspace> workspace;
    ComponentSelection selection;
};

struct ManifestRetrievalRequest {
    std::string source_username;
    std::string target_username;
    ComponentSelection selection;
    std::set<std::string> object_filter; // narrows the target side's objects
    std::optional<PreviousRetrieval> previous;
    RetrieveSide side = RetrieveSide::Source;
    std::string api_version;
};

// What every capability of the permission transfer answers while the assembly has none.
inline constexpr std::string_view kPermissionTransferUnavailableText =
    "Transferring permissions is not available in this configuration.";

// The permission subjects of the rows a deploy carries: each field subject with the field's
// source definition, and every other subject (objects, Apex classes and pages, tabs, record
// types). The permission merge reads the same record.
using PermissionEdits = PermissionSelection;

// The metadata of a deploy sent to the target org as one package, with the permission edits that
// travel inside it when the field-level security mode asks for them.
struct SinglePackageDeployRequest {
    std::vector<ComparisonRow> rows;
    PermissionEdits permission_edits;
    FlsMode fls_mode = FlsMode::None;
    std::optional<std::set<ContainerChoice>> containers; // absent: none chosen
    DeployMode mode = DeployMode::BestEffort;
    std::optional<std::vector<std::string>> tests;
    // The source the permission edits are read from: an org by the user name the comparison
    // used, never by an alias that may name another org by now.
    WorkflowEndpoint source;
    std::string target_username; // the org the package goes to
    std::string api_version;

    bool operator==(const SinglePackageDeployRequest&) const = default;
};

// The permission transfer beside a package already delivered: the source's grants of the edits'
// subjects written into the target's selected containers.
struct FlsSynchronizationRequest {
    WorkflowEndpoint source; // as in `SinglePackageDeployRequest`
    SideSelection target;
    PermissionEdits edits;
    FlsMode mode = FlsMode::None;
    std::optional<std::set<ContainerChoice>> containers; // absent: none chosen
    // The user the package was deployed to: the transfer addresses the target org as the package
    // did, not by an alias that may name another org by now.
    std::string target_username;

    bool operator==(const FlsSynchronizationRequest&) const = default;
};

// Object documents of one side, read for a merge.
struct ObjectRetrievalRequest {
    WorkflowEndpoint side;
    std::set<std::string> names;
    std::string api_version;

    bool operator==(const ObjectRetrievalRequest&) const = default;
};

// Component name to document text.
using ComponentTexts = std::map<std::string, std::string>;

struct PermissionSetEntry {
    std::string api_name;
    std::string label;
    std::optional<std::string> license;

    bool operator==(const PermissionSetEntry&) const = default;
};

// The 46 ports, in the order the application keeps them.
using BundleListingPort = std::function<AppResult<std::vector<ComponentSummary>>(
    std::string_view alias, const CancelCheck& cancel)>;
using ConstraintModelListingPort = BundleListingPort;
using RevenueCloudDocumentPort = std::function<AppResult<BundleDocumentOutcome>(
    const BundleDocumentRequest& request, const CancelCheck& cancel)>;
using BundleTransferPort = std::function<AppResult<std::vector<RecordTransferReport>>(
    const RecordTransferRequest& request, const CancelCheck& cancel)>;
using BundleGraphPort = std::function<AppResult<BundleGraph>(
    std::string_view username, const std::set<std::string>& bundles, const CancelCheck& cancel)>;
// One report per model the transfer handled.
using ConstraintModelTransferPort = std::function<AppResult<std::vector<RecordTransferReport>>(
    const ConstraintModelTransferRequest& request, const CancelCheck& cancel)>;
using TargetHealthCheckPort = std::function<AppResult<TargetHealthReport>(
    const TargetHealthRequest& request, const CancelCheck& cancel)>;
using TargetHealthFixPort = std::function<AppResult<TargetHealthFixOutcome>(
    const TargetHealthFixRequest& request, const CancelCheck& cancel)>;
// The components of the type on the repository side, and the files it left out with why.
using GitComponentListingPort = std::function<AppResult<ComponentListing>(
    const RepositoryEndpoint& endpoint, MetadataType type, const CancelCheck& cancel)>;
// Copies the selected components' files of the repository side into the package folder, and
// tells which components it could not copy, where each copied file lies in the repository and
// what the side's project file replaces as the CLI deploys; a cancel ends its git runs.
using GitDocumentWriterPort = std::function<AppResult<RepositoryExportReport>(
    const RepositoryEndpoint& endpoint, const ComponentSelection& selection,
    const std::filesystem::path& package_folder, RetrieveSide side, const CancelCheck& cancel)>;
// For each component a comparison offers to add to the git branch, the text that refuses it when
// the branch's .forceignore leaves out where the deployment would write it, or the note naming
// the files of a bundle it writes without; none otherwise.
using GitLeftOutAdditionsPort = std::function<AppResult<std::vector<AdditionVerdict>>(
    const RepositoryEndpoint& endpoint, const std::vector<AddedComponentFiles>& components,
    const CancelCheck& cancel)>;
using WorkspacePreparationPort = std::function<AppResult<std::shared_ptr<Workspace>>()>;
using GitDeployPort = std::function<AppResult<GitDeployOutcome>(const GitDeployRequest& request,
                                                                const CancelCheck& cancel)>;
using GitRepositoryInspectionPort =
    std::function<AppResult<RepositoryInspection>(std::string_view path)>;
// True when the folder may be made a repository; never an error.
using GitRepositoryProbePort = std::function<bool(std::string_view path)>;
// Makes the folder a repository and describes it.
using GitRepositoryInitPort = GitRepositoryInspectionPort;
using RepositoryContainerListingPort =
    std::function<AppResult<PermissionContainers>(const RepositoryEndpoint& endpoint)>;
using RepositoryContainerFilePort = std::function<AppResult<std::string>(
    const RepositoryEndpoint& endpoint, const ContainerChoice& container)>;
using PermissionMergePort =
    std::function<AppResult<PermissionDocuments>(const PermissionMergeRequest& request)>;
// Each side's documents of the containers; an org side retrieves them together with the
// subjects' components (an org returns a container's grants only for the components retrieved
// beside it).
using PermissionRetrievalPort = std::function<AppResult<PermissionDocumentsBySide>(
    const WorkflowEndpoint& source, const WorkflowEndpoint& target,
    const PermissionContainers& containers, const std::set<PermissionSubject>& subjects,
    const CancelCheck& cancel)>;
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
// Sets the IsActive flag of one ExpressionSetVersion record, through the REST API of the given
// version.
using ExpressionSetVersionActivationPort = std::function<AppResult<void>(
    std::string_view alias, std::string_view api_version, std::string_view record_id, bool active,
    const CancelCheck& cancel)>;
using OrgCatalogPort = std::function<AppResult<std::vector<OrgSummary>>(const CancelCheck& cancel)>;
// The subject is the progress detail; the listing is the alias's.
using ObjectCatalogPort = std::function<AppResult<std::vector<ComponentSummary>>(
    std::string_view alias, std::string_view subject, const CancelCheck& cancel)>;
using MetadataListingPort = std::function<AppResult<std::vector<ComponentSummary>>(
    std::string_view api_type_name, std::string_view alias, const CancelCheck& cancel)>;
using ApexClassListingPort = BundleListingPort;
using DependencyQueryPort = std::function<AppResult<DependencyAutoSelection>(
    std::string_view username, const std::vector<ComponentKey>& components,
    const CancelCheck& cancel)>;
using ManifestRetrievalPort = std::function<AppResult<RetrievedWorkspace>(
    const ManifestRetrievalRequest& request, const CancelCheck& cancel)>;
// The documents of one type in a project folder. A component one of whose files the reader could
// not take (larger than it reads) is left out and named with the reason: it alone is not
// compared. `repository_paths` maps a file's path below the folder ("classes/A.cls") to its path
// in the repository the folder was copied from (empty for an org's): a document that cannot be
// read is named by that path.
struct LocalDocuments {
    std::vector<ComponentDocument> documents;
    std::map<std::string, std::string> unreadable; // component name to why
};
using LocalDocumentReaderPort = std::function<AppResult<LocalDocuments>(
    MetadataType type, const std::filesystem::path& package_folder,
    const std::map<std::string, std::string>& repository_paths)>;
// One row per source document; `owners_missing_in_target` names the owners whose object the
// target lacks.
using RecordNameSelectionPort = std::function<AppResult<std::vector<ComparisonRow>>(
    const TypeDescriptor& descriptor, std::vector<ComponentDocument> source,
    const std::vector<ComponentDocument>& target,
    const std::set<std::string>& owners_missing_in_target)>;
using SinglePackageDeployPort = std::function<AppResult<SinglePackageReport>(
    const SinglePackageDeployRequest& request, const CancelCheck& cancel)>;
using OrgInfoPort =
    std::function<AppResult<OrgInfo>(std::string_view alias, const CancelCheck& cancel)>;
// One outcome per container and subject.
using FlsSynchronizationPort = std::function<AppResult<FlsSynchronizedRows>(
    const FlsSynchronizationRequest& request, const CancelCheck& cancel)>;
// The permission containers of the target that the source's grants can go into.
using PermissionTransferPlanPort =
    std::function<AppResult<std::vector<PermissionContainerCandidate>>(
        const SideSelection& source, const SideSelection& target, const CancelCheck& cancel)>;
using TextSanitizerPort = std::function<std::string(std::string_view text)>;
using FieldCatalogPort = std::function<AppResult<ObjectFieldListing>(
    std::string_view alias, const std::set<std::string>& objects, const CancelCheck& cancel)>;
using UserPermissionCatalogPort = std::function<AppResult<UserPermissionCatalog>(
    std::string_view alias, const CancelCheck& cancel)>;
using ExternalKeyFieldCatalogPort = std::function<AppResult<ExternalKeyFieldListing>(
    std::string_view alias, const std::set<std::string>& objects, const CancelCheck& cancel)>;
using ObjectRetrievalPort = std::function<AppResult<ComponentTexts>(
    const ObjectRetrievalRequest& request, const CancelCheck& cancel)>;
using HistoryTrackingRetrievalPort = ObjectRetrievalPort;
// The target's per-component answer to the deploy of a validated job.
using QuickDeployPort = std::function<AppResult<QuickDeployAnswer>(
    std::string_view validated_job_id, std::string_view target_alias, const CancelCheck& cancel)>;
using OrgLoginPort = std::function<AppResult<OrgLoginResult>(
    std::string_view alias, std::string_view instance_url,
    const std::vector<OrgSummary>& known_orgs, const CancelCheck& cancel)>;
using PermissionSetCatalogPort = std::function<AppResult<std::vector<PermissionSetEntry>>(
    std::string_view alias, const CancelCheck& cancel)>;
// Writes a deploy's outcome to the session log as its "deployOutcome" record, for a deploy that
// ends with an error after it had already changed the target; never fails.
using DeployOutcomeLogPort = std::function<void(const DeployOutcome& outcome)>;

// The ports the application object is built from, in the order it keeps them. A port left empty
// is filled with a default that fails at once and never reaches outside: the five capabilities
// an assembly may leave out fail with their own texts, and the capabilities whose adapters come
// with later parts of the system with "{capability} is not available in this configuration.".
struct AppPorts {
    BundleListingPort bundle_listing;
    ConstraintModelListingPort constraint_model_listing;
    RevenueCloudDocumentPort revenue_cloud_documents;
    BundleTransferPort bundle_transfer;
    BundleGraphPort bundle_graph;
    ConstraintModelTransferPort constraint_model_transfer;
    TargetHealthCheckPort target_health_check;
    TargetHealthFixPort target_health_fix;
    GitComponentListingPort git_component_listing;
    GitDocumentWriterPort git_document_writer;
    WorkspacePreparationPort workspace_preparation;
    GitDeployPort git_deploy;
    GitRepositoryInspectionPort git_repository_inspection;
    GitRepositoryProbePort git_repository_probe;
    GitRepositoryInitPort git_repository_init;
    RepositoryContainerListingPort repository_container_listing;
    RepositoryContainerFilePort repository_container_file;
    PermissionMergePort permission_merge;
    PermissionRetrievalPort permission_retrieval;
    GitBranchPort git_branch;
    OrgPreparationInspectPort org_preparation_inspect;
    OrgPreparationApplyPort org_preparation_apply;
    ExpressionSetVersionListingPort expression_set_version_listing;
    ExpressionSetVersionActivationPort expression_set_version_activation;
    OrgCatalogPort org_catalog;
    ObjectCatalogPort object_catalog;
    MetadataListingPort metadata_listing;
    ApexClassListingPort apex_class_listing;
    DependencyQueryPort dependency_query;
    ManifestRetrievalPort manifest_retrieval;
    LocalDocumentReaderPort local_document_reader;
    RecordNameSelectionPort record_name_selection;
    SinglePackageDeployPort single_package_deploy;
    OrgInfoPort org_info;
    FlsSynchronizationPort fls_synchronization;
    PermissionTransferPlanPort permission_transfer_plan;
    TextSanitizerPort text_sanitizer;
    FieldCatalogPort field_catalog;
    UserPermissionCatalogPort user_permission_catalog;
    ExternalKeyFieldCatalogPort external_key_field_catalog;
    ObjectRetrievalPort object_retrieval;
    HistoryTrackingRetrievalPort history_tracking_retrieval;
    QuickDeployPort quick_deploy;
    OrgLoginPort org_login;
    PermissionSetCatalogPort permission_set_catalog;
    DeployOutcomeLogPort deploy_outcome_log;
    GitLeftOutAdditionsPort git_left_out_additions;
};

} // namespace wrenfold
