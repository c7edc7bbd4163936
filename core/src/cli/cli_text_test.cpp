/*
 * Checks the lossy decoder against valid text and each kind of invalid pattern, the white-space
 * set used for trimming, and cutting and counting by scalar value.
 */
#include "cli/cli_text.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// An invalid lead byte gives one replacement per byte, while a valid lead followed by a cut-short
// prefix gives a single replacement for the whole prefix.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"\u00E9\u20AC\U0001F600", "\u00E9\u20AC\U0001F600"},
        {"a\x80z", "a\uFFFDz"},
        {"\xE2\x82", "\uFFFD"},                           // truncated at the end: one replacement
        {"\xE2\x82z", "\uFFFDz"},                         // truncated before ASCII
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // overlong form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xFF", "\uFFFD"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(decode_utf8_lossy(input), expected);
    }
}

TEST(TrimWhiteSpace, UsesTheUnicodeWhiteSpaceSet) {
    // U+00A0, U+3000 and U+2028 are in the white-space set and are trimmed along with the ASCII
    // ones; the inner space stays.
    EXPECT_EQ(trim_white_space(" \t\u00A0\u3000 x y \u2028\n"), "x y");
    EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx") << "zero width space is not white space";
    EXPECT_TRUE(is_blank("\u2003\r\n"));
    EXPECT_FALSE(is_blank("\u00E9"));
}

TEST(FirstCharacters, CountsScalarValues) {
    // é takes two bytes, so two characters make four bytes.
    EXPECT_EQ(first_characters("\u00E9\u00E9\u00E9", 2), "\u00E9\u00E9");
    EXPECT_EQ(first_characters("ab", 5), "ab");
    EXPECT_EQ(character_count("a\u00E9\U0001F600"), 3u);
}

} // namespace
} // namespace wrenfold
