/*
 * Checks the shared operations by worked examples. It covers key membership, folder-name matching,
 * map lookups, XML escaping, the collecting and indexing steps, JSON building, and how CLI error
 * texts are cleaned or replaced by the fallback.
 */
#include "domain/shared_operations.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// Two generic types are looked up by name so the same name can be tried under different types; the
// dereference assumes both lookups succeed.
TEST(SharedOperations, KeyMembershipComparesTypePayloadAndNameBytes) {
    const auto tab = *find_generic_type("CustomTab");
    const auto app = *find_generic_type("CustomApplication");
    const std::vector<ComponentKey> keys = {{tab, "Sales"}, {MetadataType::ApexClass, "Util"}};
    EXPECT_TRUE(component_key_in_list({tab, "Sales"}, keys));
    EXPECT_FALSE(component_key_in_list({app, "Sales"}, keys));
    // Same type, but the name differs only in letter case, so the match fails because names
    // compare byte for byte.
    EXPECT_FALSE(component_key_in_list({tab, "sales"}, keys));
    // Same name under a different type is a different key.
    EXPECT_FALSE(component_key_in_list({MetadataType::ApexTrigger, "Util"}, keys));
    EXPECT_FALSE(component_key_in_list({tab, "Sales"}, {}));
}

TEST(SharedOperations, NamesAndMaps) {
    EXPECT_TRUE(matches_name_or_prefixed("card", "card"));
    EXPECT_TRUE(matches_name_or_prefixed("card/card.js", "card"));
    // "cards" begins with "card", but the byte after the prefix is 's', not '/', so it is not
    // inside the folder.
    EXPECT_FALSE(matches_name_or_prefixed("cards/x.js", "card"));
    // A text shorter than the name can never match.
    EXPECT_FALSE(matches_name_or_prefixed("car", "card"));

    const std::map<std::string, std::string> renames = {{"Old", "New"}};
    EXPECT_EQ(mapped_name_or_self(renames, "Old"), "New");
    EXPECT_EQ(mapped_name_or_self(renames, "Other"), "Other");

    std::map<bool, std::map<std::string, std::set<std::string>>> chosen;
    chosen[true]["Account"] = {"Name"};
    EXPECT_TRUE(is_selected_in_map(chosen, true, std::string("Account"), "Name"));
    // The false map has no entry at all, so the lookup stops at the first find.
    EXPECT_FALSE(is_selected_in_map(chosen, false, std::string("Account"), "Name"));
    // The flag's map exists but holds no set for this key.
    EXPECT_FALSE(is_selected_in_map(chosen, true, std::string("Case"), "Name"));
    EXPECT_FALSE(is_selected_in_map(chosen, true, std::string("Account"), "Phone"));
}

TEST(SharedOperations, EscapesTheFiveXmlCharacters) {
    EXPECT_EQ(escape_xml_text("plain text \xC3\xA9\t"), "plain text \xC3\xA9\t");
    EXPECT_EQ(escape_xml_text("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // An entity that is already present gets escaped again; nothing is recognised as pre-escaped.
    EXPECT_EQ(escape_xml_text("&amp;"), "&amp;amp;");
}

TEST(SharedOperations, CollectionSteps) {
    const std::vector<std::pair<std::string, bool>> flagged = {
        {"b", false}, {"a", true}, {"c", false}, {"b", false}};
    // One entry is flagged and is dropped, and the repeated "b" appears once; the set's ordering
    // puts "b" before "c".
    EXPECT_EQ(names_without_flag(flagged), (std::set<std::string>{"b", "c"}));

    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Id1", "Account"}, {"Id2", "Case"}, {"Id3", "Account"}};
    // Id1 and Id3 share the selected key and come out in input order; Id2's key is not in the set.
    EXPECT_EQ(names_in_set(pairs, {"Account"}), (std::vector<std::string>{"Id1", "Id3"}));

    struct Named {
        std::string name;
        std::string other;
    };
    std::vector<Named> records = {{"x", "1"}, {"y", "2"}};
    // Only the chosen member is moved out; the other member is discarded along with the records.
    EXPECT_EQ(collect_texts(std::move(records), &Named::name),
              (std::vector<std::string>{"x", "y"}));

    struct Row {
        ComponentKey key;
        int value = 0;
    };
    std::unordered_map<ComponentKey, Row, ComponentKeyHash> index;
    std::vector<Row> rows = {{{MetadataType::ApexClass, "A"}, 1},
                             {{MetadataType::ApexClass, "A"}, 2},
                             {{MetadataType::ApexPage, "A"}, 3}};
    index_rows_by_key(std::move(rows), index);
    // Two of the three rows share a type and name, so the second replaces the first; the third row
    // differs by type and stays separate.
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at({MetadataType::ApexClass, "A"}).value, 2);

    const std::vector<std::string> texts = {"a", "b"};
    auto object = nlohmann::ordered_json::object();
    add_json_member(object, "z", json_text_array(texts));
    add_json_member(object, "a",
                    json_array_of(std::span<const std::string>(texts),
                                  [](const std::string& t) { return t + t; }));
    // Members appear in the order they were added ("z" before "a"), not sorted, because the object
    // is ordered_json.
    EXPECT_EQ(object.dump(), R"({"z":["a","b"],"a":["aa","bb"]})");
    // An empty span gives an empty array, not null.
    EXPECT_EQ(json_text_array({}).dump(), "[]");
}

} // namespace
} // namespace wrenfold

namespace wrenfold {
namespace {

// Each case pairs a raw CLI text with its expected message. Blank input falls back to "unknown
// error", line breaks and tabs with their surrounding blanks collapse to one space, and secret
// values in JSON or key=value form are replaced by a marker.
TEST(SanitizedErrorOrUnknown, HidesSecretsCollapsesBreaksAndFallsBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "unknown error"},
        {" \t\r\n ", "unknown error"},
        {"Deploy failed:\n\n\tline two\r\nline three", "Deploy failed: line two line three"},
        {"{\"accessToken\":\"00Dxx!abc\",\"message\":\"bad\"}",
         "{\"accessToken\":\"[REDACTED]\",\"message\":\"bad\"}"},
        {"refused\nclientSecret=hunter2", "refused clientSecret=\"[REDACTED]\""},
    };
    for (const auto& [input, expected] : cases) {
        // The input is streamed into the failure output so a failing case shows which text it came
        // from.
        EXPECT_EQ(sanitized_error_or_unknown(input), expected) << input;
    }
}

} // namespace
} // namespace wrenfold
