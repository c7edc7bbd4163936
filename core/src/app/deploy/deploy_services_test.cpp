/*
 * Tests the deploy services group by group with literal inputs, then checks how a cancel reaches
 * every Best Effort retry path through the one retry package. RetryScene holds a recording target,
 * an org comparison, the rows, and the first deploy's outcome and messages. RetryPath describes
 * how a retry path builds its rows and runs, and which row and outcome it is judged by.
 * retry_paths lists five such paths, and the cancel test runs each under three cancel timings,
 * answering the retry deploy with a scripted report.
 */
#include "app/deploy/deploy_services.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/deploy/context_definition_retry.h"
#include "app/deploy/permission_retries.h"
#include "app/deploy/permission_set_group_retry.h"
#include "app/deploy/unexpected_error_retries.h"
#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

// Keys differ by type or by letter case. Rows that differ only in their change still compare
// equal, because only the key parts count.
TEST(DeployServices, KeyEquality) {
    const auto first = *metadata_type_from_id("CustomApplication");
    const auto second = *metadata_type_from_id("CustomTab");
    EXPECT_TRUE(component_keys_equal(ComponentKey{first, "A"}, ComponentKey{first, "A"}));
    EXPECT_FALSE(component_keys_equal(ComponentKey{first, "A"}, ComponentKey{second, "A"}));
    EXPECT_FALSE(component_keys_equal(ComponentKey{first, "A"}, ComponentKey{first, "a"}));
    ComparisonRow left;
    left.component = RowDocument::for_key({first, "A"});
    ComparisonRow right = left;
    right.change = RowChange::Add;
    EXPECT_TRUE(component_keys_equal(left, right));
}

TEST(DeployServices, CachedLookupAsksOncePerKeyAndNotAfterAFailure) {
    // The port records each alias it is asked for and fails on its first call only.
    std::vector<std::string> asked;
    bool fail = true;
    const UserPermissionCatalogPort port =
        [&](std::string_view alias, const CancelCheck&) -> AppResult<UserPermissionCatalog> {
        asked.emplace_back(alias);
        if (fail) {
            fail = false;
            return std::unexpected(make_app_error(ErrorKind::Operation, "down"));
        }
        return UserPermissionCatalog{{"PermissionsApiEnabled"}, {}};
    };
    std::map<std::string, UserPermissionCatalog> cache;
    const NeverCancelled never;
    // The failed look-up stores nothing, so the cache stays empty and the next call asks the port
    // again.
    auto failed = merge_deploy_selection(std::string("Admin"), cache, port, "prod", never);
    EXPECT_FALSE(failed.has_value());
    EXPECT_TRUE(cache.empty());
    auto first = merge_deploy_selection(std::string("Admin"), cache, port, "prod", never);
    // "Sales" reuses the catalogue cached for "prod" by the "Admin" call. The port is therefore
    // asked twice in all: once failing and once succeeding.
    auto second = merge_deploy_selection(std::string("Sales"), cache, port, "prod", never);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->first, "Sales");
    EXPECT_EQ(second->second.field_names, std::set<std::string>{"PermissionsApiEnabled"});
    EXPECT_EQ(asked, (std::vector<std::string>{"prod", "prod"}));

    // This port echoes the objects it receives, which shows the item passing through unchanged
    // beside the listing.
    const FieldCatalogPort fields = [](std::string_view, const std::set<std::string>& objects,
                                       const CancelCheck&) -> AppResult<ObjectFieldListing> {
        return ObjectFieldListing{objects, {}};
    };
    auto listed = list_object_fields_for_deploy(7, fields, "prod", {"Account"}, never);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->first, 7);
    EXPECT_EQ(listed->second.objects, std::set<std::string>{"Account"});
}

TEST(DeployServices, Texts) {
    // Eleven names, PS10 to PS20, with none failed: the note lists ten of them, then "... and 1
    // more".
    std::set<std::string> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.insert("PS" + std::to_string(i + 10));
    }
    EXPECT_EQ(format_failed_permission_sets(eleven, {}),
              "no reference was left out; PS10, PS11, PS12, PS13, PS14, PS15, PS16, PS17, PS18, "
              "PS19, ... and 1 more deployed on its own retry in this run.");
    // With A failed, only B is listed. When the only set has failed, the fixed all-failed sentence
    // comes back.
    EXPECT_EQ(format_failed_permission_sets({"A", "B"}, {"A"}),
              "no reference was left out; B deployed on its own retry in this run.");
    EXPECT_EQ(format_failed_permission_sets({"A"}, {"A"}),
              "Every referenced Permission Set failed in this deployment.");
    EXPECT_EQ(bundle_not_reported_text(), "The record transfer did not report this bundle.");

    ComponentOutcomeRow outcome;
    // Letter case is ignored, but the whole message must match, so dropping the full stop makes it
    // fail.
    outcome.message = "an UNEXPECTED error occurred.";
    EXPECT_TRUE(is_unexpected_error_outcome(outcome));
    outcome.message = "An unexpected error occurred";
    EXPECT_FALSE(is_unexpected_error_outcome(outcome));
    EXPECT_TRUE(permission_set_retry_note(
        "Deployed. Retry of this Permission Set without the reference(s) the target named: X"));
    // The note may appear anywhere in the message, but it must match in case and in full.
    EXPECT_FALSE(permission_set_retry_note("Retry of this permission set"));
    EXPECT_EQ(print_row_status(OutcomeStatus::NotAttempted), "NotAttempted");
    EXPECT_EQ(print_row_status(OutcomeStatus::Succeeded), "Succeeded");
}

TEST(DeployServices, NamesAndValues) {
    EXPECT_EQ(split_reference_name("Account.Tier__c"),
              (std::pair<std::string, std::string>("Account", "Tier__c")));
    EXPECT_EQ(split_reference_name("Account"), std::nullopt);
    EXPECT_EQ(layout_name_of_element("Account-Main::field:Name"), "Account-Main");
    EXPECT_EQ(layout_name_of_element("Account-Main"), std::nullopt);

    // Only the boolean and string members give text; the number, the null and the missing key give
    // none.
    const auto object = nlohmann::json::parse(R"({"a":true,"b":"x","c":1,"d":null})");
    EXPECT_EQ(json_value_as_text(object, "a"), "true");
    EXPECT_EQ(json_value_as_text(object, "b"), "x");
    EXPECT_EQ(json_value_as_text(object, "c"), std::nullopt);
    EXPECT_EQ(json_value_as_text(object, "d"), std::nullopt);
    EXPECT_EQ(json_value_as_text(object, "e"), std::nullopt);

    // The first set's order puts a before b. The second set's names follow the first set's rather
    // than merging in sorted order.
    EXPECT_EQ(chain_two_name_sets(std::set<std::string>{"b", "a"}, std::nullopt),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(chain_two_name_sets(std::set<std::string>{"z"}, std::set<std::string>{"a"}),
              (std::vector<std::string>{"z", "a"}));
    EXPECT_TRUE(find_name_in_ordered_set("a", {"a"}));
    // The lookup is case-sensitive.
    EXPECT_FALSE(find_name_in_ordered_set("A", {"a"}));
    const std::map<std::string, int> map{{"b", 2}, {"a", 1}};
    EXPECT_EQ(collect_map_entries(map),
              (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}}));
}

TEST(DeployServices, ActiveVersionsAndRowCollectors) {
    data::ConstraintModelDocument model;
    // Only V2 counts: "Draft" is not active, and "active" differs in case.
    model.versions = {{"V1", "Draft", "", ""}, {"V2", "Active", "", ""}, {"V3", "active", "", ""}};
    EXPECT_EQ(collect_version_entries(model).size(), 1U);
    ComparisonRow row;
    ComponentDocument document;
    document.name = "M";
    document.metadata_type = MetadataType::ConstraintModel;
    document.text = data::write_constraint_model_document(model);
    row.component = document;
    EXPECT_TRUE(has_active_version(row));
    // Text that does not read as a constraint model gives no active version.
    row.component.modify([](ComponentDocument& d) { d.text = "<not a model"; });
    EXPECT_FALSE(has_active_version(row));

    // Each row fits just one collector. The tracking row's name has no layout element part, and
    // the element row is not tracking-only.
    ComparisonRow tracking;
    tracking.component = RowDocument::for_key({MetadataType::CustomField, "Account.Industry"});
    tracking.scope = DeployScope::TrackingOnly;
    ComparisonRow element;
    element.component = RowDocument::for_key({MetadataType::Layout, "Account-Main::field:Name"});
    const std::vector<ComparisonRow> rows = {tracking, element};
    EXPECT_EQ(tracking_only_row_names(rows), std::vector<std::string>{"Account.Industry"});
    EXPECT_EQ(layout_names_of_element_rows(rows), std::vector<std::string>{"Account-Main"});
}

TEST(DeployServices, CollectorsOverTheDeploysInputs) {
    EXPECT_EQ(expression_set_status_text("unexpected root Flow"), "unexpected root Flow");

    // The zero-count item A is dropped, and B and C keep their order.
    const std::vector<std::pair<std::string, std::size_t>> items{{"B", 2}, {"A", 0}, {"C", 1}};
    EXPECT_EQ(names_of_flagged_items(items), (std::vector<std::string>{"B", "C"}));

    struct Case {
        PermissionReferenceMap subjects;
        bool objects;
    };
    // An Apex class alone names no object. A field names its object, and the object kind counts
    // directly.
    for (const Case& c :
         {Case{{}, false}, Case{{{PermissionReferenceKind::ApexClass, {"Svc"}}}, false},
          Case{{{PermissionReferenceKind::Field, {"Account.Tier__c"}}}, true},
          Case{{{PermissionReferenceKind::Object, {"Account"}}}, true}}) {
        EXPECT_EQ(selection_has_objects(c.subjects), c.objects);
    }

    const PermissionReferenceMap references{{PermissionReferenceKind::Flow, {"B", "A"}}};
    // The copy comes back as a set, so its names are in sorted order.
    EXPECT_EQ(names_of_kind(references, PermissionReferenceKind::Flow),
              (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(names_of_kind(references, PermissionReferenceKind::Layout), std::nullopt);

    // Each report keeps its whole value, behind a copy of its name.
    const std::vector<RecordTransferReport> reports{{"Gold", true, {"ok"}}, {"Bronze", false, {}}};
    const auto keyed = outcomes_keyed_by_name(std::span<const RecordTransferReport>(reports));
    ASSERT_EQ(keyed.size(), 2u);
    EXPECT_EQ(keyed[0].first, "Gold");
    EXPECT_EQ(keyed[1].second, reports[1]);
}

// One Best Effort deploy after its package, with the rows a retry path takes up.
struct RetryScene {
    // Supplies the app, records each deploy that is sent and answers it from `answers`.
    testing::RecordingTarget target;
    std::shared_ptr<ComparisonSession> comparison = testing::org_comparison();
    std::vector<ComparisonRow> rows;
    DeployOutcome outcome;
    FailureMessages messages;

    // The first deploy is marked as deployed, because a retry path runs after it.
    RetryScene() { outcome.package_deployed = true; }

    // Keeps the outcome row, the failure message by key and the comparison row in step. The row is
    // moved last because the first two steps read it.
    void add(ComparisonRow row, std::string message, OutcomeStatus status) {
        outcome.rows.push_back(testing::outcome_of(row, message, status));
        messages[row.key()] = std::move(message);
        rows.push_back(std::move(row));
    }
    // Finds a row by name. A missing row throws, so the test fails instead of reading nothing.
    const ComponentOutcomeRow& row_of(std::string_view name) const {
        for (const ComponentOutcomeRow& row : outcome.rows) {
            if (row.name == name) {
                return row;
            }
        }
        throw std::logic_error("no such row");
    }
};

// One retry path: the rows it takes up, how it runs, the row it is judged by, and that row's
// outcome once the cancel cut the retry off while `sf` had it.
struct RetryPath {
    const char* name;
    std::function<void(RetryScene&)> build;
    std::function<void(RetryScene&, const App&, const CancelCheck&)> run;
    // The name of the row whose outcome the cut-off case checks.
    const char* row;
    OutcomeStatus cut_off_status;
    // The status and message that row should have once a cancel has cut the retry off while `sf`
    // had it.
    std::string cut_off_message;
};

std::vector<RetryPath> retry_paths() {
    const MetadataType set_type = *metadata_type_from_id("PermissionSet");
    const MetadataType group_type = *metadata_type_from_id("PermissionSetGroup");
    const MetadataType context_type = *metadata_type_from_id("ContextDefinition");
    // The expected cut-off messages carry the package's cancel text inside angle brackets.
    const std::string cut = fmt::format("<{}>", kPackageCancelledText);
    // The Region__c field row fails, so the context keeps one of its two field references,
    // Industry, and leaves Region__c out.
    const std::string context_note =
        "Kept 1 of 2 field references and 1 of 1 object mappings in this context; 1 left out: "
        "Account.Region__c.";
    // Builds one scene factory per status of the context row, so one document serves both the
    // deployed and the failed context case.
    const auto context = [context_type](OutcomeStatus status) {
        return [context_type, status](RetryScene& scene) {
            const std::string text =
                "<ContextDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                "    <contextNodeMappings>\n        <object>Account</object>\n"
                "        <contextAttrHydrationDetails>\n"
                "            <objectName>Account</objectName>\n"
                "            <queryAttribute>Industry</queryAttribute>\n"
                "        </contextAttrHydrationDetails>\n"
                "        <contextAttrHydrationDetails>\n"
                "            <objectName>Account</objectName>\n"
                "            <queryAttribute>Region__c</queryAttribute>\n"
                "        </contextAttrHydrationDetails>\n"
                "    </contextNodeMappings>\n</ContextDefinition>\n";
            scene.add(testing::deploy_row(MetadataType::CustomField, "Account.Region__c", "",
                                          RowChange::Add),
                      "Field failed.", OutcomeStatus::Failed);
            scene.add(testing::deploy_row(context_type, "Ctx", text, RowChange::Add),
                      status == OutcomeStatus::Succeeded ? "Deployed." : "Broken.", status);
        };
    };
    // Maps each row's key to its current text, which is passed as base_texts to
    // retry_context_definitions.
    const auto run_context = [](RetryScene& scene, const App& app, const CancelCheck& cancel) {
        std::map<ComponentKey, std::string> base_texts;
        for (const ComparisonRow& row : scene.rows) {
            base_texts.emplace(row.key(), row.component->text);
        }
        retry_context_definitions(app, *scene.comparison, scene.rows, scene.outcome,
                                  DeployMode::BestEffort, {}, {}, base_texts, scene.messages, {},
                                  cancel);
    };
    return {
        {"permission set refused for a user permission",
         [set_type](RetryScene& scene) {
             scene.add(testing::deploy_row(
                           set_type, "Sales",
                           "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                           "    <userPermissions>\n        <enabled>true</enabled>\n"
                           "        <name>Foo</name>\n    </userPermissions>\n"
                           "</PermissionSet>\n"),
                       "Unknown user permission: Foo", OutcomeStatus::Failed);
         },
         [](RetryScene& scene, const App& app, const CancelCheck& cancel) {
             // A fresh catalogue cache per run keeps an earlier case's look-up from answering this
             // one.
             UserPermissionCatalogCache cache;
             deploy_permission_sets_with_retry(app, *scene.comparison, scene.rows, scene.outcome,
                                               DeployMode::BestEffort, {}, scene.messages, cache,
                                               cancel);
         },
         "Sales", OutcomeStatus::Failed,
         fmt::format("{} {}: left out after the target named them: Foo.", cut,
                     kPermissionSetRetryLabel)},
        {"permission set group naming a failed permission set",
         [set_type, group_type](RetryScene& scene) {
             // FailedNew fails in the first deploy, so the group naming it fails too. The expected
             // note keeps one of the group's two sets and leaves out FailedNew.
             scene.add(testing::deploy_row(set_type, "FailedNew", "", RowChange::Add), "Bad.",
                       OutcomeStatus::Failed);
             scene.add(testing::deploy_row(group_type, "Grp",
                                           "<PermissionSetGroup "
                                           "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                                           "    <permissionSets>FailedNew</permissionSets>\n"
                                           "    <permissionSets>Held</permissionSets>\n"
                                           "</PermissionSetGroup>\n"),
                       "Missing FailedNew.", OutcomeStatus::Failed);
         },
         [](RetryScene& scene, const App& app, const CancelCheck& cancel) {
             retry_permission_set_groups(app, *scene.comparison, scene.rows, scene.outcome,
                                         DeployMode::BestEffort, std::set<std::string>{"Held"},
                                         cancel);
         },
         "Grp", OutcomeStatus::Failed,
         fmt::format("{} {}: Kept 1 of 2 permission sets in this group; 1 left out: FailedNew.",
                     cut, kPermissionSetGroupRetryLabel)},
        {"context definition that had deployed", context(OutcomeStatus::Succeeded), run_context,
         "Ctx", OutcomeStatus::Succeeded,
         fmt::format("Deployed. {}: {} {}", kContextRetryLabel, context_note, kRetryCancelledNote)},
        {"context definition that had failed", context(OutcomeStatus::Failed), run_context, "Ctx",
         OutcomeStatus::Failed, fmt::format("{}: {} {}", kContextRetryLabel, context_note, cut)},
        {"row failed with the unexpected error",
         [](RetryScene& scene) {
             scene.add(testing::deploy_row(MetadataType::ApexClass, "Svc"),
                       "An unexpected error occurred. ErrorId 1", OutcomeStatus::Failed);
         },
         [](RetryScene& scene, const App& app, const CancelCheck& cancel) {
             // The package holds every row of the scene, including the one that failed with the
             // unexpected error.
             PreparedPackage package{scene.rows, {}};
             retry_without_failed_components(app, *scene.comparison, package, scene.outcome,
                                             DeployMode::BestEffort, scene.messages, cancel);
         },
         // The marking sanitiser's ">" takes a full stop before the sentence.
         "Svc", OutcomeStatus::Failed, fmt::format("{}. {}", cut, kUnexpectedErrorRetriedTogether)},
    };
}

// Every retry of a Best Effort deploy goes through the one retry package, so each tells a cancel
// the same way: cut off once `sf` had the retry, the retried row is FAILED with the package's
// cancel text (a row that had deployed keeps that outcome and says the retry may still change
// it), and the deploy may still complete. A cancel that lands before the retry is sent, or that
// keeps its `sf` from starting, leaves every row with its first outcome and nothing that may
// still complete.
TEST(RetryPackage, ACancelCutsARetryOffOnlyOnceSfHasIt) {
    // WithSf cancels while `sf` holds the retry, BeforeTheRetry cancels before any retry is sent,
    // and BeforeSfStarts cancels just as the gateway would start `sf`.
    enum class Cancel { WithSf, BeforeTheRetry, BeforeSfStarts };
    for (const RetryPath& path : retry_paths()) {
        for (const Cancel when : {Cancel::WithSf, Cancel::BeforeTheRetry, Cancel::BeforeSfStarts}) {
            SCOPED_TRACE(fmt::format("{}, cancel {}", path.name, static_cast<int>(when)));
            RetryScene scene;
            path.build(scene);
            // The outcome rows from before the retry, which the cases that are not cut off must
            // leave unchanged.
            const std::vector<ComponentOutcomeRow> first = scene.outcome.rows;
            testing::CountingCancel cancel;
            // Cancelling before the run should stop every path before it deploys anything.
            if (when == Cancel::BeforeTheRetry) {
                cancel.cancel_from_now();
            }
            // The single-package deploy's report when the cancel lands while `sf` has the
            // package, or while the gateway is about to start it.
            scene.target.answers.push_back([&](const SinglePackageDeployRequest& request) {
                // The cancel is set inside the answer, so the retry is already under way when the
                // cancel lands.
                cancel.cancel_from_now();
                // Only WithSf reports may_still_complete. The other case carries a plain
                // cancellation message and must leave the first outcomes in place.
                const bool cut_off = when == Cancel::WithSf;
                SinglePackageReport report;
                for (const ComparisonRow& row : request.rows) {
                    report.outcomes.push_back(testing::outcome_of(
                        row,
                        cut_off ? std::string(kPackageCancelledText)
                                : "Salesforce metadata deployment was cancelled.",
                        OutcomeStatus::Failed));
                }
                report.may_still_complete = cut_off;
                return AppResult<SinglePackageReport>(std::move(report));
            });
            path.run(scene, scene.target.app(), cancel);

            // Only a cancel set before the retry keeps the recording target from seeing a deploy.
            EXPECT_EQ(scene.target.deploys.size(), when == Cancel::BeforeTheRetry ? 0u : 1u);
            // The deploy may still complete only after a cut-off.
            EXPECT_EQ(scene.outcome.may_still_complete, when == Cancel::WithSf);
            if (when == Cancel::WithSf) {
                // The path's chosen row must show the expected cut-off status and message.
                const ComponentOutcomeRow& row = scene.row_of(path.row);
                EXPECT_EQ(row.status, path.cut_off_status);
                EXPECT_EQ(row.message, path.cut_off_message);
            } else {
                // Any other timing leaves every outcome row as it was before the retry.
                EXPECT_EQ(scene.outcome.rows, first);
            }
        }
    }
}

} // namespace
} // namespace wrenfold
