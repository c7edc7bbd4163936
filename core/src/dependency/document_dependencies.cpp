/*
 * Reads the documents of the components in the comparison and collects requiring/required pairs
 * from the names those documents carry. `DocumentDiscovery` binds the rows and the caller's
 * warning list, and `run` then performs ten passes in a fixed order. Each pass visits rows of
 * given types through `RowTypes`, reads their component text and appends pairs. An unreadable
 * document adds a could-not-parse warning and contributes nothing. When the type table lacks a
 * type a pass needs, that pass does nothing.
 */
#include "dependency/document_dependencies.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "data/product_bundle_document.h"
#include "dependency/decision_table_references.h"
#include "dependency/expression_set_references.h"
#include "dependency/member_references.h"
#include "dependency/object_references.h"
#include "dependency/reference_reading.h"
#include "dependency/row_types.h"
#include "domain/name_checks.h"
#include "metadata/field_reference_reader.h"
#include "metadata/merging/container_dependency_readers.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// A name found inside a document that may name a component here: not packaged, and a valid
// member name. Others are passed over without a word; the expansion's readers warn about them.
bool is_followed_name(std::string_view name) {
    return !has_namespace_prefix(name) && is_api_identifier(name);
}

// Single-use: `run` moves the collected pairs out, and the object borrows both the rows and the
// warning list, which must outlive it.
class DocumentDiscovery {
public:
    DocumentDiscovery(std::span<const ComparisonRow> rows, DependencyWarnings& warnings)
        : rows_(rows), warnings_(warnings), row_types_(rows) {}

    std::vector<DependencyPair> run();

private:
    // The requiring side is always the visited row's key. Pairs are appended in the order found,
    // and repeats are not removed.
    void add(const ComparisonRow& row, MetadataType type, std::string name) {
        pairs_.push_back(DependencyPair{row.key(), ComponentKey{type, std::move(name)}});
    }
    // An object name with no resolvable kind is dropped without a warning.
    void add_object(const ComparisonRow& row, const std::string& object) {
        if (const auto kind = object_type_of_api_name(object)) {
            add(row, *kind, object);
        }
    }
    // Goes through `push_dependency_warning`, which drops the text when an identical one is
    // already listed.
    void warn(std::string_view kind, const ComparisonRow& row) {
        push_dependency_warning(warnings_, could_not_parse_warning(kind, row.name()));
    }
    template <class Visit> void each_row_of(MetadataType type, Visit&& visit) {
        row_types_.each_row_of(type, std::forward<Visit>(visit));
    }

    void context_definitions();
    void global_value_sets();
    void decision_tables();
    void lookup_filters();
    void roll_up_summaries();
    void custom_metadata_records();
    void expression_sets();
    void pricing_recipes();
    void dataset_links();
    void product_bundles();

    std::span<const ComparisonRow> rows_;
    DependencyWarnings& warnings_;
    RowTypes row_types_;
    std::vector<DependencyPair> pairs_;
};

// Fields, objects and nested context definitions named by the definition become pairs, added as
// read with no `is_followed_name` screen.
void DocumentDiscovery::context_definitions() {
    const auto context_definition = metadata_type_from_id("ContextDefinition");
    if (!context_definition) {
        return;
    }
    each_row_of(*context_definition, [&](const ComparisonRow& row) {
        const auto children =
            merging::read_context_definition_children(row.name(), row.component->text);
        if (!children) {
            warn(kContextDefinitionKind, row);
            return;
        }
        for (const std::string& field : children->fields) {
            add(row, MetadataType::CustomField, field);
        }
        for (const std::string& object : children->objects) {
            add_object(row, object);
        }
        for (const std::string& name : children->context_definitions) {
            add(row, *context_definition, name);
        }
    });
}

// The reader's result has two layers: an empty outer optional means the document could not be
// read, so a warning is added; an empty inner one adds nothing.
void DocumentDiscovery::global_value_sets() {
    const auto value_set = metadata_type_from_id("GlobalValueSet");
    if (!value_set) {
        return;
    }
    // Global value sets are found by reading custom fields, not by visiting value set rows.
    each_row_of(MetadataType::CustomField, [&](const ComparisonRow& row) {
        const auto name =
            read_value_set_name(platform::path_from_text(row.name()), row.component->text);
        if (!name) {
            warn(kCustomFieldKind, row);
        } else if (*name && is_followed_name(**name)) {
            add(row, *value_set, **name);
        }
    });
}

void DocumentDiscovery::decision_tables() {
    const auto decision_table = metadata_type_from_id("DecisionTable");
    if (!decision_table) {
        return;
    }
    each_row_of(*decision_table, [&](const ComparisonRow& row) {
        const auto children =
            merging::read_decision_table_children(row.name(), row.component->text);
        if (!children) {
            warn(kDecisionTableKind, row);
            return;
        }
        for (const std::string& field : children->fields) {
            add(row, MetadataType::CustomField, field);
        }
        for (const std::string& object : children->objects) {
            add_object(row, object);
        }
    });
}

// Every field path in a custom field's lookup filter becomes a pair.
void DocumentDiscovery::lookup_filters() {
    each_row_of(MetadataType::CustomField, [&](const ComparisonRow& row) {
        const auto references = read_field_references(row.name(), row.component->text);
        if (!references) {
            warn(kCustomFieldKind, row);
            return;
        }
        for (const std::string& path : references->lookup_filter_fields) {
            add(row, MetadataType::CustomField, path);
        }
    });
}

// A summarized field, when present, and every field used in the summary filter become pairs.
void DocumentDiscovery::roll_up_summaries() {
    each_row_of(MetadataType::CustomField, [&](const ComparisonRow& row) {
        const auto references = read_field_summary_references(row.name(), row.component->text);
        if (!references) {
            warn(kCustomFieldKind, row);
            return;
        }
        if (references->summarized_field) {
            add(row, MetadataType::CustomField, *references->summarized_field);
        }
        for (const std::string& field : references->summary_filter_fields) {
            add(row, MetadataType::CustomField, field);
        }
    });
}

// The reader warns by itself on an unreadable record, so this pass only returns.
void DocumentDiscovery::custom_metadata_records() {
    const auto record_type = metadata_type_from_id("CustomMetadata");
    if (!record_type) {
        return;
    }
    each_row_of(*record_type, [&](const ComparisonRow& row) {
        const auto references =
            read_custom_metadata_record_or_warn(row.name(), row.component->text, warnings_);
        if (!references) {
            return;
        }
        for (const std::string& field : references->field_names) {
            add(row, MetadataType::CustomField, field);
        }
    });
}

// Both target types are required. The definition and version types are each optional, and rows of
// whichever exist are visited in one pass.
void DocumentDiscovery::expression_sets() {
    const auto decision_table = metadata_type_from_id("DecisionTable");
    const auto context_definition = metadata_type_from_id("ContextDefinition");
    if (!decision_table || !context_definition) {
        return;
    }
    std::vector<MetadataType> types;
    for (const char* id : {"ExpressionSetDefinition", "ExpressionSetDefinitionVersion"}) {
        if (const auto type = metadata_type_from_id(id)) {
            types.push_back(*type);
        }
    }
    row_types_.each_row_of_any(types, [&](const ComparisonRow& row) {
        const auto references = read_expression_set_references(row.name(), row.component->text);
        if (!references) {
            warn(kExpressionSetKind, row);
            return;
        }
        for (const std::string& table : references->decision_tables) {
            if (is_followed_name(table)) {
                add(row, *decision_table, table);
            }
        }
        // Context definitions get the identifier check alone, so a namespace-prefixed name still
        // becomes a pair, unlike decision table names.
        for (const std::string& context : references->context_definitions) {
            if (is_api_identifier(context)) {
                add(row, *context_definition, context);
            }
        }
    });
}

void DocumentDiscovery::pricing_recipes() {
    const auto recipe = metadata_type_from_id("PricingRecipe");
    const auto definition = metadata_type_from_id("ExpressionSetDefinition");
    const auto decision_table = metadata_type_from_id("DecisionTable");
    if (!recipe || !definition || !decision_table) {
        return;
    }
    // Procedures become expression set definitions and lookup tables become decision tables, each
    // only when the name passes `is_followed_name`.
    each_row_of(*recipe, [&](const ComparisonRow& row) {
        const auto children =
            merging::read_pricing_recipe_children(row.name(), row.component->text);
        if (!children) {
            warn(kPricingRecipeKind, row);
            return;
        }
        for (const std::string& procedure : children->procedures) {
            if (is_followed_name(procedure)) {
                add(row, *definition, procedure);
            }
        }
        for (const std::string& table : children->lookup_tables) {
            if (is_followed_name(table)) {
                add(row, *decision_table, table);
            }
        }
    });
}

// The link's decision table name is optional; a missing or unfollowed name adds nothing.
void DocumentDiscovery::dataset_links() {
    const auto link = metadata_type_from_id("DecisionTableDatasetLink");
    const auto decision_table = metadata_type_from_id("DecisionTable");
    if (!link || !decision_table) {
        return;
    }
    each_row_of(*link, [&](const ComparisonRow& row) {
        const auto references = read_dataset_link_references(row.name(), row.component->text);
        if (!references) {
            warn(kDatasetLinkKind, row);
        } else if (references->decision_table_name &&
                   is_followed_name(*references->decision_table_name)) {
            add(row, *decision_table, *references->decision_table_name);
        }
    });
}

void DocumentDiscovery::product_bundles() {
    // First pass: the names of every product bundle in the comparison, held as views into the
    // rows, which outlive this function.
    std::set<std::string_view> bundles;
    each_row_of(MetadataType::ProductBundle,
                [&](const ComparisonRow& row) { bundles.insert(row.name()); });
    each_row_of(MetadataType::ProductBundle, [&](const ComparisonRow& row) {
        const auto document = data::read_product_bundle_document(row.component->text);
        if (!document) {
            warn(kProductBundleKind, row);
            return;
        }
        for (const data::BundleChildProduct& child : document->child_products) {
            // Children that are not bundles are skipped, and so is a bundle that lists itself.
            if (!child.bundle || child.name == row.name()) {
                continue;
            }
            // A child bundle is linked only when it is itself in the comparison; otherwise the
            // user gets a warning naming both bundles.
            if (bundles.contains(child.name)) {
                add(row, MetadataType::ProductBundle, child.name);
            } else {
                push_dependency_warning(
                    warnings_, fmt::format("Product bundle {} contains bundle {}, which is not in "
                                           "this comparison.",
                                           row.name(), child.name));
            }
        }
    });
}

// The pass order fixes the order of both the pairs and the warnings. `pairs_` is moved out at the
// end, so `run` is meant to be called once.
std::vector<DependencyPair> DocumentDiscovery::run() {
    context_definitions();
    global_value_sets();
    decision_tables();
    lookup_filters();
    roll_up_summaries();
    custom_metadata_records();
    expression_sets();
    pricing_recipes();
    dataset_links();
    product_bundles();
    return std::move(pairs_);
}

} // namespace

// A temporary discovery lives only for this call; its warnings land in the caller's list.
std::vector<DependencyPair> discover_document_dependencies(std::span<const ComparisonRow> rows,
                                                           DependencyWarnings& warnings) {
    return DocumentDiscovery(rows, warnings).run();
}

} // namespace wrenfold
