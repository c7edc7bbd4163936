// What target health fixes deleted for the comparison under review, kept so that a later check
// and the deploy summary can tell the user; dropped whenever the comparison ends.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wrenfold {

struct TargetFixLedger {
    std::vector<std::string> refusals;
    std::uint64_t session_id = 0;
    std::map<std::string, std::uint64_t> deleted; // by target object API name
};

} // namespace wrenfold
