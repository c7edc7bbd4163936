#include "metadata/permissions/profile_reference_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenfold {
namespace {

constexpr std::string_view kOpen = R"(<Profile xmlns="http://soap.sforce.com/2006/04/metadata">)";

std::string profile(std::string_view body) {
    return std::string(kOpen) + std::string(body) + "</Profile>";
}

TEST(ScanProfileDocument, ReadsTheRootsCustomFlag) {
    struct Case {
        std::string text;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {profile("<custom>TRUE</custom>"), true},
        {profile("<custom>  False \n</custom>"), false},
        {profile("<custom>true</custom>"), true},
        {profile("<userLicense>Salesforce</userLicense>"), std::nullopt}, // no custom child
        {profile("<custom>yes</custom>"), std::nullopt},                  // neither word
        {profile("<custom/>"), std::nullopt},                             // empty element
        {profile("<custom>tr<!-- c -->ue</custom>"), true},               // text around a comment
        {profile("<custom><![CDATA[true]]></custom>"), true},
        {profile("<custom>&#116;rue</custom>"), true},                  // a character reference
        {profile("<custom>true</custom><custom>maybe</custom>"), true}, // last word that reads
        {profile("<custom>true</custom><custom>false</custom>"), false},
        {profile("<x><custom>true</custom></x>"), std::nullopt}, // not a child of the root
        {profile(R"(<o:custom xmlns:o="urn:other">true</o:custom>)"), std::nullopt},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" + profile("<custom>true</custom>"), true}, // two marks
        {std::string(kOpen) + "<custom>true</custom>", true}, // an unclosed root is read
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto flag = scan_profile_document(c.text);
        ASSERT_TRUE(flag.has_value()) << c.text << ": " << flag.error();
        EXPECT_EQ(*flag, c.expected) << c.text;
    }
}

TEST(ScanProfileDocument, RefusesBadReferencesInsideTheFlagAndMalformedXml) {
    EXPECT_EQ(scan_profile_document(profile("<custom>&bogus;</custom>")).error(),
              "unknown entity: bogus");
    EXPECT_FALSE(scan_profile_document(profile("<custom>&#0;</custom>")).has_value());
    EXPECT_FALSE(scan_profile_document(profile("<custom>true</other>")).has_value());
    // Outside the flag a reference is not looked at.
    EXPECT_EQ(scan_profile_document(profile("<description>&bogus;</description>")).value(),
              std::nullopt);
    // A document type declaration is stepped over and never processed.
    EXPECT_EQ(scan_profile_document(R"(<!DOCTYPE p [<!ENTITY t "true">]>)" +
                                    profile("<custom>&t;</custom>"))
                  .error(),
              "unknown entity: t");
}

TEST(DecodeEntityReference, KnowsOnlyPredefinedEntitiesAndScalarCharacterReferences) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> expected; // none: a failure
    };
    const Case cases[] = {
        {"amp", "&"},
        {"apos", "'"},
        {"quot", "\""},
        {"gt", ">"},
        {"lt", "<"},
        {"#65", "A"},
        {"#x41", "A"},
        {"#x1F600", "\xF0\x9F\x98\x80"},
        {"#0", std::nullopt},
        {"#xD800", std::nullopt},   // a surrogate
        {"#x110000", std::nullopt}, // above U+10FFFF
        {"#99999999999999999999", std::nullopt},
        {"#X41", std::nullopt}, // upper-case x
        {"#-1", std::nullopt},
        {"nbsp", std::nullopt},
        {"AMP", std::nullopt},
        {"\xC3", std::nullopt}, // not UTF-8
    };
    for (const auto& c : cases) {
        std::string out = "x";
        auto decoded = decode_entity_reference(c.name, out);
        if (c.expected) {
            ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
            EXPECT_EQ(out, "x" + std::string(*c.expected)) << c.name;
        } else {
            EXPECT_FALSE(decoded.has_value()) << c.name;
        }
    }
    std::string out;
    EXPECT_EQ(decode_entity_reference("nbsp", out).error(), "unknown entity: nbsp");
}

} // namespace
} // namespace wrenfold
