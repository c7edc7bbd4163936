/*
 * Tests `components_left_out` and `file_list_entries`. The first test builds a table of entry
 * lists and checks which of six requested components `components_left_out` reports as missing;
 * `left_out_text` turns each result into one comparable string. The second test turns the CLI's
 * file records into entries with `file_list_entries` and feeds those entries into the same check,
 * so both sources of a list reach one comparison.
 */
#include "metadata/answer_components.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using Json = AnswerJson;

// Builds a list entry in the answer's key names. "fileName" is added only when one is given, so a
// case can model an entry that has no file name at all.
Json entry(std::string type, std::string full_name, std::string file_name = "") {
    Json out = {{"componentType", std::move(type)}, {"fullName", std::move(full_name)}};
    if (!file_name.empty()) {
        out["fileName"] = std::move(file_name);
    }
    return out;
}

// "{type}:{name}" of each component left out, in set order; "none known" without a list.
std::string left_out_text(const std::vector<Json>& entries, const AnswerComponents& components) {
    // An empty optional and an empty set are different results here. An empty optional means the
    // list says nothing usable and becomes "none known". An empty set means nothing is missing and
    // becomes "".
    const auto left_out = components_left_out(entries, components);
    if (!left_out) {
        return "none known";
    }
    std::string text;
    for (const auto& [type, name] : *left_out) {
        // The names are joined with single spaces, e.g. two missing components give "ApexClass:Bar
        // CustomField:X", and none gives "".
        text += (text.empty() ? "" : " ") + type + ":" + name;
    }
    return text;
}

// A success list is read generously: a component counts as sent whenever an entry could be it, so
// that only a component the answer surely lacks is reported as left out.
TEST(AnswerComponents, ComponentsASuccessfulAnswerLeavesOut) {
    // Six requested components, one per naming shape an answer may use. Classes are named plainly,
    // a bundle by a file inside it, an object and a field through each other, and a label by its
    // container file.
    const AnswerComponents requested = {{"ApexClass", "Foo"},
                                        {"ApexClass", "Ignored"},
                                        {"LightningComponentBundle", "card"},
                                        {"CustomObject", "Thing__c"},
                                        {"CustomField", "Account.Rating__c"},
                                        {"CustomLabel", "Greeting"}};
    // The manifest row has an empty type. The table shows that it alone, like no list at all,
    // gives "none known" rather than every component missing.
    const Json package_row = entry("", "package.xml", "package.xml");
    // The Metadata API's list of a deploy of all six, as it names them.
    const std::vector<Json> all = {
        package_row,
        entry("ApexClass", "Foo", "classes/Foo.cls"),
        entry("ApexClass", "Ignored", "classes/Ignored.cls"),
        entry("LightningComponentBundle", "card/card.js", "lwc/card/card.js"),
        entry("CustomObject", "Thing__c", "objects/Thing__c.object"),
        entry("CustomField", "Account.Rating__c", "objects/Account.object"),
        entry("CustomLabel", "Greeting", "labels/CustomLabels.labels")};
    // Drops each entry of `all` whose "fullName" equals `name` exactly, then appends `more`. The
    // bundle row is therefore dropped by "card/card.js", the name it is listed under, and not by
    // "card".
    const auto all_but = [&](std::string_view name, std::vector<Json> more = {}) {
        std::vector<Json> kept;
        for (const Json& e : all) {
            if (e["fullName"] != name) {
                kept.push_back(e);
            }
        }
        kept.insert(kept.end(), more.begin(), more.end());
        return kept;
    };
    struct Case {
        const char* name;
        std::vector<Json> entries;
        std::string expected;
    };
    // Each case swaps one row of the full list for another spelling. An empty expectation means
    // that spelling still counts as the component. For example, "ApexTrigger" "Ignored" does not
    // match because the type differs. In contrast, "apexclass" does match because the type is
    // compared without letter case.
    const std::vector<Case> cases = {
        {"every component named", all, ""},
        {"no list at all", {}, "none known"},
        {"the package.xml row alone", {package_row}, "none known"},
        {"entries without a type", {Json{{"fullName", "Foo"}}, Json("Foo")}, "none known"},
        {"one class missing", all_but("Ignored"), "ApexClass:Ignored"},
        {"type in another letter case",
         all_but("Ignored", {entry("apexclass", "Ignored", "classes/Ignored.cls")}), ""},
        {"a name no component has keeps its whole type (another letter case, an encoding)",
         all_but("Ignored", {entry("ApexClass", "ignored", "classes/ignored.cls")}), ""},
        {"a class named by its file only",
         all_but("Ignored", {Json{{"componentType", "ApexClass"},
                                  {"fileName", "force-app/main/default/classes/Ignored.cls"}}}),
         ""},
        {"the same name of another type",
         all_but("Ignored", {entry("ApexTrigger", "Ignored", "triggers/Ignored.trigger")}),
         "ApexClass:Ignored"},
        {"the bundle folder's name alone",
         all_but("card/card.js", {entry("LightningComponentBundle", "card")}), ""},
        {"a bundle left out", all_but("card/card.js"), "LightningComponentBundle:card"},
        {"a field kept by its object",
         all_but("Account.Rating__c", {entry("CustomObject", "Account")}), ""},
        {"an object kept by its field",
         all_but("Thing__c", {entry("CustomField", "Thing__c.Size__c", "objects/Thing__c.object")}),
         ""},
        {"a field left out", all_but("Account.Rating__c"), "CustomField:Account.Rating__c"},
        {"a label named by its container file",
         all_but("Greeting", {entry("CustomLabels", "CustomLabels", "labels/CustomLabels.labels")}),
         ""},
    };
    // The case name is streamed into the failure message, so a failing row names itself. EXPECT
    // keeps the loop going through the remaining cases.
    for (const Case& c : cases) {
        EXPECT_EQ(left_out_text(c.entries, requested), c.expected) << c.name;
    }
}

// The CLI's own list names components by "type", "fullName" and an absolute "filePath".
TEST(AnswerComponents, TheCliFileListReadsAsEntries) {
    // Two component records and one value that is not an object. The first record's path uses
    // backslashes and a drive letter, the second uses forward slashes.
    const std::vector<Json> files = {
        {{"fullName", "Foo"},
         {"type", "ApexClass"},
         {"state", "Changed"},
         {"filePath",
          "C:\\w\\tarnwick-ab\\source-project\\force-app\\main\\default\\classes\\Foo.cls"}},
        {{"fullName", "card"},
         {"type", "LightningComponentBundle"},
         {"state", "Created"},
         {"filePath", "/w/p/force-app/main/default/lwc/card/card.html"}},
        Json("not an object")};
    const std::vector<Json> entries = file_list_entries(files);
    // The non-object value yields no entry, so only the two records remain.
    ASSERT_EQ(entries.size(), 2u);
    // "type" becomes "componentType" and "filePath" becomes "fileName", with the path text
    // unchanged. "state" is not carried over.
    EXPECT_EQ(entries[1], (Json{{"componentType", "LightningComponentBundle"},
                                {"fullName", "card"},
                                {"fileName", "/w/p/force-app/main/default/lwc/card/card.html"}}));
    const AnswerComponents requested = {
        {"ApexClass", "Foo"}, {"ApexClass", "Bar"}, {"LightningComponentBundle", "card"}};
    // "Bar" has no record in the CLI list, so it alone is reported. "Foo" and the bundle "card"
    // are matched by name and type.
    EXPECT_EQ(left_out_text(entries, requested), "ApexClass:Bar");
}

} // namespace
} // namespace wrenfold
