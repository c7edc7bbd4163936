/*
 * Pins the package.xml text byte for byte: block order, member order and removal of repeats, XML
 * escaping, and refusal of text that XML cannot carry. Also covers how the writer normalizes its
 * path, creates folders, replaces a file, and which of its two messages each failure reports.
 * Expected texts start from a fixed declaration and Package opening, so each case spells out only
 * its types and version.
 */
#include "metadata/permissions/permission_retrieve_manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

using Kind = PermissionContainerKind;

// The declaration and opening element that every rendered manifest starts with.
constexpr std::string_view kOpening =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Package xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";

// The smallest mixed case: the subject block comes before the container block, each with one
// member, then the version.
TEST(PermissionRetrieveManifest, OneProfileAndOneField) {
    const std::vector<PermissionComponentKey> keys = {{Kind::Profile, "Admin"}};
    EXPECT_EQ(*render_permission_manifest("65.0", keys,
                                          {PermissionSubject::field("Account", "Region__c")}),
              std::string(kOpening) + "    <types>\n"
                                      "        <members>Account.Region__c</members>\n"
                                      "        <name>CustomField</name>\n"
                                      "    </types>\n"
                                      "    <types>\n"
                                      "        <members>Admin</members>\n"
                                      "        <name>Profile</name>\n"
                                      "    </types>\n"
                                      "    <version>65.0</version>\n"
                                      "</Package>\n");
}

// Containers arrive unsorted and with a repeat, and subjects cover every kind, so the output shows
// a fixed block order and a sorting that the inputs lack.
TEST(PermissionRetrieveManifest, BlocksInFixedOrderMembersSortedOnceAndEscaped) {
    const std::vector<PermissionComponentKey> keys = {{Kind::Profile, "Z&Co"},
                                                      {Kind::PermissionSet, "B"},
                                                      {Kind::PermissionSet, "A"},
                                                      {Kind::Profile, "Admin"},
                                                      {Kind::PermissionSet, "A"}};
    const std::set<PermissionSubject> subjects = {
        PermissionSubject::record_type("Case", "Support"),
        PermissionSubject::tab("standard-Case"),
        PermissionSubject::object("Case"),
        PermissionSubject::field("Case", "Subject"),
        PermissionSubject::apex_page("Home"),
        PermissionSubject::apex_class("Util"),
        PermissionSubject::apex_class("A<b>"),
        PermissionSubject::field("Case", "Origin"),
    };
    // Traced: ApexClass members sort "A<b>" before "Util", with < and > escaped. PermissionSet "A"
    // appears once though listed twice, and Profile "Z&Co" becomes Z&amp;Co. Even the version is
    // escaped, its quote becoming &quot;.
    EXPECT_EQ(
        *render_permission_manifest("65.0\"", keys, subjects),
        std::string(kOpening) +
            "    <types>\n        <members>A&lt;b&gt;</members>\n"
            "        <members>Util</members>\n        <name>ApexClass</name>\n    </types>\n"
            "    <types>\n        <members>Home</members>\n        <name>ApexPage</name>\n"
            "    </types>\n"
            "    <types>\n        <members>Case.Origin</members>\n"
            "        <members>Case.Subject</members>\n        <name>CustomField</name>\n"
            "    </types>\n"
            "    <types>\n        <members>Case</members>\n        <name>CustomObject</name>\n"
            "    </types>\n"
            "    <types>\n        <members>standard-Case</members>\n"
            "        <name>CustomTab</name>\n    </types>\n"
            "    <types>\n        <members>Case.Support</members>\n"
            "        <name>RecordType</name>\n    </types>\n"
            "    <types>\n        <members>A</members>\n        <members>B</members>\n"
            "        <name>PermissionSet</name>\n    </types>\n"
            "    <types>\n        <members>Admin</members>\n"
            "        <members>Z&amp;Co</members>\n        <name>Profile</name>\n"
            "    </types>\n"
            "    <version>65.0&quot;</version>\n</Package>\n");

    // With no keys and no subjects, the manifest holds only the version; a single subject adds
    // just its own block.
    EXPECT_EQ(*render_permission_manifest("65.0", {}, {}),
              std::string(kOpening) + "    <version>65.0</version>\n</Package>\n");
    EXPECT_EQ(
        *render_permission_manifest("65.0", {}, {PermissionSubject::object("Case")}),
        std::string(kOpening) +
            "    <types>\n        <members>Case</members>\n        <name>CustomObject</name>\n"
            "    </types>\n    <version>65.0</version>\n</Package>\n");
}

TEST(PermissionRetrieveManifest, ATextXmlCannotCarryIsRefused) {
    // A control character in a container name makes rendering fail; the error carries the
    // offending name, and the writer leaves no file behind.
    const std::vector<PermissionComponentKey> keys = {{Kind::Profile, "Bell\x07"}};
    const auto rendered = render_permission_manifest("65.0", keys, {});
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().name, "Bell\x07");
    platform::ScratchFolder scratch;
    const auto written = write_permission_manifest("65.0", scratch / "package.xml", keys, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Could not write permission manifest");
    EXPECT_FALSE(std::filesystem::exists(scratch / "package.xml"));
}

TEST(PermissionRetrieveManifest, WritesIntoAFolderItCreates) {
    platform::ScratchFolder scratch;
    const std::vector<PermissionComponentKey> keys = {{Kind::PermissionSet, "A"}};
    // The "." and "x/.." steps are normalized away, so the returned path is the plain absolute
    // one.
    const auto relative = scratch / "project/./x/../manifest/package.xml";
    const auto written = write_permission_manifest("65.0", relative, keys, {});
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, scratch / "project/manifest/package.xml");
    std::ifstream in(*written, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), *render_permission_manifest("65.0", keys, {}));

    // Written again over the earlier file.
    ASSERT_TRUE(write_permission_manifest("66.0", relative, {}, {}));
    std::ifstream again(*written, std::ios::binary);
    std::stringstream replaced;
    replaced << again.rdbuf();
    EXPECT_EQ(replaced.str(), *render_permission_manifest("66.0", {}, {}));

    // A regular file where a folder is needed makes folder creation fail, with an OS error code
    // set.
    std::ofstream(scratch / "file") << "x";
    const auto blocked =
        write_permission_manifest("65.0", scratch / "file/manifest/package.xml", keys, {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "Could not create permission manifest parent directory");
    EXPECT_TRUE(blocked.error().os_error);

    // A directory already sitting at the file's name makes the write itself fail after the parent
    // exists, so the second message is reported.
    std::filesystem::create_directories(scratch / "taken/package.xml");
    const auto taken = write_permission_manifest("65.0", scratch / "taken/package.xml", keys, {});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "Could not write permission manifest");
}

} // namespace
} // namespace wrenfold
