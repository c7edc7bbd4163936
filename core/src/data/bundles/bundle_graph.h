// Which constraint models tag which of a set of product bundles in one org: a model tags a bundle
// when one of its tags points at the bundle's product, one of its component groups or related
// components, or a product one of those components names as its child. The comparison asks it
// (through the bundle graph port) so that the models travel with the bundles they tag.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "data/record_gateway.h"

namespace wrenfold::data {

// Constraint model API name to the names of the bundles it tags (as the org spells them); every
// entry has at least one name.
using BundleGraph = std::map<std::string, std::set<std::string>>;

// Describes ExpressionSet, lists the constraint models without a namespace, then reads the bundle
// products, their groups and components, and the tags pointing at them, in IN lists of at most
// 200 values. The answer does not depend on the order of rows or chunks. The first failed call
// ends it with the gateway's failure.
RecordGatewayResult<BundleGraph> read_bundle_graph(const RecordGateway& gateway,
                                                   std::string_view alias,
                                                   const std::set<std::string>& bundle_names,
                                                   const CancelCheck& cancel);

} // namespace wrenfold::data
