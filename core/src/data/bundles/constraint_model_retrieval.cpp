/*
 * Builds one constraint model document for each requested model name on one side of a comparison,
 * using record queries through a gateway. It works in three passes. First, for each valid model
 * with a known Id, it reads the versions (each with its model language text) and the raw tag rows;
 * a model whose text cannot be read is dropped with a note. Second, it resolves every tag
 * reference Id from all kept models in chunks into one shared TagReferenceMap. Third, it turns the
 * tag rows into tags and writes each document. Tags are built only after that map is filled, and
 * nothing is written to documents unless the first two passes succeed.
 */
#include "data/bundles/constraint_model_retrieval.h"

#include <fmt/format.h>

#include "data/bundles/soql.h"
#include "data/record_value_faults.h"
#include "domain/name_checks.h"

namespace wrenfold::data {

namespace {

// A model read on this side, kept until its document is written.
struct ModelRead {
    std::string name;
    std::string definition;
    std::vector<ConstraintModelVersion> versions;
    // Raw tag rows stay unparsed here, because their references can only be resolved after the
    // rows of all models are known.
    std::vector<Json> tag_rows;
};

// Returns an empty string when the name has no stored document, so a missing definition or version
// shell becomes empty text rather than an error.
std::string model_lookup(const std::map<std::string, std::string>& documents,
                         const std::string& name) {
    const auto found = documents.find(name);
    return found == documents.end() ? std::string() : found->second;
}

using ModelAttributes = std::vector<std::pair<std::string, std::string>>;

// Adds a pair only when the value is present, so a missing nested name leaves no attribute; the
// order of calls fixes the order of the attributes.
void model_attribute(ModelAttributes& attributes, std::string_view name,
                     std::optional<std::string_view> value) {
    if (value) {
        attributes.emplace_back(std::string(name), std::string(*value));
    }
}

// The four reference queries of one chunk of Ids, in their order, each row naming its Id.
RecordGatewayResult<void> model_resolve_chunk(const RecordGateway& gateway, std::string_view alias,
                                              const std::string& chunk, TagReferenceMap& references,
                                              const CancelCheck& cancel) {
    // Every query uses insert_or_assign, so an Id returned by more than one of the four queries
    // keeps the attributes of the last query that matched it.
    if (auto done = for_each_record(
            gateway, alias,
            fmt::format("SELECT Id, Name, Type FROM Product2 WHERE Id IN ({})", chunk), cancel,
            [&](const Json& row) {
                const auto id = text_field(row, "Id");
                const auto name = text_field(row, "Name");
                // A product row without Id or Name is skipped, and its Id stays unresolved unless
                // a later query matches it.
                if (!id || !name) {
                    return;
                }
                const bool bundle = text_field(row, "Type") == std::string_view("Bundle");
                references.insert_or_assign(
                    std::string(*id),
                    ModelAttributes{{bundle ? "productBundle" : "product", std::string(*name)}});
            });
        !done) {
        // Any failure, cancellation included, stops the chunk at once; entries already inserted
        // stay in the map.
        return std::unexpected(std::move(done.error()));
    }
    if (auto done = for_each_record(
            gateway, alias,
            fmt::format("SELECT Id, Code FROM ProductClassification WHERE Id IN ({})", chunk),
            cancel,
            [&](const Json& row) {
                const auto id = text_field(row, "Id");
                const auto code = text_field(row, "Code");
                if (id && code) {
                    references.insert_or_assign(
                        std::string(*id), ModelAttributes{{"classification", std::string(*code)}});
                }
            });
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    if (auto done = for_each_record(
            gateway, alias,
            fmt::format(
                "SELECT Id, Name, ParentProduct.Name FROM ProductComponentGroup WHERE Id IN ({})",
                chunk),
            cancel,
            [&](const Json& row) {
                const auto id = text_field(row, "Id");
                const auto name = text_field(row, "Name");
                if (!id || !name) {
                    return;
                }
                // For example, a group "Options" under bundle "Laptop" becomes
                // [productBundle=Laptop, group=Options]; without a parent it is just
                // [group=Options].
                ModelAttributes attributes;
                model_attribute(attributes, "productBundle",
                                nested_text_field(row, "ParentProduct", "Name"));
                model_attribute(attributes, "group", name);
                references.insert_or_assign(std::string(*id), std::move(attributes));
            });
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    if (auto done = for_each_record(
            gateway, alias,
            fmt::format(
                "SELECT Id, ParentProduct.Name, ProductComponentGroup.Name, ChildProduct.Name, "
                "ChildProductClassification.Code FROM ProductRelatedComponent WHERE Id IN ({})",
                chunk),
            cancel,
            [&](const Json& row) {
                // Only the Id is required, so the list may end up empty; read_constraint_model_tag
                // then reports the reference as unresolved.
                const auto id = text_field(row, "Id");
                if (!id) {
                    return;
                }
                ModelAttributes attributes;
                model_attribute(attributes, "productBundle",
                                nested_text_field(row, "ParentProduct", "Name"));
                model_attribute(attributes, "group",
                                nested_text_field(row, "ProductComponentGroup", "Name"));
                model_attribute(attributes, "childProduct",
                                nested_text_field(row, "ChildProduct", "Name"));
                model_attribute(attributes, "childClassification",
                                nested_text_field(row, "ChildProductClassification", "Code"));
                references.insert_or_assign(std::string(*id), std::move(attributes));
            });
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    return {};
}

} // namespace

// Type and tag text are copied when present. A reference that is not in the map, or that maps to
// an empty list, is kept as raw text in unresolved. A row with no ReferenceObjectId leaves both
// attributes and unresolved empty.
ConstraintModelTag read_constraint_model_tag(const Json& row, const TagReferenceMap& references) {
    ConstraintModelTag tag;
    if (const auto type = text_field(row, "ConstraintModelTagType")) {
        tag.type = std::string(*type);
    }
    if (const auto text = text_field(row, "ConstraintModelTag")) {
        tag.tag = std::string(*text);
    }
    if (const auto reference = text_field(row, "ReferenceObjectId")) {
        if (const auto found = references.find(*reference); found != references.end()) {
            tag.attributes = found->second;
        }
        if (tag.attributes.empty()) {
            tag.unresolved = std::string(*reference);
        }
    }
    return tag;
}

RecordGatewayResult<void> retrieve_constraint_model_documents(
    const RecordGateway& gateway, const std::set<std::string>& model_names,
    const ModelRetrievalSide& side, std::map<std::string, std::string>& documents,
    BundleRetrievalResult& result, const CancelCheck& cancel) {
    // side.side and side.model_ids are dereferenced without checks, so both must point to valid
    // objects.
    const BundleRetrievalSide& org = *side.side;
    std::vector<ModelRead> models;
    for (const std::string& name : model_names) {
        // Invalid names are skipped on both sides, but only the source side warns, so each bad
        // name gives one warning.
        if (!is_plain_component_name(name) || !constraint_model_document_path(name)) {
            if (side.is_source) {
                result.warnings.push_back(invalid_record_row_name_warning(name));
            }
            continue;
        }
        const auto model_id = side.model_ids->find(name);
        // A name with no model Id on this side is skipped without a note and gets no document
        // here.
        if (model_id == side.model_ids->end()) {
            continue;
        }
        // ORDER BY makes model.versions ascend by VersionNumber, which fixes the order in which
        // the versions are written.
        auto versions = gateway.query_records(
            org.alias,
            fmt::format("SELECT Id, DeveloperName, Status, VersionNumber, "
                        "ExpressionSetDefinition.DeveloperName FROM ExpressionSetDefinitionVersion "
                        "WHERE ExpressionSetDefinition.DeveloperName = '{}' ORDER BY VersionNumber",
                        escape_soql_text(name)),
            cancel);
        // A failed version query aborts the whole retrieval, unlike a failed text read, which only
        // drops one model.
        if (!versions) {
            return std::unexpected(std::move(versions.error()));
        }
        ModelRead model;
        model.name = name;
        bool given_up = false;
        for (const Json& row : *versions) {
            const auto developer_name = text_field(row, "DeveloperName");
            // Rows without a DeveloperName are dropped, because the name is the key used for the
            // shell lookup.
            if (!developer_name) {
                continue;
            }
            ConstraintModelVersion version;
            version.name = std::string(*developer_name);
            // A version row without an Id is still kept, with an empty constraint_model.
            if (const auto id = text_field(row, "Id")) {
                // A model text that cannot be had costs this model its document on this side;
                // the other models are still compared.
                const auto give_up = [&](std::string note) {
                    if (side.is_source) {
                        // The model has no source document, so no row can carry the note.
                        result.warnings.push_back(note);
                    }
                    result.component_notes[ComponentKey{MetadataType::ConstraintModel, name}] =
                        std::move(note);
                    given_up = true;
                };
                auto text = gateway.read_constraint_model(org.alias, *id, cancel);
                if (!text) {
                    // Cancellation must end the whole retrieval, not just this model, so it is
                    // returned as an error rather than turned into a note.
                    if (text.error().is_cancelled()) {
                        return std::unexpected(std::move(text.error()));
                    }
                    give_up(fmt::format("The constraint model language of version {} of {} in {} "
                                        "could not be read ({}).",
                                        version.name, name, org.label, text.error().text));
                    // The break leaves later versions unread; given_up then skips the rest of this
                    // model's work.
                    break;
                }
                // The read returns optional text, and an empty optional means the value came back
                // as an object.
                if (!text->has_value()) {
                    give_up(fmt::format("The constraint model language of version {} of {} in {} "
                                        "came back as an object instead of text.",
                                        version.name, name, org.label));
                    break;
                }
                version.constraint_model = std::move(**text);
            }
            if (const auto status = text_field(row, "Status")) {
                version.status = std::string(*status);
            }
            // The shell is looked up by the version's developer name and is empty if no such
            // version document exists.
            version.shell = model_lookup(org.version_documents, version.name);
            model.versions.push_back(std::move(version));
        }
        // A dropped model never reaches models, so its tags are not queried and any existing entry
        // under its path in documents is left untouched.
        if (given_up) {
            continue;
        }
        // Tags are selected by the model's record Id from model_ids, not by its name.
        auto tags = gateway.query_records(
            org.alias,
            fmt::format("SELECT Id, ConstraintModelTag, ConstraintModelTagType, ReferenceObjectId, "
                        "ExpressionSetId FROM ExpressionSetConstraintObj WHERE ExpressionSetId = "
                        "'{}'",
                        escape_soql_text(model_id->second)),
            cancel);
        if (!tags) {
            return std::unexpected(std::move(tags.error()));
        }
        model.tag_rows = std::move(*tags);
        model.definition = model_lookup(org.definition_documents, name);
        models.push_back(std::move(model));
    }

    // The set removes duplicates, so a reference shared by several models is queried once.
    std::set<std::string> reference_set;
    for (const ModelRead& model : models) {
        for (const Json& row : model.tag_rows) {
            if (const auto reference = text_field(row, "ReferenceObjectId")) {
                reference_set.emplace(*reference);
            }
        }
    }
    const std::vector<std::string> reference_ids(reference_set.begin(), reference_set.end());
    TagReferenceMap references;
    // Each chunk runs all four reference queries, and their results build up in the single
    // references map.
    for (const std::string& chunk : soql_value_chunks(reference_ids)) {
        if (auto resolved = model_resolve_chunk(gateway, org.alias, chunk, references, cancel);
            !resolved) {
            // At this point documents has not been modified, so a failure or cancellation leaves
            // it exactly as it was passed in.
            return resolved;
        }
    }

    for (ModelRead& model : models) {
        ConstraintModelDocument document;
        document.name = model.name;
        document.definition = std::move(model.definition);
        document.versions = std::move(model.versions);
        // Tags follow the order of the tag query's rows.
        for (const Json& row : model.tag_rows) {
            document.tags.push_back(read_constraint_model_tag(row, references));
        }
        // A value fault adds a note to the component, but the document is still written.
        if (const auto fault = make_values_carriable(document)) {
            add_component_note(result, ComponentKey{MetadataType::ConstraintModel, model.name},
                               value_fault_note(*fault, org.label));
        }
        // The path was already checked at the top of the name loop, so dereferencing the optional
        // here cannot hit an empty one.
        documents[*constraint_model_document_path(model.name)] =
            write_constraint_model_document(document);
    }
    return {};
}

} // namespace wrenfold::data
