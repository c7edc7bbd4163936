/*
 * Reads decision table dataset links with a streaming pass whose hooks capture two values directly
 * under the root, and turns links and tables into dependency keys. For a link, the table name
 * becomes a DecisionTable key and a custom source object gets field and object keys. For a table,
 * every object it reads, named directly or by a field's prefix, gets them. Unparsable documents
 * and invalid names give warnings and are skipped; ReferenceKeys, built from the selection,
 * gathers the keys and returns them.
 */
#include "dependency/decision_table_references.h"

#include <array>
#include <set>

#include "dependency/reference_reading.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/merging/container_dependency_readers.h"

namespace wrenfold {
namespace {

// This is the only root element the pass accepts.
constexpr std::array<std::string_view, 1> kDatasetLinkRoot{"DecisionTableDatasetLink"};

// These are the capture targets; kNoLinkCapture, zero, stands for no target.
enum LinkCapture : int { kNoLinkCapture = 0, kTableName, kSourceObject };

// Called by run_reference_pass at each opening and closing tag, these hooks fill references as the
// captured elements close.
struct LinkHooks {
    DatasetLinkReferences references;

    void open(std::span<const ReferenceElement> ancestors, const ReferenceElement& element,
              bool empty, ReferenceCapture& capture) {
        // Every other tag ends a capture: an element that holds a child gives no value.
        capture.stop();
        // Only a non-empty element directly under the root (one ancestor) and in the Metadata
        // namespace starts a capture, so <sourceObject/> and a sourceObject nested in another
        // element give nothing.
        if (empty || ancestors.size() != 1 || !element.in_metadata) {
            return;
        }
        if (element.local_name == "decisionTableName") {
            capture.start(kTableName);
        } else if (element.local_name == "sourceObject") {
            capture.start(kSourceObject);
        }
    }

    void close(std::span<const ReferenceElement>, const ReferenceElement&,
               ReferenceCapture& capture) {
        if (capture.active()) {
            // The value is trimmed; a blank one leaves the earlier value in place, and a non-empty
            // one overwrites it, so the last non-empty value wins.
            const std::string_view value = trim_white_space(capture.text());
            if (!value.empty()) {
                (capture.target() == kTableName ? references.decision_table_name
                                                : references.source_object) = std::string(value);
            }
        }
        // Every closing tag ends the capture, so one element's text is taken at most once.
        capture.stop();
    }
};

} // namespace

std::expected<DatasetLinkReferences, FieldReadError>
read_dataset_link_references(std::string_view name, std::string_view text) {
    LinkHooks hooks;
    const ReferencePassRoot root{kDatasetLinkRoot, "root element must be DecisionTableDatasetLink"};
    // A wrong root or a read error from the pass is returned as it is, and no partial references
    // come back.
    if (auto read = run_reference_pass(name, text, root, hooks); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return std::move(hooks.references);
}

std::vector<ComponentKey>
expand_decision_table_dataset_link(std::span<const ComponentDocument> links,
                                   const ComponentSelection& selection,
                                   DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    const auto decision_table = metadata_type_from_id("DecisionTable");
    if (!decision_table) {
        return {};
    }
    for (const ComponentDocument& link : links) {
        const auto references = read_dataset_link_references(link.name, link.text);
        if (!references) {
            push_dependency_warning(warnings, could_not_parse_warning(kDatasetLinkKind, link.name));
            continue;
        }
        // A namespaced table name is skipped silently, with neither a key nor a warning.
        if (const auto& table = references->decision_table_name;
            table && !has_namespace_prefix(*table)) {
            if (!is_api_identifier(*table)) {
                push_dependency_warning(
                    warnings, invalid_name_warning("Decision table", *table, "", link.name));
            } else {
                keys.add(ComponentKey{*decision_table, *table});
            }
        }
        // An invalid source name gives a warning; a valid one counts only when
        // object_type_of_api_name returns a type, which in the test leaves out Account and
        // ns__Item__c.
        if (const auto& object = references->source_object) {
            if (!is_api_identifier(*object)) {
                push_dependency_warning(
                    warnings, invalid_name_warning("Object", *object, "Decision Table Dataset Link",
                                                   link.name));
            } else if (object_type_of_api_name(*object)) {
                // A standard or packaged source object is nobody's dependency here.
                keys.add_field_key(*object);
                keys.add_object_key(*object);
            }
        }
    }
    return keys.collect();
}

std::vector<ComponentKey> expand_decision_table(std::span<const ComponentDocument> tables,
                                                const ComponentSelection& selection,
                                                DependencyWarnings& warnings) {
    // There is no type lookup here, because these keys come only from object names.
    ReferenceKeys keys(selection);
    for (const ComponentDocument& table : tables) {
        const auto children = merging::read_decision_table_children(table.name, table.text);
        if (!children) {
            push_dependency_warning(warnings,
                                    could_not_parse_warning(kDecisionTableKind, table.name));
            continue;
        }
        std::set<std::string> objects = children->objects;
        for (const std::string& field : children->fields) {
            if (const auto parts = split_at_first_dot(field)) {
                objects.emplace(parts->first);
            }
        }
        for (const std::string& object : objects) {
            if (!is_api_identifier(object)) {
                push_dependency_warning(
                    warnings, invalid_name_warning("Object", object, "Decision Table", table.name));
                continue;
            }
            // Unlike the link expansion, there is no object_type_of_api_name check here, so a
            // standard or packaged object still gets its field key; the test expects field keys
            // for Account and ns__Thing__c.
            keys.add_field_key(object);
            keys.add_object_key(object);
        }
    }
    return keys.collect();
}

} // namespace wrenfold
