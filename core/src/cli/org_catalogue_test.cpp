/*
 * Tests for the org catalogue reader and the listing run. The reader tests build `sf org list`
 * answers by hand, pass them to read_org_catalogue and compare whole error sentences made from a
 * shared prefix and suffix. The CLI tests let the fixture's `sf` answer the listing command, then
 * check the returned rows, the recorded argv and environment, and how many processes were started.
 */
#include "cli/org_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using testing::CatalogueFixture;
using testing::kCatalogueTimeout;

// The full sentence is this prefix, the detail, then this suffix, which carries
// kOrgCatalogueText's hint; the tests compare whole sentences so a change to either end shows up.
const std::string kOrgCataloguePrefix =
    "Salesforce CLI org catalog command returned an invalid response: ";
const std::string kOrgCatalogueSuffix =
    ". Run 'sf org list --json' to verify local org authentication, then retry.";

// One well-formed entry with every field the reader looks at; each test changes a single field to
// reach a single rule. The shared defaults give equal identities, so repeating an alias merges
// instead of conflicting.
Json org_catalogue_org(std::string alias, std::string username = "u@example.com",
                       std::string id = "00D1") {
    return Json{{"alias", std::move(alias)},    {"username", std::move(username)},
                {"orgId", std::move(id)},       {"instanceUrl", "https://acme.my.salesforce.com"},
                {"connectedStatus", "Unknown"}, {"instanceApiVersion", "65.0"}};
}

// A status 0 envelope, so the read gets past the envelope and only the `result` checks decide the
// outcome.
Json org_catalogue_answer(Json result) {
    return Json{{"status", 0}, {"result", std::move(result)}};
}

// Flags an unexpected success as a test failure and still returns an empty string, so the caller's
// comparison runs and prints the case.
std::string failure_of(const Json& result) {
    auto read = read_org_catalogue(org_catalogue_answer(result));
    EXPECT_FALSE(read.has_value());
    return read ? std::string() : read.error().text();
}

// A `result` that is absent or an array gets the "missing" sentence. An object with no group
// array, or with any group that is not an array, gets the "structure" sentence, even when another
// group is an array.
TEST(OrgCatalogueRead, RefusesEveryBadShapeWithItsSentence) {
    Json absent = Json{{"status", 0}};
    Json nameless = org_catalogue_org("x");
    nameless.erase("username");
    Json blank_id = org_catalogue_org("x");
    blank_id["orgId"] = "  ";
    Json numeric_alias = org_catalogue_org("x");
    numeric_alias["alias"] = 7;
    Json url_number = org_catalogue_org("x");
    url_number["instanceUrl"] = 3;
    // Each case pairs a `result` with the detail expected between the prefix and the suffix. Field
    // errors name the group and index, as in "scratchOrgs[1]".
    struct Case {
        Json result;
        std::string detail;
    } cases[] = {
        {Json::array(), "result is missing or is not an object containing an org array"},
        {Json::object(), "result does not contain the expected org array structure"},
        {Json{{"nonScratchOrgs", Json::object()}},
         "result does not contain the expected org array structure"},
        {Json{{"other", Json::array()}, {"devHubs", "x"}},
         "result does not contain the expected org array structure"},
        {Json{{"scratchOrgs", Json::array({org_catalogue_org("a"), 5})}},
         "scratchOrgs[1] entry is not an object"},
        {Json{{"sandboxes", Json::array({nameless})}},
         "sandboxes[0].username value must be non-blank text"},
        {Json{{"other", Json::array({blank_id})}}, "other[0].orgId value must be non-blank text"},
        {Json{{"devHubs", Json::array({numeric_alias})}},
         "devHubs[0].alias value must be text or null"},
        {Json{{"nonScratchOrgs", Json::array({url_number})}},
         "nonScratchOrgs[0].instanceUrl value must be text or null"},
        {Json{{"nonScratchOrgs", Json::array({org_catalogue_org("dev", "a@x")})},
              {"sandboxes", Json::array({org_catalogue_org("dev", "b@x")})}},
         "result duplicate alias resolves to conflicting org identities"},
    };
    // The dump after a failure shows which `result` produced the wrong sentence.
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(c.result), kOrgCataloguePrefix + c.detail + kOrgCatalogueSuffix)
            << c.result.dump();
    }
    // The envelope has no `result` member at all and gets the same sentence as an array `result`.
    auto missing = read_org_catalogue(absent);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              kOrgCataloguePrefix +
                  "result is missing or is not an object containing an org array" +
                  kOrgCatalogueSuffix);
}

// Entries whose alias is missing, null or only spaces are dropped instead of refused. The one
// remaining entry shows that aliases are kept untrimmed, and that a blank instanceUrl and a null
// connectedStatus both read as nullopt.
TEST(OrgCatalogueRead, SkipsEntriesWithoutAliasAndKeepsTextsUnchanged) {
    Json no_alias = org_catalogue_org("x");
    no_alias.erase("alias");
    Json null_alias = org_catalogue_org("x");
    null_alias["alias"] = nullptr;
    Json spaced = org_catalogue_org(" spaced ");
    spaced["instanceUrl"] = "   ";
    spaced["connectedStatus"] = nullptr;
    auto orgs = read_org_catalogue(org_catalogue_answer(
        Json{{"other", Json::array({no_alias, null_alias, org_catalogue_org("  "), spaced})}}));
    ASSERT_TRUE(orgs) << orgs.error().text();
    ASSERT_EQ(orgs->size(), 1u);
    EXPECT_EQ((*orgs)[0].alias, " spaced ");
    EXPECT_EQ((*orgs)[0].instance_url, std::nullopt);
    EXPECT_EQ((*orgs)[0].connected_status, std::nullopt);
    EXPECT_EQ((*orgs)[0].kind, OrgKind::Other);

    // An empty group array is a valid, empty catalogue, unlike an empty `result` object.
    auto empty = read_org_catalogue(org_catalogue_answer(Json{{"other", Json::array()}}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// A malformed version is dropped from its row instead of failing the read. "65" and "65.0" pass; a
// prefix, a second dot, a leading space, a missing digit on either side of the dot, or empty text
// does not.
TEST(OrgCatalogueRead, KeepsOnlyWellFormedApiVersions) {
    for (const auto& [text, kept] : std::vector<std::pair<std::string, bool>>{{"65.0", true},
                                                                              {"65", true},
                                                                              {"v65", false},
                                                                              {"65.0.1", false},
                                                                              {" 65.0", false},
                                                                              {"65.", false},
                                                                              {".5", false},
                                                                              {"", false}}) {
        Json entry = org_catalogue_org("a");
        entry["instanceApiVersion"] = text;
        auto orgs = read_org_catalogue(org_catalogue_answer(Json{{"other", Json::array({entry})}}));
        ASSERT_TRUE(orgs);
        EXPECT_EQ((*orgs)[0].instance_api_version.has_value(), kept) << text;
    }
}

// "dev" appears under nonScratchOrgs and then sandboxes, and the merged row takes the Sandbox
// kind. "hub" appears under nonScratchOrgs and devHubs and stays NonScratch, so only scratch and
// sandbox groups win a merge.
TEST(OrgCatalogueRead, MergesSameAliasAndPrefersScratchAndSandboxKinds) {
    Json later_version = org_catalogue_org("dev");
    later_version["instanceApiVersion"] = "66.0";
    auto orgs = read_org_catalogue(org_catalogue_answer(
        Json{{"nonScratchOrgs", Json::array({org_catalogue_org("dev"), org_catalogue_org("hub")})},
             {"sandboxes", Json::array({later_version})},
             {"devHubs", Json::array({org_catalogue_org("hub")})}}));
    ASSERT_TRUE(orgs) << orgs.error().text();
    ASSERT_EQ(orgs->size(), 2u);
    EXPECT_EQ((*orgs)[0].alias, "dev");
    EXPECT_EQ((*orgs)[0].kind, OrgKind::Sandbox);
    EXPECT_EQ((*orgs)[0].instance_api_version, "65.0"); // the first row's value stays
    EXPECT_EQ((*orgs)[1].alias, "hub");
    EXPECT_EQ((*orgs)[1].kind, OrgKind::NonScratch);

    // Aliases are merged byte for byte: dev and Dev are two orgs, whatever their identities.
    auto cased = read_org_catalogue(org_catalogue_answer(
        Json{{"other",
              Json::array({org_catalogue_org("dev", "a@x"), org_catalogue_org("Dev", "b@x")})}}));
    ASSERT_TRUE(cased);
    EXPECT_EQ(cased->size(), 2u);

    // A differing connection status is a conflict too; a missing one on both sides is not.
    Json status_a = org_catalogue_org("x");
    Json status_b = org_catalogue_org("x");
    status_b["connectedStatus"] = "Connected";
    EXPECT_FALSE(read_org_catalogue(
        org_catalogue_answer(Json{{"other", Json::array({status_a, status_b})}})));
}

// Order: first by lower-case form, then by bytes. "A" comes before "a" because 0x41 < 0x61, "b"
// before "Z" because "z" sorts after "b", and "éa" before "Été" because "été" is greater than "éa"
// at the second character.
TEST(OrgCatalogueRead, SortsByLowerCaseFormThenBytes) {
    auto orgs = read_org_catalogue(org_catalogue_answer(
        Json{{"other", Json::array({org_catalogue_org("b"), org_catalogue_org("a"),
                                    org_catalogue_org("A"), org_catalogue_org("\u00C9t\u00E9"),
                                    org_catalogue_org("\u00E9a"), org_catalogue_org("Z")})}}));
    ASSERT_TRUE(orgs);
    std::vector<std::string> aliases;
    for (const auto& row : *orgs) {
        aliases.push_back(row.alias);
    }
    EXPECT_EQ(aliases, (std::vector<std::string>{"A", "a", "b", "Z", "\u00E9a", "\u00C9t\u00E9"}));
}

// Gives the tests `sf`, `gateway`, `never` and with_json.
class OrgCatalogueCli : public CatalogueFixture {};

// The listing skips connection checks. Unlike the browser login, it must not set the OAuth server
// timeout variable.
TEST_F(OrgCatalogueCli, RunsTheListingOnceAndReadsItsAnswer) {
    sf.answer(
        with_json({"org", "list", "--skip-connection-status"}),
        org_catalogue_answer(Json{{"nonScratchOrgs", Json::array({org_catalogue_org("prod")})}}));
    auto orgs = list_orgs(gateway, kCatalogueTimeout, never);
    ASSERT_TRUE(orgs) << orgs.error().text();
    ASSERT_EQ(orgs->size(), 1u);
    // Field order is alias, username, orgId, instanceUrl, connectedStatus, api version, kind;
    // nonScratchOrgs gives the NonScratch kind.
    EXPECT_EQ((*orgs)[0],
              (OrgSummary{"prod", "u@example.com", "00D1", "https://acme.my.salesforce.com",
                          "Unknown", "65.0", OrgKind::NonScratch}));
    auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, with_json({"org", "list", "--skip-connection-status"}));
    EXPECT_EQ(calls[0].env.count("SF_WEB_OAUTH_SERVER_TIMEOUT"), 0u);
}

// With exit code 1 and a failure envelope, the CLI's own failure sentence reaches the caller
// unchanged.
TEST_F(OrgCatalogueCli, PassesEnvelopeAndProcessFailuresOn) {
    sf.answer(with_json({"org", "list", "--skip-connection-status"}),
              testing::sf_failure("NoAuthError", "No orgs", 1, "OrgList"), 1);
    auto failed = list_orgs(gateway, kCatalogueTimeout, never);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().text(),
                ::testing::StartsWith("Salesforce CLI org catalog command failed (exit code 1"));

    // The cancel check is already true, so no second process starts; the call count stays at the
    // first run's one, and the error is of the Cli kind.
    testing::CancelWhen cancelled([] { return true; });
    auto cancelled_run = list_orgs(gateway, kCatalogueTimeout, cancelled);
    ASSERT_FALSE(cancelled_run);
    EXPECT_EQ(cancelled_run.error().kind(), RestError::Kind::Cli);
    EXPECT_EQ(sf.calls().size(), 1u);
}

} // namespace
} // namespace wrenfold
