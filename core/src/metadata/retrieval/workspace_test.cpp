/*
 * Tests workspace settings, error texts, preparation, removal and project-file writing against a
 * real scratch folder. WorkspaceFixture takes the canonical scratch path as the trust anchor and
 * "tarnwick" as the parent. Most tests prepare a workspace, then rename, relink or chmod folders
 * behind its back. They check what remove() refuses or deletes by reading files back with small
 * helpers. The concurrency tests join their std::jthread workers before counting successes.
 */
#include "metadata/retrieval/workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "git/force_ignore.h"
#include "git/ignore_rules.h"
#include "git/sfdx_project.h"
#include "platform/file_identity.h"
#include "platform/file_status.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

// Each case gives an anchor, a candidate and the expected parent, or none for a refusal; every
// refusal must be NotDirectChild carrying the anchor unchanged.
TEST(BuildWorkspaceSettings, AcceptsOnlyADirectChildOfTheAnchor) {
    // The relative-candidate case needs an absolute anchor, so it uses the current folder.
    const auto current = std::filesystem::current_path();
    struct Case {
        std::filesystem::path anchor;
        std::filesystem::path candidate;
        std::optional<std::filesystem::path> parent; // none: refused
    };
    const Case cases[] = {
        {"/ws", "/ws/tarnwick", "/ws/tarnwick"},
        {"/ws", "/ws/./a/../tarnwick/", "/ws/tarnwick"}, // normalised before the test
        {"/ws", "/ws", std::nullopt},                    // the anchor itself
        {"/ws", "/ws/a/tarnwick", std::nullopt},         // a grandchild
        {"/ws", "/ws/tarnwick/..", std::nullopt},        // normalises to the anchor
        {"/ws", "/wsx/tarnwick", std::nullopt},          // compared by component, not by prefix
        {"/ws", "/other/tarnwick", std::nullopt},
        {"/", "/", std::nullopt}, // a root is nobody's child
        {"/", "/tarnwick", "/tarnwick"},
        {current, "tarnwick", current / "tarnwick"}, // relative to the current folder
    };
    for (const auto& c : cases) {
        const auto settings = build_workspace_settings(c.anchor, c.candidate);
        if (c.parent) {
            ASSERT_TRUE(settings) << c.candidate << ": " << settings.error().text();
            EXPECT_EQ(settings->trust_anchor, c.anchor);
            EXPECT_EQ(settings->temp_parent, *c.parent);
        } else {
            ASSERT_FALSE(settings) << c.candidate;
            ASSERT_EQ(settings.error().kind(), WorkspaceError::Kind::NotDirectChild);
            EXPECT_EQ(settings.error().get<WorkspaceNotDirectChild>()->anchor, c.anchor);
        }
    }
    // "/ws/a/../../b/t" normalises step by step: "a/.." cancels, the next ".." climbs from /ws to
    // /, and /b/t is left. Its parent /b is not /ws, and the text shows the normalised path.
    EXPECT_EQ(build_workspace_settings("/ws", "/ws/a/../../b/t").error().text(),
              "Plugin temp parent /b/t must be a direct child of trust anchor /ws");
}

TEST(WorkspaceError, Texts) {
    // The IO case shows that the error code is left out of the text. The second case shows that an
    // ill-formed byte in a path comes out replaced instead of breaking the message.
    const std::pair<WorkspaceError, std::string_view> cases[] = {
        {WorkspaceInvalidApiVersion{}, "API version must be numeric"},
        {WorkspaceNotDirectChild{"/a/\xFFx", "/b"},
         "Plugin temp parent /a/\xEF\xBF\xBDx must be a direct child of trust anchor /b"},
        {WorkspaceIdentityMismatch{"/ws/tarnwick", "plugin temp parent identity changed"},
         "Refusing to use replaced workspace path /ws/tarnwick: plugin temp parent identity "
         "changed"},
        {WorkspaceInsecureParent{"/ws/tarnwick", "plugin temp parent is not a regular directory"},
         "Plugin temp parent /ws/tarnwick is insecure: plugin temp parent is not a regular "
         "directory"},
        {WorkspaceIo{"Could not create workspace root",
                     std::error_code(EACCES, std::generic_category())},
         "Could not create workspace root"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(format_workspace_error(error), text);
    }
}

namespace fs = std::filesystem;

// Must match what the workspace writes for "65.0" byte for byte, final newline included.
constexpr std::string_view kProjectFile = "{\n"
                                          "  \"packageDirectories\": [{\"path\": \"force-app\", "
                                          "\"default\": true}],\n"
                                          "  \"name\": \"tarnwick-temp\",\n"
                                          "  \"namespace\": \"\",\n"
                                          "  \"sourceApiVersion\": \"65.0\"\n"
                                          "}\n";

std::string workspace_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes the missing parents first; the tests use it to plant foreign files in and around
// workspaces.
void put(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Relative paths of everything below `root`, sorted, folders with a trailing "/".
std::vector<std::string> tree_of(const fs::path& root) {
    // recursive_directory_iterator does not enter linked folders by default, and a linked folder
    // gets no trailing "/", so links show as leaves.
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(entry.path(), root).generic_string() +
                      (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A scratch folder as the trust anchor, with `tarnwick` as the parent of the workspaces.
class WorkspaceFixture : public ::testing::Test {
protected:
    WorkspaceSettings settings() const {
        return *build_workspace_settings(anchor(), anchor() / "tarnwick");
    }
    // Canonical, so comparisons with trust_anchor(), which preparation resolves, match even when
    // the scratch path runs through a link.
    fs::path anchor() const { return fs::canonical(scratch_.path()); }
    fs::path parent() const { return anchor() / "tarnwick"; }
    std::shared_ptr<Workspace> prepare(std::string_view version = "65.0") const {
        auto workspace = prepare_workspace(settings(), version);
        // EXPECT rather than ASSERT, because the helper returns a value; on failure it returns
        // null and the caller's ASSERT stops the test.
        EXPECT_TRUE(workspace) << (workspace ? "" : workspace.error().text());
        return workspace ? *workspace : nullptr;
    }
    std::size_t roots() const {
        std::size_t count = 0;
        std::error_code error;
        // With the error_code overload, a missing parent yields no entries, so the count is 0.
        for (const auto& entry : fs::directory_iterator(parent(), error)) {
            count += entry.path().filename().string().starts_with("tarnwick-") ? 1 : 0;
        }
        return count;
    }

    platform::ScratchFolder scratch_;
};

TEST_F(WorkspaceFixture, PreparesTwoProjectsAndAnEditsFolderBelowAPrivateParent) {
    const auto workspace = prepare();
    ASSERT_TRUE(workspace);
    const auto parent_status = platform::status_no_follow(parent());
    ASSERT_TRUE(parent_status);
    // Only permission bits are compared; 0700 grants read, write and search to the owner alone.
    EXPECT_EQ(parent_status->permissions & 0777, 0700U);

    const std::string name = workspace->root().filename().string();
    // 15 characters are the 9 of "tarnwick-" plus the 6 of the random part.
    ASSERT_EQ(name.size(), 15U) << name;
    EXPECT_TRUE(name.starts_with("tarnwick-"));
    // From index 9, just past the prefix, only ASCII letters and digits may appear.
    EXPECT_EQ(
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 9),
        std::string::npos);
    EXPECT_EQ(workspace->root().parent_path(), parent());
    EXPECT_EQ(workspace->trust_anchor(), anchor());
    EXPECT_EQ(workspace->temp_parent(), parent());
    EXPECT_EQ(workspace->source_project(), workspace->root() / "source-project");
    EXPECT_EQ(workspace->target_project(), workspace->root() / "target-project");
    EXPECT_EQ(workspace->edits(), workspace->root() / "edits");
    EXPECT_EQ(
        tree_of(workspace->root()),
        (std::vector<std::string>{
            "edits/", "source-project/", "source-project/.forceignore", "source-project/force-app/",
            "source-project/force-app/main/", "source-project/force-app/main/default/",
            "source-project/sfdx-project.json", "target-project/", "target-project/.forceignore",
            "target-project/force-app/", "target-project/force-app/main/",
            "target-project/force-app/main/default/", "target-project/sfdx-project.json"}));
    EXPECT_EQ(workspace_read_file(workspace->source_project() / "sfdx-project.json"), kProjectFile);
    EXPECT_EQ(workspace_read_file(workspace->target_project() / "sfdx-project.json"), kProjectFile);
    EXPECT_FALSE(workspace->removed());
}

TEST_F(WorkspaceFixture, NewWorkspacesKeepTheParentAndTheAnchorAsTheyAre) {
    const auto first = prepare();
    // Taken between the two preparations. Had the second recreated the parent or the anchor,
    // removing the first workspace would be refused as replaced.
    const auto parent_before = platform::file_identity_of(parent());
    const auto anchor_before = platform::file_identity_of(anchor());
    const auto second = prepare();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->root(), second->root());
    EXPECT_EQ(platform::file_identity_of(parent()), parent_before);
    EXPECT_EQ(platform::file_identity_of(anchor()), anchor_before);
    // So removing the first still finds the parent it was made in.
    EXPECT_TRUE(first->remove());
    EXPECT_TRUE(second->remove());
}

TEST_F(WorkspaceFixture, ApiVersionIsCheckedBeforeAnythingIsMade) {
    // At most one full stop, with digits on both sides; the refused list covers signs, spaces,
    // empty text and a non-ASCII character.
    for (const char* good : {"65", "65.0", "1.23"}) {
        EXPECT_TRUE(is_numeric_api_version(good)) << good;
    }
    for (const char* bad : {"65.", ".65", "6a", "65..0", "6.5.0", "65 ", " 65", "", "+65", "٣"}) {
        EXPECT_FALSE(is_numeric_api_version(bad)) << bad;
        const auto refused = prepare_workspace(settings(), bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().text(), "API version must be numeric");
    }
    // No refused version left anything behind, not even the parent.
    EXPECT_FALSE(fs::exists(parent()));
    const auto workspace = prepare("1.23");
    ASSERT_TRUE(workspace);
    EXPECT_NE(workspace_read_file(workspace->source_project() / "sfdx-project.json")
                  .find("\"sourceApiVersion\": \"1.23\""),
              std::string::npos);
}

TEST_F(WorkspaceFixture, AnchorThatIsALinkResolvesToItsTarget) {
    fs::create_directory(anchor() / "real");
    fs::create_directory_symlink(anchor() / "real", anchor() / "alias");
    // The settings are built lexically on the alias; preparation resolves it, so both the anchor
    // and the root end up under "real".
    const auto linked = build_workspace_settings(anchor() / "alias", anchor() / "alias/tarnwick");
    ASSERT_TRUE(linked);
    auto workspace = prepare_workspace(*linked, "65.0");
    ASSERT_TRUE(workspace) << workspace.error().text();
    EXPECT_EQ((*workspace)->trust_anchor(), anchor() / "real");
    EXPECT_EQ((*workspace)->root().parent_path(), anchor() / "real/tarnwick");
}

TEST_F(WorkspaceFixture, ParentMustStayPrivate) {
    // An existing private parent is reused.
    fs::create_directory(parent());
    fs::permissions(parent(), fs::perms::owner_all);
    ASSERT_TRUE(prepare());

    // With group write on the parent, preparation is refused before any root is made, so the count
    // stays 0.
    fs::permissions(parent(), fs::perms::group_write, fs::perm_options::add);
    auto refused = prepare_workspace(settings(), "65.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Plugin temp parent " + parent().string() +
                  " is insecure: plugin temp parent must be writable only by its owner");
    EXPECT_EQ(roots(), 0U);

    fs::permissions(parent(), fs::perms::owner_all);
    // The parent becomes a link to a private folder; the trust check refuses it, and nothing is
    // created in the link's target.
    fs::rename(parent(), anchor() / "elsewhere");
    fs::create_directory_symlink(anchor() / "elsewhere", parent());
    refused = prepare_workspace(settings(), "65.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Plugin temp parent " + parent().string() +
                  " is insecure: plugin temp parent is not a regular directory");
    EXPECT_TRUE(fs::is_empty(anchor() / "elsewhere"));
}

TEST_F(WorkspaceFixture, OnlyTheLastComponentOfTheParentSettingCounts) {
    // Although "a/tarnwick" is a grandchild, only "tarnwick" is used, so this succeeds.
    auto grandchild = prepare_workspace(WorkspaceSettings{anchor(), anchor() / "a/tarnwick"}, "65");
    ASSERT_TRUE(grandchild); // only the last component counts: the parent is anchor/tarnwick
    EXPECT_EQ((*grandchild)->temp_parent(), parent());
    // anchor/.. ends in ".." and is refused.
    auto dots = prepare_workspace(WorkspaceSettings{anchor(), anchor() / ".."}, "65");
    ASSERT_FALSE(dots);
    EXPECT_EQ(dots.error().kind(), WorkspaceError::Kind::NotDirectChild);
    // A missing anchor fails canonical resolution before anything is made.
    auto missing = prepare_workspace(WorkspaceSettings{anchor() / "missing", anchor() / "t"}, "65");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Could not resolve workspace trust anchor");
}

// A root path so long that the project paths below it exceed what the system accepts: the
// preparation fails after the root was made, and the root goes again.
TEST_F(WorkspaceFixture, AFailedPreparationLeavesNoRoot) {
    // Grows the path by components of up to 200 'd's until it holds 4056 characters. For an anchor
    // of 20 characters, 20 steps of 201 (separator included) reach 4040. Room 18 then adds 17 'd's
    // and a separator, reaching exactly 4058.
    fs::path deep = anchor();
    while (deep.native().size() < 4056) {
        const std::size_t room = 4058 - deep.native().size();
        // room - 1 leaves space for the separator that /= inserts.
        deep /= std::string(std::min<std::size_t>(room - 1, 200), 'd');
    }
    ASSERT_GE(deep.native().size(), 4056U);
    ASSERT_LE(deep.native().size(), 4070U);
    fs::create_directories(deep);
    auto failed = prepare_workspace(*build_workspace_settings(deep, deep / "tarnwick"), "65.0");
    ASSERT_FALSE(failed);
    // The folders inside the root were made through handles, so the first failure comes from
    // creating the project folder by its full path. The workspace's destructor then removes the
    // root.
    EXPECT_EQ(failed.error().text(), "Could not create project root");
    // An empty parent shows that the root made before the failure is gone again.
    EXPECT_TRUE(fs::is_empty(deep / "tarnwick"));
}

TEST_F(WorkspaceFixture, RemovalDeletesOnceHoweverOftenItIsAsked) {
    auto workspace = prepare();
    const fs::path root = workspace->root();
    ASSERT_TRUE(workspace->remove());
    EXPECT_TRUE(workspace->removed());
    EXPECT_FALSE(fs::exists(root));
    // A folder made later under the same name is not touched by a repeated removal.
    fs::create_directory(root);
    EXPECT_TRUE(remove_workspace(*workspace));
    EXPECT_TRUE(fs::exists(root));
    fs::remove(root);

    // Concurrent removals: all succeed, the tree goes once.
    for (int round = 0; round < 10; ++round) {
        auto shared = prepare();
        std::vector<std::jthread> threads;
        std::atomic<int> succeeded{0};
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] { succeeded += shared->remove() ? 1 : 0; });
        }
        threads.clear();
        EXPECT_EQ(succeeded.load(), 4);
        EXPECT_FALSE(fs::exists(shared->root()));
    }

    // Discarding the last holder removes it.
    auto discarded = prepare();
    const fs::path discarded_root = discarded->root();
    discarded.reset();
    EXPECT_FALSE(fs::exists(discarded_root));
    EXPECT_EQ(roots(), 0U);
}

TEST_F(WorkspaceFixture, RootRemovedBySomeoneElseCountsAsRemoved) {
    auto workspace = prepare();
    // A root that is not found counts as success and sets removed().
    fs::remove_all(workspace->root());
    EXPECT_TRUE(workspace->remove());
    EXPECT_TRUE(workspace->removed());
}

TEST_F(WorkspaceFixture, ReplacedFoldersAreRefusedAndNothingIsDeleted) {
    {
        // The root: the original is kept aside, so the new folder cannot reuse its inode.
        auto workspace = prepare();
        const fs::path root = workspace->root();
        fs::rename(root, anchor() / "original-root");
        put(root / "theirs.txt", "theirs");
        const std::string expected = "Refusing to use replaced workspace path " + root.string() +
                                     ": workspace root identity changed";
        // Both attempts are refused, showing that a refusal deletes nothing and leaves removed()
        // false, so retries stay possible.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto refused = workspace->remove();
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().text(), expected);
            EXPECT_FALSE(workspace->removed());
        }
        EXPECT_EQ(workspace_read_file(root / "theirs.txt"), "theirs");
        fs::remove_all(root);
        fs::rename(anchor() / "original-root", root);
        // With the original back, the identities match again and removal succeeds.
        EXPECT_TRUE(workspace->remove()); // the original back in place goes
        EXPECT_FALSE(fs::exists(root));
    }
    {
        // The parent.
        auto workspace = prepare();
        fs::rename(parent(), anchor() / "original-parent");
        // A fresh owner-only parent passes the trust check, so only the identity comparison can
        // refuse it.
        fs::create_directory(parent());
        fs::permissions(parent(), fs::perms::owner_all);
        put(workspace->root() / "theirs.txt", "theirs");
        auto refused = workspace->remove();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "Refusing to use replaced workspace path " +
                                              parent().string() +
                                              ": plugin temp parent identity changed");
        EXPECT_EQ(workspace_read_file(workspace->root() / "theirs.txt"), "theirs");
        fs::remove_all(parent());
        fs::rename(anchor() / "original-parent", parent());
        EXPECT_TRUE(workspace->remove());
    }
    {
        // The anchor.
        fs::create_directory(anchor() / "ws");
        // A separate anchor "ws" below the scratch folder can be renamed aside as a whole and
        // rebuilt with the same relative layout.
        auto workspace = *prepare_workspace(
            *build_workspace_settings(anchor() / "ws", anchor() / "ws/tarnwick"), "65.0");
        const fs::path relative = fs::relative(workspace->root(), anchor() / "ws");
        fs::rename(anchor() / "ws", anchor() / "ws-original");
        fs::create_directories(anchor() / "ws" / relative);
        fs::permissions(anchor() / "ws/tarnwick", fs::perms::owner_all);
        put(anchor() / "ws" / relative / "theirs.txt", "theirs");
        auto refused = workspace->remove();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "Refusing to use replaced workspace path " +
                                              (anchor() / "ws").string() +
                                              ": trust anchor identity changed");
        EXPECT_EQ(workspace_read_file(anchor() / "ws" / relative / "theirs.txt"), "theirs");
        fs::remove_all(anchor() / "ws");
        fs::rename(anchor() / "ws-original", anchor() / "ws");
    }
}

TEST_F(WorkspaceFixture, RootSwappedForALinkLosesOnlyTheLink) {
    auto workspace = prepare();
    put(anchor() / "precious/keep.txt", "keep");
    fs::rename(workspace->root(), anchor() / "moved-root");
    // The root path now links to a folder holding a file to keep; removal must unlink the link and
    // leave that file.
    fs::create_directory_symlink(anchor() / "precious", workspace->root());
    ASSERT_TRUE(workspace->remove());
    // symlink_status, so a dangling link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(workspace->root())));
    EXPECT_EQ(workspace_read_file(anchor() / "precious/keep.txt"), "keep");

    auto second = prepare();
    fs::remove_all(second->root());
    // A regular file where the root was is refused as not a directory and is left for the test to
    // delete.
    put(second->root(), "a file now");
    auto refused = second->remove();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Refusing to use replaced workspace path " +
                                          second->root().string() +
                                          ": workspace root is not a directory");
    fs::remove(second->root());
}

TEST_F(WorkspaceFixture, LinksInsideTheTreeAreUnlinkedNeverFollowed) {
    auto workspace = prepare();
    put(anchor() / "outside/keep.txt", "keep");
    const fs::path retrieved = workspace->source_project() / "force-app/main/default";
    // A linked folder inside the retrieved tree and a linked file in edits must both be unlinked
    // without being entered.
    fs::create_directory_symlink(anchor() / "outside", retrieved / "classes");
    fs::create_symlink(anchor() / "outside/keep.txt", workspace->edits() / "edit.txt");
    ASSERT_TRUE(workspace->remove());
    EXPECT_FALSE(fs::exists(workspace->root()));
    EXPECT_EQ(workspace_read_file(anchor() / "outside/keep.txt"), "keep");
}

TEST_F(WorkspaceFixture, AFailedRemovalIsRetriedAndNeverHiddenByAConcurrentOne) {
    auto workspace = prepare();
    // Group write on the parent makes every removal fail the trust check.
    fs::permissions(parent(), fs::perms::group_write, fs::perm_options::add);
    // Every caller that meets a running removal waits for it and tries itself: no caller
    // reports success while the tree is still there.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> succeeded{0};
        {
            // Scoped so that the jthreads join before the count is read.
            std::vector<std::jthread> threads;
            for (int i = 0; i < 3; ++i) {
                threads.emplace_back([&] { succeeded += workspace->remove() ? 1 : 0; });
            }
        }
        // No caller may report success while the tree is still there.
        EXPECT_EQ(succeeded.load(), 0);
    }
    EXPECT_TRUE(fs::exists(workspace->root()));
    EXPECT_FALSE(workspace->removed());
    // Restoring owner-only access lets the next call succeed.
    fs::permissions(parent(), fs::perms::owner_all);
    EXPECT_TRUE(workspace->remove());
    EXPECT_FALSE(fs::exists(workspace->root()));
}

TEST(WriteSfdxProjectFile, CreatesTheFolderAndReplacesTheFile) {
    const platform::ScratchFolder scratch;
    // Two missing levels above the project show that the missing parents are created.
    const fs::path project = scratch / "a/b/project";
    ASSERT_TRUE(write_sfdx_project_file(project, "65.0"));
    EXPECT_EQ(workspace_read_file(project / "sfdx-project.json"), kProjectFile);
    // The project's own, empty ".forceignore" stops the CLI's search for one of the user's.
    EXPECT_EQ(workspace_read_file(project / ".forceignore"), "");
    // A second write over the existing files gives the same contents.
    ASSERT_TRUE(write_sfdx_project_file(project, "65.0"));
    EXPECT_EQ(workspace_read_file(project / "sfdx-project.json"), kProjectFile);
    EXPECT_EQ(workspace_read_file(project / ".forceignore"), "");
    // A regular file inside the path makes folder creation fail.
    put(scratch / "file", "x");
    auto failed = write_sfdx_project_file(scratch / "file/project", "65.0");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Could not create project root");
}

// The user's lines have chosen what lies below the package directory; the CLI's defaults would
// drop its dot-files. Asked as the CLI asks: the package directory the project file names, the
// project's own rules after the defaults.
TEST(WriteSfdxProjectFile, TheDeployProjectKeepsTheDotFilesBelowItsPackageDirectory) {
    const platform::ScratchFolder scratch;
    const fs::path project = scratch / "deploy";
    ASSERT_TRUE(write_deploy_project_file(project, "65.0"));
    // The package directory is read back from the written project file, as the CLI reads it.
    const auto directories =
        git::parse_sfdx_project(workspace_read_file(project / "sfdx-project.json"));
    ASSERT_TRUE(directories);
    ASSERT_EQ(directories->accepted.size(), 1u);
    const std::string& package = directories->accepted.front();
    // The defaults alone leave out each of these paths; with the project's ".forceignore" appended
    // after them, the same paths are kept.
    const auto defaults = git::IgnoreRules::compile(git::kForceIgnoreDefaults);
    const auto rules = git::IgnoreRules::compile(fmt::format(
        "{}{}", git::kForceIgnoreDefaults, workspace_read_file(project / ".forceignore")));
    for (const std::string_view below :
         {"main/default/lwc/card/.eslintrc.json", "main/default/staticresources/site/.well-known/a",
          ".hidden"}) {
        const std::string path = fmt::format("{}/{}", package, below);
        EXPECT_TRUE(defaults.ignores(path)) << path;
        EXPECT_FALSE(rules.ignores(path)) << path;
    }
    // The project's own files at its top stay out.
    for (const std::string_view top : {".forceignore", ".sf/config.json"}) {
        EXPECT_TRUE(rules.ignores(top)) << top;
    }
}

} // namespace
} // namespace wrenfold
