/*
 * Checks that an Abort carries its text or none, and that check_invariant throws only on a false
 * condition.
 */
#include "abort.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(Abort, CarriesItsTextOrNone) {
    EXPECT_FALSE(Abort().text().has_value());
    EXPECT_EQ(Abort("broken").text(), "broken");
    EXPECT_THROW(check_invariant(false, "index outside the catalogue"), Abort);
    EXPECT_NO_THROW(check_invariant(true, "fine"));
}

} // namespace
} // namespace wrenfold
