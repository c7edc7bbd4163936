/*
 * Gathers the product bundle and constraint model documents of each org for a comparison between
 * two orgs. retrieve_bundle_documents first runs the checks that need no records: case-colliding
 * bundle names, the API version gate, and describes of the record objects in both orgs, which
 * either build the shared field table or block a type. It then calls retrieval_read_side for the
 * source and then for the target. Each side reads its classifications, lists its constraint
 * models, collects its bundles and maps them into documents, and hands models to
 * retrieve_constraint_model_documents, all writing into one shared BundleRetrievalResult. Any
 * failed gateway call ends the whole retrieval with that error and discards what both sides
 * gathered.
 */
#include "data/bundles/bundle_retrieval.h"

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "data/bundles/bundle_record_mapping.h"
#include "data/bundles/constraint_model_retrieval.h"
#include "data/bundles/soql.h"
#include "data/record_value_faults.h"
#include "domain/component_paths.h"
#include "domain/unicode_text.h"

namespace wrenfold::data {

namespace {

// The objects a bundle document draws on. Each is described in both orgs before any bundle is
// read, and the field table keeps this order for the objects both orgs have.
constexpr std::array<std::string_view, 6> kBundleRecordObjects{"Product2",
                                                               "ProductClassification",
                                                               "ProductComponentGroup",
                                                               "ProductRelatedComponent",
                                                               "ProductSellingModelOption",
                                                               "PricebookEntry"};
// These are described in both orgs only when models are selected; a missing one in either org
// blocks constraint models.
constexpr std::array<std::string_view, 2> kModelRecordObjects{"ExpressionSet",
                                                              "ExpressionSetConstraintObj"};
// Appended to the classification query after the compared fields, so each classification's parent
// code comes back with it.
constexpr std::array<std::string_view, 1> kClassificationExtra{"ParentProductClassification.Code"};
// describe_ambiguity lists at most this many names and counts the rest.
constexpr std::size_t kAmbiguityNamesShown = 10;

// One missing-object sentence; several of them are joined with "; " into one block reason.
std::string retrieval_missing_object(std::string_view object, std::string_view label) {
    return fmt::format("The object {} does not exist in {}.", object, label);
}

// Puts the separator only between texts: {"a", "b"} with "; " gives "a; b", and an empty vector
// gives an empty text.
std::string retrieval_join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) {
            joined += separator;
        }
        joined += text;
    }
    return joined;
}

// Fields are keyed by their reported name, falling back to the map key when that name is empty.
// The set keeps them in byte order for compare_object_fields.
std::set<std::string> retrieval_writable_fields(const SObjectDescription& description) {
    std::set<std::string> writable;
    for (const auto& [name, field] : description.fields) {
        if (field.createable && !field.calculated && !field.auto_number && !field.external_id &&
            field.type != "reference") {
            writable.insert(field.name.empty() ? name : field.name);
        }
    }
    return writable;
}

// The repeated texts of `texts`, in byte order.
std::vector<std::string> retrieval_repeated(const std::vector<std::string>& texts) {
    // Counts by string_view into `texts`, so the vector must outlive the map; the map's order
    // gives the byte order. For example, {"b", "a", "b"} gives {"b"}.
    std::map<std::string_view, std::size_t> counts;
    for (const std::string& text : texts) {
        ++counts[text];
    }
    std::vector<std::string> repeated;
    for (const auto& [text, count] : counts) {
        if (count > 1) {
            repeated.emplace_back(text);
        }
    }
    return repeated;
}

// What one side reads, shared by its steps.
struct RetrievalSideWork {
    // Points into the request, which outlives the read. is_source is true only for the source
    // side, which alone raises some warnings and notes.
    const BundleRetrievalSide* side = nullptr;
    bool is_source = false;
    // Maps relative document path to document text. Both the bundle step and the model step fill
    // it, and it is moved into the result only after both sides succeed.
    std::map<std::string, std::string> documents;
};

// The constraint models of the side without a namespace: Id to API name and back.
struct RetrievalModelIndex {
    // Shared because the same index is handed to bundle collection as its constraint models;
    // by_name, with its transparent comparator, goes to the model step.
    std::shared_ptr<ConstraintModelIndex> by_id = std::make_shared<ConstraintModelIndex>();
    std::map<std::string, std::string, std::less<>> by_name;
};

// Lists constraint-usage expression sets and indexes them both ways. Rows lacking Id or ApiName
// are skipped, and so is any row whose definition carries a namespace prefix, so namespaced models
// are never read further. A repeated ApiName keeps the Id of the last such row.
RecordGatewayResult<RetrievalModelIndex> retrieval_list_models(const RecordGateway& gateway,
                                                               std::string_view alias,
                                                               const CancelCheck& cancel) {
    RetrievalModelIndex index;
    auto rows = gateway.query_records(
        alias,
        "SELECT Id, Name, ApiName, ExpressionSetDefinition.NamespacePrefix FROM ExpressionSet "
        "WHERE UsageType = 'Constraint' ORDER BY ApiName",
        cancel);
    // A query failure, cancellation included, goes back unchanged.
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    for (const Json& row : *rows) {
        const auto id = text_field(row, "Id");
        const auto api_name = text_field(row, "ApiName");
        if (!id || !api_name ||
            nested_text_field(row, "ExpressionSetDefinition", "NamespacePrefix")) {
            continue;
        }
        index.by_id->insert_or_assign(std::string(*id), std::string(*api_name));
        index.by_name.insert_or_assign(std::string(*api_name), std::string(*id));
    }
    return index;
}

// Reads one side's bundles and models into work.documents and the shared result. Each step skips
// itself for a type blocked earlier, and the first failed gateway call returns its error with the
// side half done.
RecordGatewayResult<void>
retrieval_read_side(const RecordGateway& gateway, const BundleRetrievalRequest& request,
                    const std::vector<SchemaObject>& field_table, RetrievalSideWork& work,
                    BundleRetrievalResult& result, const CancelCheck& cancel) {
    const BundleRetrievalSide& side = *work.side;
    // Blocks are decided before either side is read, so both sides see the same flags.
    const bool bundles_open = !result.blocked_types.contains(MetadataType::ProductBundle);
    const bool models_open = !result.blocked_types.contains(MetadataType::ConstraintModel);

    // A. The side's classifications, read once and shared by all its bundles.
    auto classifications = std::make_shared<const ClassificationCatalog>(std::vector<Json>());
    // Without selected bundles no classification is queried, and step C then has no names to loop
    // over either.
    if (!request.bundle_names.empty() && bundles_open) {
        auto rows = gateway.query_records(
            side.alias,
            fmt::format(
                "SELECT {} FROM ProductClassification ORDER BY Code",
                build_soql_field_list(field_table, "ProductClassification", kClassificationExtra)),
            cancel);
        if (!rows) {
            return std::unexpected(std::move(rows.error()));
        }
        classifications = std::make_shared<const ClassificationCatalog>(std::move(*rows));
    }

    // B. The constraint models the bundles' tags and the selected models are named by.
    RetrievalModelIndex models;
    if (models_open) {
        bool listed = true;
        // When models are selected, the up-front check has already described ExpressionSet in both
        // orgs. Otherwise it is described here, because bundles still need the model index for
        // their tags; this costs one extra describe per side.
        if (request.model_names.empty()) {
            auto described = gateway.describe_object(side.alias, "ExpressionSet", cancel);
            if (!described) {
                return std::unexpected(std::move(described.error()));
            }
            if (!described->has_value()) {
                listed = false;
                // Only the source warns, so an object missing in both orgs gives one warning, not
                // two.
                if (work.is_source) {
                    result.warnings.push_back(fmt::format(
                        "<taggedBy> is empty: the object ExpressionSet does not exist in {}.",
                        side.label));
                }
            }
        }
        if (listed) {
            auto index = retrieval_list_models(gateway, side.alias, cancel);
            if (!index) {
                return std::unexpected(std::move(index.error()));
            }
            // A side without ExpressionSet keeps the empty index, and its bundles carry no tags.
            models = std::move(*index);
        }
    }

    // C. The product bundles. A product's name is free text: every selected name is read, and
    // its document is filed under a file name made to hold it.
    if (bundles_open) {
        // Copies the set into a vector in byte order; the loop below follows that order.
        const std::vector<std::string> names(request.bundle_names.begin(),
                                             request.bundle_names.end());
        BundleCollectionInputs inputs;
        inputs.alias = side.alias;
        inputs.label = side.label;
        inputs.bundle_names = names;
        inputs.field_table = field_table;
        inputs.classifications = classifications;
        inputs.constraint_models = models.by_id;
        // Only the target side reports records it matched under a name that no selected name
        // claims.
        inputs.attribute_unclaimed = !work.is_source;
        auto collection = collect_bundle_records(gateway, inputs, cancel);
        if (!collection) {
            return std::unexpected(std::move(collection.error()));
        }
        // Each found record set is taken out of the collection once used.
        for (const std::string& name : names) {
            const auto found = collection->record_sets.find(name);
            if (found == collection->record_sets.end()) {
                // The target may hold the bundle under a name it matched but the folding does
                // not: the row is blocked rather than offered as missing there, which would
                // create it a second time.
                const ComponentKey key{MetadataType::ProductBundle, name};
                if (const auto note = collection->ambiguity_notes.find(name);
                    note != collection->ambiguity_notes.end()) {
                    add_component_note(result, key, note->second);
                } else if (const auto unclaimed = collection->unclaimed_match_notes.find(name);
                           unclaimed != collection->unclaimed_match_notes.end()) {
                    add_component_note(result, key, unclaimed->second);
                }
                // A name that no org holds and that carries no collection note gets no document
                // and no note.
                continue;
            }
            // Moved out and erased, so the collection keeps only the sets not yet handled.
            const BundleRecordSet set = std::move(found->second);
            collection->record_sets.erase(found);
            const ComponentKey key{MetadataType::ProductBundle, name};
            // A collection ambiguity note comes first. Repeated groups or components are checked
            // only when there is none, and only on the source side, so the target's copies add no
            // second note.
            if (const auto note = collection->ambiguity_notes.find(name);
                note != collection->ambiguity_notes.end()) {
                add_component_note(result, key, note->second);
            } else if (work.is_source) {
                // Group names are checked before components, so a bundle with both kinds of
                // repeats gets only the group note. The note is assigned, not appended.
                if (auto groups = find_repeated_group_names(set.groups); !groups.empty()) {
                    result.component_notes[key] =
                        describe_ambiguity("product component group name", groups);
                } else if (auto components = find_repeated_components(set.components);
                           !components.empty()) {
                    result.component_notes[key] =
                        describe_ambiguity("product related component", components);
                }
            }
            // A set that maps to no document is passed over with no note.
            auto document = map_bundle_records(set, field_table);
            if (!document) {
                continue;
            }
            // A value no document can carry as it came blocks the row; the document still shows,
            // with the faulty characters marked.
            if (const auto fault = make_values_carriable(*document)) {
                add_component_note(result, key, value_fault_note(*fault, side.label));
            }
            // The path escapes what a file name cannot hold: the tests turn "Support 24/7: A*B?"
            // into "productBundles/Support 24%2F7%3A A%2AB%3F.productBundle-meta.xml".
            if (const auto path = product_bundle_document_path(name)) {
                work.documents[*path] = write_product_bundle_document(*document);
                continue;
            }
            // No file can hold it: the bundle's row is still shown, blocked, and keeps the
            // models that tag it.
            result.component_notes[key] = uncarried_bundle_note(name);
            // Keyed by bundle name and reached from both sides, so the models tagging the bundle
            // on the source and on the target end up in one set.
            auto& tagging = result.undocumented_bundles[name];
            tagging.insert(document->tagged_by.begin(), document->tagged_by.end());
        }
    }

    // D and E. The constraint models.
    if (models_open) {
        // Holds pointers to this function's side and model index, which live until the call below
        // returns.
        ModelRetrievalSide model_side;
        model_side.side = &side;
        model_side.is_source = work.is_source;
        model_side.model_ids = &models.by_name;
        // Model documents go into the same map as bundle documents; their paths sit under a
        // different folder.
        if (auto read = retrieve_constraint_model_documents(
                gateway, request.model_names, model_side, work.documents, result, cancel);
            !read) {
            return read;
        }
    }
    return {};
}

} // namespace

std::optional<std::string> product_bundle_document_path(std::string_view name) {
    return component_metadata_path(MetadataType::ProductBundle.descriptor().source_layout, name);
}

std::optional<std::string> constraint_model_document_path(std::string_view name) {
    return component_metadata_path(MetadataType::ConstraintModel.descriptor().source_layout, name);
}

std::string uncarried_bundle_note(std::string_view name) {
    return fmt::format(
        "Product bundle {} cannot be compared: no file name on this platform can hold its name.",
        name);
}

std::string invalid_record_row_name_warning(std::string_view name) {
    return fmt::format("{} is not a valid record row name and was skipped.", name);
}

// Keeps the first note and appends later ones in call order. In the tests, the source's "Gold (2
// records in src)." is followed by the target's note, joined as "…src).; Ambiguous product bundle
// name: Gold (3 records in tgt).".
void add_component_note(BundleRetrievalResult& result, const ComponentKey& key,
                        const std::string& note) {
    auto [entry, added] = result.component_notes.emplace(key, note);
    if (!added) {
        entry->second += "; ";
        entry->second += note;
    }
}

// Each call adds a warning even when the type is already blocked; only the stored reason is
// replaced.
void block_record_type(BundleRetrievalResult& result, MetadataType type, std::string reason) {
    result.warnings.push_back(fmt::format(
        "{} rows are blocked: {}",
        type == MetadataType::ProductBundle ? "ProductBundle" : "ConstraintModel", reason));
    result.blocked_types.insert_or_assign(type, std::move(reason));
}

// For example, source writable {Both, OnlySource, Picklist} and target writable {Both,
// NotCreateable, OnlyTarget, Picklist} give compared {Both, Picklist}, omitted_source {OnlySource}
// and omitted_target {NotCreateable, OnlyTarget}.
SchemaObject compare_object_fields(std::string_view object, const SObjectDescription& source,
                                   const SObjectDescription& target) {
    const std::set<std::string> in_source = retrieval_writable_fields(source);
    const std::set<std::string> in_target = retrieval_writable_fields(target);
    SchemaObject schema;
    schema.name = std::string(object);
    for (const std::string& name : in_source) {
        (in_target.contains(name) ? schema.compared : schema.omitted_source).push_back(name);
    }
    for (const std::string& name : in_target) {
        if (!in_source.contains(name)) {
            schema.omitted_target.push_back(name);
        }
    }
    return schema;
}

// Names are shown in the order given. Twelve colliding names show their first ten and end with "
// (and 2 more)"; one name gives "Ambiguous x: one".
std::string describe_ambiguity(std::string_view label, const std::vector<std::string>& names) {
    std::string shown;
    for (std::size_t i = 0; i < names.size() && i < kAmbiguityNamesShown; ++i) {
        if (i > 0) {
            shown += ", ";
        }
        shown += names[i];
    }
    std::string more;
    if (names.size() > kAmbiguityNamesShown) {
        more = fmt::format(" (and {} more)", names.size() - kAmbiguityNamesShown);
    }
    return fmt::format("Ambiguous {}: {}{}", label, shown, more);
}

// Groups by full lower-case form, holding pointers into `names`, which must stay alive until the
// result is built. {"Foo", "FOO", "bar"} gives {"FOO", "Foo"}, since upper-case letters sort first
// by bytes.
std::vector<std::string> find_case_colliding_names(const std::set<std::string>& names) {
    std::map<std::string, std::vector<const std::string*>> groups;
    for (const std::string& name : names) {
        groups[to_lower_full(name)].push_back(&name);
    }
    std::set<std::string> colliding;
    for (const auto& [lower, members] : groups) {
        if (members.size() >= 2) {
            for (const std::string* name : members) {
                colliding.insert(*name);
            }
        }
    }
    return {colliding.begin(), colliding.end()};
}

// Rows without a Name text are left out of the count.
std::vector<std::string> find_repeated_group_names(const std::vector<Json>& groups) {
    std::vector<std::string> names;
    for (const Json& row : groups) {
        if (const auto name = text_field(row, "Name")) {
            names.emplace_back(*name);
        }
    }
    return retrieval_repeated(names);
}

// A row naming a child product is identified by the product even if it also names a
// classification, and rows naming neither are left out. For example, two rows with classification
// C in group G both give "classification C in group G", which is then reported once.
std::vector<std::string> find_repeated_components(const std::vector<Json>& components) {
    std::vector<std::string> identities;
    for (const Json& row : components) {
        std::string identity;
        if (const auto product = nested_text_field(row, "ChildProduct", "Name")) {
            identity = fmt::format("product {}", *product);
        } else if (const auto code = nested_text_field(row, "ChildProductClassification", "Code")) {
            identity = fmt::format("classification {}", *code);
        } else {
            continue;
        }
        if (const auto group = nested_text_field(row, "ProductComponentGroup", "Name")) {
            identity = fmt::format("{} in group {}", identity, *group);
        }
        identities.push_back(std::move(identity));
    }
    return retrieval_repeated(identities);
}

RecordGatewayResult<BundleRetrievalResult>
retrieve_bundle_documents(const RecordGateway& gateway, const BundleRetrievalRequest& request,
                          const CancelCheck& cancel) {
    BundleRetrievalResult result;
    // With nothing selected, the result is empty and the gateway is never called.
    if (request.bundle_names.empty() && request.model_names.empty()) {
        return result;
    }

    // Made before the version gate, so colliding names carry their note even when both types are
    // blocked. Every colliding name gets the same note listing all of them.
    const std::vector<std::string> colliding = find_case_colliding_names(request.bundle_names);
    for (const std::string& name : colliding) {
        result.component_notes[ComponentKey{MetadataType::ProductBundle, name}] =
            describe_ambiguity("product bundle name", colliding);
    }

    // The gate returns before any gateway call. The tests show "65.0", "abc" and "" blocked, while
    // "67" and "+67.1" pass.
    if (!meets_minimum_api_version(request.api_version)) {
        const std::string reason =
            fmt::format("Product bundles and constraint models need Metadata API {}.{} or later; "
                        "this comparison runs on {}.",
                        67, 0, request.api_version);
        block_record_type(result, MetadataType::ProductBundle, reason);
        block_record_type(result, MetadataType::ConstraintModel, reason);
        return result;
    }

    std::vector<SchemaObject> field_table;
    // Bundle objects are described only when bundles are selected: two describes for each of six
    // objects, twelve calls in all.
    if (!request.bundle_names.empty()) {
        std::vector<std::string> missing;
        for (const std::string_view object : kBundleRecordObjects) {
            auto source = gateway.describe_object(request.source.alias, object, cancel);
            if (!source) {
                return std::unexpected(std::move(source.error()));
            }
            auto target = gateway.describe_object(request.target.alias, object, cancel);
            if (!target) {
                return std::unexpected(std::move(target.error()));
            }
            // The source is checked first, so an object missing in both orgs is reported for the
            // source alone.
            if (!source->has_value()) {
                missing.push_back(retrieval_missing_object(object, request.source.label));
            } else if (!target->has_value()) {
                missing.push_back(retrieval_missing_object(object, request.target.label));
            } else {
                // Only objects present in both orgs reach the field table; if any is missing, the
                // type is blocked anyway.
                field_table.push_back(compare_object_fields(object, **source, **target));
            }
        }
        if (!missing.empty()) {
            block_record_type(result, MetadataType::ProductBundle, retrieval_join(missing, "; "));
        }
    }
    if (!request.model_names.empty()) {
        std::vector<std::string> missing;
        for (const std::string_view object : kModelRecordObjects) {
            // Both orgs are checked and each missing side is reported, so ExpressionSet absent
            // everywhere gives "…does not exist in src.; The object ExpressionSet does not exist
            // in tgt.".
            for (const BundleRetrievalSide* side : {&request.source, &request.target}) {
                auto described = gateway.describe_object(side->alias, object, cancel);
                if (!described) {
                    return std::unexpected(std::move(described.error()));
                }
                if (!described->has_value()) {
                    missing.push_back(retrieval_missing_object(object, side->label));
                }
            }
        }
        if (!missing.empty()) {
            block_record_type(result, MetadataType::ConstraintModel, retrieval_join(missing, "; "));
        }
    }

    // The source must run first: add_component_note then keeps the source's note ahead of the
    // target's, and only the target reports unclaimed matches.
    RetrievalSideWork source{&request.source, true, {}};
    if (auto read = retrieval_read_side(gateway, request, field_table, source, result, cancel);
        !read) {
        return std::unexpected(std::move(read.error()));
    }
    RetrievalSideWork target{&request.target, false, {}};
    // A target failure returns here, dropping the source's documents too.
    if (auto read = retrieval_read_side(gateway, request, field_table, target, result, cancel);
        !read) {
        return std::unexpected(std::move(read.error()));
    }
    // The documents are moved into the result only after both sides succeed.
    result.source_documents = std::move(source.documents);
    result.target_documents = std::move(target.documents);
    return result;
}

} // namespace wrenfold::data
