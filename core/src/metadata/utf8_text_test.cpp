/*
 * Tests check_utf8 in two ways. A table of byte strings pins the description of the first fault it
 * reports, with empty text meaning the input is valid. A randomized comparison with is_valid_utf8
 * checks that the two agree on validity.
 */
#include "metadata/utf8_text.h"

#include "domain/unicode_text.h"

#include <gtest/gtest.h>

#include <random>

namespace wrenfold {
namespace {

TEST(Utf8Check, DescribesTheFirstFault) {
    // Each expected text names either an invalid sequence, giving its length and the index of its
    // first byte, or an incomplete sequence cut off by the end of input.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain ascii", ""},
        {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", ""},
        {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xc3", "incomplete utf-8 byte sequence from index 0"},
        {"x\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // surrogate
        {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // > U+10FFFF
        {"12345678\xff", "invalid utf-8 sequence of 1 bytes from index 8"},
    };
    for (const auto& [bytes, description] : cases) {
        const auto fault = check_utf8(bytes);
        // A valid input yields no fault and is compared as the empty string; streaming the bytes
        // names the failing case.
        EXPECT_EQ(fault ? fault->description() : "", description) << bytes;
    }
}

TEST(Utf8Check, AgreesWithTheSharedValidator) {
    // The fixed seed gives the same 20000 inputs on every run, so a failure reproduces.
    std::mt19937 random(7);
    const char alphabet[] = {'a',    '\x80', '\xbf', '\xc2', '\xdf', '\xe0', '\xed', '\xef',
                             '\xf0', '\xf4', '\xf5', '\xff', '\xa0', '\x90', '\x8f'};
    for (int i = 0; i < 20000; ++i) {
        std::string bytes;
        // Lengths run from 0 to 11, so the empty string is among the inputs.
        const auto length = random() % 12;
        for (std::size_t k = 0; k < length; ++k)
            bytes += alphabet[random() % sizeof alphabet];
        // Only validity is compared here, not the description.
        EXPECT_EQ(!check_utf8(bytes).has_value(), is_valid_utf8(bytes)) << bytes;
    }
}

} // namespace
} // namespace wrenfold
