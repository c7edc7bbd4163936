/*
 * Defines the writer's unsigned integer token outside the class.
 */
#include "protocol/json_writers.h"

#include <charconv>
#include <cstdint>

namespace wrenfold {

void JsonTextWriter::unsigned_integer(std::uint64_t value) {
    separate();
    char digits[20];
    // Twenty bytes hold 18446744073709551615, the largest 64-bit value.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
}

} // namespace wrenfold
