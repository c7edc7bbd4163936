// The .forceignore matcher's backtracker: the rare line whose expression holds a back-reference,
// which no state machine can follow, matched as JavaScript matches it, within a bound of steps.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "git/ignore_rules/js_pattern.h"

namespace wrenfold::git::ignore_rules_detail {

// Whether `root` (opening `groups` capturing groups) matches anywhere in `raw`, whose units are
// compared by `canonical`; no match once the search has taken too many steps.
bool backtrack_search(const std::vector<SetTable::Set>& sets, std::u16string_view raw,
                      std::u16string_view canonical, const Node& root, std::uint32_t groups);

} // namespace wrenfold::git::ignore_rules_detail
