/*
 * Checks the metadata listing readers against hand-built JSON envelopes, and the CLI-driven calls
 * against scripted sf answers. The reader tests are tables: each case feeds one envelope and
 * expects either exact rows or an exact error text. That text is built from the catalogue context,
 * the detail and the hint. The CatalogueFixture tests script each command's answer by its exact
 * argument list. They then check the returned rows and the number of commands run, which pins down
 * the order and count of calls in list_metadata_components and list_profiles.
 */
#include "cli/metadata_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using testing::CatalogueFixture;
using testing::kCatalogueTimeout;

// A listing entry whose namespacePrefix and manageableState default to JSON null, the unpackaged
// case.
Json metadata_listing_entry(std::string name, Json prefix = nullptr, Json state = nullptr) {
    return Json{{"fullName", std::move(name)},
                {"namespacePrefix", std::move(prefix)},
                {"manageableState", std::move(state)}};
}

// Wraps entries as the `result` of a status-0 envelope; passing a non-array builds the bad shapes
// tested below.
Json listing(Json entries) {
    return Json{{"status", 0}, {"result", std::move(entries)}};
}

// Reads one listing and, on failure, records a test failure but returns no rows, so the table loop
// goes on to the next case.
std::vector<ComponentSummary> rows_of(std::string_view type, Json entries) {
    auto rows = read_metadata_listing(listing(std::move(entries)), type);
    EXPECT_TRUE(rows) << rows.error().text();
    return rows ? *rows : std::vector<ComponentSummary>{};
}

// Expected rows carry the name as both API name and label, as read_metadata_listing builds them.
ComponentSummary plain(std::string name) {
    return {name, name, ComponentOrigin::Plain};
}
ComponentSummary namespaced(std::string name) {
    return {name, name, ComponentOrigin::Namespaced};
}

TEST(MetadataListingRead, KeepsOrDropsPackagedComponentsByTypeAndName) {
    struct Case {
        std::string type;
        Json entry;
        // None means the entry must be dropped from the listing.
        std::optional<ComponentSummary> row;
    } cases[] = {
        // ApexClass is listed even when packaged, as long as the name shows the namespace.
        {"ApexClass", metadata_listing_entry("pkg__Util", "pkg", "installed"),
         namespaced("pkg__Util")},
        {"ApexClass", metadata_listing_entry("Util", "pkg", "installed"), std::nullopt},
        {"ApexClass", metadata_listing_entry("Util"), plain("Util")},
        {"Flow", metadata_listing_entry("Route", nullptr, "Unmanaged"), plain("Route")},
        {"Flow", metadata_listing_entry("Route", nullptr, "installed"), std::nullopt},
        {"Flow", metadata_listing_entry("Route", nullptr, ""), std::nullopt},
        {"Flow", metadata_listing_entry("Route", " ", nullptr), plain("Route")},
        // Local custom names are not packaged components.
        {"CustomField", metadata_listing_entry("Account.Total__c"), plain("Account.Total__c")},
        {"CustomField", metadata_listing_entry("Account.ns__Total__c"),
         namespaced("Account.ns__Total__c")},
        {"CustomField", metadata_listing_entry("ns__Order__c.Total__c"),
         namespaced("ns__Order__c.Total__c")},
        {"CustomObject", metadata_listing_entry("Invoice__c"), plain("Invoice__c")},
        {"RecordType", metadata_listing_entry("Account.ns__Big"), namespaced("Account.ns__Big")},
        {"RecordType", metadata_listing_entry("ns__Order__c.Big"), plain("ns__Order__c.Big")},
        {"ValidationRule", metadata_listing_entry("Account.ns__Index__c"), std::nullopt},
        {"ValidationRule", metadata_listing_entry("Account.Check_Total"),
         plain("Account.Check_Total")},
        {"Layout", metadata_listing_entry("Account-ns__Account Layout"), std::nullopt},
        {"Layout", metadata_listing_entry("Account-Account Layout"),
         plain("Account-Account Layout")},
        {"Layout", metadata_listing_entry("ns__Thing__c-Thing Layout"),
         plain("ns__Thing__c-Thing Layout")},
        {"NoSuchType", metadata_listing_entry("a__b"), std::nullopt},
        {"NoSuchType", metadata_listing_entry("Plain_Name"), plain("Plain_Name")},
    };
    // Each case is read on its own, so one entry's outcome cannot hide another's.
    for (const auto& c : cases) {
        auto rows = rows_of(c.type, Json::array({c.entry}));
        if (c.row) {
            EXPECT_EQ(rows, std::vector<ComponentSummary>{*c.row})
                << c.type << " " << c.entry.dump();
        } else {
            EXPECT_TRUE(rows.empty()) << c.type << " " << c.entry.dump();
        }
    }
}

// Each bad shape must fail with the complete message: the context prefix, the detail, then the
// hint as its own sentence.
TEST(MetadataListingRead, RefusesBadShapes) {
    const std::string prefix =
        "Salesforce CLI metadata listing command returned an invalid response: ";
    const std::string suffix =
        ". Verify the selected Salesforce org is authenticated and retry component loading.";
    struct Case {
        Json result;
        std::string detail;
    } cases[] = {
        {Json::object({{"fullName", "A"}}),
         "result is missing or is not an array of metadata entries"},
        {nullptr, "result is missing or is not an array of metadata entries"},
        {Json::array({metadata_listing_entry("A"), "B"}), "result[1] entry is not an object"},
        {Json::array({metadata_listing_entry("A"), metadata_listing_entry(" ")}),
         "result[1].fullName value must be non-blank text"},
        {Json::array({metadata_listing_entry("A", 3)}),
         "result[0].namespacePrefix value must be text or null"},
        {Json::array({metadata_listing_entry("A", nullptr, false)}),
         "result[0].manageableState value must be text or null"},
    };
    for (const auto& c : cases) {
        // The type plays no part in the shape checks, so ApexClass serves for every case.
        auto rows = read_metadata_listing(listing(c.result), "ApexClass");
        ASSERT_FALSE(rows) << c.result.dump();
        EXPECT_EQ(rows.error().text(), prefix + c.detail + suffix);
    }
}

// Mixes kept, skipped and filtered tabs in one answer. Only two survive, in the order the answer
// gave them.
TEST(StandardTabRead, KeepsOnlyStandardTabNames) {
    // A TabDefinition record with a fixed DurableId; only Name and IsCustom vary.
    auto tab = [](Json name, Json custom) {
        return Json{{"DurableId", "x"}, {"Name", std::move(name)}, {"IsCustom", std::move(custom)}};
    };
    auto answer = [](Json records) {
        return Json{{"status", 0}, {"result", {{"records", std::move(records)}}}};
    };
    // tab(nullptr, true) shows that a custom record is skipped before its Name is checked, so a
    // null Name is no error there.
    auto rows = read_standard_tabs(answer(
        Json::array({tab("standard-Account", false), tab(nullptr, true), tab("standard-", false),
                     tab("standard-1Tab", false), tab("standard-Bad Name", false),
                     tab("custom-X", false), tab("standard-Work_Order2", false)})));
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(*rows,
              (std::vector<ComponentSummary>{
                  {"standard-Account", "standard-Account", ComponentOrigin::StandardTab},
                  {"standard-Work_Order2", "standard-Work_Order2", ComponentOrigin::StandardTab}}));

    const std::string prefix =
        "Salesforce CLI standard tab query command returned an invalid response: ";
    const std::string suffix =
        ". Verify the selected Salesforce org is authenticated and retry component loading.";
    struct Case {
        Json answer;
        std::string detail;
    } cases[] = {
        {Json{{"status", 0}, {"result", Json::array()}},
         "result.records is missing or is not an array"},
        {answer(Json::array({1})), "result.records[0] entry is not an object"},
        {answer(Json::array({tab("standard-A", "false")})),
         "result.records[0].IsCustom must be a boolean"},
        {answer(Json::array({Json{{"Name", "standard-A"}}})),
         "result.records[0].IsCustom must be a boolean"},
        {answer(Json::array({tab("", false)})), "result.records[0].Name must be non-blank text"},
    };
    // The first case gives `result` as an array, so it has no records member. The string "false"
    // is refused where IsCustom must be a boolean.
    for (const auto& c : cases) {
        auto failed = read_standard_tabs(c.answer);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), prefix + c.detail + suffix);
    }
}

TEST(SignedInProfileQuery, EscapesTheUserName) {
    EXPECT_EQ(signed_in_profile_query("o'brien\\x@example.com"),
              "SELECT ProfileId FROM User WHERE Username = 'o\\'brien\\\\x@example.com' LIMIT 1");
}

// Adds an `sf org list` answer builder to the shared fixture.
class MetadataListingCli : public CatalogueFixture {
protected:
    // A status-0 org list with one non-scratch org, enough for list_profiles to map an alias to a
    // user name.
    static Json org_list(std::string alias, std::string username) {
        return Json{
            {"status", 0},
            {"result",
             {{"nonScratchOrgs",
               Json::array({Json{{"alias", alias}, {"username", username}, {"orgId", "00D"}}})}}}};
    }
};

// CustomTab runs both the listing and the tab query, then sorts the merged rows.
TEST_F(MetadataListingCli, CustomTabsAddStandardTabsAndSortTogether) {
    sf.answer(with_json({"org", "list", "metadata", "--metadata-type", "CustomTab", "--target-org",
                         "dev"}),
              listing(Json::array({metadata_listing_entry("Zeta__c"),
                                   metadata_listing_entry("Invoice__c"),
                                   metadata_listing_entry("standard-Account")})));
    sf.answer(
        with_json(
            {"data", "query", "--query", std::string(kStandardTabQuery), "--target-org", "dev"}),
        Json{{"status", 0},
             {"result",
              {{"records", Json::array({Json{{"Name", "standard-Account"}, {"IsCustom", false}},
                                        Json{{"Name", "standard-Case"}, {"IsCustom", false}}})}}}});
    auto rows = list_metadata_components(gateway, kCatalogueTimeout, "CustomTab", "dev", never);
    ASSERT_TRUE(rows) << rows.error().text();
    std::vector<std::string> names;
    for (const auto& row : *rows) {
        names.push_back(row.api_name);
    }
    // Uppercase names sort first, and the listed "standard-Account" sits beside the queried one.
    // The duplicate is kept, not merged.
    EXPECT_EQ(names, (std::vector<std::string>{"Invoice__c", "Zeta__c", "standard-Account",
                                               "standard-Account", "standard-Case"}));
    // Exactly two commands run: the listing and the TabDefinition query.
    EXPECT_EQ(sf.calls().size(), 2u);
}

TEST_F(MetadataListingCli, TabQueryFailureFailsTheWholeListing) {
    sf.answer(with_json({"org", "list", "metadata", "--metadata-type", "CustomTab", "--target-org",
                         "dev"}),
              listing(Json::array({metadata_listing_entry("Invoice__c")})));
    sf.answer(with_json({"data", "query", "--query", std::string(kStandardTabQuery), "--target-org",
                         "dev"}),
              testing::sf_failure("INVALID_TYPE", "sObject type 'TabDefinition' is not supported",
                                  1, "DataSoqlQuery"),
              1);
    // The listing itself succeeds, yet the tab query's exit code 1 turns the whole call into an
    // error named after the standard tab query.
    auto rows = list_metadata_components(gateway, kCatalogueTimeout, "CustomTab", "dev", never);
    ASSERT_FALSE(rows);
    EXPECT_THAT(
        rows.error().text(),
        ::testing::StartsWith("Salesforce CLI standard tab query command failed (exit code 1"));
}

// The User query answers with an 18-character ProfileId, while the listing ids have 15 characters.
TEST_F(MetadataListingCli, ProfileOfTheSignedInUserMatchesOnFifteenCharacters) {
    sf.answer(with_json({"org", "list", "--skip-connection-status"}),
              org_list("dev", "o'neil@example.com"));
    sf.answer(
        with_json({"data", "query", "--query",
                   "SELECT ProfileId FROM User WHERE Username = 'o\\'neil@example.com' LIMIT 1",
                   "--target-org", "dev"}),
        Json{{"status", 0},
             {"result", {{"records", Json::array({Json{{"ProfileId", "00e000000000001AAA"}}})}}}});
    // The first entry has a different id and the second a numeric fullName, so both are skipped
    // before "Admin" matches.
    sf.answer(
        with_json({"org", "list", "metadata", "--metadata-type", "Profile", "--target-org", "dev"}),
        listing(Json::array({Json{{"fullName", "Other"}, {"id", "00e000000000002"}},
                             Json{{"fullName", 5}, {"id", "00e000000000001"}},
                             Json{{"fullName", "Admin"}, {"id", "00e000000000001"}}})));
    auto profile = list_profiles(gateway, kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(profile) << profile.error().text();
    EXPECT_EQ(*profile, "Admin");
    // Three commands run in order: the org list, the User query, then the Profile listing.
    EXPECT_EQ(sf.calls().size(), 3u);
}

TEST_F(MetadataListingCli, ProfileOfAnUnknownAliasIsNoneWithoutFurtherCalls) {
    sf.answer(with_json({"org", "list", "--skip-connection-status"}), org_list("dev", "u@x"));
    // "prod" is not in the org list, so the call stops after its first command.
    auto profile = list_profiles(gateway, kCatalogueTimeout, "prod", never);
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, std::nullopt);
    EXPECT_EQ(sf.calls().size(), 1u);
}

TEST_F(MetadataListingCli, ProfileNameWithPercentIsNone) {
    sf.answer(with_json({"org", "list", "--skip-connection-status"}), org_list("dev", "u@x"));
    // The data query answer is given as a prefix rule, so it matches any `sf data query` whatever
    // its query text.
    sf.add_rule(Json{
        {"args_prefix", Json::array({"data", "query"})},
        {"json",
         Json{{"status", 0},
              {"result", {{"records", Json::array({Json{{"ProfileId", "00e000000000001"}}})}}}}}});
    // The listed id has 18 characters and still matches the 15-character ProfileId; the '%' in the
    // matched name then gives none.
    sf.answer(
        with_json({"org", "list", "metadata", "--metadata-type", "Profile", "--target-org", "dev"}),
        listing(
            Json::array({Json{{"fullName", "Custom%3A Admin"}, {"id", "00e000000000001XYZ"}}})));
    auto profile = list_profiles(gateway, kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, std::nullopt);
}

} // namespace
} // namespace wrenfold
