/*
 * Builds the comparison document of one custom field definition. Its name joins object and field
 * with a dot. Its properties follow the CustomField type's compared properties, and each one is
 * looked up by element name.
 */
#include "app/custom_field_document.h"

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace wrenfold {
namespace {

PropertyValue text_or_absent(const std::optional<std::string>& text) {
    return text ? PropertyValue::text(*text) : PropertyValue::absent();
}

// Widens the 32-bit value to a 64-bit number property. A missing value becomes absent, not zero.
PropertyValue number_or_absent(const std::optional<std::int32_t>& number) {
    return number ? PropertyValue::number(static_cast<std::int64_t>(*number))
                  : PropertyValue::absent();
}

// Maps a compared property's element name to the definition's value. An element with no branch
// here yields an absent property, so a new compared property stays absent until a branch is added.
PropertyValue property_of(const CustomFieldDefinition& field, std::string_view element) {
    if (element == "type") {
        return text_or_absent(field.type);
    }
    if (element == "formula") {
        return text_or_absent(field.formula);
    }
    if (element == "defaultValue") {
        return text_or_absent(field.default_value);
    }
    if (element == "referenceTo") {
        return text_or_absent(field.reference_to);
    }
    if (element == "label") {
        return text_or_absent(field.label);
    }
    if (element == "length") {
        return number_or_absent(field.length);
    }
    if (element == "precision") {
        return number_or_absent(field.precision);
    }
    if (element == "scale") {
        return number_or_absent(field.scale);
    }
    return PropertyValue::absent();
}

} // namespace

ComponentDocument convert_custom_field_document(const CustomFieldDefinition& field) {
    ComponentDocument document;
    document.name = fmt::format("{}.{}", field.object_name, field.field_name);
    document.metadata_type = MetadataType::CustomField;
    // One property per spec, in spec order, so the list holds exactly as many entries as the
    // descriptor's compared properties.
    for (const PropertySpec& spec : MetadataType::CustomField.descriptor().compared_properties) {
        document.properties.push_back(property_of(field, spec.element));
    }
    document.path = field.path;
    document.text = field.text;
    document.required = field.required;
    return document;
}

} // namespace wrenfold
