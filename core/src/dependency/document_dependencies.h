// Reads the metadata documents of a comparison's rows of nine kinds (context definitions,
// custom fields, decision tables, custom metadata records, expression sets, pricing recipes,
// dataset links, product bundles) and lists every component one of them needs. It decides
// nothing about the rows: the row dependency discovery turns the pairs into edges and the
// deployability verdicts look for required rows that cannot deploy.
#pragma once

#include <span>
#include <vector>

#include "dependency/dependency_types.h"
#include "dependency/dependency_warnings.h"
#include "model/comparison_row.h"

namespace wrenfold {

// The pairs in the order found (the same pair may come twice); an unreadable document gives
// its warning and no pair. Never fails.
std::vector<DependencyPair> discover_document_dependencies(std::span<const ComparisonRow> rows,
                                                           DependencyWarnings& warnings);

} // namespace wrenfold
