/*
 * Tests both constraint model phases against fake ports. `Models` records each version listing as
 * "name@alias" and each transfer request. It answers listings from a per-name map or a preset
 * failure, and answers transfers through a replaceable function. The marking sanitizer wraps
 * sanitized text in angle brackets, which is why the expected messages show them. Sessions come
 * from the shared deploy fixture, whose org target appears as tgt in the listing records.
 */
#include "app/deploy/constraint_model_step.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "data/constraint_model_document.h"
#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;

// Every version written here is Active. Any version the rewrite keeps must therefore have been
// made inactive by it, which the tests check by the absence of an Active status.
std::string definition(const std::vector<std::string>& versions) {
    std::string text =
        "<ExpressionSetDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
        "    <label>Pricing</label>\n";
    for (const std::string& version : versions) {
        text += "    <versions>\n        <fullName>" + version +
                "</fullName>\n        <status>Active</status>\n    </versions>\n";
    }
    return text + "</ExpressionSetDefinition>\n";
}

// Wraps a definition in a model document as a Records-scope row. It also sets a source path under
// constraintModels, from which the definition row's path is derived.
ComparisonRow model_row(std::string name, std::string definition_text,
                        RowChange change = RowChange::Add) {
    data::ConstraintModelDocument document;
    document.definition = std::move(definition_text);
    ComparisonRow row =
        deploy_row(MetadataType::ConstraintModel, std::move(name),
                   data::write_constraint_model_document(document), change, DeployScope::Records);
    row.component.modify([&](ComponentDocument& d) {
        d.path = "/ws/source/force-app/main/default/constraintModels/" + d.name + ".xml";
    });
    return row;
}

struct Models {
    std::vector<std::string> listed;
    std::map<std::string, std::vector<ExpressionSetVersionRow>> versions;
    std::optional<AppError> listing_failure;
    std::vector<ConstraintModelTransferRequest> transfers;
    std::function<AppResult<std::vector<RecordTransferReport>>(
        const ConstraintModelTransferRequest&)>
        transfer_answer;

    // Each call builds a fresh App whose ports capture this object. Listings and transfers
    // therefore accumulate across every App made from the same Models.
    App app() {
        AppPorts ports;
        ports.text_sanitizer = testing::marking_sanitizer();
        ports.expression_set_version_listing =
            [this](std::string_view alias, std::string_view name,
                   const CancelCheck&) -> AppResult<std::vector<ExpressionSetVersionRow>> {
            listed.push_back(fmt::format("{}@{}", name, alias));
            if (listing_failure) {
                return std::unexpected(*listing_failure);
            }
            // Indexing the map inserts an empty list for an unconfigured name, so such a model
            // finds no target versions.
            return versions[std::string(name)];
        };
        ports.constraint_model_transfer =
            [this](const ConstraintModelTransferRequest& request,
                   const CancelCheck&) -> AppResult<std::vector<RecordTransferReport>> {
            transfers.push_back(request);
            return transfer_answer(request);
        };
        return App(std::move(ports));
    }
};

// Covers each branch of the note: both counts, travelling only, left out only and neither, in
// singular and plural.
TEST(VersionNote, CountsTravellingAndLeftOutVersions) {
    EXPECT_EQ(format_version_note(2, {"V2"}),
              "2 versions travel Inactive; 1 active in the target was left out of the package: "
              "V2.");
    EXPECT_EQ(format_version_note(1, {"V2", "V3"}),
              "1 version travels Inactive; 2 active in the target were left out of the package: "
              "V2, V3.");
    EXPECT_EQ(format_version_note(1, {}), "1 version travels Inactive.");
    EXPECT_EQ(format_version_note(3, {}), "All 3 versions travel Inactive.");
    EXPECT_EQ(format_version_note(0, {"V1"}),
              "1 version is active in the target and was left out of the package: V1.");
    EXPECT_EQ(format_version_note(0, {"V1", "V2"}),
              "All 2 versions are active in the target and were left out of the package: V1, V2.");
    EXPECT_EQ(format_version_note(0, {}), "No versions travel in the package.");
}

// V2 is the only version active in the target, so it leaves the package while V1 and V3 travel
// inactive. The note therefore counts 2 travelling and 1 left out. The row's path lands beside
// constraintModels, under expressionSetDefinition.
TEST(DeployConstraintModels, PreparesTheDefinitionWithoutTheTargetsActiveVersions) {
    const auto session = testing::org_comparison();
    Models models;
    models.versions["Pricing"] = {{"1", "V1", false}, {"2", "V2", true}, {"3", "V3", false}};
    const std::vector<ComparisonRow> rows = {model_row("Pricing", definition({"V1", "V2", "V3"}))};
    testing::CountingCancel cancel;
    auto result = deploy_constraint_models(models.app(), *session, rows, cancel);
    ASSERT_TRUE(result) << app_error_text(result.error());
    EXPECT_EQ(models.listed, std::vector<std::string>{"Pricing@tgt"});
    EXPECT_TRUE(result->outcomes.empty());
    ASSERT_EQ(result->definition_rows.size(), 1u);
    const ComparisonRow& row = result->definition_rows[0];
    const MetadataType definition_type = *metadata_type_from_id("ExpressionSetDefinition");
    EXPECT_EQ(row.key(), (ComponentKey{definition_type, "Pricing"}));
    EXPECT_EQ(row.scope, DeployScope::Full);
    EXPECT_EQ(row.change, RowChange::Add);
    EXPECT_TRUE(row.deployable);
    EXPECT_TRUE(row.definition_changed);
    EXPECT_FALSE(row.body_changed);
    EXPECT_EQ(row.component->text.find("<fullName>V2</fullName>"), std::string::npos);
    EXPECT_EQ(row.component->text.find("<status>Active</status>"), std::string::npos);
    EXPECT_NE(row.component->text.find("<fullName>V3</fullName>"), std::string::npos);
    EXPECT_EQ(row.component->path.generic_string(),
              "/ws/source/force-app/main/default/"
              "expressionSetDefinition/Pricing.expressionSetDefinition-meta.xml");
    const PreparedDefinition& prepared =
        result->prepared_definitions.at(ComponentKey{definition_type, "Pricing"});
    EXPECT_EQ(prepared.model_key, rows[0].key());
    EXPECT_EQ(prepared.version_note,
              "2 versions travel Inactive; 1 active in the target was left out of the package: "
              "V2.");
    EXPECT_EQ(prepared.model_document, rows[0].component->text);
}

// Each failing model stops at its own check: blank definition, invalid API name, unreadable model
// document, then a definition the rewrite cannot read. Only that last one fails after its listing,
// so BadDefinition and Fine are the only listings.
TEST(DeployConstraintModels, AModelThatCannotBePreparedFailsAlone) {
    const auto session = testing::org_comparison();
    Models models;
    std::vector<ComparisonRow> rows = {
        model_row("NoDefinition", "  \n"),
        model_row("Bad-Name", definition({})),
        deploy_row(MetadataType::ConstraintModel, "Unreadable", "<nope", RowChange::Update,
                   DeployScope::Records),
        model_row("BadDefinition", "<ExpressionSetDefinition/>"),
        model_row("Fine", definition({})),
    };
    testing::CountingCancel cancel;
    auto result = deploy_constraint_models(models.app(), *session, rows, cancel);
    ASSERT_TRUE(result);
    std::vector<std::string> messages;
    for (const ComponentOutcomeRow& outcome : result->outcomes) {
        EXPECT_EQ(outcome.status, OutcomeStatus::Failed);
        messages.push_back(outcome.name + ": " + outcome.message);
    }
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "NoDefinition: The comparison carries no definition document for "
                           "NoDefinition; nothing was deployed.");
    EXPECT_EQ(messages[1], "Bad-Name: The Constraint Model name Bad-Name is not a valid API name; "
                           "nothing was deployed.");
    EXPECT_TRUE(
        messages[2].starts_with("Unreadable: The Constraint Model document could not be read: <"))
        << messages[2];
    EXPECT_TRUE(messages[3].starts_with(
        "BadDefinition: The Constraint Model document could not be read: <"))
        << messages[3];
    // Only the models that reached the org were listed.
    EXPECT_EQ(models.listed, (std::vector<std::string>{"BadDefinition@tgt", "Fine@tgt"}));
    // Fine has no versions at all, so the note reports that nothing travels.
    EXPECT_EQ(
        result->prepared_definitions.at({*metadata_type_from_id("ExpressionSetDefinition"), "Fine"})
            .version_note,
        "No versions travel in the package.");

    // A listing failure that is not a cancellation becomes the model's row message, with the
    // sanitized first message. No definition row is produced for that model.
    models.listing_failure = make_app_error(ErrorKind::Operation, "query failed");
    rows = {model_row("Fine", definition({"V1"}))};
    auto failed = deploy_constraint_models(models.app(), *session, rows, cancel);
    ASSERT_EQ(failed->outcomes.size(), 1u);
    EXPECT_EQ(failed->outcomes[0].message,
              "The target's versions of Fine could not be listed: <query failed>.");
    EXPECT_TRUE(failed->definition_rows.empty());
}

TEST(DeployConstraintModels, RepositoryTargetsAndCancellation) {
    Models models;
    const std::vector<ComparisonRow> rows = {model_row("A", definition({})),
                                             model_row("B", definition({})),
                                             model_row("C", definition({}))};
    testing::CountingCancel never;
    // A repository target fails all three models, and no listing is made.
    auto repository = deploy_constraint_models(
        models.app(), *testing::org_to_repository_comparison(), rows, never);
    ASSERT_EQ(repository->outcomes.size(), 3u);
    EXPECT_EQ(repository->outcomes[2].message,
              "Constraint models are transferred to an org target only.");
    EXPECT_TRUE(models.listed.empty());

    // With this check, A's listing goes through and the check before B's listing reports
    // cancellation. Only A is listed, and the whole phase fails with the cancelled text.
    testing::CountingCancel second(1);
    auto cancelled =
        deploy_constraint_models(models.app(), *testing::org_comparison(), rows, second);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(app_error_text(cancelled.error()), kCancelledText);
    EXPECT_EQ(models.listed, std::vector<std::string>{"A@tgt"});

    // A listing that itself reports Cancelled fails the phase instead of the model.
    models.listing_failure = make_app_error(ErrorKind::Cancelled, "stopped");
    EXPECT_EQ(deploy_constraint_models(models.app(), *testing::org_comparison(), rows, never)
                  .error()
                  .kind,
              ErrorKind::Cancelled);
}

// All four models are prepared, but the fourth line is marked FAILED. Only A, B and C become
// candidates of the single transfer request.
TEST(ReportModelTransferOutcomes, WritesTheTransfersAnswerOntoEachDeployedModel) {
    const auto session = testing::org_comparison();
    Models models;
    const std::vector<ComparisonRow> rows = {
        model_row("A", definition({})), model_row("B", definition({})),
        model_row("C", definition({})), model_row("Failed", definition({}))};
    testing::CountingCancel never;
    auto step = deploy_constraint_models(models.app(), *session, rows, never);
    ASSERT_TRUE(step);
    std::vector<ComponentOutcomeRow> outcomes;
    for (const ComparisonRow& row : rows) {
        outcomes.push_back(testing::outcome_of(row, "Definition deployed."));
    }
    outcomes[3].status = OutcomeStatus::Failed;
    outcomes[3].message = "Definition failed.";
    // The answer reports A succeeding and B refused, and omits C. This covers the succeeded,
    // failed and unreported cases.
    models.transfer_answer = [](const ConstraintModelTransferRequest&) {
        return AppResult<std::vector<RecordTransferReport>>(std::vector<RecordTransferReport>{
            {"A", true, {"Transferred."}}, {"B", false, {"Tag refused."}}});
    };
    ASSERT_TRUE(report_model_transfer_outcomes(models.app(), *session, *step, outcomes, never));
    ASSERT_EQ(models.transfers.size(), 1u);
    EXPECT_EQ(models.transfers[0].target_username, "tgt@example.com");
    EXPECT_EQ(models.transfers[0].api_version, "62.0");
    std::vector<std::string> names;
    for (const auto& [name, document] : models.transfers[0].models) {
        names.push_back(name);
        // The request's models come in name order, so A, B and C line up with rows 0 to 2 here.
        EXPECT_EQ(document, rows[names.size() - 1].component->text);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"})); // not the failed definition
    EXPECT_EQ(outcomes[0].message, "Definition deployed. <Transferred.>");
    EXPECT_EQ(outcomes[0].status, OutcomeStatus::Succeeded);
    EXPECT_EQ(outcomes[1].message, "Definition deployed. <Tag refused.>");
    EXPECT_EQ(outcomes[1].status, OutcomeStatus::Failed);
    EXPECT_EQ(outcomes[2].message,
              "Definition deployed. The model transfer did not report this model.");
    EXPECT_EQ(outcomes[2].status, OutcomeStatus::Failed);
    EXPECT_EQ(outcomes[3].message, "Definition failed.");

    // A failing transfer fails every candidate with its first message.
    for (auto& outcome : outcomes) {
        // With every line reset to SUCCEEDED, all four prepared models are candidates, including
        // the one whose line failed before.
        outcome.status = OutcomeStatus::Succeeded;
        outcome.message = "Deployed.";
    }
    models.transfer_answer = [](const ConstraintModelTransferRequest&) {
        return AppResult<std::vector<RecordTransferReport>>(
            std::unexpected(make_app_error(ErrorKind::Operation, "session expired")));
    };
    ASSERT_TRUE(report_model_transfer_outcomes(models.app(), *session, *step, outcomes, never));
    for (const ComponentOutcomeRow& outcome : outcomes) {
        EXPECT_EQ(outcome.status, OutcomeStatus::Failed);
        EXPECT_EQ(outcome.message, "Deployed. <session expired>");
    }

    // A cancelled transfer is no row text: the lines stay and the phase ends with it.
    models.transfer_answer = [](const ConstraintModelTransferRequest&) {
        return AppResult<std::vector<RecordTransferReport>>(
            std::unexpected(make_app_error(ErrorKind::Cancelled, "stopped")));
    };
    // Statuses are reset but messages keep the previous failure text. An unchanged message shows
    // the cancelled transfer wrote nothing.
    for (auto& outcome : outcomes) {
        outcome.status = OutcomeStatus::Succeeded;
    }
    const auto cancelled =
        report_model_transfer_outcomes(models.app(), *session, *step, outcomes, never);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    for (const ComponentOutcomeRow& outcome : outcomes) {
        EXPECT_EQ(outcome.message, "Deployed. <session expired>");
    }

    // Nothing deployed: the port is not called.
    Models idle;
    // With no outcome lines, no prepared model finds its line, so there is no candidate and the
    // port is never called.
    std::vector<ComponentOutcomeRow> none;
    ASSERT_TRUE(report_model_transfer_outcomes(idle.app(), *session, *step, none, never));
    EXPECT_TRUE(idle.transfers.empty());
}

} // namespace
} // namespace wrenfold
