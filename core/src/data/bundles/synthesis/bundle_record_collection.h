// The records one org holds for a set of product bundles, gathered with one run of queries for
// all of them and handed back per bundle: the bundle's product, its groups, related components,
// child products, selling model options, price book entries and constraint model tags. The
// bundle retrieval calls it per side; the record mapping turns one set into a document.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/product_bundle_document.h"
#include "data/record_gateway.h"

namespace wrenfold::data {

// The ProductClassification rows of one org side with the index by "Code" text (of several rows
// with one code, the last wins). Read once per side and shared by every bundle of the side.
class ClassificationCatalog {
public:
    explicit ClassificationCatalog(std::vector<Json> rows);

    const std::vector<Json>& rows() const { return rows_; }
    // The row whose "Code" text is `code`, or null.
    const Json* find(std::string_view code) const;

private:
    std::vector<Json> rows_;
    std::map<std::string, std::size_t, std::less<>> by_code_;
};

// ExpressionSet record Id to constraint model API name.
using ConstraintModelIndex = std::map<std::string, std::string, std::less<>>;

// Everything one bundle document is made from. The row lists are the bundle's own copies, in the
// order the queries returned them; the classifications and the model index are the side's,
// shared (empty when null).
struct BundleRecordSet {
    Json product;
    std::shared_ptr<const ClassificationCatalog> classifications;
    std::vector<Json> groups;
    std::vector<Json> components;
    std::vector<Json> child_products;
    std::vector<Json> selling_model_options;
    std::vector<Json> price_book_entries;
    std::vector<Json> tag_rows;
    std::shared_ptr<const ConstraintModelIndex> constraint_models;
};

struct BundleRecordCollection {
    // One set per selected name for which the org returned at least one bundle product whose
    // "Name" text is that name without regard to letter case (full lower-casing, as the org
    // compares names), keyed by the selected name.
    std::map<std::string, BundleRecordSet> record_sets;
    // "Ambiguous product bundle name: {} ({} records in {})." for names with several products,
    // counting those attributed to the name (a name may then have no set).
    std::map<std::string, std::string> ambiguity_notes;
    // The blocking text of `decide_answer` for the names whose one product is attributed to them
    // and for those the org left without a product while their chunk brought products no name
    // matches; such a name has no set.
    std::map<std::string, std::string> unclaimed_match_notes;
};

// What one side's collection reads with, besides the gateway and the cancel check.
struct BundleCollectionInputs {
    std::string_view alias;
    std::string_view label;                    // names the side in the ambiguity note
    std::span<const std::string> bundle_names; // distinct names, in byte order
    std::span<const SchemaObject> field_table;
    std::shared_ptr<const ClassificationCatalog> classifications;
    std::shared_ptr<const ConstraintModelIndex> constraint_models;
    // Whether the rows no name claims count for the names they fold to (`decide_answer`), as on
    // the target, where a second record of a name must never go unseen; the source's bundles are
    // read by their claimed rows alone.
    bool attribute_unclaimed = true;
};

// Runs the bundle, group, component, child product, selling model option, price book entry and
// (with constraint models) tag queries in that order, in IN lists of at most 200 values; the
// first failed query ends the call with its failure and nothing else.
RecordGatewayResult<BundleRecordCollection>
collect_bundle_records(const RecordGateway& gateway, const BundleCollectionInputs& inputs,
                       const CancelCheck& cancel);

} // namespace wrenfold::data
