/*
 * Holds the helpers the type readers share. Some pair a type's compared property specs with parsed
 * element values and list those elements' names. `document_namespace_of` picks the namespace a
 * type's documents must use. `read_component_root` reads one file and checks its encoding and
 * root. `read_component_document` wraps that text as a document with no properties.
 */
#include "metadata/component_document.h"

#include "metadata/source_files.h"

namespace wrenfold {

std::vector<PropertyValue> collect_property_values(std::span<const PropertySpec> specs,
                                                   const DocumentProperties& properties) {
    std::vector<PropertyValue> values;
    values.reserve(specs.size());
    for (const auto& spec : specs) {
        // This is an exact lookup by element name. Map entries with no spec are ignored, e.g.
        // "other".
        const auto it = properties.find(std::string(spec.element));
        // A missing element becomes absent, not empty text, so the two stay distinguishable.
        values.push_back(it == properties.end() ? PropertyValue::absent()
                                                : PropertyValue::text(it->second));
    }
    return values;
}

std::vector<std::string_view> property_elements(std::span<const PropertySpec> specs) {
    std::vector<std::string_view> elements;
    elements.reserve(specs.size());
    for (const auto& spec : specs)
        elements.push_back(spec.element);
    return elements;
}

std::string_view document_namespace_of(MetadataType type) {
    // Only these two types have namespaces of their own. Every other type falls back to the
    // Metadata API namespace.
    if (type == MetadataType::ProductBundle)
        return product_bundle_namespace;
    if (type == MetadataType::ConstraintModel)
        return constraint_model_namespace;
    return metadata_api_namespace;
}

std::expected<std::string, FieldReadError> read_component_root(const std::filesystem::path& path,
                                                               std::string_view root_name,
                                                               std::string_view namespace_name) {
    // A failed read is returned untouched, keeping its I/O kind and this message.
    auto text = read_text_file(path, "Could not read component metadata");
    if (!text)
        return text;
    // An empty wanted list means the parse runs only for its UTF-8 and root checks, and its
    // properties are discarded.
    auto checked = read_document_properties(*text, path, root_name, namespace_name, {});
    if (!checked)
        return std::unexpected(std::move(checked.error()));
    return text;
}

std::expected<ComponentDocument, FieldReadError>
read_component_document(MetadataType type, std::string name, const std::filesystem::path& path,
                        std::string_view root_name) {
    // The namespace comes from the type, so a ProductBundle file read as ConstraintModel fails its
    // root check.
    auto text = read_component_root(path, root_name, document_namespace_of(type));
    if (!text)
        return std::unexpected(std::move(text.error()));
    ComponentDocument document;
    document.name = std::move(name);
    document.metadata_type = type;
    document.path = path;
    // `properties` stays empty because no elements are collected here.
    document.text = std::move(*text);
    return document;
}

} // namespace wrenfold
