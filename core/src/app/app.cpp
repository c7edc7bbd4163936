/*
 * Implements the application service over a table of ports, one callable per outside capability.
 * The constructor and each builder step run fill_defaults, which gives every empty port a default:
 * most fail at once with a fixed text and error kind, and a few give a harmless answer instead.
 * Most operations check cancellation first, then call one or more ports and pass a port's error up
 * unchanged. Some first filter the comparison session's rows by type, selection, scope and change,
 * and call no port when nothing qualifies. An org-to-org comparison resolves both aliases in one
 * fresh org listing, while a comparison with a git side goes to the comparison run whole.
 */
#include "app/app.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "apex_tests.h"
#include "app/comparison/comparison_request.h"
#include "app/comparison/comparison_run.h"
#include "app/comparison/component_comparison.h"
#include "app/comparison/org_comparison.h"
#include "app/comparison/record_field_comparison.h"
#include "app/deploy/deploy_operation.h"
#include "app/deploy/deploy_services.h"
#include "app/deploy/permission_references.h"
#include "app/quick_deploy_results.h"
#include "data/bundles/record_transfer_records.h"
#include "domain/redaction.h"
#include "domain/shared_operations.h"
#include "domain/unicode_text.h"
#include "model/display_order.h"

namespace wrenfold {
namespace {

// Capabilities that later parts of the system bring; until then their ports answer at once.
constexpr std::string_view kGitUnavailable =
    "Git repositories are not available in this configuration.";
constexpr std::string_view kCatalogueUnavailable =
    "The Salesforce CLI is not available in this configuration.";
constexpr std::string_view kRetrievalUnavailable =
    "Retrieving metadata is not available in this configuration.";
constexpr std::string_view kDocumentReadingUnavailable =
    "Reading metadata documents is not available in this configuration.";
constexpr std::string_view kDependencyDiscoveryUnavailable =
    "Dependency discovery is not available in this configuration.";
// Reuses the permission transfer text, so the default permission ports fail with the same words as
// that code.
constexpr std::string_view kPermissionsUnavailable = kPermissionTransferUnavailableText;
constexpr std::string_view kDeployUnavailable = "Deploying is not available in this configuration.";

// Leaves a port that is already set untouched. An empty one gets a lambda returning
// app_failure(kind, text) as Port::result_type. The lambda captures a string_view, so the text
// must outlive the port; every caller here passes a constant.
template <typename Port> void fill_missing_port(Port& port, ErrorKind kind, std::string_view text) {
    if (port) {
        return;
    }
    // The auto&&... parameter pack accepts and ignores whatever arguments the port is called with,
    // so this one template serves every port signature.
    port = [kind, text](auto&&...) ->
        typename Port::result_type { return app_failure(kind, text); };
}

// Safe to call more than once: only empty ports are filled, so a later call after a builder step
// keeps every other port, whether the caller set it or an earlier call filled it. Catalogue ports
// fail as Prerequisite; preparation, history tracking, quick deploy and login fail as Validation;
// the rest fail as Operation.
void fill_defaults(AppPorts& p) {
    // These Revenue Cloud ports, and the expression set ports below, all share one text and kind.
    fill_missing_port(p.bundle_listing, ErrorKind::Operation, kRevenueCloudUnavailable);
    fill_missing_port(p.constraint_model_listing, ErrorKind::Operation, kRevenueCloudUnavailable);
    fill_missing_port(p.revenue_cloud_documents, ErrorKind::Operation, kRevenueCloudUnavailable);
    fill_missing_port(p.bundle_transfer, ErrorKind::Operation, kRevenueCloudUnavailable);
    fill_missing_port(p.bundle_graph, ErrorKind::Operation, kRevenueCloudUnavailable);
    fill_missing_port(p.constraint_model_transfer, ErrorKind::Operation, kRevenueCloudUnavailable);
    fill_missing_port(p.target_health_check, ErrorKind::Operation, kRevenueCloudUnavailable);
    fill_missing_port(p.target_health_fix, ErrorKind::Operation, kRevenueCloudUnavailable);
    fill_missing_port(p.git_component_listing, ErrorKind::Operation, kGitUnavailable);
    fill_missing_port(p.git_document_writer, ErrorKind::Operation, kGitUnavailable);
    fill_missing_port(p.workspace_preparation, ErrorKind::Operation, kRetrievalUnavailable);
    fill_missing_port(p.git_deploy, ErrorKind::Operation, kGitUnavailable);
    fill_missing_port(p.git_repository_inspection, ErrorKind::Operation, kGitUnavailable);
    if (!p.git_repository_probe) {
        // The probe has no error to give: without git no folder can be made a repository.
        p.git_repository_probe = [](std::string_view) { return false; };
    }
    fill_missing_port(p.git_repository_init, ErrorKind::Operation, kGitUnavailable);
    if (!p.git_left_out_additions) {
        // Without git no branch is written, so nothing is refused ahead of it.
        p.git_left_out_additions = [](const RepositoryEndpoint&,
                                      const std::vector<AddedComponentFiles>& components,
                                      const CancelCheck&) {
            // One default-constructed verdict per component, in the same order, so the answer
            // stays the same length as the input and callers can pair them by position.
            return AppResult<std::vector<AdditionVerdict>>(
                std::vector<AdditionVerdict>(components.size()));
        };
    }
    fill_missing_port(p.repository_container_listing, ErrorKind::Operation, kGitUnavailable);
    fill_missing_port(p.repository_container_file, ErrorKind::Operation, kGitUnavailable);
    fill_missing_port(p.permission_merge, ErrorKind::Operation, kPermissionsUnavailable);
    fill_missing_port(p.permission_retrieval, ErrorKind::Operation, kPermissionsUnavailable);
    fill_missing_port(p.git_branch, ErrorKind::Operation, kGitUnavailable);
    // Preparation defaults to a Validation failure, unlike the Operation failures of the git and
    // Revenue Cloud ports above.
    fill_missing_port(p.org_preparation_inspect, ErrorKind::Validation, kPreparationUnavailable);
    fill_missing_port(p.org_preparation_apply, ErrorKind::Validation, kPreparationUnavailable);
    fill_missing_port(p.expression_set_version_listing, ErrorKind::Operation,
                      kRevenueCloudUnavailable);
    fill_missing_port(p.expression_set_version_activation, ErrorKind::Operation,
                      kRevenueCloudUnavailable);
    // The ports that list what an org holds fail as Prerequisite with the CLI text.
    fill_missing_port(p.org_catalog, ErrorKind::Prerequisite, kCatalogueUnavailable);
    fill_missing_port(p.object_catalog, ErrorKind::Prerequisite, kCatalogueUnavailable);
    fill_missing_port(p.metadata_listing, ErrorKind::Prerequisite, kCatalogueUnavailable);
    fill_missing_port(p.apex_class_listing, ErrorKind::Prerequisite, kCatalogueUnavailable);
    if (!p.dependency_query) {
        // Without the discovery a comparison goes on without org-side dependencies and says
        // so, as it does when the discovery fails.
        p.dependency_query = [](std::string_view, const std::vector<ComponentKey>&,
                                const CancelCheck&) -> AppResult<DependencyAutoSelection> {
            // The disabled state is returned as a success value, not an error, so the comparison
            // carries on and the text tells the user why.
            return DependencyAutoSelection{DependencyDisabled{fmt::format(
                "Dependency auto-selection is disabled: {}", kDependencyDiscoveryUnavailable)}};
        };
    }
    fill_missing_port(p.manifest_retrieval, ErrorKind::Operation, kRetrievalUnavailable);
    fill_missing_port(p.local_document_reader, ErrorKind::Operation, kDocumentReadingUnavailable);
    if (!p.record_name_selection) {
        // The comparison of one type needs nothing outside the process.
        p.record_name_selection = record_name_selection_port();
    }
    fill_missing_port(p.single_package_deploy, ErrorKind::Operation, kDeployUnavailable);
    fill_missing_port(p.org_info, ErrorKind::Prerequisite, kCatalogueUnavailable);
    if (!p.text_sanitizer) {
        // Never an empty sanitizer: a text shown without cleaning could carry a token.
        p.text_sanitizer = [](std::string_view text) { return redact_json_secrets(text); };
    }
    fill_missing_port(p.field_catalog, ErrorKind::Prerequisite, kCatalogueUnavailable);
    fill_missing_port(p.user_permission_catalog, ErrorKind::Prerequisite, kCatalogueUnavailable);
    fill_missing_port(p.external_key_field_catalog, ErrorKind::Prerequisite, kCatalogueUnavailable);
    fill_missing_port(p.object_retrieval, ErrorKind::Operation, kRetrievalUnavailable);
    fill_missing_port(p.history_tracking_retrieval, ErrorKind::Validation,
                      kHistoryTrackingUnavailable);
    fill_missing_port(p.quick_deploy, ErrorKind::Validation, kQuickDeployUnavailable);
    fill_missing_port(p.org_login, ErrorKind::Validation, kOrgAliasUnavailable);
    fill_missing_port(p.permission_set_catalog, ErrorKind::Operation, kPermissionsUnavailable);
    if (!p.deploy_outcome_log) {
        // Without a session log there is nowhere to write the record.
        p.deploy_outcome_log = [](const DeployOutcome&) {};
    }
}

// The org user name of a side; a git side has none.
std::string side_username(const SideSelection& side) {
    return side.is_org() ? side.as_org().username : std::string();
}

bool is_in_selection(const std::set<ComponentKey>& selection, const ComponentKey& key) {
    return selection.contains(key);
}

// The record name selection the process does itself: the comparison of one type needs nothing
// outside it, so it never fails.
AppResult<std::vector<ComparisonRow>> compare_type_documents_in_process(
    const TypeDescriptor& descriptor, std::vector<ComponentDocument> source,
    const std::vector<ComponentDocument>& target, const std::set<std::string>& missing_owners) {
    return compare_type_documents(descriptor, std::move(source), target, missing_owners);
}

} // namespace

// A plain function pointer to the in-process comparison. fill_defaults installs it when the caller
// gives no record name selection port.
RecordNameSelectionPort record_name_selection_port() {
    return &compare_type_documents_in_process;
}

// Ports are taken by value and moved in; fill_defaults then completes every port the caller left
// empty.
App::App(AppPorts ports) : ports_(std::move(ports)) {
    fill_defaults(ports_);
}

// Rvalue-qualified, so it can only run on a temporary or moved App, and it returns the App as an
// rvalue so steps chain. This step sets history_tracking_retrieval. Because defaults are refilled
// afterwards, passing an empty port brings back the Validation failure instead of leaving a hole.
App&& App::with_default_object_retrieval(HistoryTrackingRetrievalPort port) && {
    ports_.history_tracking_retrieval = std::move(port);
    fill_defaults(ports_);
    return std::move(*this);
}

// Same pattern as above: one port is replaced, and an empty argument falls back to its default.
App&& App::with_quick_deploy(QuickDeployPort port) && {
    ports_.quick_deploy = std::move(port);
    fill_defaults(ports_);
    return std::move(*this);
}

App&& App::with_org_login(OrgLoginPort port) && {
    ports_.org_login = std::move(port);
    fill_defaults(ports_);
    return std::move(*this);
}

// Both preparation ports are replaced together. Either one left empty falls back to its own
// failing default on its own.
App&& App::with_org_preparation(OrgPreparationInspectPort inspect,
                                OrgPreparationApplyPort apply) && {
    ports_.org_preparation_inspect = std::move(inspect);
    ports_.org_preparation_apply = std::move(apply);
    fill_defaults(ports_);
    return std::move(*this);
}

// The listing and activation ports are set as a pair, and an empty one reverts to the Revenue
// Cloud failure.
App&& App::with_expression_set_versions(ExpressionSetVersionListingPort listing,
                                        ExpressionSetVersionActivationPort activation) && {
    ports_.expression_set_version_listing = std::move(listing);
    ports_.expression_set_version_activation = std::move(activation);
    fill_defaults(ports_);
    return std::move(*this);
}

// A cancellation already seen returns cancelled_error without calling the catalogue. A later
// cancellation is up to the port, which gets the same check.
AppResult<std::vector<OrgSummary>> App::load_orgs(const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    return ports_.org_catalog(cancel);
}

namespace {

// An org's listing, which leaves nothing out.
AppResult<ComponentListing> org_listing(AppResult<std::vector<ComponentSummary>> listed) {
    // An error passes through unchanged. A success is wrapped with a default-constructed second
    // member.
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    return ComponentListing{std::move(*listed), {}};
}

} // namespace

AppResult<ComponentListing> App::list_type_components(const SideSelection& side, MetadataType type,
                                                      const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // Bundles and constraint models on a git side are refused before any port is called.
    const bool record_document_type =
        type == MetadataType::ProductBundle || type == MetadataType::ConstraintModel;
    if (record_document_type && side.is_git()) {
        return app_failure(
            ErrorKind::Operation,
            "Product bundles and constraint models are compared between two orgs only.");
    }
    // Data record kinds are refused on both sides, before the git or org branch is chosen.
    if (type.tag() == MetadataType::Tag::DataRecord) {
        return app_failure(ErrorKind::Operation, kRecordKindsNotMetadataText);
    }
    // A git side always lists through the git port, whatever the type's inventory source.
    if (side.is_git()) {
        return ports_.git_component_listing(side.as_git(), type, cancel);
    }
    const std::string& alias = side.as_org().alias;
    // A blank alias is a Validation failure, and no port is called.
    if (is_blank(alias)) {
        return app_failure(ErrorKind::Validation, "Select a source org or git repository.");
    }
    const InventorySource source = type.descriptor().inventory_source;
    // The descriptor's inventory source picks the port. The object catalogue gets the alias twice;
    // the metadata listing gets the type's API name. Revenue Cloud records fall out of the switch
    // to the code below.
    switch (source.kind) {
    case InventorySource::Kind::ObjectCatalogue:
        return org_listing(ports_.object_catalog(alias, alias, cancel));
    case InventorySource::Kind::MetadataListing:
        return org_listing(ports_.metadata_listing(type.descriptor().api_type_name, alias, cancel));
    case InventorySource::Kind::RevenueCloudRecords:
        break;
    }
    // ConstraintModel has its own listing; every other type that reaches here goes to the bundle
    // listing.
    if (type == MetadataType::ConstraintModel) {
        return org_listing(ports_.constraint_model_listing(alias, cancel));
    }
    return org_listing(ports_.bundle_listing(alias, cancel));
}

AppResult<std::shared_ptr<ComparisonSession>> App::compare_components(const CompareRequest& request,
                                                                      const CancelCheck& cancel) {
    // A git side on either end skips every check below; run_comparison gets the whole request.
    if (request.source.is_git() || request.target.is_git()) {
        return run_comparison(ports_, request, cancel);
    }
    const std::string& source_alias = request.source.as_org().alias;
    const std::string& target_alias = request.target.as_org().alias;
    // The request is checked before cancellation, so an invalid request reports its problem even
    // when it is already cancelled.
    if (auto checked = check_org_comparison_request(source_alias, target_alias, request.selection);
        !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // One listing for both sides: the org list may have changed since the orgs were loaded.
    auto orgs = ports_.org_catalog(cancel);
    if (!orgs) {
        return std::unexpected(std::move(orgs.error()));
    }
    // Both aliases are looked up in the same listing, so neither side can match a different
    // snapshot of the org list.
    auto resolved = resolve_comparison_orgs(*orgs, source_alias, target_alias);
    if (!resolved) {
        return std::unexpected(std::move(resolved.error()));
    }
    return compare_resolved_orgs(ports_, request, *resolved, cancel);
}

// The same object set is asked of the source catalogue and then the target. Cancellation is
// checked between the two calls, and a source failure means the target is never queried.
AppResult<RecordFieldPresence> App::compare_record_fields(std::string_view source_alias,
                                                          std::string_view target_alias,
                                                          const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    const std::set<std::string> objects = external_key_record_objects();
    auto source = ports_.external_key_field_catalog(source_alias, objects, cancel);
    if (!source) {
        return std::unexpected(std::move(source.error()));
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    auto target = ports_.external_key_field_catalog(target_alias, objects, cancel);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    // Only two successful catalogues reach the comparison.
    return compare_external_key_catalogues(objects, *source, *target);
}

// A non-git endpoint needs no branch check, so the answer is an empty optional, as success.
AppResult<std::optional<std::string>> App::validate_branch_name(const WorkflowEndpoint& endpoint) {
    if (!endpoint.is_git()) {
        return std::nullopt;
    }
    return ports_.git_branch(endpoint.as_git());
}

AppResult<RepositoryInspection> App::inspect_git_repository(std::string_view path) {
    return ports_.git_repository_inspection(path);
}

// Never fails: without git the default probe answers false.
bool App::probe_git_repository(std::string_view path) {
    return ports_.git_repository_probe(path);
}

AppResult<RepositoryInspection> App::init_git_repository(std::string_view path) {
    return ports_.git_repository_init(path);
}

// Checks cancellation, then delegates; the port gets the check for any later cancellation.
AppResult<std::shared_ptr<const OrgPreparationReport>>
App::inspect_org_preparation(std::string_view source_alias, std::string_view target_alias,
                             const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    return ports_.org_preparation_inspect(source_alias, target_alias, cancel);
}

AppResult<std::shared_ptr<const OrgPreparationReport>>
App::apply_org_preparation(std::string_view source_alias, std::string_view target_alias,
                           const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // Same cancel-then-delegate shape as inspection, with the apply port.
    return ports_.org_preparation_apply(source_alias, target_alias, cancel);
}

AppResult<std::string> App::create_org_alias(std::string_view alias, std::string_view instance_url,
                                             const std::vector<OrgSummary>& orgs,
                                             const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // The known orgs are passed to the login port with the wanted alias.
    auto login = ports_.org_login(alias, instance_url, orgs, cancel);
    if (!login) {
        return std::unexpected(std::move(login.error()));
    }
    // Only the alias from the login answer is kept; the rest of the answer is dropped.
    return std::move(login->alias);
}

// Changes both the candidates and the session. A container that a selected metadata row already
// deploys is marked not selectable with a fixed reason, and every candidate's label is stored in
// the session under its container.
AppResult<std::vector<PermissionContainerCandidate>>
App::check_permission_transfer(ComparisonSession& session, const std::set<ComponentKey>& selection,
                               const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // permission_transfer_plan gets no default in fill_defaults, so it must be set before this
    // runs.
    auto candidates = ports_.permission_transfer_plan(session.source, session.target, cancel);
    if (!candidates) {
        return std::unexpected(std::move(candidates.error()));
    }
    // The containers the selection deploys as metadata rows of their own.
    const std::set<ContainerChoice> deployed =
        selected_permission_container_names(session.rows(), selection);
    std::map<ContainerChoice, std::string> labels;
    for (PermissionContainerCandidate& candidate : *candidates) {
        // A candidate with its profile flag set becomes a Profile key, and any other becomes a
        // PermissionSet key, both keyed by api_name.
        ContainerChoice container{candidate.profile ? PermissionContainerKind::Profile
                                                    : PermissionContainerKind::PermissionSet,
                                  candidate.api_name};
        if (deployed.contains(container)) {
            candidate.selectable = false;
            candidate.block_reason = std::string(kDeployedAsMetadataReason);
        }
        // insert_or_assign: if two candidates share a kind and name, the later label wins.
        labels.insert_or_assign(std::move(container), candidate.label);
    }
    // Labels are stored for all candidates, including those just marked not selectable.
    session.remember_container_labels(std::move(labels));
    return std::move(*candidates);
}

AppResult<DeployOutcome>
App::deploy(ComparisonSession& session, const std::set<ComponentKey>& selection, FlsMode fls_mode,
            const std::optional<std::set<ContainerChoice>>& containers, DeployMode deploy_mode,
            const std::optional<std::vector<std::string>>& tests, const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // Cancellation is checked once here, before any phase. The phases come from the deploy mode,
    // and this App is passed so the operation can reach its ports.
    return run_deploy_operation(*this, session, selection, fls_mode, containers, deploy_mode, tests,
                                standard_deploy_phases(deploy_mode), cancel);
}

AppResult<std::vector<TestClassCandidate>>
App::list_test_classes(ComparisonSession& session, const std::set<ComponentKey>& selection,
                       const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    std::vector<std::string> deployed;
    for (const ComparisonRow& row : session.rows()) {
        // A row counts only if it is an Apex class in the selection, in Full or TrackingOnly
        // scope, deployable, and changed, and its name has no "__". For example, a selected,
        // changed Full row "ns__Util" is skipped.
        if (row.metadata_type() != MetadataType::ApexClass ||
            !is_in_selection(selection, row.key()) ||
            (row.scope != DeployScope::Full && row.scope != DeployScope::TrackingOnly) ||
            !row.deployable || row.change == RowChange::NoChange ||
            row.name().find("__") != std::string::npos) {
            continue;
        }
        const auto& code = row.component->code_file;
        // A row without a code file is passed over. Matching is on the whole text, so an
        // annotation inside a comment also counts.
        if (code && is_apex_test_source(code->text)) {
            deployed.push_back(row.name());
        }
    }
    // Classes are listed for the target side's username; a git target passes an empty name.
    auto listed = ports_.apex_class_listing(side_username(session.target), cancel);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    // Cancellation is checked again after the listing, so a cancelled request gives no merged
    // list.
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    std::vector<std::string> org_names;
    org_names.reserve(listed->size());
    // Each api_name is moved out, which leaves the listing's entries emptied.
    for (ComponentSummary& entry : *listed) {
        org_names.push_back(std::move(entry.api_name));
    }
    // Detected names go first, so on a case-insensitive duplicate the detected entry wins over the
    // listed one.
    return collect_selected_test_classes(std::move(deployed), std::move(org_names));
}

AppResult<DeployOutcome> App::quick_deploy(std::string_view validated_job_id,
                                           std::string_view target_alias,
                                           const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    auto answer = ports_.quick_deploy(validated_job_id, target_alias, cancel);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    // The port's answer is mapped into a DeployOutcome, with the text sanitizer handed along.
    return map_quick_deploy_answer(*answer, ports_.text_sanitizer);
}

AppResult<TargetHealthReport> App::check_target_health(ComparisonSession& session,
                                                       const std::set<ComponentKey>& selection,
                                                       const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    TargetHealthRequest request;
    // Only ProductBundle rows in Records scope qualify, and they must be deployable, changed and
    // selected. Each becomes a pair of name and component text.
    for (const ComparisonRow& row : session.rows()) {
        if (row.metadata_type() != MetadataType::ProductBundle ||
            row.scope != DeployScope::Records || !row.deployable ||
            row.change == RowChange::NoChange || !is_in_selection(selection, row.key())) {
            continue;
        }
        request.bundles.emplace_back(row.name(), row.component->text);
    }
    // With no qualifying bundle, the port is never called and an empty report is the answer.
    if (request.bundles.empty()) {
        return TargetHealthReport{};
    }
    request.source_username = side_username(session.source);
    request.target_username = side_username(session.target);
    request.source_label = session_side_label(session.source);
    request.target_label = session_side_label(session.target);
    request.api_version = session.api_version;
    return ports_.target_health_check(request, cancel);
}

AppResult<TargetHealthFixOutcome>
App::fix_target_health(ComparisonSession& session, const std::vector<TargetHealthFinding>& findings,
                       const std::set<std::size_t>& chosen, const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // One delete group per object, in bundle order; findings of an object whose records cannot be
    // fixed by deletion are passed over.
    std::map<data::BundleObject, DeleteGroup> groups;
    for (std::size_t position = 0; position < findings.size(); ++position) {
        const TargetHealthFinding& finding = findings[position];
        // chosen holds positions into findings. A position past the end is never reached, and a
        // chosen finding that is not fixable or has no record ids is skipped.
        if (!chosen.contains(position) || !finding.fixable || finding.record_ids.empty()) {
            continue;
        }
        const std::optional<data::BundleObject> object = data::bundle_object_named(finding.object);
        if (!object || !data::is_fixable_by_deletion(*object)) {
            continue;
        }
        // operator[] creates an empty group the first time an object is seen.
        DeleteGroup& group = groups[*object];
        // Record ids are appended without removing duplicates, while reference columns are kept
        // unique in first-seen order. For example, [x,y] followed by [y,z] gives [x,y,z].
        group.ids.insert(group.ids.end(), finding.record_ids.begin(), finding.record_ids.end());
        for (const auto& column : finding.reference_columns) {
            if (std::find(group.reference_columns.begin(), group.reference_columns.end(), column) ==
                group.reference_columns.end()) {
                group.reference_columns.push_back(column);
            }
        }
    }
    TargetHealthFixRequest request;
    for (auto& [object, group] : groups) {
        // The group's object name is filled only here, from the map key.
        group.object = std::string(data::bundle_object_name(object));
        request.groups.push_back(std::move(group));
    }
    // When no finding qualified, no port is called and an empty outcome is returned.
    if (request.groups.empty()) {
        return TargetHealthFixOutcome{};
    }
    request.target_username = side_username(session.target);
    request.api_version = session.api_version;
    return ports_.target_health_fix(request, cancel);
}

std::string App::sanitize_text(std::string_view text) const {
    // Goes through the text sanitizer port, which fill_defaults always sets, at the least to JSON
    // secret redaction.
    return sanitize_text_with(ports_.text_sanitizer, text);
}

} // namespace wrenfold

namespace wrenfold {

std::optional<std::filesystem::path>
resolve_user_data_folder(const EnvironmentSource& environment) {
    // Applies the current platform's rules, so callers supply only the environment.
    return user_data_dir(current_platform_rules(), environment);
}

} // namespace wrenfold
