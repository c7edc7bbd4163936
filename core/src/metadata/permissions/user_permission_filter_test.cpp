/*
 * Checks reading, listing and cutting of `userPermissions` blocks on small permission set
 * documents built from string pieces. The tests cover which names are read and how they are
 * decoded, which malformed blocks and entities refuse the whole document, the exact bytes a cut
 * removes or keeps, and texts that come back unchanged when nothing is cut.
 */
#include "metadata/permissions/user_permission_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenfold {
namespace {

// The root's start tag in the metadata namespace; it is placed directly before the body, so block
// offsets count from its length.
constexpr std::string_view kUserPermissionFilterOpen =
    R"(<PermissionSet xmlns="http://soap.sforce.com/2006/04/metadata">)";

std::string user_permission_filter_document(std::string_view body) {
    return std::string(kUserPermissionFilterOpen) + std::string(body) + "</PermissionSet>";
}

// A well-formed block whose name text is inserted raw, so callers can pass entities, CDATA or
// white space to test decoding.
std::string block(std::string_view name) {
    return "<userPermissions><enabled>true</enabled><name>" + std::string(name) +
           "</name></userPermissions>";
}

TEST(UserPermissionFilter, ListsNamesDecodedTrimmedOfDirectChildrenInTheMetadataNamespace) {
    const std::string text = user_permission_filter_document(
        block("ApiEnabled") + block("ApiEnabled") + block(" \n ViewSetup\r\n ") + block("A&amp;B") +
        block("<![CDATA[Cd]]>&#x41;") +
        "<x:userPermissions xmlns:x=\"urn:x\"><x:name>Foreign</x:name></x:userPermissions>"
        "<nested>" +
        block("Deep") + "</nested>" +
        "<userPermissions><enabled>true</enabled><name>Direct</name>"
        "<extra><name>NotRead</name></extra></userPermissions>");
    auto names = list_user_permission_names(text);
    ASSERT_TRUE(names.has_value()) << names.error();
    // Duplicates collapse, white space is trimmed, `&amp;` decodes to "&", and CDATA followed by a
    // character reference joins as "CdA". The foreign-namespace block, the block under `<nested>`
    // and the name inside `<extra>` add nothing.
    EXPECT_EQ(*names, (std::set<std::string>{"A&B", "ApiEnabled", "CdA", "Direct", "ViewSetup"}));

    auto blocks = read_user_permission_blocks(text).value();
    // The six blocks are two "ApiEnabled", the trimmed "ViewSetup", "A&B", "CdA" and "Direct".
    ASSERT_EQ(blocks.size(), 6u);
    // There is no leading mark here, so the offsets index `text` itself and cover exactly the
    // first block's bytes.
    EXPECT_EQ(text.substr(blocks[0].start, blocks[0].end - blocks[0].start), block("ApiEnabled"));
}

TEST(UserPermissionFilter, RefusesBadBlocksAndUnknownEntitiesAnywhere) {
    constexpr std::string_view bad =
        "a <userPermissions> block does not carry exactly one non-empty <name>";
    // These are, in order, a self-closed block, a self-closed name, a block without a name, two
    // names, a blank name, and input that ends inside an open block.
    const std::string cases[] = {
        user_permission_filter_document("<userPermissions/>"),
        user_permission_filter_document("<userPermissions><name/></userPermissions>"),
        user_permission_filter_document(
            "<userPermissions><enabled>true</enabled></userPermissions>"),
        user_permission_filter_document(
            "<userPermissions><name>A</name><name>B</name></userPermissions>"),
        user_permission_filter_document("<userPermissions><name>   </name></userPermissions>"),
        std::string(kUserPermissionFilterOpen) +
            "<userPermissions><name>A</name>", // ends inside the block
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(list_user_permission_names(text).error(), bad) << text;
        // Filtering reads the same blocks first, so it refuses with the same text even though "A"
        // is asked for.
        EXPECT_EQ(filter_user_permissions(text, {"A"}).error(), bad) << text;
    }
    // Unlike the reference filter, an unknown entity fails also outside every block.
    EXPECT_EQ(list_user_permission_names(
                  user_permission_filter_document(block("A") + "<label>&nbsp;</label>"))
                  .error(),
              "unknown entity: nbsp");
    EXPECT_FALSE(list_user_permission_names(user_permission_filter_document("<label>&#0;</label>"))
                     .has_value());
    // A mismatched end tag is a scanner error, not the block message.
    EXPECT_FALSE(
        list_user_permission_names(user_permission_filter_document("<a></b>")).has_value());
    // An unclosed root with no open block is read.
    EXPECT_EQ(
        list_user_permission_names(std::string(kUserPermissionFilterOpen) + block("A")).value(),
        std::set<std::string>{"A"});
}

TEST(UserPermissionFilter, CutsBlocksByExactNameAndKeepsEveryOtherByte) {
    const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kUserPermissionFilterOpen) +
                             "\r\n"
                             "    <userPermissions>\r\n"
                             "        <enabled>true</enabled>\r\n"
                             "        <name>ApiEnabled</name>\r\n"
                             "    </userPermissions>\r\n"
                             "    <label>L</label>" +
                             block("ApiEnabled") +
                             "\n"
                             "    " +
                             block("apienabled") + "  \n\t" + block("ViewSetup") +
                             "\n"
                             "</PermissionSet>\n";
    // The asked-for names include "Absent", which matches no block.
    auto result = filter_user_permissions(text, {"ApiEnabled", "ViewSetup", "Absent"});
    ASSERT_TRUE(result.has_value()) << result.error();
    // The CRLF-indented first block and the tab-indented "ViewSetup" block each filled their own
    // lines, and the expected text drops those lines whole. The "ApiEnabled" block that followed
    // `<label>` loses only its own bytes. The two leading marks stay.
    EXPECT_EQ(result->text, "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kUserPermissionFilterOpen) +
                                "\r\n"
                                "    <label>L</label>\n"
                                "    " +
                                block("apienabled") +
                                "  \n"
                                "</PermissionSet>\n");
    EXPECT_EQ(result->removed, (std::set<std::string>{"ApiEnabled", "ViewSetup"}));
    // There are three distinct names, "ApiEnabled", "apienabled" and "ViewSetup", because the
    // repeated "ApiEnabled" counts once.
    EXPECT_EQ(result->total_names, 3u);

    // A file whose lines end in CR alone: cut exactly, indentation and CR stay.
    const std::string cr_only =
        std::string(kUserPermissionFilterOpen) + "\r    " + block("A") + "\r</PermissionSet>";
    // Here only the block's bytes go, and the four spaces before it and both CRs stay.
    EXPECT_EQ(filter_user_permissions(cr_only, {"A"})->text,
              std::string(kUserPermissionFilterOpen) + "\r    \r</PermissionSet>");
}

TEST(UserPermissionFilter, TextsWithNothingToCutComeBackByteForByte) {
    // These are empty text, marks alone, a root with no block, and a marked document whose only
    // block is not asked for.
    const std::string texts[] = {
        "", "\xEF\xBB\xBF\xEF\xBB\xBF", user_permission_filter_document("<label>x</label>"),
        "\xEF\xBB\xBF" + user_permission_filter_document("\n  " + block("A") + "\n")};
    for (const std::string& text : texts) {
        auto result = filter_user_permissions(text, {"B"});
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->text, text);
        EXPECT_TRUE(result->removed.empty());
        // An empty cut set also returns every byte.
        EXPECT_EQ(filter_user_permissions(text, {})->text, text);
    }
    EXPECT_EQ(filter_user_permissions("", {})->total_names, 0u);
}

} // namespace
} // namespace wrenfold
