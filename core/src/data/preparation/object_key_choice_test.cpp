/*
 * Table tests for choose_object_key and shared_external_id_field over descriptions built in
 * memory. Each case names the rule expected to win, covering the order of the rules, the
 * registry's natural-key kinds, the byte-order choice among shared fields, and the type and length
 * limits on a field that can be shared.
 */
#include "data/preparation/object_key_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold {
namespace {

// The defaults describe a field that qualifies: custom, external ID, "string", length 255. Cases
// switch off one property at a time.
SObjectField key_choice_field(std::string name, bool custom = true, bool external_id = true,
                              std::string type = "string", std::int64_t length = 255) {
    SObjectField field;
    field.name = std::move(name);
    field.custom = custom;
    field.external_id = external_id;
    field.type = std::move(type);
    field.length = length;
    return field;
}

// Each field goes into both field_order and the fields map. The choice follows the map's byte
// order, not the order given here.
SObjectDescription key_choice_describe(std::string object, std::vector<SObjectField> fields) {
    SObjectDescription description;
    description.name = std::move(object);
    for (auto& field : fields) {
        description.field_order.push_back(field.name);
        description.fields.emplace(field.name, std::move(field));
    }
    return description;
}

struct KeyChoiceCase {
    const char* title;
    SObjectDescription source;
    SObjectDescription target;
    ObjectKeyChoice expected;
};

// ProductSpecificationType and ProductSellingModelOption resolve to the natural key even when the
// own field or a shared field exists, and the target alone naming such a kind is enough.
// "tarnwickExternalId__c", with a lower-case first letter, is not the own field and is chosen as a
// foreign field. A standard field (custom false) or one that is external ID on only one side is
// never shared.
TEST(ObjectKeyChoiceTest, FirstMatchingRuleDecides) {
    const auto own = key_choice_field("TarnwickExternalId__c");
    const std::vector<KeyChoiceCase> cases = {
        {"only the target has the own field",
         key_choice_describe("Product2", {}),
         key_choice_describe("Product2", {own}),
         {ObjectKeyKind::OwnField, "TarnwickExternalId__c"}},
        {"only the source has the own field",
         key_choice_describe("Product2", {own}),
         key_choice_describe("Product2", {}),
         {ObjectKeyKind::OwnField, "TarnwickExternalId__c"}},
        {"a natural-key list kind ignores every field",
         key_choice_describe("ProductSpecificationType", {own}),
         key_choice_describe("ProductSpecificationType", {own}),
         {ObjectKeyKind::NaturalKey, {}}},
        {"selling model options are matched by their natural key",
         key_choice_describe("ProductSellingModelOption", {key_choice_field("Code__c")}),
         key_choice_describe("ProductSellingModelOption", {key_choice_field("Code__c")}),
         {ObjectKeyKind::NaturalKey, {}}},
        {"the target's name alone names a natural-key kind",
         key_choice_describe("Product2", {}),
         key_choice_describe("ProductSellingModelOption", {own}),
         {ObjectKeyKind::NaturalKey, {}}},
        {"the smallest shared field in byte order",
         key_choice_describe("Product2",
                             {key_choice_field("Code__c"), key_choice_field("Alpha__c")}),
         key_choice_describe("Product2",
                             {key_choice_field("Alpha__c"), key_choice_field("Code__c")}),
         {ObjectKeyKind::ForeignField, "Alpha__c"}},
        {"the own field in another letter case is a foreign field",
         key_choice_describe("Product2", {key_choice_field("tarnwickExternalId__c")}),
         key_choice_describe("Product2", {key_choice_field("tarnwickExternalId__c")}),
         {ObjectKeyKind::ForeignField, "tarnwickExternalId__c"}},
        {"a standard external ID is never shared",
         key_choice_describe("Product2", {key_choice_field("StockKeepingUnit", false)}),
         key_choice_describe("Product2", {key_choice_field("StockKeepingUnit", false)}),
         {ObjectKeyKind::NaturalKey, {}}},
        {"an external ID on one side only is not shared",
         key_choice_describe("Product2", {key_choice_field("Code__c")}),
         key_choice_describe("Product2", {key_choice_field("Code__c", true, false)}),
         {ObjectKeyKind::NaturalKey, {}}},
        {"no field at all",
         key_choice_describe("Product2", {}),
         key_choice_describe("Product2", {}),
         {ObjectKeyKind::NaturalKey, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_object_key(c.source, c.target), c.expected) << c.title;
    }
}

// The length limit of 18 is inclusive and is checked in both orgs; a non-"string" type on either
// side rules the field out.
TEST(ObjectKeyChoiceTest, OnlyTextFieldsLongEnoughForAKeyAreShared) {
    struct KeyChoiceFieldCase {
        const char* title;
        SObjectField source;
        SObjectField target;
        bool shared;
    };
    const std::vector<KeyChoiceFieldCase> cases = {
        {"text of 18 on both sides", key_choice_field("Key__c", true, true, "string", 18),
         key_choice_field("Key__c", true, true, "string", 18), true},
        {"a numeric external ID", key_choice_field("Num__c", true, true, "double", 18),
         key_choice_field("Num__c", true, true, "double", 18), false},
        {"numeric in the target only", key_choice_field("Num__c"),
         key_choice_field("Num__c", true, true, "int", 18), false},
        {"text too short in the source", key_choice_field("Key__c", true, true, "string", 17),
         key_choice_field("Key__c"), false},
        {"text too short in the target", key_choice_field("Key__c"),
         key_choice_field("Key__c", true, true, "string", 10), false},
    };
    for (const auto& c : cases) {
        const auto source = key_choice_describe("Product2", {c.source});
        const auto target = key_choice_describe("Product2", {c.target});
        EXPECT_EQ(shared_external_id_field(source, target).has_value(), c.shared) << c.title;
    }
}

// Alpha__c sorts first but is a double, so the search moves on to Beta__c, and choose_object_key
// returns Beta__c as the foreign field.
TEST(ObjectKeyChoiceTest, AnUnfitFieldGivesWayToTheNextSharedOne) {
    const auto source =
        key_choice_describe("Product2", {key_choice_field("Alpha__c", true, true, "double", 18),
                                         key_choice_field("Beta__c")});
    const auto target =
        key_choice_describe("Product2", {key_choice_field("Alpha__c", true, true, "double", 18),
                                         key_choice_field("Beta__c")});
    EXPECT_EQ(shared_external_id_field(source, target), std::optional<std::string_view>{"Beta__c"});
    EXPECT_EQ(choose_object_key(source, target),
              (ObjectKeyChoice{ObjectKeyKind::ForeignField, "Beta__c"}));
}

} // namespace
} // namespace wrenfold
