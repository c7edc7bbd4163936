#include "domain/short_text.h"

#include "domain/unicode_text.h"

namespace wrenfold {

bool is_short_printable_text(std::optional<std::string_view> value) {
    if (!value) {
        return true;
    }
    constexpr std::size_t kMaxCharacters = 24;
    std::size_t characters = 0;
    for (std::size_t pos = 0; pos < value->size(); ++characters) {
        const auto decoded = decode_utf8_at(*value, pos);
        if (!decoded.valid || characters == kMaxCharacters ||
            is_control_character(decoded.code_point)) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

} // namespace wrenfold
