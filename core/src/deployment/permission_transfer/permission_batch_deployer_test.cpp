/*
 * Tests that drive a ProjectPermissionBatchDeployer over a scratch folder, with a
 * RecordingDeployer in place of the real deployer. The recorder only records its arguments and
 * runs a hook while the temporary project still exists. The tests check that documents land under
 * the project's force-app/main/default and are deployed from there. They check that a link planted
 * at a file or a folder stops the batch before any deploy, and that refused names, duplicate keys,
 * blank text, a blank alias or an empty batch never make the workspace folder. They also check
 * that a cleanup failure is only logged. Every deploying test also checks that no "tarnwick-"
 * workspace is left afterwards.
 */
#include "deployment/permission_transfer/permission_batch_deployer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "logging/memory_log_sink.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// The container choice and the document name both use `name`, so one argument sets the deployed
// key and the file name; the text defaults to "<doc/>\n".
PackagedPermissionDocument batch_document(PermissionContainerKind kind, std::string name,
                                          std::string text = "<doc/>\n") {
    return PackagedPermissionDocument{ContainerChoice{kind, name}, name, std::move(text), {}};
}

// Reads the whole file in binary mode, so a trailing newline or CRLF compares byte for byte with
// the text that was written.
std::string batch_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Deploys nothing; records what it was asked and runs `during` while the project exists.
class RecordingDeployer final : public MetadataDeployer {
public:
    // Runs inside deploy_metadata while the batch project is still on disk, so a test can inspect
    // or tamper with it at that moment.
    std::function<void(const fs::path& source, const fs::path& project)> during;
    // Counts deploy_metadata calls; a test expects 0 to show that the batch stopped before
    // anything was deployed.
    int calls = 0;
    fs::path source_folder;
    fs::path project_folder;
    DeployComponents components;

    DeployAnswer deploy_metadata(const fs::path& source, const fs::path& project, std::string_view,
                                 const DeployComponents& requested, const CancelCheck&) override {
        ++calls;
        source_folder = source;
        project_folder = project;
        components = requested;
        if (during) {
            during(source, project);
        }
        // Always reports success, so any failure a test sees comes from the batch deployer itself.
        return DeployResult{DeployResult::Succeeded{}};
    }
    std::optional<TestsSummary> test_counts() const override { return std::nullopt; }
    std::optional<std::string> test_failure_summary() const override { return std::nullopt; }
    std::optional<std::uint64_t> components_deployed() const override { return std::nullopt; }
};

class PermissionBatchDeploy : public ::testing::Test {
protected:
    // Canonical form resolves any link in the scratch path, so paths built from it compare equal
    // to the paths the deployer hands to the hooks.
    fs::path anchor() const { return fs::canonical(scratch_.path()); }
    // The workspaces left below the anchor.
    std::size_t workspaces() const {
        std::size_t count = 0;
        std::error_code error;
        // The error_code overload makes a missing "tarnwick" folder count as zero workspaces
        // instead of throwing.
        for (const auto& entry : fs::directory_iterator(anchor() / "tarnwick", error)) {
            count += entry.path().filename().string().starts_with("tarnwick-") ? 1 : 0;
        }
        return count;
    }
    std::unique_ptr<ProjectPermissionBatchDeployer> batch_deployer() {
        // The workspace settings are rooted at the anchor with "tarnwick" below it, and the logger
        // writes into log_, so a test can read what the batch logged.
        return new_permission_batch_deployer(
            deployer_, *build_workspace_settings(anchor(), anchor() / "tarnwick"), "65.0",
            new_session_logger(log_, LogLevel::Standard));
    }
    // Folds success into the word "deployed", so a single EXPECT_EQ covers both outcomes and shows
    // the error text on failure.
    static std::string failure_of(const DeployAnswer& answer) {
        return answer ? std::string("deployed") : answer.error().message;
    }

    platform::ScratchFolder scratch_;
    RecordingDeployer deployer_;
    std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
};

TEST_F(PermissionBatchDeploy, DocumentsAreWrittenIntoTheProjectAndDeployedFromItsForceApp) {
    const auto batches = batch_deployer();
    std::vector<std::string> seen;
    // The hook reads both files from the source folder while they still exist, because the
    // workspace is gone once deploy_permission_batch returns.
    deployer_.during = [&](const fs::path& source, const fs::path& project) {
        const fs::path base = source / "main" / "default";
        seen.push_back(batch_read(base / "profiles" / "Admin.profile-meta.xml"));
        seen.push_back(batch_read(base / "permissionsets" / "Sales.permissionset-meta.xml"));
        EXPECT_EQ(source, project / "force-app");
        EXPECT_TRUE(fs::exists(project / "sfdx-project.json"));
        // Nothing else was written.
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        // Only the two documents are regular files below main/default; the project's other files,
        // such as sfdx-project.json, lie outside it.
        EXPECT_EQ(files, 2u);
    };
    const std::vector batch{batch_document(PermissionContainerKind::Profile, "Admin", "<p/>\n"),
                            batch_document(PermissionContainerKind::PermissionSet, "Sales")};
    const DeployAnswer answer = batches->deploy_permission_batch(batch, "target", NeverCancelled{});
    EXPECT_EQ(failure_of(answer), "deployed");
    // The profile's own text and the permission set's default text come back unchanged, in the
    // order the hook read them.
    EXPECT_EQ(seen, (std::vector<std::string>{"<p/>\n", "<doc/>\n"}));
    // The expected components list the set before the profile, even though the batch lists the
    // profile first.
    EXPECT_EQ(deployer_.components,
              (DeployComponents{{"PermissionSet", "Sales"}, {"Profile", "Admin"}}));
    EXPECT_EQ(workspaces(), 0u);
}

TEST_F(PermissionBatchDeploy, AFileIsCreatedNewAndNeverThroughALink) {
    const auto batches = batch_deployer();
    const fs::path outside = anchor() / "outside.xml";
    std::ofstream(outside) << "mine";
    // Before the file is written, a link to `outside` is planted at the set's destination in every
    // workspace, so the write finds the name already taken.
    batches->before_file_write = [&] {
        for (const auto& entry : fs::directory_iterator(anchor() / "tarnwick")) {
            fs::create_symlink(outside, entry.path() / "source-project" / "force-app" / "main" /
                                            "default" / "permissionsets" /
                                            "Sales.permissionset-meta.xml");
        }
    };
    const std::vector batch{batch_document(PermissionContainerKind::PermissionSet, "Sales")};
    const DeployAnswer answer = batches->deploy_permission_batch(batch, "target", NeverCancelled{});
    // The write refuses the existing name with "IOException", so the link's target keeps "mine"
    // and the deployer is never called.
    EXPECT_EQ(failure_of(answer),
              "Temporary permission deployment workspace, packaging, or deployment failed. "
              "IOException");
    EXPECT_EQ(batch_read(outside), "mine");
    EXPECT_EQ(deployer_.calls, 0);
    EXPECT_EQ(workspaces(), 0u);
}

TEST_F(PermissionBatchDeploy, AFolderSwappedForALinkStopsTheBatch) {
    const auto batches = batch_deployer();
    const fs::path elsewhere = anchor() / "elsewhere";
    fs::create_directory(elsewhere);
    int writes = 0;
    // The set goes first; before the profile is written its folder becomes a link.
    batches->before_file_write = [&] {
        // The hook acts only on the second write, so the set is already in place when the profiles
        // folder is swapped.
        if (++writes != 2) {
            return;
        }
        for (const auto& entry : fs::directory_iterator(anchor() / "tarnwick")) {
            const fs::path profiles =
                entry.path() / "source-project" / "force-app" / "main" / "default" / "profiles";
            // The profiles folder is still empty at this point, so remove succeeds and its name is
            // then taken by a directory link to `elsewhere`.
            fs::remove(profiles);
            fs::create_directory_symlink(elsewhere, profiles);
        }
    };
    const std::vector batch{batch_document(PermissionContainerKind::Profile, "Admin"),
                            batch_document(PermissionContainerKind::PermissionSet, "Sales")};
    const DeployAnswer answer = batches->deploy_permission_batch(batch, "target", NeverCancelled{});
    // The swapped folder no longer matches its snapshot, which gives "IllegalArgumentException";
    // nothing reaches `elsewhere` and nothing is deployed.
    EXPECT_EQ(failure_of(answer),
              "Temporary permission deployment workspace, packaging, or deployment failed. "
              "IllegalArgumentException");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(deployer_.calls, 0);
    EXPECT_EQ(workspaces(), 0u);
}

TEST_F(PermissionBatchDeploy, RefusedNamesAndKeysMakeNoFolder) {
    const auto batches = batch_deployer();
    const auto set = [](std::string name) {
        return batch_document(PermissionContainerKind::PermissionSet, std::move(name));
    };
    // The refused batches are a namespace-prefixed name, a leading space, a slash, one key given
    // twice, and a profile whose text is only whitespace.
    const std::vector<std::vector<PackagedPermissionDocument>> refused{
        {set("ns__Sales")},
        {set(" Sales")},
        {set("Sales/Admin")},
        {set("Sales"), set("Sales")},
        {batch_document(PermissionContainerKind::Profile, "Admin", " \n ")}};
    for (const auto& batch : refused) {
        EXPECT_EQ(failure_of(batches->deploy_permission_batch(batch, "target", NeverCancelled{})),
                  "Temporary permission deployment workspace, packaging, or deployment failed. "
                  "IllegalArgumentException")
            << batch.front().container.api_name;
    }
    // All of these refusals happen before any workspace is prepared, so the "tarnwick" folder is
    // never made.
    EXPECT_FALSE(fs::exists(anchor() / "tarnwick"));
    // An empty batch with a blank alias is still checked and refused; with a valid alias the empty
    // batch succeeds without making a folder or calling the deployer.
    EXPECT_EQ(failure_of(batches->deploy_permission_batch({}, " ", NeverCancelled{})),
              "Target Salesforce alias is blank.");
    EXPECT_EQ(failure_of(batches->deploy_permission_batch({}, "target", NeverCancelled{})),
              "deployed");
    EXPECT_FALSE(fs::exists(anchor() / "tarnwick"));
    EXPECT_EQ(deployer_.calls, 0);
}

TEST_F(PermissionBatchDeploy, AProjectThatCannotBeRemovedChangesNoOutcome) {
    const auto batches = batch_deployer();
    fs::path moved;
    // The workspace root is replaced by another folder: its removal is refused.
    deployer_.during = [&](const fs::path&, const fs::path& project) {
        // The project's parent is the workspace root. Moving it away and making a new empty folder
        // at its path makes the deployer's removal find a different folder there.
        const fs::path root = project.parent_path();
        moved = root.string() + "-moved";
        fs::rename(root, moved);
        fs::create_directory(root);
    };
    const std::vector batch{batch_document(PermissionContainerKind::PermissionSet, "Sales")};
    const DeployAnswer answer = batches->deploy_permission_batch(batch, "target", NeverCancelled{});
    // The deploy had already succeeded, so the failed cleanup leaves the answer unchanged and
    // shows up only as one logged failure line.
    EXPECT_EQ(failure_of(answer), "deployed");
    const std::vector<std::string> lines = log_->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"failure\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Temporary permission deployment workspace cleanup failed."),
              std::string::npos)
        << lines[0];
    // The deployer leaves the moved workspace in place, so the test removes it itself.
    fs::remove_all(moved);
}

// With no force-app/main/default the layout is refused with "IllegalArgumentException". Once
// "profiles" already exists, the check gives "IOException" at that folder. "permissionsets" has
// already been made by then, because it is created first.
TEST(PermissionBatchProjectLayout, PermissionFoldersMustBeNew) {
    platform::ScratchFolder scratch;
    const fs::path root = fs::canonical(scratch.path());
    const auto word = [&] {
        const auto checked = check_permission_project_layout(root);
        return checked ? std::string("ok") : checked.error();
    };
    EXPECT_EQ(word(), "IllegalArgumentException");
    fs::create_directories(root / "force-app" / "main" / "default" / "profiles");
    EXPECT_EQ(word(), "IOException");
    EXPECT_TRUE(fs::is_directory(root / "force-app" / "main" / "default" / "permissionsets"));
}

} // namespace
} // namespace wrenfold
