/*
 * Tests the Profile and Permission Set retries against a recording target. Each case builds a
 * container document from field and user permission entries and records it as a FAILED package
 * outcome with a refusal message. It then runs one of the two retry operations and checks the
 * requests the target received and the result lines left in the outcome. The `Retry` fixture holds
 * every argument the operations take, so a case only adds containers, optionally queues answers on
 * the target, and picks the operation. Where no answer is queued, the expected lines show the
 * container reported as deployed with the message "<Deployed.>".
 */
#include "app/deploy/permission_retries.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;
using testing::outcome_of;
using testing::RecordingTarget;

// Dereferences the lookup without a check, so every test here relies on the Profile id being
// known.
MetadataType permission_retries_profile_type() {
    return *metadata_type_from_id("Profile");
}
MetadataType permission_retries_permission_set_type() {
    return *metadata_type_from_id("PermissionSet");
}

// Builds the document the retry cuts from: one `fieldPermissions` entry per field, then one
// `userPermissions` entry per user, in the given order, inside `root`. The first test builds the
// expected request text with this same helper from the kept names alone, so the retry must drop
// whole entries and leave the remaining layout unchanged byte for byte.
std::string permission_retries_container_document(std::string_view root,
                                                  const std::vector<std::string>& fields,
                                                  const std::vector<std::string>& users) {
    std::string text =
        fmt::format("<{} xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n", root);
    for (const std::string& field : fields) {
        text += "    <fieldPermissions>\n        <editable>true</editable>\n        <field>" +
                field + "</field>\n        <readable>true</readable>\n    </fieldPermissions>\n";
    }
    for (const std::string& user : users) {
        text += "    <userPermissions>\n        <enabled>true</enabled>\n        <name>" + user +
                "</name>\n    </userPermissions>\n";
    }
    return text + fmt::format("</{}>\n", root);
}

// Bundles every argument of the two retry operations; `comparison` starts as an org comparison, so
// the target gate passes unless a case swaps it.
struct Retry {
    RecordingTarget target;
    std::shared_ptr<ComparisonSession> comparison = testing::org_comparison();
    std::vector<ComparisonRow> rows;
    PackageStepOutcome outcome;
    NotesByKey notes;
    FailureMessages messages;
    UserPermissionCatalogCache cache;
    testing::CountingCancel cancel;

    // The gate needs a deployed package; the one variant that tests that gate clears this flag
    // again.
    Retry() { outcome.package_deployed = true; }

    // The row, with its package outcome FAILED with `message`.
    void add_container(MetadataType type, std::string name, std::string text, std::string message) {
        rows.push_back(deploy_row(type, std::move(name), std::move(text)));
        outcome.rows.push_back(outcome_of(rows.back(), message, OutcomeStatus::Failed));
        // The operations take the messages by value as a separate map, so the refusal is stored
        // both on the outcome line and here, under the same key.
        messages[rows.back().key()] = std::move(message);
    }

    // Both runners pass the fixture state through unchanged; only the mode varies, so the Best
    // Effort gate can be tested.
    void run_profiles(DeployMode mode = DeployMode::BestEffort) {
        deploy_profiles_with_retry(target.app(), *comparison, rows, outcome, mode, notes, messages,
                                   cache, cancel);
    }
    void run_permission_sets(DeployMode mode = DeployMode::BestEffort) {
        deploy_permission_sets_with_retry(target.app(), *comparison, rows, outcome, mode, notes,
                                          messages, cache, cancel);
    }
};

// Names one CustomField reference and one user permission. The result line reports them as
// CustomField Account.Rating__c and ViewSetup, with the permission labelled differently by
// container type, as the next two tests show.
const std::string kRefusal = "In field: field - no CustomField named Account.Rating__c found; "
                             "Unknown user permission: ViewSetup";

TEST(PermissionContainerRetries, AProfileSucceedsWithoutWhatTheTargetNamed) {
    Retry retry;
    const std::string document = permission_retries_container_document(
        "Profile", {"Account.Rating__c", "Account.Kept__c"}, {"ViewSetup", "ApiEnabled"});
    retry.add_container(permission_retries_profile_type(), "Admin", document, kRefusal);
    // The container note sits between the retry's own message and the retry label in the final
    // line, as the expected message below shows.
    retry.notes[retry.rows[0].key()] = "Kept 3 of 4 component references.";
    retry.run_profiles();

    // One pass is enough here: the default answer deploys the reduced Profile, so no further
    // refusal starts a second pass.
    ASSERT_EQ(retry.target.deploys.size(), 1u);
    const SinglePackageDeployRequest& request = retry.target.deploys[0];
    EXPECT_EQ(request.mode, DeployMode::BestEffort);
    EXPECT_EQ(request.fls_mode, FlsMode::None);
    EXPECT_FALSE(request.tests.has_value());
    EXPECT_FALSE(request.containers.has_value());
    EXPECT_EQ(request.target_username, "tgt@example.com");
    ASSERT_EQ(request.rows.size(), 1u);
    // Account.Rating__c and ViewSetup are cut; Account.Kept__c and ApiEnabled stay, in their
    // original order.
    EXPECT_EQ(request.rows[0].component->text, permission_retries_container_document(
                                                   "Profile", {"Account.Kept__c"}, {"ApiEnabled"}));
    EXPECT_EQ(retry.rows[0].component->text, document); // the deploy rows stay as they were

    const ComponentOutcomeRow& line = retry.outcome.rows[0];
    EXPECT_EQ(line.status, OutcomeStatus::Succeeded);
    EXPECT_EQ(line.message,
              "<Deployed.> Kept 3 of 4 component references. Retry of this Profile without the "
              "reference(s) the target named: left out after the target named them: CustomField "
              "Account.Rating__c, userPermissions ViewSetup.");
}

TEST(PermissionContainerRetries, APermissionSetListsItsUserPermissionsByTheirBareNames) {
    Retry retry;
    retry.add_container(permission_retries_permission_set_type(), "Sales",
                        permission_retries_container_document("PermissionSet",
                                                              {"Account.Rating__c"}, {"ViewSetup"}),
                        kRefusal);
    retry.run_permission_sets();
    // For a Permission Set the user permission appears as the bare ViewSetup, where the Profile
    // line in the previous test shows userPermissions ViewSetup.
    EXPECT_EQ(retry.outcome.rows[0].message,
              "<Deployed.> Retry of this Permission Set without the reference(s) the target "
              "named: left out after the target named them: CustomField Account.Rating__c, "
              "ViewSetup.");
    // The profile operation leaves permission sets alone.
    Retry other;
    other.add_container(permission_retries_permission_set_type(), "Sales",
                        permission_retries_container_document("PermissionSet", {}, {"ViewSetup"}),
                        kRefusal);
    other.run_profiles();
    EXPECT_TRUE(other.target.deploys.empty());
}

TEST(PermissionContainerRetries, NothingHappensOutsideABestEffortOrgDeployThatRan) {
    const std::string document =
        permission_retries_container_document("Profile", {}, {"ViewSetup"});
    // Variants 0 and 1 change the mode, 2 switches the target to a repository, and 3 clears the
    // deployed flag. Each must leave both the target and the outcome lines untouched.
    for (int variant = 0; variant < 4; ++variant) {
        Retry retry;
        retry.add_container(permission_retries_profile_type(), "Admin", document, kRefusal);
        DeployMode mode = DeployMode::BestEffort;
        if (variant == 0) {
            mode = DeployMode::ValidateOnly;
        } else if (variant == 1) {
            mode = DeployMode::AllOrNothing;
        } else if (variant == 2) {
            retry.comparison = testing::org_to_repository_comparison();
        } else {
            retry.outcome.package_deployed = false;
        }
        const auto before = retry.outcome.rows;
        retry.run_profiles(mode);
        EXPECT_TRUE(retry.target.deploys.empty()) << variant;
        EXPECT_EQ(retry.outcome.rows, before) << variant;
    }
}

TEST(PermissionContainerRetries, OnlyFailedContainersWhoseRefusalNamesSomethingStillPresent) {
    Retry retry;
    const std::string document =
        permission_retries_container_document("Profile", {}, {"ApiEnabled"});
    // Each container here is excluded for one reason: already succeeded, never attempted, a
    // refusal naming only things its document lacks (the document holds just ApiEnabled), a
    // message without a recognised sentence, and an edited row.
    retry.add_container(permission_retries_profile_type(), "Succeeded", document, kRefusal);
    retry.outcome.rows.back().status = OutcomeStatus::Succeeded;
    retry.add_container(permission_retries_profile_type(), "NotAttempted", document, kRefusal);
    retry.outcome.rows.back().status = OutcomeStatus::NotAttempted;
    retry.add_container(permission_retries_profile_type(), "NamesAbsent", document,
                        kRefusal); // names nothing held
    retry.add_container(permission_retries_profile_type(), "NoSentence", document, "Some failure.");
    // The edited row's refusal names ApiEnabled, which its document does hold, so only the edited
    // flag keeps it out.
    ComparisonRow edited = deploy_row(permission_retries_profile_type(), "Edited", document);
    edited.edited = true;
    retry.rows.push_back(edited);
    retry.outcome.rows.push_back(
        outcome_of(edited, "Unknown user permission: ApiEnabled", OutcomeStatus::Failed));
    retry.messages[edited.key()] = "Unknown user permission: ApiEnabled";
    const auto before = retry.outcome.rows;
    retry.run_profiles();
    EXPECT_TRUE(retry.target.deploys.empty());
    EXPECT_EQ(retry.outcome.rows, before);
}

TEST(PermissionContainerRetries, PassesStopAtThreeForPermissionSetsAndFiveForProfiles) {
    std::vector<std::string> users;
    // Twelve permissions leave more names than either pass limit can use up.
    for (int i = 0; i < 12; ++i) {
        users.push_back(fmt::format("Perm{:02}", i));
    }
    for (const bool profiles : {false, true}) {
        Retry retry;
        const MetadataType type =
            profiles ? permission_retries_profile_type() : permission_retries_permission_set_type();
        retry.add_container(type, "Box",
                            permission_retries_container_document(
                                profiles ? "Profile" : "PermissionSet", {}, users),
                            "Unknown user permission: Perm00");
        // Every retry fails again, naming the next permission.
        for (int pass = 1; pass <= 6; ++pass) {
            // Six answers are queued, one more than the larger limit, so the stop comes from the
            // pass count and not from running out of answers. Pass n names Perm n, which is still
            // in the text at that pass.
            retry.target.answers.push_back([pass](const SinglePackageDeployRequest& request) {
                SinglePackageReport report;
                report.package_deployed = true;
                report.outcomes.push_back(outcome_of(
                    request.rows[0], fmt::format("Unknown user permission: Perm{:02}", pass),
                    OutcomeStatus::Failed));
                return report;
            });
        }
        profiles ? retry.run_profiles() : retry.run_permission_sets();
        EXPECT_EQ(retry.target.deploys.size(), profiles ? 5u : 3u);
        // Each pass filters the last text sent, with everything taken out so far.
        const std::string& last = retry.target.deploys.back().rows[0].component->text;
        // Worked: a Profile's five passes remove Perm00 to Perm04 in turn, so the fifth request
        // still holds Perm05; a Permission Set's three passes remove Perm00 to Perm02, leaving
        // Perm03.
        EXPECT_EQ(last.find("<name>Perm00</name>"), std::string::npos);
        EXPECT_NE(last.find(profiles ? "<name>Perm05</name>" : "<name>Perm03</name>"),
                  std::string::npos);
        // The line keeps the last refusal, so the container stays FAILED once the passes run out.
        EXPECT_EQ(retry.outcome.rows[0].status, OutcomeStatus::Failed);
    }
}

TEST(PermissionContainerRetries, ElevenNamesShowTenThenTheCount) {
    std::vector<std::string> users;
    std::string refusal;
    // Eleven refusal sentences each name a permission the document holds, so all eleven are cut in
    // one pass; the line lists the first ten and counts the rest.
    for (int i = 0; i < 11; ++i) {
        users.push_back(fmt::format("Perm{:02}", i));
        refusal += fmt::format("Unknown user permission: Perm{:02}; ", i);
    }
    Retry retry;
    retry.add_container(permission_retries_permission_set_type(), "Box",
                        permission_retries_container_document("PermissionSet", {}, users), refusal);
    retry.run_permission_sets();
    EXPECT_EQ(retry.outcome.rows[0].message,
              "<Deployed.> Retry of this Permission Set without the reference(s) the target "
              "named: left out after the target named them: Perm00, Perm01, Perm02, Perm03, "
              "Perm04, Perm05, Perm06, Perm07, Perm08, Perm09, ... and 1 more.");
}

TEST(PermissionContainerRetries, AFailedOrSilentRetryKeepsTheLastOutcomes) {
    const std::string document =
        permission_retries_container_document("Profile", {}, {"ViewSetup", "ApiEnabled"});

    Retry failing;
    failing.add_container(permission_retries_profile_type(), "Admin", document, kRefusal);
    // An error answer ends the passes after its one deploy without touching any line.
    failing.target.answers.push_back(
        [](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
            return std::unexpected(make_app_error(ErrorKind::Cancelled, "stopped"));
        });
    // `before` is reused by the two later fixtures: they add the same container with the same
    // refusal, so their starting lines compare equal to it.
    const auto before = failing.outcome.rows;
    failing.run_profiles();
    EXPECT_EQ(failing.target.deploys.size(), 1u);
    EXPECT_EQ(failing.outcome.rows, before);

    Retry not_deployed;
    not_deployed.add_container(permission_retries_profile_type(), "Admin", document, kRefusal);
    // A report whose package did not deploy leaves the lines as an error answer does.
    not_deployed.target.answers.push_back([](const SinglePackageDeployRequest& request) {
        SinglePackageReport report = RecordingTarget::all_deployed(request);
        report.package_deployed = false;
        return report;
    });
    not_deployed.run_profiles();
    EXPECT_EQ(not_deployed.outcome.rows, before);

    // A report without the container: its line stays, and since its names were taken out it is
    // not sent again.
    Retry silent;
    silent.add_container(permission_retries_profile_type(), "Admin", document, kRefusal);
    silent.target.answers.push_back([](const SinglePackageDeployRequest&) {
        SinglePackageReport report;
        report.package_deployed = true;
        return report;
    });
    silent.run_profiles();
    EXPECT_EQ(silent.target.deploys.size(), 1u);
    EXPECT_EQ(silent.outcome.rows, before);
}

} // namespace
} // namespace wrenfold
