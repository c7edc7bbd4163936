/*
 * Decides how records of one object are matched between two orgs, trying the rules in order. First
 * comes a registry kind keyed by natural-key fields, named by either side. Next comes the own key
 * field in either description, then the first custom text external-ID field both descriptions
 * share, and otherwise the natural key.
 */
#include "data/preparation/object_key_choice.h"

#include "data/org_preparation_report.h"
#include "metadata_types/record_registry.h"

namespace wrenfold {

namespace {

// The shortest text a key derived from an 18-character Id needs.
constexpr std::int64_t kKeyTextLength = 18;

// Only a custom field marked external ID, of type "string" and at least 18 long, qualifies; a
// length of 17 or a "double" type does not.
bool field_can_hold_key(const SObjectField& field) {
    return field.custom && field.external_id && field.type == "string" &&
           field.length >= kKeyTextLength;
}

// A name the registry does not hold is not natural-keyed.
bool keyed_by_natural_key_list(std::string_view object_name) {
    const auto search = data::find_data_record_type(object_name);
    return search.found && data::data_record_type(search.position).is_natural_key();
}

} // namespace

std::optional<std::string_view> shared_external_id_field(const SObjectDescription& source,
                                                         const SObjectDescription& target) {
    // Both maps iterate in byte order, so the first field shared is the smallest.
    for (const auto& [name, field] : source.fields) {
        // The own field is skipped because choose_object_key checks for it first. The comparison
        // is exact, so a name differing only in letter case is not skipped.
        if (name == kOwnExternalIdField || !field_can_hold_key(field)) {
            continue;
        }
        const auto other = target.fields.find(name);
        if (other != target.fields.end() && field_can_hold_key(other->second)) {
            // The view borrows from the source map's key, so it lives only as long as source does.
            return std::string_view{name};
        }
    }
    return std::nullopt;
}

ObjectKeyChoice choose_object_key(const SObjectDescription& source,
                                  const SObjectDescription& target) {
    if (keyed_by_natural_key_list(source.name) || keyed_by_natural_key_list(target.name)) {
        return {ObjectKeyKind::NaturalKey, {}};
    }
    if (source.fields.contains(std::string{kOwnExternalIdField}) ||
        target.fields.contains(std::string{kOwnExternalIdField})) {
        return {ObjectKeyKind::OwnField, kOwnExternalIdField};
    }
    if (const auto shared = shared_external_id_field(source, target)) {
        return {ObjectKeyKind::ForeignField, *shared};
    }
    return {ObjectKeyKind::NaturalKey, {}};
}

} // namespace wrenfold
