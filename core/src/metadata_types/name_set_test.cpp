/*
 * Tests NameSet and NameList by building them through their builders or initializer lists and
 * comparing the results with standard containers. A std::set is the oracle for NameSet's sorted,
 * deduplicated order and membership, and a std::vector is the oracle for NameList's kept order and
 * repeats. The awkward names cover the empty name, long names, bytes above 0x7f, an interior NUL
 * and names that are prefixes of one another. Further cases cover heavy repetition, empty sets,
 * equality, filtering that reuses storage when nothing is dropped, and conversion between name and
 * component selections.
 */
#include "metadata_types/name_set.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// Copies the names in iteration order, so comparing the result with a sorted vector checks both
// content and order.
std::vector<std::string> listed(const NameSet& names) {
    return {names.begin(), names.end()};
}

// Names of every length class the packing distinguishes: empty, one length byte, two and three
// length bytes, bytes above 0x7f, an interior NUL, and prefixes of one another.
std::vector<std::string> awkward_names() {
    return {"",
            "a",
            "ab",
            std::string(127, 'x'),
            std::string(128, 'x'),
            std::string(20000, 'y'),
            "\xc3\xa9t\xc3\xa9",
            std::string("nul\0inside", 10),
            std::string("nul", 3),
            "Account.Name__c",
            "Account"};
}

TEST(NameSet, MatchesAnOrderedSetOfTheSameNamesWhateverTheOrderAndRepeats) {
    std::vector<std::string> names = awkward_names();
    // A fixed seed makes the shuffles the same on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> given = names;
        // Appends the first round % 11 names again as repeats: round 0 adds none, and round 12
        // repeats only the empty name.
        given.insert(given.end(), names.begin(), names.begin() + round % names.size());
        std::shuffle(given.begin(), given.end(), random);
        NameSet::Builder builder;
        for (const std::string& name : given) {
            builder.add(name);
        }
        const NameSet set = std::move(builder).build();
        // The oracle: std::set sorts the names by byte order and drops the repeats.
        const std::set<std::string> expected(given.begin(), given.end());
        EXPECT_EQ(listed(set), std::vector<std::string>(expected.begin(), expected.end()));
        EXPECT_EQ(set.to_set(), expected);
        EXPECT_EQ(set, NameSet(expected));
        for (const std::string& name : names) {
            EXPECT_TRUE(set.contains(name)) << name.size();
        }
        // Each probe is a near miss: "Accoun" is a prefix of a stored name, and "nul\x01" differs
        // from "nul" by one added byte.
        for (std::string_view absent : {"b", "Accoun", "nul\x01", "zz"}) {
            EXPECT_FALSE(set.contains(absent)) << absent;
        }
    }
}

TEST(NameList, KeepsOrderAndRepeatsOfEveryKindOfName) {
    std::vector<std::string> given = awkward_names();
    // Appends the names in reverse, giving 22 entries with each name twice.
    given.insert(given.end(), given.rbegin(), given.rend());
    NameList::Builder builder;
    for (const std::string& name : given) {
        builder.add(name);
    }
    const NameList list = std::move(builder).build();
    EXPECT_EQ(list.size(), given.size());
    EXPECT_EQ(list.to_vector(), given);
    EXPECT_EQ(list, NameList(list));
    EXPECT_NE(list, (NameList{"a"}));
    EXPECT_TRUE(NameList{}.empty());
    EXPECT_EQ((NameList{"b", "a", "b"}).to_vector(), (std::vector<std::string>{"b", "a", "b"}));
}

TEST(NameSet, ManyRepeatsPackDownToTheDistinctNames) {
    NameSet::Builder builder;
    builder.reserve(300000, 300000 * 4);
    for (int i = 0; i < 300000; ++i) {
        // i = 0 gives "b" and i = 1 and 2 give "a", so 100000 "b" and 200000 "a" collapse to two
        // names.
        builder.add(i % 3 == 0 ? "b" : "a");
    }
    const NameSet set = std::move(builder).build();
    EXPECT_EQ(set, (NameSet{"a", "b"}));
    EXPECT_EQ(set.size(), 2u);
}

TEST(NameSet, EmptyAndEquality) {
    const NameSet empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
    // Unlike the built sets above, an empty set does not contain the empty name.
    EXPECT_FALSE(empty.contains(""));
    EXPECT_EQ(empty, NameSet::Builder().build());
    EXPECT_EQ(empty, NameSet{});
    EXPECT_NE((NameSet{"a"}), empty);
    EXPECT_NE((NameSet{"a"}), (NameSet{"a", "b"}));
    EXPECT_NE((NameSet{"a", "c"}), (NameSet{"a", "b"}));
}

TEST(NameSet, FilteredKeepsOrderAndSharesWhenNothingIsDropped) {
    const NameSet set{"Zeta__c", "Alpha__mdt", "Beta", "Gamma__e"};
    const NameSet all = set.filtered([](std::string_view) { return true; });
    // Equal data pointers for the first name show that the filtered set reuses the original's
    // storage rather than copying it.
    EXPECT_EQ((*all.begin()).data(), (*set.begin()).data()) << "a filter that drops nothing copies nothing";
    const NameSet kept = set.filtered([](std::string_view name) {
        // The sorted order is Alpha__mdt, Beta, Gamma__e, Zeta__c; dropping the two suffixes
        // leaves Beta and Zeta__c.
        return !name.ends_with("__mdt") && !name.ends_with("__e");
    });
    EXPECT_EQ(kept, (NameSet{"Beta", "Zeta__c"}));
    EXPECT_TRUE(set.filtered([](std::string_view) { return false; }).empty());
    EXPECT_EQ(set.size(), 4u) << "the original is untouched";
}

TEST(NameSet, SelectionsConvertBothWays) {
    const ComponentSelection selection{{MetadataType::ApexClass, {"B", "A"}},
                                       {MetadataType::CustomField, {"Account.X__c"}}};
    const NameSelection names = to_name_selection(selection);
    // The names given as "B", "A" come back in sorted order.
    EXPECT_EQ(names.at(MetadataType::ApexClass), (NameSet{"A", "B"}));
    EXPECT_EQ(to_component_selection(names), selection);
}

} // namespace
} // namespace wrenfold
