/*
 * Builds one metadata type's comparison rows. Target documents are indexed by type and name, and
 * source documents are taken in name order. Each source document then becomes a blocked row when
 * its owner is missing, a new row when no target matches, or a compared row. A compared row's
 * change comes from, in turn, the tracking flags or listed properties, the body, the bundle files
 * and the canonical text. A few name and document helpers share the file.
 */
#include "app/comparison/component_comparison.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <unordered_map>

#include "domain/component_key_hash.h"
#include "domain/line_endings.h"
#include "domain/name_checks.h"
#include "metadata/document_form.h"
#include "metadata/property_differences.h"

namespace wrenfold {
namespace {

// A component key that views the document's name, for the target index.
struct KeyView {
    // The name is a view into a target document. It stays valid only while `target` is neither
    // changed nor destroyed, which holds for one call of `compare_type_documents`.
    MetadataType type;
    std::string_view name;

    friend bool operator==(const KeyView&, const KeyView&) = default;
};

// Hashes the type and the viewed name together, so that lookups need no copied strings.
struct KeyViewHash {
    std::size_t operator()(const KeyView& key) const noexcept {
        return component_key_hash(key.type, key.name);
    }
};

// A field whose name has no dot is never tracking only here, even when its bare name would pass
// `is_tracking_only_field`.
bool is_tracking_only(const ComponentDocument& document) {
    return document.metadata_type == MetadataType::CustomField &&
           document.name.find('.') != std::string::npos && is_tracking_only_field(document.name);
}

// A working tree checked out with CR LF holds the same code as the org's LF.
bool bodies_equal(const ComponentDocument& source, const ComponentDocument& target) {
    // A code file on one side only is a body change; two documents without code files have equal
    // bodies.
    if (!source.code_file || !target.code_file) {
        return !source.code_file && !target.code_file;
    }
    return texts_equal_ignoring_line_ends(source.code_file->text, target.code_file->text);
}

// A blocked row leaves `deployable` unset and carries no differences; its scope still follows the
// field's kind.
ComparisonRow missing_owner_row(ComponentDocument document, bool tracking_only) {
    ComparisonRow row;
    row.component = std::move(document);
    row.change = RowChange::Add;
    row.block_reason = std::string(kTargetObjectMissingText);
    row.scope = tracking_only ? DeployScope::TrackingOnly : DeployScope::Full;
    return row;
}

// A standard or packaged field missing from the target is shown as unchanged, since only its
// tracking flags would travel.
ComparisonRow new_row(ComponentDocument document, bool tracking_only) {
    ComparisonRow row;
    row.component = std::move(document);
    row.deployable = true;
    row.change = tracking_only ? RowChange::NoChange : RowChange::Add;
    row.scope = tracking_only ? DeployScope::TrackingOnly : DeployScope::Full;
    return row;
}

// `document` is read for every check before it is moved into the row as the last step, so
// reordering the steps would read a moved-from document.
ComparisonRow compared_row(const TypeDescriptor& descriptor, ComponentDocument document,
                           const ComponentDocument& target, bool tracking_only) {
    ComparisonRow row;
    // A tracking-only field compares only its history tracking flags, so label or other property
    // changes on a standard field are never reported.
    row.attribute_differences =
        tracking_only
            ? diff_field_tracking_flags(document, target)
            : diff_component_properties(descriptor, document.properties, target.properties);
    const bool bodies_differ = !bodies_equal(document, target);
    row.file_changes = compare_property_maps(document, target);
    // Only what a document says counts, not how it is written: a re-saved document (another XML
    // declaration, other indentation, CR LF) is not a change.
    if (descriptor.compares_whole_text) {
        // Types compared by their whole text always run the canonical check, even when properties
        // or the body already differ.
        row.definition_changed = !documents_equal_canonically(document.text, target.text);
    } else if (!tracking_only && !bodies_differ && row.attribute_differences.empty() &&
               !row.file_changes) {
        // The listed properties are only the ones worth naming in the note. A definition that
        // differs elsewhere (a picklist value, a required flag, a help text) still differs: it is
        // never shown as unchanged, so it is not left out of a deploy.
        row.definition_changed = !documents_equal_canonically(document.text, target.text);
    }
    // A body or a named property difference makes an Update, as does a text or bundle file
    // difference. Only when none of them holds is the row unchanged.
    if (bodies_differ || !row.attribute_differences.empty()) {
        row.change = RowChange::Update;
    } else if (row.definition_changed || row.file_changes) {
        row.change = RowChange::Update;
    } else {
        row.change = RowChange::NoChange;
    }
    row.deployable = true;
    row.body_changed = bodies_differ;
    row.scope = tracking_only ? DeployScope::TrackingOnly : DeployScope::Full;
    row.component = std::move(document);
    return row;
}

} // namespace

// The part after the first dot decides. For example, "Account.Industry" checks "Industry" (no
// custom suffix, so standard) and "Account.ns__Score__c" checks "ns__Score__c". A name without a
// dot is checked whole.
bool is_tracking_only_field(std::string_view field_api_name) {
    const auto dot = field_api_name.find('.');
    const std::string_view member =
        dot == std::string_view::npos ? field_api_name : field_api_name.substr(dot + 1);
    return is_standard_or_packaged_object_name(member);
}

std::vector<ComparisonRow> compare_type_documents(const TypeDescriptor& descriptor,
                                                  std::vector<ComponentDocument> source,
                                                  const std::vector<ComponentDocument>& target,
                                                  const std::set<std::string>& missing_owners) {
    // `insert_or_assign` lets a later target document with the same key replace an earlier one, so
    // the last one wins.
    std::unordered_map<KeyView, const ComponentDocument*, KeyViewHash> targets;
    targets.reserve(target.size());
    for (const ComponentDocument& document : target) {
        targets.insert_or_assign(KeyView{document.metadata_type, document.name}, &document);
    }
    // Sorts pointers, leaving the documents in place. `stable_sort` with `std::string`'s `<` gives
    // byte order, where "Z" comes before "a", and keeps equal names in input order.
    std::vector<ComponentDocument*> order;
    order.reserve(source.size());
    for (ComponentDocument& document : source) {
        order.push_back(&document);
    }
    std::ranges::stable_sort(order, [](const ComponentDocument* a, const ComponentDocument* b) {
        return a->name < b->name;
    });

    std::vector<ComparisonRow> rows;
    rows.reserve(order.size());
    for (ComponentDocument* document : order) {
        const bool tracking_only = is_tracking_only(*document);
        // The owner check comes before the target lookup, so a document whose owner is missing is
        // blocked even when the target holds a document with its key. An empty set skips working
        // out the owner name.
        if (!missing_owners.empty() &&
            missing_owners.contains(copy_component_name(descriptor, document->name))) {
            // Each source document is moved out exactly once, because every pointer in `order` is
            // visited once. The caller's vector ends up with moved-from documents.
            rows.push_back(missing_owner_row(std::move(*document), tracking_only));
            continue;
        }
        const auto found = targets.find(KeyView{document->metadata_type, document->name});
        if (found == targets.end()) {
            rows.push_back(new_row(std::move(*document), tracking_only));
            continue;
        }
        rows.push_back(
            compared_row(descriptor, std::move(*document), *found->second, tracking_only));
    }
    return rows;
}

ComponentDocument clone_component_document(const ComponentDocument& document) {
    ComponentDocument copy;
    copy.name = document.name;
    copy.metadata_type = document.metadata_type;
    copy.properties = document.properties;
    copy.path = document.path;
    copy.text = document.text;
    copy.code_file = document.code_file;
    copy.bundle_files = document.bundle_files;
    copy.required = document.required;
    return copy;
}

// `erase_if` keeps the survivors in their order. An empty `names` contains nothing, so it removes
// every document.
std::vector<ComponentDocument> select_documents_by_owner(std::vector<ComponentDocument> documents,
                                                         const TypeDescriptor& descriptor,
                                                         const std::set<std::string>& names) {
    std::erase_if(documents, [&](const ComponentDocument& document) {
        return !names.contains(copy_component_name(descriptor, document.name));
    });
    return documents;
}

// The views point into `api_name`, so the caller must keep it alive. The split is at the first
// dot, so "a.b.c" gives "a" and "b.c".
std::pair<std::string_view, std::string_view> split_dotted_name(std::string_view api_name) {
    const auto parts = split_at_first_dot(api_name);
    if (!parts) {
        return {};
    }
    return *parts;
}

// An empty span gives false.
bool any_fixable_finding(std::span<const TargetHealthFinding> findings) {
    return std::ranges::any_of(findings,
                               [](const TargetHealthFinding& finding) { return finding.fixable; });
}

} // namespace wrenfold
