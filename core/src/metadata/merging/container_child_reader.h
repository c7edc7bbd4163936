// Container documents: metadata files that hold many components as keyed children of one root
// (custom labels, assignment, auto-response, escalation and sharing rules). Splits them into their
// keyed children with exact byte spans, checks their root, writes fresh ones and merges children
// into an existing one by splicing. The local and repository readers, the package writer and the
// git deployment use them.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/document_reader.h"

namespace wrenfold::merging {

// One keyed top-level child, exactly as written. `start` and `end` are byte offsets in the text
// after its leading U+FEFF marks; `text` is the bytes between them.
struct ContainerChild {
    std::string tag; // local name of the child element
    std::string key; // its fullName text, never empty
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const ContainerChild&, const ContainerChild&) = default;
};

// A document split for merging. What is not listed (declaration, comments, white space,
// children without a usable key, children of other namespaces, empty-element children) is never
// touched by a merge.
struct ContainerParts {
    bool root_seen = false;
    std::vector<ContainerChild> children; // document order; duplicates all listed
    // The `<` of the root's end tag (the last top-level end tag); none when the root is not
    // closed or is one empty-element tag. Whatever prefix the root carries.
    std::optional<std::size_t> root_end_tag;

    friend bool operator==(const ContainerParts&, const ContainerParts&) = default;
};

// One child a caller wants placed into a container document.
struct ContainerEntry {
    std::string tag;
    std::string key;
    std::string text; // the whole element; surrounding white space is dropped when placed

    friend bool operator==(const ContainerEntry&, const ContainerEntry&) = default;
};

// One pass over any text (leading U+FEFF marks skipped): the keyed children of the root in the
// Metadata API namespace. It checks neither the root's name nor its namespace, passes over a
// document type declaration without interpreting it, and accepts a text without root or an
// unclosed one. Fails (an `Invalid` error for `path`) on a syntax error, on a child name or key
// that is not UTF-8, and on a key reference other than the five predefined entities and valid
// numeric references ("unknown entity: {}").
std::expected<ContainerParts, FieldReadError>
split_container_document(std::string_view text, const std::filesystem::path& path);

// The git deployment's name for the same split.
inline std::expected<ContainerParts, FieldReadError>
split_container_children(std::string_view text, const std::filesystem::path& path) {
    return split_container_document(text, path);
}

// The split after the generic reader has checked the root (`root_name` in the Metadata API
// namespace) and refused a document type declaration; a text that holds anything but white space
// and no root fails with "document has no {} root element". An empty or blank text gives empty
// parts.
std::expected<ContainerParts, FieldReadError>
read_container_document(std::string_view text, const std::filesystem::path& path,
                        std::string_view root_name);

// Whether the first element of `text` (leading U+FEFF marks skipped) has another local name than
// `root_name`, whatever its namespace: a document of another kind, which a reader of the
// container passes over. False when no element can be read before the text fails or ends.
bool holds_other_root(std::string_view text, std::string_view root_name);

// A fresh document: the declaration, the root with the Metadata API namespace, each child text
// trimmed on its own line indented by four spaces, the closing tag; LF line ends, a final LF.
std::string write_container_document(std::string_view root_name,
                                     std::span<const std::string_view> child_texts);
std::string write_container_document(std::string_view root_name,
                                     std::span<const std::string> child_texts);

// Places each entry into the target document (leading U+FEFF marks kept in front): it replaces
// the first child of the same tag and key, or goes after the last child of its tag, before the
// first child of a greater tag, after the last child, or before the root's end tag; a target
// without keyed children and without a root end tag (empty, blank, an empty-element root) is
// written afresh with all entries. The result is read again and must hold exactly the target's
// (tag, key) pairs and the entries': otherwise "the merged container document lost or gained a
// child". Errors of any read or split come back unchanged, for `path`; nothing is produced then.
std::expected<std::string, FieldReadError>
merge_container_children(std::string_view target_text, std::string_view root_name,
                         std::span<const ContainerEntry> entries,
                         const std::filesystem::path& path);

} // namespace wrenfold::merging
