// The real assembly over the fake `sf`: the application object that "initialize" builds lists
// the orgs and components of the CLI it finds on PATH, reports its progress stages, maps a missing
// CLI to the Prerequisite kind, and shares the start-up result cache with its gateway.
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "assembly/assembly.h"
#include "cli/cli_locator.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using testing::FakeSf;
using testing::Json;
using testing::TempFolder;

// Keeps every published event under a mutex, so publish and stages may run on different threads.
// stages() renders each event as its stage name, with ":" and the detail added when there is one.
class AppAssemblyRecordingSink final : public ProgressSink {
public:
    void publish(ProgressEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> stages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const ProgressEvent& e : events_) {
            // For example, stage listingMetadata with detail "Flow" gives "listingMetadata:Flow".
            // Without a detail it gives just "listingMetadata".
            out.push_back(std::string(progress_stage_name(e.stage)) +
                          (e.detail ? ":" + *e.detail : ""));
        }
        return out;
    }

private:
    // Mutable so that the const stages() can still take the lock.
    mutable std::mutex mutex_;
    std::vector<ProgressEvent> events_;
};

// One entry of the org listing's JSON. Its orgId is "00D" followed by fifteen '1' characters, so
// every entry built here has the same id. ComparisonResolvesBothOrgsInOneListing overwrites it
// where distinct ids matter.
Json app_assembly_org(std::string alias, std::string username) {
    return Json{{"alias", std::move(alias)},
                {"username", std::move(username)},
                {"orgId", "00D" + std::string(15, '1')},
                {"instanceUrl", "https://x.my.salesforce.com"},
                {"connectedStatus", "Connected"},
                {"instanceApiVersion", "65.0"}};
}

class AppAssemblyTest : public ::testing::Test {
protected:
    // The environment answers only two names. PATH gets the given value, or none when it is
    // nullopt. HOME gets the temporary home folder. Every other name reads as unset, so nothing
    // from the test process's own environment reaches the assembly.
    AppAssembly assemble(std::optional<std::string> path) {
        AssemblyEnvironment environment{[path, home = home.path().string()](
                                            const std::string& name) -> std::optional<std::string> {
                                            if (name == "PATH") {
                                                return path;
                                            }
                                            if (name == "HOME") {
                                                return home;
                                            }
                                            return std::nullopt;
                                        },
                                        &is_startable_file};
        // The operation id is set on the shared reporter before the assembly is built with it.
        progress->set_operation_id(7);
        return build_app_assembly(workspace.path().string(), progress, nullptr, cache, environment);
    }

    // The fake CLI whose folder is handed to the assembly as PATH. Tests register its answers
    // before they call assemble.
    FakeSf sf;
    // Passed as the assembly's workspace folder. QuickDeployRunsInTheWorkspaceFolder checks that
    // the CLI runs there.
    TempFolder workspace;
    TempFolder home;
    // Shared with the reporter below, so the stages the application publishes can be read back in
    // order.
    std::shared_ptr<AppAssemblyRecordingSink> sink = std::make_shared<AppAssemblyRecordingSink>();
    std::shared_ptr<ProgressReporter> progress = new_progress_reporter(sink);
    // Created here rather than by the assembly, so a test can check that the assembly hands back
    // this same cache.
    std::shared_ptr<CliResultCache> cache = new_cli_result_cache();
    NeverCancelled never;
};

TEST_F(AppAssemblyTest, LoadsTheOrgsOfTheCliOnPathAndReportsBothStages) {
    sf.answer({"version", "--json"}, testing::sf_version_answer());
    sf.answer({"org", "list", "--skip-connection-status", "--json"},
              testing::sf_success(
                  Json{{"nonScratchOrgs", Json::array({app_assembly_org("prod", "p@x.com")})},
                       {"sandboxes", Json::array({app_assembly_org("dev", "d@x.com")})}}));
    AppAssembly assembly = assemble(sf.folder().string());
    // Pointer equality: the assembly shares the cache it was given instead of making its own.
    EXPECT_EQ(assembly.cli_cache, cache);
    ASSERT_TRUE(assembly.endpoint_memory);

    auto orgs = assembly.app_service->load_orgs(never);
    ASSERT_TRUE(orgs) << app_error_text(orgs.error());
    std::vector<std::string> aliases;
    for (const OrgSummary& o : *orgs) {
        aliases.push_back(o.alias);
    }
    EXPECT_THAT(aliases, ::testing::UnorderedElementsAre("prod", "dev"));
    // The version check is published before the org listing, and each appears once.
    EXPECT_THAT(sink->stages(), ElementsAre("checkingCli", "listingOrgs"));
}

// PATH points at an empty folder, so no CLI is found. Loading stops with a Prerequisite error
// after the checkingCli stage, and no listingOrgs stage follows.
TEST_F(AppAssemblyTest, MissingCliIsAPrerequisiteFailureAfterTheVersionStageOnly) {
    TempFolder empty_path;
    AppAssembly assembly = assemble(empty_path.path().string());
    auto orgs = assembly.app_service->load_orgs(never);
    ASSERT_FALSE(orgs);
    EXPECT_EQ(orgs.error().kind, ErrorKind::Prerequisite);
    EXPECT_THAT(sink->stages(), ElementsAre("checkingCli"));

    // No PATH at all: the bare name, and the same answer.
    AppAssembly without_path = assemble(std::nullopt);
    auto again = without_path.app_service->load_orgs(never);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::Prerequisite);
}

// Listing one type's components publishes a single listingMetadata stage with the type as its
// detail. When the listing fails, the error carries the alias that was asked for as its detail.
TEST_F(AppAssemblyTest, ListsATypesComponentsWithTheAliasAsDetailOnFailure) {
    sf.answer(
        {"org", "list", "metadata", "--metadata-type", "Flow", "--target-org", "dev", "--json"},
        testing::sf_success(Json::array({Json{{"fullName", "Invoice_Flow"}}})));
    sf.answer(
        {"org", "list", "metadata", "--metadata-type", "Flow", "--target-org", "gone", "--json"},
        testing::sf_failure("NamedOrgNotFoundError", "No authorization for gone", 1,
                            "ListMetadata"),
        1);
    AppAssembly assembly = assemble(sf.folder().string());
    OrgSummary dev;
    dev.alias = "dev";
    auto listed =
        assembly.app_service->list_type_components(SideSelection{dev}, MetadataType::Flow, never);
    ASSERT_TRUE(listed) << app_error_text(listed.error());
    ASSERT_EQ(listed->components.size(), 1u);
    EXPECT_EQ(listed->components.front().api_name, "Invoice_Flow");
    // Checked before the failing call, so only the successful listing's stage is counted.
    EXPECT_THAT(sink->stages(), ElementsAre("listingMetadata:Flow"));

    OrgSummary gone;
    gone.alias = "gone";
    auto failed =
        assembly.app_service->list_type_components(SideSelection{gone}, MetadataType::Flow, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Operation);
    EXPECT_EQ(failed.error().detail, std::optional<std::string>("gone"));
}

// The quick deploy's rows come from the componentSuccesses of the answer: one success gives one
// row, named "Svc". The fake records the folder each call ran in, and it must be the workspace.
TEST_F(AppAssemblyTest, QuickDeployRunsInTheWorkspaceFolder) {
    sf.answer({"project", "deploy", "quick", "--job-id", "0Af000000000001", "--target-org", "prod",
               "--wait", "30", "--json"},
              Json{{"status", 0},
                   {"result",
                    {{"done", true},
                     {"success", true},
                     {"details",
                      {{"componentSuccesses",
                        Json::array({{{"componentType", "ApexClass"}, {"fullName", "Svc"}}})},
                       {"componentFailures", Json::array()}}}}},
                   {"warnings", Json::array()}});
    AppAssembly assembly = assemble(sf.folder().string());
    auto quick = assembly.app_service->quick_deploy("0Af000000000001", "prod", never);
    ASSERT_TRUE(quick) << app_error_text(quick.error());
    ASSERT_EQ(quick->rows.size(), 1u);
    EXPECT_EQ(quick->rows[0].name, "Svc");
    ASSERT_EQ(sf.calls().size(), 1u);
    EXPECT_EQ(sf.calls()[0].cwd, workspace.path().string());
    EXPECT_THAT(sink->stages(), ElementsAre("deployingPackage"));
}

// Capabilities whose adapters the assembly does not have yet keep the application's defaults:
// each answers its own sentence and none of them starts a process. (The repository inspection,
// probe, initialisation and branch check run the real git and are tested with it.)
TEST_F(AppAssemblyTest, DefaultPortsNeverReachTheCli) {
    // Every operation below is expected to end without any call to `sf`, which the final check
    // verifies.
    AppAssembly assembly = assemble(sf.folder().string());
    AppService& app = *assembly.app_service;
    RepositoryEndpoint repository;
    repository.path = workspace.path().string();
    repository.branch.name = "main";
    OrgSummary prod;
    prod.alias = "prod";
    ComparisonSession session(1, nullptr);
    // The session records no target user name, and that is what the expected deploy text reports.
    session.target_classification = OrgProductionStatus::NotProduction;
    struct Case {
        std::string operation;
        std::optional<AppError> error;
        std::string text;
    };
    // Each case runs its operation while the vector is built and stores only the resulting error.
    // Adding a capability here means adding its call and its exact text.
    const std::vector<Case> cases{
        {"deploy",
         app.deploy(session, {}, FlsMode::None, std::nullopt, DeployMode::BestEffort, std::nullopt,
                    never)
             .error(),
         // The deploy runs; a comparison that recorded no target user name sends nothing.
         "The target org's user name was not captured by the comparison, so nothing can be "
         "deployed to it. Run Compare Fields again."},
    };
    // Every case must fail. Its text must match word for word.
    for (const Case& c : cases) {
        ASSERT_TRUE(c.error) << c.operation;
        EXPECT_EQ(app_error_text(*c.error), c.text) << c.operation;
    }
    // A git side's listing is the real one now: a folder that is no repository says so.
    auto listing = app.list_type_components(SideSelection{repository}, MetadataType::Flow, never);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind, ErrorKind::Operation);
    EXPECT_TRUE(
        app_error_text(listing.error()).starts_with("The selected path is not a git repository."))
        << app_error_text(listing.error());
    // So is a comparison between two git sides, which needs no CLI at all.
    auto compared = app.compare_components(CompareRequest{SideSelection{repository},
                                                          SideSelection{repository},
                                                          {{MetadataType::Flow, {"Invoice_Flow"}}}},
                                           never);
    ASSERT_FALSE(compared);
    EXPECT_TRUE(
        app_error_text(compared.error()).starts_with("The selected path is not a git repository."))
        << app_error_text(compared.error());
    // None of the calls above started the fake CLI.
    EXPECT_TRUE(sf.calls().empty());
}

// The repository operations reach the real git through the assembly's runner, never `sf`.
TEST_F(AppAssemblyTest, RepositoryOperationsRunTheRealGit) {
    AppAssembly assembly = assemble(sf.folder().string());
    AppService& app = *assembly.app_service;
    const std::string folder = (workspace.path() / "repo").string();
    // A new, empty folder: the probe accepts it, init creates a repository in it, and inspection
    // then succeeds.
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(app.probe_git_repository(folder));
    auto created = app.init_git_repository(folder);
    ASSERT_TRUE(created) << app_error_text(created.error());
    auto inspected = app.inspect_git_repository(folder);
    ASSERT_TRUE(inspected) << app_error_text(inspected.error());
    // The git operations left the fake `sf` untouched.
    EXPECT_TRUE(sf.calls().empty());
}

// A comparison of two orgs resolves both aliases in one listing of the real CLI, then goes on
// to the target's object catalogue; two aliases of one org are refused.
TEST_F(AppAssemblyTest, ComparisonResolvesBothOrgsInOneListing) {
    // Replaces the shared default orgId. The ids of "prod" and "prod-again" differ only in letter
    // case ("00DP…" against "00dp…"). They are still refused as the same org, so the check
    // compares ids without regard to case.
    auto with_id = [](Json entry, std::string id) {
        entry["orgId"] = std::move(id);
        return entry;
    };
    sf.answer({"version", "--json"}, testing::sf_version_answer());
    sf.answer(
        {"org", "list", "--skip-connection-status", "--json"},
        testing::sf_success(Json{
            {"nonScratchOrgs",
             Json::array({with_id(app_assembly_org("prod", "p@x.com"), "00DP00000000001"),
                          with_id(app_assembly_org("prod-again", "p2@x.com"), "00dp00000000001")})},
            {"sandboxes",
             Json::array({with_id(app_assembly_org("dev", "d@x.com"), "00DD00000000001")})}}));
    AppAssembly assembly = assemble(sf.folder().string());
    auto side = [](std::string alias) {
        OrgSummary entry;
        entry.alias = std::move(alias);
        return SideSelection{std::move(entry)};
    };
    const ComponentSelection flows{{MetadataType::Flow, {"Invoice_Flow"}}};
    struct Case {
        std::string source;
        std::string target;
        std::optional<std::string> text; // none: the checks passed and the comparison started
        std::vector<std::string> commands;
    };
    // Each command is given by the first two words of its argv. Every case makes exactly one "org
    // list" call, although two aliases are resolved. Only the accepted pair goes on to "data
    // query" for the target's object catalogue.
    const std::vector<Case> cases{
        {"prod", "dev", std::nullopt, {"version --json", "org list", "data query"}},
        {"prod",
         "prod-again",
         "Source and target must be different Salesforce orgs.",
         {"version --json", "org list"}},
        {"gone",
         "dev",
         "The selected source Salesforce alias is no longer available.",
         {"version --json", "org list"}},
    };
    for (const Case& c : cases) {
        // The fake keeps every call across the cases, so only the calls made after this count
        // belong to the current case.
        const std::size_t before = sf.calls().size();
        auto compared = assembly.app_service->compare_components(
            CompareRequest{side(c.source), side(c.target), flows}, never);
        // Every case ends in an error. Even the accepted pair fails, because no answer is set for
        // its data query.
        ASSERT_FALSE(compared) << c.source;
        if (c.text) {
            EXPECT_EQ(app_error_text(compared.error()), *c.text);
        } else {
            // For the accepted pair, the failure must come after validation, so its kind is
            // anything except Validation.
            EXPECT_NE(compared.error().kind, ErrorKind::Validation);
        }
        std::vector<std::string> commands;
        const std::vector<testing::FakeSfCall> calls = sf.calls();
        for (std::size_t i = before; i < calls.size(); ++i) {
            // For example, the argv of the version check gives "version --json".
            commands.push_back(calls[i].argv.at(0) + " " + calls[i].argv.at(1));
        }
        EXPECT_EQ(commands, c.commands) << c.source;
    }
}

} // namespace
} // namespace wrenfold
