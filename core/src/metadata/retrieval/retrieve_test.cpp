/*
 * Drives the retrieve functions against a scripted fake `sf` program run by the real process
 * runner, and checks the command line, working folder and manifest of each run, the findings, and
 * the exact user text of every failure. The fixture builds `RetrieveSettings` whose gateway points
 * at the fake and at a `RecordingRunner`, so a test can read back both the fake's recorded calls
 * and the time limits the runner got. Tests that need a different scripted answer build a fresh
 * `FakeSf` and gateway per case, and `roots()` counts the workspace folders left behind to show
 * that failures remove what they made. The last two tests check error texts and
 * `unwritten_components` without running any process.
 */
#include "metadata/retrieval/retrieve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cli/process_runner.h"
#include "metadata/package_manifest.h"
#include "support/fake_sf.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using testing::FakeSf;
using ::testing::HasSubstr;
using testing::Json;

// Reads the whole file in binary mode, so manifests and retrieved sources compare byte for byte
// with the expected text.
std::string retrieve_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The real process runner, recording the time limit of every run.
class RecordingRunner final : public CommandRunner {
public:
    // The capture limit is passed straight to the wrapped `ProcessRunner`.
    explicit RecordingRunner(std::optional<std::size_t> capture_limit = kDefaultCaptureLimit)
        : runner_(capture_limit) {}
    ProcessResult run_with_environment(std::span<const std::string> command,
                                       const std::optional<fs::path>& folder,
                                       std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                                       std::span<const EnvironmentPair> extra) const override {
        {
            // `run_with_environment` is const, so the record and its mutex are mutable; the lock
            // keeps a concurrent `timeouts()` read from seeing the vector mid-append.
            std::lock_guard lock(mutex_);
            timeouts_.push_back(timeout);
        }
        // Delegates unchanged, so the retrieve meets real process behaviour, including time-outs
        // and cancellation; only the recording is added.
        return runner_.run_with_environment(command, folder, timeout, cancel, extra);
    }
    // Returns a copy taken under the lock, so callers can compare it after the run without holding
    // the mutex.
    std::vector<std::chrono::nanoseconds> timeouts() const {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

private:
    ProcessRunner runner_;
    mutable std::mutex mutex_;
    mutable std::vector<std::chrono::nanoseconds> timeouts_;
};

// A check the test flips, optionally running something on each poll.
class RetrieveTestCancel final : public CancelCheck {
public:
    // Runs `on_poll` before reading the flag, so a hook that sets `cancelled` is seen by that same
    // poll; `AFailedCleanUpIsASecondMessage` depends on this ordering.
    bool is_cancelled() const override {
        if (on_poll) {
            on_poll();
        }
        return cancelled.load();
    }
    // Atomic because another thread sets it while the retrieve polls, as the `std::jthread`
    // canceller below does.
    std::atomic<bool> cancelled{false};
    std::function<void()> on_poll;
};

class RetrieveFixture : public ::testing::Test {
protected:
    // Each call replaces `runner_` with a fresh `RecordingRunner`, so after `current_` is
    // reassigned, `runner_->timeouts()` shows only runs made with the new settings. New workspaces
    // go under `anchor()/tarnwick`, manifests and projects get API version "65.0", and the gateway
    // runs the fake's program.
    RetrieveSettings settings(std::chrono::nanoseconds limit = std::chrono::seconds(600),
                              std::optional<std::size_t> capture = kDefaultCaptureLimit) {
        runner_ = std::make_shared<RecordingRunner>(capture);
        // The result of `build_workspace_settings` is dereferenced without a check; the fixture
        // assumes these two paths are always accepted.
        return RetrieveSettings{*build_workspace_settings(anchor(), anchor() / "tarnwick"), "65.0",
                                limit,
                                std::make_shared<const CliGateway>(fake_.program().string(),
                                                                   runner_, nullptr, nullptr)};
    }
    // Canonical path of the scratch folder; every expected path in these tests is built from it.
    fs::path anchor() const { return fs::canonical(scratch_.path()); }
    // Workspace roots left in the parent.
    std::size_t roots() const {
        // Counts only entries named `tarnwick-…`. The error-code overload of `directory_iterator`
        // yields no entries when the parent is missing, so a parent that was never made counts as
        // zero instead of throwing.
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(anchor() / "tarnwick", error)) {
            count += entry.path().filename().string().starts_with("tarnwick-") ? 1 : 0;
        }
        return count;
    }
    // Adds a fake rule for any command starting with `project retrieve start`; `files` maps output
    // paths to contents for the fake to write. Keys in `extra` are copied over the rule
    // afterwards, so they can add or replace answers, as `ALinkedOutputFolderIsNoOutput` does with
    // `json`.
    void retrieve_rule(Json files, Json extra = Json::object()) {
        Json rule{{"args_prefix", {"project", "retrieve", "start"}},
                  {"retrieve", std::move(files)}};
        for (auto& [key, value] : extra.items()) {
            rule[key] = value;
        }
        fake_.add_rule(std::move(rule));
    }
    std::expected<RetrievedWorkspace, RetrieveFailure>
    retrieve_new(const ComponentSelection& selection, RetrieveSide side,
                 const std::set<std::string>& existing = {},
                 const CancelCheck& cancel = NeverCancelled{}) {
        // Always uses `current_` and the aliases "src" and "tgt"; `side` picks which alias and
        // project the run uses.
        return retrieve_into_new_workspace(current_, "src", "tgt", selection, existing, side,
                                           cancel);
    }
    // Flattens a result into one string: "success", or the error text followed by each clean-up
    // error after " | ". One equality then checks both the main error and that no clean-up failed.
    std::string failure_text(const std::expected<RetrievedWorkspace, RetrieveFailure>& result) {
        if (result) {
            return "success";
        }
        std::string text = result.error().error.text();
        for (const auto& cleanup : result.error().cleanup_errors) {
            text += " | " + cleanup.text();
        }
        return text;
    }

    platform::ScratchFolder scratch_;
    FakeSf fake_;
    std::shared_ptr<RecordingRunner> runner_;
    // Initialised last by declaration order, after `scratch_`, `fake_` and `runner_`, which
    // `settings()` uses; moving this member above them would read uninitialised members.
    RetrieveSettings current_ = settings();
};

TEST_F(RetrieveFixture, SourceSideRunsTheExactCommandInItsProject) {
    retrieve_rule(
        {{"classes/Foo.cls", "public class Foo {}"}, {"classes/Foo.cls-meta.xml", "<ApexClass/>"}});
    // The ProductBundle entry must not reach the manifest; ApexClass and Layout must reach it with
    // the API version from the settings.
    const ComponentSelection selection{{MetadataType::ApexClass, {"Foo", "Bar"}},
                                       {MetadataType::Layout, {"Account-Account Layout"}},
                                       {MetadataType::ProductBundle, {"Bundle"}}};
    auto retrieved = retrieve_new(selection, RetrieveSide::Source);
    ASSERT_TRUE(retrieved) << failure_text(retrieved);
    const Workspace& workspace = *retrieved->workspace;
    const fs::path manifest = workspace.source_project() / "manifest/package.xml";

    const auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 1U);
    // The manifest is passed by its absolute path inside the source project, the source alias goes
    // to `--target-org`, and `--json` asks for the envelope the retrieve parses.
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{"project", "retrieve", "start", "--manifest",
                                        manifest.string(), "--target-org", "src", "--json"}));
    EXPECT_EQ(calls[0].cwd, workspace.source_project().string());
    // Record kinds never reach the manifest.
    const std::string expected = *write_package_manifest(
        "65.0", ComponentSelection{{MetadataType::ApexClass, {"Bar", "Foo"}},
                                   {MetadataType::Layout, {"Account-Account Layout"}}});
    EXPECT_EQ(calls[0].manifest, expected);
    EXPECT_EQ(retrieve_read_file(manifest), expected);
    // Exactly one run, given the settings' limit of 600 seconds as is.
    EXPECT_EQ(runner_->timeouts(),
              (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(600)}));
    EXPECT_EQ(
        retrieve_read_file(workspace.source_project() / "force-app/main/default/classes/Foo.cls"),
        "public class Foo {}");
    EXPECT_TRUE(retrieved->findings.unrequested_objects.empty());
    // Only the side being retrieved gets a manifest; the target project stays untouched.
    EXPECT_FALSE(fs::exists(workspace.target_project() / "manifest"));
}

TEST_F(RetrieveFixture, TargetSideAsksOnlyForTheObjectsItsOrgHas) {
    retrieve_rule(Json::object());
    const ComponentSelection selection{{MetadataType::CustomObject, {"Account", "Foo__c"}},
                                       {MetadataType::CustomField, {"Bar__c"}},
                                       {MetadataType::Flow, {"Flow_One"}}};
    // With `existing` = {"Account"}, CustomObject Foo__c and CustomField Bar__c are both absent,
    // so both are reported and dropped from the manifest. Flow_One is not checked against
    // `existing` and passes through.
    auto retrieved = retrieve_new(selection, RetrieveSide::Target, {"Account"});
    ASSERT_TRUE(retrieved) << failure_text(retrieved);
    EXPECT_EQ(retrieved->findings.unrequested_objects, (std::set<std::string>{"Bar__c", "Foo__c"}));
    const auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 1U);
    // Index 6 is the value after `--target-org` in the argv layout checked in the first test.
    EXPECT_EQ(calls[0].argv[6], "tgt");
    EXPECT_EQ(calls[0].cwd, retrieved->workspace->target_project().string());
    EXPECT_EQ(calls[0].manifest,
              *write_package_manifest("65.0",
                                      ComponentSelection{{MetadataType::CustomObject, {"Account"}},
                                                         {MetadataType::Flow, {"Flow_One"}}}));
    // An empty target result is normal.
    EXPECT_TRUE(fs::is_empty(retrieved->workspace->target_project() / "force-app/main/default"));
}

TEST_F(RetrieveFixture, NothingToAskForWritesNothingAndRunsNothing) {
    // A target side whose objects the org lacks entirely.
    auto target = retrieve_new({{MetadataType::CustomObject, {"Foo__c"}}}, RetrieveSide::Target);
    ASSERT_TRUE(target) << failure_text(target);
    EXPECT_EQ(target->findings.unrequested_objects, (std::set<std::string>{"Foo__c"}));
    EXPECT_FALSE(fs::exists(target->workspace->target_project() / "manifest"));

    // A source side left with record kinds and standard profiles only: a manifest without
    // types, no run.
    auto source = retrieve_new({{MetadataType::ProductBundle, {"B"}},
                                {MetadataType::ConstraintModel, {"M"}},
                                {*find_generic_type("Profile"), {"standard-Admin"}}},
                               RetrieveSide::Source);
    ASSERT_TRUE(source) << failure_text(source);
    // Unlike the target case above, the source side still writes a manifest, with no types in it.
    EXPECT_EQ(retrieve_read_file(source->workspace->source_project() / "manifest/package.xml"),
              *write_package_manifest("65.0", ComponentSelection{}));

    // A source increment already held by the workspace.
    retrieve_rule({{"classes/A.cls", "a"}});
    auto first = retrieve_new({{MetadataType::ApexClass, {"A"}}}, RetrieveSide::Source);
    ASSERT_TRUE(first) << failure_text(first);
    const ComponentSelection held{{MetadataType::ApexClass, {"A"}}};
    // The manifest is removed so that its absence after the next call shows that nothing was
    // written.
    fs::remove(first->workspace->source_project() / "manifest/package.xml");
    // Everything in the selection is already in `retrieved_selection`, so the source scope is
    // empty.
    EXPECT_TRUE(retrieve_scope_is_empty(held, held, {}, RetrieveSide::Source));
    auto again = retrieve_into_workspace(current_, "src", "tgt", *first->workspace, held, held, {},
                                         RetrieveSide::Source, NeverCancelled{});
    ASSERT_TRUE(again);
    // The call returned success without a run or a manifest.
    EXPECT_FALSE(fs::exists(first->workspace->source_project() / "manifest/package.xml"));
    EXPECT_EQ(fake_.calls().size(), 1U);

    // The increment asks only for what is new.
    const ComponentSelection more{{MetadataType::ApexClass, {"A", "B"}}};
    // `more` minus `held` leaves ApexClass B, so the scope is not empty and the next manifest
    // holds only B.
    EXPECT_FALSE(retrieve_scope_is_empty(held, more, {}, RetrieveSide::Source));
    ASSERT_TRUE(retrieve_into_workspace(current_, "src", "tgt", *first->workspace, held, more, {},
                                        RetrieveSide::Source, NeverCancelled{}));
    ASSERT_EQ(fake_.calls().size(), 2U);
    EXPECT_EQ(
        fake_.calls()[1].manifest,
        *write_package_manifest("65.0", ComponentSelection{{MetadataType::ApexClass, {"B"}}}));
    // On the target side, X__c is not among the org's objects (only Y__c is), so nothing remains
    // to ask for.
    EXPECT_TRUE(retrieve_scope_is_empty({}, {{MetadataType::CustomObject, {"X__c"}}}, {"Y__c"},
                                        RetrieveSide::Target));
}

TEST_F(RetrieveFixture, BadRequestsAreRefusedBeforeAnyFileOrProcess) {
    const MetadataType label = *find_generic_type("CustomLabel");
    const MetadataType rule = *find_generic_type("AssignmentRule");
    const MetadataType profile = *find_generic_type("Profile");
    const MetadataType approval = *find_generic_type("ApprovalProcess");
    const MetadataType translation = *find_generic_type("GlobalValueSetTranslation");
    const MetadataType milestone = *find_generic_type("MilestoneType");
    const MetadataType business_process = *find_generic_type("BusinessProcess");
    struct Case {
        std::string source;
        std::string target;
        ComponentSelection selection;
        std::set<std::string> existing;
        std::string text;
    };
    // Empty selections, and types with no names, count as nothing selected. Aliases made only of
    // whitespace are blank. Name checks depend on the type: path-like names, "..", a dotted
    // CustomField name, a hyphen in a Flow, a doubled dot, a dotted label, an AssignmentRule name
    // without an object part, and a BusinessProcess without one. The last case shows that names in
    // `existing` are checked too, even with a valid selection.
    const Case cases[] = {
        {"src", "tgt", {}, {}, "At least one source object must be selected"},
        {"src",
         "tgt",
         {{MetadataType::ApexClass, {}}},
         {},
         "At least one source object must be selected"},
        {" \t", "tgt", {{MetadataType::ApexClass, {"A"}}}, {}, "Source alias must not be blank"},
        {"src", "   ", {{MetadataType::ApexClass, {"A"}}}, {}, "Target alias must not be blank"},
        {"src",
         "tgt",
         {{MetadataType::ApexClass, {"../x"}}},
         {},
         "Invalid Salesforce object API name: ../x"},
        {"src",
         "tgt",
         {{MetadataType::Layout, {"a/b"}}},
         {},
         "Invalid Salesforce object API name: a/b"},
        {"src",
         "tgt",
         {{MetadataType::Layout, {".."}}},
         {},
         "Invalid Salesforce object API name: .."},
        {"src",
         "tgt",
         {{MetadataType::CustomField, {"Account.Region__c"}}},
         {},
         "Invalid Salesforce object API name: Account.Region__c"},
        {"src",
         "tgt",
         {{MetadataType::Flow, {"My-Flow"}}},
         {},
         "Invalid Salesforce object API name: My-Flow"},
        {"src",
         "tgt",
         {{approval, {"Case..Approve"}}},
         {},
         "Invalid Salesforce object API name: Case..Approve"},
        {"src",
         "tgt",
         {{label, {"Greeting.Text"}}},
         {},
         "Invalid Salesforce object API name: Greeting.Text"},
        {"src", "tgt", {{rule, {"Case"}}}, {}, "Invalid Salesforce object API name: Case"},
        {"src", "tgt", {{profile, {"a/b"}}}, {}, "Invalid Salesforce object API name: a/b"},
        {"src",
         "tgt",
         {{translation, {"Colors/es"}}},
         {},
         "Invalid Salesforce object API name: Colors/es"},
        {"src",
         "tgt",
         {{milestone, {"../First Response"}}},
         {},
         "Invalid Salesforce object API name: ../First Response"},
        {"src",
         "tgt",
         {{business_process, {"Opportunity.."}}},
         {},
         "Invalid Salesforce object API name: Opportunity.."},
        {"src",
         "tgt",
         {{business_process, {"Bulk Orders"}}},
         {},
         "Invalid Salesforce object API name: Bulk Orders"},
        {"src",
         "tgt",
         {{MetadataType::CustomObject, {"Account"}}},
         {"Bad Name"},
         "Invalid Salesforce object API name: Bad Name"},
    };
    // Each case is tried on both sides. Both aliases are checked whichever side runs, so a blank
    // target alias is refused on the source side as well.
    for (const Case& c : cases) {
        for (RetrieveSide side : {RetrieveSide::Source, RetrieveSide::Target}) {
            auto refused = retrieve_into_new_workspace(current_, c.source, c.target, c.selection,
                                                       c.existing, side, NeverCancelled{});
            ASSERT_FALSE(refused) << c.text;
            EXPECT_EQ(refused.error().error.kind(), RetrieveError::Kind::InvalidRequest);
            EXPECT_EQ(refused.error().error.text(), c.text);
        }
    }
    // Cancelled before anything starts, so the request is refused before a workspace is made.
    RetrieveTestCancel cancelled;
    cancelled.cancelled = true;
    auto cancel =
        retrieve_new({{MetadataType::ApexClass, {"A"}}}, RetrieveSide::Source, {}, cancelled);
    EXPECT_EQ(failure_text(cancel), "Salesforce metadata retrieve was cancelled");
    // The parent folder was never created, by the refused requests above or by the cancelled one,
    // and the fake was never called.
    EXPECT_FALSE(fs::exists(anchor() / "tarnwick"));
    EXPECT_TRUE(fake_.calls().empty());

    // Names these checks accept.
    retrieve_rule({{"labels/CustomLabels.labels-meta.xml", "<CustomLabels/>"}});
    // Names accepted by the same checks: dotted Object.Name forms for approval processes and
    // assignment rules, a plain label name, and a Profile name with a colon and spaces. Compare
    // the refused plain "Case" rule above.
    auto accepted = retrieve_new({{approval, {"Case.Approve"}},
                                  {label, {"Greeting"}},
                                  {rule, {"Case.Standard"}},
                                  {profile, {"Custom: Sales Profile"}},
                                  {MetadataType::Layout, {"Account-Account Layout"}}},
                                 RetrieveSide::Source);
    EXPECT_TRUE(accepted) << failure_text(accepted);
    // The names the org gives in free text, as it gives them.
    auto free_text =
        retrieve_new({{translation, {"Colors-es", "Colors-pt_BR"}},
                      {*find_generic_type("EntitlementProcess"), {"gold support_v2"}},
                      {milestone, {"First Response", "Premi\xC3\xA8re r\xC3\xA9ponse"}},
                      {*find_generic_type("ModerationRule"), {"Customer Hub.Block_Spam"}},
                      {*find_generic_type("KeywordList"), {"Customer Hub.Block_Spam"}},
                      {business_process, {"Opportunity.Bulk Orders"}}},
                     RetrieveSide::Source);
    EXPECT_TRUE(free_text) << failure_text(free_text);
}

TEST_F(RetrieveFixture, EachBadAnswerGivesItsTextAndTheWorkspaceGoes) {
    // Twelve distinct problem texts, so the suffix shows ten of them and "(and 2 more)".
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) {
        twelve.push_back("Entity of type 'ApexClass' named 'C" + std::to_string(i) +
                         "' cannot be found");
    }
    Json messages = Json::array();
    for (const auto& text : twelve) {
        messages.push_back(Json{{"fileName", "unpackaged/package.xml"}, {"problem", text}});
    }
    // This repeats the first text and is counted once. The empty text and the number below appear
    // nowhere in the expected sentence, and they do not add to the "2 more" either.
    messages.push_back(Json{{"problem", twelve[0]}}); // repeats count once
    messages.push_back(Json{{"problem", ""}});
    messages.push_back(Json{{"problem", 7}});
    struct Case {
        Json rule;
        std::string text;
    };
    // Non-JSON stdout is an invalid response. An empty answer with exit 1 is a failure with CLI
    // status None. A string status of "0" is not an integer status. Status 1 with exit 1, or
    // status 0 with exit 3, is a failure, so a non-zero exit alone is enough. The last three cases
    // succeed but leave the output empty: with the reported problems, with a token value shown as
    // [REDACTED], and with no problems at all.
    const Case cases[] = {
        {Json{{"stdout", "not json"}, {"exit", 0}},
         "Invalid Salesforce retrieve response for alias 'src': malformed or missing JSON"},
        {Json{{"stdout", ""}, {"exit", 1}},
         "Salesforce metadata retrieve failed for alias 'src' (exit code 1, CLI status None, "
         "timed out: false)"},
        {Json{{"json", {{"status", "0"}, {"result", Json::object()}}}, {"exit", 0}},
         "Invalid Salesforce retrieve response for alias 'src': top-level integer status is "
         "missing"},
        {Json{{"json", {{"status", 1}, {"result", Json::object()}}}, {"exit", 1}},
         "Salesforce metadata retrieve failed for alias 'src' (exit code 1, CLI status Some(1), "
         "timed out: false)"},
        {Json{{"json", {{"status", 0}, {"result", Json::object()}}}, {"exit", 3}},
         "Salesforce metadata retrieve failed for alias 'src' (exit code 3, CLI status Some(0), "
         "timed out: false)"},
        {Json{{"retrieve", Json::object()}, {"retrieve_messages", messages}},
         "Salesforce metadata retrieve for alias 'src' produced no metadata output; Salesforce "
         "reported: " +
             twelve[0] + "; " + twelve[1] + "; " + twelve[2] + "; " + twelve[3] + "; " + twelve[4] +
             "; " + twelve[5] + "; " + twelve[6] + "; " + twelve[7] + "; " + twelve[8] + "; " +
             twelve[9] + " (and 2 more)"},
        {Json{{"retrieve", Json::object()},
              {"retrieve_messages", {{"problem", "x \"accessToken\":\"00Dxx!secret\""}}}},
         "Salesforce metadata retrieve for alias 'src' produced no metadata output; Salesforce "
         "reported: x \"accessToken\":\"[REDACTED]\""},
        {Json{{"retrieve", Json::object()}},
         "Salesforce metadata retrieve for alias 'src' produced no metadata output"},
    };
    for (const Case& c : cases) {
        FakeSf fresh;
        Json rule = c.rule;
        rule["args_prefix"] = {"project", "retrieve", "start"};
        fresh.add_rule(rule);
        // Copies the settings and swaps only the gateway, to a fresh fake and a plain
        // `ProcessRunner`, so each case's single rule stands alone.
        RetrieveSettings local = current_;
        local.gateway = std::make_shared<const CliGateway>(
            fresh.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
        auto failed =
            retrieve_into_new_workspace(local, "src", "tgt", {{MetadataType::ApexClass, {"A"}}}, {},
                                        RetrieveSide::Source, NeverCancelled{});
        EXPECT_EQ(failure_text(failed), c.text) << c.rule.dump();
        // Every one of these failures removes the new workspace it made.
        EXPECT_EQ(roots(), 0U) << c.rule.dump();
    }
}

// The org can end the retrieve job as Failed while the CLI answers status 0 and exit 0: read as
// a success, a target side would look empty and every source component would show as new.
TEST_F(RetrieveFixture, AJobTheOrgFailedFailsEitherSideWithTheOrgsReason) {
    // The fake's scripted job failure: exit 0 and status 0, with the org's reason in the result.
    fake_.add_rule(
        Json{{"args_prefix", {"project", "retrieve", "start"}}, {"sf_error", "retrieve_failed"}});
    // The side picks both the word and the alias in the text: the source side names 'src' and the
    // target side names 'tgt'.
    for (const auto& [side, word] : {std::pair{RetrieveSide::Source, "source org 'src'"},
                                     std::pair{RetrieveSide::Target, "target org 'tgt'"}}) {
        const auto failed = retrieve_new({{MetadataType::ApexClass, {"A"}}}, side);
        // Part of the org's reason is replaced with [REDACTED] before it is shown.
        EXPECT_EQ(failure_text(failed),
                  fmt::format("Salesforce metadata retrieve failed in the {}: "
                              "INVALID_CROSS_REFERENCE_KEY: retrieve failed for session [REDACTED]",
                              word));
        EXPECT_EQ(roots(), 0U);
    }
    // Without the org's reason the text still says how the job ended.
    FakeSf fresh;
    // The job is marked done but carries the status InProgress and gives no reason; the text then
    // names that status.
    fresh.add_rule(Json{
        {"args_prefix", {"project", "retrieve", "start"}},
        {"json",
         {{"status", 0}, {"result", {{"done", true}, {"status", "InProgress"}, {"files", {}}}}}}});
    RetrieveSettings local = current_;
    local.gateway = std::make_shared<const CliGateway>(
        fresh.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    const auto unfinished =
        retrieve_into_new_workspace(local, "src", "tgt", {{MetadataType::ApexClass, {"A"}}}, {},
                                    RetrieveSide::Target, NeverCancelled{});
    EXPECT_EQ(failure_text(unfinished), "Salesforce metadata retrieve failed in the target org "
                                        "'tgt': the org ended the retrieve as InProgress");
}

TEST_F(RetrieveFixture, OutsideAProjectTheRealCliFails) {
    retrieve_rule({{"classes/A.cls", "a"}});
    // A workspace prepared directly, as a caller of `retrieve_into_workspace` would have it.
    auto prepared = prepare_workspace(current_.workspace_settings, "65.0");
    ASSERT_TRUE(prepared);
    // Without `sfdx-project.json` the source project is no longer a project; the fake then answers
    // with status 1 and exit 1.
    fs::remove((*prepared)->source_project() / "sfdx-project.json");
    // An empty `retrieved_selection` means the whole selection is fetched.
    auto failed = retrieve_into_workspace(current_, "src", "tgt", **prepared, {},
                                          {{MetadataType::ApexClass, {"A"}}}, {},
                                          RetrieveSide::Source, NeverCancelled{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.text(), "Salesforce metadata retrieve failed for alias 'src' "
                                           "(exit code 1, CLI status Some(1), timed out: false)");
    // The workspace is the caller's: still there after the failure.
    EXPECT_TRUE(fs::exists((*prepared)->root()));
}

TEST_F(RetrieveFixture, ALinkedOutputFolderIsNoOutput) {
    // The answer is a successful envelope, and no files are written.
    retrieve_rule(Json::object(), Json{{"json", testing::sf_success(Json::object())}});
    auto prepared = prepare_workspace(current_.workspace_settings, "65.0");
    ASSERT_TRUE(prepared);
    const fs::path output = (*prepared)->source_project() / "force-app/main/default";
    fs::create_directories(anchor() / "elsewhere/classes");
    fs::remove(output);
    // The output folder becomes a symlink to a folder that holds a `classes` directory. It is
    // non-empty through the link, yet the retrieve still reports `NoMetadataOutput`.
    fs::create_directory_symlink(anchor() / "elsewhere", output);
    auto failed = retrieve_into_workspace(current_, "src", "tgt", **prepared, {},
                                          {{MetadataType::ApexClass, {"A"}}}, {},
                                          RetrieveSide::Source, NeverCancelled{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.kind(), RetrieveError::Kind::NoMetadataOutput);
}

TEST_F(RetrieveFixture, AManifestThatCannotBeWrittenIsAPreparationFailure) {
    auto prepared = prepare_workspace(current_.workspace_settings, "65.0");
    ASSERT_TRUE(prepared);
    // A regular file named `manifest` stands where the manifest folder must go, so writing
    // `package.xml` fails.
    std::ofstream((*prepared)->source_project() / "manifest") << "a file in the way";
    auto failed = retrieve_into_workspace(current_, "src", "tgt", **prepared, {},
                                          {{MetadataType::ApexClass, {"A"}}}, {},
                                          RetrieveSide::Source, NeverCancelled{});
    ASSERT_FALSE(failed);
    // The manifest failure is reported as a workspace preparation failure, and no process runs.
    EXPECT_EQ(failed.error().error.text(),
              "Could not prepare the temporary Salesforce metadata workspace: Could not write "
              "retrieve manifest");
    const auto* preparation = failed.error().error.get<RetrieveWorkspacePreparation>();
    ASSERT_NE(preparation, nullptr);
    // The inner `WorkspaceError` text is the part after the colon in the outer sentence.
    EXPECT_EQ(preparation->error.text(), "Could not write retrieve manifest");
    EXPECT_TRUE(fake_.calls().empty());
}

// A layout name the checks let through but XML cannot carry (U+FFFE): the new workspace is
// prepared, its manifest cannot be written, and the workspace goes again.
TEST_F(RetrieveFixture, ANewWorkspaceGoesWhenItsManifestCannotBeWritten) {
    auto failed =
        retrieve_new({{MetadataType::Layout, {"Account-Odd\xEF\xBF\xBE"}}}, RetrieveSide::Source);
    EXPECT_EQ(failure_text(failed),
              "Could not prepare the temporary Salesforce metadata workspace: Could not write "
              "retrieve manifest");
    // The workspace was made before the manifest write failed, and it is gone again; the CLI never
    // ran.
    EXPECT_EQ(roots(), 0U);
    EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(RetrieveFixture, CancelStopsAStubbornProcessTreeAndRemovesTheWorkspace) {
    const fs::path pids = anchor() / "pids";
    // The fake ignores termination, hangs, starts a grandchild that also ignores termination for
    // 60 seconds, and writes its pid and process group to `pids` once it is running.
    fake_.add_rule(Json{{"args_prefix", {"project", "retrieve", "start"}},
                        {"ignore_term", true},
                        {"hang", true},
                        {"grandchild", {{"seconds", 60}, {"ignore_term", true}}},
                        {"pid_file", pids.string()},
                        {"stdout", ""}});
    RetrieveTestCancel cancel;
    // Cancels only after the pid file appears, so cancellation hits a live process tree rather
    // than the start; the `jthread` joins when the test ends.
    std::jthread canceller([&] {
        testing::wait_until([&] { return fs::exists(pids); });
        cancel.cancelled = true;
    });
    auto failed =
        retrieve_new({{MetadataType::ApexClass, {"A"}}}, RetrieveSide::Source, {}, cancel);
    EXPECT_EQ(failure_text(failed), "Salesforce metadata retrieve was cancelled");
    EXPECT_EQ(roots(), 0U);
    int pid = 0;
    int group = 0;
    // The file holds the pid, then the process group.
    std::ifstream(pids) >> pid >> group;
    ASSERT_GT(group, 0);
    // Within 5 seconds no process of the group is left, long before the 60-second grandchild would
    // end on its own, so cancellation stopped the whole group.
    EXPECT_TRUE(testing::wait_until([&] { return testing::live_processes_in_group(group).empty(); },
                                    std::chrono::seconds(5)));
}

TEST_F(RetrieveFixture, AFailedCleanUpIsASecondMessage) {
    fake_.add_rule(
        Json{{"args_prefix", {"project", "retrieve", "start"}}, {"hang", true}, {"stdout", ""}});
    // Cancelled at the first poll, after making the parent insecure: the removal is refused.
    RetrieveTestCancel cancel;
    // `polls++` returns the old value, so the hook acts on the second call to `is_cancelled`.
    std::atomic<int> polls{0};
    cancel.on_poll = [&] {
        if (polls++ == 1) {
            // Adding group write makes the parent fail the workspace code's ownership check, so
            // the removal after cancellation is refused and reported as a clean-up error.
            fs::permissions(anchor() / "tarnwick", fs::perms::group_write, fs::perm_options::add);
            cancel.cancelled = true;
        }
    };
    auto failed =
        retrieve_new({{MetadataType::ApexClass, {"A"}}}, RetrieveSide::Source, {}, cancel);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.kind(), RetrieveError::Kind::Cancelled);
    ASSERT_EQ(failed.error().cleanup_errors.size(), 1U);
    // The cancellation stays the main error; the refused removal appears once, as a second
    // message.
    EXPECT_EQ(failed.error().cleanup_errors[0].text(),
              "Plugin temp parent " + (anchor() / "tarnwick").string() +
                  " is insecure: plugin temp parent must be writable only by its owner");
    // Sets the parent back to owner-only permissions, so it no longer fails that check.
    fs::permissions(anchor() / "tarnwick", fs::perms::owner_all);
}

TEST_F(RetrieveFixture, TimeOutsAndFloodsEndTheRunWithNothingLeft) {
    const fs::path pids = anchor() / "pids";
    fake_.add_rule(Json{{"args_prefix", {"project", "retrieve", "start"}},
                        {"hang", true},
                        {"pid_file", pids.string()},
                        {"stdout", ""}});
    // Reassigning `current_` also replaces `runner_`; the hanging run then ends at the limit of
    // 800 milliseconds.
    current_ = settings(std::chrono::milliseconds(800));
    auto timed_out = retrieve_new({{MetadataType::ApexClass, {"A"}}}, RetrieveSide::Source);
    ASSERT_FALSE(timed_out);
    // The exit code of a killed run is not fixed, so only the parts around it are checked: CLI
    // status None and timed out true.
    EXPECT_THAT(failure_text(timed_out),
                HasSubstr("Salesforce metadata retrieve failed for alias 'src' (exit code"));
    EXPECT_THAT(failure_text(timed_out), HasSubstr("CLI status None, timed out: true)"));
    int pid = 0;
    int group = 0;
    std::ifstream(pids) >> pid >> group;
    // The timed-out process group is also gone within 5 seconds.
    EXPECT_TRUE(testing::wait_until([&] { return testing::live_processes_in_group(group).empty(); },
                                    std::chrono::seconds(5)));

    FakeSf flooding;
    flooding.add_rule(Json{{"args_prefix", {"project", "retrieve", "start"}}, {"flood", true}});
    // The capture limit is 1 << 16 = 65536 bytes. The gateway below gets its own `ProcessRunner`
    // with that limit, so the fake's flood exceeds what is captured.
    RetrieveSettings capped = settings(std::chrono::seconds(600), 1 << 16);
    capped.gateway = std::make_shared<const CliGateway>(
        flooding.program().string(), std::make_shared<ProcessRunner>(1 << 16), nullptr, nullptr);
    auto flooded =
        retrieve_into_new_workspace(capped, "src", "tgt", {{MetadataType::ApexClass, {"A"}}}, {},
                                    RetrieveSide::Source, NeverCancelled{});
    // A run ended by the capture limit is reported as `RetrieveRun`; its detail is not part of the
    // text.
    EXPECT_EQ(failure_text(flooded), "Could not run Salesforce metadata retrieve for alias 'src'");
    EXPECT_EQ(roots(), 0U);
}

TEST(RetrieveError, Texts) {
    // Positional fields: `RetrieveFailed` gets alias "a", exit code -1, CLI status -5 (shown as
    // Some(-5)) and timed out true. The folder "/x" of `NoMetadataOutput` is not shown, and its
    // problems p, q, p become "p; q". `InvalidRequest` shows its message as it is.
    const std::pair<RetrieveError, std::string_view> cases[] = {
        {RetrieveCancelled{}, "Salesforce metadata retrieve was cancelled"},
        {RetrieveFailed{"a", -1, -5, true, "", "", std::nullopt},
         "Salesforce metadata retrieve failed for alias 'a' (exit code -1, CLI status Some(-5), "
         "timed out: true)"},
        {RetrieveWorkspacePreparation{WorkspaceInvalidApiVersion{}},
         "Could not prepare the temporary Salesforce metadata workspace: API version must be "
         "numeric"},
        {RetrieveRun{"a", "secret detail"},
         "Could not run Salesforce metadata retrieve for alias 'a'"},
        {RetrieveInvalidPermissionMetadata{"a", PermissionContainerKind::Profile, "Admin", "bad"},
         "Invalid Salesforce permission metadata for alias 'a', component Profile 'Admin': bad"},
        {RetrieveNoMetadataOutput{"a", "/x", {"p", "q", "p"}},
         "Salesforce metadata retrieve for alias 'a' produced no metadata output; Salesforce "
         "reported: p; q"},
        {RetrieveInvalidRequest{"msg"}, "msg"},
    };
    // Both caller-facing names must give the same text as `text()`.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(format_retrieve_error(error), text);
        EXPECT_EQ(write_retrieve_error(error), text);
    }
}

// What the org sent ("fileProperties") against what the CLI wrote ("files"): a component is
// unwritten only when no written file can stand for it.
TEST(UnwrittenComponents, SentButNotWritten) {
    // `sent` builds a "fileProperties" entry with a `fileName` under "unpackaged/". `wrote` builds
    // a "files" entry whose `filePath` is under the source project's default folder.
    const auto sent = [](std::string type, std::string name) {
        return Json{{"fullName", name}, {"type", type}, {"fileName", "unpackaged/" + name}};
    };
    const auto wrote = [](std::string type, std::string name, std::string path) {
        return Json{{"fullName", name},
                    {"type", type},
                    {"state", "Changed"},
                    {"filePath", "/w/tarnwick/source-project/force-app/main/default/" + path}};
    };
    // The package.xml entry of "fileProperties", which is never counted as an unwritten component.
    const Json package = sent("Package", "unpackaged/package.xml");
    const Json foo = wrote("ApexClass", "Foo", "classes/Foo.cls");
    const Json card = wrote("LightningComponentBundle", "card", "lwc/card/card.js");
    struct Case {
        const char* name;
        Json result;
        AnswerComponents expected;
    };
    // A bundle sent under a file name (card/card.js) counts as written by the "files" entry for
    // the bundle card. An empty "files" list leaves every sent component unwritten. A written
    // "foo" stands for a sent "Foo", so names match regardless of letter case. A missing "files"
    // or "fileProperties" list yields nothing.
    const std::vector<Case> cases = {
        {"everything written (a bundle sent by its files)",
         {{"fileProperties",
           {sent("ApexClass", "Foo"), sent("LightningComponentBundle", "card/card.js"), package}},
          {"files", {foo, card}}},
         {}},
        {"a class not written",
         {{"fileProperties", {sent("ApexClass", "Foo"), sent("ApexClass", "Gone"), package}},
          {"files", {foo}}},
         {{"ApexClass", "Gone"}}},
        {"nothing written at all",
         {{"fileProperties", {sent("Profile", "Admin"), package}}, {"files", Json::array()}},
         {{"Profile", "Admin"}}},
        {"a written name in another letter case",
         {{"fileProperties", {sent("ApexClass", "Foo")}},
          {"files", {wrote("ApexClass", "foo", "classes/foo.cls")}}},
         {}},
        {"no file list", {{"fileProperties", {sent("ApexClass", "Foo")}}}, {}},
        {"no list of what was sent", {{"files", {foo}}}, {}},
    };
    for (const Case& c : cases) {
        // Each result is wrapped in a status-0 envelope, as a successful answer carries it.
        const Json envelope = {{"status", 0}, {"result", c.result}, {"warnings", Json::array()}};
        EXPECT_EQ(unwritten_components(envelope), c.expected) << c.name;
    }
}

} // namespace
} // namespace wrenfold
