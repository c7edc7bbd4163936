/*
 * Decides whether two orgs' external-key catalogues agree for the record objects that have no
 * natural key. Each catalogue is first folded into lowercase object names, with the key fields of
 * names that fold together merged into one set. The comparison then walks the requested objects
 * and skips any that is absent on either side. For each remaining object, the external-ID field
 * must be present on both sides or on neither, and when neither has it, some target key field must
 * also be a source key field. The first object that fails either test returns Missing; if none
 * fails, the result is Present.
 */
#include "app/comparison/record_field_comparison.h"

#include <map>

#include "domain/ascii_text.h"
#include "metadata_types/record_registry.h"

namespace wrenfold {
namespace {

// One org's catalogue keyed by folded object name. Names that fold together are one object to
// this comparison, so their key fields are pooled rather than one spelling hiding the other.
struct FoldedCatalogue {
    // Every listed object name, folded. This includes names that appear only among the key fields.
    std::set<std::string> objects;
    std::map<std::string, std::set<std::string>> key_fields;

    // With "Product2" and "PRODUCT2" both listed, there is one "product2" entry whose key fields
    // are the union of both spellings' fields.
    explicit FoldedCatalogue(const ExternalKeyFieldListing& listing) {
        for (const std::string& object : listing.objects) {
            objects.insert(ascii_lower(object));
        }
        for (const auto& [object, fields] : listing.key_fields) {
            const std::string folded = ascii_lower(object);
            // Adding the name here as well makes an object with key fields count as present even
            // when the objects list omits it.
            objects.insert(folded);
            key_fields[folded].insert(fields.begin(), fields.end());
        }
    }

    const std::set<std::string>& fields_of(const std::string& folded) const {
        // Objects with no key fields get this function-local static, which outlives every caller,
        // so the reference stays valid without copying.
        static const std::set<std::string> none;
        const auto found = key_fields.find(folded);
        return found == key_fields.end() ? none : found->second;
    }
};

} // namespace

std::set<std::string> external_key_record_objects() {
    std::set<std::string> objects;
    for (const data::DataRecordType& row : data::data_record_types()) {
        // Objects with a natural key are matched without an external key, so they stay out of the
        // set.
        if (!row.is_natural_key()) {
            objects.emplace(row.api_name);
        }
    }
    return objects;
}

RecordFieldPresence compare_external_key_catalogues(const std::set<std::string>& objects,
                                                    const ExternalKeyFieldListing& source,
                                                    const ExternalKeyFieldListing& target) {
    const FoldedCatalogue source_catalogue(source);
    const FoldedCatalogue target_catalogue(target);
    // Field names are compared exactly; only object names are folded.
    const std::string external_id(kExternalKeyFieldName);
    for (const std::string& object : objects) {
        const std::string folded = ascii_lower(object);
        if (!source_catalogue.objects.contains(folded) ||
            !target_catalogue.objects.contains(folded)) {
            // An object that only one org knows tells nothing about how the two orgs match
            // records.
            continue;
        }
        const std::set<std::string>& source_fields = source_catalogue.fields_of(folded);
        const std::set<std::string>& target_fields = target_catalogue.fields_of(folded);
        const bool source_has_id = source_fields.contains(external_id);
        const bool target_has_id = target_fields.contains(external_id);
        // The external-ID field on one side only decides the whole verdict at once; no later
        // object is examined.
        if (source_has_id != target_has_id) {
            return RecordFieldPresence::Missing;
        }
        if (source_has_id) {
            continue;
        }
        // An empty target set leaves shared false, so an object with no key fields on either side
        // is Missing. For example, source {A__c, Code__c} and target {Code__c, Z__c} share
        // Code__c.
        bool shared = false;
        for (const std::string& field : target_fields) {
            shared = shared || source_fields.contains(field);
        }
        if (!shared) {
            return RecordFieldPresence::Missing;
        }
    }
    // This is also the result for an empty object set or for catalogues with no object in common.
    return RecordFieldPresence::Present;
}

} // namespace wrenfold
