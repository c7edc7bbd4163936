// The reading discipline every metadata document reader shares: the generic one-pass property
// reader, the error of the local document readers, and the small decoding helpers that the
// readers, filters and mergers of other subsystems use over the XML reader's events.
#pragma once

#include "domain/unicode_text.h"
#include "metadata/xml_reader.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace wrenfold {

// The namespace Salesforce metadata documents declare on their root.
inline constexpr std::string_view metadata_api_namespace =
    "http://soap.sforce.com/2006/04/metadata";
// The namespace the Tooling API writes on the documents it hands out; real projects hold Apex
// sidecars in it, and the readers take it as the Metadata API namespace.
inline constexpr std::string_view tooling_metadata_namespace =
    "urn:metadata.tooling.soap.sforce.com";
inline constexpr std::string_view product_bundle_namespace =
    "urn:tarnwick:revenue-cloud:product-bundle";
inline constexpr std::string_view constraint_model_namespace =
    "urn:tarnwick:revenue-cloud:constraint-model";

// The error of every local document reader: a file or folder failure (`Io`, the fixed message
// alone; the operating system's error rides along as `cause`) or a document that cannot be used
// (`Invalid`, naming the document and the fault).
struct FieldReadError {
    enum class Kind { Io, Invalid };
    Kind kind = Kind::Invalid;
    std::string message;        // Io
    std::error_code cause;      // Io
    std::filesystem::path path; // Invalid
    std::string detail;         // Invalid

    static FieldReadError io(std::string message, std::error_code cause = {});
    static FieldReadError invalid(std::filesystem::path path, std::string detail);

    // Io: the message. Invalid: "Invalid custom field metadata in {path}: {detail}".
    std::string text() const;
    friend bool operator==(const FieldReadError&, const FieldReadError&) = default;
};

FieldReadError invalid_document_error(const std::filesystem::path& path, std::string detail);

// Local name to collected text of the wanted top-level children of a document's root.
using DocumentProperties = std::unordered_map<std::string, std::string>;

// One pass over `text`: checks every top-level element against the expected root (local name,
// or the other spelling real files of its type carry (`other_root_spelling`), and namespace;
// where the Metadata API namespace is expected, the tooling namespace is accepted too) and
// collects, for each wanted child of the root in the root's namespace, its text (first
// occurrence wins). Needs neither a root nor a closed document. `path` only serves errors.
std::expected<DocumentProperties, FieldReadError>
read_document_properties(std::string_view text, const std::filesystem::path& path,
                         std::string_view root_name, std::string_view namespace_name,
                         std::span<const std::string_view> wanted);

// Appends the character of one reference event's name; unknown entities and malformed numeric
// references fail as `Invalid` for `path`.
std::expected<void, FieldReadError> decode_xml_text(std::string_view reference_name,
                                                    std::string& out,
                                                    const std::filesystem::path& path);

// Raw character data as text with references expanded; the empty text when the bytes are not
// UTF-8 or a reference cannot be expanded. Not trimmed.
std::string decode_text_or_empty(std::string_view raw);

// CDATA content as text: taken as written (CDATA holds no references); the empty text when it is
// not UTF-8.
std::string cdata_text_or_empty(std::string_view raw);

// The part of a tag's qualified name after the first ':', invalid UTF-8 replaced by U+FFFD.
std::string element_local_name(const xml::XmlEvent& tag);
std::string qualified_name_local_part(const xml::XmlEvent& tag);
// The local name only when the tag lies in the Metadata API namespace.
std::optional<std::string> metadata_local_name(const xml::ResolvedNamespace& ns,
                                               const xml::XmlEvent& tag);

// CR LF and lone CR become LF, then Unicode white space is trimmed from both ends.
std::string normalize_line_endings(std::string_view text);

// The trimmed text of the first valueSet/valueSetName under a CustomField root, none when there
// is none. Unlike the property reader it needs a root and a closed document.
std::expected<std::optional<std::string>, FieldReadError>
read_value_set_name(const std::filesystem::path& path, std::string_view text);

// `text` after every leading U+FEFF.
std::string_view skip_byte_order_marks(std::string_view text);

} // namespace wrenfold
