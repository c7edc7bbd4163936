/*
 * Checks base64_encode against the RFC 4648 vectors, a two-byte UTF-8 character and raw bytes.
 */
#include "domain/base64.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(Base64, EncodesTheRfc4648VectorsAndRawBytes) {
    // The raw case is built with an explicit length of 3 so its leading NUL byte is kept.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\u00e9", "w6k="},
        {std::string_view("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, encoded] : cases) {
        EXPECT_EQ(base64_encode(bytes), encoded) << encoded;
    }
}

} // namespace
} // namespace wrenfold
