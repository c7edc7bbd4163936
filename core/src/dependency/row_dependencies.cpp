/*
 * Builds the map of which compared rows require which other rows by running one RowDiscovery over
 * the rows. RowDiscovery::run calls its steps in a fixed order. Edges from the org outcome and the
 * new-field rules come first. Then come rules that read layouts, permission set groups, custom
 * metadata records, fields, expression set versions and dataset links, and last the pairs from the
 * documents' own discovery. Most steps pass candidate pairs through edge(), which resolves letter
 * case through RowIndex and applies the edge rule; fields_of_new_objects and document_pairs insert
 * directly after their own checks. The pairs in edge_pairs_ and the document pairs also feed one
 * warning per requiring key about required components without a row, and the hash map of edges is
 * sorted into the result at the end.
 */
#include "dependency/row_dependencies.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dependency/decision_table_references.h"
#include "dependency/document_dependencies.h"
#include "dependency/member_references.h"
#include "dependency/object_references.h"
#include "dependency/reference_reading.h"
#include "dependency/row_types.h"
#include "domain/ascii_text.h"
#include "domain/component_key_hash.h"
#include "domain/name_checks.h"
#include "metadata/field_reference_reader.h"
#include "metadata/merging/expression_set_definition_versions.h"
#include "metadata/permissions/permission_set_group_filter.h"

namespace wrenfold {
namespace {

// The edge rule: between two different keys, from a key that has a row to a key whose row is
// new.
bool may_add_edge(const RowIndex& rows, const ComponentKey& requiring,
                  const ComponentKey& required) {
    return requiring != required && rows.has_row(requiring) && rows.is_new(required);
}

// Texts a warning lists in full; the rest are counted.
constexpr std::size_t kListedMissingComponents = 10;

// The text before the first "." of a field's name; empty without one.
std::string_view object_of_field(std::string_view name) {
    // Example: "Invoice__c.Amount__c" gives "Invoice__c". A name with no dot gives an empty view,
    // which run then uses as the key in new_fields_by_object_.
    const auto dot = name.find('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

// The fields of a related list "{child}.{lookup}": the lookup field, its columns and its sort
// field, as (child object, field) pairs.
void add_related_list_pairs(const LayoutRelatedList& list,
                            std::vector<std::pair<std::string, std::string>>& pairs) {
    // For "Line__c.Invoice__c" the child object is Line__c and the lookup field is Invoice__c. A
    // list name with no dot contributes nothing.
    const auto parts = split_at_first_dot(list.related_list);
    if (!parts) {
        return;
    }
    // add_custom_field_name drops standard names, dotted names and repeats. So lookup Invoice__c,
    // fields Qty__c and Name, and sort field Rank__c give Invoice__c, Qty__c and Rank__c.
    std::vector<std::string> names;
    add_custom_field_name(names, parts->second);
    for (const std::string& field : list.fields) {
        add_custom_field_name(names, field);
    }
    if (list.sort_field) {
        add_custom_field_name(names, *list.sort_field);
    }
    for (std::string& name : names) {
        pairs.emplace_back(std::string(parts->first), std::move(name));
    }
}

// Holds one discovery's working state: the caller's rows and inputs by reference, indexes built
// from the rows at construction, and the pair lists and edge map that the steps fill. run is the
// only entry point and moves result_ out, so each object serves a single call.
class RowDiscovery {
public:
    RowDiscovery(std::span<const ComparisonRow> rows,
                 const std::optional<DependencyOutcome>& outcome,
                 const std::set<std::string>& missing_target_objects, DependencyWarnings& warnings)
        : rows_(rows), outcome_(outcome), missing_target_objects_(missing_target_objects),
          warnings_(warnings), row_types_(rows), row_index_(rows) {}

    RowDependencies run();

private:
    bool has_row(const ComponentKey& key) const { return row_index_.has_row(key); }
    bool is_new(const ComponentKey& key) const { return row_index_.is_new(key); }
    // A reference spelt otherwise than its row requires that row, under the row's own key.
    void edge(const ComponentKey& requiring, const ComponentKey& required) {
        // Example: a reference to CustomObject "VENDOR__C" has no exact row, so the row
        // "Vendor__c" is found by folding case, and the edge, if allowed, points at "Vendor__c". A
        // key with no row in any case adds nothing.
        if (row_index_.find(required) == nullptr) {
            if (const ComparisonRow* row = row_index_.find_any_case(required)) {
                const ComponentKey spelt = row->key();
                if (may_add_edge(row_index_, requiring, spelt)) {
                    insert_edge(requiring, spelt);
                }
            }
            return;
        }
        if (may_add_edge(row_index_, requiring, required)) {
            insert_edge(requiring, required);
        }
    }
    // The requiring row's edge set takes `required` directly: the caller has checked the row.
    void insert_edge(const ComponentKey& requiring, const ComponentKey& required) {
        // Repeats are kept here and removed in order_edges. operator[] creates the requiring key's
        // list on first use.
        edges_[requiring].push_back(required);
    }
    // The edges gathered by hash go into the ordered result once, in key order.
    void order_edges();
    // Parse failures become a could-not-parse warning naming the row, and the calling step goes on
    // to the next row.
    void warn(std::string_view kind, const ComparisonRow& row) {
        push_dependency_warning(warnings_, could_not_parse_warning(kind, row.name()));
    }
    template <class Visit> void each_row_of(MetadataType type, Visit&& visit) {
        row_types_.each_row_of(type, std::forward<Visit>(visit));
    }

    // The steps run in the order run calls them; several of them read state that an earlier step
    // filled.
    void org_edges();
    void new_fields_to_missing_objects();
    void object_children();
    void layouts();
    void permission_set_groups();
    void custom_metadata_records();
    void roll_up_summaries();
    void expression_set_versions();
    void field_references();
    void dataset_links();
    void fields_of_new_objects();
    void document_pairs();
    void missing_components();

    // These four members refer to the caller's data, which must outlive run.
    std::span<const ComparisonRow> rows_;
    const std::optional<DependencyOutcome>& outcome_;
    const std::set<std::string>& missing_target_objects_;
    DependencyWarnings& warnings_;

    RowTypes row_types_;
    RowIndex row_index_;
    // Requiring key to its required keys as found, repeats included; ordered once at the end.
    std::unordered_map<ComponentKey, std::vector<ComponentKey>, ComponentKeyHash> edges_;
    // Views into the rows' names.
    std::unordered_map<std::string_view, std::vector<ComponentKey>> new_fields_by_object_;
    // Whole-layout rows and layout-element rows share this cache, so each layout's document is
    // read at most once per name.
    LayoutCache layout_cache_;
    // edge_pairs_ holds pairs that pass through edge() in run and are also checked for missing
    // components. object_pairs_ holds pairs whose target is an object; they are kept apart for
    // fields_of_new_objects and appended to edge_pairs_ later.
    std::vector<DependencyPair> edge_pairs_;
    std::vector<DependencyPair> object_pairs_;
    RowDependencies result_;
};

void RowDiscovery::org_edges() {
    // Without an outcome there are no org edges. Each outcome pair still goes through the edge
    // rule, so a required key that is not new, or a requiring key without a row, is dropped.
    if (!outcome_) {
        return;
    }
    for (const auto& [requiring, required_keys] : outcome_->dependencies) {
        for (const ComponentKey& required : required_keys) {
            edge(requiring, required);
        }
    }
}

void RowDiscovery::new_fields_to_missing_objects() {
    if (missing_target_objects_.empty()) {
        return;
    }
    // Only ADD fields count. An added field on an object the target lacks requires that object's
    // row, under the type that object_type_of_api_name gives for the object's name; a name with no
    // such type adds nothing.
    each_row_of(MetadataType::CustomField, [&](const ComparisonRow& row) {
        if (row.change != RowChange::Add) {
            return;
        }
        const std::string object(object_of_field(row.name()));
        if (!missing_target_objects_.contains(object)) {
            return;
        }
        if (const auto kind = object_type_of_api_name(object)) {
            edge(row.key(), ComponentKey{*kind, object});
        }
    });
}

void RowDiscovery::object_children() {
    // DataRecord types are left out even when their files sit in an object subfolder.
    const auto is_object_child = [](MetadataType type) {
        return type.tag() != MetadataType::Tag::DataRecord &&
               type.descriptor().source_layout.kind == SourceLayout::Kind::ObjectSubfolderFile;
    };
    row_types_.each_row_where(is_object_child, [&](const ComparisonRow& row) {
        // The object is the text before the first dot: "Invoice__c.Standard" belongs to
        // Invoice__c.
        const auto parts = split_at_first_dot(row.name());
        if (!parts) {
            return;
        }
        const auto kind = object_type_of_api_name(parts->first);
        if (!kind) {
            return; // a standard or packaged object
        }
        const ComponentKey object{*kind, std::string(parts->first)};
        const ComponentKey key = row.key();
        // A new object brings its new fields along, so a child of Invoice__c also requires
        // Invoice__c.Amount__c when that field is ADD. When the object is not new, the edge rule
        // drops the edge to it.
        if (is_new(object)) {
            if (const auto fields = new_fields_by_object_.find(parts->first);
                fields != new_fields_by_object_.end()) {
                for (const ComponentKey& field : fields->second) {
                    edge(key, field);
                }
            }
        }
        edge(key, object);
    });
}

void RowDiscovery::layouts() {
    // Layout rows name either a whole layout, such as "Invoice__c-Invoice Layout", or one element
    // of one, such as "Account-Account Layout::field:Region__c". The object is the text before the
    // first dash of the layout name, and a name without a dash is skipped.
    each_row_of(MetadataType::Layout, [&](const ComparisonRow& row) {
        const auto element = split_layout_element_name(row.name());
        const std::string_view layout_name = element ? element->layout_name : row.name();
        const auto dash = layout_name.find('-');
        if (dash == std::string_view::npos) {
            return;
        }
        const std::string object(layout_name.substr(0, dash));
        std::vector<std::pair<std::string, std::string>> pairs;
        // A field element names its field itself, so no document is read for it.
        if (element && element->kind == LayoutElementKind::Field) {
            pairs.emplace_back(object, element->element_name);
        } else {
            // The layout is read under the layout name, not the row name. The first row of that
            // layout to reach this point therefore supplies the document for all rows of the
            // layout. An unreadable layout is skipped without a warning.
            const auto& layout = load_layout_once(layout_cache_, layout_name, row);
            if (!layout) {
                return;
            }
            if (!element) {
                for (const LayoutSection& section : layout->sections) {
                    for (const LayoutColumn& column : section.columns) {
                        for (const std::optional<LayoutItem>& item : column) {
                            if (const auto* field =
                                    item ? std::get_if<LayoutFieldItem>(&*item) : nullptr) {
                                pairs.emplace_back(object, field->field);
                            }
                        }
                    }
                }
                for (const LayoutRelatedList& list : layout->related_lists) {
                    add_related_list_pairs(list, pairs);
                }
            } else {
                // A related-list element keeps only the list whose related_list equals its element
                // name.
                const auto list = std::ranges::find(layout->related_lists, element->element_name,
                                                    &LayoutRelatedList::related_list);
                if (list != layout->related_lists.end()) {
                    add_related_list_pairs(*list, pairs);
                }
            }
        }
        // Only local custom fields become edges: "Name" lacks "__c" and "ns__Total__c" carries a
        // namespace, so both are skipped, and the rest are keyed "object.field". These edges go
        // straight to edge() rather than into edge_pairs_, so they never raise missing-component
        // warnings.
        std::set<std::pair<std::string, std::string>> seen;
        const ComponentKey key = row.key();
        for (const auto& pair : pairs) {
            if (!seen.insert(pair).second) {
                continue;
            }
            const std::string& field = pair.second;
            if (!field.ends_with("__c") || matches_namespaced_custom_name(field)) {
                continue;
            }
            edge(key,
                 ComponentKey{MetadataType::CustomField, fmt::format("{}.{}", pair.first, field)});
        }
    });
}

void RowDiscovery::permission_set_groups() {
    // Both types are looked up by id; if either is unknown, the step does nothing.
    const auto group_type = metadata_type_from_id("PermissionSetGroup");
    const auto permission_set = metadata_type_from_id("PermissionSet");
    if (!group_type || !permission_set) {
        return;
    }
    // Members are gathered first and edged after the scan, and a group whose document cannot be
    // read warns and adds nothing. These pairs bypass edge_pairs_, so a member without a row is
    // not warned about.
    std::vector<DependencyPair> group_pairs;
    each_row_of(*group_type, [&](const ComparisonRow& row) {
        const auto members = list_permission_set_group_members(row.name(), row.component->text);
        if (!members) {
            warn(kPermissionSetGroupKind, row);
            return;
        }
        for (const std::string& member : *members) {
            group_pairs.push_back(DependencyPair{row.key(), ComponentKey{*permission_set, member}});
        }
    });
    for (const DependencyPair& pair : group_pairs) {
        edge(pair.requiring, pair.required);
    }
}

void RowDiscovery::custom_metadata_records() {
    const auto record_type = metadata_type_from_id("CustomMetadata");
    if (!record_type) {
        return;
    }
    each_row_of(*record_type, [&](const ComparisonRow& row) {
        // The reader is handed warnings_; a record it cannot read adds nothing.
        const auto references =
            read_custom_metadata_record_or_warn(row.name(), row.component->text, warnings_);
        if (!references) {
            return;
        }
        // The record requires its type object, so "Config.Default" requires Config__mdt. The pair
        // goes to edge_pairs_, so a type with no row is warned about.
        if (const auto kind = object_type_of_api_name(references->type_object_name)) {
            edge_pairs_.push_back(
                DependencyPair{row.key(), ComponentKey{*kind, references->type_object_name}});
        }
    });
}

void RowDiscovery::roll_up_summaries() {
    each_row_of(MetadataType::CustomField, [&](const ComparisonRow& row) {
        // Every CustomField row is read here, whatever its change, and an unreadable one warns.
        const auto references = read_field_summary_references(row.name(), row.component->text);
        if (!references) {
            warn(kCustomFieldKind, row);
        } else if (references->summary_foreign_key) {
            edge_pairs_.push_back(
                DependencyPair{row.key(), ComponentKey{MetadataType::CustomField,
                                                       *references->summary_foreign_key}});
        }
    });
}

void RowDiscovery::expression_set_versions() {
    const auto version = metadata_type_from_id("ExpressionSetDefinitionVersion");
    const auto definition = metadata_type_from_id("ExpressionSetDefinition");
    if (!version || !definition) {
        return;
    }
    // Holds views of the definition rows' names, which stay valid while rows_ lives.
    std::set<std::string_view> undeployable;
    each_row_of(*definition, [&](const ComparisonRow& row) {
        if (!row.deployable) {
            undeployable.insert(row.name());
        }
    });
    each_row_of(*version, [&](const ComparisonRow& row) {
        // The outer optional is empty when the document cannot be read, which warns. The inner one
        // is empty when no parent is named, which is skipped silently.
        const auto parent =
            merging::read_expression_set_document(row.component->text, "expressionSetDefinition");
        if (!parent) {
            warn(kExpressionSetKind, row);
            return;
        }
        if (!*parent) {
            return;
        }
        const std::string& name = (*parent)->text;
        // Namespaced parents such as "ns__Flow" are not followed. A name that is not an API
        // identifier, such as "Bad Name", is warned about and dropped.
        if (has_namespace_prefix(name)) {
            return;
        }
        if (!is_api_identifier(name)) {
            push_dependency_warning(
                warnings_, invalid_name_warning("Expression Set Definition", name, "", row.name()));
            return;
        }
        // A parent whose row is not deployable is not required at all; the match here uses the
        // exact spelling.
        if (!undeployable.contains(name)) {
            edge_pairs_.push_back(DependencyPair{row.key(), ComponentKey{*definition, name}});
        }
    });
}

void RowDiscovery::field_references() {
    each_row_of(MetadataType::CustomField, [&](const ComparisonRow& row) {
        const auto references = read_field_references(row.name(), row.component->text);
        if (!references) {
            warn(kCustomFieldKind, row);
            return;
        }
        // Referenced objects go to object_pairs_, not edge_pairs_, so fields_of_new_objects can
        // see them before run merges the two lists.
        for (const std::string& object : references->referenced_objects) {
            if (const auto kind = object_type_of_api_name(object)) {
                object_pairs_.push_back(DependencyPair{row.key(), ComponentKey{*kind, object}});
            }
        }
    });
}

void RowDiscovery::dataset_links() {
    const auto link = metadata_type_from_id("DecisionTableDatasetLink");
    if (!link) {
        return;
    }
    each_row_of(*link, [&](const ComparisonRow& row) {
        const auto references = read_dataset_link_references(row.name(), row.component->text);
        if (!references) {
            warn(kDatasetLinkKind, row);
            return;
        }
        // Only a named source object counts, and it is handled like a lookup target.
        if (const auto& object = references->source_object) {
            if (const auto kind = object_type_of_api_name(*object)) {
                object_pairs_.push_back(DependencyPair{row.key(), ComponentKey{*kind, *object}});
            }
        }
    });
}

void RowDiscovery::fields_of_new_objects() {
    // Requiring a new object also means requiring that object's new fields: a lookup on Line__c to
    // a new Invoice__c also requires Invoice__c.Amount__c.
    for (const DependencyPair& pair : object_pairs_) {
        const auto& [requiring, object] = pair;
        if (!is_new(object)) {
            continue;
        }
        // A field whose own object is the target gets no sibling fields, so Invoice__c.Parent__c
        // looking up Invoice__c keeps only the object edge from the edge pass.
        if (requiring.metadata_type == MetadataType::CustomField &&
            object_of_field(requiring.name) == object.name) {
            continue; // a field that looks up its own object
        }
        const auto fields = new_fields_by_object_.find(object.name);
        // insert_edge is used directly, so the edge rule's checks are made here. The requiring row
        // must exist, every field in the map came from an ADD row, and a field never requires
        // itself.
        if (fields == new_fields_by_object_.end() || !has_row(requiring)) {
            continue;
        }
        for (const ComponentKey& field : fields->second) {
            if (field != requiring) {
                insert_edge(requiring, field);
            }
        }
    }
}

void RowDiscovery::document_pairs() {
    // The pairs are kept in the result whether or not they become edges, because the later check
    // of blocked dependencies reads them.
    result_.document_pairs = discover_document_dependencies(rows_, warnings_);
    if (result_.document_pairs.empty()) {
        return;
    }
    // A required row here may be an UPDATE too, as long as it deploys its metadata.
    const auto deploys_a_change = [](const ComparisonRow& row) {
        return row.deployable && row.change != RowChange::NoChange &&
               row.scope != DeployScope::PermissionsOnly;
    };
    for (const auto& [requiring, required] : result_.document_pairs) {
        // Self pairs and requiring keys without a row are skipped. The required key is matched in
        // any letter case, and the edge uses that row's own key. Unlike the edge rule, this
        // accepts an UPDATE target.
        if (requiring == required || !has_row(requiring)) {
            continue;
        }
        const ComparisonRow* row = row_index_.find_any_case(required);
        if (row != nullptr && deploys_a_change(*row)) {
            insert_edge(requiring, row->key());
        }
    }
}

void RowDiscovery::missing_components() {
    // Maps each requiring key to the "Type name" texts it references. The set sorts and
    // deduplicates the texts, and the map orders the warnings by requiring key.
    std::map<ComponentKey, std::set<std::string>> external_references;
    // A permissions-only row without a document stands for a component that neither side has
    // (the expansion named it, so it got a row for its permissions): a reference to it is still
    // a reference to a missing component.
    const auto stands_for_a_component = [&](const ComponentKey& key) {
        const ComparisonRow* row = row_index_.find_any_case(key);
        return row != nullptr && !(row->scope == DeployScope::PermissionsOnly &&
                                   row->component->path.empty() && row->component.text().empty());
    };
    const auto note = [&](const DependencyPair& pair) {
        const auto& [requiring, required] = pair;
        // A requiring row with NoChange is not warned about, but a requiring key with no row at
        // all still is.
        const ComparisonRow* requiring_row = row_index_.find(requiring);
        if ((requiring_row != nullptr && requiring_row->change == RowChange::NoChange) ||
            stands_for_a_component(required)) {
            return;
        }
        std::string_view tested = required.name;
        // For the field "Line__c.ns__Inv__c", the namespace test looks at "ns__Inv__c", the part
        // after the first dot; any namespaced name is left out.
        if (required.metadata_type == MetadataType::CustomField) {
            if (const auto parts = split_at_first_dot(required.name)) {
                tested = parts->second;
            }
        }
        if (has_namespace_prefix(tested)) {
            return;
        }
        external_references[requiring].insert(
            fmt::format("{} {}", required.metadata_type.id(), required.name));
    };
    // At this point edge_pairs_ already holds object_pairs_. Org edges, layout edges, group
    // members and the edges from fields_of_new_objects are not checked.
    std::ranges::for_each(edge_pairs_, note);
    std::ranges::for_each(result_.document_pairs, note);

    // Example: 12 texts list the first 10 in sorted order and end with " (and 2 more)".
    for (const auto& [requiring, texts] : external_references) {
        std::vector<std::string_view> listed;
        for (const std::string& text : texts) {
            if (listed.size() == kListedMissingComponents) {
                break;
            }
            listed.push_back(text);
        }
        const std::string more =
            texts.size() > kListedMissingComponents
                ? fmt::format(" (and {} more)", texts.size() - kListedMissingComponents)
                : std::string();
        const MetadataType type = requiring.metadata_type;
        // DataRecord types print their id; other types print their singular label, such as "Custom
        // Field".
        const std::string_view label = type.tag() == MetadataType::Tag::DataRecord
                                           ? type.id()
                                           : type.descriptor().singular_label;
        push_dependency_warning(
            warnings_, fmt::format("{} '{}' references components that have no row in this "
                                   "comparison and were not followed: {}{}.",
                                   label, requiring.name, fmt::join(listed, ", "), more));
    }
}

void RowDiscovery::order_edges() {
    // Entries are sorted through pointers, so the hash map's keys and lists are not copied.
    std::vector<decltype(edges_)::value_type*> entries;
    entries.reserve(edges_.size());
    for (auto& entry : edges_) {
        entries.push_back(&entry);
    }
    std::ranges::sort(entries, {},
                      [](const auto* entry) -> const ComponentKey& { return entry->first; });
    for (auto* entry : entries) {
        std::vector<ComponentKey>& required = entry->second;
        // Sorting and then unique removes repeats, so [B, A, B] becomes [A, B], and those sorted
        // keys then go into the set with an end hint.
        std::ranges::sort(required);
        const auto repeats = std::ranges::unique(required);
        required.erase(repeats.begin(), repeats.end());
        std::set<ComponentKey> ordered;
        for (ComponentKey& key : required) {
            ordered.emplace_hint(ordered.end(), std::move(key));
        }
        // Requiring keys arrive in ascending order, so each end hint is the right place.
        result_.edges.emplace_hint(result_.edges.end(), entry->first, std::move(ordered));
    }
    // The lists were moved out, so the map is emptied.
    edges_.clear();
}

RowDependencies RowDiscovery::run() {
    // org_edges and new_fields_to_missing_objects do not read new_fields_by_object_, so they run
    // before it is built; object_children and fields_of_new_objects do read it.
    org_edges();
    new_fields_to_missing_objects();
    each_row_of(MetadataType::CustomField, [&](const ComparisonRow& row) {
        if (row.change == RowChange::Add) {
            new_fields_by_object_[object_of_field(row.name())].push_back(row.key());
        }
    });
    object_children();
    // unresolved is copied from the outcome, so it stays empty when there is no outcome.
    if (outcome_) {
        result_.unresolved = outcome_->unresolved;
    }
    layouts();
    permission_set_groups();
    custom_metadata_records();
    roll_up_summaries();
    expression_set_versions();
    field_references();
    dataset_links();
    // Object pairs join edge_pairs_ here, so they are edged and checked for missing components
    // along with the others.
    edge_pairs_.insert(edge_pairs_.end(), object_pairs_.begin(), object_pairs_.end());
    for (const DependencyPair& pair : edge_pairs_) {
        edge(pair.requiring, pair.required);
    }
    // Must follow field_references and dataset_links, which fill object_pairs_.
    fields_of_new_objects();
    document_pairs();
    // Needs edge_pairs_ and the document pairs to be complete.
    missing_components();
    order_edges();
    return std::move(result_);
}

} // namespace

// Each call gets a fresh RowDiscovery whose indexes are built from these rows, so nothing is
// shared between calls.
RowDependencies discover_row_dependencies(std::span<const ComparisonRow> rows,
                                          const std::optional<DependencyOutcome>& outcome,
                                          const std::set<std::string>& missing_target_objects,
                                          DependencyWarnings& warnings) {
    return RowDiscovery(rows, outcome, missing_target_objects, warnings).run();
}

// The check below relies on number_all giving keys dense numbers in first-appearance order, so a
// key appears for the first time exactly when its number equals the count of keys seen so far.
// Example: keys A, B, A get 0, 1, 0, first_row_ becomes [0, 1], and row 2 is never returned by
// find.
RowIndex::RowIndex(std::span<const ComparisonRow> rows) : rows_(rows), numbers_(rows.size()) {
    ComponentKeyNumbers::Batch keys;
    keys.types.reserve(rows.size());
    for (const ComparisonRow& row : rows) {
        keys.add(row.metadata_type(), row.name());
    }
    const std::vector<std::uint32_t> numbers = numbers_.number_all(keys);
    first_row_.reserve(numbers_.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] == first_row_.size()) {
            first_row_.push_back(static_cast<std::uint32_t>(i)); // the first row of a key counts
        }
        // try_emplace keeps the first row of each folded key: "Vendor__c" and "VENDOR__C" both
        // fold to "vendor__c", and the earlier row wins.
        first_row_any_case_.try_emplace(
            ComponentKey{rows[i].metadata_type(), ascii_lower(rows[i].name())},
            static_cast<std::uint32_t>(i));
    }
}

const ComparisonRow* RowIndex::find_any_case(const ComponentKey& key) const {
    if (const ComparisonRow* row = find(key)) {
        return row;
    }
    const auto found =
        first_row_any_case_.find(ComponentKey{key.metadata_type, ascii_lower(key.name)});
    return found == first_row_any_case_.end() ? nullptr : &rows_[found->second];
}

void add_dependency_edge(const RowIndex& rows, DependencyEdges& edges,
                         const ComponentKey& requiring, const ComponentKey& required) {
    // Here each key's edges are a set, so repeats collapse on insert.
    if (may_add_edge(rows, requiring, required)) {
        edges[requiring].insert(required);
    }
}

void add_custom_field_name(std::vector<std::string>& names, std::string_view name) {
    // Example: "Qty__c" is appended once, while "Name" and "Line__c.Qty__c" are never appended.
    if (name.size() >= 3 && name.find('.') == std::string_view::npos && name.ends_with("__c") &&
        std::ranges::find(names, name) == names.end()) {
        names.emplace_back(name);
    }
}

const std::optional<IndexedLayout>& load_layout_once(LayoutCache& cache, std::string_view name,
                                                     const ComparisonRow& row) {
    // The cache is keyed by layout name, so a later row of the same layout gets the first read
    // even when its own text differs.
    if (const auto cached = cache.find(name); cached != cache.end()) {
        return cached->second;
    }
    std::optional<IndexedLayout> layout;
    if (auto read =
            read_layout_document(std::string(name), row.component.text(), row.component->path)) {
        layout = std::move(*read);
    }
    // A failed read is stored too, so it is not retried. The returned reference stays valid
    // because later inserts into the std::map do not move its nodes.
    return cache.emplace(std::string(name), std::move(layout)).first->second;
}

} // namespace wrenfold
