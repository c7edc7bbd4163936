/*
 * Reads CustomField and Layout documents, and the names of scanned object-child components, for
 * the objects they depend on. It collects field and object keys into a ReferenceKeys built over
 * the working selection, which leaves out keys the selection already holds. Roll-up summary
 * references come from a streaming pass in which run_reference_pass calls SummaryHooks::open and
 * close per element. The hooks keep only Object.Field texts naming a local custom field. Object
 * names failing is_api_identifier are warned about and skipped; unreadable fields get a
 * could-not-parse warning, while unreadable layouts are skipped silently.
 */
#include "dependency/object_references.h"

#include <algorithm>
#include <array>
#include <variant>

#include "dependency/reference_reading.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/field_reference_reader.h"
#include "metadata/layout_reader.h"

namespace wrenfold {
namespace {

// The only root element run_reference_pass accepts for roll-up summary reading, paired with the
// failure message for any other root.
constexpr std::array<std::string_view, 1> kCustomFieldRoot{"CustomField"};

// A local custom field's name: ends with "__c" (so at least three characters) and is not a
// namespaced custom name.
bool is_local_custom_field(std::string_view field) {
    return field.ends_with("__c") && !matches_namespaced_custom_name(field);
}

// "Object.Field" with one "." that is not first and a local custom field after it.
bool is_summary_reference(std::string_view text) {
    // Examples: "Line__c.Amount__c" splits at 7 into "Amount__c" and is accepted. ".Amount__c"
    // fails on dot 0. "Line__c." leaves an empty field that fails the "__c" test. "A.B.C__c"
    // leaves "B.C__c", which still holds a dot.
    const auto dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view field = text.substr(dot + 1);
    return field.find('.') == std::string_view::npos && is_local_custom_field(field);
}

// The target a running capture carries from open to close; zero means no capture.
enum SummaryCapture : int { kNoSummaryCapture = 0, kSummarized, kForeignKey, kFilterField };

struct SummaryHooks {
    FieldSummaryReferences references;

    void open(std::span<const ReferenceElement> ancestors, const ReferenceElement& element,
              bool empty, ReferenceCapture& capture) {
        // A captured element that holds a child is no plain value.
        capture.stop();
        // Self-closing tags carry no text, and elements without metadata_path start nothing; an
        // element in another namespace is ignored this way.
        if (empty || !element.metadata_path) {
            return;
        }
        // One ancestor means a direct child of the root. A filter field counts only at
        // root/summaryFilterItems/field, so the same elements nested deeper are ignored.
        if (ancestors.size() == 1) {
            if (element.local_name == "summarizedField") {
                capture.start(kSummarized);
            } else if (element.local_name == "summaryForeignKey") {
                capture.start(kForeignKey);
            }
        } else if (ancestors.size() == 2 && ancestors[1].is("summaryFilterItems") &&
                   element.local_name == "field") {
            capture.start(kFilterField);
        }
    }

    void close(std::span<const ReferenceElement>, const ReferenceElement&,
               ReferenceCapture& capture) {
        if (capture.active()) {
            // Only an element still capturing when it closes, one that held no child, gets here.
            // Its text is trimmed, so " Line__c.Amount__c\n" is accepted, and a rejected text
            // leaves an earlier accepted value in place.
            const std::string_view text = trim_white_space(capture.text());
            if (is_summary_reference(text)) {
                switch (capture.target()) {
                case kSummarized:
                    references.summarized_field = std::string(text);
                    break;
                case kForeignKey:
                    references.summary_foreign_key = std::string(text);
                    break;
                default:
                    // Filter fields gather in a set, so repeats are kept once; the two single
                    // fields are overwritten by each later accepted value.
                    references.summary_filter_fields.emplace(text);
                    break;
                }
            }
        }
        // Stopping after every close keeps a captured text from also reaching the close of an
        // enclosing element.
        capture.stop();
    }
};

std::string_view object_part(std::string_view text) {
    // Everything before the first ".", or the whole text when there is none, since find then
    // returns npos.
    return text.substr(0, text.find('.'));
}

void add_layout_references(const ComponentDocument& layout, ReferenceKeys& keys) {
    // The layout's object is the part of its name before the first "-": "Invoice__c-Invoice
    // Layout" gives Invoice__c.
    const auto dash = layout.name.find('-');
    if (dash == std::string::npos) {
        return;
    }
    const std::string_view object = std::string_view(layout.name).substr(0, dash);
    const auto document = read_layout_document(layout.name, layout.text, layout.path);
    if (!document) {
        return;
    }
    // Any shown local custom field adds the field and object keys of the layout's own object.
    // Standard and namespaced fields add nothing, and empty column slots and non-field items are
    // skipped.
    bool shows_custom_field = false;
    for (const LayoutSection& section : document->sections) {
        for (const LayoutColumn& column : section.columns) {
            for (const std::optional<LayoutItem>& item : column) {
                const auto* field = item ? std::get_if<LayoutFieldItem>(&*item) : nullptr;
                shows_custom_field =
                    shows_custom_field || (field != nullptr && is_local_custom_field(field->field));
            }
        }
    }
    if (shows_custom_field) {
        keys.add_field_key(object);
        keys.add_object_key(object);
    }
    for (const LayoutRelatedList& list : document->related_lists) {
        const auto parts = split_at_first_dot(list.related_list);
        if (!parts) {
            continue; // a standard related list
        }
        // Candidates are the relationship field after the ".", the list's fields and its sort
        // field. Each is kept only when it has no dot and ends in "__c", and duplicates are
        // dropped.
        std::vector<std::string_view> candidates;
        const auto add_candidate = [&](std::string_view name) {
            if (name.find('.') == std::string_view::npos && name.ends_with("__c") &&
                std::ranges::find(candidates, name) == candidates.end()) {
                candidates.push_back(name);
            }
        };
        add_candidate(parts->second);
        for (const std::string& field : list.fields) {
            add_candidate(field);
        }
        if (list.sort_field) {
            add_candidate(*list.sort_field);
        }
        // One non-namespaced candidate is enough to add the related object's keys.
        // "Quote__c.Account" with sort field Total__c qualifies; "Packaged__c.Account", whose only
        // candidate is ns__Thing__c, does not.
        if (std::ranges::any_of(candidates, [](std::string_view name) {
                return !matches_namespaced_custom_name(name);
            })) {
            keys.add_field_key(parts->first);
            keys.add_object_key(parts->first);
        }
    }
}

} // namespace

std::expected<FieldSummaryReferences, FieldReadError>
read_field_summary_references(std::string_view name, std::string_view text) {
    SummaryHooks hooks;
    const ReferencePassRoot root{kCustomFieldRoot, "root element must be CustomField"};
    // A failed pass hands back its error unchanged; otherwise the hooks hold whatever was
    // accepted, which may be nothing.
    if (auto read = run_reference_pass(name, text, root, hooks); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return std::move(hooks.references);
}

std::vector<ComponentKey> expand_layout_references(std::span<const ComponentDocument> layouts,
                                                   const ComponentSelection& selection) {
    ReferenceKeys keys(selection);
    for (const ComponentDocument& layout : layouts) {
        add_layout_references(layout, keys);
    }
    return keys.collect();
}

std::vector<ComponentKey> expand_field_references(std::span<const ComponentDocument> fields,
                                                  const ComponentSelection& selection,
                                                  DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    for (const ComponentDocument& field : fields) {
        const auto references = read_field_references(field.name, field.text);
        if (!references) {
            push_dependency_warning(warnings,
                                    could_not_parse_warning(kCustomFieldKind, field.name));
            continue;
        }
        // Only referenceTo objects that object_type_of_api_name accepts are direct, so a
        // namespaced ns__Thing__c is dropped without a warning.
        std::set<std::string> direct;
        for (const std::string& object : references->referenced_objects) {
            if (object_type_of_api_name(object)) {
                direct.insert(object);
            }
        }
        std::set<std::string> objects = direct;
        // A lookup filter path contributes the object before its first "."; such an object gets a
        // field key, and a kind key only if it is also direct.
        for (const std::string& path : references->lookup_filter_fields) {
            objects.emplace(object_part(path));
        }
        for (const std::string& object : objects) {
            // Since objects is a set, an invalid name is warned about once per document and gets
            // neither key.
            if (!is_api_identifier(object)) {
                push_dependency_warning(
                    warnings, invalid_name_warning("Object", object, "custom field", field.name));
                continue;
            }
            if (direct.contains(object)) {
                keys.add_object_key(object);
            }
            keys.add_field_key(object);
        }
    }
    return keys.collect();
}

std::vector<ComponentKey> expand_object_field_references(std::span<const ComponentDocument> fields,
                                                         const ComponentSelection& selection,
                                                         DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    for (const ComponentDocument& field : fields) {
        const auto references = read_field_summary_references(field.name, field.text);
        if (!references) {
            push_dependency_warning(warnings,
                                    could_not_parse_warning(kCustomFieldKind, field.name));
            continue;
        }
        std::set<std::string> objects;
        // All three roll-up references name an object the same way, and the set reduces an object
        // named by several of them to one pass.
        if (references->summarized_field) {
            objects.emplace(object_part(*references->summarized_field));
        }
        for (const std::string& filter : references->summary_filter_fields) {
            objects.emplace(object_part(filter));
        }
        if (references->summary_foreign_key) {
            objects.emplace(object_part(*references->summary_foreign_key));
        }
        for (const std::string& object : objects) {
            if (!is_api_identifier(object)) {
                push_dependency_warning(
                    warnings, invalid_name_warning("Object", object, "custom field", field.name));
                continue;
            }
            keys.add_object_key(object);
            keys.add_field_key(object);
        }
    }
    return keys.collect();
}

std::vector<ComponentKey>
expand_object_references(const ComponentSelection& scanned, const ComponentSelection& selection,
                         const std::optional<std::set<std::string>>& objects_without_field_key) {
    ReferenceKeys keys(selection);
    for (const auto& [type, names] : scanned) {
        // Only types stored as files in an object's subfolder are object children, with data
        // records excluded explicitly; a Flow named like Invoice__c.Flow is skipped.
        if (type.tag() == MetadataType::Tag::DataRecord ||
            type.descriptor().source_layout.kind != SourceLayout::Kind::ObjectSubfolderFile) {
            continue;
        }
        for (const std::string& name : names) {
            const auto parts = split_at_first_dot(name);
            // Nothing comes from names without "." or from objects that object_type_of_api_name
            // rejects, such as Account or ns__Box__c.
            if (!parts || !object_type_of_api_name(parts->first)) {
                continue; // no object, or a standard or packaged one
            }
            keys.add_object_key(parts->first);
            // With no set, every object also gets its field key; an object in the set gets only
            // its kind key.
            if (!objects_without_field_key ||
                !objects_without_field_key->contains(std::string(parts->first))) {
                keys.add_field_key(parts->first);
            }
        }
    }
    return keys.collect();
}

} // namespace wrenfold
