/*
 * Decides whether an optional text is short and printable enough to show inline. It walks the text
 * one character at a time with an ASCII shortcut, uses decode_utf8_at for other bytes, and refuses
 * on the first control character or ill-formed sequence.
 */
#include "domain/short_text.h"

#include "domain/unicode_text.h"

namespace wrenfold {

bool is_short_printable_text(std::optional<std::string_view> value) {
    if (!value) {
        return true;
    }
    constexpr std::size_t kMaxCharacters = 24;
    std::size_t characters = 0;
    // The count is checked before each new character is read, so a 25th character makes the
    // function return false without scanning the rest. For example, 24 x's end the loop with the
    // count at 24 and return true, while 25 x's reach pos 24 with the count at 24 and return
    // false.
    for (std::size_t pos = 0; pos < value->size(); ++characters) {
        if (characters == kMaxCharacters) {
            return false;
        }
        const auto byte = static_cast<unsigned char>((*value)[pos]);
        if (byte < 0x80) {
            // ASCII, most values: one byte, one character, decoded as it is.
            if (is_control_character(byte)) {
                return false;
            }
            ++pos;
            continue;
        }
        // A lone continuation byte or a cut-off sequence decodes as invalid and refuses the text.
        const auto decoded = decode_utf8_at(*value, pos);
        if (!decoded.valid || is_control_character(decoded.code_point)) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

} // namespace wrenfold
