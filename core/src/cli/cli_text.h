// Small Unicode text helpers for outside text: lossy UTF-8 decoding of captured output, trimming of
// Unicode white space and cutting to a number of characters (Unicode scalar values). Used by the
// process runner, the command gateway, the answer envelope and the redaction of the CLI gateway.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenfold {

// The bytes as UTF-8 with each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);
// The text without leading and trailing Unicode white space (the text must be valid UTF-8).
std::string_view trim_white_space(std::string_view text);
inline bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

// The first `count` characters of a valid UTF-8 text (the whole text when it is shorter).
std::string_view first_characters(std::string_view text, std::size_t count);
std::size_t character_count(std::string_view text);

} // namespace wrenfold
