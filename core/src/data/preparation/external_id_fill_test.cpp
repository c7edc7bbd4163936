/*
 * Tests the external-ID fill: building the keys CSV, running one bulk upsert through a fake
 * command-line program, turning a failed job into one failure text, reading the bulk failure CSV
 * under a byte limit, and handling cancellation and a folder that cannot be written. The fixture
 * wires a FakeSf program into a CliGateway and an OrgCommandContext, and its helpers add rules
 * that answer commands by their leading words. Afterwards fake.calls() holds each command's argv,
 * working folder and uploaded file bodies, so a test can check what ran and in which order.
 */
#include "data/preparation/external_id_fill.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/process_runner.h"
#include "support/catalogue_fixture.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using testing::FakeSf;
using testing::Json;

// A well-formed job Id for the fake to hand back, in contrast to the path-like values that the
// fill must refuse.
constexpr std::string_view kJobId = "750000000000001AAA";

// Wraps a text in the FillFailed alternative so that expectations compare whole outcomes rather
// than only the text.
ExternalIdFillOutcome fill_failure(std::string text) {
    return ExternalIdFillOutcome{ExternalIdFillOutcome::FillFailed{std::move(text)}};
}

// Each test gets a fresh fake program, a temporary folder and two record Ids; the working folder
// is a "work" child path that the fill itself has to create.
class ExternalIdFillTest : public ::testing::Test {
protected:
    FakeSf fake;
    CliGateway gateway{fake.program().string(), std::make_shared<const ProcessRunner>(), nullptr,
                       nullptr};
    OrgCommandContext context{gateway, std::chrono::seconds(120), std::chrono::seconds(660)};
    testing::TempFolder temp;
    fs::path folder = temp.path() / "work";
    NeverCancelled never;
    std::vector<std::string> ids{"01t000000000001AAA", "01t000000000002AAA"};

    // Always fills "TarnwickExternalId__c" on Product2 for the "dev" alias in the fixture folder,
    // so expected argv lists and messages can spell those names out.
    ExternalIdFillOutcome fill(std::span<const std::string> record_ids, const CancelCheck& cancel) {
        return fill_external_ids(context, "dev", "Product2", "TarnwickExternalId__c", record_ids,
                                 folder, cancel);
    }
    ExternalIdFillOutcome fill() { return fill(ids, never); }
    // The args_prefix rule answers commands starting with these words; later tests add a "times"
    // entry so that successive answers can be queued for successive runs.
    void upsert_answers(Json rule) {
        rule["args_prefix"] = {"data", "upsert", "bulk"};
        fake.add_rule(std::move(rule));
    }
    void results_answer(Json rule) {
        rule["args_prefix"] = {"data", "bulk", "results"};
        fake.add_rule(std::move(rule));
    }
    // Reduces each recorded call to its first three words, such as "data upsert bulk", so the
    // command sequence can be checked without its flags.
    std::vector<std::string> commands() const {
        std::vector<std::string> words;
        for (const auto& call : fake.calls()) {
            words.push_back(call.argv.at(0) + " " + call.argv.at(1) + " " + call.argv.at(2));
        }
        return words;
    }
};

// The key is the record Id reversed character by character: "01t000000000001AAA" becomes
// "AAA100000000000t10". An empty Id list gives nullopt rather than a file holding only the header.
// A field name or Id that holds a comma or a quote is quoted with its inner quotes doubled, both
// in the header and in the reversed key.
TEST_F(ExternalIdFillTest, TheKeysFileHoldsEachIdWithItsReversedKey) {
    EXPECT_EQ(build_keys_csv("TarnwickExternalId__c", ids),
              "Id,TarnwickExternalId__c\n01t000000000001AAA,AAA100000000000t10\n"
              "01t000000000002AAA,AAA200000000000t10\n");
    EXPECT_EQ(build_keys_csv("TarnwickExternalId__c", {}), std::nullopt);
    const std::vector<std::string> odd{"a,b", "q\"r"};
    EXPECT_EQ(build_keys_csv("Key,Field", odd),
              "Id,\"Key,Field\"\n\"a,b\",\"b,a\"\n\"q\"\"r\",\"r\"\"q\"\n");
}

// Exactly one upsert runs. The keys file is "<object>-keys.csv" inside the working folder, Id is
// the external-ID column, and the command passes LF endings, a comma delimiter, a wait of 10 and
// JSON output. The uploaded body matches build_keys_csv, and Filled carries the Id count, 2.
TEST_F(ExternalIdFillTest, OneBulkUpsertInTheWorkingFolderFillsEveryId) {
    upsert_answers({{"bulk_upsert", {{"job_id", kJobId}}}});
    EXPECT_EQ(fill(), ExternalIdFillOutcome{ExternalIdFillOutcome::Filled{2}});
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string file = (folder / "Product2-keys.csv").string();
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{
                                 "data", "upsert", "bulk", "--sobject", "Product2", "--external-id",
                                 "Id", "--file", file, "--line-ending", "LF", "--column-delimiter",
                                 "COMMA", "--wait", "10", "--target-org", "dev", "--json"}));
    EXPECT_EQ(fs::path(calls[0].cwd), folder);
    EXPECT_EQ(calls[0].bodies,
              std::vector<std::string>{"Id,TarnwickExternalId__c\n01t000000000001AAA,"
                                       "AAA100000000000t10\n01t000000000002AAA,"
                                       "AAA200000000000t10\n"});
}

// An empty Id list stops before anything touches the disk: the working folder is not created and
// no command runs.
TEST_F(ExternalIdFillTest, NoIdsMeansNothingWrittenOrRun) {
    EXPECT_EQ(fill({}, never), ExternalIdFillOutcome{ExternalIdFillOutcome::NothingToFill{}});
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fake.calls().empty());
}

// When the upsert answer names a job and reports failed rows, "data bulk results" runs for that
// job in the same folder. The failure text joins the fixed prefix, the CLI message and the row
// error read from the results.
TEST_F(ExternalIdFillTest, AFailedJobNamesTheCliMessageAndUpToThreeDistinctRowErrors) {
    upsert_answers({{"bulk_upsert", {{"job_id", kJobId}, {"failed", {{ids[0], "x"}}}}}});
    results_answer({{"bulk_results", {{"failed", {{ids[0], "DUPLICATE_VALUE:dup"}}}}}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. Job "
                                   "finished being processed but failed to process 1 records. "
                                   "DUPLICATE_VALUE:dup"));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].argv,
              (std::vector<std::string>{"data", "bulk", "results", "--job-id", std::string(kJobId),
                                        "--target-org", "dev", "--json"}));
    EXPECT_EQ(fs::path(calls[1].cwd), folder);
}

// Line breaks and tabs inside a quoted sf__Error value collapse to single spaces. The two
// spellings of the validation error, one with CRLF and a tab and one with a bare LF, end up as the
// same text and appear once. "REQUIRED_FIELD_MISSING:\r\n\r\nName" keeps one space after its
// colon.
TEST_F(ExternalIdFillTest, AJobErrorSpanningLinesIsShownOnOneLine) {
    upsert_answers({{"bulk_upsert", {{"job_id", kJobId}, {"failed", {{ids[0], "x"}}}}}});
    results_answer(
        {{"bulk_results",
          {{"failed_csv", "\"sf__Error\",Id\n"
                          "\"FIELD_CUSTOM_VALIDATION_EXCEPTION:Key\r\nmust\tbe set\r\n\",1\n"
                          "\"FIELD_CUSTOM_VALIDATION_EXCEPTION:Key\nmust be set\",2\n"
                          "\"REQUIRED_FIELD_MISSING:\r\n\r\nName\",3\n"}}}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. Job "
                                   "finished being processed but failed to process 1 records. "
                                   "FIELD_CUSTOM_VALIDATION_EXCEPTION:Key must be set "
                                   "REQUIRED_FIELD_MISSING: Name"));
}

TEST_F(ExternalIdFillTest, StatusZeroWithFailedRowsOrAnUnfinishedJobIsAFailure) {
    struct Case {
        Json result;
        std::string detail;
    };
    // None of these status-0 answers yields a usable job Id: the first has a path-like Id, and the
    // other two have none. Failed counts, failed results or an unfinished state each turn success
    // into "the bulk job did not complete".
    const std::vector<Case> cases{
        {{{"jobInfo", {{"id", "bogus/../id"}, {"numberRecordsFailed", 2}}}},
         "the bulk job did not complete"},
        {{{"records", {{"failedResults", Json::array({{{"sf__Error", "X"}}})}}}},
         "the bulk job did not complete"},
        {{{"jobInfo", {{"state", "InProgress"}}}}, "the bulk job did not complete"}};
    for (const Case& item : cases) {
        // Each case gets its own fake program so that its rule and its call count stay apart from
        // the other cases.
        FakeSf own;
        CliGateway own_gateway{own.program().string(), std::make_shared<const ProcessRunner>(),
                               nullptr, nullptr};
        OrgCommandContext own_context{own_gateway, std::chrono::seconds(120),
                                      std::chrono::seconds(660)};
        own.add_rule({{"args_prefix", {"data", "upsert", "bulk"}},
                      {"json", testing::sf_success(item.result)}});
        EXPECT_EQ(
            fill_external_ids(own_context, "dev", "Product2", "TarnwickExternalId__c", ids, folder,
                              never),
            fill_failure("The external ID could not be filled in for Product2. " + item.detail))
            << item.result.dump();
        EXPECT_EQ(own.calls().size(), 1u) << "no results command for a job Id that is no Id";
    }

    // The job Id of a status-0 answer comes from the job info.
    upsert_answers({{"json", testing::sf_success(
                                 {{"jobInfo", {{"id", kJobId}, {"numberRecordsFailed", 1}}}})}});
    // With a plain Id in jobInfo the results command does run, and its row error follows the
    // detail text.
    results_answer({{"bulk_results", {{"failed", {{ids[1], "FIELD_INTEGRITY"}}}}}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. the bulk "
                                   "job did not complete FIELD_INTEGRITY"));

    // A bare status 0 is success, whatever else the answer lacks.
    FakeSf plain;
    CliGateway plain_gateway{plain.program().string(), std::make_shared<const ProcessRunner>(),
                             nullptr, nullptr};
    // The answer carries only status 0, with no job info or records, and every Id counts as
    // filled.
    plain.add_rule({{"args_prefix", {"data", "upsert", "bulk"}}, {"json", {{"status", 0}}}});
    EXPECT_EQ(fill_external_ids(OrgCommandContext{plain_gateway, std::chrono::seconds(120),
                                                  std::chrono::seconds(660)},
                                "dev", "Product2", "TarnwickExternalId__c", ids, folder, never),
              ExternalIdFillOutcome{ExternalIdFillOutcome::Filled{2}});
}

// When the results add nothing, the text is the CLI message, or "the bulk job did not complete"
// when the answer has no message. The path-like Id "../../x" triggers no results command. A
// results file without sf__Error, and a results command that fails, both leave just "m". The
// closing commands() check shows that results ran only after the two upserts answered with kJobId.
TEST_F(ExternalIdFillTest, FailuresWithoutAJobOrWithoutReadableResultsKeepTheMessageAlone) {
    upsert_answers({{"times", 1},
                    {"json", testing::sf_failure("Error", "Job failed", 1, "Upsert")},
                    {"exit", 1}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. Job "
                                   "failed"));
    upsert_answers({{"times", 1}, {"json", {{"status", 1}}}, {"exit", 1}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. the bulk "
                                   "job did not complete"));
    // A job Id that could name a path elsewhere is neither sent nor used as a file name.
    upsert_answers({{"times", 1},
                    {"json", {{"status", 1}, {"message", "m"}, {"data", {{"jobId", "../../x"}}}}},
                    {"exit", 1}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. m"));
    // A results file without the error column, and a results command that fails.
    upsert_answers({{"times", 2},
                    {"json", {{"status", 1}, {"message", "m"}, {"data", {{"jobId", kJobId}}}}},
                    {"exit", 1}});
    results_answer({{"times", 1}, {"bulk_results", {{"failed_csv", "Name,Other\nA,B\n"}}}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. m"));
    results_answer({{"times", 1}, {"sf_error", "expired_session"}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. m"));
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"data upsert bulk", "data upsert bulk", "data upsert bulk",
                                        "data upsert bulk", "data bulk results", "data upsert bulk",
                                        "data bulk results"}));
}

// The results file arrives once as a symbolic link to a file outside the working folder and once
// as a FIFO. In both runs its contents go unused: "PRIVATE TEXT" never reaches the message, and
// the fill returns instead of blocking on the FIFO. The folder is removed between the runs so the
// FIFO run starts from an empty working folder.
TEST_F(ExternalIdFillTest, TheResultsFileIsReadWithoutFollowingALinkOrWaitingOnAFifo) {
    const fs::path secret = temp.path() / "secret.csv";
    std::ofstream(secret) << "\"sf__Id\",\"sf__Error\",Id\n\"\",\"PRIVATE TEXT\",x\n";
    upsert_answers(
        {{"json", {{"status", 1}, {"message", "m"}, {"data", {{"jobId", kJobId}}}}}, {"exit", 1}});
    results_answer({{"times", 1}, {"bulk_results", {{"failed_link", secret.string()}}}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. m"));
    fs::remove_all(folder);
    results_answer({{"times", 1}, {"bulk_results", {{"failed_fifo", true}}}});
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. m"));
}

// The cancel check answers true from the start, yet the keys file exists afterwards while no
// command ran. The file is written first, and cancellation then keeps the upsert from starting.
TEST_F(ExternalIdFillTest, ACancelledUpsertIsFillCancelledWithTheKeysFileWritten) {
    const testing::CancelWhen cancelled([] { return true; });
    const auto outcome = fill(ids, cancelled);
    ASSERT_TRUE(std::holds_alternative<ExternalIdFillOutcome::FillCancelled>(outcome.value));
    EXPECT_TRUE(fs::exists(folder / "Product2-keys.csv"));
    EXPECT_TRUE(fake.calls().empty());
}

// A plain file sitting at the working folder's path makes the write fail, so the outcome is
// FillFailed with the CSV text and no command runs.
TEST_F(ExternalIdFillTest, AKeysFileThatCannotBeWrittenRunsNothing) {
    std::ofstream(temp.path() / "work") << "a file where the folder should be";
    EXPECT_EQ(fill(), fill_failure("The external ID could not be filled in for Product2. the CSV "
                                   "file could not be written on this machine"));
    EXPECT_TRUE(fake.calls().empty());
}

// read_bulk_failure_values finds the sf__Error column by its header name, quoted or not. It
// accepts CRLF and LF endings and blank lines, trims surrounding spaces, and keeps at most three
// distinct values in first-seen order: five rows with one repeat give DUPLICATE_VALUE,
// INVALID_FIELD and FIELD_INTEGRITY. Quoted values keep commas, doubled quotes and line breaks,
// and a quote in the middle of a field is dropped, so "x"y gives xy. A missing column, empty
// input, rows shorter than the column index and bytes that are not UTF-8 give no values.
TEST(BulkFailureValues, ColumnRecordsAndDistinctValuesFollowTheFileRules) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> values;
    };
    const std::string long_error(250, 'E');
    const std::vector<Case> cases{
        {"three distinct of five, quoted header",
         "Name,\"sf__Error\"\r\nA,DUPLICATE_VALUE\r\nB,DUPLICATE_VALUE\nC,INVALID_FIELD\n\nD, "
         "FIELD_INTEGRITY \nE,REQUIRED_FIELD_MISSING\n",
         {"DUPLICATE_VALUE", "INVALID_FIELD", "FIELD_INTEGRITY"}},
        {"quoted values keep commas and line breaks",
         "sf__Error,Id\n\"a, \"\"b\"\"\nc\",1\n\"x\"y,2",
         {"a, \"b\"\nc", "xy"}},
        {"no column", "Name,Other\nA,B\n", {}},
        {"empty file", "", {}},
        {"short rows are passed over", "Id,sf__Error\n1\n2,Z\n", {"Z"}},
        {"not UTF-8", "sf__Error\n\xff\xfe\n", {}}};
    for (const Case& item : cases) {
        std::istringstream input(item.text);
        EXPECT_EQ(read_bulk_failure_values(input, kBulkFailureReadLimit), item.values) << item.name;
    }
    // split_csv_record always returns at least one field, an empty one for empty text. A trailing
    // comma adds an empty field, and an unterminated quote runs to the end of the text.
    EXPECT_EQ(split_csv_record(""), std::vector<std::string>{""});
    EXPECT_EQ(split_csv_record("a,"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(split_csv_record("\"a\"\"b\",c"), (std::vector<std::string>{"a\"b", "c"}));
    EXPECT_EQ(split_csv_record("\"ab"), std::vector<std::string>{"ab"});
}

// With a limit of 14, the header "sf__Error\n" (10 bytes) and "A\n" (2 bytes) fit, but
// "BBBBBBBB\n" would end at byte 21, so only A is kept. Once three values are found the reader
// stops: of the 200000 trailing bytes, less than 70000 beyond the first rows are consumed from the
// stream.
TEST(BulkFailureValues, ReadingStopsAtTheLimitAndAtTheThirdValue) {
    // A value past the limit is never seen; the record the limit cuts is dropped.
    std::istringstream cut("sf__Error\nA\nBBBBBBBB\n");
    EXPECT_EQ(read_bulk_failure_values(cut, 14), std::vector<std::string>{"A"});
    // After the third value nothing more is read.
    std::string text = "sf__Error\nA\nB\nC\n";
    const std::size_t consumed_before_rest = text.size();
    text += std::string(200000, 'x');
    std::istringstream many(text);
    EXPECT_EQ(read_bulk_failure_values(many, kBulkFailureReadLimit),
              (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_LT(static_cast<std::size_t>(many.tellg()), consumed_before_rest + 70000);
}

// The detail is trimmed of surrounding spaces and newlines; a blank detail leaves the prefix
// alone, ending in its period.
TEST(BulkFailureValues, FailureTextsTrimTheirDetail) {
    EXPECT_EQ(fill_failure_text("Product2", "  Job failed \n"),
              "The external ID could not be filled in for Product2. Job failed");
    EXPECT_EQ(fill_failure_text("Product2", " "),
              "The external ID could not be filled in for Product2.");
}

} // namespace
} // namespace wrenfold
