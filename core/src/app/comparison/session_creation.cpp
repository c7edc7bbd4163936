/*
 * Turns a finished comparison into a shared session and classifies its target org.
 * compute_cascade_selections indexes the rows by key, finds tagged constraint models without an
 * active version, and groups custom fields by object. It then lets each new deployable object
 * carry its fields, lets each eligible bundle carry its eligible active models, and appends the
 * inactive-model note. create_comparison_session must run it before the rows move into the
 * session, then takes a unique id from a process-wide atomic counter. classify_target_org queries
 * the org only when the org's kind leaves the answer open.
 */
#include "app/comparison/session_creation.h"

#include <atomic>
#include <unordered_map>

#include "app/comparison/component_comparison.h"
#include "app/deploy/deploy_services.h"
#include "app/workspace_cleanup.h"
#include "data/product_bundle_document.h"
#include "domain/component_key_hash.h"

namespace wrenfold {
namespace {

// Only the uniqueness of ids matters, so the increment below uses relaxed ordering; the first
// session gets 1.
std::atomic<std::uint64_t> next_session_id{1};

// The row may be checked for deployment: it deploys something and has a change.
bool eligible(const ComparisonRow& row) {
    // A permissions-only row never qualifies, even when it is deployable and changed.
    return row.scope != DeployScope::PermissionsOnly && row.deployable &&
           row.change != RowChange::NoChange;
}

} // namespace

std::map<ComponentKey, std::set<ComponentKey>>
collect_bundle_models(std::span<const ComparisonRow> rows) {
    // Names of every constraint model row; a bundle's tag counts only when a model row of that
    // name is among the rows.
    std::set<std::string_view> models;
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() == MetadataType::ConstraintModel) {
            models.insert(row.name());
        }
    }
    std::map<ComponentKey, std::set<ComponentKey>> bundles;
    // With no model rows no bundle can tag one, so no bundle document is parsed.
    if (models.empty()) {
        return bundles;
    }
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() != MetadataType::ProductBundle) {
            continue;
        }
        // Tags that name no model row, such as "Ghost" in the tests, are dropped.
        for (const std::string& name : data::tagging_model_names(row.component->text)) {
            if (models.contains(name)) {
                // The bundle's entry is made on its first matching tag, so a bundle that tags no
                // present model has no entry.
                bundles[row.key()].insert(ComponentKey{MetadataType::ConstraintModel, name});
            }
        }
    }
    return bundles;
}

CascadeSelections compute_cascade_selections(std::vector<ComparisonRow>& rows) {
    const auto bundle_models = collect_bundle_models(rows);
    std::set<ComponentKey> tagged;
    for (const auto& [bundle, models] : bundle_models) {
        tagged.insert(models.begin(), models.end());
    }
    // The pointers point into rows, which this function never resizes; with duplicate keys the
    // later row wins.
    std::unordered_map<ComponentKey, ComparisonRow*, ComponentKeyHash> index;
    index.reserve(rows.size());
    std::set<ComponentKey> inactive;
    std::map<std::string_view, std::set<ComponentKey>> fields_by_object;
    for (ComparisonRow& row : rows) {
        ComponentKey key = row.key();
        // Only tagged models are tested for an active version, so an untagged model never gets the
        // note.
        if (row.metadata_type() == MetadataType::ConstraintModel && tagged.contains(key) &&
            !has_active_version(row)) {
            inactive.insert(key);
        }
        if (row.metadata_type() == MetadataType::CustomField) {
            // Fields group under the part before the dot, so "Invoice__c.Total__c" lands under
            // "Invoice__c", whatever its change or deployability.
            fields_by_object[split_dotted_name(row.name()).first].insert(key);
        }
        // The key is moved only after its last use above.
        index.insert_or_assign(std::move(key), &row);
    }

    CascadeSelections cascades;
    for (const ComparisonRow& row : rows) {
        // Only an added, deployable object-folder row carries its fields; an updated object
        // carries nothing.
        if (!is_object_folder_type(row.metadata_type()) || row.change != RowChange::Add ||
            !row.deployable) {
            continue;
        }
        const auto fields = fields_by_object.find(row.name());
        if (fields != fields_by_object.end()) {
            // The whole group goes in, unchanged and blocked fields included.
            cascades.insert_or_assign(row.key(), fields->second);
        }
    }
    for (const auto& [bundle, models] : bundle_models) {
        // Bundle keys are row keys, so the lookup finds them; an ineligible bundle carries no
        // model.
        if (!eligible(*index.at(bundle))) {
            continue;
        }
        for (const ComponentKey& model : models) {
            if (eligible(*index.at(model)) && !inactive.contains(model)) {
                // The bundle's entry appears only once a model qualifies, so a bundle whose models
                // are all inactive or ineligible has none.
                cascades[bundle].insert(model);
            }
        }
    }
    for (const ComponentKey& model : inactive) {
        ComparisonRow& row = *index.at(model);
        // The ends_with check keeps the note from doubling when the selections are computed again;
        // the requiring bundle's own eligibility plays no part.
        if (eligible(row) && row.required_by && !row.required_by->ends_with(kNoActiveVersionNote)) {
            *row.required_by += kNoActiveVersionNote;
        }
    }
    return cascades;
}

std::shared_ptr<ComparisonSession> create_comparison_session(ComparisonResult result) {
    // Runs while the rows are still in result, since it both reads them and edits their
    // required-by names.
    CascadeSelections cascades = compute_cascade_selections(result.rows);
    const std::uint64_t id = next_session_id.fetch_add(1, std::memory_order_relaxed);
    // Taken from result.workspace before the next statement moves it away.
    auto cleanup = remove_workspace_cleanup(result.workspace);
    auto session = std::make_shared<ComparisonSession>(id, std::move(result.workspace),
                                                       std::move(cleanup), std::move(result.rows));
    // A git side leaves its username and org id unset.
    if (result.source.is_org()) {
        session->source_username = result.source.as_org().username;
        session->source_org_id = result.source.as_org().org_id;
    }
    if (result.target.is_org()) {
        session->target_username = result.target.as_org().username;
        session->target_org_id = result.target.as_org().org_id;
    }
    session->dependency_warnings = std::move(result.dependency_warnings);
    session->api_version = std::move(result.api_version);
    // The sides move only after their org identities were copied out above.
    session->source = std::move(result.source);
    session->target = std::move(result.target);
    session->dependency_edges = std::move(result.dependency_edges);
    session->unresolved_dependencies = std::move(result.unresolved_dependencies);
    session->cascade_selections = std::move(cascades);
    session->allow_best_effort_on_production = result.allow_best_effort_on_production;
    session->retry_unexpected_errors_alone = result.retry_unexpected_errors_alone;
    session->target_classification = result.target_classification;
    session->source_roots = std::move(result.source_roots);
    session->executable_files = std::move(result.executable_files);
    return session;
}

AppResult<OrgProductionStatus> classify_target_org(const OrgInfoPort& org_info,
                                                   const OrgSummary* target,
                                                   const CancelCheck& cancel) {
    // A null target gives unknown without a query.
    if (target == nullptr) {
        return OrgProductionStatus::Unknown;
    }
    if (target->kind == OrgKind::Scratch || target->kind == OrgKind::Sandbox) {
        return OrgProductionStatus::NotProduction;
    }
    auto info = org_info(target->username, cancel);
    if (!info) {
        // A failed query leaves the class open, but a cancellation must still end the
        // comparison rather than hand over a session nobody waits for.
        if (info.error().kind == ErrorKind::Cancelled || cancel.is_cancelled()) {
            return std::unexpected(cancelled_error());
        }
        return OrgProductionStatus::Unknown;
    }
    // Only a successful query reaches here; the org kind and the returned info decide the class.
    return classify_production_org(target->kind, *info);
}

} // namespace wrenfold
