/*
 * Tests the org dependency discovery against a fake Tooling org through a counting CLI runner:
 * which commands run and in what phase order, how values are chunked, run in waves and split,
 * which warnings and progress counts come out, and how failures, cut text and cancellations become
 * Disabled or an error. The fixture builds a new query context per discover call with the alias
 * "dev", sends progress to a recording sink, and lets a test swap the runner or override the
 * fake's answers. phase_of sorts recorded commands into the five phases by the text of their
 * query.
 */
#include "dependency/org_dependency_discovery.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "abort.h"
#include "support/fake_tooling_org.h"

namespace wrenfold {
namespace {

using namespace std::chrono_literals;
using testing::CountingRunner;
using testing::dependency_record;
using testing::FakeToolingOrg;
using testing::OrgJson;

// Keeps every progress event; the mutex lets publish and counts run on different threads.
class OrgDependencyDiscoveryRecordingSink final : public ProgressSink {
public:
    void publish(ProgressEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // The (current, total) pairs of one stage in arrival order, a missing value read as 0.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts(ProgressStage stage) const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;
        for (const ProgressEvent& event : events_) {
            if (event.stage == stage) {
                counts.emplace_back(event.current.value_or(0), event.total.value_or(0));
            }
        }
        return counts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ProgressEvent> events_;
};

// A cancel check that asks test on every call, so a test can cancel once some number of CLI calls
// has been made.
class OrgDependencyDiscoveryCancelAfter final : public CancelCheck {
public:
    explicit OrgDependencyDiscoveryCancelAfter(std::function<bool()> test)
        : test_(std::move(test)) {}
    bool is_cancelled() const override { return test_(); }

private:
    std::function<bool()> test_;
};

// Which phase a command line belongs to.
int phase_of(const std::vector<std::string>& args) {
    // The listing command belongs to phase 1 with the object look-up; every other command carries
    // its query text at args[3].
    if (args[0] == "org") {
        return 1;
    }
    const std::string& query = args[3];
    if (query.find("QualifiedApiName IN") != std::string::npos) {
        return 1;
    }
    if (query.find("TableEnumOrId IN") != std::string::npos) {
        return 2;
    }
    if (query.find("MetadataComponentDependency") != std::string::npos) {
        return 3;
    }
    if (query.find("CustomField WHERE Id IN") != std::string::npos) {
        return 4;
    }
    // Anything else is taken as the phase 5 object look-up by durable id.
    return 5;
}

// The exact argument list the discovery is expected to pass for a Tooling API query against the
// alias dev.
std::vector<std::string> query_args(DependencyQuery query, std::vector<std::string> values) {
    return {"data",
            "query",
            "--query",
            build_dependency_query(query, values),
            "--use-tooling-api",
            "--target-org",
            "dev",
            "--json"};
}

class OrgDiscoveryTest : public ::testing::Test {
protected:
    std::expected<DependencyAutoSelection, CliError>
    discover(const std::vector<ComponentKey>& components, const CancelCheck* cancel = nullptr) {
        DependencyQueryContext context(gateway, 120s);
        context.with_progress_reporter(reporter);
        return auto_select_dependencies(context, "dev", components, cancel ? *cancel : never);
    }
    // When the answer is an error or Disabled, a failure is recorded and an empty outcome returned
    // so the test goes on.
    DependencyOutcome selected(const std::vector<ComponentKey>& components) {
        auto answer = discover(components);
        EXPECT_TRUE(answer.has_value());
        if (!answer || !std::holds_alternative<DependencyOutcome>(*answer)) {
            ADD_FAILURE() << "not Selected";
            return {};
        }
        return std::get<DependencyOutcome>(*answer);
    }
    std::string disabled(const std::vector<ComponentKey>& components) {
        auto answer = discover(components);
        EXPECT_TRUE(answer.has_value());
        if (!answer || !std::holds_alternative<DependencyDisabled>(*answer)) {
            ADD_FAILURE() << "not Disabled";
            return {};
        }
        return std::get<DependencyDisabled>(*answer).text;
    }
    std::vector<std::string> warnings_of(const DependencyOutcome& outcome) {
        return {outcome.warnings.entries().begin(), outcome.warnings.entries().end()};
    }

    FakeToolingOrg org;
    // Every command goes through this runner, which answers from org and records each call.
    std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>(org);
    CliGateway gateway{"sf", runner, nullptr, nullptr};
    NeverCancelled never;
    std::shared_ptr<OrgDependencyDiscoveryRecordingSink> sink =
        std::make_shared<OrgDependencyDiscoveryRecordingSink>();
    // Progress is reported under operation id 1 into sink.
    std::shared_ptr<ProgressReporter> reporter = [this] {
        auto made = new_progress_reporter(sink);
        made->set_operation_id(1);
        return made;
    }();
};

TEST_F(OrgDiscoveryTest, EmptyComponentListMakesNoCall) {
    const DependencyOutcome outcome = selected({});
    EXPECT_EQ(outcome, DependencyOutcome{});
    EXPECT_EQ(runner->call_count(), 0U);
    EXPECT_TRUE(sink->counts(ProgressStage::ResolvingDependencyIds).empty());
}

TEST_F(OrgDiscoveryTest, FivePhasesResolveIdsAndSelectWhatTheComponentsNeed) {
    org.objects = {{"Invoice__c", "01I000000000001AAA"},
                   {"Vendor__c", "01I000000000009AAA"},
                   {"Account", "Account"}};
    // Phase 2 lists the fields of Invoice__c and Account, among them a managed one and one with a
    // blank name; Code on Vendor__c is found only by the field look-up of phase 4.
    org.fields = {{"00N000000000001AAA", "Amount", "01I000000000001AAA", std::nullopt},
                  {"00N000000000002AAA", "Tier", "Account", std::nullopt},
                  {"00N000000000003AAA", "Managed", "Account", "acme"},
                  {"00N000000000004AAA", "   ", "Account", std::nullopt},
                  {"00N000000000009AAA", "Code", "01I000000000009AAA", std::nullopt}};
    org.listings["ApexClass"] = {{"Billing", "01p000000000001AAA"},
                                 {"Unused", "01p000000000002AAA"}};
    const OrgJson flow =
        dependency_record("01p000000000001AAA", "301000000000001AAA", "Flow", "Ship_It");
    // Billing's rows include a second flow whose id shares its first 15 characters with Ship_It's,
    // a class of the acme namespace and a value that is not a record; the expected edges hold none
    // of the three.
    org.dependencies["01p000000000001"] = {
        flow,
        dependency_record("01p000000000001AAA", "00N000000000009AAA", "CustomField", "Code"),
        dependency_record("01p000000000001AAA", "01I000000000001AAA", "CustomObject", "Invoice"),
        dependency_record("01p000000000001AAA", "301000000000001AAB", "Flow", "Twice"),
        dependency_record("01p000000000001AAA", "01p000000000077AAA", "ApexClass", "Pkg", "acme"),
        OrgJson("not a record"),
    };
    org.dependencies["00N000000000001"] = {
        dependency_record("00N000000000001AAA", "01I000000000009AAA", "CustomObject", "Vendor")};
    org.dependencies["01I000000000001"] = {
        dependency_record("01I000000000001AAA", "01q000000000001AAA", "ApexTrigger", "OnInvoice")};

    const ComponentKey invoice{MetadataType::CustomObject, "Invoice__c"};
    const ComponentKey amount{MetadataType::CustomField, "Invoice__c.Amount__c"};
    const ComponentKey billing{MetadataType::ApexClass, "Billing"};
    const DependencyOutcome outcome = selected({invoice,
                                                amount,
                                                {MetadataType::CustomField, "Account.Tier__c"},
                                                billing,
                                                {MetadataType::CustomField, "NoDot"},
                                                {MetadataType::CustomObject, "Account"}});

    // Vendor__c.Code__c and Vendor__c are named only through the referenced field and object
    // look-ups of phases 4 and 5.
    const DependencyEdges expected{
        {amount, {{MetadataType::CustomObject, "Vendor__c"}}},
        {invoice, {{MetadataType::ApexTrigger, "OnInvoice"}}},
        {billing,
         {{MetadataType::CustomField, "Vendor__c.Code__c"},
          invoice,
          {MetadataType::Flow, "Ship_It"}}},
    };
    EXPECT_EQ(outcome.dependencies, expected);
    EXPECT_TRUE(outcome.unresolved.empty());
    EXPECT_TRUE(outcome.warnings.empty());

    std::vector<std::vector<std::string>> calls = runner->calls();
    // Calls of one phase may run in any order, but a later phase never starts before an earlier
    // one; the list is then sorted to compare regardless of that order.
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_LE(phase_of(calls[i - 1]), phase_of(calls[i])) << "phases run in order";
    }
    std::ranges::sort(calls);
    std::vector<std::vector<std::string>> wanted{
        query_args(DependencyQuery::ObjectsByName, {"Account", "Invoice__c"}),
        {"org", "list", "metadata", "--metadata-type", "ApexClass", "--target-org", "dev",
         "--json"},
        query_args(DependencyQuery::FieldsByObject, {"Account", "01I000000000001"}),
        // Component order; the standard object and the name without "." have no id.
        query_args(DependencyQuery::Dependencies,
                   {"01I000000000001", "00N000000000001", "00N000000000002", "01p000000000001"}),
        query_args(DependencyQuery::FieldsById, {"00N000000000009"}),
        query_args(DependencyQuery::ObjectsByDurableId, {"01I000000000009"}),
    };
    std::ranges::sort(wanted);
    EXPECT_EQ(calls, wanted);

    using Counts = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // Totals start at 3 (one name chunk, one field chunk, one listed type), rise to 4 when phase 4
    // adds its chunk and to 5 with phase 5's; the four ids fit one dependency chunk, hence a
    // single (1, 1).
    EXPECT_EQ(sink->counts(ProgressStage::ResolvingDependencyIds),
              (Counts{{1, 3}, {2, 3}, {3, 3}, {4, 4}, {5, 5}}));
    EXPECT_EQ(sink->counts(ProgressStage::QueryingDependencies), (Counts{{1, 1}}));
}

TEST_F(OrgDiscoveryTest, TwoHundredOneObjectsTakeTwoLookups) {
    std::vector<ComponentKey> objects;
    for (int i = 0; i < 201; ++i) {
        objects.push_back({MetadataType::CustomObject, "Obj" + std::to_string(1000 + i) + "__c"});
    }
    selected(objects);
    // The fake knows none of these objects, so no id comes back and only the two name chunks run.
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2U);
    std::vector<std::size_t> sizes;
    for (const auto& call : calls) {
        sizes.push_back(FakeToolingOrg::in_values(call[3]).size());
    }
    // Sorted because the two chunks run at once and may be recorded in either order.
    std::ranges::sort(sizes);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 200}));
}

TEST_F(OrgDiscoveryTest, AThousandIdsRunInWavesOfFourAndOne) {
    std::vector<ComponentKey> classes;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "Class" + std::to_string(1000 + i);
        classes.push_back({MetadataType::ApexClass, name});
        // Listing ids of 15 characters: 01p00000000 followed by four digits.
        org.listings["ApexClass"].emplace_back(name, "01p00000000" + std::to_string(1000 + i));
    }
    std::mutex mutex;
    std::vector<std::string> log; // "start" / "end" of each dependency query
    // Delays each call by 20 ms and logs the start and end of each dependency query, so the waves
    // show in the log.
    auto timed = std::make_shared<CountingRunner>(
        [&](std::span<const std::string> args, const CancelCheck&) -> ProcessResult {
            const bool dependency = args[0] == "data";
            if (dependency) {
                std::lock_guard lock(mutex);
                log.push_back("start");
            }
            std::this_thread::sleep_for(20ms);
            if (dependency) {
                std::lock_guard lock(mutex);
                log.push_back("end");
            }
            return ProcessOutput{org.answer(args).dump(), "", 0, false};
        });
    CliGateway timed_gateway("sf", timed, nullptr, nullptr);
    DependencyQueryContext context(timed_gateway, 120s);
    context.with_progress_reporter(reporter);
    ASSERT_TRUE(auto_select_dependencies(context, "dev", classes, never));

    EXPECT_EQ(timed->call_count(), 6U); // the listing and five chunks of 200
    EXPECT_LE(timed->most_at_once(), 4);
    // The fifth chunk starts only once the whole first wave has ended (how the first four
    // interleave depends on the scheduler).
    ASSERT_EQ(log.size(), 10U);
    std::size_t starts = 0;
    std::size_t ends_before_fifth = 0;
    for (const auto& entry : log) {
        if (entry == "start" && ++starts == 5) {
            break;
        }
        ends_before_fifth += entry == "end" ? 1 : 0;
    }
    EXPECT_EQ(starts, 5U);
    EXPECT_EQ(ends_before_fifth, 4U);
    using Counts = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // Five chunks: the first wave reports 1 to 4 of 5 with one chunk still queued, the second
    // reports 5 of 5.
    EXPECT_EQ(sink->counts(ProgressStage::QueryingDependencies),
              (Counts{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
}

TEST_F(OrgDiscoveryTest, ACappedChunkSplitsAndASingleCappedIdWarns) {
    std::vector<ComponentKey> classes;
    for (int i = 0; i < 400; ++i) {
        const std::string name = i == 0 ? "Heavy" : "Class" + std::to_string(1000 + i);
        classes.push_back({MetadataType::ApexClass, name});
        org.listings["ApexClass"].emplace_back(name, "01p00000000" + std::to_string(1000 + i));
    }
    // Heavy's id (i = 0 gives 1000 after the prefix); it leads the first chunk and stays at the
    // front of each front half.
    const std::string heavy = "01p000000001000";
    std::vector<std::size_t> heavy_chunk_sizes;
    // Any dependency query led by the heavy id answers one row with totalSize 2000, the cap; its
    // flow is named Dropped when more than one id was asked and Kept when only the heavy id was.
    org.override_answer = [&](std::span<const std::string> args) -> std::optional<OrgJson> {
        if (args[0] != "data" || args[3].find("MetadataComponentDependency") == std::string::npos) {
            return std::nullopt;
        }
        const auto values = FakeToolingOrg::in_values(args[3]);
        if (values.front() != heavy) {
            return std::nullopt;
        }
        heavy_chunk_sizes.push_back(values.size());
        const std::string flow = values.size() > 1 ? "Dropped" : "Kept";
        OrgJson answer = FakeToolingOrg::query_answer(
            OrgJson::array({dependency_record(heavy, "301000000000001", "Flow", flow)}));
        answer["result"]["totalSize"] = 2000;
        return answer;
    };
    const DependencyOutcome outcome = selected(classes);
    // Halved from 200 down to one id: 25 splits into 12 and 13, 3 into 1 and 2, Heavy always in
    // the front part.
    EXPECT_EQ(heavy_chunk_sizes, (std::vector<std::size_t>{200, 100, 50, 25, 12, 6, 3, 1}));
    // Answers of the split chunks are thrown away, so only the single-id answer's Kept flow is
    // selected.
    EXPECT_EQ(outcome.dependencies.at({MetadataType::ApexClass, "Heavy"}),
              (std::set<ComponentKey>{{MetadataType::Flow, "Kept"}}));
    EXPECT_EQ(warnings_of(outcome),
              (std::vector<std::string>{"Dependency list for Heavy may be incomplete: the API "
                                        "returned the 2000-row cap."}));
    // Every id was still asked for: 400 ids in the first two chunks, the splits re-ask the
    // heavy chunk's halves.
    std::set<std::string> asked;
    for (const auto& call : runner->calls()) {
        if (phase_of(call) == 3) {
            for (const std::string& value : FakeToolingOrg::in_values(call[3])) {
                asked.insert(value);
            }
        }
    }
    EXPECT_EQ(asked.size(), 400U);
}

TEST_F(OrgDiscoveryTest, AnswersThatSayRowsAreMissingAreNeverTakenAsWhole) {
    org.objects = {{"Invoice__c", "01I000000000001AAA"}};
    org.listings["ApexClass"] = {{"Billing", "01p000000000001AAA"},
                                 {"Other", "01p000000000002AAA"}};
    // Object look-ups by name come back with done false and dependency answers with a next-records
    // URL; both are read as partial, as the warnings show.
    org.override_answer = [&](std::span<const std::string> args) -> std::optional<OrgJson> {
        if (args[0] != "data") {
            return std::nullopt;
        }
        OrgJson answer = org.answer_without_override(args);
        if (args[3].find("QualifiedApiName IN") != std::string::npos) {
            answer["result"]["done"] = false; // a look-up: used, but told
        } else if (args[3].find("MetadataComponentDependency") != std::string::npos) {
            answer["result"]["nextRecordsUrl"] = "/services/data/v65.0/tooling/query/01g-2000";
        }
        return answer;
    };
    const DependencyOutcome outcome = selected({{MetadataType::CustomObject, "Invoice__c"},
                                                {MetadataType::ApexClass, "Billing"},
                                                {MetadataType::ApexClass, "Other"}});
    // The object look-up is used anyway and warned once; each id ends up alone and still partial,
    // so each is named, Invoice__c first because its half runs a wave before Billing and Other.
    EXPECT_EQ(warnings_of(outcome),
              (std::vector<std::string>{
                  "Dependency lookup of objects may be incomplete: the API did not return every "
                  "record.",
                  "Dependency list for Invoice__c may be incomplete: the API did not return every "
                  "row.",
                  "Dependency list for Billing may be incomplete: the API did not return every "
                  "row.",
                  "Dependency list for Other may be incomplete: the API did not return every "
                  "row."}));
    // One chunk of three ids, split into one and two, the two into one and one.
    std::size_t dependency_calls = 0;
    for (const auto& call : runner->calls()) {
        dependency_calls += phase_of(call) == 3 ? 1 : 0;
    }
    EXPECT_EQ(dependency_calls, 5U);
}

TEST_F(OrgDiscoveryTest, ValuesThatCannotBeQueriedAreLeftOutAndNamed) {
    org.objects = {{"Good__c", "01I000000000001AAA"},
                   {"OpportunityLineItem", "OpportunityLineItem"}};
    const DependencyOutcome outcome = selected({
        {MetadataType::CustomObject, "Bad Name"},
        {MetadataType::CustomField, "O'Brien\\.Field__c"},
        {MetadataType::CustomObject, "Good__c"},
        // A standard object's durable id is its name and is kept whole, long or not.
        {MetadataType::CustomField, "OpportunityLineItem.Margin__c"},
    });
    EXPECT_EQ(warnings_of(outcome),
              (std::vector<std::string>{
                  "Dependency lookup skipped 'Bad Name': not a valid Salesforce name or id.",
                  "Dependency lookup skipped 'O'Brien\\': not a valid Salesforce name or id."}));
    // No query text carries a backslash or the quoted name, so the bad values never reached a
    // query.
    for (const auto& call : runner->calls()) {
        EXPECT_EQ(call[3].find('\\'), std::string::npos);
        EXPECT_EQ(call[3].find("'O'"), std::string::npos);
    }
    const auto calls = runner->calls();
    // The valid names still go out together, and the standard object's name serves as its own
    // table in the field look-up.
    EXPECT_NE(std::ranges::find(calls, query_args(DependencyQuery::ObjectsByName,
                                                  {"Good__c", "OpportunityLineItem"})),
              calls.end());
    EXPECT_NE(std::ranges::find(
                  calls, query_args(DependencyQuery::FieldsByObject, {"OpportunityLineItem"})),
              calls.end());
}

TEST_F(OrgDiscoveryTest, FailuresDisableTheDiscoveryWithTheirText) {
    const std::string hint =
        "Verify the selected Salesforce org is authenticated and retry the comparison.";
    // Each case's output answers only the phase-2 field look-up; the expected text is the Disabled
    // prefix followed by the failure's own text.
    struct Case {
        const char* name;
        ProcessOutput output;
        std::string expected_prefix;
    } cases[] = {
        {"no JSON", ProcessOutput{"", "", 1, false},
         "Dependency auto-selection is disabled: Salesforce CLI returned no JSON (exit code 1"},
        {"not JSON", ProcessOutput{"<html>", "", 0, false},
         "Dependency auto-selection is disabled: Salesforce CLI returned malformed JSON"},
        {"records null", ProcessOutput{R"({"status":0,"result":{"records":null}})", "", 0, false},
         "Dependency auto-selection is disabled: Salesforce CLI dependency query command returned "
         "an invalid response: result.records is missing or is not an array. " +
             hint},
        {"result not an object", ProcessOutput{R"({"status":0,"result":"x"})", "", 0, false},
         "Dependency auto-selection is disabled: Salesforce CLI dependency query command returned "
         "an invalid response: result is missing or is not an object. " +
             hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The field look-up of phase 2 fails; the object look-up of phase 1 answers.
        auto failing = std::make_shared<CountingRunner>(
            [&](std::span<const std::string> args, const CancelCheck&) -> ProcessResult {
                // A lone custom field needs no listing, so every call is a query and args[3] is
                // its text.
                if (args[3].find("TableEnumOrId") != std::string::npos) {
                    return c.output;
                }
                return ProcessOutput{org.answer(args).dump(), "", 0, false};
            });
        CliGateway failing_gateway("sf", failing, nullptr, nullptr);
        DependencyQueryContext context(failing_gateway, 120s);
        const auto answer = auto_select_dependencies(
            context, "dev", std::vector<ComponentKey>{{MetadataType::CustomField, "Account.X__c"}},
            never);
        // The failure is not returned as an error; the comparison gets Disabled.
        ASSERT_TRUE(answer);
        ASSERT_TRUE(std::holds_alternative<DependencyDisabled>(*answer));
        EXPECT_TRUE(std::get<DependencyDisabled>(*answer).text.starts_with(c.expected_prefix))
            << std::get<DependencyDisabled>(*answer).text;
    }
}

TEST_F(OrgDiscoveryTest, TheDisabledTextIsCleanedThenCut) {
    // 5000 characters are cut to 2048.
    const std::string long_text(5000, 'x');
    const DependencyDisabled cut = disabled_dependency_selection(long_text);
    EXPECT_EQ(cut.text, "Dependency auto-selection is disabled: " + std::string(2048, 'x'));

    // Characters, not bytes: 3000 two-byte characters keep 2048 of them.
    std::string wide;
    for (int i = 0; i < 3000; ++i) {
        wide += "\u00e9";
    }
    EXPECT_EQ(disabled_dependency_selection(wide).text.size(),
              std::string_view("Dependency auto-selection is disabled: ").size() + 2 * 2048);

    // The bearer token is removed while the words before it stay.
    const std::string secret = "refused: Bearer 00D000000000001!AQEAsecretsecretsecret";
    const std::string text = disabled_dependency_selection(secret).text;
    EXPECT_EQ(text.find("AQEAsecret"), std::string::npos);
    EXPECT_TRUE(text.starts_with("Dependency auto-selection is disabled: refused: Bearer "));
}

TEST_F(OrgDiscoveryTest, ACancellationStaysACancellation) {
    org.listings["ApexClass"] = {{"Billing", "01p000000000001AAA"}};
    const std::vector<ComponentKey> billing{{MetadataType::ApexClass, "Billing"}};

    // Cancelled from the start: the check before phase 1 stops the run, with no call made.
    const OrgDependencyDiscoveryCancelAfter at_once([] { return true; });
    const auto before = discover(billing, &at_once);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind(), CliError::Kind::Cancelled);
    EXPECT_EQ(before.error().text(), "Salesforce dependency query was cancelled");
    EXPECT_EQ(runner->call_count(), 0U);

    // Cancelled once the listing has answered: the dependency wave never runs.
    const OrgDependencyDiscoveryCancelAfter after_listing(
        [&] { return runner->call_count() >= 1; });
    // The runner's count carries over from the first attempt, where it stayed 0, so the check
    // turns true only after this run's listing call.
    const auto during = discover(billing, &after_listing);
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().kind(), CliError::Kind::Cancelled);
    EXPECT_EQ(runner->call_count(), 1U);
}

TEST_F(OrgDiscoveryTest, AWorkerThatDiesDisablesTheDiscovery) {
    // Every call aborts inside the pool's worker.
    auto throwing = std::make_shared<CountingRunner>(
        [](std::span<const std::string>, const CancelCheck&) -> ProcessResult {
            abort_invariant("a fault inside the worker");
        });
    CliGateway throwing_gateway("sf", throwing, nullptr, nullptr);
    DependencyQueryContext context(throwing_gateway, 120s);
    std::vector<ComponentKey> objects;
    // 900 objects make several name chunks in one batch, so more than one worker can fail at once.
    for (int i = 0; i < 900; ++i) {
        objects.push_back({MetadataType::CustomObject, "O" + std::to_string(i) + "__c"});
    }
    const auto answer = auto_select_dependencies(context, "dev", objects, never);
    ASSERT_TRUE(answer);
    // The worker's abort comes back as an ordinary failure with a fixed text, giving Disabled
    // instead of ending the process.
    EXPECT_EQ(std::get<DependencyDisabled>(*answer).text,
              "Dependency auto-selection is disabled: a dependency query worker panicked");
}

} // namespace
} // namespace wrenfold
