// Small Unicode helpers over UTF-8 texts: decoding, validation, control characters and full
// lower-casing. White space and lossy conversion come from "cli/cli_text.h". Used by
// the name and path checks, the display sort orders and the per-user data folder rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wrenfold {

// One decoded character. For an ill-formed sequence `valid` is false and `length` covers the
// maximal ill-formed subpart (at least one byte), so a lossy conversion replaces exactly that.
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};

// Decodes the character that starts at `pos` (which must be below `text.size()`).
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// The number of characters, or none when the text is not valid UTF-8.
std::optional<std::size_t> count_code_points(std::string_view text);

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_character(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The first and the last character, or none for an empty text.
std::optional<DecodedChar> first_char(std::string_view text);
std::optional<DecodedChar> last_char(std::string_view text);

// Full Unicode lower-case mapping (U+0130 becomes "i" and U+0307, a final capital sigma becomes
// U+03C2). Ill-formed bytes are copied unchanged.
std::string to_lower_full(std::string_view text);

} // namespace wrenfold
