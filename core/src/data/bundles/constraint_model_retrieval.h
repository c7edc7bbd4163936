// The constraint model half of one org side of the bundle retrieval: for each selected model, its
// versions with their model texts and the tags that tie it to product records, resolved to the
// names of those records, written as constraint model documents into the side's documents.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/bundles/bundle_retrieval.h"
#include "data/constraint_model_document.h"

namespace wrenfold::data {

// A record Id to the attributes that name it in a tag ("productBundle", "product",
// "classification", "group", "childProduct", "childClassification"), in that order.
using TagReferenceMap =
    std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>>;

// What one side's model reading works with.
struct ModelRetrievalSide {
    const BundleRetrievalSide* side = nullptr;
    bool is_source = false;
    // Constraint model API name to ExpressionSet record Id, of the models without a namespace.
    const std::map<std::string, std::string, std::less<>>* model_ids = nullptr;
};

// Reads the selected models of one side into `documents`, adding to the result's warnings and
// notes. The first failed gateway call ends it with that failure.
RecordGatewayResult<void> retrieve_constraint_model_documents(
    const RecordGateway& gateway, const std::set<std::string>& model_names,
    const ModelRetrievalSide& side, std::map<std::string, std::string>& documents,
    BundleRetrievalResult& result, const CancelCheck& cancel);

// One tag of a model from its ExpressionSetConstraintObj row: the raw reference Id is kept in
// `unresolved` when the map does not name it.
ConstraintModelTag read_constraint_model_tag(const Json& row, const TagReferenceMap& references);

} // namespace wrenfold::data
