/*
 * Tests the quick-deploy port against a fake Salesforce CLI that answers scripted argument lists.
 * The fixture wires a stage sink into a progress reporter, a CLI gateway that runs the fake
 * program, and a temporary workspace folder.
 */
#include "assembly/deploy_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/process_runner.h"
#include "support/deploy_answers.h"
#include "support/fake_sf.h"
#include "support/stage_sink.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using testing::Json;

class DeployPortsTest : public ::testing::Test {
protected:
    DeployPortsTest() { progress->set_operation_id(5); }

    testing::FakeSf sf;
    testing::TempFolder workspace;
    std::shared_ptr<testing::StageSink> sink = std::make_shared<testing::StageSink>();
    SharedProgress progress = new_progress_reporter(sink);
    SharedGateway gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    NeverCancelled never;
};

TEST_F(DeployPortsTest, QuickDeployRunsInTheWorkspaceFolderAndNamesTheAliasOnFailure) {
    // The fake is scripted only for this exact argument list; the later call with alias "other"
    // changes the --target-org value and so has no scripted answer.
    const std::vector<std::string> quick = {"project", "deploy",       "quick", "--job-id",
                                            "0AfV",    "--target-org", "dev",   "--wait",
                                            "30",      "--json"};
    // A successful deploy result with no failures and one deployed ApexClass, which becomes the
    // single row checked below.
    sf.answer(quick, testing::sf_deploy_envelope(
                         testing::sf_deploy_result(
                             true, Json::array(),
                             Json::array({{{"componentType", "ApexClass"}, {"fullName", "C"}}})),
                         0));
    const QuickDeployPort port = make_quick_deploy_port(workspace.path(), progress, gateway);
    auto answer = port("0AfV", "dev", never);
    ASSERT_TRUE(answer) << app_error_text(answer.error());
    EXPECT_TRUE(answer->success);
    ASSERT_EQ(answer->rows.size(), 1u);
    ASSERT_EQ(sf.calls().size(), 1u);
    // The CLI must run with the workspace folder as its working directory.
    EXPECT_EQ(sf.calls()[0].cwd, workspace.path().string());
    EXPECT_THAT(sink->stages, ElementsAre("deployingPackage"));

    // The unscripted alias is expected to fail as malformed JSON, with the alias carried in the
    // error's detail.
    auto refused = port("0AfV", "other", never);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_EQ(refused.error().detail, std::optional<std::string>("other"));
    EXPECT_THAT(app_error_text(refused.error()),
                ::testing::StartsWith("Salesforce CLI returned malformed or missing JSON."));
    // A blank job ID is refused with its own message; only the text is checked.
    auto blank = port(" ", "dev", never);
    EXPECT_EQ(app_error_text(blank.error()), "The validated deployment job ID is blank.");
}

} // namespace
} // namespace wrenfold
