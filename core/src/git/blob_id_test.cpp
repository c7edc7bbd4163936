#include "git/blob_id.h"

#include <gtest/gtest.h>

#include <string>

#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

// The ids git itself gives, across the lengths where the padding takes a second block.
TEST(BlobId, TheIdGitGivesTheBytes) {
    EXPECT_EQ(sha1_blob_id(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(sha1_blob_id("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
    testing::TestRepository repo;
    for (const std::size_t size : {1u, 47u, 48u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) {
            bytes += static_cast<char>('a' + i % 26);
        }
        bytes += std::string("\r\n\0\xff", 4);
        repo.write("file", bytes);
        const std::string id = repo.git({"hash-object", "--no-filters", "file"});
        EXPECT_EQ(sha1_blob_id(bytes) + "\n", id) << size;
    }
}

} // namespace
} // namespace wrenfold::git
