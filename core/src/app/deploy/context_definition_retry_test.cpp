/*
 * These tests check mentions_name against a table of texts and names. They check
 * retry_context_definitions through a harness that builds Account context definitions, records
 * each retry package sent to a fake target and answers it from a queue. Each scenario sets the
 * first outcome rows, messages and base texts, then runs one call. It checks the texts sent, the
 * number of passes and the final status and message of the definition's row. Retry answers pass
 * through a marking sanitizer, so they appear in angle brackets in the expected messages, while
 * first messages do not.
 */
#include "app/deploy/context_definition_retry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"
#include "support/expression_set_fixture.h"

namespace wrenfold {
namespace {

using merging::ContextReferenceSet;
using testing::deploy_row;

MetadataType context_type() {
    return *metadata_type_from_id("ContextDefinition");
}

// Builds one hydration detail that references `field` on `object`. The expected texts built with
// fewer fields show that the filter drops such a block when its field is left out.
std::string hydration(std::string_view object, std::string_view field) {
    return fmt::format("        <contextAttrHydrationDetails>\n"
                       "            <objectName>{}</objectName>\n"
                       "            <queryAttribute>{}</queryAttribute>\n"
                       "        </contextAttrHydrationDetails>\n",
                       object, field);
}

// An Account mapping with one hydration detail per field.
std::string context_definition_retry_document(const std::vector<std::string>& fields) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<ContextDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                       "    <contextNodeMappings>\n"
                       "        <object>Account</object>\n";
    for (const std::string& field : fields) {
        text += hydration("Account", field);
    }
    return text + "    </contextNodeMappings>\n</ContextDefinition>\n";
}

// The same with a further mapping of the object Invoice__c after the Account one.
std::string document_with_invoice(const std::vector<std::string>& fields) {
    std::string text = context_definition_retry_document(fields);
    // The Invoice__c mapping is inserted just before the closing root tag, so it follows the
    // Account one.
    const std::string end = "</ContextDefinition>\n";
    text.insert(text.size() - end.size(), "    <contextNodeMappings>\n"
                                          "        <object>Invoice__c</object>\n"
                                          "    </contextNodeMappings>\n");
    return text;
}

// The operation defaults to Add, matching the rows add_context creates.
ComponentOutcomeRow result(MetadataType type, std::string name, std::string message,
                           OutcomeStatus status,
                           OutcomeOperation operation = OutcomeOperation::Add) {
    return ComponentOutcomeRow{std::move(name), type, std::move(message), operation, status};
}

// The target's answer to a retry: each row with `status` and `message`.
std::function<AppResult<SinglePackageReport>(const SinglePackageDeployRequest&)>
answer(OutcomeStatus status, std::string message) {
    // Every row of the request gets the same status and message. The package counts as deployed,
    // so the retry yields per-component results.
    return [=](const SinglePackageDeployRequest& request) -> AppResult<SinglePackageReport> {
        SinglePackageReport report;
        for (const ComparisonRow& row : request.rows) {
            report.outcomes.push_back(testing::outcome_of(row, message, status));
        }
        report.package_deployed = true;
        return report;
    };
}

// This is the prefix a replaced row's message starts with, ahead of the summary note.
std::string label_note(std::string_view note) {
    return fmt::format("{}: {}", kContextRetryLabel, note);
}

// Holds the arguments of one call. The comparison defaults to two orgs and the package is marked
// deployed, so each test changes only the condition it exercises.
struct ContextDefinitionRetryHarness {
    testing::RecordingTarget target;
    std::shared_ptr<ComparisonSession> comparison = testing::org_comparison();
    std::vector<ComparisonRow> rows;
    DeployOutcome outcome;
    ContextReferenceSet queried;
    ContextReferenceSet available;
    std::map<ComponentKey, std::string> base_texts;
    std::map<ComponentKey, std::string> first_messages;
    NotesByKey notes;

    // The retry runs only after a deployed package, so deployed is the default here.
    ContextDefinitionRetryHarness() { outcome.package_deployed = true; }

    // A context definition row whose deploy text is also its base text, with its first outcome.
    void add_context(std::string name, const std::string& text, OutcomeStatus status,
                     std::string message) {
        // The same text serves as deploy text and base text, and the message goes both to
        // first_messages and to the outcome row.
        rows.push_back(deploy_row(context_type(), name, text, RowChange::Add));
        base_texts[rows.back().key()] = text;
        first_messages[rows.back().key()] = message;
        outcome.rows.push_back(result(context_type(), std::move(name), message, status));
    }

    void run(DeployMode mode = DeployMode::BestEffort) {
        // The recording target supplies the ports, so every retry package lands in
        // `target.deploys`.
        AppPorts ports = target.ports();
        // With the marking sanitizer, messages that came from a retry answer can be told apart
        // from first ones.
        ports.text_sanitizer = testing::marking_text_sanitizer();
        const App app(std::move(ports));
        retry_context_definitions(app, *comparison, rows, outcome, mode, queried, available,
                                  base_texts, first_messages, notes, testing::CountingCancel());
    }

    // Finds the first outcome row with that name; a missing row throws, so the test fails instead
    // of going on.
    const ComponentOutcomeRow& row_of(std::string_view name) const {
        for (const ComponentOutcomeRow& row : outcome.rows) {
            if (row.name == name) {
                return row;
            }
        }
        throw std::logic_error("no such row");
    }
};

// This is the summary expected when Account.Region__c is cut from a two-field Account definition:
// one of two fields and the single Account mapping are kept.
const std::string kRegionLeftOut =
    "Kept 1 of 2 field references and 1 of 1 object mappings in this context; 1 left out: "
    "Account.Region__c.";

TEST(MentionsName, WholeTokensOnly) {
    struct Case {
        const char* text;
        const char* name;
        bool no_dotted_suffix;
        bool no_dotted_prefix;
        bool expected;
    };
    // Each case gives the text, the name, the two dotted flags and the expected result, and most
    // pair a hit with a near miss. For example, "Region__c" after "Contact." is rejected with
    // no_dotted_prefix, and a non-ASCII letter before or digit after also blocks a match.
    const Case cases[] = {
        {"No such column 'Account.Region__c' on entity", "Account.Region__c", false, false, true},
        {"Field Region__c does not exist", "Region__c", false, true, true},
        {"Contact.Region__c is unknown", "Region__c", false, true, false},
        {"Contact.Region__c is unknown", "Account.Region__c", false, false, false},
        {"bad Region__cX", "Region__c", false, false, false},
        {"bad MyRegion__c", "Region__c", false, false, false},
        {"bad _Region__c", "Region__c", false, false, false},
        {"bad \u00e9Region__c", "Region__c", false, false, false},
        {"bad Region__c\u0663", "Region__c", false, false, false},
        {"MyRegion__c, then Region__c", "Region__c", false, false, true},
        {"Account.Industry missing", "Account.Industry", false, false, true},
        {"Industry missing", "Account.Industry", false, false, false},
        {"Invoice__c.Total__c", "Invoice__c", true, true, false},
        {"Invoice__c.Total__c", "Invoice__c", false, true, true},
        {"Invoice__c. Next sentence", "Invoice__c", true, true, true},
        {"Invoice__c.9", "Invoice__c", true, true, true},
        {"Order.Invoice__c", "Invoice__c", true, true, false},
        {"Order.Invoice__c", "Invoice__c", true, false, true},
        {"1.Invoice__c", "Invoice__c", true, true, true},
        {" .Invoice__c", "Invoice__c", true, true, true},
        {"(Invoice__c)", "Invoice__c", true, true, true},
        {"", "Invoice__c", false, false, false},
        {"anything", "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} in {}", c.name, c.text));
        EXPECT_EQ(mentions_name(c.text, c.name, c.no_dotted_suffix, c.no_dotted_prefix),
                  c.expected);
    }
}

// Region__c failed as a new CustomField, so pass one leaves it out without reading any message.
// With no queued answer, the target's reply succeeds and replaces the failed row.
TEST(ContextDefinitionRetry, AFailedNewFieldIsLeftOutAndTheDefinitionRetriedOnce) {
    ContextDefinitionRetryHarness h;
    h.outcome.rows.push_back(result(MetadataType::CustomField, "Account.Region__c", "Field failed.",
                                    OutcomeStatus::Failed));
    h.add_context("Ctx", context_definition_retry_document({"Industry", "Region__c"}),
                  OutcomeStatus::Failed, "Something went wrong.");
    // A preparation note appears between the retry note and the answer in the replaced message.
    h.notes[h.rows.back().key()] = "Release version 3 rewritten to the target's 2.";
    h.run();
    // These checks confirm the retry package's settings: best-effort, no test run, no FLS mode,
    // and the fixture's target user and API version.
    ASSERT_EQ(h.target.deploys.size(), 1u);
    const SinglePackageDeployRequest& request = h.target.deploys.front();
    EXPECT_EQ(request.mode, DeployMode::BestEffort);
    EXPECT_EQ(request.tests, std::nullopt);
    EXPECT_EQ(request.fls_mode, FlsMode::None);
    EXPECT_EQ(request.target_username, "tgt@example.com");
    EXPECT_EQ(request.api_version, "62.0");
    ASSERT_EQ(request.rows.size(), 1u);
    EXPECT_EQ(request.rows[0].component->text, context_definition_retry_document({"Industry"}));
    EXPECT_EQ(h.rows[0].component->text,
              context_definition_retry_document({"Industry", "Region__c"})); // rows unchanged

    const ComponentOutcomeRow& row = h.row_of("Ctx");
    EXPECT_EQ(row.status, OutcomeStatus::Succeeded);
    // Status comes from the answer. The message is the label with the summary, then the note, then
    // the marked answer "<Deployed.>".
    EXPECT_EQ(row.message, label_note(kRegionLeftOut) +
                               " Release version 3 rewritten to the target's 2. <Deployed.>");
    // The field's own row is not touched by the retry.
    EXPECT_EQ(h.row_of("Account.Region__c").message, "Field failed.");
}

// Each answer names one more field, so each pass grows the set by one: A__c from the first message
// as a bare custom name, then B__c, then "Account.C__c" in full. D__c is named only after the
// third and last pass, so it stays in the text and the row ends Failed.
TEST(ContextDefinitionRetry, FailureTextsNamingFurtherFieldsLeadToAtMostThreePasses) {
    ContextDefinitionRetryHarness h;
    h.add_context("Ctx",
                  context_definition_retry_document({"A__c", "B__c", "C__c", "D__c", "E__c"}),
                  OutcomeStatus::Failed, "Field A__c does not exist.");
    h.target.answers.push_back(answer(OutcomeStatus::Failed, "Field B__c does not exist."));
    h.target.answers.push_back(answer(OutcomeStatus::Failed, "No such column Account.C__c."));
    h.target.answers.push_back(answer(OutcomeStatus::Failed, "Field D__c does not exist."));
    h.run();
    ASSERT_EQ(h.target.deploys.size(), kContextRetryPasses);
    EXPECT_EQ(h.target.deploys[0].rows[0].component->text,
              context_definition_retry_document({"B__c", "C__c", "D__c", "E__c"}));
    EXPECT_EQ(h.target.deploys[1].rows[0].component->text,
              context_definition_retry_document({"C__c", "D__c", "E__c"}));
    EXPECT_EQ(h.target.deploys[2].rows[0].component->text,
              context_definition_retry_document({"D__c", "E__c"}));
    const ComponentOutcomeRow& row = h.row_of("Ctx");
    EXPECT_EQ(row.status, OutcomeStatus::Failed);
    // Only the last answer remains in the message. No preparation note was set, so nothing sits
    // between the summary and the answer.
    EXPECT_EQ(row.message,
              label_note("Kept 2 of 5 field references and 1 of 1 object mappings in this "
                         "context; 3 left out: Account.A__c, Account.B__c, Account.C__c.") +
                  " <Field D__c does not exist.>");
}

// The answer names nothing in the current text, so pass two grows nothing and no second package
// goes out; the first retry's result stands.
TEST(ContextDefinitionRetry, ARetryWhoseTextNamesNothingNewEndsThePhase) {
    ContextDefinitionRetryHarness h;
    h.add_context("Ctx", context_definition_retry_document({"A__c", "B__c"}), OutcomeStatus::Failed,
                  "Field A__c does not exist.");
    h.target.answers.push_back(answer(OutcomeStatus::Failed, "Something else entirely."));
    h.run();
    EXPECT_EQ(h.target.deploys.size(), 1u);
    EXPECT_EQ(h.row_of("Ctx").message,
              label_note("Kept 1 of 2 field references and 1 of 1 object mappings in this "
                         "context; 1 left out: Account.A__c.") +
                  " <Something else entirely.>");
}

// The retry fails, but the row that had deployed stays Succeeded, and the summary and a rejection
// note are appended to "Deployed.".
TEST(ContextDefinitionRetry, ASucceededDefinitionWhoseRetryIsRejectedKeepsItsOutcome) {
    ContextDefinitionRetryHarness h;
    h.outcome.rows.push_back(result(MetadataType::CustomField, "Account.Region__c", "Field failed.",
                                    OutcomeStatus::Failed));
    h.add_context("Ctx", context_definition_retry_document({"Industry", "Region__c"}),
                  OutcomeStatus::Succeeded, "Deployed.");
    h.target.answers.push_back(answer(OutcomeStatus::Failed, "Rejected for a reason."));
    h.run();
    EXPECT_EQ(h.target.deploys.size(), 1u);
    const ComponentOutcomeRow& row = h.row_of("Ctx");
    EXPECT_EQ(row.status, OutcomeStatus::Succeeded);
    EXPECT_EQ(row.message, fmt::format("Deployed. {} {} was rejected: <Rejected for a reason.>",
                                       kRegionLeftOut, kContextRetryLabel));
}

// Two definitions go out in one package: Good had deployed and Bad had failed, and both lose
// Region__c. When the package fails as a whole only Good is told, and Bad keeps "Broken.".
TEST(ContextDefinitionRetry, ARetryThatCouldNotBeDeployedIsToldOnlyOnSucceededRows) {
    struct Case {
        const char* name;
        std::function<AppResult<SinglePackageReport>(const SinglePackageDeployRequest&)> answer;
        std::optional<std::string> detail; // none: the rows keep their first outcomes as they are
    };
    const Case cases[] = {
        {"the port failed",
         [](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
             return std::unexpected(make_app_error(ErrorKind::Operation, "no session"));
         },
         "<no session>"},
        {"the port failed without a text",
         [](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
             // For an error without text, the detail is "Unexpected failure" instead.
             return std::unexpected(AppError{});
         },
         "Unexpected failure"},
        // The port fails only before `sf` has the package: cancelled there, nothing was sent,
        // and the deploy's own outcome stands without a word on the retry.
        {"the deploy was cancelled",
         [](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
             return std::unexpected(cancelled_error());
         },
         std::nullopt},
        {"no per-component results",
         [](const SinglePackageDeployRequest& request) -> AppResult<SinglePackageReport> {
             // A report that does not mark the package deployed counts as a failed retry, and its
             // row's marked message becomes the detail.
             SinglePackageReport report;
             report.outcomes.push_back(
                 testing::outcome_of(request.rows[0], "Deploy failed.", OutcomeStatus::Failed));
             return report;
         },
         "<Deploy failed.>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextDefinitionRetryHarness h;
        h.outcome.rows.push_back(result(MetadataType::CustomField, "Account.Region__c",
                                        "Field failed.", OutcomeStatus::Failed));
        h.add_context("Good", context_definition_retry_document({"Industry", "Region__c"}),
                      OutcomeStatus::Succeeded, "Deployed.");
        h.add_context("Bad", context_definition_retry_document({"Region__c"}),
                      OutcomeStatus::Failed, "Broken.");
        h.target.answers.push_back(c.answer);
        h.run();
        ASSERT_EQ(h.target.deploys.size(), 1u);
        // Both definitions were rebuilt, including Bad, whose only field was left out.
        EXPECT_EQ(h.target.deploys[0].rows.size(), 2u);
        EXPECT_EQ(h.row_of("Good").message,
                  c.detail ? fmt::format("Deployed. {} could not reach the target: {}",
                                         kContextRetryLabel, *c.detail)
                           : "Deployed.");
        EXPECT_EQ(h.row_of("Good").status, OutcomeStatus::Succeeded);
        EXPECT_EQ(h.row_of("Bad").message, "Broken.");
    }
}

// The base text already lacks Region__c, so the filter drops nothing new and gives no summary. The
// row still retries and carries the fixed note.
TEST(ContextDefinitionRetry, ReferencesAlreadyAbsentFromTheBaseTextStillRetryWithANote) {
    ContextDefinitionRetryHarness h;
    h.outcome.rows.push_back(result(MetadataType::CustomField, "Account.Region__c", "Field failed.",
                                    OutcomeStatus::Failed));
    h.add_context("Ctx", context_definition_retry_document({"Industry", "Region__c"}),
                  OutcomeStatus::Failed, "Broken.");
    h.base_texts[h.rows.back().key()] = context_definition_retry_document({"Industry"});
    h.run();
    ASSERT_EQ(h.target.deploys.size(), 1u);
    EXPECT_EQ(h.row_of("Ctx").message,
              label_note("Every reference that did not deploy in this run or that the target "
                         "named was already absent from this document.") +
                  " <Deployed.>");
}

TEST(ContextDefinitionRetry, RebuildsFromTheTextBeforeFilteringWithTheTargetsAnswer) {
    // The target lacks the field Account.Gone__c and the object Invoice__c, so the first filter
    // sent the definition without them; a retry counts them among what was left out and never
    // brings them back.
    const std::string base = document_with_invoice({"Gone__c", "Industry", "Region__c"});
    const std::string sent = context_definition_retry_document({"Industry", "Region__c"});
    const std::string first_note = "Kept 2 of 3 field references and 1 of 2 object mappings in "
                                   "this context; 2 left out: Invoice__c, Account.Gone__c.";
    // This is the summary once Region__c is cut as well: only Industry is kept of three fields,
    // and the two earlier cuts are listed again.
    const std::string without_region =
        "Kept 1 of 3 field references and 1 of 2 object mappings in this context; 3 left out: "
        "Invoice__c, Account.Gone__c, Account.Region__c.";
    using Answer = std::function<AppResult<SinglePackageReport>(const SinglePackageDeployRequest&)>;
    struct Case {
        const char* name;
        OutcomeStatus first_status;
        std::string first_message;
        bool region_failed; // the new field Account.Region__c did not deploy
        std::vector<Answer> answers;
        std::vector<std::string> retried_texts;
        OutcomeStatus status;
        std::string message;
    };
    // In case two, the first message names Region__c, so Industry alone is sent. The answer then
    // names 'Account.Industry', quotes not being word characters, so an empty Account mapping
    // follows, and the default answer succeeds with 4 left out. Case three sends nothing, because
    // Gone__c is named but already absent from the sent text.
    const Case cases[] = {
        {"a new field that did not deploy",
         OutcomeStatus::Failed,
         "Something went wrong.",
         true,
         {},
         {context_definition_retry_document({"Industry"})},
         OutcomeStatus::Succeeded,
         fmt::format("{} {} <Deployed.>", label_note(without_region), first_note)},
        {"a second pass named by the retry's answer",
         OutcomeStatus::Failed,
         "Field Region__c does not exist.",
         false,
         {answer(OutcomeStatus::Failed, "No such column 'Account.Industry' on entity.")},
         {context_definition_retry_document({"Industry"}), context_definition_retry_document({})},
         OutcomeStatus::Succeeded,
         fmt::format("{} {} <Deployed.>",
                     label_note("Kept 0 of 3 field references and 1 of 2 object mappings in this "
                                "context; 4 left out: Invoice__c, Account.Gone__c, "
                                "Account.Industry, Account.Region__c."),
                     first_note)},
        // What was sent holds no Gone__c any more: naming it gives nothing new to leave out.
        {"the target names a reference the first filter cut",
         OutcomeStatus::Failed,
         "Field Gone__c does not exist.",
         false,
         {},
         {},
         OutcomeStatus::Failed,
         "Field Gone__c does not exist."},
        {"a succeeded definition whose retry is rejected",
         OutcomeStatus::Succeeded,
         "Deployed.",
         true,
         {answer(OutcomeStatus::Failed, "Rejected.")},
         {context_definition_retry_document({"Industry"})},
         OutcomeStatus::Succeeded,
         fmt::format("Deployed. {} {} was rejected: <Rejected.>", without_region,
                     kContextRetryLabel)},
        {"a succeeded definition whose retry could not be sent",
         OutcomeStatus::Succeeded,
         "Deployed.",
         true,
         {[](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
             return std::unexpected(make_app_error(ErrorKind::Operation, "no session"));
         }},
         {context_definition_retry_document({"Industry"})},
         OutcomeStatus::Succeeded,
         fmt::format("Deployed. {} could not reach the target: <no session>", kContextRetryLabel)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextDefinitionRetryHarness h;
        // The target was asked about three fields and Invoice__c but has only Industry, Region__c
        // and Account, so every rebuild from `base` drops Gone__c and Invoice__c again.
        h.queried = {{{"Account", "Gone__c"}, {"Account", "Industry"}, {"Account", "Region__c"}},
                     {"Account", "Invoice__c"}};
        h.available = {{{"Account", "Industry"}, {"Account", "Region__c"}}, {"Account"}};
        // Only in these cases is Region__c a failed new field, left out without being named.
        if (c.region_failed) {
            h.outcome.rows.push_back(result(MetadataType::CustomField, "Account.Region__c",
                                            "Field failed.", OutcomeStatus::Failed));
        }
        h.add_context("Ctx", sent, c.first_status, c.first_message);
        // Here the base text differs from the sent text, unlike in add_context.
        h.base_texts[h.rows.back().key()] = base;
        // This note prefixes the answer whenever the retry's answer replaces the row.
        h.notes[h.rows.back().key()] = first_note;
        for (const Answer& a : c.answers) {
            h.target.answers.push_back(a);
        }
        h.run();
        // Collects the text of every retry sent, in order; each package must hold just this one
        // definition.
        std::vector<std::string> retried;
        for (const SinglePackageDeployRequest& request : h.target.deploys) {
            ASSERT_EQ(request.rows.size(), 1u);
            retried.push_back(request.rows[0].component->text);
        }
        EXPECT_EQ(retried, c.retried_texts);
        EXPECT_EQ(h.row_of("Ctx").status, c.status);
        EXPECT_EQ(h.row_of("Ctx").message, c.message);
    }
}

// Each case breaks one condition: the mode, a repository source, an undeployed package, a hand
// edit, or text that does not parse. No package may go out, and the outcome rows must stay as they
// were.
TEST(ContextDefinitionRetry, NothingIsRetriedOutsideItsConditions) {
    struct Case {
        const char* name;
        DeployMode mode;
        bool git_source;
        bool package_deployed;
        bool edited;
        bool unparsable;
    };
    const Case cases[] = {
        {"validate only", DeployMode::ValidateOnly, false, true, false, false},
        {"all or nothing", DeployMode::AllOrNothing, false, true, false, false},
        {"git source", DeployMode::BestEffort, true, true, false, false},
        {"package not deployed", DeployMode::BestEffort, false, false, false, false},
        {"edited by hand", DeployMode::BestEffort, false, true, true, false},
        {"unparsable text", DeployMode::BestEffort, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextDefinitionRetryHarness h;
        if (c.git_source) {
            h.comparison->source = testing::repository_side("/repos/source");
        }
        h.outcome.package_deployed = c.package_deployed;
        h.add_context("Ctx",
                      c.unparsable ? "<ContextDefinition><a></b>"
                                   : context_definition_retry_document({"A__c"}),
                      OutcomeStatus::Failed, "Field A__c does not exist.");
        h.rows.back().edited = c.edited;
        // A copy of the rows to compare against after the call.
        const std::vector<ComponentOutcomeRow> before = h.outcome.rows;
        h.run(c.mode);
        EXPECT_TRUE(h.target.deploys.empty());
        EXPECT_EQ(h.outcome.rows, before);
    }
}

} // namespace
} // namespace wrenfold
