// How many deployable units a set of comparison rows makes: the rows that stand for single
// elements of one page layout together make one unit. The deploy phases count components with it.
#pragma once

#include <cstddef>
#include <span>

#include "model/comparison_row.h"

namespace wrenfold {

std::size_t count_deploy_units(std::span<const ComparisonRow> rows);

} // namespace wrenfold
