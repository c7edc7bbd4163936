// The UTF-8 check of metadata files with the position and kind of the first fault, which the
// document readers put into their "not valid UTF-8" errors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wrenfold {

// Where and how a byte sequence stops being UTF-8. `invalid_length` is the length of the
// offending sequence, or none when the input ends in the middle of a character.
struct Utf8Fault {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> invalid_length;

    // "invalid utf-8 sequence of {} bytes from index {}" or
    // "incomplete utf-8 byte sequence from index {}".
    std::string description() const;
};

// None when `bytes` is valid UTF-8 (surrogates and values above U+10FFFF are invalid).
std::optional<Utf8Fault> check_utf8(std::string_view bytes);

} // namespace wrenfold
