/*
 * Compares two resolved orgs. compare_resolved_orgs removes the names the retrieve would refuse,
 * lists the target's objects and adds the constraint models that tag selected bundles.
 * expand_source_dependencies then retrieves the source selection into a workspace, sorts its
 * documents by reader, and adds what the readers and the org's dependency query find, until
 * nothing new appears or the limit is reached. The target is then retrieved once into that
 * workspace, the bundle documents of both projects are fetched, and build_org_comparison_rows
 * turns the accumulated state into a session. ExpansionState carries the working selection,
 * warnings, discovery outcome, retrieval and refused names between these steps.
 */
#include "app/comparison/org_comparison.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/comparison/component_comparison.h"
#include "app/comparison/expansion_steps.h"
#include "app/comparison/row_building.h"
#include "data/bundles/soql.h"
#include "dependency/context_definition_references.h"
#include "dependency/decision_table_references.h"
#include "dependency/expression_set_references.h"
#include "dependency/member_references.h"
#include "dependency/object_references.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "metadata/retrieval/retrieve.h"

namespace wrenfold {
namespace {

// The documents of one iteration sorted by the kind of reader that reads them.
struct IterationDocuments {
    // Filled only with Layout documents; only the layout reference reader uses it.
    std::vector<ComponentDocument> layouts;
    std::vector<ComponentDocument> context_definitions;
    std::vector<ComponentDocument> permission_set_groups;
    std::vector<ComponentDocument> decision_tables;
    std::vector<ComponentDocument> custom_metadata;
    std::vector<ComponentDocument> expression_sets;
    std::vector<ComponentDocument> pricing_recipes;
    std::vector<ComponentDocument> dataset_links;
    // CustomField documents; run_reference_readers hands this one list to three readers: global
    // value sets, field references and object field references.
    std::vector<ComponentDocument> fields;
    // Keys of every kept document of every type, in read order, whether or not a bucket took it;
    // the expansion loop checks them against the previous iteration and sends them to the
    // dependency query.
    std::vector<ComponentKey> keys;
};

// The reader kinds named by identifier, looked up once; a kind the catalogue lacks matches no
// document.
struct ReaderKinds {
    // Each optional is empty when the catalogue lacks the identifier; an empty optional compares
    // unequal to every MetadataType, so bucket then never matches that kind.
    std::optional<MetadataType> context_definition = metadata_type_from_id("ContextDefinition");
    std::optional<MetadataType> permission_set_group = metadata_type_from_id("PermissionSetGroup");
    std::optional<MetadataType> decision_table = metadata_type_from_id("DecisionTable");
    std::optional<MetadataType> custom_metadata = metadata_type_from_id("CustomMetadata");
    std::optional<MetadataType> pricing_recipe = metadata_type_from_id("PricingRecipe");
    std::optional<MetadataType> dataset_link = metadata_type_from_id("DecisionTableDatasetLink");
    // Several expression set types share one bucket, so they are kept as a list and not as one
    // optional.
    std::vector<MetadataType> expression_sets = expression_set_types();

    // Returns the list a document of this type belongs in, or nullptr when no reader takes the
    // type. The pointer points into documents and is valid only as long as that struct is. Layout
    // and CustomField are fixed enum values and are tested first; the looked-up kinds are matched
    // next, in table order, and the expression set types last.
    std::vector<ComponentDocument>* bucket(IterationDocuments& documents, MetadataType type) const {
        if (type == MetadataType::Layout) {
            return &documents.layouts;
        }
        if (type == MetadataType::CustomField) {
            return &documents.fields;
        }
        const std::pair<const std::optional<MetadataType>*, std::vector<ComponentDocument>*>
            kinds[] = {
                {&context_definition, &documents.context_definitions},
                {&permission_set_group, &documents.permission_set_groups},
                {&decision_table, &documents.decision_tables},
                {&custom_metadata, &documents.custom_metadata},
                {&pricing_recipe, &documents.pricing_recipes},
                {&dataset_link, &documents.dataset_links},
            };
        for (const auto& [kind, list] : kinds) {
            if (*kind == type) {
                return list;
            }
        }
        if (metadata_type_in_list(type, expression_sets)) {
            return &documents.expression_sets;
        }
        // Documents of a type with no bucket are still keyed by read_iteration_documents; no
        // reader sees them.
        return nullptr;
    }
};

// The function-local static runs the catalogue lookups once, on the first call; C++11 makes its
// initialisation thread-safe.
const ReaderKinds& reader_kinds() {
    static const ReaderKinds kinds;
    return kinds;
}

// The target object names that are also names of the working selection, of any type.
std::set<std::string> object_name_filter(const std::set<std::string>* target_objects,
                                         const ComponentSelection& working) {
    std::set<std::string> filter;
    // No target object list, as with a non-org target, gives an empty filter.
    if (target_objects == nullptr) {
        return filter;
    }
    // Names of every type are checked. For example, target objects {A, B} and working
    // {CustomField: {A}, ApexClass: {C}} give {A}, because a CustomField entry names an object.
    for (const auto& [type, names] : working) {
        for (const std::string& name : names) {
            if (target_objects->contains(name)) {
                filter.insert(name);
            }
        }
    }
    return filter;
}

// Reads every selected type again from the source project and keeps the selected owners'
// documents.
AppResult<IterationDocuments> read_iteration_documents(const AppPorts& ports,
                                                       const ComponentSelection& working,
                                                       const std::filesystem::path& folder) {
    IterationDocuments documents;
    const ReaderKinds& kinds = reader_kinds();
    // Every selected type is read again each iteration, not only the newly added names, so the
    // keys cover everything retrieved so far.
    for (const auto& [type, names] : working) {
        auto read = ports.local_document_reader(type, folder, {});
        if (!read) {
            // A read failure ends the iteration; the loop releases the workspace before it returns
            // this error.
            return std::unexpected(std::move(read.error()));
        }
        std::vector<ComponentDocument> kept =
            select_documents_by_owner(std::move(read->documents), type.descriptor(), names);
        if (std::vector<ComponentDocument>* bucket = kinds.bucket(documents, type)) {
            for (const ComponentDocument& document : kept) {
                // The bucket gets clones because kept is moved into collect_document_keys right
                // after this.
                bucket->push_back(clone_component_document(document));
            }
        }
        collect_document_keys(std::move(kept), documents.keys);
    }
    return documents;
}

// Gathers the keys the readers and the discovery report in one iteration. It drops record kinds,
// sends refused names to the shared unaskable selection, and removes duplicates while keeping the
// order in which keys were first seen. The loop adds exactly these keys to the working selection.
class NewKeys {
public:
    explicit NewKeys(ComponentSelection& unaskable) : unaskable_(unaskable) {}

    void add(std::vector<ComponentKey> keys) {
        for (ComponentKey& key : keys) {
            // A record kind has no metadata descriptor to retrieve or read it by; the loop
            // never selects one, whatever a reader or the discovery names.
            if (key.metadata_type.tag() == MetadataType::Tag::DataRecord) {
                continue;
            }
            // A name the retrieve would refuse would end the whole comparison: it is named
            // instead, and is not new again in a later iteration.
            if (retrieve_refuses_name(key.metadata_type, key.name)) {
                // Refused names build up in state.unaskable over every iteration and never count
                // as new, so a discovery that keeps naming one cannot keep the loop going.
                unaskable_[key.metadata_type].insert(std::move(key.name));
                continue;
            }
            // seen_ only removes duplicates within this NewKeys; it does not check the working
            // selection, which each producer feeding add is given.
            if (seen_.insert(key).second) {
                ordered_.push_back(std::move(key));
            }
        }
    }
    bool empty() const { return ordered_.empty(); }
    const std::vector<ComponentKey>& keys() const { return ordered_; }

private:
    // Refers to the ExpansionState's unaskable selection; a NewKeys must not outlive that state.
    ComponentSelection& unaskable_;
    std::set<ComponentKey> seen_;
    std::vector<ComponentKey> ordered_;
};

// Runs each reader over its bucket against the current working selection and adds every result to
// found; the readers write into the shared warnings list. The object reference reader works
// differently: it scans the request selection, not the documents read.
void run_reference_readers(const IterationDocuments& documents, const ExpansionInputs& inputs,
                           ExpansionState& state, NewKeys& found) {
    const ComponentSelection& working = state.working;
    DependencyWarnings& warnings = state.warnings;
    found.add(expand_layout_references(documents.layouts, working));
    found.add(expand_context_definition(documents.context_definitions, working, warnings));
    found.add(expand_permission_set_group(documents.permission_set_groups, working, warnings));
    found.add(expand_global_value_set(documents.fields, working, warnings));
    found.add(expand_decision_table(documents.decision_tables, working, warnings));
    found.add(expand_field_references(documents.fields, working, warnings));
    found.add(expand_object_field_references(documents.fields, working, warnings));
    found.add(expand_expression_set(documents.expression_sets, working, warnings));
    found.add(expand_custom_metadata_record(documents.custom_metadata, working, warnings));
    found.add(expand_pricing_recipe(documents.pricing_recipes, working, warnings));
    found.add(expand_decision_table_dataset_link(documents.dataset_links, working, warnings));
    // A copy of the target object names, or nullopt when the target is not an org.
    std::optional<std::set<std::string>> objects_without_field_key;
    if (inputs.target_objects != nullptr) {
        objects_without_field_key = *inputs.target_objects;
    }
    // A static empty selection, so a null request_selection still gives a reference that lives as
    // long as the call.
    static const ComponentSelection kNothingScanned;
    found.add(expand_object_references(
        inputs.request_selection != nullptr ? *inputs.request_selection : kNothingScanned, working,
        objects_without_field_key));
}

} // namespace

AppError incremental_retrieve_error() {
    return make_app_error(ErrorKind::Operation, std::string(kIncrementalRetrieveLostText));
}

// Without a sanitizer port the text passes through unchanged.
std::string sanitized_warning(const AppPorts& ports, std::string_view text) {
    return ports.text_sanitizer ? ports.text_sanitizer(text) : std::string(text);
}

std::set<std::string> selected_object_names(const ComponentSelection& selection) {
    std::set<std::string> names;
    for (const auto& [type, selected] : selection) {
        // Record kinds are skipped even where the catalogue would list them; each other type
        // listed through the object catalogue adds all its selected names.
        if (type.tag() == MetadataType::Tag::DataRecord ||
            !is_listed_through(type, InventorySource::object_catalogue())) {
            continue;
        }
        names.insert(selected.begin(), selected.end());
    }
    return names;
}

// The result differs from working only when ConstraintModel is selected and the catalogue knows
// ExpressionSetDefinition. Only names that pass is_api_identifier gain a definition: models
// {Plain_1, with-dash, 9x} add definition {Plain_1}.
ComponentSelection build_retrieval_selection(const ComponentSelection& working) {
    ComponentSelection retrieval = working;
    const auto models = working.find(MetadataType::ConstraintModel);
    const std::optional<MetadataType> definition = metadata_type_from_id("ExpressionSetDefinition");
    if (models == working.end() || !definition) {
        return retrieval;
    }
    for (const std::string& name : models->second) {
        if (is_api_identifier(name)) {
            retrieval[*definition].insert(name);
        }
    }
    return retrieval;
}

AppResult<void> add_tagging_constraint_models(const AppPorts& ports, const OrgSummary& source,
                                              std::string_view api_version,
                                              ComponentSelection& working,
                                              DependencyWarnings& warnings,
                                              const CancelCheck& cancel) {
    const auto bundles = working.find(MetadataType::ProductBundle);
    // With no bundle selected, or below the minimum version, it returns before the cancel check
    // and makes no port call; the tests show 66.9 skipped and 67.0 going ahead.
    if (bundles == working.end() || bundles->second.empty() ||
        !data::meets_minimum_api_version(api_version)) {
        return {};
    }
    if (auto checked = cancel_check(cancel); !checked) {
        return checked;
    }
    // A copy, so bundles are matched against the exact set sent to the port while working grows
    // below.
    const std::set<std::string> selected_bundles = bundles->second;
    auto graph = ports.bundle_graph(source.username, selected_bundles, cancel);
    if (!graph) {
        // Only a cancellation is returned as an error. Any other failure becomes one warning, with
        // the first message as its reason, or an empty reason when there are no messages.
        if (graph.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(std::move(graph.error()));
        }
        const std::string reason =
            graph.error().messages.empty() ? std::string() : graph.error().messages.front();
        push_dependency_warning(
            warnings,
            sanitized_warning(ports, fmt::format("Constraint models tagging the selected product "
                                                 "bundles could not be listed in {}: {}",
                                                 source.alias, reason)));
        return {};
    }
    for (const auto& [model, tagged] : *graph) {
        // Looked up on every pass because an earlier pass may have created the ConstraintModel
        // entry.
        const auto selected_models = working.find(MetadataType::ConstraintModel);
        if (selected_models != working.end() && selected_models->second.contains(model)) {
            continue;
        }
        // A model joins when any bundle it tags is selected. For example, graph {Pricing:
        // {Bundle_A}, Unrelated: {Bundle_Z}} with Bundle_A selected adds Pricing only.
        const bool tags_selected = std::any_of(tagged.begin(), tagged.end(), [&](const auto& b) {
            return selected_bundles.contains(b);
        });
        if (tags_selected) {
            working[MetadataType::ConstraintModel].insert(model);
        }
    }
    return {};
}

AppResult<void> expand_source_dependencies(const AppPorts& ports, const ExpansionInputs& inputs,
                                           ExpansionState& state, const CancelCheck& cancel) {
    // Counts expansions. It is compared with the limit only after an iteration found something
    // new, so a limit of 10 allows at most 11 source retrievals.
    std::size_t iterations = 0;
    // Empty before the first read, so the first iteration is not checked against anything.
    std::optional<std::set<ComponentKey>> previous_keys;
    while (true) {
        // Worked out again on each pass because the working selection grows.
        const std::set<std::string> filter =
            object_name_filter(inputs.target_objects, state.working);
        if (auto checked = cancel_check(cancel); !checked) {
            return std::unexpected(release_retrieval_on_error(state.retrieval, checked.error()));
        }
        ManifestRetrievalRequest request;
        request.source_username = inputs.source_username;
        request.target_username = inputs.target_username;
        // The git-side run can turn the expression set definitions off; the org comparison keeps
        // the default, which adds them.
        request.selection = inputs.with_expression_set_definitions
                                ? build_retrieval_selection(state.working)
                                : state.working;
        request.object_filter = filter;
        // Passing the last workspace and selection lets the port retrieve incrementally into the
        // same workspace.
        request.previous = state.retrieval;
        request.side = RetrieveSide::Source;
        request.api_version = inputs.api_version;
        auto retrieved = ports.manifest_retrieval(request, cancel);
        if (!retrieved) {
            return std::unexpected(
                release_retrieval_on_error(state.retrieval, std::move(retrieved.error())));
        }
        if (state.retrieval && state.retrieval->workspace != retrieved->workspace) {
            // The incremental retrieve is meant to fill the same workspace; one it replaced
            // would otherwise stay on disk until its last holder lets go.
            (void)release_workspace_on_error(state.retrieval->workspace, AppError{});
        }
        // The selection is moved in only after the request was sent, so the next iteration's
        // previous is exactly what was last asked for.
        state.retrieval = PreviousRetrieval{retrieved->workspace, std::move(request.selection)};
        // Unwritten components collect across every source retrieval of the loop.
        state.unwritten.merge(retrieved->findings.unwritten);
        const std::filesystem::path folder =
            state.retrieval->workspace->source_project() / kPackageFolder;

        // Reads follow state.working, not the retrieval selection, so expression set definitions
        // that only the retrieval added are retrieved here but not read.
        auto documents = read_iteration_documents(ports, state.working, folder);
        if (!documents) {
            return std::unexpected(
                release_retrieval_on_error(state.retrieval, std::move(documents.error())));
        }
        std::set<ComponentKey> key_set(documents->keys.begin(), documents->keys.end());
        // Each iteration re-reads all types, so every key read last time must appear again;
        // std::includes needs both sets sorted, which std::set gives. For example, previous
        // {First} and current {Second} fails.
        if (previous_keys && !std::includes(key_set.begin(), key_set.end(), previous_keys->begin(),
                                            previous_keys->end())) {
            return std::unexpected(
                release_retrieval_on_error(state.retrieval, incremental_retrieve_error()));
        }
        // Kept for the next iteration's check.
        previous_keys = std::move(key_set);

        // The query gets every key read so far, not only the new ones; in the chain test the
        // eleventh query holds 11 keys.
        auto discovered = ports.dependency_query(inputs.source_username, documents->keys, cancel);
        if (!discovered) {
            return std::unexpected(
                release_retrieval_on_error(state.retrieval, std::move(discovered.error())));
        }

        NewKeys found(state.unaskable);
        // The readers run whatever the discovery returned, so their keys still drive the loop when
        // discovery is disabled.
        run_reference_readers(*documents, inputs, state, found);
        if (const auto* disabled = std::get_if<DependencyDisabled>(&*discovered)) {
            push_dependency_warning(state.warnings, sanitized_warning(ports, disabled->text));
        } else {
            DependencyOutcome& outcome = std::get<DependencyOutcome>(*discovered);
            for (const std::string& warning : outcome.warnings.entries()) {
                push_dependency_warning(state.warnings, sanitized_warning(ports, warning));
            }
            found.add(dependency_outcome_keys(outcome, state.working));
            // Each outcome is merged into accumulated, which compare_resolved_orgs later hands to
            // the row building.
            merge_dependency_outcome(state.accumulated, std::move(outcome));
        }

        if (found.empty()) {
            // Nothing new: the loop ends successfully and state.retrieval still holds the
            // workspace.
            return {};
        }
        // The limit is checked before the new keys are added, so the keys found on the last
        // allowed pass never join the selection.
        if (iterations == kDependencyIterationLimit) {
            push_dependency_warning(
                state.warnings,
                fmt::format("Dependency expansion stopped after {} iterations; remaining "
                            "dependencies were not followed.",
                            kDependencyIterationLimit));
            return {};
        }
        ++iterations;
        for (const ComponentKey& key : found.keys()) {
            state.working[key.metadata_type].insert(key.name);
        }
        // A cancellation between iterations releases the workspace just like a port failure.
        if (auto checked = cancel_check(cancel); !checked) {
            return std::unexpected(release_retrieval_on_error(state.retrieval, checked.error()));
        }
    }
}

AppResult<BundleDocumentOutcome> fetch_bundle_documents(const AppPorts& ports,
                                                        const ComponentSelection& working,
                                                        const ResolvedOrgs& orgs,
                                                        const Workspace& workspace,
                                                        const CancelCheck& cancel) {
    // Copies the names, so a type that is not selected gives an empty set and nothing is inserted
    // into working.
    const auto names_of = [&working](MetadataType type) {
        const auto found = working.find(type);
        return found == working.end() ? std::set<std::string>() : found->second;
    };
    BundleDocumentRequest request;
    request.product_bundles = names_of(MetadataType::ProductBundle);
    request.constraint_models = names_of(MetadataType::ConstraintModel);
    // Neither type selected: an empty outcome, with no cancel check and no port call.
    if (request.product_bundles.empty() && request.constraint_models.empty()) {
        return BundleDocumentOutcome{};
    }
    if (auto checked = cancel_check(cancel); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    request.source_username = orgs.source.username;
    request.target_username = orgs.target.username;
    request.source_alias = orgs.source.alias;
    request.target_alias = orgs.target.alias;
    // Both package folders are in the workspace that the target retrieval filled.
    request.source_package_folder = workspace.source_project() / kPackageFolder;
    request.target_package_folder = workspace.target_project() / kPackageFolder;
    request.api_version = orgs.api_version;
    return ports.revenue_cloud_documents(request, cancel);
}

AppResult<std::shared_ptr<ComparisonSession>> compare_resolved_orgs(const AppPorts& ports,
                                                                    const CompareRequest& request,
                                                                    const ResolvedOrgs& orgs,
                                                                    const CancelCheck& cancel) {
    ComponentSelection requested = request.selection;
    ExpansionState state;
    // take_unaskable_names removes the refused names from requested before it becomes the working
    // selection, so neither org is asked for them.
    state.unaskable = take_unaskable_names(requested);
    state.working = requested;

    // rows points to requested and state.working; both are locals of this function, so they live
    // longer than every build_rows call.
    OrgRowsInput rows;
    rows.source_alias = request.source.as_org().alias;
    rows.target_alias = request.target.as_org().alias;
    rows.source = &orgs.source;
    rows.target = &orgs.target;
    rows.working = &state.working;
    rows.requested = &requested;
    rows.layout_by_elements = request.layout_mode == LayoutMode::Elements;
    rows.api_version = orgs.api_version;
    rows.allow_best_effort_on_production = request.allow_best_effort_on_production;
    rows.retry_unexpected_errors_alone = request.retry_unexpected_errors_alone;
    // build_rows moves the expansion results out of state, so it runs once, as the last step of
    // either path.
    const auto build_rows =
        [&](std::shared_ptr<Workspace> workspace) -> AppResult<std::shared_ptr<ComparisonSession>> {
        rows.workspace = workspace;
        rows.accumulated = std::move(state.accumulated);
        rows.warnings = std::move(state.warnings);
        rows.unaskable = std::move(state.unaskable);
        rows.unwritten_source = std::move(state.unwritten);
        auto session = build_org_comparison_rows(ports, std::move(rows), cancel);
        if (!session) {
            return std::unexpected(
                release_workspace_on_error(workspace, std::move(session.error())));
        }
        return session;
    };
    // Every selected name was refused: no catalogue query, no retrieval, only an empty workspace
    // for the rows.
    if (requested.empty()) {
        // Every selected name was left out: nothing to retrieve, and the review names them.
        auto prepared = ports.workspace_preparation();
        if (!prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
        return build_rows(*prepared);
    }

    // The target's object API names; inputs points to this local set.
    auto catalogue = ports.object_catalog(orgs.target.username, orgs.target.alias, cancel);
    if (!catalogue) {
        return std::unexpected(std::move(catalogue.error()));
    }
    std::set<std::string> target_objects;
    for (const ComponentSummary& entry : *catalogue) {
        target_objects.insert(entry.api_name);
    }

    // Runs before the loop, so the tagging models are in the first source retrieval.
    if (auto added = add_tagging_constraint_models(ports, orgs.source, orgs.api_version,
                                                   state.working, state.warnings, cancel);
        !added) {
        return std::unexpected(std::move(added.error()));
    }
    // with_expression_set_definitions keeps its default of true here.
    ExpansionInputs inputs;
    inputs.source_username = orgs.source.username;
    inputs.target_username = orgs.target.username;
    inputs.request_selection = &requested;
    inputs.target_objects = &target_objects;
    inputs.api_version = orgs.api_version;
    if (auto expanded = expand_source_dependencies(ports, inputs, state, cancel); !expanded) {
        return std::unexpected(std::move(expanded.error()));
    }
    // Set on success: the working selection is not empty here, and the loop returns success only
    // after at least one retrieval.
    const std::shared_ptr<Workspace> workspace = state.retrieval->workspace;
    // From here every failure releases the source workspace before it returns the error.
    const auto fail = [&workspace](AppError error) {
        return std::unexpected(release_workspace_on_error(workspace, std::move(error)));
    };
    if (auto checked = cancel_check(cancel); !checked) {
        return fail(checked.error());
    }

    ManifestRetrievalRequest target_request;
    target_request.source_username = orgs.source.username;
    target_request.target_username = orgs.target.username;
    // The target always gets the final working selection with the definitions added.
    target_request.selection = build_retrieval_selection(state.working);
    target_request.object_filter = object_name_filter(&target_objects, state.working);
    // previous is this same selection in the source's workspace, so the port fills the target side
    // of that workspace.
    target_request.previous = PreviousRetrieval{workspace, target_request.selection};
    target_request.side = RetrieveSide::Target;
    target_request.api_version = orgs.api_version;
    auto retrieved = ports.manifest_retrieval(target_request, cancel);
    if (!retrieved) {
        return fail(std::move(retrieved.error()));
    }
    // If the port returned a different workspace, the source one is released; after this only
    // filled is held.
    if (retrieved->workspace != workspace) {
        (void)release_workspace_on_error(workspace, AppError{});
    }
    const std::shared_ptr<Workspace> filled = retrieved->workspace;
    auto bundles = fetch_bundle_documents(ports, state.working, orgs, *filled, cancel);
    if (!bundles) {
        return std::unexpected(release_workspace_on_error(filled, std::move(bundles.error())));
    }
    for (const std::string& warning : bundles->warnings) {
        push_dependency_warning(state.warnings, sanitized_warning(ports, warning));
    }
    // Selected objects the target lacks come from the target retrieval's findings.
    rows.missing_target_objects = std::move(retrieved->findings.unrequested_objects);
    rows.unwritten_target = std::move(retrieved->findings.unwritten);
    rows.bundles = std::move(*bundles);
    // The session is built on the workspace that holds both sides.
    return build_rows(filled);
}

} // namespace wrenfold
