/*
 * Exercises the deploy-row predicates, the two retry selectors and the result-row selectors on
 * small hand-built lists. Each test checks exactly which names a selector picks and in what order.
 */
#include "app/deploy/deploy_selectors.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;
using testing::outcome_of;

// The PermissionSet type, looked up by id. The optional is dereferenced, so the id must resolve.
// It serves as a type outside the object-folder types.
const MetadataType kGenericObjectLike = *metadata_type_from_id("PermissionSet");

// Keeps the order of the selected rows, so the expectations check order as well.
std::vector<std::string> names_of(const std::vector<ComparisonRow>& rows) {
    std::vector<std::string> names;
    for (const ComparisonRow& row : rows) {
        names.push_back(row.name());
    }
    return names;
}

TEST(DeploySelectors, DeployRowPicksFollowScopeChangeAndEdits) {
    auto records =
        deploy_row(MetadataType::CustomObject, "Rec__c", "r", RowChange::Add, DeployScope::Records);
    auto permissions_only = deploy_row(MetadataType::CustomObject, "Perm__c", "p", RowChange::Add,
                                       DeployScope::PermissionsOnly);
    auto blocked = deploy_row(MetadataType::CustomObject, "Blocked__c", "b", RowChange::Add);
    blocked.deployable = false;
    auto edited = deploy_row(MetadataType::ApexClass, "Edited", "e");
    edited.edited = true;
    // New__c and Evt__e are full-scope additions and Old__c is an update. Rec__c and Perm__c are
    // additions in other scopes, and Blocked__c is not deployable.
    const std::vector<ComparisonRow> rows{
        deploy_row(MetadataType::CustomObject, "New__c", "n", RowChange::Add),
        deploy_row(MetadataType::CustomObject, "Old__c", "o", RowChange::Update),
        records,
        permissions_only,
        blocked,
        deploy_row(MetadataType::PlatformEvent, "Evt__e", "v", RowChange::Add),
        deploy_row(kGenericObjectLike, "Set", "s", RowChange::Add),
        edited,
        deploy_row(MetadataType::ApexClass, "Svc", "svc", RowChange::Update),
        deploy_row(MetadataType::ApexClass, "Same", "same", RowChange::NoChange),
    };

    // Any scope, never a generic type, only deployable additions.
    std::vector<std::string> objects;
    for (const auto& [name, key] : new_object_rows(rows)) {
        objects.push_back(name);
        EXPECT_EQ(key.name, name);
    }
    // Rec__c and Perm__c pass despite their scope, while Old__c, Blocked__c and Set do not; the
    // map sorts by name.
    EXPECT_EQ(objects, (std::vector<std::string>{"Evt__e", "New__c", "Perm__c", "Rec__c"}));

    // The scope rule drops Rec__c and Perm__c here, and Evt__e is of another type.
    EXPECT_EQ(added_row_names_of_type(rows, MetadataType::CustomObject),
              (std::set<std::string>{"New__c"}));

    // The edited class keeps its own document: it is no phase's to rewrite.
    const auto documents = unedited_documents_of_type(rows, MetadataType::ApexClass);
    // Edited is hand-edited and Same has no change, leaving Svc with its document "svc".
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents.begin()->first.name, "Svc");
    EXPECT_EQ(documents.begin()->second, "svc");

    const FailedKeySet keys{ComponentKey{MetadataType::ApexClass, "Svc"},
                            ComponentKey{MetadataType::CustomObject, "Old__c"}};
    // collect_key_list hands back an equal set.
    EXPECT_EQ(collect_key_list(keys), keys);
}

TEST(DeploySelectors, RetryPicksNeedAFailureOfTheirOwnKind) {
    const std::string generic = "An unexpected error occurred. Please try again.";
    // Builds ApexClass updates, in FULL scope unless told otherwise.
    const auto failing = [](std::string name, DeployScope scope = DeployScope::Full) {
        return deploy_row(MetadataType::ApexClass, std::move(name), "c", RowChange::Update, scope);
    };
    const std::vector<ComparisonRow> rows{
        failing("Generic"), failing("Named"), failing("Records", DeployScope::Records),
        failing("NotAttempted"), failing("Tracked", DeployScope::TrackingOnly)};
    // Tracked has a SUCCEEDED result followed by a FAILED one. The index chains both, and the walk
    // reaches the failure.
    const std::vector<ComponentOutcomeRow> results{
        outcome_of(rows[0], generic, OutcomeStatus::Failed),
        outcome_of(rows[1], generic, OutcomeStatus::Failed),
        outcome_of(rows[2], generic, OutcomeStatus::Failed),
        outcome_of(rows[3], generic, OutcomeStatus::NotAttempted),
        outcome_of(rows[4], "Deployed.", OutcomeStatus::Succeeded),
        outcome_of(rows[4], generic, OutcomeStatus::Failed),
    };
    // The row's result message says "unexpected", but the target named a reason of its own.
    const std::map<ComponentKey, std::string> failure_texts{
        {rows[0].key(), generic}, {rows[1].key(), "Field Foo__c does not exist."},
        {rows[2].key(), generic}, {rows[3].key(), generic},
        {rows[4].key(), generic},
    };
    // Named's target text gives its own reason, Records is out of scope, and NotAttempted's result
    // never FAILED, so two rows remain.
    EXPECT_EQ(names_of(rows_failed_with_unexpected_error(rows, results, failure_texts)),
              (std::vector<std::string>{"Generic", "Tracked"}));
    // Going by result messages, Named now qualifies; Records and NotAttempted stay out for the
    // same reasons.
    EXPECT_EQ(names_of(rows_to_retry_alone(rows, results)),
              (std::vector<std::string>{"Generic", "Named", "Tracked"}));
}

TEST(DeploySelectors, AMergedLayoutAnswersForItsElementRows) {
    const std::string generic = "An unexpected error occurred.";
    const ComparisonRow layout = deploy_row(MetadataType::Layout, "Account-Layout", "l");
    const ComponentKey rating{MetadataType::Layout, "Account-Layout::field:Rating"};
    const ComponentKey contacts{MetadataType::Layout, "Account-Layout::relatedList:Contacts"};
    // The layout's lines are its two element keys, each with its own change.
    const MergedLayoutMap merged{
        {layout.key(), {{rating, RowChange::Add}, {contacts, RowChange::Update}}}};
    // The outcomes are the element rows': the layout's own key has none.
    const std::vector<ComponentOutcomeRow> results{
        make_outcome(rating, "Deployed.", RowChange::Add, OutcomeStatus::Succeeded),
        make_outcome(contacts, generic, RowChange::Update, OutcomeStatus::Failed)};
    const std::vector<ComparisonRow> rows{layout};
    // Contacts failed with the generic message, so the layout is picked for it.
    EXPECT_EQ(names_of(rows_to_retry_alone(rows, results, merged)),
              (std::vector<std::string>{"Account-Layout"}));
    // Without the map, the layout answers for its own key, which has no results.
    EXPECT_TRUE(rows_to_retry_alone(rows, results).empty());
    // The failure text is found under the failing element's key.
    EXPECT_EQ(
        names_of(rows_failed_with_unexpected_error(rows, results, {{contacts, generic}}, merged)),
        (std::vector<std::string>{"Account-Layout"}));
    // A text only for Rating does not count: Rating succeeded, and Contacts has no text.
    EXPECT_TRUE(
        rows_failed_with_unexpected_error(rows, results, {{rating, generic}}, merged).empty());
}

TEST(DeploySelectors, ResultRowPicks) {
    const auto row = [](MetadataType type, std::string name, RowChange change, OutcomeStatus status,
                        std::string message = "") {
        return make_outcome(ComponentKey{type, std::move(name)}, std::move(message), change,
                            status);
    };
    // A message that permission_set_retry_note accepts, as the pick of Late below shows.
    const std::string retried =
        "Deployed. Retry of this Permission Set without the reference(s) the target named: x.";
    const std::vector<ComponentOutcomeRow> results{
        row(MetadataType::CustomObject, "A__c", RowChange::Add, OutcomeStatus::Failed),
        row(MetadataType::PlatformEvent, "E__e", RowChange::Add, OutcomeStatus::NotAttempted),
        row(MetadataType::CustomObject, "B__c", RowChange::Update, OutcomeStatus::Failed),
        row(MetadataType::CustomObject, "C__c", RowChange::Add, OutcomeStatus::Succeeded),
        row(MetadataType::CustomField, "A__c.F__c", RowChange::Add, OutcomeStatus::Failed),
        row(MetadataType::CustomField, "NoDot", RowChange::Add, OutcomeStatus::Failed),
        row(MetadataType::CustomField, "A__c.G__c", RowChange::Update, OutcomeStatus::Failed),
        row(kGenericObjectLike, "Late", RowChange::Add, OutcomeStatus::Succeeded, retried),
        row(kGenericObjectLike, "Changed", RowChange::Update, OutcomeStatus::Succeeded, retried),
        row(kGenericObjectLike, "Plain", RowChange::Add, OutcomeStatus::Succeeded, "Deployed."),
        row(kGenericObjectLike, "Broken", RowChange::Add, OutcomeStatus::Failed, retried),
    };
    // B__c is an update and C__c succeeded. E__e counts as a PlatformEvent addition that was not
    // attempted, and Broken is not of an object-folder type.
    EXPECT_EQ(unsucceeded_object_additions(results), (std::set<std::string>{"A__c", "E__e"}));
    // Broken is the only row of this type that did not succeed.
    EXPECT_EQ(unsucceeded_names_of_type(results, kGenericObjectLike),
              (std::set<std::string_view>{"Broken"}));
    // Changed is an update, Plain lacks the note and Broken failed, leaving Late.
    EXPECT_EQ(names_deployed_on_retry(results, kGenericObjectLike),
              (std::set<std::string_view>{"Late"}));
    // NoDot cannot be split and A__c.G__c is an update, so only F__c on A__c remains.
    EXPECT_EQ(unsucceeded_field_additions(results),
              (std::set<std::pair<std::string, std::string>>{{"A__c", "F__c"}}));
}

TEST(DeploySelectors, OwnedTexts) {
    const ComponentKey a{MetadataType::ApexClass, "A"};
    const ComponentKey b{MetadataType::ApexClass, "B"};
    const std::vector<std::pair<ComponentKey, std::string_view>> pairs{{b, "bee"}, {a, "ay"}};
    // The pairs come in as b then a; the map orders them by key and owns its texts.
    EXPECT_EQ(owned_key_texts(pairs), (std::map<ComponentKey, std::string>{{a, "ay"}, {b, "bee"}}));
}

} // namespace
} // namespace wrenfold
