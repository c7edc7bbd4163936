// The record every local document reader returns for one component: its compared property
// values, document text, code file or bundle files. The readers make it; comparison rows carry
// it to the review, the body edits and the deploy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "metadata_types/metadata_type.h"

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

} // namespace wrenfold
