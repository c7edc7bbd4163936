// Two orgs for the tests and benchmarks of the bundle record survey, health check and transfer:
// a `ScriptedRecordGateway` that describes the six bundle objects in the source ("src") and the
// target ("tgt") and answers each side's record queries from its own `RecordOrg`, and small
// builders of bundle documents and answer rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "data/bundles/record_transfer_records.h"
#include "data/product_bundle_document.h"
#include "support/record_org.h"

namespace wrenfold::testing {

inline SObjectField bundle_field(std::string name, bool updateable = true,
                                 std::string type = "string") {
    // Starts from `writable_field` and then sets `updateable` from the argument, so a test can
    // describe a field that exists but cannot be written; the type defaults to "string".
    SObjectField field = writable_field(std::move(name), std::move(type));
    field.updateable = updateable;
    return field;
}

// The relationship name is the key under which `key_row` nests the referenced record's name, e.g.
// "ParentProduct" for ParentProductId.
inline SObjectField reference_field(std::string name, std::string relationship) {
    SObjectField field = bundle_field(std::move(name), true, "reference");
    field.relationship_name = std::move(relationship);
    return field;
}

// The external-id field: a custom, updateable, 255-character string flagged as an external id.
inline SObjectField own_key_field() {
    SObjectField field = bundle_field("TarnwickExternalId__c");
    field.custom = true;
    field.external_id = true;
    field.length = 255;
    return field;
}

// The fields each bundle object has in both orgs unless a test says otherwise.
inline std::vector<SObjectField> bundle_object_fields(data::BundleObject object) {
    using data::BundleObject;
    // Each case lists the object's plain fields and then its lookups; the lookups are what
    // `key_row` reads back as nested names.
    switch (object) {
    case BundleObject::ProductClassification:
        return {bundle_field("Code"), bundle_field("Name"),
                reference_field("ParentProductClassificationId", "ParentProductClassification")};
    case BundleObject::Product2:
        return {bundle_field("Name"), bundle_field("Description"), bundle_field("Family"),
                reference_field("BasedOnId", "BasedOn")};
    case BundleObject::ProductComponentGroup:
        return {bundle_field("Name"), bundle_field("Code"),
                reference_field("ParentProductId", "ParentProduct"),
                reference_field("ParentGroupId", "ParentGroup")};
    case BundleObject::ProductRelatedComponent:
        return {bundle_field("Quantity", true, "double"),
                reference_field("ParentProductId", "ParentProduct"),
                reference_field("ChildProductId", "ChildProduct"),
                reference_field("ChildProductClassificationId", "ChildProductClassification"),
                reference_field("ProductComponentGroupId", "ProductComponentGroup"),
                reference_field("ProductRelationshipTypeId", "ProductRelationshipType")};
    case BundleObject::ProductSellingModelOption:
        return {reference_field("Product2Id", "Product2"),
                reference_field("ProductSellingModelId", "ProductSellingModel")};
    case BundleObject::PricebookEntry:
        return {bundle_field("UnitPrice", true, "currency"), bundle_field("IsActive"),
                reference_field("Product2Id", "Product2"),
                reference_field("Pricebook2Id", "Pricebook2"),
                reference_field("ProductSellingModelId", "ProductSellingModel")};
    }
    // Reached only for a value outside the six enumerators, which gives an object with no fields.
    return {};
}

// The six objects in the order `BundleOrgs` describes them in both orgs.
inline constexpr data::BundleObject kAllBundleObjects[] = {
    data::BundleObject::ProductClassification,     data::BundleObject::Product2,
    data::BundleObject::ProductComponentGroup,     data::BundleObject::ProductRelatedComponent,
    data::BundleObject::ProductSellingModelOption, data::BundleObject::PricebookEntry};

class BundleOrgs {
public:
    // Both orgs describe the six objects; `own_key` adds TarnwickExternalId__c to every object
    // but ProductSellingModelOption in both.
    explicit BundleOrgs(bool own_key = false) {
        for (const data::BundleObject object : kAllBundleObjects) {
            auto fields = bundle_object_fields(object);
            // ProductSellingModelOption is the one object that never gets the external-id field,
            // even when `own_key` is set.
            if (own_key && object != data::BundleObject::ProductSellingModelOption) {
                fields.push_back(own_key_field());
            }
            const std::string name(data::bundle_object_name(object));
            // Both aliases get the same field list, so any difference between the orgs has to come
            // from a test changing one side afterwards.
            gateway.object("src", name, fields);
            gateway.object("tgt", name, fields);
        }
        gateway.handle(
            [this](std::string_view alias,
                   std::string_view soql) -> std::optional<RecordGatewayResult<std::vector<Json>>> {
                // Only record queries that filter with an IN list reach the record orgs; every
                // other query gets no answer from this handler.
                if (soql.find(" IN (") == std::string_view::npos) {
                    return std::nullopt;
                }
                // Any alias other than "src" is answered from `target`. The lambda captures
                // `this`, so it reads the `source` and `target` of the object that built it.
                return (alias == "src" ? source : target).answer(soql);
            });
    }

    ScriptedRecordGateway gateway;
    RecordOrg source;
    RecordOrg target;
};

// An 18-character Id of the object's prefix and the number.
inline std::string record_id(std::string_view prefix, int number) {
    // Pads the number to 15 digits after the prefix, so an 18-character Id needs a three-character
    // prefix. For example, prefix "SRC" and number 7 give "SRC" followed by fourteen zeros and
    // "7".
    std::string digits = std::to_string(number);
    std::string id(prefix);
    id += std::string(15 - digits.size(), '0');
    id += digits;
    return id;
}

inline std::string bundle_text(const data::ProductBundleDocument& document) {
    // Serialises the document with the data layer's writer, giving the text a test stores as a
    // bundle file.
    return data::write_product_bundle_document(document);
}

// An answer row that carries the natural key as the record queries read it back.
inline Json key_row(const data::BundleRecordKey& key, std::string id) {
    using data::BundleObject;
    Json row{{"Id", std::move(id)}};
    // An absent optional name becomes a JSON null under the relationship key rather than a missing
    // key.
    const auto optional_name = [](const std::optional<std::string>& text) {
        return text ? Json{{"Name", *text}} : Json(nullptr);
    };
    switch (key.object()) {
    case BundleObject::ProductClassification:
        row["Code"] = key.first();
        break;
    case BundleObject::Product2:
        row["Name"] = key.first();
        break;
    // For a component group, `first()` is the parent product's name and `second()` is the group's
    // own name.
    case BundleObject::ProductComponentGroup:
        row["Name"] = key.second();
        row["ParentProduct"] = Json{{"Name", key.first()}};
        break;
    case BundleObject::ProductRelatedComponent:
        row["ParentProduct"] = Json{{"Name", key.first()}};
        row["ChildProduct"] = Json{{"Name", key.second()}};
        row["ProductComponentGroup"] = optional_name(key.third());
        break;
    case BundleObject::ProductSellingModelOption:
        row["Product2"] = Json{{"Name", key.first()}};
        row["ProductSellingModel"] = Json{{"Name", key.second()}};
        break;
    case BundleObject::PricebookEntry:
        row["Product2"] = Json{{"Name", key.first()}};
        row["Pricebook2"] = Json{{"Name", key.second()}};
        row["ProductSellingModel"] = optional_name(key.third());
        // Unlike the optional names, an absent currency leaves out the "CurrencyIsoCode" field
        // altogether.
        if (key.fourth()) {
            row["CurrencyIsoCode"] = *key.fourth();
        }
        break;
    }
    return row;
}

// The source org holds every record of the documents, with 18-character Ids.
inline void hold_records_in_source(BundleOrgs& orgs,
                                   const std::map<std::string, std::string>& documents) {
    // The counter is pre-incremented, so the first record gets "SRC" plus fifteen digits ending in
    // 1, and Ids follow the order of `bundle_records_from_documents`.
    int number = 0;
    for (const data::BundleRecord& record :
         data::bundle_records_from_documents(documents).records) {
        // Each row is filed under its object's API name, which is also the name the gateway
        // describes in `BundleOrgs`.
        orgs.source.add(std::string(data::bundle_object_name(record.key.object())),
                        key_row(record.key, record_id("SRC", ++number)));
    }
}

} // namespace wrenfold::testing
