// Reads the custom fields of a local source-format project (objects/{O}/fields/*.field-meta.xml)
// into field definitions, and the history tracking switches of one field document. The local
// document reader port and the tracking comparison and merge use it.
#pragma once

#include "metadata/document_reader.h"
#include "metadata/source_files.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

struct CustomFieldDefinition {
    std::string object_name;
    std::string field_name;
    std::filesystem::path path;
    std::string text; // the document as read, not normalised
    std::optional<std::string> type;
    std::optional<std::string> formula;
    std::optional<std::string> default_value;
    std::optional<std::string> reference_to;
    std::optional<std::string> label;
    std::optional<std::int32_t> length;
    std::optional<std::int32_t> precision;
    std::optional<std::int32_t> scale;
    bool required = false;

    friend bool operator==(const CustomFieldDefinition&, const CustomFieldDefinition&) = default;
};

// Every field of every object folder below `source_folder`/objects, object folders in name byte
// order and each object's fields in name byte order. Links are passed over, never followed. A
// field file too large to read fails the whole reading, unless `unreadable` is given: the field
// ("Object.Field") is then left out and named there, and the reading goes on.
std::expected<std::vector<CustomFieldDefinition>, FieldReadError>
read_custom_field_folders(const std::filesystem::path& source_folder,
                          std::vector<UnreadableDocument>* unreadable = nullptr);

// One CustomField document's wanted top-level texts.
std::expected<DocumentProperties, FieldReadError>
read_custom_field_document(std::string_view text, const std::filesystem::path& path,
                           std::span<const std::string_view> wanted);

struct FieldTrackingFlags {
    bool track_history = false;
    bool track_feed_history = false;
    friend bool operator==(const FieldTrackingFlags&, const FieldTrackingFlags&) = default;
};

// Both switches; a document that cannot be read gives both false.
FieldTrackingFlags read_field_tracking_flags(std::string_view text,
                                             const std::filesystem::path& path);

std::string format_field_read_error(const FieldReadError& error);

// A folder's entries with the metadata directory messages.
std::expected<std::vector<std::filesystem::path>, FieldReadError>
list_directory_entries(const std::filesystem::path& folder);

// The 32-bit integer under `element`, none when absent; "invalid {element}: {reason}" otherwise.
std::expected<std::optional<std::int32_t>, FieldReadError>
read_integer_property(const DocumentProperties& properties, std::string_view element,
                      const std::filesystem::path& path);

} // namespace wrenfold
