/*
 * Tests the split and write of permission documents: unedited documents round-trip byte for byte,
 * the writer drops a byte order mark and white space inside end tags, each split failure gives its
 * message, entries carry their section row and key, and indentation is detected from white space.
 * It also checks that the writer refuses output that is not UTF-8, that new PermissionSet
 * documents escape and fall back as expected, and that every version of a sample repository's
 * permission sets round-trips.
 */
#include "metadata/permissions/permission_document_parts.h"

#include <gtest/gtest.h>

#include "support/sample_repository.h"

namespace wrenfold {
namespace {

// The container's kind and name appear in error messages, for example "Profile 'Admin'".
const PermissionComponentKey kProfile(PermissionContainerKind::Profile, "Admin");
const PermissionComponentKey
    kPermissionDocumentPartsPermissionSet(PermissionContainerKind::PermissionSet, "Sales");

// Only the key and text matter to the split. The other fields stay empty.
PermissionDocument document_of(const PermissionComponentKey& key, std::string text) {
    return PermissionDocument{.key = key,
                              .path = {},
                              .text = std::move(text),
                              .grants = {},
                              .unrecognized_tab_visibilities = {}};
}

// Takes a reference, so a temporary document built in the call stays alive through both the split
// and the write. On failure it returns an empty string, so the caller's comparison fails as well.
std::string round_trip(const PermissionDocument& document) {
    auto parts = split_permission_document(document);
    EXPECT_TRUE(parts) << (parts ? "" : parts.error().text());
    if (!parts) {
        return {};
    }
    auto text = serialize_permission_document(*parts);
    EXPECT_TRUE(text) << (text ? "" : text.error());
    return text ? *text : std::string();
}

TEST(PermissionDocumentParts, UneditedDocumentsComeBackByteForByte) {
    // Each case stresses a different kind of raw form that has to survive unchanged: line ends,
    // quoting, prefixes, entities, CDATA, or a root with no children.
    const std::string texts[] = {
        // CR LF line ends, a comment and a processing instruction around the root.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- exported -->\r\n"
        "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\r\n"
        "    <custom>false</custom>\r\n"
        "    <fieldPermissions>\r\n        <editable>false</editable>\r\n"
        "        <field>Account.Name</field>\r\n        <readable>true</readable>\r\n"
        "    </fieldPermissions>\r\n</Profile>\r\n<?keep me?>\r\n",
        // Single-quoted attributes, a prefixed root, odd indentation, blank lines, CDATA,
        // entities and character references in text and attributes, a self-closing child.
        "<?xml version='1.0' encoding='UTF-8' ?>\n<md:Profile xmlns:md='http://soap.sforce.com/"
        "2006/04/metadata'  xmlns:x = \"urn:x\" >\n\n\t <md:description>A &amp; B &#x263A; "
        "<![CDATA[<raw> & ]]></md:description>\n   <md:loginHours/>\n"
        "  <md:fieldPermissions x:note='a&apos;b'  ><md:editable>true</md:editable>"
        "<md:field>Case.Subject</md:field><md:readable>true</md:readable>"
        "</md:fieldPermissions>   <!-- trailing --><x:other>&lt;</x:other>\n</md:Profile>",
        // No declaration, no line break anywhere, no trailing line break.
        "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"><custom>true</custom>"
        "</Profile>",
        // A root with no children at all.
        "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"></Profile>\n",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(round_trip(document_of(kProfile, text)), text);
    }
}

// The byte order mark is no event and so lies outside the head. Both the child's and the root's
// spaced end tags lose their spaces.
TEST(PermissionDocumentParts, WriterDropsALeadingByteOrderMarkAndSpaceInsideEndTags) {
    const std::string text = "\xef\xbb\xbf<Profile xmlns=\"http://soap.sforce.com/2006/04/"
                             "metadata\"><custom>true</custom  >\n</Profile\t>";
    EXPECT_EQ(round_trip(document_of(kProfile, text)),
              "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"><custom>true</custom>\n"
              "</Profile>");
}

TEST(PermissionDocumentParts, SplitRefusesDocumentsItCannotEdit) {
    // An empty-element root counts as no root, because only a start tag at depth 0 records one. A
    // root with no namespace fails the kind check even though its name matches.
    const std::pair<std::string, std::string> cases[] = {
        {"", "permission metadata has no root element"},
        {"<?xml version=\"1.0\"?>\n<!-- nothing -->", "permission metadata has no root element"},
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "permission metadata has no root element"},
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"><custom>true</custom>",
         "permission metadata root is not closed"},
        {"<!DOCTYPE Profile [<!ENTITY x \"y\">]><Profile xmlns=\"http://soap.sforce.com/2006/04/"
         "metadata\"/>",
         "doctype is not allowed in Profile 'Admin'"},
        {"<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\"></PermissionSet>",
         "Expected Profile metadata for Profile 'Admin'"},
        {"<Profile></Profile>", "Expected Profile metadata for Profile 'Admin'"},
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"><a></b></Profile>",
         "could not parse permission metadata: end tag </b> does not match the open element <a> "
         "at byte 60"},
    };
    for (const auto& [text, expected] : cases) {
        const auto document = document_of(kProfile, text);
        const auto parts = split_permission_document(document);
        // ASSERT stops the loop at the first case that splits when it should have failed.
        ASSERT_FALSE(parts) << text;
        EXPECT_EQ(parts.error().kind(), PermissionTransferError::Kind::Message);
        EXPECT_EQ(parts.error().text(), expected) << text;
    }
}

// A comparable summary of an entry: the row's subject kind stands in for the row pointer.
struct Seen {
    bool is_element;
    std::string name;
    std::optional<PermissionSubjectKind> row;
    std::optional<std::string> key;
    friend bool operator==(const Seen&, const Seen&) = default;
};

TEST(PermissionDocumentParts, EntriesCarryTheirSectionAndKey) {
    // Exercises each way a key can be missing or built from pieces: a trimmed key, a key child in
    // another namespace, an empty-element key child, entity and character references, a section
    // outside the metadata namespace, and a child with no merge row.
    const std::string text =
        "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
        "    <fieldPermissions><editable>true</editable><field>\n  Account.Name \n</field>"
        "</fieldPermissions>\n"
        "    <fieldPermissions><x:field xmlns:x=\"urn:x\">Account.Phone</x:field>"
        "</fieldPermissions>\n"
        "    <fieldPermissions><field/></fieldPermissions>\n"
        "    <tabSettings><tab>A&amp;B&#67;</tab></tabSettings>\n"
        "    <y:objectPermissions xmlns:y=\"urn:y\"><object>Case</object></y:objectPermissions>\n"
        "    <label>L</label><!-- c -->\n</PermissionSet>";
    const auto document = document_of(kPermissionDocumentPartsPermissionSet, text);
    const auto parts = split_permission_document(document);
    ASSERT_TRUE(parts) << parts.error().text();
    EXPECT_EQ(parts->root_name, "PermissionSet");
    EXPECT_EQ(parts->kind, PermissionContainerKind::PermissionSet);

    std::vector<Seen> seen;
    for (const PermissionEntry& entry : parts->entries) {
        seen.push_back({entry.is_element, std::string(entry.name),
                        entry.key_row ? std::optional(entry.key_row->subject_kind) : std::nullopt,
                        entry.key ? std::optional<std::string>(*entry.key) : std::nullopt});
    }
    const auto field = PermissionSubjectKind::Field;
    // The entries alternate between white space text and elements. The final two are the comment
    // and the line break before the root's end tag.
    const std::vector<Seen> expected = {
        {false, "", std::nullopt, std::nullopt},
        {true, "fieldPermissions", field, "Account.Name"},
        {false, "", std::nullopt, std::nullopt},
        {true, "fieldPermissions", field, std::nullopt}, // key child in another namespace
        {false, "", std::nullopt, std::nullopt},
        {true, "fieldPermissions", field, std::nullopt}, // empty-element key child
        {false, "", std::nullopt, std::nullopt},
        {true, "tabSettings", PermissionSubjectKind::Tab, "A&BC"},
        {false, "", std::nullopt, std::nullopt},
        {true, "objectPermissions", std::nullopt, std::nullopt}, // not in the metadata namespace
        {false, "", std::nullopt, std::nullopt},
        {true, "label", std::nullopt, std::nullopt},
        {false, "", std::nullopt, std::nullopt}, // the comment
        {false, "", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(parts->indentation, "    ");
}

TEST(PermissionDocumentParts, IndentationComesFromTheWhiteSpaceBeforeAnEntry) {
    // Each case shows one rule of the detection: the first qualifying element wins, a line feed is
    // required, and trailing white space before the root's end tag is ignored.
    const std::pair<std::string, std::string> cases[] = {
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n\t<custom>true</custom>\n"
         "\t<userLicense>x</userLicense>\n</Profile>",
         "\t"},
        // The root's start tag on the line of the first child: the second child counts.
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"><custom>true</custom>\n"
         "  <userLicense>x</userLicense>\n</Profile>",
         "  "},
        // White space before the first child counts.
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n\t<custom>true</custom>"
         "<userLicense>x</userLicense></Profile>",
         "\t"},
        // White space only before the root's end tag: nothing qualifies.
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"><custom>true</custom>"
         "<userLicense>x</userLicense>\n  </Profile>",
         "    "},
        // White space without a line feed does not count; a later entry's does.
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"><custom>true</custom> "
         "<loginHours/>\r\n<userLicense>x</userLicense></Profile>",
         ""},
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"></Profile>", "    "},
    };
    for (const auto& [text, expected] : cases) {
        const auto document = document_of(kProfile, text);
        const auto parts = split_permission_document(document);
        ASSERT_TRUE(parts) << parts.error().text();
        EXPECT_EQ(parts->indentation, expected) << text;
    }
}

TEST(PermissionDocumentParts, WriterRefusesOutputThatIsNotUtf8) {
    // The split never checks comment bytes, so only the writer's final check rejects this text.
    const std::string text = "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">"
                             "<!-- \xc3 --></Profile>";
    const auto document = document_of(kProfile, text);
    auto parts = split_permission_document(document);
    ASSERT_TRUE(parts);
    const auto written = serialize_permission_document(*parts);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "serialized permission metadata is not UTF-8: invalid utf-8 "
                               "sequence of 1 bytes from index 62");
}

TEST(NewPermissionSetDocument, RendersTheSourceLinesEscaped) {
    struct Case {
        std::string source;
        std::string expected_body;
    };
    const std::string ps_root = "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">";
    // In the second case, `<description/>` still yields an empty description, a blank label falls
    // back to the escaped full name, and the licence is trimmed. The last two cases show an empty
    // licence being dropped and unreadable source text yielding only the label.
    const Case cases[] = {
        {ps_root + "<description>Sells</description><label>Sales &amp; \"Co\" 'x' &lt;y&gt;"
                   "</label></PermissionSet>",
         "    <description>Sells</description>\n"
         "    <label>Sales &amp; &quot;Co&quot; &apos;x&apos; &lt;y&gt;</label>\n"},
        {ps_root + "<description/><label>  </label><license> Sales Cloud </license>"
                   "</PermissionSet>",
         "    <description></description>\n    <label>R&amp;D</label>\n"
         "    <license>Sales Cloud</license>\n"},
        {ps_root + "<license></license></PermissionSet>", "    <label>R&amp;D</label>\n"},
        {"not xml at all <", "    <label>R&amp;D</label>\n"},
    };
    for (const Case& c : cases) {
        // The full name is chosen from the source text so that only the first case can show its
        // own label.
        EXPECT_EQ(
            new_permission_set_document(c.source, c.source.contains("Sells") ? "Sales" : "R&D"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + ps_root + "\n" + c.expected_body +
                "</PermissionSet>\n")
            << c.source;
    }
}

// Every version of the sample's permission set, split and written back unchanged.
TEST(PermissionDocumentParts, SamplePermissionSetsRoundTripAtEveryCommit) {
    WRENFOLD_REQUIRE_SAMPLE();
    testing::SampleClone sample;
    ASSERT_TRUE(sample.available());
    // Lists every commit on any ref that touched a permission set file, one hash per line.
    const std::string listing =
        sample.git({"log", "--all", "--format=%H", "--", "*.permissionset-meta.xml"});
    std::size_t versions = 0;
    // Splits on line feeds. A last line without one runs to the end, and empty lines are skipped.
    for (std::size_t from = 0; from < listing.size();) {
        const auto end = listing.find('\n', from);
        const std::string commit = listing.substr(from, end - from);
        from = end == std::string::npos ? listing.size() : end + 1;
        if (commit.empty()) {
            continue;
        }
        const std::string files =
            sample.git({"ls-tree", "-r", "--name-only", commit, "--", "force-app"});
        for (std::size_t at = 0; at < files.size();) {
            const auto line_end = files.find('\n', at);
            const std::string path = files.substr(at, line_end - at);
            at = line_end == std::string::npos ? files.size() : line_end + 1;
            if (!path.ends_with(".permissionset-meta.xml")) {
                continue;
            }
            // The set's name is the file name up to its first dot.
            const std::string name = path.substr(path.rfind('/') + 1);
            const PermissionComponentKey key(PermissionContainerKind::PermissionSet,
                                             name.substr(0, name.find('.')));
            const std::string text = sample.git({"show", commit + ":" + path});
            EXPECT_EQ(round_trip(document_of(key, text)), text) << commit << " " << path;
            ++versions;
        }
    }
    // Requires at least two versions so the test cannot pass without checking anything.
    EXPECT_GE(versions, 2U);
}

} // namespace
} // namespace wrenfold
