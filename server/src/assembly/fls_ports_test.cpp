/*
 * Checks that the FLS synchronisation port refuses a repository target with a Validation error,
 * and that the fake Salesforce CLI is never run.
 */
#include "assembly/fls_ports.h"

#include <gtest/gtest.h>

#include "cli/process_runner.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

SideSelection fls_port_org(std::string alias) {
    OrgSummary org;
    org.alias = std::move(alias);
    org.username = org.alias + "@example.com";
    return SideSelection{org};
}

TEST(FlsSynchronizationPortTest, AGitTargetIsRefusedBeforeAnythingIsListed) {
    testing::FakeSf sf;
    testing::TempFolder workspace;
    auto gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    const FlsSynchronizationPort port = make_fls_synchronization_port(
        workspace.path(), new_progress_reporter(), gateway, nullptr, nullptr);
    FlsSynchronizationRequest request;
    request.source = fls_port_org("dev");
    BranchSelection branch;
    branch.name = "main";
    request.target = SideSelection{RepositoryEndpoint{"/repo", branch}};
    // One object subject and Additive mode make the request non-trivial, so the refusal is down to
    // the repository target alone.
    request.edits.subjects.insert(PermissionSubject::object("Account"));
    request.mode = FlsMode::Additive;
    auto refused = port(request, NeverCancelled{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Validation);
    EXPECT_EQ(app_error_text(refused.error()),
              "This operation requires a Salesforce org endpoint.");
    // Not a single CLI call was made.
    EXPECT_TRUE(sf.calls().empty());
}

} // namespace
} // namespace wrenfold
