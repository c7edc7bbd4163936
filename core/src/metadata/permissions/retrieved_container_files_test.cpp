/*
 * Runs capture, check and collection against real folders inside a scratch folder. The fixture
 * builds a project, writes files under each kind's folder, captures its root and collects with the
 * real directory listing. It turns any error into its text so cases compare whole messages. A
 * table of arrangements covers each refusal, and separate tests cover a successful mapping, a kind
 * without keys, a failing listing and each way the project root can change after capture. Several
 * cases need directory links and a FIFO made with mkfifo through the shell.
 */
#include "metadata/permissions/retrieved_container_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using Kind = PermissionContainerKind;

const PermissionComponentKey kRetrievedContainerFilesAdmin(Kind::Profile, "Admin");
const PermissionComponentKey kRetrievedContainerFilesSales(Kind::PermissionSet, "Sales");

// Builds the exact error text for alias org, so a mismatch also shows when the wrong key is named.
std::string invalid_text(const PermissionComponentKey& key, std::string_view message) {
    return "Invalid Salesforce permission metadata for alias 'org', component " +
           std::string(debug_text(key.kind())) + " '" + key.full_name() +
           "': " + std::string(message);
}

class RetrievedFiles : public ::testing::Test {
public:
    fs::path project() const { return scratch_.path() / "project"; }
    fs::path kind_folder(Kind kind) const {
        return project() / "force-app/main/default" / permission_container_folder(kind);
    }
    void write(Kind kind, const std::string& name) const {
        fs::create_directories(kind_folder(kind));
        // Only the file's presence and kind matter to collection, so a tiny placeholder body is
        // enough.
        std::ofstream(kind_folder(kind) / name) << "<x/>";
    }
    ProjectRoot capture(const std::set<PermissionComponentKey>& keys) const {
        auto root = capture_project_root("org", project(), keys);
        // A failed capture is recorded as a test failure, and an empty ProjectRoot is returned so
        // the caller still runs and reports its own mismatch.
        EXPECT_TRUE(root) << (root ? "" : root.error().text());
        return root ? *root : ProjectRoot{};
    }
    std::string collect_failure(const std::set<PermissionComponentKey>& keys) const {
        const ProjectRoot root = capture(keys);
        const auto files = collect_retrieved_container_files("org", project(), keys, root,
                                                             *make_directory_listing_function());
        // Returns the string success rather than the map, so table cases compare one string each.
        return files ? std::string("success") : files.error().text();
    }

    platform::ScratchFolder scratch_;
};

TEST_F(RetrievedFiles, MapsEveryRequestedKeyToItsFileAndIgnoresTheRest) {
    fs::create_directories(project());
    write(Kind::Profile, "Admin.profile-meta.xml");
    // Not requested by any key, so it must not appear in the result.
    write(Kind::Profile, "Other.profile-meta.xml");
    write(Kind::PermissionSet, "Sales.permissionset-meta.xml");
    const std::set<PermissionComponentKey> keys = {kRetrievedContainerFilesAdmin,
                                                   kRetrievedContainerFilesSales};
    const ProjectRoot root = capture(keys);
    // A relative, unnormalised project path is made absolute.
    const auto files = collect_retrieved_container_files("org", project() / "x" / "..", keys, root,
                                                         *make_directory_listing_function());
    ASSERT_TRUE(files) << files.error().text();
    // Map equality compares contents, so the order of these entries does not matter.
    const ContainerFilePaths expected = {
        {kRetrievedContainerFilesSales,
         kind_folder(Kind::PermissionSet) / "Sales.permissionset-meta.xml"},
        {kRetrievedContainerFilesAdmin, kind_folder(Kind::Profile) / "Admin.profile-meta.xml"},
    };
    EXPECT_EQ(*files, expected);
}

TEST_F(RetrievedFiles, OnlyPermissionSetKeysNeverLookAtTheProfilesFolder) {
    fs::create_directories(project() / "force-app/main/default");
    // A file where the profiles folder would be fails any profile key. Success therefore shows
    // that a kind with no keys is never walked.
    std::ofstream(project() / "force-app/main/default/profiles") << "not a folder";
    write(Kind::PermissionSet, "Sales.permissionset-meta.xml");
    EXPECT_EQ(collect_failure({kRetrievedContainerFilesSales}), "success");
}

TEST_F(RetrievedFiles, RefusesWhatIsNotExactlyTheRequestedRegularFile) {
    struct Case {
        const char* what;
        std::function<void(RetrievedFiles&)> arrange;
        std::set<PermissionComponentKey> keys;
        std::string expected;
    };
    // Each case starts from an empty project, arranges one situation and expects one message. In
    // the first case both keys are profiles, and the missing folder is reported against Admin, the
    // first key of that kind.
    const Case cases[] = {
        {"no profiles folder",
         [](RetrievedFiles& t) { t.write(Kind::PermissionSet, "x"); },
         {kRetrievedContainerFilesAdmin, PermissionComponentKey(Kind::Profile, "Zed")},
         invalid_text(kRetrievedContainerFilesAdmin, "expected metadata directory is missing")},
        {"a file named like the folder",
         [](RetrievedFiles& t) {
             fs::create_directories(t.project() / "force-app/main/default");
             // A plain file stands where the profiles folder should be.
             std::ofstream(t.project() / "force-app/main/default/profiles") << "x";
         },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin,
                      "expected metadata directory is not a regular directory")},
        {"a link in place of main",
         [](RetrievedFiles& t) {
             fs::create_directories(t.project() / "force-app");
             fs::create_directories(t.scratch_.path() / "elsewhere/default/profiles");
             std::ofstream(t.scratch_.path() / "elsewhere/default/profiles/Admin.profile-meta.xml")
                 << "x";
             // main is a link to a tree that does hold a valid Admin file, so only the no-follow
             // walk refuses it.
             fs::create_directory_symlink(t.scratch_.path() / "elsewhere",
                                          t.project() / "force-app/main");
         },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin,
                      "expected metadata directory is not a regular directory")},
        {"missing file",
         [](RetrievedFiles& t) { t.write(Kind::Profile, "Other.profile-meta.xml"); },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin, "expected metadata file is missing")},
        {"only another letter case",
         [](RetrievedFiles& t) { t.write(Kind::Profile, "admin.profile-meta.xml"); },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin,
                      "retrieved metadata filename does not use the exact requested case")},
        {"two cases, one exact",
         [](RetrievedFiles& t) {
             t.write(Kind::Profile, "Admin.profile-meta.xml");
             // The exact spelling is present, yet the pair is refused because both fold to one
             // name.
             t.write(Kind::Profile, "ADMIN.PROFILE-META.XML");
         },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin,
                      "duplicate case-folded metadata file identities were retrieved")},
        {"a folder named like the file",
         [](RetrievedFiles& t) {
             // An entry with the right name but of folder kind and not a link is refused by the
             // regular-file test.
             fs::create_directories(t.kind_folder(Kind::Profile) / "Admin.profile-meta.xml");
         },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin,
                      "expected metadata path is not a regular file")},
        {"a link named like the file",
         [](RetrievedFiles& t) {
             t.write(Kind::Profile, "Real.profile-meta.xml");
             // The link's target is a regular file, yet the entry itself is refused.
             fs::create_symlink(t.kind_folder(Kind::Profile) / "Real.profile-meta.xml",
                                t.kind_folder(Kind::Profile) / "Admin.profile-meta.xml");
         },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin, "expected metadata file is a symbolic link")},
        {"a link to a folder named like the file",
         [](RetrievedFiles& t) {
             fs::create_directories(t.kind_folder(Kind::Profile));
             // A link to a folder is still reported as a link, since the link test comes before
             // the regular-file test.
             fs::create_directory_symlink(t.scratch_.path(),
                                          t.kind_folder(Kind::Profile) / "Admin.profile-meta.xml");
         },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin, "expected metadata file is a symbolic link")},
        {"a FIFO named like the file",
         [](RetrievedFiles& t) {
             fs::create_directories(t.kind_folder(Kind::Profile));
             const auto fifo = t.kind_folder(Kind::Profile) / "Admin.profile-meta.xml";
             // An ASSERT inside the lambda returns only from the lambda, so the case then compares
             // whatever collection reports.
             ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
         },
         {kRetrievedContainerFilesAdmin},
         invalid_text(kRetrievedContainerFilesAdmin,
                      "expected metadata path is not a regular file")},
        {"the second key of a kind names itself",
         [](RetrievedFiles& t) { t.write(Kind::Profile, "Admin.profile-meta.xml"); },
         {kRetrievedContainerFilesAdmin, PermissionComponentKey(Kind::Profile, "Zed")},
         invalid_text(PermissionComponentKey(Kind::Profile, "Zed"),
                      "expected metadata file is missing")},
    };
    for (const Case& c : cases) {
        fs::remove_all(project());
        // The elsewhere tree sits outside the project, so it needs its own removal between cases.
        fs::remove_all(scratch_.path() / "elsewhere");
        fs::create_directories(project());
        c.arrange(*this);
        EXPECT_EQ(collect_failure(c.keys), c.expected) << c.what;
    }
}

TEST_F(RetrievedFiles, AFailedListingIsReported) {
    write(Kind::Profile, "Admin.profile-meta.xml");
    const ProjectRoot root = capture({kRetrievedContainerFilesAdmin});
    // A listing that always fails; its permission_denied code does not reach the message.
    const DirectoryListingFunction failing = [](const fs::path&) -> DirectoryListing {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    };
    const auto files = collect_retrieved_container_files(
        "org", project(), {kRetrievedContainerFilesAdmin}, root, failing);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().text(),
              invalid_text(kRetrievedContainerFilesAdmin,
                           "could not enumerate the expected metadata directory"));
}

TEST_F(RetrievedFiles, TheProjectRootMustStayTheFolderFirstSeen) {
    const std::set<PermissionComponentKey> keys = {kRetrievedContainerFilesAdmin,
                                                   kRetrievedContainerFilesSales};
    const auto capture_failure = [&] {
        const auto root = capture_project_root("org", project(), keys);
        return root ? std::string("success") : root.error().text();
    };
    // The anchor is the first key of the set: the permission set.
    EXPECT_EQ(capture_failure(),
              invalid_text(kRetrievedContainerFilesSales, "project root is missing"));
    // A plain file at the project path.
    std::ofstream(project()) << "a file";
    EXPECT_EQ(capture_failure(), invalid_text(kRetrievedContainerFilesSales,
                                              "project root is not a regular directory"));
    fs::remove(project());
    fs::create_directories(scratch_.path() / "real");
    // A link to a real folder is refused at capture just like a file.
    fs::create_directory_symlink(scratch_.path() / "real", project());
    EXPECT_EQ(capture_failure(), invalid_text(kRetrievedContainerFilesSales,
                                              "project root is not a regular directory"));
    fs::remove(project());

    fs::create_directories(project());
    // From here on, a real folder is captured and then changed underneath.
    const ProjectRoot root = capture(keys);
    const auto check_failure = [&] {
        const auto checked = check_project_root(root, "org", kRetrievedContainerFilesAdmin);
        return checked ? std::string("success") : checked.error().text();
    };
    EXPECT_EQ(check_failure(), "success");
    // Moved away (so its inode stays taken), then other things under its path.
    fs::rename(project(), scratch_.path() / "moved");
    EXPECT_EQ(check_failure(),
              invalid_text(kRetrievedContainerFilesAdmin, "project root disappeared"));
    // A link back to the moved original fails on kind before its identity is ever compared.
    fs::create_directory_symlink(scratch_.path() / "moved", project());
    EXPECT_EQ(check_failure(),
              invalid_text(kRetrievedContainerFilesAdmin,
                           "project root was replaced by a non-directory or symbolic link"));
    fs::remove(project());
    std::ofstream(project()) << "a file";
    EXPECT_EQ(check_failure(),
              invalid_text(kRetrievedContainerFilesAdmin,
                           "project root was replaced by a non-directory or symbolic link"));
    fs::remove(project());
    // A fresh folder at the same path passes the kind check but has a new identity, since the
    // moved original still holds its inode.
    fs::create_directories(project());
    EXPECT_EQ(check_failure(),
              invalid_text(kRetrievedContainerFilesAdmin, "project root identity changed"));
}

} // namespace
} // namespace wrenfold
