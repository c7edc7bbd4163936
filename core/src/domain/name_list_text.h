// A set of names shown in one sentence, with the count of those left out: deploy notes, filter
// notes of permission documents and refusals quote such lists.
#pragma once

#include <set>
#include <string>

namespace wrenfold {

// The first ten names in the set's order joined by ", ", followed by "... and {} more" with the
// number left out when there are more; the empty text for no names.
std::string join_names_with_more(const std::set<std::string>& names);

} // namespace wrenfold
