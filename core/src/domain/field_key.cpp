/*
 * Builds the diagnostic text of a FieldKey. Each name is first made valid UTF-8, then written
 * between quotes with its quotes, backslashes, line ends, tabs and control characters escaped.
 * Both names are then set into one fixed template.
 */
#include "domain/field_key.h"

#include <cstdint>

#include <fmt/format.h>

#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

std::string debug_quoted(std::string_view raw) {
    const std::string text = to_utf8_lossy(raw);
    std::string quoted = "\"";
    quoted.reserve(text.size() + 2);
    // Walks the text one code point at a time; a character that needs no escape is copied as its
    // own bytes, so multi-byte characters pass unchanged.
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_utf8_at(text, pos);
        const char32_t c = decoded.code_point;
        if (c == U'"' || c == U'\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c == U'\n') {
            quoted += "\\n";
        } else if (c == U'\r') {
            quoted += "\\r";
        } else if (c == U'\t') {
            quoted += "\\t";
        } else if (is_control_character(c) || c == 0x2028 || c == 0x2029) {
            quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            quoted.append(text, pos, decoded.length);
        }
        pos += decoded.length;
    }
    quoted += '"';
    return quoted;
}

} // namespace

std::string debug_text(const FieldKey& key) {
    return fmt::format("FieldKey {{ object_api_name: {}, field_api_name: {} }}",
                       debug_quoted(key.object_api_name), debug_quoted(key.field_api_name));
}

} // namespace wrenfold
