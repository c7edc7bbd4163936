// The routines that compose the texts of deploy result rows and notes, so every deploy phase,
// the comparison rows and the permission filters word their lists the same way.
#pragma once

#include <set>
#include <string>

namespace wrenfold {

// The first ten names in the set's order joined by ", ", followed by "... and {} more" with the
// number left out when there are more; the empty text for no names.
std::string join_names_with_more(const std::set<std::string>& names);

} // namespace wrenfold
