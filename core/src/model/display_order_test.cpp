/*
 * Checks the display orders and comparators of display_order.h by sorting small lists and
 * comparing pairs. sorted_by turns any two-text order into a stable sort, so texts that compare
 * equal keep their input order, which shows whether a comparator has a tie-break at all. The
 * struct comparators are called directly on brace-built sort keys, and each case expects less,
 * greater or equal, which pins down which field decides first.
 */
#include "model/display_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wrenfold {
namespace {

// Takes the list by value and returns the sorted copy, so the caller's literal list is never
// touched; the order must fit the plain function pointer type of the two-string_view comparators.
std::vector<std::string> sorted_by(std::vector<std::string> texts,
                                   std::strong_ordering (*order)(std::string_view,
                                                                 std::string_view)) {
    // stable_sort, not sort: compare_test_class_names returns equal for names that differ only in
    // case, and the expected vectors rely on such names staying in their input order. Comparing
    // the strong_ordering with 0 gives the strict less-than the algorithm needs.
    std::stable_sort(
        texts.begin(), texts.end(),
        [order](const std::string& a, const std::string& b) { return order(a, b) < 0; });
    return texts;
}

// Both orders lower-case first, so "Dev" and "dev" land together after "alpha". The exact-text
// tie-break then puts the upper-case byte first ('D' is 0x44, 'd' is 0x64).
TEST(DisplayOrder, LowerCaseFirstThenExactText) {
    EXPECT_EQ(sorted_by({"dev", "Dev", "alpha"}, compare_org_aliases),
              (std::vector<std::string>{"alpha", "Dev", "dev"}));
    // Worked through: "a" is a prefix of the lower-cased "a_test", so it sorts first. "a_test"
    // sorts before "ab" because '_' (0x5F) is below 'b' (0x62). "A_Test" sorts before "a_test"
    // only by the tie-break.
    EXPECT_EQ(sorted_by({"b", "B", "a_test", "A_Test", "ab", "a"}, display_text_order),
              (std::vector<std::string>{"a", "A_Test", "a_test", "ab", "B", "b"}));
    // Lower-casing is Unicode-wide: Éclair sorts with éclair, after every ASCII letter.
    EXPECT_EQ(sorted_by({"\xC3\xA9"
                         "clair",
                         "zeta",
                         "\xC3\x89"
                         "clair"},
                        display_text_order),
              (std::vector<std::string>{"zeta",
                                        "\xC3\x89"
                                        "clair",
                                        "\xC3\xA9"
                                        "clair"}));
    // The lower-case forms are expected to tie, so the exact bytes decide: the second byte 0x94 of
    // the first text is below 0xB4 in the second.
    EXPECT_EQ(display_text_order("\xCE\x94\xCE\x95\xCE\x9B\xCE\xA4\xCE\x91",
                                 "\xCE\xB4\xCE\xB5\xCE\xBB\xCF\x84\xCE\xB1"),
              std::strong_ordering::less); // ΔΕΛΤΑ before δελτα only by the tie-break
    // Identical texts tie at both stages, so only here is the result equal.
    EXPECT_EQ(display_text_order("same", "same"), std::strong_ordering::equal);
    // The full mapping: İ lower-cases to "i" and a combining dot, so it sorts after plain "i".
    EXPECT_EQ(display_text_order("\xC4\xB0x", "ix"), std::strong_ordering::greater);
    // With the single character, the plain "i" is a proper prefix of the other text's lower-case
    // form, so the prefix sorts first and the result is greater.
    EXPECT_EQ(display_text_order("\xC4\xB0", "i"), std::strong_ordering::greater);
}

// This comparator has no exact-text stage, so "a_test" stays ahead of "A_Test" only because it
// came first in the input.
TEST(DisplayOrder, TestClassNamesIgnoreCaseEntirely) {
    EXPECT_EQ(compare_test_class_names("A_Test", "a_test"), std::strong_ordering::equal);
    EXPECT_EQ(sorted_by({"a_test", "B_Test", "A_Test"}, compare_test_class_names),
              (std::vector<std::string>{"a_test", "A_Test", "B_Test"}));
    // Lower-casing decides: 'a' < 'b', although byte-wise 'B' (0x42) would sort before 'a'.
    EXPECT_TRUE(compare_text_lowercase("alpha", "Beta"));
    // Equal lower-case forms give false in both directions, as a strict less-than must.
    EXPECT_FALSE(compare_text_lowercase("Alpha", "alpha"));
}

// The labels tie, so the kind decides. For compare_permission_containers that is the wire word,
// and "PERMISSION_SET" precedes "PROFILE" at the second letter ('E' < 'R'). For
// compare_container_entries it is the kind itself, with permission sets first.
TEST(DisplayOrder, PermissionContainers) {
    using Kind = PermissionContainerKind;
    const PermissionContainerSortKey set{"Sales", Kind::PermissionSet, "Sales_PS"};
    const PermissionContainerSortKey profile{"Sales", Kind::Profile, "Sales"};
    EXPECT_EQ(compare_permission_containers(set, profile), std::strong_ordering::less);
    EXPECT_EQ(compare_container_entries(profile, set), std::strong_ordering::greater);
    // The label is compared first, lower-cased, so "admin" precedes "Sales" even though 'S' is
    // below 'a' byte-wise and the kind and API name would point the other way.
    EXPECT_EQ(compare_permission_containers({"admin", Kind::Profile, "Z"},
                                            {"Sales", Kind::PermissionSet, "A"}),
              std::strong_ordering::less);
    // Label and kind tie, so the API name decides byte-wise: "B" > "A".
    EXPECT_EQ(
        compare_container_entries({"Sales", Kind::Profile, "B"}, {"Sales", Kind::Profile, "A"}),
        std::strong_ordering::greater);
    EXPECT_EQ(compare_container_keys({"x", Kind::Profile}, {"X", Kind::PermissionSet}),
              std::strong_ordering::greater); // "X" < "x" in the tie-break on the name
    // The names are identical, so only the kind is left, and the permission set comes first.
    EXPECT_EQ(compare_container_keys({"x", Kind::PermissionSet}, {"x", Kind::Profile}),
              std::strong_ordering::less);
    // The lower-case texts tie, and the exact-text tie-break ('A' before 'a') decides before the
    // kind is read, so kind 2 still sorts first.
    EXPECT_EQ(compare_planned_changes({"Account.Name", 2}, {"account.name", 1}),
              std::strong_ordering::less);
    // The texts tie entirely, so the kind value decides: 2 > 1.
    EXPECT_EQ(compare_planned_changes({"a", 2}, {"a", 1}), std::strong_ordering::greater);
}

TEST(DisplayOrder, FieldPermissionRows) {
    const auto field_a = PermissionSubject::field("Account", "A__c");
    const auto field_b = PermissionSubject::field("Account", "B__c");
    const auto object = PermissionSubject::object("Account");
    // Label, row kind and subject kind all tie, so the second text decides: "A__c" < "B__c".
    EXPECT_EQ(compare_field_permission_rows({"L", 0, &field_a}, {"L", 0, &field_b}),
              std::strong_ordering::less);
    EXPECT_EQ(compare_field_permission_rows({"L", 0, &object}, {"L", 0, &field_a}),
              std::strong_ordering::greater); // FIELD kind before OBJECT
    // The row kind 1 > 0 decides before the subject kind is reached.
    EXPECT_EQ(compare_field_permission_rows({"L", 1, &field_a}, {"L", 0, &object}),
              std::strong_ordering::greater);
    // The lower-cased label decides first ("a" < "b"), outweighing both the row kind and the
    // subject kind.
    EXPECT_EQ(compare_field_permission_rows({"a", 1, &object}, {"B", 0, &field_a}),
              std::strong_ordering::less);
    // The same subject against itself ties on every key.
    EXPECT_EQ(compare_field_permission_rows({"L", 0, &field_a}, {"L", 0, &field_a}),
              std::strong_ordering::equal);
}

TEST(DisplayOrder, BundleRecordReferencesAndKeys) {
    using Text = std::optional<std::string_view>;
    const Text absent_then_x[] = {std::nullopt, "x"};
    const Text a_then_x[] = {"a", "x"};
    const Text a_then_y[] = {"a", "y"};
    // The variants and numbers tie, so the texts decide, and an absent first text precedes "a".
    EXPECT_EQ(compare_bundle_record_refs({1, 5, absent_then_x}, {1, 5, a_then_x}),
              std::strong_ordering::less);
    // The first texts tie, so the second text decides: "y" > "x".
    EXPECT_EQ(compare_bundle_record_refs({1, 5, a_then_y}, {1, 5, a_then_x}),
              std::strong_ordering::greater);
    // The number is compared before the texts: 6 > 5, whatever the texts hold.
    EXPECT_EQ(compare_bundle_record_refs({1, 6, absent_then_x}, {1, 5, a_then_y}),
              std::strong_ordering::greater);
    // The variant comes before the number: 0 < 1, even though 9 > 0.
    EXPECT_EQ(compare_bundle_record_refs({0, 9, a_then_y}, {1, 0, absent_then_x}),
              std::strong_ordering::less);

    // The absent third text already sorts first, so the fourth texts are never reached.
    EXPECT_EQ(compare_bundle_record_keys({"a", "b", std::nullopt, "z"}, {"a", "b", "", "a"}),
              std::strong_ordering::less);
    // The first three texts tie, and the absent fourth sorts first.
    EXPECT_EQ(compare_bundle_record_keys({"a", "b", "c", std::nullopt}, {"a", "b", "c", "d"}),
              std::strong_ordering::less);
    EXPECT_EQ(compare_bundle_record_keys({"B", "b", "c", "d"}, {"a", "a", "a", "a"}),
              std::strong_ordering::less); // byte-wise: "B" before "a"
}

} // namespace
} // namespace wrenfold
