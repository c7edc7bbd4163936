// Small Unicode helpers over UTF-8 texts: decoding, validation, the character classes the name
// checks use (white space, control characters), lossy conversion, full lower-casing and case
// folding. Used by the name and path checks, the display sort orders, the per-user data folder
// rules and the reading of record answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wrenfold {

// One decoded character. For an ill-formed sequence `valid` is false and `length` covers the
// maximal ill-formed subpart (at least one byte), so a lossy conversion replaces exactly that.
// `incomplete` marks an ill-formed sequence that is only cut short by the end of the text: every
// byte so far fits, so more input could still complete it.
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
    bool incomplete = false;
};

// Decodes the character that starts at `pos` (which must be below `text.size()`).
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Every ill-formed subsequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// The same, under the name the readers of captured CLI output use.
inline std::string decode_utf8_lossy(std::string_view bytes) {
    return to_utf8_lossy(bytes);
}

// The number of characters, or none when the text is not valid UTF-8.
std::optional<std::size_t> count_code_points(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_character(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// True when the text holds no character other than white space (the empty text included).
// Ill-formed bytes count as characters, so such a text is not blank.
bool is_blank(std::string_view text);

// The text without leading and trailing white space. Ill-formed bytes are never white space.
std::string_view trim_white_space(std::string_view text);

// The first `count` characters (the whole text when it is shorter); an ill-formed subsequence
// counts as one character, as it does once replaced by U+FFFD.
std::string_view first_characters(std::string_view text, std::size_t count);
std::size_t character_count(std::string_view text);

// The first and the last character, or none for an empty text.
std::optional<DecodedChar> first_char(std::string_view text);
std::optional<DecodedChar> last_char(std::string_view text);

// Full Unicode lower-case mapping (U+0130 becomes "i" and U+0307, a final capital sigma becomes
// U+03C2). Ill-formed bytes are copied unchanged.
std::string to_lower_full(std::string_view text);

// Full Unicode case folding (U+00DF and U+1E9E become "ss", both sigmas and U+212A fold), with
// the dotted capital I and the dotless small i folded to plain "i": the widest sameness of
// letter case an org may apply to names. Ill-formed bytes are copied unchanged.
std::string fold_case_full(std::string_view text);

// Each character U+0000 to U+001F and U+007F to U+009F becomes one space.
std::string replace_control_characters(std::string_view text);

} // namespace wrenfold
