/*
 * Checks version reading over a table of valid and broken texts, both with and without a "+"
 * allowed, and checks that ApiVersion orders by major first.
 */
#include "domain/api_version.h"

#include <string_view>

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(ApiVersionText, MajorAndOptionalMinorWithOrWithoutASign) {
    using Version = std::optional<ApiVersion>;
    // Each text is read twice: with ApiVersionSign::Allowed it must give signed_reading, and with
    // Refused it must give plain_reading; nullopt means the text must be rejected.
    struct Case {
        std::string_view text;
        Version signed_reading;
        Version plain_reading;
    } cases[] = {
        {"65.0", ApiVersion{65, 0}, ApiVersion{65, 0}},
        {"65", ApiVersion{65, 0}, ApiVersion{65, 0}},
        {"+65.1", ApiVersion{65, 1}, std::nullopt},
        {"4294967295.+7", ApiVersion{4294967295u, 7}, std::nullopt},
        {"65.", std::nullopt, std::nullopt},
        {".5", std::nullopt, std::nullopt},
        {"-65", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"++65", std::nullopt, std::nullopt},
        {"65.0.1", std::nullopt, std::nullopt},
        {" 65", std::nullopt, std::nullopt},
        {"65 ", std::nullopt, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt},
        {"6a", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    // Streaming the text into each expectation names the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_api_version(c.text, ApiVersionSign::Allowed), c.signed_reading) << c.text;
        EXPECT_EQ(parse_api_version(c.text, ApiVersionSign::Refused), c.plain_reading) << c.text;
    }
}

// The defaulted comparison decides by major before minor, so 65.9 sorts below 66.0 even though its
// minor is larger.
TEST(ApiVersionText, VersionsOrderByMajorThenMinor) {
    EXPECT_LT((ApiVersion{65, 9}), (ApiVersion{66, 0}));
    EXPECT_LT((ApiVersion{66, 0}), (ApiVersion{66, 1}));
    EXPECT_EQ((ApiVersion{66, 1}), (ApiVersion{66, 1}));
}

} // namespace
} // namespace wrenfold
