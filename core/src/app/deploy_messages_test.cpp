/*
 * Tests `join_names_with_more` on an empty set, exactly ten names, eleven and twelve names, the
 * set's byte ordering and empty names.
 */
#include "app/deploy_messages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace wrenfold {
namespace {

// Names are zero-padded (N00 to N11) so that the set's byte order matches numeric order. Unpadded,
// N10 would sort before N2.
std::set<std::string> numbered(int count) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.insert(fmt::format("N{:02}", i));
    }
    return names;
}

TEST(JoinNamesWithMore, ShowsTenNamesInByteOrderThenCountsTheRest) {
    EXPECT_EQ(join_names_with_more({}), "");
    EXPECT_EQ(join_names_with_more({"b", "B", "a"}), "B, a, b"); // byte order, not case-folded
    EXPECT_EQ(join_names_with_more(numbered(10)),
              "N00, N01, N02, N03, N04, N05, N06, N07, N08, N09");
    EXPECT_EQ(join_names_with_more(numbered(11)),
              "N00, N01, N02, N03, N04, N05, N06, N07, N08, N09, ... and 1 more");
    EXPECT_EQ(join_names_with_more(numbered(12)),
              "N00, N01, N02, N03, N04, N05, N06, N07, N08, N09, ... and 2 more");
    EXPECT_EQ(join_names_with_more({""}), ""); // an empty name is still one item
    // The empty name sorts first and joins as an empty item, so the text begins with the
    // separator.
    EXPECT_EQ(join_names_with_more({"", "x"}), ", x");
}

} // namespace
} // namespace wrenfold
