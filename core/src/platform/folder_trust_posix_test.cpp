/*
 * Tests the trust verdict in two ways. First it runs the pure function over hand-made status
 * records, covering each verdict and the order of the checks. Then it runs the full path lookup on
 * real folders inside a scratch folder, changing modes in place and checking a link, a regular
 * file and a missing path.
 */
#include "platform/folder_trust.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/current_process.h"
#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderTrust, VerdictOfAStatusRecord) {
    // An arbitrary user id: the first test never looks at the real process user, so any number
    // works.
    const std::uint32_t me = 1000;
    struct Case {
        FileStatus status;
        FolderTrust expected;
    };
    // In octal modes, 0775 sets the group write bit and 0757 the other write bit. The sticky bit
    // 01000 on its own changes nothing, so 01755 stays trusted while 01777 does not.
    const Case cases[] = {
        {{.owner = me, .kind = FileKind::Directory, .permissions = 0755}, FolderTrust::Trusted},
        // Root's folders are root's, not ours; the system temporary folder (sticky,
        // world-writable) lets anybody plant a name before we make ours.
        {{.owner = 0, .kind = FileKind::Directory, .permissions = 0755},
         FolderTrust::NotOwnedByUser},
        {{.owner = 0, .kind = FileKind::Directory, .permissions = 01777},
         FolderTrust::WritableByOthers},
        {{.owner = me, .kind = FileKind::Directory, .permissions = 01777},
         FolderTrust::WritableByOthers},
        {{.owner = me, .kind = FileKind::Directory, .permissions = 01755}, FolderTrust::Trusted},
        {{.owner = me, .kind = FileKind::Directory, .permissions = 0775},
         FolderTrust::WritableByOthers},
        {{.owner = me, .kind = FileKind::Directory, .permissions = 0757},
         FolderTrust::WritableByOthers},
        {{.owner = 1001, .kind = FileKind::Directory, .permissions = 0700},
         FolderTrust::NotOwnedByUser},
        {{.owner = 1001, .kind = FileKind::Directory, .permissions = 01755},
         FolderTrust::NotOwnedByUser},
        // Writable by others is judged before the owner.
        {{.owner = 1001, .kind = FileKind::Directory, .permissions = 0777},
         FolderTrust::WritableByOthers},
        {{.owner = me, .kind = FileKind::SymbolicLink, .permissions = 0777},
         FolderTrust::NotPlainDirectory},
        {{.owner = me, .kind = FileKind::Regular, .permissions = 0600},
         FolderTrust::NotPlainDirectory},
    };
    // The owner and mode printed on failure show which case broke.
    for (const auto& c : cases) {
        EXPECT_EQ(judge_folder_trust(c.status, me), c.expected)
            << c.status.owner << " " << c.status.permissions;
    }
    // Root's own folders are trusted when root runs us.
    EXPECT_EQ(judge_folder_trust({.owner = 0, .kind = FileKind::Directory, .permissions = 0755}, 0),
              FolderTrust::Trusted);
}

// This process makes the scratch folder, so its owner is the effective user that
// check_folder_trust compares against.
TEST(FolderTrust, RealFolders) {
    ScratchFolder scratch;
    const auto folder = scratch / "parent";
    fs::create_directory(folder);
    // Modes are set explicitly, not left to whatever the process's file creation mask gives
    // create_directory.
    fs::permissions(folder, static_cast<fs::perms>(0755));
    EXPECT_EQ(check_folder_trust(folder), FolderTrust::Trusted);
    fs::permissions(folder, static_cast<fs::perms>(0777));
    EXPECT_EQ(check_folder_trust(folder), FolderTrust::WritableByOthers);
    fs::permissions(folder, static_cast<fs::perms>(01777));
    EXPECT_EQ(check_folder_trust(folder), FolderTrust::WritableByOthers);

    // Restoring 0755 makes the link's target trusted, so NotPlainDirectory below shows that the
    // link itself is judged, not what it points to.
    fs::permissions(folder, static_cast<fs::perms>(0755));
    fs::create_directory_symlink(folder, scratch / "link");
    EXPECT_EQ(check_folder_trust(scratch / "link"), FolderTrust::NotPlainDirectory);
    std::ofstream(scratch / "file") << "x";
    EXPECT_EQ(check_folder_trust(scratch / "file"), FolderTrust::NotPlainDirectory);
    // A missing path yields an error, not a verdict.
    EXPECT_FALSE(check_folder_trust(scratch / "missing").has_value());
}

} // namespace
} // namespace wrenfold::platform
