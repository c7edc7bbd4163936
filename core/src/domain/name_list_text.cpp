#include "domain/name_list_text.h"

#include <fmt/format.h>

namespace wrenfold {

std::string join_names_with_more(const std::set<std::string>& names) {
    constexpr std::size_t shown = 10;
    std::string out;
    std::size_t count = 0;
    for (const std::string& name : names) {
        if (count == shown)
            break;
        if (count > 0)
            out += ", ";
        out += name;
        ++count;
    }
    if (names.size() > shown)
        out += fmt::format(", ... and {} more", names.size() - shown);
    return out;
}

} // namespace wrenfold
