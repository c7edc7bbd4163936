/*
 * Checks the deploy reference computations against small hand-built row sets and maps made with
 * the deploy_row fixture. Each test pins one rule. Together they cover which rows count as brought
 * and under which kinds, and how each reference kind is judged missing. They also cover that kinds
 * with nothing missing are dropped, which inventory kinds are requested and how field names split.
 * The rest cover which containers are selected and which user permissions are left out.
 * FindMissingReferences runs a labelled table in which each case becomes its own single-name
 * reference map, so a failure names its case.
 */
#include "app/deploy/permission_references.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using PermissionReferencesKind = PermissionReferenceKind;
using testing::deploy_row;

// Used for types reached only by id; it assumes the id is one metadata_type_from_id knows.
MetadataType type_of(std::string_view id) {
    return *metadata_type_from_id(id);
}

// The rows cover every exclusion: the TrackingOnly field, the NoChange class, the undeployable
// flow, and the ApexTrigger, whose type is not in the deployed-kinds table. Only the first six
// rows contribute.
TEST(CollectDeployedReferences, CountsOnlyFullChangedDeployableRowsUnderEveryKindTheyFeed) {
    ComparisonRow tracking = deploy_row(MetadataType::CustomField, "Account.Tracked__c", "",
                                        RowChange::Update, DeployScope::TrackingOnly);
    ComparisonRow unchanged = deploy_row(MetadataType::ApexClass, "Same", "", RowChange::NoChange);
    ComparisonRow blocked = deploy_row(MetadataType::Flow, "Blocked");
    blocked.deployable = false;
    const std::vector<ComparisonRow> rows = {
        deploy_row(MetadataType::CustomField, "Account.Rating__c"),
        deploy_row(MetadataType::CustomObject, "Invoice__c", "", RowChange::Add),
        deploy_row(MetadataType::CustomMetadataType, "Setting__mdt"),
        deploy_row(MetadataType::PlatformEvent, "Order__e"),
        deploy_row(type_of("CustomTab"), "Invoice__c"),
        deploy_row(type_of("CustomPermission"), "Approve"),
        deploy_row(MetadataType::ApexTrigger, "OnInvoice"),
        tracking,
        unchanged,
        blocked,
    };
    // Invoice__c appears under both Object and CustomSetting, and Setting__mdt under both Object
    // and CustomMetadataType, because those table rows carry two kinds; the platform event
    // Order__e feeds Object only.
    EXPECT_EQ(collect_deployed_references(rows),
              (PermissionReferenceMap{
                  {PermissionReferencesKind::Field, {"Account.Rating__c"}},
                  {PermissionReferencesKind::Object, {"Invoice__c", "Order__e", "Setting__mdt"}},
                  {PermissionReferencesKind::Tab, {"Invoice__c"}},
                  {PermissionReferencesKind::CustomPermission, {"Approve"}},
                  {PermissionReferencesKind::CustomMetadataType, {"Setting__mdt"}},
                  {PermissionReferencesKind::CustomSetting, {"Invoice__c"}},
              }));
}

// One table entry: a label printed on failure, the kind and name of a single reference, and
// whether that reference should come back as missing.
struct MissingCase {
    const char* label;
    PermissionReferencesKind kind;
    std::string name;
    bool missing;
};

TEST(FindMissingReferences, DecidesEachReferenceByKind) {
    // NewWorker and Account.New__c are brought by the deploy, so they count as present whatever
    // the inventory or catalogue says.
    const PermissionReferenceMap deployed = {{PermissionReferencesKind::ApexClass, {"NewWorker"}},
                                             {PermissionReferencesKind::Field, {"Account.New__c"}}};
    // Flow, Application and CustomPermission are listed but empty, so any plain name of those
    // kinds is missing. ApexPage has no entry, so its references are kept.
    const PermissionReferenceMap inventory = {
        {PermissionReferencesKind::ApexClass, {"Worker"}},
        {PermissionReferencesKind::Layout, {"Account-Account Layout"}},
        {PermissionReferencesKind::Flow, {}},
        {PermissionReferencesKind::Application, {}},
        {PermissionReferencesKind::CustomPermission, {}}};
    // The catalogue knows only Account and its field Rating__c; Account.New__c is covered by the
    // deploy instead.
    ObjectFieldListing catalogue;
    catalogue.objects = {"Account"};
    catalogue.fields = {{"Account", "Rating__c"}};
    const MissingCase cases[] = {
        {"listed class", PermissionReferencesKind::ApexClass, "Worker", false},
        {"class the deploy brings", PermissionReferencesKind::ApexClass, "NewWorker", false},
        {"unlisted class", PermissionReferencesKind::ApexClass, "Gone", true},
        {"kind never listed", PermissionReferencesKind::ApexPage, "Home", false},
        {"namespaced layout", PermissionReferencesKind::Layout, "Account-ns__Layout", false},
        {"unlisted layout", PermissionReferencesKind::Layout, "Account-Other", true},
        {"namespaced flow", PermissionReferencesKind::Flow, "ns__Run", false},
        {"plain flow", PermissionReferencesKind::Flow, "Run", true},
        {"namespaced application", PermissionReferencesKind::Application, "ns__App", false},
        {"namespaced custom permission", PermissionReferencesKind::CustomPermission, "ns__Approve",
         false},
        {"field in another letter case", PermissionReferencesKind::Field, "ACCOUNT.rating__C",
         false},
        {"field the deploy brings", PermissionReferencesKind::Field, "Account.New__c", false},
        {"field the target lacks", PermissionReferencesKind::Field, "Account.Gone__c", true},
        {"field of an object that is no identifier", PermissionReferencesKind::Field,
         "Odd Name.Field__c", false},
        {"field of a hyphenated object", PermissionReferencesKind::Field, "Odd-Name.Field__c",
         false},
        {"field without a full stop", PermissionReferencesKind::Field, "Rating__c", false},
        {"object the target has", PermissionReferencesKind::Object, "account", false},
        {"object the target lacks", PermissionReferencesKind::Object, "Invoice__c", true},
        {"custom setting the target lacks", PermissionReferencesKind::CustomSetting, "Config__c",
         true},
        {"custom metadata type that is no identifier", PermissionReferencesKind::CustomMetadataType,
         "x-y", false},
    };
    for (const MissingCase& c : cases) {
        const PermissionReferenceMap references = {{c.kind, {c.name}}};
        // A missing case expects its whole single-entry map back. A kept case expects an empty
        // map, because kinds without missing names are dropped.
        const PermissionReferenceMap expected = c.missing ? references : PermissionReferenceMap{};
        EXPECT_EQ(find_missing_references(references, deployed, inventory, catalogue), expected)
            << c.label;
    }
}

// Tab "Orders" is listed, ApexClass is listed empty and Account.Rating__c is among the catalogue
// fields, so only Gone__c and Worker should come back.
TEST(FindMissingReferences, KeepsOnlyKindsWithMissingNames) {
    ObjectFieldListing catalogue;
    catalogue.fields = {{"Account", "Rating__c"}};
    const PermissionReferenceMap references = {
        {PermissionReferencesKind::Field, {"Account.Gone__c", "Account.Rating__c"}},
        {PermissionReferencesKind::Tab, {"Orders"}},
        {PermissionReferencesKind::ApexClass, {"Worker"}}};
    const PermissionReferenceMap inventory = {{PermissionReferencesKind::Tab, {"Orders"}},
                                              {PermissionReferencesKind::ApexClass, {}}};
    EXPECT_EQ(find_missing_references(references, {}, inventory, catalogue),
              (PermissionReferenceMap{{PermissionReferencesKind::Field, {"Account.Gone__c"}},
                                      {PermissionReferencesKind::ApexClass, {"Worker"}}}));
    // An empty reference map yields an empty result whatever the inventory holds.
    EXPECT_TRUE(find_missing_references({}, {}, inventory, catalogue).empty());
}

TEST(ReferencedInventoryKinds, ListsOnlyTheListedKindsSomeContainerUses) {
    const std::map<ContainerChoice, PermissionReferenceMap> containers = {
        {{PermissionContainerKind::PermissionSet, "Sales"},
         {{PermissionReferencesKind::Field, {"Account.Rating__c"}},
          {PermissionReferencesKind::Flow, {"Run"}},
          {PermissionReferencesKind::Tab, {}}}},
        {{PermissionContainerKind::Profile, "Admin"},
         {{PermissionReferencesKind::Object, {"Account"}},
          {PermissionReferencesKind::ApexClass, {"Worker"}}}},
    };
    // ApexClass and Flow come out in kInventoryKinds order, not container order. Field and Object
    // are catalogue kinds and never appear, and the empty Tab set does not count.
    EXPECT_EQ(referenced_inventory_kinds(containers),
              (std::vector<PermissionReferencesKind>{PermissionReferencesKind::ApexClass,
                                                     PermissionReferencesKind::Flow}));
    const std::map<ContainerChoice, PermissionReferenceMap> objects_only = {
        {{PermissionContainerKind::Profile, "Admin"},
         {{PermissionReferencesKind::Object, {"Account"}},
          {PermissionReferencesKind::CustomSetting, {"Config__c"}}}}};
    // Object and CustomSetting are answered by the catalogue, so a container that uses only them
    // needs no listing.
    EXPECT_TRUE(referenced_inventory_kinds(objects_only).empty());
}

TEST(CollectDeployedObjectsAndFields, SplitsFieldsAtTheFirstFullStop) {
    const std::vector<ComparisonRow> rows = {
        deploy_row(MetadataType::CustomObject, "Invoice__c", "", RowChange::Add),
        deploy_row(MetadataType::PlatformEvent, "Order__e"),
        deploy_row(MetadataType::CustomField, "Invoice__c.Total__c"),
        deploy_row(MetadataType::CustomField, "NoDot"),
        deploy_row(MetadataType::CustomField, "Account.Tracked__c", "", RowChange::Update,
                   DeployScope::TrackingOnly),
        deploy_row(MetadataType::ApexClass, "Worker"),
    };
    const DeployedObjectsAndFields deployed = collect_deployed_objects_and_fields(rows);
    // The ApexClass row and the TrackingOnly field are ignored, and "NoDot" is skipped because it
    // has no full stop.
    EXPECT_EQ(deployed.objects, (std::set<std::string>{"Invoice__c", "Order__e"}));
    EXPECT_EQ(deployed.fields,
              (std::set<std::pair<std::string, std::string>>{{"Invoice__c", "Total__c"}}));
}

TEST(SelectedPermissionContainerNames, TakesSelectedChangedContainersPermissionSetsFirst) {
    const MetadataType permission_set = type_of("PermissionSet");
    const MetadataType profile = type_of("Profile");
    // Blocked is selected and changed but undeployable, so it must stay out.
    ComparisonRow blocked = deploy_row(permission_set, "Blocked");
    blocked.deployable = false;
    // Admin qualifies with full scope. Same is unchanged, Grants has PermissionsOnly scope and
    // Unselected is kept out of the selection below. That leaves Sales (TrackingOnly) and Admin.
    const std::vector<ComparisonRow> rows = {
        deploy_row(profile, "Admin"),
        deploy_row(profile, "Same", "", RowChange::NoChange),
        deploy_row(permission_set, "Sales", "", RowChange::Add, DeployScope::TrackingOnly),
        deploy_row(permission_set, "Grants", "", RowChange::Update, DeployScope::PermissionsOnly),
        deploy_row(permission_set, "Unselected"),
        blocked,
    };
    std::set<ComponentKey> selected;
    for (const ComparisonRow& row : rows) {
        if (row.name() != "Unselected") {
            selected.insert(row.key());
        }
    }
    // The expected set lists the permission set before the profile.
    EXPECT_EQ(selected_permission_container_names(rows, selected),
              (std::set<ContainerChoice>{{PermissionContainerKind::PermissionSet, "Sales"},
                                         {PermissionContainerKind::Profile, "Admin"}}));
}

TEST(UserPermissionsToLeaveOut, LeavesOutOnlyWhatTheSourceReportsAndTheTargetLacks) {
    const std::set<std::string> source = {"PermissionsApiEnabled", "PermissionsNewFeature",
                                          "PermissionsEditTask"};
    const std::set<std::string> target = {"PermissionsApiEnabled", "PermissionsEditTask"};
    // ApiEnabled is in both orgs and Unknown in neither, so only NewFeature, which the source
    // reports and the target lacks, is left out; bare names are matched against the fields with
    // the Permissions prefix.
    EXPECT_EQ(
        user_permissions_to_leave_out({"ApiEnabled", "NewFeature", "Unknown"}, source, target),
        (std::set<std::string>{"NewFeature"}));
    EXPECT_TRUE(user_permissions_to_leave_out({"ApiEnabled"}, source, target).empty());
}

} // namespace
} // namespace wrenfold
