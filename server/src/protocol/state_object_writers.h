// The nested objects of the encoded workflow state, written with the direct JSON
// writer ("protocol/json_writers.h"). The state encoder and the single-object encoders of
// "protocol/state_objects.h" both go through them, so every shape has one encoding.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abort.h"
#include "app/comparison/comparison_session.h"
#include "app/comparison/relation_index.h"
#include "cli/catalogs.h"
#include "cli/rest_call.h"
#include "data/org_preparation_report.h"
#include "data/target_health_finding.h"
#include "domain/component_paths.h"
#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"
#include "model/comparison_notes.h"
#include "model/container_choice.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"
#include "model/permission_subjects.h"
#include "model/permission_types.h"
#include "model/side_selection.h"
#include "protocol/json_writers.h"
#include "protocol/org_preparation_summary.h"
#include "protocol/state_objects.h"
#include "workflow/workflow_snapshot.h"

namespace wrenfold::state_writers {

// ---- Words ----

std::string_view row_change_word(RowChange change);
std::string_view deploy_scope_word(DeployScope scope);
std::string_view category_label(MetadataCategory category);
std::string_view key_state_word(KeyStateKind kind);
std::string_view preparation_outcome_word(PreparationOutcomeKind outcome);
std::string_view finding_kind_word(FindingKind kind);
std::string_view outcome_operation_word(OutcomeOperation operation);
// The result status words are the deploy outcome's own (model/deploy_outcome.h).
using wrenfold::outcome_status_word;
using wrenfold::permission_status_word;

// ---- Small values ----

// The writers of values that a review row holds take any writer of `JsonTextWriter`'s methods,
// so that the row can be written as one run (see `JsonTextWriter::run`).
template <typename Writer>
WRENFOLD_JSON_INLINE void optional_string(Writer& w, const std::optional<std::string>& text) {
    // An absent text is written as JSON null, not as an empty string, so a missing value and an
    // empty one stay distinct in the output.
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

// Written by its wire name when set, and null when no deploy mode has been chosen.
inline void optional_deploy_mode(JsonTextWriter& w, const std::optional<DeployMode>& mode) {
    if (mode) {
        w.string(deploy_mode_wire_name(*mode));
    } else {
        w.null();
    }
}

// The element count goes to `begin_array` before any element is written, in the same way as every
// array writer below.
inline void text_list(JsonTextWriter& w, std::span<const std::string> texts) {
    w.begin_array(texts.size());
    for (const auto& text : texts) {
        w.string(text);
    }
    w.end_array();
}

// A std::set of names or a `NameSet`.
template <typename Names> void name_set(JsonTextWriter& w, const Names& names) {
    w.begin_array(names.size());
    for (const auto& name : names) {
        w.string(name);
    }
    w.end_array();
}

// ---- Orgs and endpoints ----

inline void org_entry_members(JsonTextWriter& w, const OrgSummary& org) {
    w.key("alias");
    w.string(org.alias);
    w.key("username");
    w.string(org.username);
    w.key("orgId");
    w.string(org.org_id);
}

inline void org_entry(JsonTextWriter& w, const OrgSummary& org) {
    w.begin_object(3);
    org_entry_members(w, org);
    w.end_object();
}

inline void org_list(JsonTextWriter& w, std::span<const OrgSummary> orgs) {
    w.begin_array(orgs.size());
    for (const auto& org : orgs) {
        org_entry(w, org);
    }
    w.end_array();
}

// Writes a `git` endpoint as three members: kind, the repository path, and a nested branch object.
// A local branch gets five branch members (name, kind, isCurrent, create, base); a remote branch
// gets a sixth, `remote`, which is why the object count is chosen from `remote`.
inline void repository_endpoint(JsonTextWriter& w, const RepositoryEndpoint& repository) {
    const auto& branch = repository.branch;
    const bool remote = branch.kind == BranchKind::Remote;
    w.begin_object(3);
    w.key("kind");
    w.string("git");
    w.key("path");
    // The path goes through `decode_utf8_lossy` before it is written as a JSON string.
    w.string(decode_utf8_lossy(repository.path));
    w.key("branch");
    w.begin_object(remote ? 6 : 5);
    w.key("name");
    w.string(branch.name);
    w.key("kind");
    w.string(remote ? "remote" : "local");
    w.key("isCurrent");
    w.boolean(branch.is_current);
    w.key("create");
    w.boolean(branch.create);
    w.key("base");
    // `base` is null when the branch records no base.
    optional_string(w, branch.base);
    if (remote) {
        w.key("remote");
        w.string(branch.remote);
    }
    w.end_object();
    w.end_object();
}

// An org side becomes one flat four-member object: alias, username, orgId, then kind "org". Any
// other side is taken as a git repository and written by `repository_endpoint`, whose object
// carries kind "git" instead.
inline void endpoint(JsonTextWriter& w, const SideSelection& side) {
    if (side.is_org()) {
        w.begin_object(4);
        org_entry_members(w, side.as_org());
        w.key("kind");
        w.string("org");
        w.end_object();
    } else {
        repository_endpoint(w, side.as_git());
    }
}

// Null when no side has been selected yet.
inline void optional_endpoint(JsonTextWriter& w, const std::optional<SideSelection>& side) {
    if (side) {
        endpoint(w, *side);
    } else {
        w.null();
    }
}

// ---- Type picker, categories, components, manifest ----

inline void write_type_picker(JsonTextWriter& w) {
    const auto types = all_metadata_types();
    w.begin_array(types.size());
    for (const auto type : types) {
        if (!type.is_selectable()) {
            continue;
        }
        w.begin_object(3);
        w.key("id");
        w.string(type.id());
        w.key("label");
        w.string(plural_label_of(type));
        w.key("category");
        w.string(metadata_category_name(type.category()));
        w.end_object();
    }
    w.end_array();
}

// Makes two passes over all types. The first marks each category that has at least one selectable
// type. The second marks a category as having records when a selectable type in it is tagged
// ProductBundle, ConstraintModel or DataRecord. Categories are then written in ascending numeric
// order, and only the marked ones appear. Example: a category whose only record-tagged type is not
// selectable still appears if another selectable type is in it, but its `records` is false.
inline void write_metadata_categories(JsonTextWriter& w) {
    // Both tables are indexed by the category's numeric value, so every category value must be
    // below `kMetadataCategoryCount`.
    bool picker[kMetadataCategoryCount] = {};
    bool records[kMetadataCategoryCount] = {};
    for (const auto type : all_metadata_types()) {
        if (type.is_selectable()) {
            picker[static_cast<std::size_t>(type.category())] = true;
        }
    }
    for (const auto type : all_metadata_types()) {
        const auto tag = type.tag();
        if (type.is_selectable() &&
            (tag == MetadataType::Tag::ProductBundle || tag == MetadataType::Tag::ConstraintModel ||
             tag == MetadataType::Tag::DataRecord)) {
            records[static_cast<std::size_t>(type.category())] = true;
        }
    }
    w.begin_array(kMetadataCategoryCount);
    for (std::size_t value = 0; value < kMetadataCategoryCount; ++value) {
        if (!picker[value]) {
            continue;
        }
        const auto category = static_cast<MetadataCategory>(value);
        w.begin_object(3);
        w.key("id");
        w.string(metadata_category_name(category));
        w.key("label");
        w.string(category_label(category));
        w.key("records");
        w.boolean(records[value]);
        w.end_object();
    }
    w.end_array();
}

// The type catalogue is fixed for the life of the process, and the selection screens carry it
// whole on every publication: it is written once and then appended as text.
template <void (*write)(JsonTextWriter&)> const std::string& constant_text() {
    // The lambda runs on the first call only. As a function-local static, its initialisation is
    // thread-safe in C++11 and later. Every later call returns the same string without writing
    // anything.
    static const std::string text = [] {
        std::string out;
        JsonTextWriter inner(out);
        write(inner);
        return out;
    }();
    return text;
}

inline void type_picker(JsonTextWriter& w) {
    // Inserts the cached catalogue text as one value instead of walking the types again on each
    // publication.
    w.compact_value(constant_text<write_type_picker>());
}

inline void metadata_categories(JsonTextWriter& w) {
    w.compact_value(constant_text<write_metadata_categories>());
}

inline void component_list(JsonTextWriter& w, std::span<const ComponentSummary> components) {
    w.begin_array(components.size());
    for (const auto& component : components) {
        w.begin_object(2);
        w.key("apiName");
        w.string(component.api_name);
        w.key("label");
        w.string(component.label);
        w.end_object();
    }
    w.end_array();
}

// A `ComponentSelection` or a `NameSelection`.
template <typename Selection> void type_name_map(JsonTextWriter& w, const Selection& selection) {
    w.begin_object(selection.size());
    for (const auto& [type, names] : selection) {
        w.key(type.id());
        name_set(w, names);
    }
    w.end_object();
}

// ---- Org preparation ----

inline void preparation_side(JsonTextWriter& w, const OrgPreparationReport& report,
                             const PreparationObjectRow& row, PreparationSide which) {
    const auto& side = which == PreparationSide::Source ? row.source : row.target;
    // A null pointer here means the report holds no outcome for this object on this side. In that
    // case `outcome`, `recordsKeyed` and `message` are all written as null.
    const auto* outcome = find_preparation_outcome(report, row.api_name, which);
    w.begin_object(7);
    w.key("keyState");
    w.string(key_state_word(side.key_state.kind));
    w.key("keyStateLabel");
    w.string(preparation_state_text(side));
    w.key("keyField");
    // `keyField` follows the key state. With `OwnFieldPresent` it is the fixed field name
    // `kOwnExternalIdField`. With `ForeignFieldAccepted` it is the accepted field. Every other
    // state writes null.
    switch (side.key_state.kind) {
    case KeyStateKind::OwnFieldPresent:
        w.string(kOwnExternalIdField);
        break;
    case KeyStateKind::ForeignFieldAccepted:
        w.string(side.key_state.accepted_field);
        break;
    default:
        w.null();
        break;
    }
    w.key("recordsAwaitingKey");
    // An unset count is written as null, so an unknown count stays distinct from a real zero.
    if (side.records_awaiting_key) {
        w.unsigned_integer(*side.records_awaiting_key);
    } else {
        w.null();
    }
    w.key("outcome");
    if (outcome != nullptr) {
        w.string(preparation_outcome_word(outcome->outcome));
    } else {
        w.null();
    }
    w.key("recordsKeyed");
    if (outcome != nullptr) {
        w.unsigned_integer(outcome->records_keyed);
    } else {
        w.null();
    }
    w.key("message");
    if (outcome != nullptr) {
        // `message` is also null when an outcome exists but carries no message.
        optional_string(w, outcome->message);
    } else {
        w.null();
    }
    w.end_object();
}

// Rows are written in report order, each with its source side followed by its target side.
inline void preparation_objects(JsonTextWriter& w, const OrgPreparationReport& report) {
    w.begin_array(report.rows.size());
    for (const auto& row : report.rows) {
        w.begin_object(5);
        w.key("apiName");
        w.string(row.api_name);
        w.key("displayName");
        w.string(row.display_name);
        w.key("loadOrder");
        w.unsigned_integer(row.load_order);
        w.key("source");
        preparation_side(w, report, row, PreparationSide::Source);
        w.key("target");
        preparation_side(w, report, row, PreparationSide::Target);
        w.end_object();
    }
    w.end_array();
}

inline void org_preparation(JsonTextWriter& w, const OrgPreparationReport& report) {
    w.begin_object(6);
    w.key("sourceAlias");
    w.string(report.source_alias);
    w.key("targetAlias");
    w.string(report.target_alias);
    w.key("applied");
    w.boolean(report.applied);
    w.key("hasWork");
    // `hasWork` and `summary` are both derived from the whole report. The summary text is given
    // the report's own `applied` flag.
    w.boolean(preparation_has_work(report));
    w.key("summary");
    w.string(preparation_summary_text(report, report.applied));
    w.key("objects");
    preparation_objects(w, report);
    w.end_object();
}

// ---- Comparison rows and keys ----

template <typename Writer>
WRENFOLD_JSON_INLINE void component_key(Writer& w, const ComponentKey& key) {
    w.begin_object(2);
    w.key("metadataType");
    w.string(key.metadata_type.id());
    w.key("name");
    w.string(key.name);
    w.end_object();
}

template <typename Writer>
WRENFOLD_JSON_INLINE void component_keys(Writer& w, const std::set<ComponentKey>& keys) {
    // The keys are a `std::set`, so they are written sorted by `ComponentKey` ordering, with no
    // duplicates.
    w.begin_array(keys.size());
    for (const auto& key : keys) {
        component_key(w, key);
    }
    w.end_array();
}

template <typename Writer>
WRENFOLD_JSON_INLINE void attribute_differences(Writer& w,
                                                std::span<const AttributeDifference> differences) {
    w.begin_array(differences.size());
    for (const auto& difference : differences) {
        w.begin_object(3);
        w.key("displayName");
        w.string(difference.display_name);
        w.key("sourceValue");
        optional_string(w, difference.source_value);
        w.key("targetValue");
        optional_string(w, difference.target_value);
        w.end_object();
    }
    w.end_array();
}

template <typename Writer>
WRENFOLD_JSON_INLINE void unresolved_dependencies(Writer& w,
                                                  std::span<const UnresolvedReference> unresolved) {
    w.begin_array(unresolved.size());
    for (const auto& entry : unresolved) {
        w.begin_object(2);
        w.key("reference");
        w.string(entry.label);
        w.key("message");
        w.string(entry.message);
        w.end_object();
    }
    w.end_array();
}

using RowRelations = ComparisonRelations;

// Returns a pointer into the map, or null when the row has no entry. An empty map returns early
// without computing `row.key()`.
template <class Map>
const typename Map::mapped_type* entry_of(const Map& map, const ComparisonRow& row) {
    if (map.empty()) {
        return nullptr;
    }
    const auto found = map.find(row.key());
    return found == map.end() ? nullptr : &found->second;
}

// Each of the three lookups can be null on its own.
inline RowRelationEntries relation_entries(const RowRelations& relations,
                                           const ComparisonRow& row) {
    return {entry_of(relations.dependencies, row), entry_of(relations.cascades, row),
            entry_of(relations.unresolved, row)};
}

template <typename Writer>
WRENFOLD_JSON_INLINE void key_list(Writer& w, const std::set<ComponentKey>* keys) {
    // A missing entry is written as an empty array rather than null, so every row carries an array
    // under this key.
    if (keys == nullptr) {
        w.begin_array(0);
        w.end_array();
    } else {
        component_keys(w, *keys);
    }
}

// The summary under the row: a fixed note as it is, others composed in `buffer`, which the rows
// of one list share.
inline std::string_view requirement_note(const ComparisonRow& row, std::string& buffer) {
    if (const auto fixed = fixed_requirement_note(row)) {
        return *fixed;
    }
    buffer.clear();
    append_requirement_note(buffer, row);
    return buffer;
}

// A row is written as one run: a review screen holds thousands. Its values are worked out first,
// once, since the run's tokens are gone through twice.
inline void comparison_row(JsonTextWriter& w, const ComparisonRow& row,
                           const RowRelationEntries& related, bool target_is_org,
                           std::string& note_buffer) {
    const bool changes = row.deployable && row.change != RowChange::NoChange;
    const bool can_deploy_metadata =
        changes && (row.scope == DeployScope::Full || row.scope == DeployScope::TrackingOnly);
    const bool can_deploy = changes && row.scope != DeployScope::PermissionsOnly;
    const bool can_sync_permissions = has_permission_subject(row);
    // The test screen is offered only when the target is an org and the row's metadata type opens
    // one.
    const bool opens_test_screen = target_is_org && row.metadata_type().opens_test_screen();
    const bool editable = is_document_editable(row);
    const std::string_view metadata_type = row.metadata_type().id();
    const std::string_view change = row_change_word(row.change);
    const std::string_view scope = deploy_scope_word(row.scope);
    const std::string_view note = requirement_note(row, note_buffer);
    // The lambda only reads values already computed and writes tokens. The helpers it calls take
    // `r`, the run writer, which is why they are templates over the writer type.
    w.run([&](auto& r) {
        // The count matches the 18 keys written below and must be kept in step when a key is added
        // or removed.
        r.begin_object(18);
        r.key("metadataType");
        r.string(metadata_type);
        r.key("name");
        r.string(row.name());
        r.key("change");
        r.string(change);
        r.key("deployable");
        r.boolean(row.deployable);
        r.key("blockReason");
        optional_string(r, row.block_reason);
        r.key("canDeployMetadata");
        r.boolean(can_deploy_metadata);
        r.key("canDeploy");
        r.boolean(can_deploy);
        r.key("canSyncPermissions");
        r.boolean(can_sync_permissions);
        r.key("metadataDeploy");
        r.string(scope);
        r.key("summary");
        r.string(note);
        r.key("attributeDifferences");
        attribute_differences(r, row.attribute_differences);
        r.key("dependencies");
        key_list(r, related.dependencies);
        r.key("cascadeSelects");
        key_list(r, related.cascades);
        r.key("opensTestScreen");
        r.boolean(opens_test_screen);
        r.key("edited");
        r.boolean(row.edited);
        r.key("editable");
        r.boolean(editable);
        r.key("bodyChanged");
        r.boolean(row.body_changed);
        r.key("unresolvedDependencies");
        // No unresolved entry gives an empty array, as `key_list` does for the other relations.
        if (related.unresolved == nullptr) {
            r.begin_array(0);
            r.end_array();
        } else {
            unresolved_dependencies(r, std::span<const UnresolvedReference>(*related.unresolved));
        }
        r.end_object();
    });
}

// Encodes a single row. It uses a fresh note buffer and finds the row's relations by direct map
// lookups.
inline void comparison_row(JsonTextWriter& w, const ComparisonRow& row,
                           const RowRelations& relations, bool target_is_org) {
    std::string note_buffer;
    comparison_row(w, row, relation_entries(relations, row), target_is_org, note_buffer);
}

// The relations come from `RelationIndex::find`, which takes each row together with its position.
// One note buffer is shared by every row of the list, so composed notes reuse a single string.
inline void comparison_rows(JsonTextWriter& w, std::span<const ComparisonRow> rows,
                            const RelationIndex& relations, bool target_is_org) {
    std::string note_buffer;
    w.begin_array(rows.size());
    for (std::size_t position = 0; position < rows.size(); ++position) {
        const auto& row = rows[position];
        comparison_row(w, row, relations.find(row, position), target_is_org, note_buffer);
    }
    w.end_array();
}

// Builds a `RelationIndex` from the three relation maps and writes the rows through the index
// overload.
inline void comparison_rows(JsonTextWriter& w, std::span<const ComparisonRow> rows,
                            const RowRelations& relations, bool target_is_org) {
    comparison_rows(w, rows,
                    RelationIndex(relations.dependencies, relations.cascades, relations.unresolved),
                    target_is_org);
}

// ---- Test candidates and permission containers ----

inline void test_candidates(JsonTextWriter& w, std::span<const ApexTestCandidate> candidates) {
    w.begin_array(candidates.size());
    for (const auto& candidate : candidates) {
        w.begin_object(3);
        w.key("name");
        w.string(candidate.name);
        w.key("origin");
        // `Target` origin is written as "TARGET"; every other origin is written as "SESSION".
        w.string(candidate.origin == TestCandidateOrigin::Target ? "TARGET" : "SESSION");
        w.key("preselected");
        w.boolean(candidate.preselected);
        w.end_object();
    }
    w.end_array();
}

// The container kind is derived from the candidate's `profile` through `container_kind_of`.
// `presence` is "NEW" or "EXISTING" according to `is_new`. Preselection is decided per container
// from the optional scenario choices, which may be absent.
inline void container_choices(JsonTextWriter& w,
                              std::span<const PermissionContainerCandidate> containers,
                              const std::optional<std::set<ContainerChoice>>& scenario) {
    w.begin_array(containers.size());
    for (const auto& container : containers) {
        w.begin_object(7);
        w.key("kind");
        w.string(permission_container_kind_wire_name(container_kind_of(container.profile)));
        w.key("apiName");
        w.string(container.api_name);
        w.key("label");
        w.string(container.label);
        w.key("presence");
        w.string(container.is_new ? "NEW" : "EXISTING");
        w.key("selectable");
        w.boolean(container.selectable);
        w.key("blockReason");
        optional_string(w, container.block_reason);
        w.key("preselected");
        w.boolean(is_container_preselected(container, scenario));
        w.end_object();
    }
    w.end_array();
}

// ---- Target health findings ----

// Only texts that are record ids (15 or 18 ASCII letters and digits) reach the client.
inline void record_ids(JsonTextWriter& w, std::span<const std::string> ids) {
    w.begin_array(ids.size());
    for (const auto& id : ids) {
        if (is_salesforce_id(id)) {
            w.string(id);
        }
    }
    w.end_array();
}

inline void health_findings(JsonTextWriter& w, std::span<const TargetHealthFinding> findings) {
    w.begin_array(findings.size());
    // `index` is each finding's zero-based position in the input span; for example, the third
    // finding is written with index 2.
    std::uint64_t index = 0;
    for (const auto& finding : findings) {
        w.begin_object(9);
        w.key("index");
        w.unsigned_integer(index++);
        w.key("kind");
        w.string(finding_kind_word(finding.kind));
        w.key("object");
        w.string(finding.object);
        w.key("label");
        w.string(finding.label);
        w.key("bundles");
        text_list(w, finding.bundles);
        w.key("problem");
        w.string(finding.problem);
        w.key("fix");
        w.string(finding.fix);
        w.key("fixable");
        w.boolean(finding.fixable);
        w.key("recordIds");
        // Only the filtered ids are written.
        record_ids(w, finding.record_ids);
        w.end_object();
    }
    w.end_array();
}

// ---- Result rows ----

inline void component_outcomes(JsonTextWriter& w, std::span<const ComponentOutcomeRow> outcomes) {
    w.begin_array(outcomes.size());
    for (const auto& outcome : outcomes) {
        w.begin_object(5);
        w.key("metadataType");
        w.string(outcome.metadata_type.id());
        w.key("name");
        w.string(outcome.name);
        w.key("operation");
        w.string(outcome_operation_word(outcome.operation));
        w.key("status");
        w.string(outcome_status_word(outcome.status));
        w.key("message");
        w.string(outcome.message);
        w.end_object();
    }
    w.end_array();
}

// The container kind comes from `profile`, as in `container_choices`. `permission` is the subject
// kind's wire name, `name` is the subject key, and `grant` is the grant text from
// `describe_grant`.
inline void permission_outcomes(JsonTextWriter& w, std::span<const PermissionOutcomeRow> outcomes) {
    w.begin_array(outcomes.size());
    for (const auto& outcome : outcomes) {
        w.begin_object(8);
        w.key("kind");
        w.string(permission_container_kind_wire_name(container_kind_of(outcome.profile)));
        w.key("container");
        w.string(outcome.container_api_name);
        w.key("containerLabel");
        w.string(outcome.container_label);
        w.key("permission");
        w.string(permission_subject_kind_wire_name(outcome.permission_subject.kind));
        w.key("name");
        w.string(permission_subject_key(outcome.permission_subject));
        w.key("grant");
        w.string(describe_grant(outcome.grant));
        w.key("status");
        w.string(permission_status_word(outcome.status));
        w.key("message");
        w.string(outcome.message);
        w.end_object();
    }
    w.end_array();
}

} // namespace wrenfold::state_writers
