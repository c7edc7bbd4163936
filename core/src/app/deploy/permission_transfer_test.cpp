/*
 * Checks the permission transfer functions against recording ports. The cases cover reading a
 * field definition from property slots, splitting rows into field and other subjects, the outcome
 * order, the repository merge and the org synchronisation. PermissionTransferPorts builds an App
 * whose retrieval, merge and synchronisation lambdas append to calls and keep each request. A test
 * can therefore assert both what was sent and which ports ran, in order. The deploy phase support
 * gives the comparison sessions, rows and counting cancel checks. The marking sanitiser appears in
 * the expectations as angle brackets around sanitised text.
 */
#include "app/deploy/permission_transfer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "abort.h"
#include "app/deploy/deploy_messages.h"
#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;

// Short builders for the two container kinds, used both as selected containers and as expected map
// keys.
ContainerChoice permission_transfer_permission_set(std::string name) {
    return {PermissionContainerKind::PermissionSet, std::move(name)};
}
ContainerChoice permission_transfer_profile(std::string name) {
    return {PermissionContainerKind::Profile, std::move(name)};
}

// Every field row gets the same path and one property list whose slots each test a case of
// selected_field_of_row. Slot 0 is text (type), 1 absent (formula), 2 text (default), 3 a number
// where the reference text belongs, 4 a number beyond int32, 5 text where precision belongs, and 6
// an empty number (scale). With seven slots, the label at slot 7 is past the end.
ComparisonRow permission_transfer_field_row(std::string name,
                                            RowChange change = RowChange::Update) {
    ComparisonRow row =
        deploy_row(MetadataType::CustomField, std::move(name), "<CustomField/>", change);
    row.component.modify([](ComponentDocument& d) {
        d.path = "objects/Account/fields/F.field-meta.xml";
        d.properties = {PropertyValue::text("Number"),      PropertyValue::absent(),
                        PropertyValue::text("0"),           PropertyValue::number(7),
                        PropertyValue::number(3000000000),  PropertyValue::text("not a number"),
                        PropertyValue::number(std::nullopt)};
        d.required = true;
    });
    return row;
}

// Sets only what the ordering reads: profile flag, container name and subject. Status, message and
// labels stay default.
PermissionOutcomeRow outcome(bool is_profile, std::string container, PermissionSubject subject) {
    PermissionOutcomeRow row;
    row.profile = is_profile;
    row.container_api_name = std::move(container);
    row.permission_subject = std::move(subject);
    return row;
}

// Values of the right form pass through unchanged: slot 2's text "0" becomes the default value,
// and the name splits at its dot.
TEST(SelectedFieldOfRow, TakesOnlyValuesOfTheirExpectedForm) {
    const CustomFieldDefinition field =
        selected_field_of_row(permission_transfer_field_row("Account.Score__c"));
    EXPECT_EQ(field.object_name, "Account");
    EXPECT_EQ(field.field_name, "Score__c");
    EXPECT_EQ(field.path, "objects/Account/fields/F.field-meta.xml");
    EXPECT_EQ(field.text, "<CustomField/>");
    EXPECT_EQ(field.type, "Number");
    EXPECT_EQ(field.formula, std::nullopt);
    EXPECT_EQ(field.default_value, "0");
    EXPECT_EQ(field.reference_to, std::nullopt); // a number where a text belongs
    EXPECT_EQ(field.length, std::nullopt);       // beyond 32 bits
    EXPECT_EQ(field.precision, std::nullopt);    // a text where a number belongs
    EXPECT_EQ(field.scale, std::nullopt);        // an empty number
    EXPECT_EQ(field.label, std::nullopt);        // beyond the end of the list
    EXPECT_TRUE(field.required);
}

// The Flow row carries no subject and is dropped. The class and the custom object land in the
// subject set, and the field only in the field map.
TEST(CollectPermissionEdits, SplitsFieldsFromOtherSubjectsAndRefusesDuplicates) {
    const std::vector<ComparisonRow> rows = {permission_transfer_field_row("Account.Score__c"),
                                             deploy_row(MetadataType::ApexClass, "Worker"),
                                             deploy_row(MetadataType::Flow, "NoSubject"),
                                             deploy_row(MetadataType::CustomObject, "Invoice__c")};
    const PermissionEdits edits = collect_permission_edits(rows);
    ASSERT_EQ(edits.fields.size(), 1u);
    EXPECT_EQ(edits.fields.begin()->first, (FieldKey{"Account", "Score__c"}));
    EXPECT_EQ(edits.subjects,
              (std::set<PermissionSubject>{PermissionSubject::apex_class("Worker"),
                                           PermissionSubject::object("Invoice__c")}));
    EXPECT_EQ(find_duplicate_permission_subject(rows), std::nullopt);

    // The same field row twice: find reports its key text, while collect aborts, which the test
    // sees as an Abort exception.
    const std::vector<ComparisonRow> twice = {permission_transfer_field_row("Account.Score__c"),
                                              permission_transfer_field_row("Account.Score__c")};
    EXPECT_EQ(find_duplicate_permission_subject(twice), "Account.Score__c");
    EXPECT_THROW(collect_permission_edits(twice), Abort);
}

// Traced: "beta" sorts first even though an exact comparison puts 'S' (0x53) before 'b' (0x62),
// because lowered "beta" is less than "sales". The "Sales" rows precede "sales" on the exact
// tie-break, and profile Admin comes last. The three "Sales" rows order by subject kind and texts.
TEST(PermissionOutcomeOrder, KindWordThenNameLowerCasedThenExactThenSubject) {
    std::vector<PermissionOutcomeRow> outcomes = {
        outcome(true, "Admin", PermissionSubject::object("A")),
        outcome(false, "sales", PermissionSubject::object("A")),
        outcome(false, "Sales", PermissionSubject::tab("A")),
        outcome(false, "Sales", PermissionSubject::field("Account", "B")),
        outcome(false, "Sales", PermissionSubject::field("Account", "A")),
        outcome(false, "beta", PermissionSubject::object("Z")),
    };
    sort_permission_outcomes(outcomes);
    std::vector<std::string> order;
    for (const PermissionOutcomeRow& row : outcomes) {
        order.push_back(fmt::format("{}:{}:{}", row.profile ? "P" : "S", row.container_api_name,
                                    row.permission_subject.name));
    }
    // An upper-case letter sorts before its lower-case form once the lowered names tie.
    EXPECT_EQ(order, (std::vector<std::string>{"S:beta:Z", "S:Sales:A", "S:Sales:B", "S:Sales:A",
                                               "S:sales:A", "P:Admin:A"}));
    // The pairwise predicate agrees with the sort on its first and last rows, and is strict in
    // both directions.
    EXPECT_TRUE(permission_outcome_before(outcomes[0], outcomes[5]));
    EXPECT_FALSE(permission_outcome_before(outcomes[5], outcomes[0]));
}

// Records each port call as text in calls. The two failure fields make retrieval or
// synchronisation return that error, and the request vectors keep what merge and synchronisation
// were sent.
struct PermissionTransferPorts {
    std::vector<std::string> calls;
    std::optional<AppError> retrieval_failure;
    std::optional<AppError> sync_failure;
    std::vector<FlsSynchronizationRequest> sync_requests;
    std::vector<PermissionMergeRequest> merge_requests;

    App app() {
        AppPorts ports;
        ports.text_sanitizer = testing::marking_sanitizer();
        // Describes its endpoints as the source alias or "git" and the target path or "org", so
        // the call text shows which side was passed where.
        ports.permission_retrieval =
            [this](const WorkflowEndpoint& source, const WorkflowEndpoint& target,
                   const PermissionContainers& containers,
                   const std::set<PermissionSubject>& subjects,
                   const CancelCheck&) -> AppResult<PermissionDocumentsBySide> {
            calls.push_back(fmt::format("retrieve {} {} {} containers, {} subjects",
                                        source.is_org() ? source.as_org().alias : "git",
                                        target.is_git() ? target.as_git().path : "org",
                                        containers.size(), subjects.size()));
            if (retrieval_failure) {
                return std::unexpected(*retrieval_failure);
            }
            PermissionDocumentsBySide documents;
            // Every container gets a source document. Names starting with "New" get no repository
            // document, which lets the merge test check the created set.
            for (const ContainerChoice& container : containers) {
                documents.source[container] = "source " + container.api_name;
                if (!container.api_name.starts_with("New")) {
                    documents.target[container] = "repository " + container.api_name;
                }
            }
            return documents;
        };
        ports.permission_merge =
            [this](const PermissionMergeRequest& request) -> AppResult<PermissionDocuments> {
            calls.push_back("merge");
            merge_requests.push_back(request);
            PermissionDocuments merged;
            for (const auto& [container, text] : request.source) {
                const auto held = request.target.find(container);
                // Prefixes "merged " to the repository text when one is held, otherwise to the
                // source text, so each result shows which side it started from.
                merged[container] =
                    "merged " + (held != request.target.end() ? held->second : text);
            }
            return merged;
        };
        ports.fls_synchronization = [this](const FlsSynchronizationRequest& request,
                                           const CancelCheck&) -> AppResult<FlsSynchronizedRows> {
            calls.push_back("sync");
            sync_requests.push_back(request);
            if (sync_failure) {
                return std::unexpected(*sync_failure);
            }
            // Returned out of order, profile "Zed" before permission set "Alpha", with a message
            // only on the first row. The test can then see the sort move that row and the
            // sanitiser mark its message.
            std::vector<PermissionOutcomeRow> outcomes = {
                outcome(true, "Zed", PermissionSubject::object("A")),
                outcome(false, "Alpha", PermissionSubject::object("A"))};
            outcomes[0].message = "done";
            return FlsSynchronizedRows{std::move(outcomes)};
        };
        return App(std::move(ports));
    }
};

// Two rows give two subjects, the field and the class. Three containers are selected, and NewSet
// is one the recording repository lacks.
TEST(MergeRepositoryPermissions, RetrievesMergesAndAsksTheCancelCheckAtBothPoints) {
    const auto session = testing::org_to_repository_comparison();
    const std::vector<ComparisonRow> rows = {permission_transfer_field_row("Account.Score__c"),
                                             deploy_row(MetadataType::ApexClass, "Worker")};
    const SelectedContainers containers = std::set<ContainerChoice>{
        permission_transfer_permission_set("Sales"), permission_transfer_permission_set("NewSet"),
        permission_transfer_profile("Admin")};
    PermissionTransferPorts ports;
    testing::CountingCancel cancel;
    auto merged = merge_repository_permissions(ports.app(), *session, rows, FlsMode::Additive,
                                               containers, cancel);
    ASSERT_TRUE(merged) << app_error_text(merged.error());
    EXPECT_EQ(ports.calls,
              (std::vector<std::string>{
                  "retrieve src@example.com /repos/target 3 containers, 2 subjects", "merge"}));
    // Two asks: one before retrieval and one before the merge.
    EXPECT_EQ(cancel.asked(), 2u);
    EXPECT_EQ(merged->documents,
              (PermissionDocuments{
                  {permission_transfer_permission_set("NewSet"), "merged source NewSet"},
                  {permission_transfer_permission_set("Sales"), "merged repository Sales"},
                  {permission_transfer_profile("Admin"), "merged repository Admin"}}));
    // The one the repository held no document of is made from the source's: the commit must not
    // write it over a file.
    EXPECT_EQ(merged->created,
              std::set<ContainerChoice>{permission_transfer_permission_set("NewSet")});
    // The merge receives the mode and the same edits collect_permission_edits builds from the
    // rows.
    ASSERT_EQ(ports.merge_requests.size(), 1u);
    EXPECT_EQ(ports.merge_requests[0].mode, FlsMode::Additive);
    EXPECT_EQ(ports.merge_requests[0].selection, collect_permission_edits(rows));
    EXPECT_EQ(ports.merge_requests[0].source.at(permission_transfer_profile("Admin")),
              "source Admin");

    // Nothing to transfer, or nowhere to put it: no port is called.
    PermissionTransferPorts idle;
    EXPECT_TRUE(
        merge_repository_permissions(idle.app(), *session, rows, FlsMode::All, std::nullopt, cancel)
            ->documents.empty());
    EXPECT_TRUE(merge_repository_permissions(idle.app(), *session, rows, FlsMode::All,
                                             std::set<ContainerChoice>{}, cancel)
                    ->documents.empty());
    // A Flow row gives no subject, so the edits are empty even with containers selected.
    const std::vector<ComparisonRow> no_subjects = {deploy_row(MetadataType::Flow, "F")};
    EXPECT_TRUE(merge_repository_permissions(idle.app(), *session, no_subjects, FlsMode::All,
                                             containers, cancel)
                    ->documents.empty());
    EXPECT_TRUE(idle.calls.empty());
}

TEST(MergeRepositoryPermissions, ErrorsAndCancellationEndIt) {
    const auto session = testing::org_to_repository_comparison();
    const std::vector<ComparisonRow> rows = {deploy_row(MetadataType::ApexClass, "Worker")};
    const SelectedContainers containers =
        std::set<ContainerChoice>{permission_transfer_profile("Admin")};

    // The retrieval error comes back as it is, not wrapped.
    PermissionTransferPorts failing;
    failing.retrieval_failure = make_app_error(ErrorKind::Operation, "retrieve failed");
    testing::CountingCancel never;
    EXPECT_EQ(
        merge_repository_permissions(failing.app(), *session, rows, FlsMode::All, containers, never)
            .error(),
        make_app_error(ErrorKind::Operation, "retrieve failed"));

    // The expectations show this check passes its first ask and cancels on the second, which falls
    // between retrieval and merge.
    PermissionTransferPorts between;
    testing::CountingCancel second(1);
    EXPECT_EQ(merge_repository_permissions(between.app(), *session, rows, FlsMode::All, containers,
                                           second)
                  .error()
                  .kind,
              ErrorKind::Cancelled);
    EXPECT_EQ(between.calls.size(), 1u); // retrieved, never merged
}

// Score__c succeeds, Failed__c fails, Same__c has no change and no package outcome, and Worker is
// both unchanged and deployed. The request should carry Same__c, Worker once, and Score__c.
TEST(SynchronizePermissionsAfterPackage, SendsUnchangedThenDeployedSubjectsOnce) {
    const auto session = testing::org_comparison();
    const std::vector<ComparisonRow> rows = {
        permission_transfer_field_row("Account.Score__c"),
        permission_transfer_field_row("Account.Failed__c"),
        permission_transfer_field_row("Account.Same__c", RowChange::NoChange),
        deploy_row(MetadataType::ApexClass, "Worker")};
    const std::vector<ComponentOutcomeRow> package = {
        {"Account.Score__c", MetadataType::CustomField, "", OutcomeOperation::Update,
         OutcomeStatus::Succeeded},
        {"Account.Failed__c", MetadataType::CustomField, "", OutcomeOperation::Update,
         OutcomeStatus::Failed},
        {"Worker", MetadataType::ApexClass, "", OutcomeOperation::Update,
         OutcomeStatus::Succeeded}};
    const std::vector<PermissionSubject> unchanged = {
        PermissionSubject::field("Account", "Same__c"), PermissionSubject::apex_class("Worker")};
    const SelectedContainers containers =
        std::set<ContainerChoice>{permission_transfer_profile("Admin")};
    PermissionTransferPorts ports;
    testing::CountingCancel never;
    auto synchronized = synchronize_permissions_after_package(
        ports.app(), *session, package, rows, unchanged, FlsMode::All, containers, never);
    ASSERT_TRUE(synchronized);
    ASSERT_EQ(ports.sync_requests.size(), 1u);
    const FlsSynchronizationRequest& request = ports.sync_requests[0];
    // Both orgs as the comparison reached them, never by an alias that may have moved since.
    EXPECT_EQ(request.source, WorkflowEndpoint::org(session->source_username));
    EXPECT_EQ(request.target, session->target);
    EXPECT_FALSE(session->target_username.empty());
    EXPECT_EQ(request.target_username, session->target_username);
    EXPECT_EQ(request.mode, FlsMode::All);
    EXPECT_EQ(request.containers, containers);
    // Field keys are gathered from the request's map in its iteration order.
    std::vector<FieldKey> fields;
    for (const auto& [key, definition] : request.edits.fields) {
        fields.push_back(key);
    }
    // The unchanged field still travels; the field whose deploy failed does not.
    EXPECT_EQ(fields, (std::vector<FieldKey>{{"Account", "Same__c"}, {"Account", "Score__c"}}));
    EXPECT_EQ(request.edits.subjects,
              std::set<PermissionSubject>{PermissionSubject::apex_class("Worker")});
    EXPECT_EQ(synchronized->note, std::nullopt);
    ASSERT_EQ(synchronized->outcomes.size(), 2u);
    EXPECT_EQ(synchronized->outcomes[0].container_api_name, "Alpha"); // sorted
    EXPECT_EQ(synchronized->outcomes[1].message, "<done>");           // sanitised

    // No subject left, or no transfer asked for: the port is not called.
    PermissionTransferPorts idle;
    EXPECT_TRUE(synchronize_permissions_after_package(idle.app(), *session, {}, rows, {},
                                                      FlsMode::All, containers, never)
                    ->outcomes.empty());
    EXPECT_TRUE(synchronize_permissions_after_package(idle.app(), *session, package, rows,
                                                      unchanged, FlsMode::None, containers, never)
                    ->outcomes.empty());
    EXPECT_TRUE(idle.calls.empty());
}

// All three rows succeed, so three subjects travel to two containers. The failing synchronisation
// turns them into six NOT_ATTEMPTED rows.
TEST(SynchronizePermissionsAfterPackage, AFailureGivesSortedNotAttemptedOutcomesAndOneNote) {
    const auto session = testing::org_comparison();
    const std::vector<ComparisonRow> rows = {permission_transfer_field_row("Account.Score__c"),
                                             deploy_row(MetadataType::ApexClass, "Worker"),
                                             deploy_row(MetadataType::CustomObject, "Invoice__c")};
    std::vector<ComponentOutcomeRow> package;
    for (const ComparisonRow& row : rows) {
        package.push_back(make_outcome(row.key(), "", row.change, OutcomeStatus::Succeeded));
    }
    const SelectedContainers containers = std::set<ContainerChoice>{
        permission_transfer_profile("Admin"), permission_transfer_permission_set("Sales")};
    PermissionTransferPorts ports;
    // Any error other than a cancel gives the failure note. The error's message text is carried
    // into that note.
    ports.sync_failure = make_app_error(ErrorKind::Operation, "retrieve failed");
    // The container screen offered Admin under its label.
    session->remember_container_labels({{permission_transfer_profile("Admin"), "System Admin"}});
    testing::CountingCancel never;
    auto synchronized = synchronize_permissions_after_package(
        ports.app(), *session, package, rows, {}, FlsMode::Additive, containers, never);
    ASSERT_TRUE(synchronized);
    EXPECT_EQ(synchronized->note, "<Permission transfer failed: retrieve failed>");
    ASSERT_EQ(synchronized->outcomes.size(), 6u);
    std::vector<std::string> order;
    for (const PermissionOutcomeRow& row : synchronized->outcomes) {
        EXPECT_EQ(row.status, PermissionOutcomeStatus::NotAttempted);
        EXPECT_EQ(row.message, "<Permission transfer was not attempted because the container "
                               "inventory failed.>");
        // Admin shows its remembered label; Sales has none, and the expectation is its API name.
        EXPECT_EQ(row.container_label, row.profile ? "System Admin" : "Sales");
        order.push_back(row.container_api_name + ":" + row.subject);
    }
    // Permission set Sales comes before profile Admin whatever order the containers were walked
    // in, and within each container the subjects follow the sort's subject order.
    EXPECT_EQ(order, (std::vector<std::string>{"Sales:Account.Score__c", "Sales:Invoice__c",
                                               "Sales:Worker", "Admin:Account.Score__c",
                                               "Admin:Invoice__c", "Admin:Worker"}));

    // Without selected containers only the note is left.
    auto without = synchronize_permissions_after_package(ports.app(), *session, package, rows, {},
                                                         FlsMode::Additive, std::nullopt, never);
    EXPECT_TRUE(without->outcomes.empty());
    EXPECT_TRUE(without->note.has_value());
    // A cancellation is told the same way, without a note: the package is in the target.
    ports.sync_failure = make_app_error(ErrorKind::Cancelled, "stopped");
    auto cancelled = synchronize_permissions_after_package(ports.app(), *session, package, rows, {},
                                                           FlsMode::Additive, containers, never);
    ASSERT_TRUE(cancelled);
    // A cancel gives no note, and the messages switch to the cancelled-before-batch text.
    EXPECT_EQ(cancelled->note, std::nullopt);
    ASSERT_EQ(cancelled->outcomes.size(), 6u);
    for (const PermissionOutcomeRow& row : cancelled->outcomes) {
        EXPECT_EQ(row.status, PermissionOutcomeStatus::NotAttempted);
        EXPECT_EQ(row.message, "<Not attempted because permission deployment was cancelled before "
                               "this batch started.>");
    }
}

} // namespace
} // namespace wrenfold
