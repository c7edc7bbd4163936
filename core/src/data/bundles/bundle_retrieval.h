// Product bundle and constraint model documents for a comparison between two orgs: the checks
// that run before any record is read (API version, case-colliding names, the record objects of
// both orgs), the writable fields both orgs share, and per side the documents of the selected
// bundles and models with their warnings and notes. The Revenue Cloud document port calls it and
// writes the documents into the comparison's two projects.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/object_describe.h"
#include "data/bundles/synthesis/bundle_record_collection.h"
#include "data/product_bundle_document.h"
#include "data/record_gateway.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold::data {

// One org of the comparison: the org the gateway reads, the text that names the side in
// messages, and the expression set definition and version documents already retrieved into the
// side's project, by name.
struct BundleRetrievalSide {
    std::string alias;
    std::string label;
    std::map<std::string, std::string> definition_documents;
    std::map<std::string, std::string> version_documents;
};

struct BundleRetrievalRequest {
    BundleRetrievalSide source;
    BundleRetrievalSide target;
    std::set<std::string> bundle_names;
    std::set<std::string> model_names;
    std::string api_version; // the Metadata API version the comparison runs on
};

struct BundleRetrievalResult {
    std::vector<std::string> warnings; // in the order they arose
    // Relative path ("productBundles/{}.productBundle-meta.xml",
    // "constraintModels/{}.constraintModel-meta.xml") to document text, per side.
    std::map<std::string, std::string> source_documents;
    std::map<std::string, std::string> target_documents;
    std::map<MetadataType, std::string> blocked_types; // why no component of the type was read
    std::map<ComponentKey, std::string> component_notes;
    // Bundles read from an org whose documents no file can hold (their note says so), with the
    // names of the constraint models that tag them on either side.
    std::map<std::string, std::set<std::string>> undocumented_bundles;
};

// Reads both sides, source first. The first failed gateway call ends it with that failure
// (cancellation included) and nothing gathered so far.
RecordGatewayResult<BundleRetrievalResult>
retrieve_bundle_documents(const RecordGateway& gateway, const BundleRetrievalRequest& request,
                          const CancelCheck& cancel);

// Sets the component's note, or appends it after "; " to the note it has.
void add_component_note(BundleRetrievalResult& result, const ComponentKey& key,
                        const std::string& note);

// Adds "{type} rows are blocked: {reason}" to the warnings and records the reason for the type
// (replacing an earlier one).
void block_record_type(BundleRetrievalResult& result, MetadataType type, std::string reason);

// The fields writable in both orgs (`compared`), only in the source, only in the target, each in
// byte order. Writable: createable, not calculated, not an auto-number, not an external ID, and
// of a type other than "reference".
SchemaObject compare_object_fields(std::string_view object, const SObjectDescription& source,
                                   const SObjectDescription& target);

// "Ambiguous {label}: {the first ten names joined with ", "}" and " (and {} more)" past ten.
std::string describe_ambiguity(std::string_view label, const std::vector<std::string>& names);

// Every name whose full lower-case form another name shares, in byte order.
std::vector<std::string> find_case_colliding_names(const std::set<std::string>& names);

// The "Name" texts held by more than one group row, in byte order.
std::vector<std::string> find_repeated_group_names(const std::vector<Json>& groups);

// The identities held by more than one component row, in byte order: "product {}" or
// "classification {}", with " in group {}" after it when the row names its group.
std::vector<std::string> find_repeated_components(const std::vector<Json>& components);

// The relative path of a bundle's or a model's document, its file named to hold the name; none
// when no file name can (an empty name, one that is not UTF-8 or too long).
std::optional<std::string> product_bundle_document_path(std::string_view name);
std::optional<std::string> constraint_model_document_path(std::string_view name);

// The note of a bundle whose name no file name can hold.
std::string uncarried_bundle_note(std::string_view name);

// The warning for a selected name that cannot be a record row's name.
std::string invalid_record_row_name_warning(std::string_view name);

} // namespace wrenfold::data
