/*
 * Checks the texts a single-package deploy reports. It covers the component outcome of each row
 * for every answer kind and deploy mode, and the object-family rule that fails an object's other
 * rows when one member was rejected. It also covers the quick-deploy offer that only a tested,
 * complete validation yields, the row-order merge of mapped outcomes with generation failures, and
 * the outcomes of planned permission changes. Rows come from a helper that marks them deployable,
 * and answers are DeployResult values or a gateway error. `summary` flattens outcomes to (name,
 * status, message) tuples so a whole list compares in one assertion.
 */
#include "deployment/single_package_outcomes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "abort.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;

// The document carries only a name and a metadata type, with no path or text. The tests below show
// the mapping pairs each row with an answer entry by API type name ("ApexClass") and component
// name. The change defaults to Update.
ComparisonRow single_package_outcomes_row(MetadataType type, std::string name,
                                          RowChange change = RowChange::Update) {
    ComponentDocument document;
    document.name = std::move(name);
    document.metadata_type = type;
    ComparisonRow out;
    out.component = std::move(document);
    out.change = change;
    out.deployable = true;
    return out;
}

// The second field, "row texts", is what the tests later find appended to the unattributed
// message. Passing true for `unattributed` marks an answer whose failures could not all be matched
// to a component.
DeployAnswer components_failed(std::vector<ComponentFailure> failures, bool unattributed = false) {
    return DeployResult{
        DeployResult::ComponentsFailed{std::move(failures), "row texts", unattributed}};
}

// (name, status, message) of each outcome.
std::vector<std::tuple<std::string, OutcomeStatus, std::string>>
summary(const std::vector<ComponentOutcomeRow>& outcomes) {
    std::vector<std::tuple<std::string, OutcomeStatus, std::string>> out;
    for (const auto& outcome : outcomes) {
        out.emplace_back(outcome.name, outcome.status, outcome.message);
    }
    return out;
}

// Short aliases keep each expected tuple on one line.
constexpr auto kOk = OutcomeStatus::Succeeded;
constexpr auto kFailed = OutcomeStatus::Failed;

// The two rows differ in change (A is Add, B is Update), so the operation of each outcome can be
// told apart.
TEST(SinglePackageOutcomes, EachAnswerAndModeGivesItsTexts) {
    const std::vector<ComparisonRow> rows = {
        single_package_outcomes_row(MetadataType::ApexClass, "A", RowChange::Add),
        single_package_outcomes_row(MetadataType::ApexClass, "B")};
    const auto mapped = [&](const DeployAnswer& answer, DeployMode mode) {
        return summary(map_packaged_outcomes(rows, answer, mode));
    };
    // The second field is the tests-run flag; the quick-deploy test shows that a false value there
    // withdraws the offer.
    const DeployAnswer succeeded = DeployResult{DeployResult::Succeeded{"J", true}};
    // ValidateOnly uses the conditional wording because a validation leaves the org unchanged.
    EXPECT_THAT(mapped(succeeded, DeployMode::ValidateOnly),
                ElementsAre(std::tuple("A", kOk, "Component would deploy successfully."),
                            std::tuple("B", kOk, "Component would deploy successfully.")));
    // The operation follows each row's change: A (Add) maps to OutcomeOperation::Add and B
    // (Update) to Update. The metadata type is copied from the row.
    const auto outcomes = map_packaged_outcomes(rows, succeeded, DeployMode::BestEffort);
    EXPECT_EQ(outcomes[0].message, "Component deployed successfully.");
    EXPECT_EQ(outcomes[0].operation, OutcomeOperation::Add);
    EXPECT_EQ(outcomes[1].operation, OutcomeOperation::Update);
    EXPECT_EQ(outcomes[1].metadata_type, MetadataType::ApexClass);

    // A component the answer's lists leave out never reached the org, whatever the mode; an
    // answer without lists (none known) leaves every row as it was.
    DeployResult::Succeeded without_b{"J", true};
    // `left_out` is set to a list naming only B. Row B fails while A succeeds, although the answer
    // itself is Succeeded.
    without_b.left_out = DeployComponents{{"ApexClass", "B"}};
    for (const DeployMode mode : {DeployMode::BestEffort, DeployMode::AllOrNothing}) {
        EXPECT_THAT(mapped(DeployResult{without_b}, mode),
                    ElementsAre(std::tuple("A", kOk, "Component deployed successfully."),
                                std::tuple("B", kFailed,
                                           "The Salesforce CLI left this component out of the "
                                           "deploy: the org did not get it.")));
    }
    // The left-out text names the validation, not the deploy, when the mode is ValidateOnly.
    EXPECT_THAT(mapped(DeployResult{without_b}, DeployMode::ValidateOnly),
                ElementsAre(std::tuple("A", kOk, "Component would deploy successfully."),
                            std::tuple("B", kFailed,
                                       "The Salesforce CLI left this component out of the "
                                       "validation: the org did not check it.")));
    // An empty list, as opposed to no list, means nothing was left out, so both rows keep the
    // success text.
    DeployResult::Succeeded none_left_out{"J", true};
    none_left_out.left_out = DeployComponents{};
    EXPECT_THAT(mapped(DeployResult{none_left_out}, DeployMode::BestEffort),
                ElementsAre(std::tuple("A", kOk, "Component deployed successfully."),
                            std::tuple("B", kOk, "Component deployed successfully.")));

    // A single failure entry only fails the row with the same type and name. In Best Effort the
    // other row still deployed.
    const DeployAnswer a_failed = components_failed({{"ApexClass", "A", "bad A"}});
    EXPECT_THAT(mapped(a_failed, DeployMode::BestEffort),
                ElementsAre(std::tuple("A", kFailed, "bad A"),
                            std::tuple("B", kOk, "Component deployed successfully.")));
    // All or Nothing turns every row the answer did not fail itself into the rolled-back text,
    // because nothing reached the org.
    EXPECT_THAT(
        mapped(a_failed, DeployMode::AllOrNothing),
        ElementsAre(std::tuple("A", kFailed, "bad A"),
                    std::tuple("B", kFailed,
                               "Deployment failed; no components were deployed (transaction "
                               "rolled back).")));
    // With the unattributed flag, B cannot be shown to have deployed even in Best Effort. Its
    // message is the fixed sentence, a space, then the answer's second field.
    EXPECT_THAT(
        mapped(components_failed({{"ApexClass", "A", "bad A"}}, true), DeployMode::BestEffort),
        ElementsAre(std::tuple("A", kFailed, "bad A"),
                    std::tuple("B", kFailed,
                               "Component was not checked or deployed because the "
                               "target's response included failures that could not be "
                               "matched to a specific component. row texts")));
    // Rejected carries a message and its own failure list: B gets its entry's text ("coverage"),
    // and A, which the list does not name, gets the rejection message.
    const DeployAnswer rejected =
        DeployResult{DeployResult::Rejected{"rejected", {{"ApexClass", "B", "coverage"}}}};
    EXPECT_THAT(
        mapped(rejected, DeployMode::BestEffort),
        ElementsAre(std::tuple("A", kFailed, "rejected"), std::tuple("B", kFailed, "coverage")));
    // A gateway error gives every row its text and Failed status, whatever the mode.
    const DeployAnswer error = std::unexpected(DeployGatewayError{"CLI gone"});
    EXPECT_THAT(
        mapped(error, DeployMode::ValidateOnly),
        ElementsAre(std::tuple("A", kFailed, "CLI gone"), std::tuple("B", kFailed, "CLI gone")));
}

// A failure row of the package itself ("package.xml") names no requested component. In Best
// Effort the components the answer lists among its successes are deployed all the same; the
// others keep the package-level text.
TEST(SinglePackageOutcomes, BestEffortKeepsTheComponentsTheAnswerListsAsSucceeded) {
    // In each answer below, A and B are listed as succeeded, and C is not listed.
    const std::vector<ComparisonRow> rows = {
        single_package_outcomes_row(MetadataType::ApexClass, "A"),
        single_package_outcomes_row(MetadataType::ApexClass, "B"),
        single_package_outcomes_row(MetadataType::ApexClass, "C")};
    const DeployComponents succeeded = {{"ApexClass", "A"}, {"ApexClass", "B"}};
    // Rejected takes a third field, the components the answer reports as succeeded; its failure
    // list is empty here.
    const DeployAnswer package_level = DeployResult{
        DeployResult::Rejected{"package.xml: An unexpected error occurred.", {}, succeeded}};
    const std::string unattributed =
        "Component was not checked or deployed because the target's response included "
        "failures that could not be matched to a specific component. row texts";
    EXPECT_THAT(
        summary(map_packaged_outcomes(rows, package_level, DeployMode::BestEffort)),
        ElementsAre(std::tuple("A", kOk, "Component deployed successfully."),
                    std::tuple("B", kOk, "Component deployed successfully."),
                    std::tuple("C", kFailed, "package.xml: An unexpected error occurred.")));
    // A component can appear in both lists: B is listed as succeeded but also fails with "bad B",
    // and the failure wins. C, in neither list, gets the unattributed text because the flag is
    // true.
    DeployResult::ComponentsFailed failed{
        {{"ApexClass", "B", "bad B"}}, "row texts", true, succeeded};
    EXPECT_THAT(summary(map_packaged_outcomes(rows, DeployResult{failed}, DeployMode::BestEffort)),
                ElementsAre(std::tuple("A", kOk, "Component deployed successfully."),
                            std::tuple("B", kFailed, "bad B"),
                            std::tuple("C", kFailed, unattributed)));
    // Without Best Effort nothing of a failed deploy stays in the org.
    EXPECT_THAT(
        summary(map_packaged_outcomes(rows, package_level, DeployMode::ValidateOnly)),
        ElementsAre(std::tuple("A", kFailed, "package.xml: An unexpected error occurred."),
                    std::tuple("B", kFailed, "package.xml: An unexpected error occurred."),
                    std::tuple("C", kFailed, "package.xml: An unexpected error occurred.")));
}

// Account and its two fields form one family. Svc and the Contact field belong to none of
// Account's rows, so they are unaffected.
TEST(SinglePackageOutcomes, AnObjectAndItsChildrenFailTogether) {
    const std::vector<ComparisonRow> rows = {
        single_package_outcomes_row(MetadataType::CustomObject, "Account"),
        single_package_outcomes_row(MetadataType::CustomField, "Account.Good__c"),
        single_package_outcomes_row(MetadataType::CustomField, "Account.Bad__c"),
        single_package_outcomes_row(MetadataType::ApexClass, "Svc"),
        single_package_outcomes_row(MetadataType::CustomField, "Contact.Fine__c"),
    };
    const auto mapped = [&](DeployMode mode, std::vector<ComponentFailure> failures) {
        return summary(map_packaged_outcomes(rows, components_failed(std::move(failures)), mode));
    };
    // The family text names the rejected member and then its own failure text ("no") after a
    // colon.
    const std::string rule = "Not deployed: Salesforce deploys an object and its children as one "
                             "component and rejected Account.Bad__c: no";
    // Only Account.Bad__c failed itself. Account and Account.Good__c take the family rule, and the
    // other two rows keep the Best Effort success.
    EXPECT_THAT(
        mapped(DeployMode::BestEffort, {{"CustomField", "Account.Bad__c", "no"}}),
        ElementsAre(std::tuple("Account", kFailed, rule),
                    std::tuple("Account.Good__c", kFailed, rule),
                    std::tuple("Account.Bad__c", kFailed, "no"),
                    std::tuple("Svc", kOk, "Component deployed successfully."),
                    std::tuple("Contact.Fine__c", kOk, "Component deployed successfully.")));

    // Three rejected fields: the first by name, and the count of the others.
    const std::vector<ComparisonRow> fields = {
        single_package_outcomes_row(MetadataType::CustomField, "O.Z__c"),
        single_package_outcomes_row(MetadataType::CustomField, "O.B__c"),
        single_package_outcomes_row(MetadataType::CustomField, "O.A__c"),
        single_package_outcomes_row(MetadataType::CustomObject, "O")};
    // The answer rejects Z, B and A in that order. The object row O, index 3, is failed by the
    // rule.
    const auto outcomes = map_packaged_outcomes(fields,
                                                components_failed({{"CustomField", "O.Z__c", "z"},
                                                                   {"CustomField", "O.B__c", "b"},
                                                                   {"CustomField", "O.A__c", "a"}}),
                                                DeployMode::ValidateOnly);
    // The named member is O.A__c, the smallest name, not the first in the answer. The count is 3
    // rejected minus the one named, giving "and 2 more". The message after the colon is A's own
    // text "a". ValidateOnly switches "Not deployed" to "Would not deploy".
    EXPECT_EQ(outcomes[3].message, "Would not deploy: Salesforce deploys an object and its "
                                   "children as one component and rejected O.A__c (and 2 more): a");

    // All or nothing: the rolled-back text stays, the rule applies only to rows not failed.
    const auto all = mapped(DeployMode::AllOrNothing, {{"CustomField", "Account.Bad__c", "no"}});
    // Index 0 is the Account object, which did not fail itself; in All or Nothing it keeps the
    // rolled-back text rather than the family text.
    EXPECT_EQ(std::get<2>(all[0]),
              "Deployment failed; no components were deployed (transaction rolled back).");
}

TEST(SinglePackageOutcomes, QuickDeployIsOfferedOnlyForATestedValidation) {
    // The job id has surrounding spaces that the offer trims away.
    const DeployAnswer tested = DeployResult{DeployResult::Succeeded{" J1 ", true}};
    const auto offer = quick_deploy_candidate(tested, DeployMode::ValidateOnly, "target@x");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->validated_job_id, "J1");
    // The offer's alias is the target org passed in, unchanged.
    EXPECT_EQ(offer->target_alias, "target@x");
    // Each remaining false case removes one condition: the mode is not ValidateOnly, tests were
    // not run, the id is blank after trimming, or the answer is not Succeeded.
    EXPECT_FALSE(quick_deploy_candidate(tested, DeployMode::AllOrNothing, "t"));
    EXPECT_FALSE(quick_deploy_candidate(DeployResult{DeployResult::Succeeded{"J1", false}},
                                        DeployMode::ValidateOnly, "t"));
    EXPECT_FALSE(quick_deploy_candidate(DeployResult{DeployResult::Succeeded{" ", true}},
                                        DeployMode::ValidateOnly, "t"));
    EXPECT_FALSE(quick_deploy_candidate(components_failed({{"A", "B", "c"}}),
                                        DeployMode::ValidateOnly, "t"));

    // A component the CLI left out of the validation was never checked: its row fails, and the
    // validated job, which lacks it, is no more offered than one with a failed component. An
    // answer that lists every component (nothing left out) still offers it.
    DeployResult::Succeeded without_b{"J1", true};
    without_b.left_out = DeployComponents{{"ApexClass", "B"}};
    EXPECT_FALSE(quick_deploy_candidate(DeployResult{without_b}, DeployMode::ValidateOnly, "t"));
    DeployResult::Succeeded complete{"J1", true};
    complete.left_out = DeployComponents{};
    EXPECT_TRUE(quick_deploy_candidate(DeployResult{complete}, DeployMode::ValidateOnly, "t"));
}

// Rows 0 and 2 stand for new objects whose documents could not be generated. Only row 1 is mapped,
// via a one-row subspan.
TEST(SinglePackageOutcomes, MergeKeepsRowOrder) {
    const std::vector<ComparisonRow> rows = {
        single_package_outcomes_row(MetadataType::CustomObject, "New__c"),
        single_package_outcomes_row(MetadataType::ApexClass, "A"),
        single_package_outcomes_row(MetadataType::CustomObject, "Other__c")};
    // A default Succeeded answer suffices, because Best Effort needs neither a job id nor tests.
    const auto mapped =
        map_packaged_outcomes(std::span(rows).subspan(1, 1),
                              DeployResult{DeployResult::Succeeded{}}, DeployMode::BestEffort);
    std::vector<ComponentOutcomeRow> failures = {
        {"New__c", MetadataType::CustomObject, "no nameField", OutcomeOperation::Add, kFailed},
        {"Other__c", MetadataType::CustomObject, "no nameField", OutcomeOperation::Add, kFailed}};
    // The merge walks `rows`: it takes the mapped outcome when one matches, else the next failure
    // in order. Here that is New__c, then A, then Other__c.
    const auto merged = merge_outcomes_in_row_order(rows, mapped, failures);
    EXPECT_THAT(summary(merged),
                ElementsAre(std::tuple("New__c", kFailed, "no nameField"),
                            std::tuple("A", kOk, "Component deployed successfully."),
                            std::tuple("Other__c", kFailed, "no nameField")));
    // Without the failures, rows 0 and 2 have no outcome at all, and the merge throws Abort.
    EXPECT_THROW(merge_outcomes_in_row_order(rows, mapped, {}), Abort);
}

TEST(SinglePackageOutcomes, PermissionChangesTakeTheirContainersOutcome) {
    // Admin plans two changes, Sales none, and Support one. The outcomes therefore number 3: Sales
    // yields none although it is deployed.
    PackagedPermissionDocument admin{
        {PermissionContainerKind::Profile, "Admin"},
        "System Administrator",
        "<Profile/>",
        {{PermissionSubject::field("Account", "F__c"), FieldAccess{1, 1}},
         {PermissionSubject::apex_class("Svc"), EnabledAccess{1}}}};
    PackagedPermissionDocument sales{
        {PermissionContainerKind::PermissionSet, "Sales"}, "Sales", "<PermissionSet/>", {}};
    PackagedPermissionDocument support{{PermissionContainerKind::PermissionSet, "Support"},
                                       "Support",
                                       "<PermissionSet/>",
                                       {{PermissionSubject::object("Account"), ObjectAccess{}}}};
    const std::vector<PackagedPermissionDocument> documents = {admin, sales, support};
    // The failure names the Admin profile by its API type name, so both of Admin's changes fail,
    // while Support is not named.
    const auto outcomes = permission_package_outcomes(
        documents, components_failed({{"Profile", "Admin", "bad profile"}}),
        DeployMode::BestEffort);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].container_api_name, "Admin");
    // `profile` is true for the Profile container kind and false for a permission set (index 2).
    EXPECT_TRUE(outcomes[0].profile);
    // A field subject is shown as object and field joined by a dot.
    EXPECT_EQ(outcomes[0].subject, "Account.F__c");
    EXPECT_EQ(outcomes[0].container_label, "System Administrator");
    EXPECT_EQ(outcomes[0].status, PermissionOutcomeStatus::Failed);
    // The second Admin change carries the same container failure text.
    EXPECT_EQ(outcomes[1].message, "bad profile");
    EXPECT_EQ(outcomes[2].status, PermissionOutcomeStatus::Updated);
    EXPECT_EQ(outcomes[2].message, "Permission metadata deployed successfully.");
    EXPECT_FALSE(outcomes[2].profile);
    // A validation deploys nothing, so it never says it did.
    const auto validated = permission_package_outcomes(
        documents, DeployResult{DeployResult::Succeeded{"0Af", true}}, DeployMode::ValidateOnly);
    // A successful validation still marks the change Updated, but with conditional wording.
    EXPECT_EQ(validated[2].status, PermissionOutcomeStatus::Updated);
    EXPECT_EQ(validated[2].message, "Permission metadata would deploy successfully.");

    // Only an Apex class failed, yet All or Nothing fails the Support container too.
    const auto rolled_back = permission_package_outcomes(
        documents, components_failed({{"ApexClass", "X", "x"}}), DeployMode::AllOrNothing);
    EXPECT_EQ(rolled_back[2].status, PermissionOutcomeStatus::Failed);
    // The Rejected answer's own entry for Admin ("own") is not used; every change gets the
    // rejection message.
    const auto rejected = permission_package_outcomes(
        documents, DeployResult{DeployResult::Rejected{"no", {{"Profile", "Admin", "own"}}}},
        DeployMode::ValidateOnly);
    EXPECT_EQ(rejected[0].message, "no") << "a rejection is not looked up per container";
    // With the unattributed flag in Best Effort, an unnamed container cannot be shown as deployed,
    // so it gets its own variant of the text.
    const auto unattributed = permission_package_outcomes(
        documents, components_failed({{"ApexClass", "X", "x"}}, true), DeployMode::BestEffort);
    EXPECT_EQ(unattributed[2].message,
              "Permission container was not checked or deployed because the target's response "
              "included failures that could not be matched to a specific component. row texts");
}

} // namespace
} // namespace wrenfold
