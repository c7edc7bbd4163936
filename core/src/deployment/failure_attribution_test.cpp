/*
 * Checks how deploy failure rows are attributed to the requested components, how coverage warnings
 * are attributed, and how a component's expected file paths are built and matched. Two local
 * helpers wrap `attribute_component_failures`. `attributed_to` turns a one-row answer into a
 * "Type:FullName" string, or "" when no component failure comes back, so each table case can state
 * its outcome as a single string. The remaining tests read the `DeployResult` variant directly to
 * check messages, ordering, the unattributed flag and rejection texts.
 */
#include "deployment/failure_attribution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// Takes the rows by value so that tests can pass a braced list of JSON objects straight in.
DeployResult attribute(std::vector<Json> rows, const DeployComponents& components) {
    return attribute_component_failures(rows, components);
}

// The one attributed component of a single-row answer, or "" when the row stayed unattributed.
std::string attributed_to(Json row, const DeployComponents& components) {
    // The single row becomes a one-element answer.
    const DeployResult result = attribute({std::move(row)}, components);
    // Any alternative other than `ComponentsFailed` yields "". A `Rejected` answer and an
    // unattributed row therefore read the same here.
    if (const auto* failed = std::get_if<DeployResult::ComponentsFailed>(&result.value)) {
        // Only the first failure is read, formatted as type, colon, full name, for example
        // "ApexClass:Foo".
        return failed->failures.at(0).type_name + ":" + failed->failures.at(0).full_name;
    }
    return "";
}

// Table-driven cases in which each row must point at one requested component or at none.
TEST(FailureAttribution, RowsIdentifyingExactlyOneRequestedComponent) {
    // The requested set overlaps on purpose so that ambiguity can be tested. "Foo" is both an
    // `ApexClass` and an `ApexPage`, and "Foo__c" sits on both Account and Contact.
    const DeployComponents requested = {{"ApexClass", "Foo"},
                                        {"LightningComponentBundle", "b"},
                                        {"CustomField", "Account.Foo__c"},
                                        {"CustomField", "Contact.Foo__c"},
                                        {"CustomObject", "Thing__c"},
                                        {"ApexPage", "Foo"},
                                        {"Profile", "Admin"}};
    struct Case {
        const char* name;
        Json row;
        std::string expected;
    };
    // The expected values show that type matching ignores letter case while full-name matching
    // does not. Backslash paths and a trailing slash still resolve. A name and a file that
    // disagree, or that fit two components, leave the row unattributed.
    const std::vector<Case> cases = {
        {"type letter case is ignored",
         {{"componentType", "apexclass"}, {"fullName", "Foo"}, {"problem", "x"}},
         "ApexClass:Foo"},
        {"full name letter case counts",
         {{"componentType", "ApexClass"}, {"fullName", "foo"}, {"problem", "x"}},
         ""},
        {"bundle file behind backslashes",
         {{"componentType", "LightningComponentBundle"},
          {"fullName", "b/b.js"},
          {"fileName", "force-app\\main\\default\\lwc\\b\\b.js"},
          {"problem", "x"}},
         "LightningComponentBundle:b"},
        {"trailing slash of a file name is dropped",
         {{"componentType", "ApexClass"}, {"fileName", "classes/Foo.cls/"}, {"problem", "x"}},
         "ApexClass:Foo"},
        {"the bundle folder alone is no file of the bundle",
         {{"componentType", "LightningComponentBundle"}, {"fileName", "lwc/b"}, {"problem", "x"}},
         ""},
        {"blank file name string",
         {{"componentType", "ApexClass"}, {"fullName", "Foo"}, {"fileName", " "}, {"problem", "x"}},
         ""},
        {"type only", {{"componentType", "ApexClass"}, {"problem", "x"}}, ""},
        {"type that is not a string", {{"componentType", 3}, {"fullName", "Foo"}}, ""},
        {"no type, a name shared by two types", {{"fullName", "Foo"}, {"problem", "x"}}, ""},
        {"no type, a file naming one of them",
         {{"fileName", "pages/Foo.page"}, {"problem", "x"}},
         "ApexPage:Foo"},
        {"no type, the shared name beside that file",
         {{"fullName", "Foo"}, {"fileName", "pages/Foo.page"}, {"problem", "x"}},
         ""},
        {"field reported against its object's file",
         {{"componentType", "CustomField"},
          {"fullName", "Account.Foo__c"},
          {"fileName", "force-app/main/default/objects/Account.object"},
          {"problem", "x"}},
         "CustomField:Account.Foo__c"},
        {"field of another object against that object's file",
         {{"componentType", "CustomField"},
          {"fullName", "Contact.Foo__c"},
          {"fileName", "objects/Account.object-meta.xml"},
          {"problem", "x"}},
         ""},
        {"object file that names no requested field",
         {{"componentType", "CustomField"}, {"fileName", "objects/Account.object"}},
         ""},
        {"a name and a file naming different components",
         {{"componentType", "CustomField"},
          {"fullName", "Account.Foo__c"},
          {"fileName", "objects/Contact/fields/Foo__c.field-meta.xml"}},
         ""},
        {"metadata file without -meta.xml",
         {{"componentType", "CustomObject"}, {"fileName", "objects/Thing__c/Thing__c.object"}},
         "CustomObject:Thing__c"},
        {"profile by file",
         {{"componentType", "Profile"}, {"fileName", "profiles/Admin.profile"}},
         "Profile:Admin"},
    };
    // The case name is streamed into the failure message so that a broken row can be identified.
    for (const Case& c : cases) {
        EXPECT_EQ(attributed_to(c.row, requested), c.expected) << c.name;
    }
}

// Several rows for one answer, then rejected and malformed answers.
TEST(FailureAttribution, MessagesAndRepeatedRows) {
    const DeployComponents requested = {{"ApexClass", "Foo"}, {"ApexClass", "Bar"}};
    // Foo fails twice with different texts, Bar fails once, and a fourth row names no requested
    // component.
    const DeployResult two = attribute(
        {{{"componentType", "ApexClass"}, {"fullName", "Foo"}, {"problem", "first\r\nproblem"}},
         {{"componentType", "ApexClass"}, {"fullName", "Bar"}, {"problem", "other"}},
         {{"componentType", "ApexClass"}, {"fullName", "Foo"}, {"problem", "second"}},
         {{"fullName", "Unknown"}, {"problem", "other"}}},
        requested);
    const auto* failed = std::get_if<DeployResult::ComponentsFailed>(&two.value);
    ASSERT_NE(failed, nullptr);
    // Failures keep the order in which each component first appears. A later row for the same
    // component replaces its text, so Foo ends with "second".
    EXPECT_THAT(failed->failures, ElementsAre(ComponentFailure{"ApexClass", "Foo", "second"},
                                              ComponentFailure{"ApexClass", "Bar", "other"}));
    // The combined message joins every row's problem in row order with "; ", and the CR LF inside
    // the first problem becomes a single space.
    EXPECT_EQ(failed->message, "first problem; other; second");
    // The "Unknown" row matches nothing, so the flag is set while the answer stays
    // `ComponentsFailed`.
    EXPECT_TRUE(failed->has_unattributed);

    // "foo" does not match "Foo" because full names are case sensitive. With no row attributed,
    // the answer becomes `Rejected` carrying the row's "error" text.
    const DeployResult rejected = attribute(
        {{{"componentType", "ApexClass"}, {"fullName", "foo"}, {"error", "bad"}}}, requested);
    ASSERT_TRUE(std::holds_alternative<DeployResult::Rejected>(rejected.value));
    EXPECT_EQ(std::get<DeployResult::Rejected>(rejected.value),
              (DeployResult::Rejected{"bad", {}}));

    // One malformed row beside a good one rejects the whole answer with a fixed sentence. An empty
    // object, a bare string and an array all count as malformed.
    for (const Json& malformed : {Json::object(), Json("text"), Json::array()}) {
        const DeployResult result = attribute(
            {{{"componentType", "ApexClass"}, {"fullName", "Foo"}}, malformed}, requested);
        EXPECT_EQ(result.value,
                  (DeployResult{
                      DeployResult::Rejected{"Salesforce returned an empty or malformed component "
                                             "failure.",
                                             {}}}
                       .value));
    }
    // Rows with no text at all still name the failure.
    const DeployResult silent = attribute({{{"componentType", "Nope"}}}, requested);
    EXPECT_EQ(std::get<DeployResult::Rejected>(silent.value).message,
              "Salesforce rejected this metadata component.");
}

// A coverage warning becomes a failure only when its name fits exactly one requested `ApexClass`
// or `ApexTrigger`.
TEST(FailureAttribution, CoverageWarningsNameOneClassOrTrigger) {
    // "foo" matches the class Foo ignoring case, and its message is trimmed and prefixed with
    // "Code coverage: ". "Both" fits a class and a trigger, so it is dropped. "Nothing" names only
    // a `CustomObject`, so it is dropped too.
    const std::vector<Json> warnings = {{{"name", "foo"}, {"message", " 10% "}},
                                        {{"name", "Both"}, {"message", "low"}},
                                        {{"name", "Nothing"}, {"message", "low"}}};
    const DeployComponents requested = {{"ApexClass", "Foo"},
                                        {"ApexClass", "Both"},
                                        {"ApexTrigger", "both"},
                                        {"CustomObject", "Nothing"}};
    EXPECT_THAT(attribute_coverage_warnings(warnings, requested),
                ElementsAre(ComponentFailure{"ApexClass", "Foo", "Code coverage: 10%"}));
}

// The four positions are the -meta.xml file, the source file, the bundle folder and a flag. The
// flag is set here only in the `CustomField` case.
TEST(FailureAttribution, ComponentFilePaths) {
    EXPECT_EQ(
        component_file_paths("ApexClass", "Foo"),
        (ComponentFilePaths{"classes/Foo.cls-meta.xml", "classes/Foo.cls", std::nullopt, false}));
    EXPECT_EQ(component_file_paths("AuraDefinitionBundle", "cmp"),
              (ComponentFilePaths{std::nullopt, std::nullopt, "aura/cmp", false}));
    EXPECT_EQ(component_file_paths("CustomField", "Account.F__c"),
              (ComponentFilePaths{"objects/Account/fields/F__c.field-meta.xml", std::nullopt,
                                  std::nullopt, true}));
    // An unknown type gives a default-constructed value.
    EXPECT_EQ(component_file_paths("NoSuchType", "X"), ComponentFilePaths{});
    // An absolute prefix before the expected path still matches, but "XFoo.cls" does not count as
    // "Foo.cls". Any file inside a bundle's folder matches that bundle.
    EXPECT_TRUE(deploy_file_matches_component(component_file_paths("ApexClass", "Foo"),
                                              "/abs/force-app/main/default/classes/Foo.cls"));
    EXPECT_FALSE(deploy_file_matches_component(component_file_paths("ApexClass", "Foo"),
                                               "classes/XFoo.cls"));
    EXPECT_TRUE(deploy_file_matches_component(component_file_paths("AuraDefinitionBundle", "cmp"),
                                              "x/aura/cmp/cmp.js"));
}

} // namespace
} // namespace wrenfold
