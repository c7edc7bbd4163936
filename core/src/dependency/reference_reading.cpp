/*
 * Implements the helpers that every dependency reference reader shares: a lookup in the selection,
 * gathering keys while leaving out those already selected, the warning texts, and the per-event
 * steps the `run_reference_pass` template calls. For each tag, `open_element` works out the
 * namespace flags from the parent element, and `is_root` checks the first element against the
 * allowed root names. While a capture is active, `append_text` adds decoded text to it. `failure`
 * ties each error message to the document's path.
 */
#include "dependency/reference_reading.h"

#include <fmt/format.h>

#include "domain/unicode_text.h"

namespace wrenfold {

// A key counts only when its own type's entry holds the name, so the same name under another type
// does not match.
bool is_selected(const ComponentSelection& selection, const ComponentKey& key) {
    const auto names = selection.find(key.metadata_type);
    return names != selection.end() && names->second.contains(key.name);
}

std::vector<ComponentKey> collect_component_keys(const std::set<ComponentKey>& keys) {
    return {keys.begin(), keys.end()};
}

std::set<std::string> selection_keys(const ComponentSelection& selection,
                                     const std::set<std::string>& excluded) {
    // Gathering into a set first merges names that appear under several types; for example,
    // Invoice__c under both CustomField and Flow is kept once.
    std::set<std::string> names;
    for (const auto& [type, selected] : selection) {
        names.insert(selected.begin(), selected.end());
    }
    std::set<std::string> kept;
    for (const std::string& name : names) {
        if (!excluded.contains(name)) {
            kept.insert(name);
        }
    }
    return kept;
}

void ReferenceKeys::add(ComponentKey key) {
    // `keys_` is a set, so repeated keys collapse, and selected keys are dropped here, which means
    // `collect` can never return them.
    if (!is_selected(selection_, key)) {
        keys_.insert(std::move(key));
    }
}

void ReferenceKeys::add_field_key(std::string_view object) {
    add(ComponentKey{MetadataType::CustomField, std::string(object)});
}

void ReferenceKeys::add_object_key(std::string_view object) {
    // Names that `object_type_of_api_name` gives no kind for add nothing at all.
    if (const auto kind = object_type_of_api_name(object)) {
        add(ComponentKey{*kind, std::string(object)});
    }
}

std::string could_not_parse_warning(std::string_view kind, std::string_view name) {
    return fmt::format("Could not parse {} '{}'; its dependencies were not followed.", kind, name);
}

std::string invalid_name_warning(std::string_view what, std::string_view name,
                                 std::string_view referrer, std::string_view document) {
    // The space after the referrer is added only when the referrer is non-empty; with an empty one
    // the text reads "... referenced by 'Doc' is not ...".
    return fmt::format("{} name '{}' referenced by {}{}'{}' is not a valid member name; it was "
                       "not followed.",
                       what, name, referrer, referrer.empty() ? "" : " ", document);
}

namespace reference_pass {

std::expected<void, FieldReadError> append_text(const xml::XmlEvent& event, std::string& text,
                                                const std::filesystem::path& path) {
    // A reference that cannot be read, or bytes that are not UTF-8, fail the document: taking
    // them as an empty text would drop the name they carry without a word.
    if (event.kind == xml::XmlEventKind::Reference) {
        // Reference events skip the UTF-8 check below and return the result of `decode_xml_text`
        // as is.
        return decode_xml_text(event.content, text, path);
    }
    // This check runs before both the CDATA branch and the text branch, so raw bytes fail the same
    // way in either.
    if (!is_valid_utf8(event.content)) {
        return std::unexpected(failure(path, "text is not valid UTF-8"));
    }
    // CDATA is appended raw, with no entity decoding.
    if (event.kind == xml::XmlEventKind::CData) {
        text.append(event.content);
        return {};
    }
    // The decoder's own message becomes the failure text, such as "unknown entity: nbsp".
    if (auto decoded = xml::decode_text(event.content, text); !decoded) {
        return std::unexpected(failure(path, decoded.error().text()));
    }
    return {};
}

ReferenceElement open_element(const xml::XmlEvent& tag, const ReferenceElement* parent) {
    ReferenceElement element;
    element.local_name = tag.local_name();
    element.in_metadata =
        tag.ns.is(metadata_api_namespace) || tag.ns.is(tooling_metadata_namespace);
    // The root has no parent, so its flag equals `in_metadata`; below the root, one element
    // outside the namespace clears the flag for everything under it.
    element.metadata_path = element.in_metadata && (parent == nullptr || parent->metadata_path);
    return element;
}

bool is_root(const ReferenceElement& element, const ReferencePassRoot& root) {
    // The namespace is required first, so a correct root name in any other namespace is refused.
    if (!element.in_metadata) {
        return false;
    }
    for (const std::string_view name : root.names) {
        if (element.local_name == name) {
            return true;
        }
    }
    return false;
}

FieldReadError failure(const std::filesystem::path& path, std::string_view message) {
    return invalid_document_error(path, std::string(message));
}

} // namespace reference_pass

} // namespace wrenfold
