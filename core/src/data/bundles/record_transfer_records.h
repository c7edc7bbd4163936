// The records that a set of product bundle documents needs in a target org: one record per
// natural key, with its field texts, its links to the other records of the bundles, the reference
// data it needs in the target, its depth among records of its own kind and the bundles that hold
// it. The target health check and the bundle record transfer start from this set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/bundles/bundle_record_key.h"

namespace wrenfold::data {

// A link from a record to another record of the bundles, through a reference field.
struct BundleReference {
    std::string field;
    BundleRecordKey target;

    friend bool operator==(const BundleReference&, const BundleReference&) = default;
};

struct BundleRecord {
    BundleRecordKey key;
    // Ancestors among records of the same kind in the document the record came from (parent
    // classifications, parent groups); 0 for the other objects.
    std::uint64_t depth = 0;
    std::map<std::string, std::string> fields; // as the document holds them
    std::vector<BundleReference> references;
    std::vector<std::pair<std::string, TargetReference>> target_references;
    std::set<std::string> bundles; // the documents that hold the record; never empty

    friend bool operator==(const BundleRecord&, const BundleRecord&) = default;
};

// A second element of one document under a key the document already gave a record; it is not
// sent and its bundle fails, since the user cannot tell which of the two the target holds.
struct DocumentDuplicate {
    std::string bundle;
    BundleRecordKey key;

    friend bool operator==(const DocumentDuplicate&, const DocumentDuplicate&) = default;
};

// The records of a set of bundle documents as the transfer sees them (not the org rows one
// document is synthesised from, which the bundle retrieval gathers).
struct TransferRecordSet {
    // Unique keys, ordered by object (save order), depth, then key.
    std::vector<BundleRecord> records;
    // (document name, the reader's reason), by document name.
    std::vector<std::pair<std::string, std::string>> unreadable_documents;
    // In document name order, then the order the elements were read.
    std::vector<DocumentDuplicate> document_duplicates;
};

// Reads every document (name → text, the name being the bundle's root product) and gathers its
// records; the first occurrence of a key wins, later ones only add their bundle. Never fails: an
// unreadable document is listed with its reason.
TransferRecordSet
bundle_records_from_documents(const std::map<std::string, std::string>& documents);

// The number of parent links that can be followed from `name` in `parents` (name → parent name)
// before a name without a parent or a name seen before.
std::uint64_t ancestor_count(const std::string& name,
                             const std::map<std::string, std::string>& parents);

// The API name of the object ("ProductClassification", "Product2", …).
std::string_view bundle_object_name(BundleObject object);
// The object whose API name `bundle_object_name` gives as `name`; none for any other text.
std::optional<BundleObject> bundle_object_named(std::string_view name);

// Whether a target record of the object that blocks a transfer may be deleted so that the deploy
// creates it anew: true for the leaves of a bundle (related components, selling model options,
// price book entries). Deleting any other record would take its own children with it, and it may
// hold data outside the Revenue Cloud configuration.
bool is_fixable_by_deletion(BundleObject object);

} // namespace wrenfold::data
