/*
 * Tests pin down how MetadataType values are named, looked up, ordered and described across three
 * kinds: fixed types with their own tags, generic types indexed into a catalogue searched by
 * bisection, and record kinds indexed into data::registry. The two helpers at the top turn names
 * into types, so case tables read by name rather than by raw index. Each helper throws on an
 * unknown name, which fails the enclosing test. Later tests cover ComponentKey ordering, the exact
 * abort texts for broken indices, and per-type accessors over the whole catalogue. The last tests
 * cover object-name rules, list membership, object selection derived from fields, and draining
 * entries by inventory source.
 */
#include "metadata_types/metadata_type.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abort.h"
#include "metadata_types/record_registry.h"

namespace wrenfold {
namespace {

using Tag = MetadataType::Tag;

// Resolves a catalogue name through find_generic_type, so tests need not hard-code generic indices
// that a change to the catalogue would move.
MetadataType generic_named(std::string_view name) {
    const auto type = find_generic_type(name);
    if (!type) {
        throw std::runtime_error("not a generic type: " + std::string(name));
    }
    return *type;
}

// Wraps the registry position as the DataRecord payload; a name the registry does not hold throws
// instead of producing an index that later accessors would abort on.
MetadataType record_named(std::string_view name) {
    const auto search = data::find_data_record_type(name);
    if (!search.found) {
        throw std::runtime_error("not a record kind: " + std::string(name));
    }
    return MetadataType::data_record(static_cast<std::uint16_t>(search.position));
}

// Each fixed type must have a tag equal to its row position, payload 0, and must map both ways to
// its identifier.
TEST(MetadataType, FixedTypesByIdentifierAndByMetadataApiName) {
    struct Case {
        MetadataType type;
        std::string_view id;
        // std::nullopt marks fixed types whose identifier is not itself a Metadata API type name;
        // those types are written to the manifest under another name.
        std::optional<MetadataType> from_api_name; // what the same text means to the Metadata API
    };
    const Case cases[] = {
        {MetadataType::CustomField, "CustomField", MetadataType::CustomField},
        {MetadataType::CustomObject, "CustomObject", MetadataType::CustomObject},
        {MetadataType::CustomMetadataType, "CustomMetadataType", std::nullopt},
        {MetadataType::PlatformEvent, "PlatformEvent", std::nullopt},
        {MetadataType::ApexClass, "ApexClass", MetadataType::ApexClass},
        {MetadataType::ApexTrigger, "ApexTrigger", MetadataType::ApexTrigger},
        {MetadataType::LightningComponentBundle, "LightningComponentBundle",
         MetadataType::LightningComponentBundle},
        {MetadataType::AuraDefinitionBundle, "AuraDefinitionBundle",
         MetadataType::AuraDefinitionBundle},
        {MetadataType::ApexPage, "ApexPage", MetadataType::ApexPage},
        {MetadataType::Layout, "Layout", MetadataType::Layout},
        {MetadataType::Flow, "Flow", MetadataType::Flow},
        {MetadataType::ProductBundle, "ProductBundle", std::nullopt},
        {MetadataType::ConstraintModel, "ConstraintModel", std::nullopt},
    };
    // Asserted, not merely expected, because the loop ties tag values to row indices. A new fixed
    // type without a row here would make every later check misleading, so the test stops at this
    // point.
    ASSERT_EQ(std::size(cases), kFixedTypeCount);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // For example, ApexClass is row 4, so its tag must convert to 4.
        EXPECT_EQ(static_cast<std::size_t>(c.type.tag()), i);
        EXPECT_EQ(c.type.payload(), 0);
        EXPECT_TRUE(c.type.is_fixed());
        EXPECT_EQ(c.type.id(), c.id);
        EXPECT_EQ(metadata_type_from_id(c.id), c.type) << c.id;
        EXPECT_EQ(parse_metadata_type_id(c.id), c.type) << c.id;
        // For CustomMetadataType, PlatformEvent, ProductBundle and ConstraintModel the API-name
        // lookup must return nothing, even though the identifier lookups above accept the same
        // text.
        EXPECT_EQ(metadata_type_from_api_type_name(c.id), c.from_api_name) << c.id;
    }
    // The three object-folder types share the Metadata API name "CustomObject".
    EXPECT_EQ(manifest_type_name_of(MetadataType::CustomMetadataType), "CustomObject");
    EXPECT_EQ(manifest_type_name_of(MetadataType::PlatformEvent), "CustomObject");
}

// all_metadata_types must list each type once, strictly ascending, and each identifier must parse
// back to its own type.
TEST(MetadataType, EveryTypeRoundTripsThroughItsIdentifier) {
    const auto all = all_metadata_types();
    // 197 = 13 fixed types + 151 generic (indices 0 to 150) + 33 record kinds (0 to 32), which
    // matches the boundary checks after the loop.
    ASSERT_EQ(all.size(), 197u);
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const MetadataType type = all[i];
        EXPECT_EQ(metadata_type_from_id(type.id()), type) << type.id();
        // std::set::insert returns false for a repeat, which catches two types that share one
        // identifier and would break the round trip for one of them.
        EXPECT_TRUE(ids.insert(type.id()).second) << "duplicate identifier " << type.id();
        if (i > 0) {
            // Comparing each type with the one before it ties the walk to MetadataType's operator<
            // ordering.
            EXPECT_LT(all[i - 1], type) << "walk out of order at " << i;
        }
    }
    EXPECT_EQ(all.front(), MetadataType::CustomField);
    EXPECT_EQ(all[12], MetadataType::ConstraintModel);
    EXPECT_EQ(all[13], MetadataType::generic(0));
    EXPECT_EQ(all[163], MetadataType::generic(150));
    EXPECT_EQ(all[164], MetadataType::data_record(0));
    EXPECT_EQ(all.back(), MetadataType::data_record(32));
}

TEST(MetadataType, GenericTypesByBisectionAndByMetadataApiName) {
    for (std::uint16_t index = 0; index < kGenericTypeCount; ++index) {
        const MetadataType type = MetadataType::generic(index);
        const std::string name(type.id());
        EXPECT_EQ(find_generic_type(name), type) << name;
        EXPECT_EQ(metadata_type_from_api_type_name(name), type) << name;
        EXPECT_EQ(manifest_type_name_of(type), name);
        // Neighbours in byte order that are not catalogue names are not found.
        for (const std::string& near :
             {name + "x", name + " ", name.substr(0, name.size() - 1),
              std::string(1, static_cast<char>(name[0] + 32)) + name.substr(1)}) {
            // A neighbour can itself be a valid identifier. Fixed identifiers are skipped. For any
            // other neighbour, a hit is accepted only if it names exactly that text, so a
            // bisection that settles on the adjacent entry fails.
            if (!metadata_type_from_id(near) || !metadata_type_from_id(near)->is_fixed()) {
                const auto found = find_generic_type(near);
                EXPECT_TRUE(!found || found->id() == near) << '"' << near << '"';
            }
        }
    }
    // Index 0 and index 150 are the first and last of the 151 generic entries, matching the bounds
    // of the catalogue walk.
    EXPECT_EQ(find_generic_type("CMSConnectSource"), MetadataType::generic(18));
    EXPECT_EQ(find_generic_type("WebLink"), MetadataType::generic(150));
    EXPECT_EQ(find_generic_type("ActionLauncherItemDef"), MetadataType::generic(0));
    // The misses include the empty string, case variants, a byte above all of ASCII, a fixed
    // identifier, and text with trailing or embedded whitespace.
    for (std::string_view miss : {"", "A", "Weblink", "WEBLINK", "webLink", "\xff", "zzz",
                                  "CustomObject", "CustomTab\n", "Custom Tab"}) {
        EXPECT_EQ(find_generic_type(miss), std::nullopt) << '"' << miss << '"';
    }
    // The explicit length keeps the NUL in the view, so the lookup must compare all 10 bytes
    // rather than stop at the NUL the way C string handling would.
    EXPECT_EQ(find_generic_type(std::string_view("CustomTab\0", 10)), std::nullopt);
}

TEST(MetadataType, RecordKindsComeFromTheRegistryOnly) {
    for (std::uint16_t index = 0; index < data::kDataRecordTypeCount; ++index) {
        const MetadataType type = MetadataType::data_record(index);
        const data::DataRecordType& row = data::data_record_type(index);
        // A record kind's identifier is the registry row's api_name, and its plural label also
        // comes from that row.
        EXPECT_EQ(type.id(), row.api_name);
        EXPECT_EQ(plural_label_of(type), row.plural_label);
        EXPECT_TRUE(type.is_selectable());
        // Every record kind is selectable and falls under RevenueCloud.
        EXPECT_EQ(type.category(), MetadataCategory::RevenueCloud);
        // A record kind's name is found by identifier, never as a Metadata API type name, and
        // no fixed or generic type shadows it.
        EXPECT_EQ(metadata_type_from_id(row.api_name), type);
        EXPECT_EQ(metadata_type_from_api_type_name(row.api_name), std::nullopt);
        EXPECT_EQ(find_generic_type(row.api_name), std::nullopt);
    }
    // A record payload is its registry position, so reordering the registry moves Product2 away
    // from 15 and this check fails.
    EXPECT_EQ(metadata_type_from_id("Product2"), MetadataType::data_record(15));
    EXPECT_EQ(plural_label_of(record_named("ProductAttributeDefinition")), "Product Attributes");
}

TEST(MetadataType, LookupsAreCaseSensitiveAndExact) {
    for (std::string_view miss :
         {"", "customfield", "CUSTOMFIELD", "CustomField ", " CustomField", "Customfield",
          "productbundle", "product2", "Product2 ", "ApexClasses", "Custom Field"}) {
        // Both lookups compare bytes exactly: no case folding, no trimming, and no plural forms.
        EXPECT_EQ(metadata_type_from_id(miss), std::nullopt) << '"' << miss << '"';
        EXPECT_EQ(metadata_type_from_api_type_name(miss), std::nullopt) << '"' << miss << '"';
    }
    EXPECT_EQ(metadata_type_from_id(std::string_view("Flow\0", 5)), std::nullopt);
    // metadata_type_from_id also resolves generic identifiers, not just fixed ones.
    EXPECT_EQ(metadata_type_from_id("ExpressionSetDefinition"),
              generic_named("ExpressionSetDefinition"));
}

// Sorting is by tag, then by payload within a tag. Fixed types therefore come first, then generic
// types by catalogue index, then record kinds by registry position.
TEST(MetadataType, OrderIsTagThenPayload) {
    // Each value sorts strictly before the next.
    const std::vector<MetadataType> ascending = {
        MetadataType::CustomField,
        MetadataType::CustomObject,
        MetadataType::Flow,
        MetadataType::ConstraintModel,
        MetadataType::generic(0),
        generic_named("CMSConnectSource"),
        generic_named("CallCenter"),
        generic_named("WebLink"),
        MetadataType::data_record(0),
        record_named("AttributeBasedAdjustment"),
        record_named("UsageResource"),
    };
    // Checking every pair, not just neighbours, confirms that < is a strict order and agrees with
    // == over these values.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
    }
    // Same payload, different variant: different types.
    EXPECT_NE(MetadataType::generic(3), MetadataType::data_record(3));
    EXPECT_EQ(MetadataType::generic(3), MetadataType::generic(3));

    // Keys inserted out of order come back in type order. "CMSConnectSource" precedes "CallCenter"
    // because the catalogue is in byte order, and 'M' (0x4D) is below 'a' (0x61).
    std::map<MetadataType, int> map;
    map[MetadataType::Flow] = 1;
    map[generic_named("CallCenter")] = 2;
    map[MetadataType::CustomObject] = 3;
    map[record_named("Product2")] = 4;
    map[generic_named("CMSConnectSource")] = 5;
    map[MetadataType::CustomField] = 6;
    std::vector<std::string_view> order;
    for (const auto& [type, value] : map) {
        order.push_back(type.id());
    }
    EXPECT_EQ(order, (std::vector<std::string_view>{"CustomField", "CustomObject", "Flow",
                                                    "CMSConnectSource", "CallCenter", "Product2"}));
}

TEST(MetadataType, ComponentKeysOrderByTypeThenNameBytes) {
    // Names compare by bytes. "Account.Z__c" precedes "Account.a__c" because 'Z' (0x5A) < 'a'
    // (0x61), and "AccountX" precedes "account" for the same reason. An empty name is allowed and
    // still sorts by its type.
    const std::vector<ComponentKey> ascending = {
        {MetadataType::CustomField, "Account.Z__c"}, {MetadataType::CustomField, "Account.a__c"},
        {MetadataType::CustomObject, "Account"},     {MetadataType::CustomObject, "AccountX"},
        {MetadataType::CustomObject, "account"},     {generic_named("CustomTab"), ""},
        {MetadataType::data_record(0), "A"},
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
    }
    // The ComponentKey overload returns the manifest type name paired with the unchanged member
    // name, so a CustomMetadataType member is written under CustomObject.
    EXPECT_EQ(manifest_type_name_of(ComponentKey{MetadataType::CustomMetadataType, "Setting__mdt"}),
              (std::pair<std::string, std::string>{"CustomObject", "Setting__mdt"}));
    EXPECT_EQ(manifest_type_name_of(ComponentKey{generic_named("CustomTab"), "My_Tab"}),
              (std::pair<std::string, std::string>{"CustomTab", "My_Tab"}));
}

// Requires that action throws an Abort carrying exactly text. Any other exception propagates and
// fails the test. A normal return is logged with ADD_FAILURE, so the remaining checks still run.
void expect_abort(const std::function<void()>& action, std::string_view text) {
    try {
        action();
        ADD_FAILURE() << "no abort, expected: " << text;
    } catch (const Abort& abort) {
        EXPECT_EQ(abort.text(), std::string(text));
    }
}

TEST(MetadataType, BrokenInvariantsAbortWithTheirTexts) {
    constexpr std::string_view generic_index = "Generic index is produced only by registry lookups";
    constexpr std::string_view record_index =
        "DataRecord index is produced only by registry lookups";
    constexpr std::string_view no_descriptor =
        "MetadataType::DataRecord has no TypeDescriptor; see data::registry";
    // One past each range: generic indices end at 150 and record positions at 32.
    const MetadataType bad_generic = MetadataType::generic(151);
    const MetadataType bad_record = MetadataType::data_record(33);
    const MetadataType record = MetadataType::data_record(0);

    expect_abort([&] { (void)bad_generic.descriptor(); }, generic_index);
    expect_abort([&] { (void)bad_generic.id(); }, generic_index);
    expect_abort([&] { (void)bad_generic.is_selectable(); }, generic_index);
    // 65535 is the largest value a std::uint16_t index can hold, and it must give the same abort
    // as 151.
    expect_abort([&] { (void)plural_label_of(MetadataType::generic(65535)); }, generic_index);

    expect_abort([&] { (void)bad_record.id(); }, record_index);
    expect_abort([&] { (void)bad_record.is_selectable(); }, record_index);
    expect_abort([&] { (void)bad_record.category(); }, record_index);
    expect_abort([&] { (void)plural_label_of(bad_record); }, record_index);

    // A record kind has no TypeDescriptor, so every accessor that reads one aborts even for an
    // in-range index. Callers must check tag() first, as the catalogue walk below does.
    expect_abort([&] { (void)record.descriptor(); }, no_descriptor);
    expect_abort([&] { (void)record.opens_test_screen(); }, no_descriptor);
    expect_abort([&] { (void)is_object_folder_type(record); }, no_descriptor);
    expect_abort([&] { (void)is_object_subfolder_type(record); }, no_descriptor);
    expect_abort([&] { (void)manifest_type_name_of(ComponentKey{record, "x"}); }, no_descriptor);
    expect_abort([&] { (void)accepts_object_name(record, "Product2"); }, no_descriptor);

    // fixed() accepts only the tags of fixed types; the two indexed tags abort because they need a
    // payload.
    EXPECT_THROW((void)MetadataType::fixed(Tag::Generic), Abort);
    EXPECT_THROW((void)MetadataType::fixed(Tag::DataRecord), Abort);
}

TEST(MetadataType, AccessorsOverTheWholeCatalogue) {
    std::vector<std::string_view> not_selectable;
    std::vector<std::string_view> test_screen;
    std::vector<std::string_view> object_folders;
    std::vector<std::string_view> object_subfolders;
    for (const MetadataType type : all_metadata_types()) {
        if (!type.is_selectable()) {
            not_selectable.push_back(type.id());
        }
        // No type in the catalogue may be Legacy.
        EXPECT_NE(type.category(), MetadataCategory::Legacy) << type.id();
        // Record kinds skip the descriptor-backed accessors, which abort for them as shown in the
        // test above.
        if (type.tag() == Tag::DataRecord) {
            continue;
        }
        if (type.opens_test_screen()) {
            test_screen.push_back(type.id());
        }
        if (is_object_folder_type(type)) {
            object_folders.push_back(type.id());
        }
        if (is_object_subfolder_type(type)) {
            object_subfolders.push_back(type.id());
        }
        // Tags up to Flow are Core. ProductBundle and ConstraintModel come after Flow and are
        // checked separately after the loop.
        if (type.tag() <= Tag::Flow) {
            EXPECT_EQ(type.category(), MetadataCategory::Core) << type.id();
        }
    }
    using Names = std::vector<std::string_view>;
    // These lists come out in catalogue order because all_metadata_types is ascending, so the
    // expected orders matter.
    EXPECT_EQ(not_selectable, (Names{"CustomObject", "ExpressionSetDefinition"}));
    EXPECT_EQ(test_screen, (Names{"ApexClass", "ApexTrigger", "Flow"}));
    EXPECT_EQ(object_folders, (Names{"CustomObject", "CustomMetadataType", "PlatformEvent"}));
    EXPECT_EQ(object_subfolders,
              (Names{"CustomField", "BusinessProcess", "CompactLayout", "FieldSet", "Index",
                     "ListView", "RecordType", "SharingReason", "ValidationRule", "WebLink"}));
    EXPECT_EQ(MetadataType::ProductBundle.category(), MetadataCategory::RevenueCloud);
    EXPECT_EQ(MetadataType::ConstraintModel.category(), MetadataCategory::RevenueCloud);
    EXPECT_EQ(generic_named("CustomTab").category(), MetadataCategory::UiAndNavigation);
}

TEST(MetadataType, PickerLabels) {
    // Labels are not unique keys: both ExpressionSet types share one label.
    const std::pair<MetadataType, std::string_view> cases[] = {
        {MetadataType::CustomField, "Objects & Custom Fields"},
        {MetadataType::CustomObject, "Custom Objects"},
        {MetadataType::CustomMetadataType, "Custom Metadata Types"},
        {MetadataType::LightningComponentBundle, "Lightning Web Components"},
        {MetadataType::ConstraintModel, "Constraint Models"},
        {generic_named("ExpressionSetDefinitionVersion"), "Expression Set Definitions"},
        {generic_named("ExpressionSetDefinition"), "Expression Set Definitions"},
        {generic_named("CustomMetadata"), "Custom Metadata Records"},
        {record_named("AttributeBasedAdjRule"), "Attribute Based Adjustment Rules"},
    };
    for (const auto& [type, label] : cases) {
        EXPECT_EQ(plural_label_of(type), label) << type.id();
    }
}

TEST(MetadataType, ObjectTypeOfApiName) {
    // Local names are classified by lowercase suffix: __mdt, __e, and __c, __b or __x for custom
    // objects. Standard names and names matching the namespace pattern give no type.
    const std::pair<std::string_view, std::optional<MetadataType>> cases[] = {
        {"Setting__mdt", MetadataType::CustomMetadataType},
        {"Order_Event__e", MetadataType::PlatformEvent},
        {"Invoice__c", MetadataType::CustomObject},
        {"My_Object__c", MetadataType::CustomObject},
        {"pkg__Thing__c", std::nullopt},
        {"ns__Setting__mdt", std::nullopt},
        {"ns__Event__e", std::nullopt},
        {"Account", std::nullopt},
        {"__c", MetadataType::CustomObject},
        {"c", std::nullopt},
        {"", std::nullopt},
        // Big objects and external objects are custom objects; packaged ones are not local.
        {"Big__b", MetadataType::CustomObject},
        {"Thing__x", MetadataType::CustomObject},
        {"ns__Thing__b", std::nullopt},
        {"ns__Thing__x", std::nullopt},
        {"Thing__B", std::nullopt},
        {"Thing__y", std::nullopt},
        {"Thing__C", std::nullopt},
        // Not namespaced by the pattern: it needs a letter first and text between the two "__".
        {"1pkg__Thing__c", MetadataType::CustomObject},
        {"pkg____c", MetadataType::CustomObject},
        {"pkg__\n__c", MetadataType::CustomObject}, // "." does not match a line feed
        {"pkg__Thing__c\n", std::nullopt},
        {"pkg__Th\xc3\xa9me__c", std::nullopt},
        {"pkg__Th\xff__c", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(object_type_of_api_name(name), expected) << '"' << name << '"';
    }
}

TEST(MetadataType, AcceptsObjectName) {
    // Judging by the cases: CustomField accepts any object name. CustomObject rejects __mdt and
    // __e names. CustomMetadataType accepts only local __mdt names. PlatformEvent accepts __e
    // names, namespaced or not.
    const MetadataType field = MetadataType::CustomField;
    const MetadataType object = MetadataType::CustomObject;
    const MetadataType setting = MetadataType::CustomMetadataType;
    const MetadataType event = MetadataType::PlatformEvent;
    struct Case {
        std::string_view name;
        bool field, object, setting, event;
    };
    const Case cases[] = {
        {"Setting__mdt", true, false, true, false},
        {"pkg__Setting__mdt", true, false, false, false},
        {"Order__e", true, false, false, true},
        {"pkg__Order__e", true, false, false, true},
        {"Account", true, true, false, false},
        {"Invoice__c", true, true, false, false},
        {"pkg__Invoice__c", true, true, false, false},
        {"Setting__MDT", true, true, false, false},
        {"", true, true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accepts_object_name(field, c.name), c.field) << c.name;
        EXPECT_EQ(accepts_object_name(object, c.name), c.object) << c.name;
        EXPECT_EQ(accepts_object_name(setting, c.name), c.setting) << c.name;
        EXPECT_EQ(accepts_object_name(event, c.name), c.event) << c.name;
    }
    // Types outside these four put no restriction on the object name.
    EXPECT_TRUE(accepts_object_name(generic_named("CustomTab"), "pkg__Thing__mdt"));
}

// Membership compares tag and payload together, so generic(5) and data_record(3) miss even though
// each shares a payload with an entry.
TEST(MetadataType, ListMembership) {
    const std::vector<MetadataType> list = {MetadataType::Flow, MetadataType::generic(3),
                                            MetadataType::data_record(5)};
    EXPECT_TRUE(metadata_type_in_list(MetadataType::Flow, list));
    EXPECT_TRUE(metadata_type_in_list(MetadataType::generic(3), list));
    EXPECT_FALSE(metadata_type_in_list(MetadataType::generic(5), list));
    EXPECT_FALSE(metadata_type_in_list(MetadataType::data_record(3), list));
    EXPECT_TRUE(metadata_type_in_list(MetadataType::data_record(5), list));
    EXPECT_FALSE(metadata_type_in_list(MetadataType::Flow, {}));
}

TEST(MetadataType, ObjectSelectionFollowsTheFieldSelection) {
    using Names = std::set<std::string>;
    struct Case {
        std::string what;
        ComponentSelection before;
        MetadataType changed;
        ComponentSelection after;
    };
    const MetadataType tab = generic_named("CustomTab");
    // Objects are derived from the field names, minus __mdt and __e names. An empty result removes
    // the CustomObject entry rather than leaving it empty.
    const Case cases[] = {
        {"objects taken from the fields, less custom metadata types and events",
         {{MetadataType::CustomField, Names{"Account", "Setting__mdt", "Order__e", "Invoice__c"}}},
         MetadataType::CustomField,
         {{MetadataType::CustomField, Names{"Account", "Setting__mdt", "Order__e", "Invoice__c"}},
          {MetadataType::CustomObject, Names{"Account", "Invoice__c"}}}},
        {"an earlier object entry is replaced",
         {{MetadataType::CustomField, Names{"Account"}},
          {MetadataType::CustomObject, Names{"Contact", "Lead"}}},
         MetadataType::CustomField,
         {{MetadataType::CustomField, Names{"Account"}},
          {MetadataType::CustomObject, Names{"Account"}}}},
        {"nothing left removes the object entry",
         {{MetadataType::CustomField, Names{"Setting__mdt"}},
          {MetadataType::CustomObject, Names{"Contact"}}},
         MetadataType::CustomField,
         {{MetadataType::CustomField, Names{"Setting__mdt"}}}},
        {"no field entry at all removes the object entry",
         {{MetadataType::CustomObject, Names{"Contact"}}, {tab, Names{"T"}}},
         MetadataType::CustomField,
         {{tab, Names{"T"}}}},
        {"another type changes nothing",
         {{MetadataType::CustomField, Names{"Account"}},
          {MetadataType::CustomObject, Names{"Contact"}}},
         MetadataType::CustomObject,
         {{MetadataType::CustomField, Names{"Account"}},
          {MetadataType::CustomObject, Names{"Contact"}}}},
    };
    for (const Case& c : cases) {
        // Each case starts from its own copy, since sync edits the selection in place.
        ComponentSelection selection = c.before;
        sync_object_selection_from_fields(selection, c.changed);
        EXPECT_EQ(selection, c.after) << c.what;
    }
}

TEST(MetadataType, DrainingEntriesByInventorySource) {
    const MetadataType tab = generic_named("CustomTab");
    std::map<MetadataType, std::string> entries = {
        {MetadataType::CustomField, "fields"},
        {MetadataType::CustomObject, "objects"},
        {MetadataType::PlatformEvent, "events"},
        {MetadataType::ApexClass, "classes"},
        {MetadataType::Flow, "flows"},
        {MetadataType::ProductBundle, "bundles"},
        {MetadataType::ConstraintModel, "models"},
        {tab, "tabs"},
        {record_named("Product2"), "products"},
    };
    // The loop ends only because each returned entry is removed from entries, which the size check
    // at the end confirms.
    auto drain = [&](const InventorySource& source) {
        std::vector<std::string> taken;
        while (auto entry = next_type_with_inventory_source(entries, source)) {
            EXPECT_TRUE(is_listed_through(entry->first, source));
            taken.push_back(entry->second);
        }
        return taken;
    };
    using Taken = std::vector<std::string>;
    // The object catalogue takes CustomField, CustomObject and PlatformEvent together.
    EXPECT_EQ(drain(InventorySource::object_catalogue()), (Taken{"fields", "objects", "events"}));
    EXPECT_EQ(drain(InventorySource::metadata_listing("ApexClass")), (Taken{"classes"}));
    // There is no ApexTrigger entry, so nothing is taken and no other entry is touched.
    EXPECT_EQ(drain(InventorySource::metadata_listing("ApexTrigger")), Taken{});
    // With argument 1 only ConstraintModel is taken; ProductBundle stays in entries.
    EXPECT_EQ(drain(InventorySource::revenue_cloud_records(1)), (Taken{"models"}));
    EXPECT_EQ(drain(InventorySource::metadata_listing("CustomTab")), (Taken{"tabs"}));
    // Record kinds are listed through none of the sources and stay.
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries.contains(record_named("Product2")));
    EXPECT_TRUE(entries.contains(MetadataType::Flow));
    EXPECT_TRUE(entries.contains(MetadataType::ProductBundle));
}

} // namespace
} // namespace wrenfold
