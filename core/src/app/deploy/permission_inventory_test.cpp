/*
 * Tests the target inventory phase against PermissionInventoryTarget, whose ports log each call
 * and answer with one fixed field listing and one component named after the listed type. Either
 * port can be made to fail with a chosen error kind. The cases check which objects are collected,
 * and that each field question and kind listing is made once and only when a remaining container
 * needs it. They also check that a failure removes exactly the containers depending on it, how
 * cancellation ends the phase, and the read-failure message.
 */
#include "app/deploy/permission_inventory.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using PermissionInventoryKind = PermissionReferenceKind;
using Containers = std::map<ContainerChoice, ContainerSubjects>;

ContainerChoice permission_set(std::string name) {
    return {PermissionContainerKind::PermissionSet, std::move(name)};
}
ContainerChoice profile(std::string name) {
    return {PermissionContainerKind::Profile, std::move(name)};
}

// Ports that record their calls; the listed types in `failing` fail with "listing down".
struct PermissionInventoryTarget {
    std::vector<std::string> calls;
    // Makes the field question fail with "query down".
    bool fields_fail = false;
    // Type names, as the listing port receives them, whose listing fails with "listing down".
    std::set<std::string> failing;
    // Kind of the injected errors; Cancelled makes the phase end instead of failing containers.
    ErrorKind failure_kind = ErrorKind::Operation;

    App app() {
        AppPorts ports;
        ports.text_sanitizer = testing::marking_sanitizer();
        ports.field_catalog = [this](std::string_view username,
                                     const std::set<std::string>& objects,
                                     const CancelCheck&) -> AppResult<ObjectFieldListing> {
            std::string call = "fields:" + std::string(username);
            for (const std::string& object : objects) {
                call += " " + object;
            }
            calls.push_back(call);
            if (fields_fail) {
                return std::unexpected(make_app_error(failure_kind, "query down"));
            }
            return ObjectFieldListing{{"Account"}, {{"Account", "Rating__c"}}};
        };
        ports.metadata_listing =
            [this](std::string_view type, std::string_view alias,
                   const CancelCheck&) -> AppResult<std::vector<ComponentSummary>> {
            calls.push_back("list:" + std::string(type) + "@" + std::string(alias));
            if (failing.contains(std::string(type))) {
                return std::unexpected(make_app_error(failure_kind, "listing down"));
            }
            // One component named "Listed" plus the type, so the inventory shows which listing
            // filled each kind, for example ListedCustomTab under Tab.
            return std::vector<ComponentSummary>{{"Listed" + std::string(type), "", {}}};
        };
        return App(std::move(ports));
    }
};

TEST(CollectObjectNamesOfSelection, TakesFieldObjectsAndTheObjectKinds) {
    const ContainerSubjects subjects = {
        {PermissionInventoryKind::Field, {"Account.Rating__c", "Case.Origin", "Odd"}},
        {PermissionInventoryKind::Object, {"Invoice__c"}},
        {PermissionInventoryKind::ApexClass, {"Worker"}},
        {PermissionInventoryKind::CustomMetadataType, {"Setting__mdt"}},
        {PermissionInventoryKind::CustomSetting, {"Config__c"}}};
    // Odd has no dot and is taken whole; ApexClass is not an object kind and adds nothing.
    EXPECT_EQ(collect_object_names_of_selection(subjects),
              (std::set<std::string>{"Account", "Case", "Config__c", "Invoice__c", "Odd",
                                     "Setting__mdt"}));
}

TEST(PermissionContainerInventory, AsksOnceForFieldsAndOncePerNeededKind) {
    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    PermissionInventoryTarget target;
    // Sales and Admin give Account and Invoice__c for one field question; Tab, needed twice, is
    // listed once; Support's Flow entry is empty and is not listed.
    Containers containers = {
        {permission_set("Sales"),
         {{PermissionInventoryKind::Field, {"Account.Rating__c"}},
          {PermissionInventoryKind::Tab, {"Orders"}}}},
        {profile("Admin"),
         {{PermissionInventoryKind::Object, {"Invoice__c"}},
          {PermissionInventoryKind::Tab, {"Reports"}}}},
        {profile("Support"),
         {{PermissionInventoryKind::ApexClass, {"Worker"}}, {PermissionInventoryKind::Flow, {}}}},
    };
    const auto inventory =
        list_permission_container_inventory(target.app(), *session, "tgt", containers, cancel);
    ASSERT_TRUE(inventory) << app_error_text(inventory.error());
    // The listing for Tab goes out under the type name CustomTab.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"fields:tgt@example.com Account Invoice__c",
                                                      "list:ApexClass@tgt", "list:CustomTab@tgt"}));
    EXPECT_EQ(inventory->field_answer.fields,
              (std::set<std::pair<std::string, std::string>>{{"Account", "Rating__c"}}));
    EXPECT_EQ(inventory->components_by_kind,
              (PermissionReferenceMap{{PermissionInventoryKind::ApexClass, {"ListedApexClass"}},
                                      {PermissionInventoryKind::Tab, {"ListedCustomTab"}}}));
    EXPECT_TRUE(inventory->container_failures.empty());
    EXPECT_EQ(containers.size(), 3u);
    EXPECT_EQ(cancel.asked(), 2u); // once before each listing
}

TEST(PermissionContainerInventory, AFailedListingCostsOnlyTheContainersThatNeededIt) {
    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    PermissionInventoryTarget target;
    target.fields_fail = true;
    target.failing = {"ApexClass"};
    // Fields needs the field question and Layout, Classes and Pages need ApexClass, and Tabs needs
    // only Tab.
    Containers containers = {
        {permission_set("Fields"),
         {{PermissionInventoryKind::Field, {"Account.Rating__c"}},
          {PermissionInventoryKind::Layout, {"L"}}}},
        {permission_set("Classes"), {{PermissionInventoryKind::ApexClass, {"Worker"}}}},
        {permission_set("Pages"),
         {{PermissionInventoryKind::ApexPage, {"Home"}},
          {PermissionInventoryKind::ApexClass, {"Other"}}}},
        {profile("Tabs"), {{PermissionInventoryKind::Tab, {"Orders"}}}},
    };
    const auto inventory =
        list_permission_container_inventory(target.app(), *session, "tgt", containers, cancel);
    ASSERT_TRUE(inventory);
    // Layout was needed only by the container the field question removed: never listed. Pages
    // left with ApexClass, so ApexPage is not listed either.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"fields:tgt@example.com Account",
                                                      "list:ApexClass@tgt", "list:CustomTab@tgt"}));
    // Pages is charged with the ApexClass failure rather than an ApexPage one, because it was
    // removed before ApexPage came up.
    EXPECT_EQ(inventory->container_failures,
              (std::map<ContainerChoice, std::string>{
                  {permission_set("Fields"),
                   "The target org's object fields could not be listed: <query down>"},
                  {permission_set("Classes"),
                   "The target org's ApexClass components could not be listed: <listing down>"},
                  {permission_set("Pages"),
                   "The target org's ApexClass components could not be listed: <listing down>"},
              }));
    EXPECT_EQ(containers.size(), 1u);
    EXPECT_TRUE(containers.contains(profile("Tabs")));
    // The failed question leaves the field listing empty.
    EXPECT_EQ(inventory->field_answer, ObjectFieldListing{});
}

TEST(PermissionContainerInventory, CancellationEndsThePhase) {
    const auto session = testing::org_comparison();
    Containers containers = {
        {profile("A"),
         {{PermissionInventoryKind::ApexClass, {"X"}}, {PermissionInventoryKind::Flow, {"F"}}}}};

    PermissionInventoryTarget between;
    // Lets one check pass: the ApexClass listing is made, then the check before the Flow listing
    // reports cancellation.
    testing::CountingCancel second(1);
    Containers copy = containers;
    const auto cancelled =
        list_permission_container_inventory(between.app(), *session, "tgt", copy, second);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(app_error_text(cancelled.error()), kCancelledText);
    EXPECT_EQ(between.calls, std::vector<std::string>{"list:ApexClass@tgt"});

    // A port that itself reports Cancelled ends the phase even though the check never cancels.
    PermissionInventoryTarget reported;
    reported.failing = {"ApexClass"};
    reported.failure_kind = ErrorKind::Cancelled;
    testing::CountingCancel never;
    copy = containers;
    EXPECT_EQ(list_permission_container_inventory(reported.app(), *session, "tgt", copy, never)
                  .error()
                  .kind,
              ErrorKind::Cancelled);

    PermissionInventoryTarget none;
    // With no containers there is no question and no listing, and the inventory is empty.
    Containers empty;
    const auto nothing =
        list_permission_container_inventory(none.app(), *session, "tgt", empty, never);
    EXPECT_EQ(nothing.value(), TargetPermissionInventory{});
    EXPECT_TRUE(none.calls.empty());
}

TEST(FormatDocumentReadFailure, NamesTheTypeLabelAndTheComponent) {
    // The type's singular label appears with spaces between its words, and the sanitizer marks
    // only the failure text.
    EXPECT_EQ(format_document_read_failure(
                  testing::marking_sanitizer(),
                  {*metadata_type_from_id("ExpressionSetDefinition"), "Pricing"}, "bad root"),
              "The Expression Set Definition document of Pricing could not be read: <bad root>.");
}

} // namespace
} // namespace wrenfold
