#include "metadata/utf8_text.h"

#include <fmt/format.h>

#include "domain/unicode_text.h"

namespace wrenfold {

std::string Utf8Fault::description() const {
    if (invalid_length) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *invalid_length,
                           valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Fault> check_utf8(std::string_view bytes) {
    std::size_t index = 0;
    while (index < bytes.size()) {
        // Runs of ASCII dominate metadata documents; skip them eight bytes at a time.
        while (index + 8 <= bytes.size()) {
            unsigned long long word = 0;
            for (int k = 0; k < 8; ++k) {
                word |=
                    static_cast<unsigned long long>(static_cast<unsigned char>(bytes[index + k]))
                    << (8 * k);
            }
            if (word & 0x8080808080808080ULL)
                break;
            index += 8;
        }
        if (index >= bytes.size())
            break;
        const auto decoded = decode_utf8_at(bytes, index);
        if (!decoded.valid) {
            // The decoder's ill-formed unit is the maximal subpart, which is exactly the length
            // the reader's error texts give; a sequence cut short by the end has no length.
            return decoded.incomplete ? Utf8Fault{index, std::nullopt}
                                      : Utf8Fault{index, decoded.length};
        }
        index += decoded.length;
    }
    return std::nullopt;
}

} // namespace wrenfold
