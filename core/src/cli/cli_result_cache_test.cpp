/*
 * Checks which argument lists are cacheable and how the cache behaves. It is off by default,
 * copies out stored answers only for equal keys, replaces an answer on a repeat store, empties on
 * reset, and evicts oldest-first within a text limit. Answers come from cli_result_cache_answer.
 * The eviction test uses a limit of 100 so the sizes can be traced by hand.
 */
#include "cli/cli_result_cache.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using Args = std::vector<std::string>;

// The text becomes the envelope's result member, so it must itself be JSON: a string answer is
// passed with its quotes, as "\"a\"".
CliOutput cli_result_cache_answer(std::string text) {
    CliOutput output;
    output.stdout_text = text;
    output.envelope = CliEnvelope::parse(R"({"status":0,"result":)" + text + "}");
    return output;
}

TEST(IsCacheableCommand, JudgesTheLeadingWords) {
    struct Case {
        Args arguments;
        bool cacheable;
    };
    // The cases cover the empty list, single leading words, non-cacheable subcommands of the same
    // groups, a different capitalisation and reversed words.
    const Case cases[] = {
        {{"version"}, true},
        {{"version", "--verbose"}, true},
        {{"org", "list"}, true},
        {{"org", "list", "metadata", "--metadata-type", "ApexClass"}, true},
        {{"data", "query", "--query", "SELECT Id FROM Account"}, true},
        {{}, false},
        {{"org"}, false},
        {{"data"}, false},
        {{"org", "login", "web"}, false},
        {{"data", "upsert", "bulk"}, false},
        {{"api", "request", "rest", "/services/data/v65.0"}, false},
        {{"Version"}, false},
        {{"list", "org"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_cacheable_command(c.arguments), c.cacheable)
            << ::testing::PrintToString(c.arguments);
    }
}

TEST(CliResultCache, IsOffUntilSwitchedOnAndStoresNothingWhileOff) {
    auto cache = new_cli_result_cache();
    const Args list{"org", "list"};
    // A store while off returns before touching anything, so the lookup after switching on must
    // miss as well.
    EXPECT_FALSE(cache->is_on());
    cache->store("sf", list, std::nullopt, cli_result_cache_answer("1"));
    EXPECT_FALSE(cache->lookup("sf", list, std::nullopt));

    cache->reset(true);
    EXPECT_TRUE(cache->is_on());
    EXPECT_FALSE(cache->lookup("sf", list, std::nullopt)) << "switching on starts empty";
}

TEST(CliResultCache, ReturnsACopyOfTheStoredAnswerForAnEqualKeyOnly) {
    auto cache = new_cli_result_cache();
    cache->reset(true);
    const Args query_a{"data", "query", "--query", "SELECT Id FROM A"};
    const Args query_b{"data", "query", "--query", "SELECT Id FROM B"};
    const std::filesystem::path folder = "/tmp/project/force-app";
    cache->store("sf", query_a, folder, cli_result_cache_answer("\"a\""));

    // The double slash still matches, since the hash uses filesystem::hash_value and equality
    // compares paths component by component.
    auto hit = cache->lookup("sf", query_a, std::filesystem::path("/tmp//project/force-app"));
    ASSERT_TRUE(hit) << "folders are compared component by component";
    EXPECT_EQ(hit->stdout_text, "\"a\"");
    EXPECT_EQ(hit->envelope["result"], "a");
    // Editing the returned copy must leave the stored answer unchanged, as the next lookup shows.
    hit->stdout_text = "changed";
    EXPECT_EQ(cache->lookup("sf", query_a, folder)->stdout_text, "\"a\"");

    EXPECT_FALSE(cache->lookup("sf", query_b, folder)) << "queries never share an entry";
    // Every key part counts: a missing folder, another folder, another spelling of the program and
    // an extra argument each miss.
    EXPECT_FALSE(cache->lookup("sf", query_a, std::nullopt));
    EXPECT_FALSE(cache->lookup("sf", query_a, std::filesystem::path("/tmp/other")));
    EXPECT_FALSE(cache->lookup("/usr/bin/sf", query_a, folder));
    Args longer = query_a;
    longer.push_back("--use-tooling-api");
    EXPECT_FALSE(cache->lookup("sf", longer, folder));
}

TEST(CliResultCache, ALaterStoreReplacesAndResetDropsEverything) {
    auto cache = new_cli_result_cache();
    cache->reset(true);
    const Args version{"version"};
    cache->store("sf", version, std::nullopt, cli_result_cache_answer("1"));
    // The second store finds the equal key, drops the first answer and keeps "2".
    cache->store("sf", version, std::nullopt, cli_result_cache_answer("2"));
    EXPECT_EQ(cache->lookup("sf", version, std::nullopt)->stdout_text, "2");

    cache->reset(true);
    EXPECT_FALSE(cache->lookup("sf", version, std::nullopt));
    // This answer goes into the new table; reset(false) then discards the whole Contents, so the
    // lookup misses because the cache is off.
    cache->store("sf", version, std::nullopt, cli_result_cache_answer("3"));
    cache->reset(false);
    EXPECT_FALSE(cache->is_on());
    EXPECT_FALSE(cache->lookup("sf", version, std::nullopt));
}

TEST(CliResultCache, HoldsAtMostItsLimitOfAnswerTextDroppingTheOldestFirst) {
    EXPECT_EQ(kCliCacheTextLimit, std::size_t{256} * 1024 * 1024);
    // Traced sizes: 40+40+20 is exactly 100, which fits because eviction runs only above the
    // limit; adding 1 gives 101 and drops query 1, leaving 61.
    CliResultCache cache(100);
    cache.reset(true);
    auto query = [](int n) {
        return Args{"data", "query", "--query", "SELECT " + std::to_string(n)};
    };
    auto sized = [](std::size_t out, std::size_t err = 0) {
        CliOutput output = cli_result_cache_answer("1");
        output.stdout_text = std::string(out, 'o');
        output.stderr_text = std::string(err, 'e');
        return output;
    };
    auto held = [&](int n) { return cache.lookup("sf", query(n), std::nullopt).has_value(); };

    cache.store("sf", query(1), std::nullopt, sized(40));
    cache.store("sf", query(2), std::nullopt, sized(40));
    cache.store("sf", query(3), std::nullopt, sized(20));
    EXPECT_TRUE(held(1) && held(2) && held(3)) << "exactly at the limit";
    cache.store("sf", query(4), std::nullopt, sized(1));
    EXPECT_FALSE(held(1)) << "the oldest goes first";
    EXPECT_TRUE(held(2) && held(3) && held(4));

    // Storing an equal key again makes its answer the newest; standard error counts too.
    cache.store("sf", query(2), std::nullopt, sized(10, 30));
    // Re-storing query 2 with 10+30 first drops its old 40 (21 left) and then adds 40 with the
    // newest age (61). Query 5 brings the total to 121, so query 3 (20) and then query 4 (1) go,
    // leaving exactly 100.
    cache.store("sf", query(5), std::nullopt, sized(60));
    EXPECT_FALSE(held(3));
    EXPECT_FALSE(held(4));
    EXPECT_TRUE(held(2) && held(5));

    // An answer larger than the whole limit is not kept, and the stale answer of its key goes.
    cache.store("sf", query(5), std::nullopt, sized(101));
    // Storing 101 for query 5 first drops its 60 (40 left) and then returns without keeping the
    // new answer. Query 6 at 60 brings the total to 100, so nothing else is evicted.
    EXPECT_FALSE(held(5));
    EXPECT_TRUE(held(2));
    cache.store("sf", query(6), std::nullopt, sized(60));
    EXPECT_TRUE(held(2) && held(6)) << "the dropped answer no longer counts";
}

TEST(CliResultCache, NeverKeepsCommandsThatAreNotCacheable) {
    auto cache = new_cli_result_cache();
    cache->reset(true);
    // "org login" is not cacheable, so store returns early although the cache is on.
    const Args login{"org", "login", "web", "--alias", "dev"};
    cache->store("sf", login, std::nullopt, cli_result_cache_answer("1"));
    EXPECT_FALSE(cache->lookup("sf", login, std::nullopt));
}

} // namespace
} // namespace wrenfold
