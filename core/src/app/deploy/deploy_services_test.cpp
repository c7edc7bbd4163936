#include "app/deploy/deploy_services.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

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
    auto failed = merge_deploy_selection(std::string("Admin"), cache, port, "prod", never);
    EXPECT_FALSE(failed.has_value());
    EXPECT_TRUE(cache.empty());
    auto first = merge_deploy_selection(std::string("Admin"), cache, port, "prod", never);
    auto second = merge_deploy_selection(std::string("Sales"), cache, port, "prod", never);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->first, "Sales");
    EXPECT_EQ(second->second.field_names, std::set<std::string>{"PermissionsApiEnabled"});
    EXPECT_EQ(asked, (std::vector<std::string>{"prod", "prod"}));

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
    std::set<std::string> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.insert("PS" + std::to_string(i + 10));
    }
    EXPECT_EQ(format_failed_permission_sets(eleven, {}),
              "no reference was left out; PS10, PS11, PS12, PS13, PS14, PS15, PS16, PS17, PS18, "
              "PS19, ... and 1 more deployed on its own retry in this run.");
    EXPECT_EQ(format_failed_permission_sets({"A", "B"}, {"A"}),
              "no reference was left out; B deployed on its own retry in this run.");
    EXPECT_EQ(format_failed_permission_sets({"A"}, {"A"}),
              "Every referenced Permission Set failed in this deployment.");
    EXPECT_EQ(bundle_not_reported_text(), "The record transfer did not report this bundle.");

    ComponentOutcomeRow outcome;
    outcome.message = "an UNEXPECTED error occurred.";
    EXPECT_TRUE(is_unexpected_error_outcome(outcome));
    outcome.message = "An unexpected error occurred";
    EXPECT_FALSE(is_unexpected_error_outcome(outcome));
    EXPECT_TRUE(permission_set_retry_note(
        "Deployed. Retry of this Permission Set without the reference(s) the target named: X"));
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

    const auto object = nlohmann::json::parse(R"({"a":true,"b":"x","c":1,"d":null})");
    EXPECT_EQ(json_value_as_text(object, "a"), "true");
    EXPECT_EQ(json_value_as_text(object, "b"), "x");
    EXPECT_EQ(json_value_as_text(object, "c"), std::nullopt);
    EXPECT_EQ(json_value_as_text(object, "d"), std::nullopt);
    EXPECT_EQ(json_value_as_text(object, "e"), std::nullopt);

    EXPECT_EQ(chain_two_name_sets(std::set<std::string>{"b", "a"}, std::nullopt),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(chain_two_name_sets(std::set<std::string>{"z"}, std::set<std::string>{"a"}),
              (std::vector<std::string>{"z", "a"}));
    EXPECT_TRUE(find_name_in_ordered_set("a", {"a"}));
    EXPECT_FALSE(find_name_in_ordered_set("A", {"a"}));
    const std::map<std::string, int> map{{"b", 2}, {"a", 1}};
    EXPECT_EQ(collect_map_entries(map),
              (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}}));
}

TEST(DeployServices, ActiveVersionsAndRowCollectors) {
    data::ConstraintModelDocument model;
    model.versions = {{"V1", "Draft", "", ""}, {"V2", "Active", "", ""}, {"V3", "active", "", ""}};
    EXPECT_EQ(collect_version_entries(model).size(), 1U);
    ComparisonRow row;
    ComponentDocument document;
    document.name = "M";
    document.metadata_type = MetadataType::ConstraintModel;
    document.text = data::write_constraint_model_document(model);
    row.component = document;
    EXPECT_TRUE(has_active_version(row));
    row.component.modify([](ComponentDocument& d) { d.text = "<not a model"; });
    EXPECT_FALSE(has_active_version(row));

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

    const std::vector<std::pair<std::string, std::size_t>> items{{"B", 2}, {"A", 0}, {"C", 1}};
    EXPECT_EQ(names_of_flagged_items(items), (std::vector<std::string>{"B", "C"}));

    struct Case {
        PermissionReferenceMap subjects;
        bool objects;
    };
    for (const Case& c :
         {Case{{}, false}, Case{{{PermissionReferenceKind::ApexClass, {"Svc"}}}, false},
          Case{{{PermissionReferenceKind::Field, {"Account.Tier__c"}}}, true},
          Case{{{PermissionReferenceKind::Object, {"Account"}}}, true}}) {
        EXPECT_EQ(selection_has_objects(c.subjects), c.objects);
    }

    const PermissionReferenceMap references{{PermissionReferenceKind::Flow, {"B", "A"}}};
    EXPECT_EQ(names_of_kind(references, PermissionReferenceKind::Flow),
              (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(names_of_kind(references, PermissionReferenceKind::Layout), std::nullopt);

    const std::vector<RecordTransferReport> reports{{"Gold", true, {"ok"}}, {"Bronze", false, {}}};
    const auto keyed = outcomes_keyed_by_name(std::span<const RecordTransferReport>(reports));
    ASSERT_EQ(keyed.size(), 2u);
    EXPECT_EQ(keyed[0].first, "Gold");
    EXPECT_EQ(keyed[1].second, reports[1]);
}

} // namespace
} // namespace wrenfold
