/*
 * Tests for the catalogue. The parsing tests feed JSON straight to the parsers and check each
 * failure's kind and exact message. The listing tests go through the fixture's scripted `sf`. That
 * program is answered per argument list, and the tests check the commands it receives, their order
 * and count, retries, cancellation and the final order of the list. The helpers below build rows
 * and listings in the shape the CLI prints, so the parsers see realistic input.
 */
#include "deployment/permission_transfer/fls_catalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "abort.h"
#include "support/catalogue_fixture.h"
#include "support/git_repository.h"

namespace wrenfold {
namespace {

using Json = nlohmann::ordered_json;
using FlsCatalogKind = PermissionCatalogError::Kind;
using testing::CancelWhen;
using testing::sf_failure;
using testing::sf_success;

// A row of the PermissionSet query as the real CLI prints it.
Json permission_set_row(std::string id, std::string name, Json prefix = nullptr,
                        Json license = nullptr, std::string label = "") {
    // A non-profile row: IsOwnedByProfile is false and Profile is null. A blank `label` falls back
    // to `name`, so "Label" is never blank unless a test overwrites it afterwards.
    return Json{
        {"attributes",
         {{"type", "PermissionSet"}, {"url", "/services/data/v65.0/sobjects/PermissionSet/" + id}}},
        {"Id", id},
        {"Name", name},
        {"NamespacePrefix", std::move(prefix)},
        {"IsOwnedByProfile", false},
        {"ProfileId", nullptr},
        {"Label", label.empty() ? name : label},
        {"Profile", nullptr},
        {"License", std::move(license)}};
}

// A profile-owned row whose record Name is not the profile name. For id "0PS000000000002AAA",
// substr(3, 4) is "0000", so Name is "X00ex0000000000". Tests that expect "Custom Admin" or
// "Admin" therefore show that the parsed name comes from Profile.Name. Label is null and the
// licence is a UserLicense named "Salesforce".
Json profile_row(std::string id, std::string profile_id, std::string profile_name) {
    return Json{
        {"attributes",
         {{"type", "PermissionSet"}, {"url", "/services/data/v65.0/sobjects/PermissionSet/" + id}}},
        {"Id", id},
        {"Name", "X00ex000000" + id.substr(3, 4)},
        {"NamespacePrefix", nullptr},
        {"IsOwnedByProfile", true},
        {"ProfileId", std::move(profile_id)},
        {"Label", nullptr},
        {"Profile", {{"attributes", {{"type", "Profile"}}}, {"Name", profile_name}}},
        {"License", {{"attributes", {{"type", "UserLicense"}}}, {"Name", "Salesforce"}}}};
}

// totalSize is set to the real record count and done to true, so the answer passes the
// completeness checks that the parsing test breaks case by case.
Json query_answer(Json records) {
    const std::size_t count = records.size();
    return sf_success(Json{{"records", std::move(records)}, {"totalSize", count}, {"done", true}});
}

// The file name follows the type. For example, ("Profile", "Admin", …) gives
// "profiles/Admin.profile", and any other type gives "permissionsets/<name>.permissionset".
Json inventory_entry(std::string type, std::string full_name, std::string id) {
    return Json{{"createdById", "005000000000001AAA"},
                {"fileName", (type == "Profile" ? "profiles/" : "permissionsets/") + full_name +
                                 (type == "Profile" ? ".profile" : ".permissionset")},
                {"fullName", full_name},
                {"id", id},
                {"manageableState", "unmanaged"},
                {"type", type}};
}

// Answers on `sf` are matched by argument list, so these helpers must build exactly the argv the
// catalogue runs, or a call finds no answer.
class FlsCatalog : public testing::CatalogueFixture {
protected:
    // The container query passes the SOQL constant verbatim as one argument, and the alias as
    // another.
    std::vector<std::string> container_query(std::string alias = "dev") {
        return with_json({"data", "query", "--query", std::string(kPermissionContainerSoql),
                          "--target-org", std::move(alias)});
    }
    std::vector<std::string> inventory_query(std::string type, std::string alias = "dev") {
        return with_json({"org", "list", "metadata", "--metadata-type", std::move(type),
                          "--target-org", std::move(alias)});
    }
    // Both metadata listings must be answered whenever the container query returns rows, because
    // the listing runs them in turn (PermissionSet first, then Profile).
    void answer_inventories(Json permission_sets, Json profiles) {
        sf.answer(inventory_query("PermissionSet"), sf_success(std::move(permission_sets)));
        sf.answer(inventory_query("Profile"), sf_success(std::move(profiles)));
    }
};

// Incompleteness messages name the query through the label's singular word
// ("permission-container"). The structural messages do not mention the label.
TEST(FlsCatalogParsing, QueryAnswersMustBeCompleteAndWellFormed) {
    const Json rows = Json::array({Json{{"Id", "a"}}, Json{{"Id", "b"}}, Json{{"Id", "c"}}});
    // Top-level warnings default to an empty array. A case has to supply them, or put them under
    // result, to trip the warning check.
    const auto answer = [](Json result, Json warnings = Json::array()) {
        return Json{
            {"status", 0}, {"result", std::move(result)}, {"warnings", std::move(warnings)}};
    };
    struct Case {
        std::string name;
        Json answer;
        FlsCatalogKind kind;
        std::string text;
    };
    // Not done, fewer records than totalSize (3 rows against 4), and warnings at either level all
    // share one Incomplete text. Malformed done or totalSize is also Incomplete, while a missing
    // result, missing records or non-object records are Invalid. totalSize must be a non-negative
    // JSON integer, so 3.0 fails even though it equals the count.
    const std::vector<Case> cases = {
        {"not done", answer({{"records", rows}, {"totalSize", 3}, {"done", false}}),
         FlsCatalogKind::Incomplete,
         "Salesforce permission-container query result is incomplete or truncated"},
        {"short of the total", answer({{"records", rows}, {"totalSize", 4}, {"done", true}}),
         FlsCatalogKind::Incomplete,
         "Salesforce permission-container query result is incomplete or truncated"},
        {"warnings under result",
         answer({{"records", rows}, {"totalSize", 3}, {"done", true}, {"warnings", {"w"}}}),
         FlsCatalogKind::Incomplete,
         "Salesforce permission-container query result is incomplete or truncated"},
        {"warnings of the answer",
         answer({{"records", rows}, {"totalSize", 3}, {"done", true}}, {"deprecated"}),
         FlsCatalogKind::Incomplete,
         "Salesforce permission-container query result is incomplete or truncated"},
        {"warnings not an array",
         answer({{"records", rows}, {"totalSize", 3}, {"done", true}}, "w"),
         FlsCatalogKind::Incomplete, "Salesforce query response has malformed warnings"},
        {"no result", Json{{"status", 0}}, FlsCatalogKind::Invalid,
         "Salesforce query response has no result object"},
        {"result not an object", answer(Json::array()), FlsCatalogKind::Invalid,
         "Salesforce query response has no result object"},
        {"no records", answer({{"totalSize", 0}, {"done", true}}), FlsCatalogKind::Invalid,
         "Salesforce query response has no result.records"},
        {"records of strings", answer({{"records", {"x"}}, {"totalSize", 1}, {"done", true}}),
         FlsCatalogKind::Invalid, "Salesforce query returned a non-object record"},
        {"records a number", answer({{"records", 3}, {"totalSize", 1}, {"done", true}}),
         FlsCatalogKind::Invalid, "Salesforce query returned invalid result.records"},
        {"done a string", answer({{"records", rows}, {"totalSize", 3}, {"done", "true"}}),
         FlsCatalogKind::Incomplete, "Salesforce query response has no valid result.done"},
        {"negative total", answer({{"records", rows}, {"totalSize", -3}, {"done", true}}),
         FlsCatalogKind::Incomplete, "Salesforce query response has no valid result.totalSize"},
        {"fractional total", answer({{"records", rows}, {"totalSize", 3.0}, {"done", true}}),
         FlsCatalogKind::Incomplete, "Salesforce query response has no valid result.totalSize"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_query_records(c.answer, kPermissionContainerQueryLabel);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), (PermissionCatalogError{c.kind, c.text})) << c.name;
    }

    // On success the pointers point into `complete` in answer order, so the third one is the row
    // with Id "c".
    const Json complete = answer({{"records", rows}, {"totalSize", 3}, {"done", true}});
    auto listed = parse_query_records(complete, kLicenseQueryLabel);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[2]->at("Id"), "c");
    // A lone record object is a list of one.
    const Json lone = answer({{"records", Json{{"Id", "z"}}}, {"totalSize", 1}, {"done", true}});
    // A records member that is one object rather than an array is taken as a list holding just
    // that object.
    auto single = parse_query_records(lone, kLicenseQueryLabel);
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0]->at("Id"), "z");
}

// The Id rules, as these cases show: 15 characters ("0PS000000000001") and 18 characters (the
// profile rows' "0PS…AAA") pass, but 16 characters fail. A "005…" Id fails, and so does a
// non-alphanumeric one. All of these failures are Invalid.
TEST(FlsCatalogParsing, PermissionSetRecordsAreCheckedFieldByField) {
    const std::string id = "0PS000000000001";
    // A discarded JSON value is used as a marker meaning "erase this key", so a case can test a
    // missing member as well as a wrong value.
    const auto with = [&](std::string key, Json value) {
        Json row = permission_set_row(id, "Sales");
        if (value.is_discarded()) {
            row.erase(key);
        } else {
            row[key] = std::move(value);
        }
        return row;
    };
    const Json removed = Json(Json::value_t::discarded);
    struct Case {
        std::string name;
        Json record;
        std::string text;
    };
    // A missing NamespacePrefix member and a numeric one fail with different messages. A null
    // prefix (the row's default) is accepted.
    const std::vector<Case> cases = {
        {"16-character Id", with("Id", "0PS0000000000016"), "PermissionSet record has no valid Id"},
        {"Id of another object", with("Id", "005000000000001"),
         "PermissionSet record has no valid Id"},
        {"Id with a symbol", with("Id", "0PS00000000000-"), "PermissionSet record has no valid Id"},
        {"no Id", with("Id", removed), "PermissionSet record has no valid Id"},
        {"owner flag as text", with("IsOwnedByProfile", "false"),
         "Salesforce record has no valid IsOwnedByProfile boolean"},
        {"blank Name", with("Name", "  "), "PermissionSet record has no Name"},
        {"no NamespacePrefix member", with("NamespacePrefix", removed),
         "Salesforce record has no NamespacePrefix field"},
        {"numeric NamespacePrefix", with("NamespacePrefix", 7),
         "Salesforce record has invalid NamespacePrefix text"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_permission_set_record(c.record);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), (PermissionCatalogError{FlsCatalogKind::Invalid, c.text}))
            << c.name;
    }

    // A profile-owned row is held to extra rules. It needs a Profile object whose Name is
    // non-null, even though its own Name is present.
    Json owned = profile_row("0PS000000000002AAA", "00e000000000001AAA", " Custom Admin ");
    owned.erase("Profile");
    EXPECT_EQ(parse_permission_set_record(owned).error().message,
              "Profile-owned PermissionSet record has no Profile relationship");
    owned["Profile"] = Json{{"Name", nullptr}};
    EXPECT_EQ(parse_permission_set_record(owned).error().message,
              "Profile-owned PermissionSet record has no Profile.Name");

    // ProfileId and Profile.Name are trimmed. The name, and the label (since Label is null),
    // become the profile's name, and container_id becomes the profile id rather than the row id.
    auto profile = parse_permission_set_record(
        profile_row("0PS000000000002AAA", " 00e000000000001AAA ", " Custom Admin "));
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile,
              (PermissionSetRecord{"0PS000000000002AAA", "Custom Admin", "00e000000000001AAA",
                                   "Custom Admin", std::nullopt, "Salesforce", true}));

    // A blank prefix is none; the licence's DeveloperName wins over its Name.
    auto set = parse_permission_set_record(permission_set_row(
        " " + id + " ", "Sales", "  ", {{"DeveloperName", " SalesUser "}, {"Name", "Other"}}, ""));
    ASSERT_TRUE(set);
    // For a plain permission set, container_id is its own trimmed Id. The prefix "  " is blank, so
    // it becomes nullopt.
    EXPECT_EQ(*set,
              (PermissionSetRecord{id, "Sales", id, "Sales", std::nullopt, "SalesUser", false}));
    // A blank Label on a non-profile row becomes nullopt instead of falling back to the name. A
    // blank DeveloperName lets the licence's Name ("N") through.
    Json unlabelled =
        permission_set_row(id, "Sales", "xyz", {{"DeveloperName", ""}, {"Name", "N"}});
    unlabelled["Label"] = "   ";
    auto bare = parse_permission_set_record(unlabelled);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->label, std::nullopt);
    EXPECT_EQ(bare->namespace_prefix, "xyz");
    EXPECT_EQ(bare->license, "N");
}

// Ids are keyed in their 15-character form, so the 18-character "00e000000000001AAA" is found
// under "00e000000000001". Entries without an id still count in `names` (three names but two ids).
// Full names are kept as listed, with "%3A" not decoded.
TEST(FlsCatalogParsing, InventoriesListTheRetrievableNamesOfOneKind) {
    const Json listed = Json::array({
        inventory_entry("Profile", "Admin", "00e000000000001AAA"),
        inventory_entry("Profile", "Custom%3A Sales", "00e000000000002"),
        Json{{"fullName", "NoId"}, {"type", "Profile"}},
    });
    auto inventory =
        parse_container_inventory(sf_success(listed), PermissionContainerKind::Profile);
    ASSERT_TRUE(inventory) << inventory.error().message;
    EXPECT_EQ(inventory->names_by_id.at("00e000000000001"), "Admin");
    EXPECT_EQ(inventory->names_by_id.at("00e000000000002"), "Custom%3A Sales");
    EXPECT_EQ(inventory->names_by_id.size(), 2u);
    EXPECT_EQ(inventory->names.size(), 3u);

    struct Case {
        std::string name;
        Json answer;
        FlsCatalogKind kind;
        std::string text;
    };
    // For inventories, a missing warnings member is itself Incomplete. Query answers have no such
    // rule in these tests.
    Json no_warnings = sf_success(listed);
    no_warnings.erase("warnings");
    // Only one warning is tolerated: "No metadata found" for the kind requested, on an empty
    // result. The same text naming another type ("ProfileX") fails, and so does any warning when
    // entries are present.
    const std::vector<Case> cases = {
        {"no warnings member", no_warnings, FlsCatalogKind::Incomplete,
         "Salesforce Profile metadata inventory has no warnings array"},
        {"warnings not an array", sf_success(listed, "w"), FlsCatalogKind::Incomplete,
         "Salesforce query response has malformed warnings"},
        {"a warning", sf_success(listed, {"Some entries were skipped."}),
         FlsCatalogKind::Incomplete, "Salesforce Profile metadata inventory contains warnings"},
        // The empty-listing warning of another type is still a warning.
        {"empty with another type's warning",
         sf_success(Json::array(), {"No metadata found for type: ProfileX in org: a@b.c."}),
         FlsCatalogKind::Incomplete, "Salesforce Profile metadata inventory contains warnings"},
        {"result an object", sf_success(Json::object()), FlsCatalogKind::Invalid,
         "Salesforce Profile metadata inventory has no result array"},
        {"element a string", sf_success({"Admin"}), FlsCatalogKind::Invalid,
         "Salesforce Profile inventory returned a non-object"},
        {"no type", sf_success(Json::array({Json{{"fullName", "Admin"}}})), FlsCatalogKind::Invalid,
         "Profile inventory record has no valid type"},
        {"other type", sf_success(Json::array({inventory_entry("PermissionSet", "Admin", "0PS")})),
         FlsCatalogKind::Invalid,
         "Salesforce Profile inventory returned a different metadata type"},
        {"blank fullName", sf_success(Json::array({Json{{"fullName", " "}, {"type", "Profile"}}})),
         FlsCatalogKind::Invalid, "Profile inventory record has no valid fullName"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_container_inventory(c.answer, PermissionContainerKind::Profile);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), (PermissionCatalogError{c.kind, c.text})) << c.name;
    }

    // The real CLI's answer for a type the org has none of: an empty array and one warning.
    auto empty = parse_container_inventory(
        sf_success(Json::array(), {"No metadata found for type: PermissionSet in org: a@b.c."}),
        PermissionContainerKind::PermissionSet);
    // This is the tolerated case: an empty array plus the no-metadata warning for PermissionSet
    // gives an empty inventory, not an error.
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->names.empty());
}

// Runs of CR, LF and tab collapse to one space and the ends are trimmed. So "\r\n\t" between words
// becomes one space and an all-whitespace text becomes "".
TEST(FlsCatalogParsing, CliTextsAreCleanedForMessages) {
    EXPECT_EQ(sanitize_catalog_error_text("  first line\r\n\tsecond\t\tthird \n"),
              "first line second third");
    // Inside a JSON string value, only the value after "accessToken=" is replaced, up to the ";".
    // The rest of the text stays readable.
    EXPECT_EQ(sanitize_catalog_error_text(R"({"message":"bad accessToken=abc123; retry"})"),
              R"({"message":"bad accessToken=[REDACTED]; retry"})");
    // Key matching ignores case and tolerates spaces around a colon, so "REFRESHTOKEN : xyz" loses
    // "xyz".
    EXPECT_EQ(sanitize_catalog_error_text("REFRESHTOKEN : xyz,rest").find("xyz"),
              std::string::npos);
    const std::string long_text(2500, 'e');
    // A 2500-character text is cut to its first 2000 characters.
    EXPECT_EQ(sanitize_catalog_error_text(long_text), std::string(2000, 'e'));
    EXPECT_EQ(sanitize_catalog_error_text(" \r\n\t "), "");
}

// API names come from the metadata listings. A container is matched by id first, then by name, and
// a row matched by neither keeps its record name and is marked with false in the last field. For
// example, the profile row named "System Administrator" with profile id 00e…001 takes "Admin" from
// the profile listing. The "Sales" profile's id (…009) is not listed, but its name is.
TEST_F(FlsCatalog, ContainersTakeTheirRetrievableNamesFromTheMetadataListing) {
    sf.answer(container_query(),
              query_answer(Json::array({
                  permission_set_row("0PS000000000003AAA", "sales_ops", nullptr,
                                     {{"DeveloperName", "SalesforceCPQ"}}, "Sales Ops"),
                  profile_row("0PS000000000002AAA", "00e000000000001AAA", "System Administrator"),
                  permission_set_row("0PS000000000001AAA", "Unlisted"),
                  permission_set_row("0PS000000000004AAA", "ByName", "xyz"),
                  profile_row("0PS000000000005AAA", "00e000000000009AAA", "Sales"),
              })));
    answer_inventories(
        Json::array({inventory_entry("PermissionSet", "sales_ops", "0PS000000000003AAA"),
                     inventory_entry("PermissionSet", "xyz__ByName", "0PS0000000000XX"),
                     inventory_entry("PermissionSet", "ByName", "")}),
        Json::array({inventory_entry("Profile", "Admin", "00e000000000001AAA"),
                     inventory_entry("Profile", "Sales", "00e000000000777AAA")}));

    auto containers = list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(containers) << containers.error().message;
    // Each entry carries the PermissionSet row's id, even for profiles, together with the
    // profile's name as label and the licence. The order follows the display rule on API names:
    // admin, byname, sales, sales_ops, unlisted.
    const std::vector<PermissionContainerEntry> expected = {
        // The profile's metadata name differs from its record name: listed by its id.
        {"0PS000000000002AAA", "Admin", "System Administrator", std::nullopt, "Salesforce",
         PermissionContainerKind::Profile, true},
        // Not listed by id, listed by name.
        {"0PS000000000004AAA", "ByName", "ByName", "xyz", std::nullopt,
         PermissionContainerKind::PermissionSet, true},
        {"0PS000000000005AAA", "Sales", "Sales", std::nullopt, "Salesforce",
         PermissionContainerKind::Profile, true},
        {"0PS000000000003AAA", "sales_ops", "Sales Ops", std::nullopt, "SalesforceCPQ",
         PermissionContainerKind::PermissionSet, true},
        // Listed by neither: its own name, not retrievable.
        {"0PS000000000001AAA", "Unlisted", "Unlisted", std::nullopt, std::nullopt,
         PermissionContainerKind::PermissionSet, false},
    };
    EXPECT_EQ(*containers, expected);

    // Exactly three commands run: the container query, then the PermissionSet listing, then the
    // Profile listing.
    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, container_query());
    EXPECT_EQ(calls[1].argv, inventory_query("PermissionSet"));
    EXPECT_EQ(calls[2].argv, inventory_query("Profile"));
}

// Both listings are empty, so every API name is its record or profile name. The digit at index 14
// of each id (for example '7' in "0PS000000000007AAA") tags the entries.
TEST_F(FlsCatalog, DisplayOrderIgnoresCaseFirstThenBytesKindAndId) {
    sf.answer(container_query(), query_answer(Json::array({
                                     permission_set_row("0PS000000000003AAA", "b"),
                                     permission_set_row("0PS000000000002AAA", "B"),
                                     profile_row("0PS000000000009AAA", "00e000000000001AAA", "a"),
                                     permission_set_row("0PS000000000008AAA", "a"),
                                     permission_set_row("0PS000000000007AAA", "a"),
                                 })));
    answer_inventories(Json::array(), Json::array());
    auto containers = list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(containers) << containers.error().message;
    std::vector<std::string> order;
    for (const auto& entry : *containers) {
        order.push_back(entry.api_name + "/" + entry.id.substr(14, 1));
    }
    // The three "a" entries tie when case is ignored and when compared exactly. The two permission
    // sets (7, 8) come before the profile (9), and ids order the pair. "B" then "b" shows that
    // exact byte order breaks a case-insensitive tie.
    EXPECT_EQ(order, (std::vector<std::string>{"a/7", "a/8", "a/9", "B/2", "b/3"}));
    EXPECT_EQ((*containers)[2].kind, PermissionContainerKind::Profile);
}

// Runs through the interface object. The alias "other org" reaches the CLI as one argument with
// its space intact. No rows means no metadata listing is run.
TEST_F(FlsCatalog, AnOrgWithoutContainersRunsNoMetadataListing) {
    sf.answer(container_query("other org"), query_answer(Json::array()));
    const CliPermissionContainerCatalog catalog(
        std::make_shared<CliGateway>(sf.program().string(), std::make_shared<ProcessRunner>(),
                                     nullptr, nullptr),
        testing::kCatalogueTimeout);
    const PermissionContainerCatalog& containers_of = catalog;
    auto containers = containers_of.list_permission_containers("other org", never);
    ASSERT_TRUE(containers) << containers.error().message;
    EXPECT_TRUE(containers->empty());
    ASSERT_EQ(sf.calls().size(), 1u);
    EXPECT_EQ(sf.calls()[0].argv, container_query("other org"));
}

// The 16-character Id fails the whole listing even though the row before it is good. Only one call
// is made, so records are checked before any metadata listing runs.
TEST_F(FlsCatalog, OneBadRecordOrInventoryFailsTheWholeListing) {
    sf.answer(container_query(),
              query_answer(Json::array({permission_set_row("0PS000000000001AAA", "Good"),
                                        permission_set_row("0PS0000000000016", "Bad")})));
    auto bad_record = list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_FALSE(bad_record);
    EXPECT_EQ(bad_record.error(), (PermissionCatalogError{FlsCatalogKind::Invalid,
                                                          "PermissionSet record has no valid Id"}));
    EXPECT_EQ(sf.calls().size(), 1u);
}

// The failed rule matches once ("times" 1), so the retry reaches the successful answer. That makes
// two calls and a success.
TEST_F(FlsCatalog, AFailedAnswerIsTriedOnceMore) {
    sf.add_rule({{"args", container_query()},
                 {"times", 1},
                 {"json", {{"status", 1}, {"result", nullptr}}},
                 {"exit", 1}});
    sf.answer(container_query(), query_answer(Json::array()));
    auto second = list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(sf.calls().size(), 2u);
}

// A failed answer is retried once too, hence two calls. The message joins "Salesforce
// permission-container query failed." with the CLI's detail name.
TEST_F(FlsCatalog, FailuresNameTheCommandAndTheCliDetail) {
    // The real CLI's expired-session answer: its first detail member is the error's name.
    sf.add_rule({{"args", container_query()}, {"sf_error", "expired_session"}});
    auto expired = list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error(),
              (PermissionCatalogError{FlsCatalogKind::CommandFailed,
                                      "Salesforce permission-container query failed. "
                                      "INVALID_SESSION_ID"}));
    EXPECT_EQ(sf.calls().size(), 2u);
}

// Output that is not JSON is retried, and the failure then quotes standard error. The quote has
// the secret after "clientSecret=" hidden and the line breaks flattened, as in the cleaning test.
TEST_F(FlsCatalog, NoJsonIsRetriedAndQuotesStandardErrorCleaned) {
    sf.add_rule({{"args", container_query()},
                 {"stdout", "Warning: something\n"},
                 {"stderr", "line one\n\tclientSecret=hunter2 line two\n"},
                 {"exit", 1}});
    auto failed = list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FlsCatalogKind::CommandFailed);
    EXPECT_EQ(failed.error().message.rfind(
                  "Salesforce CLI returned an invalid permission-container query response. line "
                  "one ",
                  0),
              0u)
        << failed.error().message;
    EXPECT_EQ(failed.error().message.find("hunter2"), std::string::npos);
    EXPECT_EQ(failed.error().message.find('\n'), std::string::npos);
    EXPECT_EQ(sf.calls().size(), 2u);
}

// Failing to start the process ends the listing after one command, with no second attempt. The
// runner's start error is appended to the message.
TEST(FlsCatalogProcess, AProcessThatCannotStartIsNotRetried) {
    auto runner =
        std::make_shared<git::testing::ScriptedCommandRunner>(git::testing::start_failure());
    const CliGateway gateway("sf", runner, nullptr, nullptr);
    auto failed =
        list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", NeverCancelled{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              (PermissionCatalogError{FlsCatalogKind::CommandFailed,
                                      "Could not query Salesforce permission containers. Could "
                                      "not start process: No such file or directory"}));
    EXPECT_EQ(runner->commands().size(), 1u);
}

// Cancellation is checked before the first command, so no calls are made. It is checked again
// after a failed attempt and before the retry: `after_first` turns true once one call exists, so
// exactly one call runs.
TEST_F(FlsCatalog, CancellationIsAskedBeforeTheFirstCommandAndBetweenAttempts) {
    const CancelWhen at_once([] { return true; });
    auto before = list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", at_once);
    ASSERT_FALSE(before);
    EXPECT_TRUE(before.error().cancelled());
    EXPECT_TRUE(sf.calls().empty());

    sf.add_rule({{"args", container_query()}, {"stdout", "not json"}, {"exit", 1}});
    const CancelWhen after_first([&] { return !sf.calls().empty(); });
    auto between =
        list_permission_containers(gateway, testing::kCatalogueTimeout, "dev", after_first);
    ASSERT_FALSE(between);
    EXPECT_EQ(between.error(), PermissionCatalogError::cancelled_error());
    EXPECT_EQ(sf.calls().size(), 1u);

    // A blank alias is treated as a broken precondition and aborts. The two other listings instead
    // return a CommandFailed error for it.
    EXPECT_THROW((void)list_permission_containers(gateway, testing::kCatalogueTimeout, "  ", never),
                 Abort);
}

// "Sales" with prefix "xyz" and a row already named "xyz__Sales" give one name. The profile row is
// left out. Byte order puts "Alpha" before "alpha". Only the container query runs, without
// metadata listings.
TEST_F(FlsCatalog, PermissionSetNamesCarryTheirPrefixAndComeOnce) {
    sf.answer(container_query(),
              query_answer(Json::array({
                  permission_set_row("0PS000000000001AAA", "Sales", "xyz"),
                  permission_set_row("0PS000000000002AAA", "xyz__Sales"),
                  permission_set_row("0PS000000000003AAA", "Alpha"),
                  profile_row("0PS000000000004AAA", "00e000000000001AAA", "Admin"),
                  permission_set_row("0PS000000000005AAA", "alpha"),
              })));
    auto names = list_org_permission_sets(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, (std::vector<std::string>{"Alpha", "alpha", "xyz__Sales"}));
    EXPECT_EQ(sf.calls().size(), 1u);

    // An alias of spaces counts as blank and is reported as an error value, not an abort.
    auto blank = list_org_permission_sets(gateway, testing::kCatalogueTimeout, " ", never);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(),
              (PermissionCatalogError{
                  FlsCatalogKind::CommandFailed,
                  "The target org username is empty, so its Permission Sets cannot be listed."}));
}

class FlsLicenses : public FlsCatalog {
protected:
    std::vector<std::string> license_query(std::string_view soql) {
        return with_json({"data", "query", "--query", std::string(soql), "--target-org", "dev"});
    }
    // Each record carries only the one name field, because the two licence queries read different
    // fields (DeveloperName for permission set licences, Name for user licences).
    static Json names(std::string field, std::vector<std::string> values) {
        Json records = Json::array();
        for (auto& value : values) {
            records.push_back(Json{{"attributes", {{"type", "License"}}}, {field, value}});
        }
        return query_answer(std::move(records));
    }
};

// Names are trimmed before they are merged, so " Shared " and "Shared" from the two queries give
// one element. Permission set licences are queried before user licences.
TEST_F(FlsLicenses, BothLicenceKindsMakeOneSet) {
    sf.answer(license_query(kPermissionSetLicenseSoql),
              names("DeveloperName", {"SalesforceCPQ_CPQStandardPerm", " Shared "}));
    sf.answer(license_query(kUserLicenseSoql), names("Name", {"Salesforce", "Shared"}));
    auto listed = list_org_license_names(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed,
              (std::set<std::string>{"Salesforce", "SalesforceCPQ_CPQStandardPerm", "Shared"}));
    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, license_query(kPermissionSetLicenseSoql));
    EXPECT_EQ(calls[1].argv, license_query(kUserLicenseSoql));
}

// An empty permission set licence answer is accepted. The next test shows that an empty user
// licence answer is not.
TEST_F(FlsLicenses, AnOrgWithoutPermissionSetLicencesStillListsItsUserLicences) {
    sf.answer(license_query(kPermissionSetLicenseSoql), names("DeveloperName", {}));
    sf.answer(license_query(kUserLicenseSoql), names("Name", {"Salesforce"}));
    auto listed = list_org_license_names(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, (std::set<std::string>{"Salesforce"}));
}

// The first user licence rule answers once. The first listing gets "no records" rather than the
// nameless error, so that empty answer was not retried. The second listing then reaches the " "
// record, which fails as having no valid name.
TEST_F(FlsLicenses, EmptyUserLicencesOrNamelessRecordsFail) {
    sf.add_rule({{"args", license_query(kPermissionSetLicenseSoql)},
                 {"json", names("DeveloperName", {"A"})}});
    sf.add_rule(
        {{"args", license_query(kUserLicenseSoql)}, {"times", 1}, {"json", names("Name", {})}});
    sf.add_rule({{"args", license_query(kUserLicenseSoql)}, {"json", names("Name", {" "})}});
    auto empty = list_org_license_names(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(),
              (PermissionCatalogError{FlsCatalogKind::Invalid,
                                      "Salesforce license query returned no records"}));
    auto nameless = list_org_license_names(gateway, testing::kCatalogueTimeout, "dev", never);
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error(), (PermissionCatalogError{FlsCatalogKind::Invalid,
                                                        "License record has no valid name"}));

    // An empty alias is rejected with a message that names licences.
    auto blank = list_org_license_names(gateway, testing::kCatalogueTimeout, "", never);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message,
              "The target org username is empty, so its licenses cannot be listed.");
}

} // namespace
} // namespace wrenfold
