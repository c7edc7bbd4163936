/*
 * Exercises the port factories with fake services, a queued CLI runner and a temporary git
 * repository, checking the progress stages reported, the time limits and folders passed to
 * services, the alias attached to errors and the error kinds produced. The retrieval test checks
 * that a git side is read from the repository while only org sides reach the retrieval service.
 */
#include "assembly/service_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cli/process_runner.h"
#include "git/git_test_support.h"
#include "support/fake_sf.h"
#include "support/queued_runner.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Records the name of each published stage; the mutex guards the list, and stages() returns a copy
// taken under the lock.
class ServicePortsStageSink final : public ProgressSink {
public:
    void publish(ProgressEvent event) override {
        std::lock_guard lock(mutex_);
        stages_.emplace_back(progress_stage_name(event.stage));
    }
    std::vector<std::string> stages() const {
        std::lock_guard lock(mutex_);
        return stages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> stages_;
};

// A gateway for tests whose service is faked, so its runner is never used.
std::shared_ptr<const CliGateway> unused_gateway() {
    return std::make_shared<const CliGateway>("sf", std::make_shared<ProcessRunner>(), nullptr,
                                              nullptr);
}

// Both ports share one reporter, so the sink sees both stages in call order even though each
// service fails.
TEST(ServicePorts, DependencyQueryAndQuickDeployReportTheirStageAndNameTheAlias) {
    auto sink = std::make_shared<ServicePortsStageSink>();
    auto progress = new_progress_reporter(sink);
    progress->set_operation_id(1);
    const auto gateway = unused_gateway();
    std::chrono::nanoseconds seen_limit{};
    const DependencyQueryPort dependencies = make_dependency_query_port(
        progress, gateway,
        [&](const DependencyRequest& request, std::string_view, const std::vector<ComponentKey>&,
            const CancelCheck&) -> std::expected<DependencyAutoSelection, RestError> {
            seen_limit = request.time_limit;
            EXPECT_EQ(request.gateway, gateway);
            return std::unexpected(RestError::message("The dependency query failed."));
        });
    // Dependency query failures keep the service's message and take the alias "dev" as detail.
    auto failed = dependencies("dev", {}, NeverCancelled{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(app_error_text(failed.error()), "The dependency query failed.");
    EXPECT_EQ(failed.error().detail, "dev");
    // The factory was called without a time limit, so 120 seconds is the limit it supplies by
    // default.
    EXPECT_EQ(seen_limit, std::chrono::seconds(120));

    fs::path folder;
    const QuickDeployPort quick = make_quick_deploy_port(
        progress, gateway, "/work/space",
        [&](const CliGateway&, std::chrono::nanoseconds limit, std::string_view, std::string_view,
            const fs::path& working,
            const CancelCheck&) -> std::expected<QuickDeployAnswer, std::string> {
            seen_limit = limit;
            folder = working;
            return std::unexpected("Quick deploy failed: job expired.");
        });
    auto refused = quick("0Af000000000001", "prod", NeverCancelled{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(refused.error()), "Quick deploy failed: job expired.");
    EXPECT_EQ(refused.error().detail, "prod");
    // 1860 seconds is the fixed quick deploy limit, and the working folder is the workspace root
    // given to the factory.
    EXPECT_EQ(seen_limit, std::chrono::seconds(1860));
    EXPECT_EQ(folder, fs::path("/work/space"));
    EXPECT_EQ(sink->stages(),
              (std::vector<std::string>{"resolvingDependencyIds", "deployingPackage"}));
}

TEST(ServicePorts, CatalogueAndMergeFailuresAreMappedLikeAdapterErrors) {
    const PermissionSetCatalogPort catalog = make_permission_set_catalog_port(
        unused_gateway(),
        [](const CliGateway&, std::chrono::nanoseconds, std::string_view, const CancelCheck&)
            -> std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure> {
            // A cancelled catalogue failure must come out as a Cancelled app error, not an
            // Operation one.
            return std::unexpected(PermissionCatalogError::cancelled_error());
        });
    auto cancelled = catalog("dev", NeverCancelled{});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);

    const PermissionMergePort merge = make_permission_merge_port(
        [](const PermissionMergeRequest&) -> std::expected<PermissionDocuments, std::string> {
            return std::unexpected("merge: unclosed root");
        });
    auto failed = merge(PermissionMergeRequest{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(failed.error()), "merge: unclosed root");
}

TEST(ServicePorts, PermissionSetCatalogueListsTheOrgsSetsAndRefusesAnOptionLikeAlias) {
    auto runner = std::make_shared<testing::QueuedRunner>();
    // One canned query answer with two records: a namespaced set and a set owned by a profile.
    runner->then(
        R"({"status":0,"result":{"totalSize":2,"done":true,"records":[)"
        R"({"attributes":{"type":"PermissionSet"},"Id":"0PS000000000001AAA","Name":"Sales",)"
        R"("NamespacePrefix":"xyz","IsOwnedByProfile":false,"ProfileId":null,)"
        R"("Label":"Sales","Profile":null,"License":null},)"
        R"({"attributes":{"type":"PermissionSet"},"Id":"0PS000000000002AAA","Name":"X",)"
        R"("NamespacePrefix":null,"IsOwnedByProfile":true,"ProfileId":"00e000000000001AAA",)"
        R"("Label":"X","Profile":{"Name":"Admin"},"License":null}]}})");
    const PermissionSetCatalogPort catalog = make_permission_set_catalog_port(
        std::make_shared<const CliGateway>("sf", runner, nullptr, nullptr),
        list_org_permission_set_entries);

    // An alias starting with "-" is refused before any command runs, as the empty call list shows.
    auto refused = catalog("-dev", NeverCancelled{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_NE(app_error_text(refused.error()).find("starts with \"-\""), std::string::npos)
        << app_error_text(refused.error());
    EXPECT_TRUE(runner->calls().empty()) << "no command runs for such an alias";

    auto listed = catalog("dev", NeverCancelled{});
    ASSERT_TRUE(listed) << app_error_text(listed.error());
    // Only the namespaced set is listed, named with its prefix joined by "__"; the profile-owned
    // record is left out.
    EXPECT_EQ(*listed,
              (std::vector<PermissionSetEntry>{{"xyz__Sales", "xyz__Sales", std::nullopt}}));
    // Exactly one command ran, and it passed the alias after --target-org.
    ASSERT_EQ(runner->calls().size(), 1u);
    const std::vector<std::string> command = runner->calls()[0].command;
    const auto flag = std::ranges::find(command, "--target-org");
    ASSERT_NE(flag, command.end());
    EXPECT_EQ(*std::next(flag), "dev");
}

TEST(ServicePorts, PermissionRetrievalReadsEachSideWhereItLives) {
    git::testing::TestRepository repo;
    repo.write("sfdx-project.json", R"({"packageDirectories":[{"path":"force-app"}]})");
    repo.write("force-app/main/default/permissionsets/Sales.permissionset-meta.xml", "<git/>");
    repo.commit_all();
    testing::TempFolder workspace;
    const fs::path retrieved = workspace.path() / "Sales.permissionset-meta.xml";
    // The org fake returns this one file for every container asked for, so its contents stand for
    // the org side.
    std::ofstream(retrieved) << "<org/>";
    std::vector<std::string> asked;
    const auto runner =
        std::make_shared<const git::GitRunner>(git::new_git_runner(git::testing::byte_runner()));
    const PermissionRetrievalPort port = make_permission_retrieval_port(
        unused_gateway(), runner, workspace.path().string(),
        [&](const PermissionRetrievalSettings& settings, std::string_view alias,
            const PermissionContainers& containers, const std::set<PermissionSubject>& subjects,
            const CancelCheck&) -> std::expected<RetrievedContainerFiles, RetrieveFailure> {
            asked.push_back(std::string(alias));
            EXPECT_EQ(subjects, (std::set{PermissionSubject::object("Account")}));
            // The retrieval workspace is placed under the root given to the factory.
            EXPECT_EQ(settings.workspace.temp_parent,
                      fs::path(workspace.path().string()) / "tarnwick");
            RetrievedContainerFiles files;
            for (const ContainerChoice& container : containers) {
                files.files.emplace(container, retrieved);
            }
            return files;
        });
    const ContainerChoice sales{PermissionContainerKind::PermissionSet, "Sales"};
    RepositoryEndpoint side;
    side.path = repo.root().string();
    side.branch.name = "main";
    const std::set<PermissionSubject> subjects = {PermissionSubject::object("Account")};
    auto documents = port(WorkflowEndpoint::git(side), WorkflowEndpoint::org("prod"), {sales},
                          subjects, NeverCancelled{});
    ASSERT_TRUE(documents) << app_error_text(documents.error());
    EXPECT_EQ(documents->source, (PermissionDocuments{{sales, "<git/>"}}));
    EXPECT_EQ(documents->target, (PermissionDocuments{{sales, "<org/>"}}));
    // Only the org side reached the service, so it saw only "prod".
    EXPECT_EQ(asked, (std::vector<std::string>{"prod"}));

    // No container asked for: nothing is retrieved. A blank alias is refused.
    ASSERT_TRUE(port(WorkflowEndpoint::org("dev"), WorkflowEndpoint::org("prod"), {}, subjects,
                     NeverCancelled{}));
    // The second call asked for no containers, so neither side called the service.
    EXPECT_EQ(asked.size(), 1u);
    auto blank = port(WorkflowEndpoint::org("  "), WorkflowEndpoint::org("prod"), {sales}, subjects,
                      NeverCancelled{});
    ASSERT_FALSE(blank);
    // An alias of spaces fails validation before any retrieval.
    EXPECT_EQ(blank.error().kind, ErrorKind::Validation);
    EXPECT_EQ(app_error_text(blank.error()), "This operation requires a Salesforce org endpoint.");

    // A file that cannot be read ends the port with a sentence.
    fs::remove(retrieved);
    // The service still returns the removed path, so reading it fails and the port ends with the
    // OS message.
    auto unreadable = port(WorkflowEndpoint::org("dev"), WorkflowEndpoint::org("prod"), {sales},
                           subjects, NeverCancelled{});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(app_error_text(unreadable.error()),
              "Could not read permission metadata: No such file or directory");
}

} // namespace
} // namespace wrenfold
