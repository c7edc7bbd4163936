/*
 * Tests the 24-character limit and the refusal of control characters. The cases show that the
 * limit counts characters rather than bytes, and that ill-formed UTF-8 is refused.
 */
#include "domain/short_text.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenfold {
namespace {

TEST(ShortPrintableText, CountsCharactersAndRefusesControls) {
    const std::string twenty_four(24, 'x');
    EXPECT_TRUE(is_short_printable_text(std::nullopt));
    EXPECT_TRUE(is_short_printable_text(""));
    EXPECT_TRUE(is_short_printable_text(twenty_four));
    EXPECT_FALSE(is_short_printable_text(twenty_four + "x"));
    // This text is 24 characters long and within the limit, so it is refused only because of the
    // tab.
    EXPECT_FALSE(is_short_printable_text(std::string(23, 'x') + "\t"));
    EXPECT_FALSE(is_short_printable_text("a\x7F"));
    EXPECT_FALSE(is_short_printable_text("a\xC2\x9F")); // U+009F
    EXPECT_TRUE(is_short_printable_text("a\xC2\xA0"));  // U+00A0 is printable
    // Characters, not bytes: 24 two-byte letters still fit.
    std::string accents;
    for (int i = 0; i < 24; ++i) {
        accents += "\xC3\xA9";
    }
    EXPECT_TRUE(is_short_printable_text(accents));
    // The 25th two-byte letter brings the text to 25 characters, which goes over the limit.
    EXPECT_FALSE(is_short_printable_text(accents + "\xC3\xA9"));
    // 0xFF can never start a UTF-8 sequence, so the text is invalid and refused.
    EXPECT_FALSE(is_short_printable_text("ab\xFF"));
}

} // namespace
} // namespace wrenfold
