/*
 * Tests the describe parser on hand-built result objects, the permission-field lookup, and
 * describe_sobject against a fixture answering the describe argument list for alias dev. Expected
 * invalid-response messages are the describe context and hint wrapped around a detail, spelled out
 * in kPrefix and kSuffix. The CLI cases cover the requested object and the two places a not-found
 * code may appear. They also cover answers refused for naming another object, lacking a result,
 * having no fields, or failing for another reason.
 */
#include "cli/object_describe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using testing::CatalogueFixture;
using testing::kCatalogueTimeout;

const std::string kPrefix =
    "Salesforce CLI sobject describe command returned an invalid response: ";
const std::string kSuffix = ". Check that the org is reachable and retry.";

// A minimal valid field with a fixed label; tests add or override members on the returned object.
Json field(std::string name, std::string type = "string") {
    return Json{{"name", std::move(name)}, {"type", std::move(type)}, {"label", "Label"}};
}

// One case per default: the number 3 in referenceTo is dropped, and the text "true" for externalId
// stays false. Bare has no label and its 255.0 length reads as 0. The second Twice replaces the
// first, leaving three fields.
TEST(DescribeParse, ReadsFieldsWithDefaults) {
    Json account = field("AccountId", "reference");
    account["referenceTo"] = Json::array({"Account", 3, "Contact"});
    account["relationshipName"] = "Account";
    account["createable"] = true;
    account["externalId"] = "true";
    account["length"] = 18;
    Json bare{{"name", "Bare"}, {"type", "double"}, {"length", 255.0}};
    Json first = field("Twice");
    Json second = field("Twice", "boolean");
    auto description = parse_sobject_description(
        Json{{"name", "Asset"}, {"fields", Json::array({account, bare, first, second})}});
    ASSERT_TRUE(description) << description.error();
    EXPECT_EQ(description->name, "Asset");
    ASSERT_EQ(description->fields.size(), 3u);
    const SObjectField& reference = description->fields.at("AccountId");
    EXPECT_EQ(reference.reference_to, (std::vector<std::string>{"Account", "Contact"}));
    EXPECT_EQ(reference.relationship_name, "Account");
    EXPECT_TRUE(reference.createable);
    EXPECT_FALSE(reference.external_id);
    EXPECT_EQ(reference.length, 18);
    const SObjectField& plain = description->fields.at("Bare");
    EXPECT_EQ(plain.label, "");
    EXPECT_EQ(plain.length, 0);
    EXPECT_FALSE(plain.relationship_name);
    EXPECT_EQ(description->fields.at("Twice").type, "boolean");
}

// Each detail is the parser's bare text, without the context wrapper; a non-object field entry
// reports a missing name.
TEST(DescribeParse, NamesWhatIsMissing) {
    struct Case {
        Json result;
        std::string detail;
    } cases[] = {
        {Json{{"fields", Json::array({field("A")})}}, "field is missing a string 'name'"},
        {Json{{"name", "X"}}, "'fields' is missing or is not an array"},
        {Json{{"name", "X"}, {"fields", Json::object()}}, "'fields' is missing or is not an array"},
        {Json{{"name", "X"}, {"fields", Json::array()}}, "'fields' is empty"},
        {Json{{"name", "X"}, {"fields", Json::array({"A"})}}, "field is missing a string 'name'"},
        {Json{{"name", "X"}, {"fields", Json::array({Json{{"name", "A"}}})}},
         "field is missing a string 'type'"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_sobject_description(c.result);
        ASSERT_FALSE(parsed) << c.result.dump();
        EXPECT_EQ(parsed.error(), c.detail);
    }
    // The parser accepts an empty object name; only describe_sobject compares the name with the
    // requested one.
    EXPECT_TRUE(
        parse_sobject_description(Json{{"name", ""}, {"fields", Json::array({field("A")})}}));
}

// Only the exact prefixed name counts. ModifyAllData has no prefix in the set, and passing the
// already-prefixed name looks for PermissionsPermissionsApiEnabled.
TEST(PermissionField, LooksForThePrefixedName) {
    const std::set<std::string> fields{"PermissionsApiEnabled", "ModifyAllData"};
    EXPECT_TRUE(has_permission_field(fields, "ApiEnabled"));
    EXPECT_FALSE(has_permission_field(fields, "ModifyAllData"));
    EXPECT_FALSE(has_permission_field(fields, "PermissionsApiEnabled"));
    EXPECT_FALSE(has_permission_field({}, "ApiEnabled"));
}

class DescribeCli : public CatalogueFixture {
protected:
    // The argument list the fixture answers, with the fixture's with_json applied.
    static std::vector<std::string> describe_arguments(std::string name) {
        return with_json(
            {"sobject", "describe", "--sobject", std::move(name), "--target-org", "dev"});
    }
};

TEST_F(DescribeCli, DescribesTheRequestedObject) {
    sf.answer(describe_arguments("Product2"),
              Json{{"status", 0}, {"result", {{"name", "Product2"}, {"fields", {field("Name")}}}}});
    auto description = describe_sobject(gateway, kCatalogueTimeout, "dev", "Product2", never);
    ASSERT_TRUE(description) << description.error().text();
    ASSERT_TRUE(description->has_value());
    EXPECT_EQ((*description)->fields.count("Name"), 1u);
    // The first recorded call must carry exactly the describe arguments.
    EXPECT_EQ(sf.calls().at(0).argv, describe_arguments("Product2"));
}

// Gone and Gone2 fail with exit code 1 and carry NOT_FOUND at the top level and under
// data.errorCode, so both give no description. Odd succeeds with status 0 despite a top-level
// NOT_FOUND name and is parsed normally.
TEST_F(DescribeCli, NotFoundIsNoDescriptionOnlyForFailedAnswers) {
    Json top =
        testing::sf_failure("NOT_FOUND", "The requested resource does not exist", 1, "Describe");
    Json nested = testing::sf_failure("Error", "missing", 1, "Describe");
    nested["data"] = {{"errorCode", "NOT_FOUND"}};
    sf.answer(describe_arguments("Gone"), top, 1);
    sf.answer(describe_arguments("Gone2"), nested, 1);
    sf.answer(describe_arguments("Odd"),
              Json{{"status", 0},
                   {"name", "NOT_FOUND"},
                   {"result", {{"name", "Odd"}, {"fields", {field("A")}}}}});
    for (const char* name : {"Gone", "Gone2"}) {
        auto description = describe_sobject(gateway, kCatalogueTimeout, "dev", name, never);
        ASSERT_TRUE(description) << description.error().text();
        EXPECT_FALSE(description->has_value()) << name;
    }
    auto odd = describe_sobject(gateway, kCatalogueTimeout, "dev", "Odd", never);
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->has_value());
}

// Parse and identity failures come back wrapped in the invalid-response text. A failing command
// that is not NOT_FOUND is reported as a command failure with its exit code.
TEST_F(DescribeCli, RefusesOtherObjectsAndBadResults) {
    sf.answer(describe_arguments("account"),
              Json{{"status", 0}, {"result", {{"name", "Account"}, {"fields", {field("Name")}}}}});
    sf.answer(describe_arguments("NoResult"), Json{{"status", 0}, {"result", "x"}});
    sf.answer(describe_arguments("Empty"),
              Json{{"status", 0}, {"result", {{"name", "Empty"}, {"fields", Json::array()}}}});
    sf.answer(describe_arguments("Broken"),
              testing::sf_failure("INVALID_SESSION", "expired", 1, "D"), 1);
    struct Case {
        std::string name;
        std::string text;
    } cases[] = {
        {"account", kPrefix + "result describes a different object" + kSuffix},
        {"NoResult", kPrefix + "result is missing or is not an object" + kSuffix},
        {"Empty", kPrefix + "'fields' is empty" + kSuffix},
    };
    for (const auto& c : cases) {
        auto description = describe_sobject(gateway, kCatalogueTimeout, "dev", c.name, never);
        ASSERT_FALSE(description) << c.name;
        EXPECT_EQ(description.error().text(), c.text);
    }
    auto broken = describe_sobject(gateway, kCatalogueTimeout, "dev", "Broken", never);
    ASSERT_FALSE(broken);
    EXPECT_THAT(
        broken.error().text(),
        ::testing::StartsWith("Salesforce CLI sobject describe command failed (exit code 1"));
}

} // namespace
} // namespace wrenfold
