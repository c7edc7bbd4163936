/*
 * Runs the POSIX owner-only folders: creation gives mode 0700 whatever the umask, an existing
 * folder is accepted unchanged, parents are never made, verification refuses links, files, group
 * access and foreign owners, the status rules are checked case by case, and a replaced folder
 * shows a new identity.
 */
#include "platform/owner_only.h"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/current_process.h"
#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

namespace fs = std::filesystem;

std::uint32_t mode_of(const fs::path& path) {
    // symlink_status keeps a link from being judged by its target; 07777 also keeps the setuid,
    // setgid and sticky bits.
    return static_cast<std::uint32_t>(fs::symlink_status(path).permissions()) & 07777;
}

// Sets the umask for one test and puts the previous one back.
class UmaskOverride {
public:
    // umask returns the previous mask, which the destructor restores so later tests see the usual
    // one.
    explicit UmaskOverride(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskOverride() { umask(previous_); }

private:
    mode_t previous_;
};

TEST(OwnerOnlyDir, CreatesAFolderOnlyItsOwnerCanUse) {
    ScratchFolder scratch;
    // A mask of 0777 takes even the owner's bits, which exercises the path that gives them back
    // before the folder can be opened; 0 takes nothing.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
        UmaskOverride umask_override(mask);
        // The mask in decimal keeps each folder name distinct, e.g. 022 gives private-18.
        const auto folder = scratch / ("private-" + std::to_string(mask));
        ASSERT_TRUE(create_owner_only_dir(folder).has_value());
        EXPECT_EQ(mode_of(folder), 0700u) << mask;
        const auto identity = verify_owner_only_dir(folder);
        ASSERT_TRUE(identity.has_value()) << identity.error().text();
        // The identity returned by verification must equal one read separately from the same path.
        EXPECT_EQ(identity, file_identity_of(folder));
    }
}

TEST(OwnerOnlyDir, AnExistingFolderIsLeftAsItIs) {
    ScratchFolder scratch;
    const auto folder = scratch / "shared";
    fs::create_directory(folder);
    fs::permissions(folder, static_cast<fs::perms>(0755));
    // EEXIST counts as success and nothing is changed, so the 0755 mode survives.
    EXPECT_TRUE(create_owner_only_dir(folder).has_value());
    EXPECT_EQ(mode_of(folder), 0755u);
    // It exists, but it is not private: the check says so.
    const auto verified = verify_owner_only_dir(folder);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().text(), "folder grants access to other users");
}

TEST(OwnerOnlyDir, ParentsAreNotCreated) {
    ScratchFolder scratch;
    const auto result = create_owner_only_dir(scratch / "missing" / "child");
    ASSERT_FALSE(result.has_value());
    // mkdir fails with ENOENT when the parent is missing, and the error keeps that number.
    EXPECT_EQ(result.error().code(), ENOENT);
    EXPECT_FALSE(fs::exists(scratch / "missing"));
}

TEST(OwnerOnlyDir, VerificationRefusesLinksFilesOpenModesAndForeignOwners) {
    ScratchFolder scratch;
    const auto good = scratch / "good";
    ASSERT_TRUE(create_owner_only_dir(good).has_value());
    fs::create_directory_symlink(good, scratch / "link");
    std::ofstream(scratch / "file") << "x";
    fs::permissions(scratch / "file", fs::perms::owner_read | fs::perms::owner_write);
    const auto group_readable = scratch / "group";
    ASSERT_TRUE(create_owner_only_dir(group_readable).has_value());
    fs::permissions(group_readable, static_cast<fs::perms>(0740));

    const std::string not_plain = "not a plain folder: a link or another kind of file stands there";
    EXPECT_EQ(verify_owner_only_dir(scratch / "link").error().text(), not_plain);
    EXPECT_EQ(verify_owner_only_dir(scratch / "file").error().text(), not_plain);
    EXPECT_EQ(verify_owner_only_dir(group_readable).error().text(),
              "folder grants access to other users");

    // Only root may give a folder to another owner, so this case runs only as root.
    if (geteuid() == 0) {
        const auto foreign = scratch / "foreign";
        ASSERT_TRUE(create_owner_only_dir(foreign).has_value());
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(verify_owner_only_dir(foreign).error().text(),
                  "folder is not owned by the current user");
    }
}

TEST(OwnerOnlyDir, ProblemsOfAStatusRecord) {
    // Any id serves here, since owner_only_problem takes the user as an argument instead of asking
    // the process.
    const std::uint32_t me = 1000;
    struct Case {
        FileStatus status;
        std::optional<OwnerOnlyProblem> expected;
    };
    // The cases show the order of checks: a link with mode 0700 fails on its kind, owner 0 is
    // foreign like any other id, and the sticky bit of 01700 is not others' access while the
    // execute bit of 0701 is.
    const Case cases[] = {
        {{.owner = me, .kind = FileKind::Directory, .permissions = 0700}, std::nullopt},
        {{.owner = me, .kind = FileKind::Directory, .permissions = 0500}, std::nullopt},
        {{.owner = me, .kind = FileKind::SymbolicLink, .permissions = 0700},
         OwnerOnlyProblem::NotPlainDirectory},
        {{.owner = me, .kind = FileKind::Regular, .permissions = 0600},
         OwnerOnlyProblem::NotPlainDirectory},
        {{.owner = 0, .kind = FileKind::Directory, .permissions = 0700},
         OwnerOnlyProblem::NotOwnedByUser},
        {{.owner = 1001, .kind = FileKind::Directory, .permissions = 0700},
         OwnerOnlyProblem::NotOwnedByUser},
        {{.owner = me, .kind = FileKind::Directory, .permissions = 0701},
         OwnerOnlyProblem::OpenToOthers},
        {{.owner = me, .kind = FileKind::Directory, .permissions = 0710},
         OwnerOnlyProblem::OpenToOthers},
        {{.owner = me, .kind = FileKind::Directory, .permissions = 01700}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(owner_only_problem(c.status, me), c.expected) << c.status.permissions;
    }
}

TEST(OwnerOnlyDir, ASwappedFolderIsNoticedByItsIdentity) {
    ScratchFolder scratch;
    const auto folder = scratch / "workspace";
    ASSERT_TRUE(create_owner_only_dir(folder).has_value());
    const auto before = verify_owner_only_dir(folder);
    ASSERT_TRUE(before.has_value());
    // Renaming keeps the old folder in use, so the new folder at the same path cannot reuse its
    // identity.
    fs::rename(folder, scratch / "elsewhere");
    ASSERT_TRUE(create_owner_only_dir(folder).has_value());
    const auto after = verify_owner_only_dir(folder);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, *before);
}

} // namespace
} // namespace wrenfold::platform
