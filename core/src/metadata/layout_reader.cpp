#include "metadata/layout_reader.h"

#include "metadata_types/metadata_type.h"

namespace wrenfold {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_identifier_char(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

bool is_namespaced_layout_name(std::string_view full_name) {
    const std::size_t dash = full_name.find('-');
    if (dash == std::string_view::npos) {
        return matches_namespaced_custom_name(full_name);
    }
    const std::string_view rest = full_name.substr(dash + 1);
    if (rest.empty() || !is_ascii_letter(rest.front())) {
        return false;
    }
    // The prefix is one letter and at most fourteen more characters before its "__".
    for (std::size_t length = 1; length <= 15 && length < rest.size(); ++length) {
        if (rest.substr(length).starts_with("__")) {
            return true;
        }
        if (!is_identifier_char(rest[length])) {
            return false;
        }
    }
    return false;
}

} // namespace wrenfold
