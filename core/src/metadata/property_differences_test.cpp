/*
 * Checks the comparison helpers. It covers owner-name extraction for object-member and whole-name
 * types, and property rows for text and number kinds, including short and mismatched value lists.
 * It also covers bundle-file change counts and history-flag rows. The PrintTo overload makes gtest
 * print AttributeDifference values readably in failure messages.
 */
#include "metadata/property_differences.h"

#include <gtest/gtest.h>

namespace wrenfold {

// Declared in the same namespace as AttributeDifference, so gtest finds it by argument-dependent
// lookup. An absent value prints as "(none)".
void PrintTo(const AttributeDifference& d, std::ostream* os) {
    *os << "{" << d.display_name << ", target " << d.target_value.value_or("(none)") << ", source "
        << d.source_value.value_or("(none)") << "}";
}

namespace {

using P = PropertyValue;

// CustomField names are object-member names, so the owner is cut at the dot. CustomObject keeps
// the whole name, dot included.
TEST(PropertyDifferences, CopyComponentName) {
    const auto& field = MetadataType::CustomField.descriptor();
    const auto& object = MetadataType::CustomObject.descriptor();
    EXPECT_EQ(copy_component_name(field, "Account.Rating__c"), "Account");
    EXPECT_EQ(copy_component_name(field, "NoDot"), "NoDot");
    EXPECT_EQ(copy_component_name(object, "Account.Extra"), "Account.Extra");
}

TEST(PropertyDifferences, TextAndNumberKinds) {
    // CustomField: type, formula, defaultValue, referenceTo, length, precision, scale, label.
    const auto& field = MetadataType::CustomField.descriptor();
    // Trace against target: type and formula are equal, so no row. Default Value x vs absent gives
    // a row. Reference To has a number where text is expected, so source reads as absent and the
    // row is (Account, none). Length 255 vs 80 gives a row. Precision is equal. Scale is an empty
    // number vs text, both absent, so no row. Label differs.
    const std::vector<P> source = {P::text("Text"),
                                   P::absent(),
                                   P::text("x"),
                                   P::number(1),
                                   P::number(255),
                                   P::number(-3),
                                   P::number(std::nullopt),
                                   P::text("Invoice")};
    const std::vector<P> target = {P::text("Text"), P::absent(),   P::absent(),  P::text("Account"),
                                   P::number(80),   P::number(-3), P::text("7"), P::text("Bill")};
    EXPECT_EQ(diff_component_properties(field, source, target),
              (std::vector<AttributeDifference>{
                  {"Default Value", std::nullopt, "x"},
                  {"Reference To", "Account", std::nullopt},
                  {"Length", "80", "255"},
                  {"Label", "Bill", "Invoice"},
              }));
    // Reference To: a number where a text is expected counts as absent.
    // Scale: an empty number and a text where a number is expected both count as absent.

    const auto& object = MetadataType::CustomObject.descriptor();
    // CustomObject's second compared property is Plural Label. The source has no second slot, so
    // its value is absent.
    const std::vector<P> short_source = {P::text("Invoice")};
    const std::vector<P> short_target = {P::text("Invoice"), P::text("Invoices")};
    EXPECT_EQ(diff_component_properties(object, short_source, short_target),
              (std::vector<AttributeDifference>{{"Plural Label", "Invoices", std::nullopt}}));
    // Two empty lists give every property absent on both sides, hence no rows.
    EXPECT_TRUE(diff_component_properties(object, {}, {}).empty());
    // The fifth CustomField slot is Length. Against an empty target, -5 gives a row with the
    // target absent and the source "-5".
    const std::vector<P> negative = {P::absent(), P::absent(), P::absent(), P::absent(),
                                     P::number(-5)};
    EXPECT_EQ(diff_component_properties(field, negative, {}),
              (std::vector<AttributeDifference>{{"Length", std::nullopt, "-5"}}));
}

TEST(PropertyDifferences, BundleFileCounts) {
    ComponentDocument source;
    ComponentDocument target;
    // Two empty documents have no bundle files, so none rather than zero counts.
    EXPECT_EQ(compare_property_maps(source, target), std::nullopt);
    source.bundle_files = {{"a", "1"}, {"b", "2"}};
    target.bundle_files = {{"b", "22"}, {"c", "3"}};
    // a is only in source, b differs ("2" vs "22") and c is only in target: one of each kind.
    EXPECT_EQ(compare_property_maps(source, target), (FileChangeCounts{1, 1, 1}));
    target.bundle_files = source.bundle_files;
    // Identical maps give none.
    EXPECT_EQ(compare_property_maps(source, target), std::nullopt);
}

TEST(PropertyDifferences, TrackingFlags) {
    // Wraps a body in a CustomField root. A flag element that is not present reads as false.
    const auto doc = [](std::string_view body) {
        ComponentDocument document;
        document.text = "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">" +
                        std::string(body) + "</CustomField>";
        return document;
    };
    EXPECT_EQ(diff_field_tracking_flags(doc("<trackHistory>true</trackHistory>"), doc("")),
              (std::vector<AttributeDifference>{{"Track History", "false", "true"}}));
    // The source has only the feed flag and the target only the history flag, so both differ.
    // History comes first, with the target value before the source value.
    EXPECT_EQ(diff_field_tracking_flags(doc("<trackFeedHistory>true</trackFeedHistory>"),
                                        doc("<trackHistory>true</trackHistory>")),
              (std::vector<AttributeDifference>{{"Track History", "true", "false"},
                                                {"Track Feed History", "false", "true"}}));
    EXPECT_TRUE(diff_field_tracking_flags(doc(""), doc("")).empty());
}

} // namespace
} // namespace wrenfold
