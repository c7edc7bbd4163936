// The dependency query port as the assembly installs it, over the real command gateway and
// process runner and the fake `sf`: the exact command lines of the Tooling API queries and the
// metadata listing, waves of at most four processes, the Disabled answers of failed calls, the
// time limit, and a cancellation that leaves no process behind.
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "assembly/assembly.h"
#include "assembly/retrieval_ports.h"
#include "cli/cli_locator.h"
#include "cli/process_runner.h"
#include "dependency/dependency_queries.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

using namespace std::chrono_literals;
using testing::FakeSf;
using testing::Json;

// The flag is atomic because a separate thread sets it while the port is running.
class DependencyDiscoveryFlagCancel final : public CancelCheck {
public:
    bool is_cancelled() const override { return cancelled.load(); }
    std::atomic<bool> cancelled{false};
};

// Keeps only the stage names of published events, under a mutex, for the same cross-thread use.
class DependencyDiscoveryStageSink final : public ProgressSink {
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

// The full argv of one Tooling API query. The query text comes from build_dependency_query for the
// given kind and values. The alias defaults to the one the port tests use.
std::vector<std::string> query(DependencyQuery kind, std::vector<std::string> values,
                               std::string alias = "dev@example.com") {
    return {"data",
            "query",
            "--query",
            build_dependency_query(kind, values),
            "--use-tooling-api",
            "--target-org",
            std::move(alias),
            "--json"};
}

// The full argv of the metadata listing for one type.
std::vector<std::string> dependency_discovery_listing(std::string type,
                                                      std::string alias = "dev@example.com") {
    return {"org",           "list",         "metadata",       "--metadata-type",
            std::move(type), "--target-org", std::move(alias), "--json"};
}

// Wraps rows as a successful query result. totalSize is the row count, and done is true.
Json dependency_discovery_records(Json list) {
    const auto size = list.size();
    return testing::sf_success(
        Json{{"records", std::move(list)}, {"totalSize", size}, {"done", true}});
}

// One dependency row. The depending component is always ApexClass Billing. The referenced
// component's id, type and name vary, and its namespace is null.
Json dependency(std::string component, std::string referenced, std::string type, std::string name) {
    return Json{{"attributes", {{"type", "MetadataComponentDependency"}}},
                {"MetadataComponentId", std::move(component)},
                {"MetadataComponentType", "ApexClass"},
                {"MetadataComponentName", "Billing"},
                {"RefMetadataComponentId", std::move(referenced)},
                {"RefMetadataComponentType", std::move(type)},
                {"RefMetadataComponentName", std::move(name)},
                {"RefMetadataComponentNamespace", nullptr}};
}

class DependencyPortTest : public ::testing::Test {
protected:
    // Builds a fresh port on each call. By default each call gets kDependencyTimeLimit; a test may
    // pass a shorter limit instead.
    DependencyQueryPort port(std::chrono::nanoseconds limit = kDependencyTimeLimit) {
        return make_dependency_query_port(reporter, gateway, org_dependency_discovery_service(),
                                          limit);
    }
    // The argv of every call the fake has logged so far, in logged order.
    std::vector<std::vector<std::string>> argvs() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& call : sf.calls()) {
            all.push_back(call.argv);
        }
        return all;
    }
    // Expects a successful answer holding DependencyDisabled and returns its text. Any other
    // answer records a test failure and returns an empty string.
    std::string disabled_text(const AppResult<DependencyAutoSelection>& answer) {
        EXPECT_TRUE(answer.has_value());
        if (!answer || !std::holds_alternative<DependencyDisabled>(*answer)) {
            ADD_FAILURE() << "not Disabled";
            return {};
        }
        return std::get<DependencyDisabled>(*answer).text;
    }

    FakeSf sf;
    std::shared_ptr<const CliGateway> gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<const ProcessRunner>(), nullptr, nullptr);
    std::shared_ptr<DependencyDiscoveryStageSink> sink =
        std::make_shared<DependencyDiscoveryStageSink>();
    // Built by a lambda that runs at once, so operation id 3 is already set before the port first
    // uses the reporter.
    std::shared_ptr<ProgressReporter> reporter = [this] {
        auto made = new_progress_reporter(sink);
        made->set_operation_id(3);
        return made;
    }();
    NeverCancelled never;
};

// The three requested keys run in three phases. First, the object is looked up by name at the same
// time as the ApexClass listing. Second, the object's fields are queried. Third, the dependency
// query runs. Ids are queried by their first fifteen characters: "01I000000000001AAA" becomes
// "01I000000000001".
TEST_F(DependencyPortTest, ExactCommandLinesAndTheSelectedComponents) {
    sf.answer(query(DependencyQuery::ObjectsByName, {"Invoice__c"}),
              dependency_discovery_records(Json::array(
                  {{{"DurableId", "01I000000000001AAA"}, {"QualifiedApiName", "Invoice__c"}}})));
    sf.answer(dependency_discovery_listing("ApexClass"),
              testing::sf_success(Json::array({{{"fullName", "Billing"},
                                                {"id", "01p000000000001AAA"},
                                                {"type", "ApexClass"},
                                                {"manageableState", "unmanaged"}}})));
    sf.answer(query(DependencyQuery::FieldsByObject, {"01I000000000001"}),
              dependency_discovery_records(Json::array({{{"Id", "00N000000000001AAA"},
                                                         {"DeveloperName", "Amount"},
                                                         {"TableEnumOrId", "01I000000000001AAA"},
                                                         {"NamespacePrefix", nullptr}}})));
    // The dependency query's values are the object's id, its field's id and Billing's id, each
    // shortened to fifteen characters.
    sf.answer(query(DependencyQuery::Dependencies,
                    {"01I000000000001", "00N000000000001", "01p000000000001"}),
              dependency_discovery_records(Json::array(
                  {dependency("01p000000000001AAA", "301000000000001AAA", "Flow", "Ship_It"),
                   dependency("01p000000000001AAA", "00N000000000001AAA", "CustomField", "Amount"),
                   dependency("01p000000000001AAA", "301000000000002AAA", "Flow", "Ship-It")})));

    const ComponentKey billing{MetadataType::ApexClass, "Billing"};
    const auto answer = port()("dev@example.com",
                               {{MetadataType::CustomObject, "Invoice__c"},
                                {MetadataType::CustomField, "Invoice__c.Amount__c"},
                                billing},
                               never);
    ASSERT_TRUE(answer) << app_error_text(answer.error());
    const auto& outcome = std::get<DependencyOutcome>(*answer);
    // Two edges are resolved. The row naming id 00N… maps back to the requested field
    // Invoice__c.Amount__c, although its DeveloperName is "Amount". The Flow Ship_It edge is the
    // other. The row named Ship-It lands in unresolved instead.
    EXPECT_EQ(outcome.dependencies,
              (DependencyEdges{{billing,
                                {{MetadataType::CustomField, "Invoice__c.Amount__c"},
                                 {MetadataType::Flow, "Ship_It"}}}}));
    ASSERT_EQ(outcome.unresolved.at(billing).size(), 1U);
    EXPECT_EQ(outcome.unresolved.at(billing)[0].label, "Flow Ship-It");

    auto calls = argvs();
    ASSERT_EQ(calls.size(), 4U);
    // The two calls of the first phase run side by side; the later phases follow in order.
    std::sort(calls.begin(), calls.begin() + 2);
    std::vector<std::vector<std::string>> first_phase{
        query(DependencyQuery::ObjectsByName, {"Invoice__c"}),
        dependency_discovery_listing("ApexClass")};
    std::sort(first_phase.begin(), first_phase.end());
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + 2), first_phase);
    EXPECT_EQ(calls[2], query(DependencyQuery::FieldsByObject, {"01I000000000001"}));
    EXPECT_EQ(calls[3], query(DependencyQuery::Dependencies,
                              {"01I000000000001", "00N000000000001", "01p000000000001"}));
    const auto stages = sink->stages();
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "resolvingDependencyIds");
    EXPECT_EQ(stages.back(), "queryingDependencies");
}

// A thousand classes from one listing give five dependency queries of 200 ids each, plus the
// listing: six calls in all. Each id is "01p00000000" followed by four digits, fifteen characters.
// The first chunk covers 01p000000001000 through 01p000000001199. Each query rule writes start and
// end events to a shared log.
TEST_F(DependencyPortTest, AThousandIdsRunInWavesOfAtMostFourProcesses) {
    Json entries = Json::array();
    std::vector<ComponentKey> classes;
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "Class" + std::to_string(1000 + i);
        const std::string id = "01p00000000" + std::to_string(1000 + i);
        entries.push_back({{"fullName", name}, {"id", id + "AAA"}});
        classes.push_back({MetadataType::ApexClass, name});
        ids.push_back(id);
    }
    sf.answer(dependency_discovery_listing("ApexClass"), testing::sf_success(entries));
    const auto running = sf.folder() / "running.log";
    for (std::size_t chunk = 0; chunk < 5; ++chunk) {
        const std::vector<std::string> values(ids.begin() + chunk * 200,
                                              ids.begin() + (chunk + 1) * 200);
        sf.add_rule(Json{{"args", query(DependencyQuery::Dependencies, values)},
                         {"json", dependency_discovery_records(Json::array())},
                         {"delay", 0.4},
                         {"running_log", running.string()},
                         {"wait_for_starts", 4}});
    }
    const auto answer = port()("dev@example.com", classes, never);
    ASSERT_TRUE(answer) << app_error_text(answer.error());
    ASSERT_TRUE(std::holds_alternative<DependencyOutcome>(*answer));
    EXPECT_EQ(sf.calls().size(), 6U);

    std::ifstream log(running);
    std::string event;
    int pid = 0;
    int now = 0;
    int most = 0;
    std::vector<std::string> order;
    // Each start adds one running process and each end removes one. The peak is therefore the most
    // processes alive at once.
    while (log >> event >> pid) {
        now += event == "start" ? 1 : -1;
        most = std::max(most, now);
        order.push_back(event);
    }
    EXPECT_EQ(most, 4);
    // The fifth chunk starts only after the four of the first wave have ended.
    ASSERT_EQ(order.size(), 10U);
    // Ten events are logged: five starts and five ends. Four ends among the first eight events,
    // followed by a start at the ninth, show that the fifth query waited for the first wave to
    // finish.
    EXPECT_EQ(std::count(order.begin(), order.begin() + 8, std::string("end")), 4);
    EXPECT_EQ(order[8], "start");
}

// Four failing answers must each become Disabled with the exact text shown. They are: no JSON with
// stderr echoed; a query result without a records array; a CLI error with exit code 1; and a
// listing whose result is an object rather than an array.
TEST_F(DependencyPortTest, FailedCallsDisableTheDiscovery) {
    const auto lookup = query(DependencyQuery::ObjectsByName, {"Invoice__c"});
    const std::vector<ComponentKey> invoice{{MetadataType::CustomObject, "Invoice__c"}};
    const std::string hint =
        "Verify the selected Salesforce org is authenticated and retry the comparison.";

    sf.add_rule(
        Json{{"args", lookup}, {"times", 1}, {"stdout", ""}, {"stderr", "boom\n"}, {"exit", 1}});
    EXPECT_EQ(disabled_text(port()("dev@example.com", invoice, never)),
              "Dependency auto-selection is disabled: Salesforce CLI returned no JSON (exit code "
              "1, timed out: false). CLI standard error: boom");

    sf.add_rule(Json{{"args", lookup},
                     {"times", 1},
                     {"json", testing::sf_success(Json{{"records", nullptr}, {"totalSize", 0}})}});
    EXPECT_EQ(disabled_text(port()("dev@example.com", invoice, never)),
              "Dependency auto-selection is disabled: Salesforce CLI dependency query command "
              "returned an invalid response: result.records is missing or is not an array. " +
                  hint);

    sf.add_rule(Json{{"args", lookup}, {"times", 1}, {"sf_error", "expired_session"}});
    EXPECT_TRUE(disabled_text(port()("dev@example.com", invoice, never))
                    .starts_with("Dependency auto-selection is disabled: Salesforce CLI "
                                 "dependency query command failed (exit code 1"));

    // A listing whose result is an object.
    sf.answer(dependency_discovery_listing("ApexClass"), testing::sf_success(Json::object()));
    EXPECT_EQ(
        disabled_text(port()("dev@example.com", {{MetadataType::ApexClass, "Billing"}}, never)),
        "Dependency auto-selection is disabled: Salesforce CLI dependency listing command "
        "returned an invalid response: result is missing or is not an array of metadata "
        "entries. " +
            hint);
}

// The fake would answer only after 30 s, but the port's limit of 300 ms must end the call. The
// whole run must finish well under the delay, with "timed out: true" in the Disabled text.
TEST_F(DependencyPortTest, TheTimeLimitOfEachCallIsTheOneGiven) {
    sf.add_rule(Json{{"args", query(DependencyQuery::ObjectsByName, {"Invoice__c"})},
                     {"delay", 30},
                     {"json", dependency_discovery_records(Json::array())}});
    const auto started = std::chrono::steady_clock::now();
    const std::string text = disabled_text(
        port(300ms)("dev@example.com", {{MetadataType::CustomObject, "Invoice__c"}}, never));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(text.starts_with("Dependency auto-selection is disabled: Salesforce CLI returned "
                                 "no JSON"))
        << text;
    EXPECT_NE(text.find("timed out: true"), std::string::npos) << text;
}

// The hanging listing ignores the termination signal, and so does the grandchild it starts for 60
// s. Cancelling must still end with a Cancelled error, and within five seconds no live process may
// remain in the child's process group.
TEST_F(DependencyPortTest, ACancelledHangingCallLeavesNoProcessBehind) {
    const auto pids = sf.folder() / "pids";
    sf.add_rule(Json{{"args", dependency_discovery_listing("ApexClass")},
                     {"hang", true},
                     {"ignore_term", true},
                     {"grandchild", {{"seconds", 60}, {"ignore_term", true}}},
                     {"pid_file", pids.string()},
                     {"stdout", ""}});
    DependencyDiscoveryFlagCancel cancel;
    // Sets the flag only once the fake has written its pid file, so the cancellation reaches a
    // process that is already running. The jthread joins when the test ends.
    std::jthread canceller([&] {
        testing::wait_until([&] { return std::filesystem::exists(pids); });
        cancel.cancelled = true;
    });
    const auto started = std::chrono::steady_clock::now();
    const auto answer = port()("dev@example.com", {{MetadataType::ApexClass, "Billing"}}, cancel);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Cancelled);
    int pid = 0;
    int group = 0;
    // The pid file holds the child's pid and then its process group. The group must be positive
    // before processes in it can be checked.
    std::ifstream(pids) >> pid >> group;
    ASSERT_GT(group, 0);
    EXPECT_TRUE(
        testing::wait_until([&] { return testing::live_processes_in_group(group).empty(); }, 5s));
}

// The assembly installs the port: the application's dependency query reaches `sf` on PATH.
TEST(DependencyPortAssembly, TheAssembledApplicationRunsTheDiscovery) {
    // Built through the full assembly with PATH set to the fake's folder. The installed port
    // therefore calls that `sf`, with the alias passed as "dev".
    FakeSf sf;
    testing::TempFolder workspace;
    testing::TempFolder home;
    sf.answer(dependency_discovery_listing("ApexClass", "dev"),
              testing::sf_success(
                  Json::array({{{"fullName", "Billing"}, {"id", "01p000000000001AAA"}}})));
    sf.answer(query(DependencyQuery::Dependencies, {"01p000000000001"}, "dev"),
              dependency_discovery_records(Json::array(
                  {dependency("01p000000000001AAA", "301000000000001AAA", "Flow", "Ship_It")})));
    AssemblyEnvironment environment{[path = sf.folder().string(), home = home.path().string()](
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
    AppAssembly assembly = build_app_assembly(workspace.path().string(), nullptr, nullptr,
                                              new_cli_result_cache(), environment);
    // The cast reaches App's ports(), so the installed dependency query can be called directly.
    // Fails if the assembly's service is not an App.
    const auto* app = dynamic_cast<const App*>(assembly.app_service.get());
    ASSERT_NE(app, nullptr);
    const NeverCancelled never;
    const auto answer =
        app->ports().dependency_query("dev", {{MetadataType::ApexClass, "Billing"}}, never);
    ASSERT_TRUE(answer) << app_error_text(answer.error());
    EXPECT_EQ(std::get<DependencyOutcome>(*answer).dependencies,
              (DependencyEdges{
                  {{MetadataType::ApexClass, "Billing"}, {{MetadataType::Flow, "Ship_It"}}}}));
}

} // namespace
} // namespace wrenfold
