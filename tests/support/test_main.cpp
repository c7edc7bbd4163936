// The entry of the unit tests: GoogleTest's own, plus the time limit that names a case that
// never ends (support/time_limit.h).
#include <gtest/gtest.h>

#include "support/time_limit.h"

int main(int argc, char** argv) {
    const bool death_test_child = wrenfold::platform::started_for_a_death_test(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    wrenfold::platform::watch_time_limit(death_test_child);
    return RUN_ALL_TESTS();
}
