#include "metadata/utf8_text.h"

#include <fmt/format.h>

namespace wrenfold {
namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// Length of the valid character at `index`, or the fault. Follows the maximal-subpart rule, so
// a lead byte whose second byte is out of range is a fault of length 1.
std::optional<Utf8Fault> fault_at(std::string_view bytes, std::size_t index, std::size_t& width) {
    const auto size = bytes.size();
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = at(index);
    if (first < 0x80) {
        width = 1;
        return std::nullopt;
    }
    const auto incomplete = Utf8Fault{index, std::nullopt};
    const auto invalid = [&](std::size_t length) { return Utf8Fault{index, length}; };
    if (first >= 0xc2 && first <= 0xdf) {
        if (index + 1 >= size)
            return incomplete;
        if (!is_continuation(at(index + 1)))
            return invalid(1);
        width = 2;
        return std::nullopt;
    }
    if (first >= 0xe0 && first <= 0xef) {
        if (index + 1 >= size)
            return incomplete;
        const unsigned char second = at(index + 1);
        const bool second_ok = first == 0xe0   ? (second >= 0xa0 && second <= 0xbf)
                               : first == 0xed ? (second >= 0x80 && second <= 0x9f)
                                               : is_continuation(second);
        if (!second_ok)
            return invalid(1);
        if (index + 2 >= size)
            return incomplete;
        if (!is_continuation(at(index + 2)))
            return invalid(2);
        width = 3;
        return std::nullopt;
    }
    if (first >= 0xf0 && first <= 0xf4) {
        if (index + 1 >= size)
            return incomplete;
        const unsigned char second = at(index + 1);
        const bool second_ok = first == 0xf0   ? (second >= 0x90 && second <= 0xbf)
                               : first == 0xf4 ? (second >= 0x80 && second <= 0x8f)
                                               : is_continuation(second);
        if (!second_ok)
            return invalid(1);
        if (index + 2 >= size)
            return incomplete;
        if (!is_continuation(at(index + 2)))
            return invalid(2);
        if (index + 3 >= size)
            return incomplete;
        if (!is_continuation(at(index + 3)))
            return invalid(3);
        width = 4;
        return std::nullopt;
    }
    return invalid(1);
}

} // namespace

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
        std::size_t width = 0;
        if (auto fault = fault_at(bytes, index, width))
            return fault;
        index += width;
    }
    return std::nullopt;
}

} // namespace wrenfold
