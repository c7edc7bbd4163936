/*
 * Tests the endpoint memory. It covers the one-line text that records a source and a target alias,
 * the file store that saves that text in a per-user data folder and loads it back, and the lookup
 * of a remembered org in a freshly read org list. The parse cases show that any fault in the
 * file's form gives nullopt, while a well-formed file with one unusable side loses only that side.
 * The store test runs in order: an empty load, a save, a replacing save, and then a foreign file
 * and a FIFO standing in the file's place.
 */
#include "endpoint_memory.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/owner_only.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

// Sets only the three identity fields; every other field keeps its default, so equality in the
// tests turns on these three.
OrgSummary endpoint_memory_org(std::string alias, std::string username, std::string org_id) {
    OrgSummary entry;
    entry.alias = std::move(alias);
    entry.username = std::move(username);
    entry.org_id = std::move(org_id);
    return entry;
}

// Reads the file as raw bytes, so the comparison covers the exact text, down to its final newline.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A present side is written as an object of kind "org"; an absent side is written as null. The
// output is one compact line ending in a newline.
TEST(LastEndpointsFile, WritesCompactWithNullForAbsentSides) {
    EXPECT_EQ(write_last_endpoints({"dev", std::nullopt}),
              "{\"v\":1,\"source\":{\"kind\":\"org\",\"alias\":\"dev\"},\"target\":null}\n");
    EXPECT_EQ(write_last_endpoints({}), "{\"v\":1,\"source\":null,\"target\":null}\n");
}

// A wrong or non-integer "v", a missing "v", a top-level array, cut-off text or a bad byte rejects
// the whole file. A side whose kind is not exactly "org", whose alias is not a string, or whose
// alias is only white space drops just that side. Surrounding spaces are trimmed from an alias.
TEST(LastEndpointsFile, AnyFaultRemembersNothingAndSidesAreReadAlone) {
    struct Case {
        const char* text;
        std::optional<RememberedEndpoints> expected;
    };
    // An accepted file with neither side set, which differs from nullopt, the answer for rejected
    // text.
    const RememberedEndpoints none;
    const std::vector<Case> cases{
        {R"({"v":2,"source":{"kind":"org","alias":"a"}})", std::nullopt},
        {R"({"v":"1","source":{"kind":"org","alias":"a"}})", std::nullopt},
        {R"({"v":1.0,"source":{"kind":"org","alias":"a"}})", std::nullopt},
        {R"({"source":{"kind":"org","alias":"a"}})", std::nullopt},
        {R"([{"v":1}])", std::nullopt},
        {R"({"v":1,"source":{"kind":"org","alias":"a"})", std::nullopt},
        {"{\"v\":1,\"source\":{\"kind\":\"org\",\"alias\":\"\xff\"}}", std::nullopt},
        {R"({"v":1})", none},
        {R"({"v":1,"source":{"kind":"org","alias":"  dev  "},"target":{"kind":"org","alias":"prod"}})",
         RememberedEndpoints{"dev", "prod"}},
        {R"({"v":1,"source":{"kind":"org","alias":" \u3000 "},"target":{"kind":"org","alias":"prod"}})",
         RememberedEndpoints{std::nullopt, "prod"}},
        {R"({"v":1,"source":{"kind":"git","alias":"repo"},"target":{"kind":"org","alias":"p"}})",
         RememberedEndpoints{std::nullopt, "p"}},
        {R"({"v":1,"source":{"kind":"ORG","alias":"a"},"target":{"kind":"org","alias":7}})", none},
    };
    // Streaming the text names the failing case in the test output.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_last_endpoints(c.text), c.expected) << c.text;
    }
}

TEST(FileEndpointMemory, SavesAtomicallyInAnOwnerOnlyFolderAndLoadsBack) {
    platform::ScratchFolder scratch;
    // The three levels below the scratch folder do not exist yet, so save must create every
    // parent.
    const std::filesystem::path data_dir = scratch.path() / "share" / "deeper" / "tarnwick";
    FileEndpointMemory memory(data_dir);
    EXPECT_EQ(memory.load(), RememberedEndpoints{}); // nothing saved yet

    // The sequence is read before the save; a greater value afterwards shows that the save went
    // through the atomic writer.
    const std::uint64_t sequence = platform::next_atomic_write_sequence();
    ASSERT_TRUE(memory.save({"dev", "prod"}));
    EXPECT_TRUE(platform::verify_owner_only_dir(data_dir).has_value());
    EXPECT_EQ(slurp(data_dir / "last-endpoints.json"), write_last_endpoints({"dev", "prod"}));
    EXPECT_GT(platform::next_atomic_write_sequence(), sequence);
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data_dir)) {
        ++entries;
    }
    // The saved file is the only entry; a leftover temporary file would make the count two.
    EXPECT_EQ(entries, 1U);
    EXPECT_EQ(memory.load(), (RememberedEndpoints{"dev", "prod"}));

    // A second save replaces the whole file, so the earlier source is gone on load.
    ASSERT_TRUE(memory.save({std::nullopt, "prod"}));
    EXPECT_EQ(memory.load(), (RememberedEndpoints{std::nullopt, "prod"}));

    // A foreign file remembers nothing.
    std::ofstream(data_dir / "last-endpoints.json", std::ios::binary | std::ios::trunc)
        << "garbage";
    // Unparsable content makes load return empty endpoints rather than an error.
    EXPECT_EQ(memory.load(), RememberedEndpoints{});

    // A FIFO in its place, which nobody writes, remembers nothing at once instead of holding up
    // the org list for good.
    std::filesystem::remove(data_dir / "last-endpoints.json");
    ASSERT_EQ(::mkfifo((data_dir / "last-endpoints.json").c_str(), 0600), 0);
    EXPECT_EQ(memory.load(), RememberedEndpoints{});
}

TEST(FileEndpointMemory, WithoutADataFolderNothingIsKept) {
    FileEndpointMemory memory(std::nullopt);
    // With no data folder, save reports false and load returns empty endpoints.
    EXPECT_FALSE(memory.save({"dev", "prod"}));
    EXPECT_EQ(memory.load(), RememberedEndpoints{});

    // A data folder whose parent cannot be made saves nothing and fails quietly.
    platform::ScratchFolder scratch;
    std::ofstream(scratch.path() / "file", std::ios::binary) << "x";
    // A regular file stands where a parent folder must be made, so creating the folders fails.
    FileEndpointMemory blocked(scratch.path() / "file" / "tarnwick");
    EXPECT_FALSE(blocked.save({"dev", std::nullopt}));
    EXPECT_EQ(blocked.load(), RememberedEndpoints{});
}

TEST(OrgRematching, SingleAliasAndMatchingAcrossReloads) {
    const std::vector<OrgSummary> orgs{endpoint_memory_org("dev", "a@x.com", "00D1"),
                                       endpoint_memory_org("prod", "p@x.com", "00D2"),
                                       endpoint_memory_org("twin", "t1@x.com", "00D3"),
                                       endpoint_memory_org("twin", "t2@x.com", "00D4")};
    // Matching is on the exact alias, with no case folding or trimming, and succeeds only when
    // exactly one org holds it; "twin" is held by two orgs.
    EXPECT_EQ(find_single_org_by_alias(orgs, "dev"), orgs[0]);
    EXPECT_FALSE(find_single_org_by_alias(orgs, "twin"));
    EXPECT_FALSE(find_single_org_by_alias(orgs, "Dev"));
    EXPECT_FALSE(find_single_org_by_alias(orgs, " dev"));

    // Differs from orgs[0] only in the letter case of the username and id and in instance_url;
    // none of these stop the rematch.
    OrgSummary selected = endpoint_memory_org("dev", "A@X.COM", "00d1");
    selected.instance_url = "https://old";
    EXPECT_EQ(rematch_org(orgs, selected), orgs[0]); // letter case of username and id only
    EXPECT_FALSE(rematch_org(orgs, endpoint_memory_org("dev", "other@x.com", "00D1")));
    // The alias must match too, so a renamed org is not found again.
    EXPECT_FALSE(rematch_org(orgs, endpoint_memory_org("renamed", "a@x.com", "00D1")));

    const std::vector<OrgSummary> doubled{orgs[0], orgs[1], orgs[0]};
    EXPECT_EQ(find_matching_org(doubled, orgs[0]), 0U);
    // Returns the index of the first match at or after the start: from 0 it finds 0; from 1 it
    // skips index 1 and finds 2.
    EXPECT_EQ(find_matching_org(doubled, orgs[0], 1), 2U);
    // Two equal matches leave the choice ambiguous, so rematch gives nothing.
    EXPECT_FALSE(rematch_org(doubled, orgs[0]));
}

} // namespace
} // namespace wrenfold
