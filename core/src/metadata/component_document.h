// The record every local document reader returns for one component (its compared property
// values, document text, code file or bundle files), and the reading of one component file with
// its root check. The comparison, the document ports and the repository readers use them.
#pragma once

#include "metadata/document_reader.h"
#include "metadata_types/metadata_type.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wrenfold {

// One value of a component's property list: absent, a text, or a number (an integer, or an
// empty number). Only the custom field reader produces numbers.
struct PropertyValue {
    struct Number {
        std::optional<std::int64_t> value;
        friend bool operator==(const Number&, const Number&) = default;
    };
    std::variant<std::monostate, std::string, Number> value;

    static PropertyValue absent() { return {}; }
    static PropertyValue text(std::string text) { return {std::move(text)}; }
    static PropertyValue number(std::optional<std::int64_t> number) { return {Number{number}}; }

    bool is_absent() const { return std::holds_alternative<std::monostate>(value); }
    const std::string* as_text() const { return std::get_if<std::string>(&value); }
    const Number* as_number() const { return std::get_if<Number>(&value); }

    friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

// The code file of a code component: its path relative to the source folder ("classes/X.cls"),
// a one-byte marker (always 1 from the readers) and its text.
struct CodeFile {
    std::string relative_path;
    std::uint8_t marker = 1;
    std::string text;
    friend bool operator==(const CodeFile&, const CodeFile&) = default;
};

struct ComponentDocument {
    std::string name;
    MetadataType metadata_type;
    std::vector<PropertyValue> properties;
    std::filesystem::path path;
    std::string text;
    std::optional<CodeFile> code_file;
    std::map<std::string, std::string> bundle_files; // byte order of the relative paths
    bool required = false;

    friend bool operator==(const ComponentDocument&, const ComponentDocument&) = default;
};

// For each `PropertySpec` in order, the text the map holds under its element, or absent.
std::vector<PropertyValue> collect_property_values(std::span<const PropertySpec> specs,
                                                   const DocumentProperties& properties);

// The element names of a type's compared properties, in order.
std::vector<std::string_view> property_elements(std::span<const PropertySpec> specs);

// The namespace a type's documents use: the two Revenue Cloud namespaces or the Metadata API's.
std::string_view document_namespace_of(MetadataType type);

// Reads a component file (not through a link), checks it is UTF-8 and that its top-level
// elements are the expected root, and returns its text.
std::expected<std::string, FieldReadError> read_component_root(const std::filesystem::path& path,
                                                               std::string_view root_name,
                                                               std::string_view namespace_name);

// `read_component_root` wrapped as a document with no properties.
std::expected<ComponentDocument, FieldReadError>
read_component_document(MetadataType type, std::string name, const std::filesystem::path& path,
                        std::string_view root_name);

} // namespace wrenfold
