/*
 * Tests for the UTF-8 helpers: validation and decoding of ill-formed bytes, character counting,
 * the last character, full lower-casing and case folding, lossy replacement, white-space trimming
 * and prefix cuts by character. Every test is a table of byte strings with expected results, run
 * through one helper and labelled by its input on failure. The escape sequences spell out exact
 * byte sequences, so each case fixes one rule of the maximal-subpart and case-mapping behaviour.
 */
#include "domain/unicode_text.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(UnicodeText, ValidationFollowsTheWellFormedSequences) {
    // These cover one-, two-, three- and four-byte forms, including sequences at the upper edges
    // the decoder must still accept.
    const std::string_view valid[] = {"plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "\xED\x9F\xBF",
                                      "\xF4\x8F\xBF\xBF"};
    // These cover a lone invalid byte, truncation, a surrogate, an overlong form, a value above
    // U+10FFFF and a stray continuation byte.
    const std::string_view invalid[] = {"a\xFF",    "\xE2\x82",         "\xED\xA0\x80",
                                        "\xC0\xAF", "\xF4\x90\x80\x80", "\x80"};
    for (const auto text : valid) {
        EXPECT_TRUE(is_valid_utf8(text)) << text;
    }
    for (const auto text : invalid) {
        EXPECT_FALSE(is_valid_utf8(text)) << text;
    }
    // A truncated sequence is one ill-formed unit covering what was read.
    const auto truncated = decode_utf8_at("\xE2\x82", 0);
    EXPECT_FALSE(truncated.valid);
    EXPECT_EQ(truncated.length, 2u);
}

TEST(UnicodeText, DecodingTellsACutShortSequenceFromABrokenOne) {
    struct Case {
        std::string_view text;
        std::size_t length;
        bool incomplete;
    };
    // `incomplete` is true only when the text ends while every byte read so far still fits. With
    // "\xE2\x82x" both bytes fit, but 'x' cannot continue the sequence, so the length is 2 and
    // `incomplete` is false.
    const Case cases[] = {
        {"\xC3", 1, true},       {"\xE2\x82", 2, true}, {"\xF0\x9F\x98", 3, true},
        {"\xE2\x82x", 2, false}, // a wrong byte follows: more input cannot mend it
        {"\xE0\x80", 1, false},  // overlong: the second byte is already out of range
        {"\xF4\x90", 1, false},  // above U+10FFFF
        {"\xFF", 1, false},      {"\x80", 1, false},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_utf8_at(c.text, 0);
        EXPECT_FALSE(decoded.valid) << c.text;
        EXPECT_EQ(decoded.length, c.length) << c.text;
        EXPECT_EQ(decoded.incomplete, c.incomplete) << c.text;
    }
    // A complete two-byte character is never flagged incomplete, even though it ends the text.
    EXPECT_FALSE(decode_utf8_at("\xC3\xA9", 0).incomplete);
}

TEST(UnicodeText, CountsCharactersNotBytes) {
    EXPECT_EQ(count_code_points(""), 0u);
    EXPECT_EQ(count_code_points("\xC3\xA9t\xC3\xA9"), 3u);
    EXPECT_EQ(count_code_points("\xF0\x9F\x98\x80"), 1u);
    // A single ill-formed byte makes the whole count none, not a count of the valid characters.
    EXPECT_EQ(count_code_points("\x80"), std::nullopt);
}

TEST(UnicodeText, LastCharDecodesTheTrailingSequence) {
    EXPECT_EQ(last_char("ab")->code_point, U'b');
    EXPECT_EQ(last_char("a\xC2\xA0")->code_point, U'\u00A0');
    EXPECT_EQ(last_char("\xE3\x80\x80")->code_point, U'\u3000');
    // A trailing continuation byte with no lead byte before it comes back as an invalid character,
    // not as none.
    EXPECT_FALSE(last_char("a\xA0")->valid);
    EXPECT_FALSE(last_char("").has_value());
}

TEST(UnicodeText, LowerCasingUsesTheFullMapping) {
    struct Case {
        std::string_view text;
        std::string_view lower;
    };
    // Sigma becomes final only when a letter precedes it and no letter follows. So "ΟΣ x" takes
    // the final form before the space, while a lone Σ stays medial.
    const Case cases[] = {
        {"Dev", "dev"},
        {"\xC3\x84RGER", "\xC3\xA4rger"},                         // ÄRGER
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                  // İ becomes i + combining dot
        {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                 // ΟΣ: final sigma
        {"\xCE\x9F\xCE\xA3\xCE\x9F", "\xCE\xBF\xCF\x83\xCE\xBF"}, // ΟΣΟ: medial sigma
        {"\xCE\xA3", "\xCF\x83"},                                 // a lone sigma is not final
        {"\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCF\x82 x"},
        {"\xD0\x96\xD0\xA3\xD0\x9A", "\xD0\xB6\xD1\x83\xD0\xBA"}, // ЖУК
        {"A\xFF", "a\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
    }
}

TEST(UnicodeText, CaseFoldingTakesBothTurkishIsForPlainI) {
    struct Case {
        std::string_view text;
        std::string_view folded;
    };
    // Folding differs from lower-casing in several ways. İ loses its dot, so "İSTANBUL" gives
    // plain "istanbul". The ß and the ligature expand to several letters. Both sigma forms meet at
    // σ.
    const Case cases[] = {
        {"Kit PRO", "kit pro"},
        {"\xC4\xB0STANBUL KIT", "istanbul kit"}, // İ: plain i, no combining dot
        {"K\xC4\xB1t Pro", "kit pro"},           // ı
        {"i\xCC\x87", "i\xCC\x87"},              // a written combining dot stays
        {"Stra\xC3\x9F"
         "e",
         "strasse"}, // ß
        {"STRA\xE1\xBA\x9E"
         "E",
         "strasse"}, // capital sharp s
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 Kit", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83 kit"}, // ΟΔΟΣ
        {"\xCE\xBF\xCF\x82", "\xCE\xBF\xCF\x83"}, // a final sigma folds to sigma
        {"\xE2\x84\xAA"
         "ELVIN",
         "kelvin"}, // Kelvin sign
        {"\xEF\xAC\x81"
         "le",
         "file"},                   // the fi ligature
        {"A\xFF\xC4", "a\xFF\xC4"}, // ill-formed bytes kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fold_case_full(c.text), c.folded) << c.text;
    }
}

TEST(UnicodeTextLossy, ReplacesEachMaximalInvalidSubpart) {
    // The expected counts follow the maximal-subpart rule. "\xE2\x82" is one truncated unit and
    // gives one U+FFFD. The overlong and surrogate cases fail at their second byte, so each byte
    // is replaced on its own: two and three replacements.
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
        EXPECT_EQ(to_utf8_lossy(input), expected);
    }
}

TEST(TrimWhiteSpace, UsesTheUnicodeWhiteSpaceSet) {
    // Trimming uses the Unicode White_Space set, so the no-break space, the ideographic space and
    // the line separator are stripped along with ASCII spaces.
    EXPECT_EQ(trim_white_space(" \t\u00A0\u3000 x y \u2028\n"), "x y");
    EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx") << "zero width space is not white space";
    EXPECT_TRUE(is_blank("\u2003\r\n"));
    EXPECT_FALSE(is_blank("\u00E9"));
}

TEST(FirstCharacters, CountsScalarValues) {
    // The count is in characters, so two two-byte characters give four bytes back. A count above
    // the length returns the whole text.
    EXPECT_EQ(first_characters("\u00E9\u00E9\u00E9", 2), "\u00E9\u00E9");
    EXPECT_EQ(first_characters("ab", 5), "ab");
    EXPECT_EQ(character_count("a\u00E9\U0001F600"), 3u);
}

} // namespace
} // namespace wrenfold
