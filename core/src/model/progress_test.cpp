/*
 * Tests stage texts and event delivery. A table of every stage gives its wire name and its text in
 * three cases: nothing given, a subject "X", and "X" with counters 2 of 5. The table's size and
 * order are checked against the enum. Further tests cover when the counted form is used and that a
 * subject is inserted without being scanned. Another checks that report_progress reaches a
 * recording sink only when a sink exists and the operation id is not 0.
 */
#include "model/progress.h"

#include <vector>

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using U32 = std::optional<std::uint32_t>;
using Subject = std::optional<std::string_view>;

// One row of the expected-text table; comparing its three text columns shows whether a stage uses
// a subject, a counted form, or neither.
struct StageCase {
    // Rows are listed in enum order, and the test checks each row's position against this value.
    ProgressStage stage;
    std::string_view name;
    std::string_view plain;        // no subject, no counters
    std::string_view with_subject; // subject "X", no counters
    std::string_view counted;      // subject "X", counters 2 of 5
};

// Every stage, with its wire name and the three forms its text can take.
const StageCase kCases[] = {
    {ProgressStage::CheckingCli, "checkingCli", "Checking the Salesforce CLI…",
     "Checking the Salesforce CLI…", "Checking the Salesforce CLI…"},
    {ProgressStage::ListingOrgs, "listingOrgs", "Loading Salesforce orgs…",
     "Loading Salesforce orgs…", "Loading Salesforce orgs…"},
    {ProgressStage::ListingObjects, "listingObjects", "Loading objects from the source…",
     "Loading objects from X…", "Loading objects from X…"},
    {ProgressStage::ListingMetadata, "listingMetadata", "Loading metadata…", "Loading X…",
     "Loading X…"},
    {ProgressStage::ListingApexTests, "listingApexTests", "Listing Apex test candidates…",
     "Listing Apex test candidates…", "Listing Apex test candidates…"},
    {ProgressStage::RetrievingMetadata, "retrievingMetadata",
     "Retrieving metadata from both sides…", "Retrieving metadata from both sides…",
     "Retrieving metadata from both sides…"},
    {ProgressStage::QueryingDependencies, "queryingDependencies", "Querying dependencies…",
     "Querying dependencies…", "Querying dependencies (chunk 2 of 5)…"},
    {ProgressStage::ResolvingDependencyIds, "resolvingDependencyIds",
     "Resolving dependency identities…", "Resolving dependency identities…",
     "Resolving dependency identities (chunk 2 of 5)…"},
    {ProgressStage::MatchingFlsContainers, "matchingFlsContainers",
     "Matching permission containers…", "Matching permission containers…",
     "Matching permission containers…"},
    {ProgressStage::DeployingComponents, "deployingComponents", "Deploying components…",
     "Deploying X…", "Deploying X (batch 2 of 5)…"},
    {ProgressStage::DeployingPackage, "deployingPackage", "Deploying the package…",
     "Deploying the package…", "Deploying the package…"},
    {ProgressStage::SynchronizingFls, "synchronizingFls", "Synchronizing permissions…",
     "Synchronizing permissions…", "Synchronizing permissions…"},
    {ProgressStage::WaitingForBrowserSignIn, "waitingForBrowserSignIn",
     "Waiting for browser sign-in…", "Waiting for browser sign-in…",
     "Waiting for browser sign-in…"},
    {ProgressStage::InspectingOrgSchema, "inspectingOrgSchema",
     "Reading the Revenue Cloud schema of the org…", "Reading the Revenue Cloud schema of X…",
     "Reading the Revenue Cloud schema of X (2 of 5)…"},
    {ProgressStage::CountingUnkeyedRecords, "countingUnkeyedRecords",
     "Counting records without an external ID…", "Counting records without an external ID…",
     "Counting records without an external ID (2 of 5)…"},
    {ProgressStage::CreatingExternalIdField, "creatingExternalIdField",
     "Creating the external ID field in the org…", "Creating the external ID field in X…",
     "Creating the external ID field in X…"},
    {ProgressStage::FillingExternalId, "fillingExternalId",
     "Filling in the external ID of records…", "Filling in the external ID of X…",
     "Filling in the external ID of X (2 of 5)…"},
    {ProgressStage::DeployingRecords, "deployingRecords", "Transferring catalog records…",
     "Transferring X records…", "Transferring X records…"},
    {ProgressStage::CheckingTargetHealth, "checkingTargetHealth", "Checking the target…",
     "Checking the target: X…", "Checking the target: X (2 of 5)…"},
};

TEST(ProgressStages, EveryStageHasItsNameAndTexts) {
    // The table must hold one row per stage; a stage added to the enum without a row fails here
    // before any text is compared.
    ASSERT_EQ(std::size(kCases), kProgressStageCount);
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const StageCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        // Row i must be stage i, so a reordered table cannot pass by matching names alone.
        EXPECT_EQ(static_cast<std::size_t>(c.stage), i);
        EXPECT_EQ(progress_stage_name(c.stage), c.name);
        EXPECT_EQ(format_stage_message(c.stage, U32{}, U32{}, Subject{}), c.plain);
        EXPECT_EQ(format_stage_message(c.stage, U32{}, U32{}, Subject{"X"}), c.with_subject);
        EXPECT_EQ(format_stage_message(c.stage, U32{2}, U32{5}, Subject{"X"}), c.counted);
        // Holds the rule that every stage's plain text ends with the ellipsis character.
        EXPECT_TRUE(c.plain.ends_with("…"));
    }
}

TEST(ProgressStages, CounterFormNeedsBothCounters) {
    // Both counters select the counted form even without a subject; {s}, absent here, is not
    // needed by this row.
    EXPECT_EQ(format_stage_message(ProgressStage::QueryingDependencies, U32{2}, U32{5}, Subject{}),
              "Querying dependencies (chunk 2 of 5)…");
    // A counter without its total, or a total without its counter, falls back to the plain
    // message.
    EXPECT_EQ(format_stage_message(ProgressStage::QueryingDependencies, U32{2}, U32{}, Subject{}),
              "Querying dependencies…");
    EXPECT_EQ(format_stage_message(ProgressStage::QueryingDependencies, U32{}, U32{5}, Subject{}),
              "Querying dependencies…");
    // Counters near the top of the 32-bit range print in full decimal, and the default subject
    // "components" fills {s}.
    EXPECT_EQ(format_stage_message(ProgressStage::DeployingComponents, U32{4000000000U},
                                   U32{4294967295U}, Subject{}),
              "Deploying components (batch 4000000000 of 4294967295)…");
    // Without a subject the target check keeps its plain text even when counted.
    EXPECT_EQ(format_stage_message(ProgressStage::CheckingTargetHealth, U32{2}, U32{5}, Subject{}),
              "Checking the target…");
}

TEST(ProgressStages, SubjectIsInsertedVerbatim) {
    // Braces in user data are not template markers.
    EXPECT_EQ(format_stage_message(ProgressStage::ListingMetadata, U32{}, U32{}, Subject{"{c}{t}"}),
              "Loading {c}{t}…");
    // An empty subject is used as given, not replaced by the default "metadata", so the text keeps
    // the blank before the ellipsis.
    EXPECT_EQ(format_stage_message(ProgressStage::ListingMetadata, U32{}, U32{}, Subject{""}),
              "Loading …");
}

// Keeps every published event in order so the test can inspect each field.
class RecordingSink final : public ProgressSink {
public:
    void publish(ProgressEvent event) override { events.push_back(std::move(event)); }
    std::vector<ProgressEvent> events;
};

TEST(ReportProgress, DeliversOnlyWithASinkAndAnOperation) {
    auto sink = std::make_shared<RecordingSink>();
    auto reporter = new_progress_reporter(sink);
    // The reporter's operation id starts at 0, so this report is dropped.
    report_progress(*reporter, ProgressStage::ListingOrgs); // no operation yet
    EXPECT_TRUE(sink->events.empty());

    reporter->set_operation_id(7);
    report_progress(*reporter, ProgressStage::CheckingCli, U32{}, U32{}, Subject{"detail"});
    report_progress(*reporter, ProgressStage::FillingExternalId, U32{1}, U32{3}, Subject{"Quote"});
    ASSERT_EQ(sink->events.size(), 2U);
    EXPECT_EQ(sink->events[0].message, "Checking the Salesforce CLI…");
    EXPECT_EQ(sink->events[0].detail, "detail"); // passed on although the text has no subject
    EXPECT_EQ(sink->events[0].operation_id, 7U);
    EXPECT_EQ(sink->events[0].stage, ProgressStage::CheckingCli);
    // Counters left unset stay empty in the event rather than becoming 0.
    EXPECT_FALSE(sink->events[0].current.has_value());
    // The subject and both counters fill the stage's counted form.
    EXPECT_EQ(sink->events[1].message, "Filling in the external ID of Quote (1 of 3)…");
    EXPECT_EQ(sink->events[1].current, 1U);
    EXPECT_EQ(sink->events[1].total, 3U);

    reporter->set_operation_id(0); // what a cancellation does
    report_progress(*reporter, ProgressStage::ListingOrgs);
    // Still two events: the report after the reset to 0 was dropped.
    EXPECT_EQ(sink->events.size(), 2U);

    auto silent = new_progress_reporter();
    silent->set_operation_id(3);
    report_progress(*silent, ProgressStage::ListingOrgs); // no sink: nothing, no crash
}

} // namespace
} // namespace wrenfold
