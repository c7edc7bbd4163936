/*
 * Drives the permission set group filter with small documents built around one namespaced root
 * start tag. The listing tests fix what counts as a member and which malformed documents the
 * strict list refuses, with which message. The removal tests check, for both switch settings,
 * which references are cut and the exact bytes left, leading marks and line endings included. They
 * also check that the lenient removal reads documents the list refuses. The last test checks the
 * note's counts and its shortened name list.
 */
#include "metadata/permissions/permission_set_group_filter.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace wrenfold {
namespace {

// The root start tag in the metadata namespace that the strict list requires; helpers and cases
// build on it.
constexpr std::string_view kOpen =
    R"(<PermissionSetGroup xmlns="http://soap.sforce.com/2006/04/metadata">)";

std::string permission_set_group_filter_group(std::string_view body) {
    return std::string(kOpen) + std::string(body) + "</PermissionSetGroup>";
}

// Each child tests one rule: label is no member. The padded Service trims to Service. The muting
// Sales merges with the plain Sales. Blank and empty members add nothing. &amp; decodes to A&B.
// The nested member and the foreign-namespace member are skipped. CDATA is read as written. The
// leading mark is skipped before parsing.
TEST(PermissionSetGroupMembers, ListsBothKindsOnceEach) {
    const std::string text =
        "\xEF\xBB\xBF" + permission_set_group_filter_group(
                             "\n    <label>G</label>\n"
                             "    <permissionSets>Sales</permissionSets>\n"
                             "    <permissionSets> Service\n</permissionSets>\n"
                             "    <mutingPermissionSets>Sales</mutingPermissionSets>\n"
                             "    <permissionSets>   </permissionSets>\n"
                             "    <permissionSets/>\n"
                             "    <permissionSets>A&amp;B</permissionSets>\n"
                             "    <x><permissionSets>Nested</permissionSets></x>\n"
                             "    <o:permissionSets xmlns:o=\"urn:o\">Other</o:permissionSets>\n"
                             "    <permissionSets><![CDATA[Cd]]></permissionSets>\n");
    auto names = list_permission_set_group_members("G", text);
    ASSERT_TRUE(names.has_value()) << names.error().text();
    EXPECT_EQ(*names, (std::set<std::string>{"A&B", "Cd", "Sales", "Service"}));
}

TEST(PermissionSetGroupMembers, TheStrictListRefusesWhatIsNoWholeGroupDocument) {
    struct Case {
        std::string text;
        std::string_view message;
    };
    // Each case must fail with exactly this message and the group name given. A root without the
    // namespace fails like a wrong root. Text with no element, even only marks or a declaration
    // and a comment, has no root. The unknown entity's message comes from the decoder.
    const Case cases[] = {
        {R"(<PermissionSet xmlns="http://soap.sforce.com/2006/04/metadata"></PermissionSet>)",
         "root element must be PermissionSetGroup"},
        {"<PermissionSetGroup></PermissionSetGroup>", "root element must be PermissionSetGroup"},
        {R"(<PermissionSet xmlns="http://soap.sforce.com/2006/04/metadata"/>)",
         "root element must be PermissionSetGroup"},
        {"<!DOCTYPE g>" + permission_set_group_filter_group(""), "doctype is not allowed"},
        {"", "document has no root element"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF", "document has no root element"},
        {"<?xml version=\"1.0\"?><!-- c -->", "document has no root element"},
        {std::string(kOpen) + "<permissionSets>A</permissionSets>",
         "document is not properly closed"},
        {permission_set_group_filter_group("<permissionSets>&bogus;</permissionSets>"),
         "unknown entity: bogus"},
    };
    for (const auto& c : cases) {
        auto names = list_permission_set_group_members("My_Group", c.text);
        ASSERT_FALSE(names.has_value()) << c.text;
        EXPECT_EQ(names.error(), (PermissionSetGroupParseError{"My_Group", std::string(c.message)}))
            << c.text;
    }
    // Mismatched tags fail as well; the reader's message is not fixed here.
    EXPECT_FALSE(
        list_permission_set_group_members("G", permission_set_group_filter_group("<a></b>"))
            .has_value());
    // An empty root element is a whole document.
    EXPECT_EQ(list_permission_set_group_members(
                  "G", R"(<PermissionSetGroup xmlns="http://soap.sforce.com/2006/04/metadata"/>)")
                  .value(),
              std::set<std::string>{});
}

TEST(PermissionSetGroupMembers, RemovalKeepsWhatTheSwitchesAndTheKeepSetSay) {
    // Two leading marks, CRLF and LF endings, a member sharing its line with a label, and a blank
    // member; only Kept is in the keep set.
    const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kOpen) +
                             "\r\n"
                             "    <label>G</label>\r\n"
                             "    <mutingPermissionSets>Gone</mutingPermissionSets>\r\n"
                             "    <permissionSets>Gone</permissionSets>\r\n"
                             "    <permissionSets>Kept</permissionSets>\r\n"
                             "    <permissionSets>pkg__Packaged</permissionSets>\r\n"
                             "    <label>x</label><permissionSets>Also</permissionSets>\n"
                             "    <permissionSets> </permissionSets>\n"
                             "</PermissionSetGroup>\r\n";
    struct Case {
        bool include_muting;
        bool include_namespaced;
        std::string expected_body;
        std::set<std::string> removed;
    };
    // With both switches off, the muting Gone and the prefixed pkg__Packaged stay whatever the
    // keep set says, while the plain Gone and Also are cut; with both on, those are cut too. A
    // member alone on its line loses the whole line, indentation and ending included, while Also
    // loses only its own span.
    const Case cases[] = {
        {false,
         false,
         "    <label>G</label>\r\n"
         "    <mutingPermissionSets>Gone</mutingPermissionSets>\r\n"
         "    <permissionSets>Kept</permissionSets>\r\n"
         "    <permissionSets>pkg__Packaged</permissionSets>\r\n"
         "    <label>x</label>\n",
         {"Also", "Gone"}},
        {true,
         true,
         "    <label>G</label>\r\n"
         "    <permissionSets>Kept</permissionSets>\r\n"
         "    <label>x</label>\n",
         {"Also", "Gone", "pkg__Packaged"}},
    };
    for (const auto& c : cases) {
        auto result = remove_permission_set_group_members(text, {"Kept"}, c.include_muting,
                                                          c.include_namespaced);
        ASSERT_TRUE(result.has_value()) << result.error();
        // The blank member is never listed, so it is never cut and stays in every result, as do
        // the marks in front.
        EXPECT_EQ(result->text, "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kOpen) + "\r\n" +
                                    c.expected_body +
                                    "    <permissionSets> </permissionSets>\n"
                                    "</PermissionSetGroup>\r\n");
        EXPECT_EQ(result->removed, c.removed);
        EXPECT_EQ(result->total_members, 4u); // Gone, Kept, pkg__Packaged, Also
    }
    // Keeping every name gives the text back byte for byte.
    auto all = remove_permission_set_group_members(text, {"Gone", "Kept", "pkg__Packaged", "Also"},
                                                   true, true);
    EXPECT_EQ(all->text, text);
    EXPECT_TRUE(all->removed.empty());
    EXPECT_FALSE(permission_set_group_member_note(*all).has_value());
}

// The removal reads what the strict list refuses: a PermissionSet root, a document type with an
// internal subset, and a truncated text.
TEST(PermissionSetGroupMembers, RemovalReadsWhatTheStrictListRefuses) {
    const std::string ps_root = R"(<PermissionSet xmlns="http://soap.sforce.com/2006/04/metadata">)"
                                "<permissionSets>A</permissionSets></PermissionSet>";
    EXPECT_EQ(remove_permission_set_group_members(ps_root, {}, true, true)->text,
              R"(<PermissionSet xmlns="http://soap.sforce.com/2006/04/metadata"></PermissionSet>)");
    const std::string doctype =
        "<!DOCTYPE g [<!ENTITY e \"x\">]>" +
        permission_set_group_filter_group("<permissionSets>A</permissionSets>");
    EXPECT_EQ(remove_permission_set_group_members(doctype, {}, true, true)->removed,
              std::set<std::string>{"A"});
    const std::string truncated =
        std::string(kOpen) + "\n  <permissionSets>A</permissionSets>\n  <permissionSets>B";
    auto result = remove_permission_set_group_members(truncated, {}, true, true);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The open B member never reaches its end tag, so it is never recorded; only A's line is cut
    // and the text up to the truncation is kept.
    EXPECT_EQ(result->text, std::string(kOpen) + "\n  <permissionSets>B");
    EXPECT_EQ(result->removed, std::set<std::string>{"A"});
    // Mismatched tags and an unknown entity still fail, the latter with the decoder's message.
    EXPECT_FALSE(remove_permission_set_group_members(permission_set_group_filter_group("<a></b>"),
                                                     {}, true, true));
    EXPECT_EQ(remove_permission_set_group_members(
                  permission_set_group_filter_group("<permissionSets>A&bogus;</permissionSets>"),
                  {}, true, true)
                  .error(),
              "unknown entity: bogus");
}

// Thirteen sets Set_00 to Set_12 plus a muting reference to Set_12, keeping only Set_05. That
// gives 13 distinct names and 12 removed, because Set_12 counts once though both its references
// are cut, so the note says 1 of 13. It lists the first ten removed names in order and the other 2
// as a count.
TEST(PermissionSetGroupMembers, TheNoteCountsNamesOnceAndShowsTenOfThem) {
    std::string body;
    for (int i = 0; i < 13; ++i) {
        body += fmt::format("\n    <permissionSets>Set_{:02}</permissionSets>", i);
    }
    body += "\n    <mutingPermissionSets>Set_12</mutingPermissionSets>\n";
    auto result = remove_permission_set_group_members(permission_set_group_filter_group(body),
                                                      {"Set_05"}, true, true)
                      .value();
    EXPECT_EQ(result.total_members, 13u);
    EXPECT_EQ(result.removed.size(), 12u);
    EXPECT_EQ(permission_set_group_member_note(result),
              "Kept 1 of 13 permission sets in this group; 12 left out: Set_00, Set_01, Set_02, "
              "Set_03, Set_04, Set_06, Set_07, Set_08, Set_09, Set_10, ... and 2 more.");
    EXPECT_EQ(result.text,
              permission_set_group_filter_group("\n    <permissionSets>Set_05</permissionSets>\n"));

    // More removed than counted never shows a negative number.
    PermissionSetGroupFilterResult odd;
    // A hand-built result with more removed names than total_members checks the clamp at zero.
    odd.removed = {"A", "B"};
    odd.total_members = 1;
    EXPECT_EQ(permission_set_group_member_note(odd),
              "Kept 0 of 1 permission sets in this group; 2 left out: A, B.");
}

} // namespace
} // namespace wrenfold
