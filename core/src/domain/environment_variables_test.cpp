/*
 * Sets process-wide variables, then checks that padded text comes back unchanged (untrimmed),
 * while invalid UTF-8 and unset names give none; both variables are removed again at the end.
 */
#include "domain/environment_variables.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wrenfold {
namespace {

TEST(ReadEnvVar, GivesValidTextOnly) {
    ::setenv("WRENFOLD_TEST_ENV_TEXT", " value ", 1);
    ::setenv("WRENFOLD_TEST_ENV_BYTES", "bad\xFF", 1);
    EXPECT_EQ(read_env_var("WRENFOLD_TEST_ENV_TEXT"), " value ");
    EXPECT_EQ(read_env_var("WRENFOLD_TEST_ENV_BYTES"), std::nullopt);
    EXPECT_EQ(read_env_var("WRENFOLD_TEST_ENV_UNSET"), std::nullopt);
    ::unsetenv("WRENFOLD_TEST_ENV_TEXT");
    ::unsetenv("WRENFOLD_TEST_ENV_BYTES");
}

} // namespace
} // namespace wrenfold
