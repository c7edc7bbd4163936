// Lists and cuts the component references of Profile and PermissionSet documents, reads a
// Profile's `custom` flag, and lowers a ContextDefinition's release version to the target's. The
// deploy's preparation phases and retries cut with it so a document travels to an org that lacks
// some of what it names; the comparison reads the flag through `scan_profile_document`.
#pragma once

#include "model/permission_types.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

// One component a block refers to. Names are the decoded, trimmed text of the reference child
// and compare byte for byte; a field is "Object.Field".
struct PermissionReference {
    PermissionReferenceKind kind = PermissionReferenceKind::Field;
    std::string name;

    friend bool operator==(const PermissionReference&, const PermissionReference&) = default;
    friend std::strong_ordering operator<=>(const PermissionReference&,
                                            const PermissionReference&) = default;
};

// One kind of section block: a direct child of the root named `element` that must carry one
// `reference_tag` child and may carry one `second_reference_tag` child (when not empty).
struct ProfileReferenceSection {
    std::string_view element;
    std::string_view reference_tag;
    PermissionReferenceKind kind;
    std::string_view second_reference_tag;
    std::optional<PermissionReferenceKind> second_kind;
};

// The section whose element is exactly `local_name`, or none.
const ProfileReferenceSection* find_profile_reference_section(std::string_view local_name);

// One section block of a document. Offsets count from the first byte after the leading U+FEFF
// marks: `start` at the `<` of its start tag, `end` just after the `>` of its end tag.
struct ProfileReferenceBlock {
    std::vector<PermissionReference> references; // document order; the second one optional
    std::size_t start = 0;
    std::size_t end = 0;
};

struct ProfileReferenceFilterResult {
    std::string text;
    std::set<PermissionReference> removed; // the references to cut that removed blocks carried
    std::size_t total_references = 0;      // distinct references of all blocks
    std::size_t kept_references = 0;       // distinct references of the blocks that stayed
};

// The blocks of a text whose leading U+FEFF marks are already stepped over, in document order.
// Every failure is a text for the caller's own message.
std::expected<std::vector<ProfileReferenceBlock>, std::string>
read_profile_reference_blocks(std::string_view text);

// Every reference of every block, by kind.
std::expected<PermissionReferenceMap, std::string> list_profile_references(std::string_view text);

// The text without every block that carries one of `references_to_cut`; every other byte, the
// leading U+FEFF marks included, stays.
std::expected<ProfileReferenceFilterResult, std::string>
filter_profile_references(std::string_view text, const PermissionReferenceMap& references_to_cut);

// The `custom` flag of a Profile document: true or false as the root's last `custom` child that
// holds either word says (in any ASCII letter case), none when no such child exists.
std::expected<std::optional<bool>, std::string> scan_profile_document(std::string_view text);

// Appends what one reference stands for; `name` is the text between `&` and `;`. Only the five
// predefined entities and character references of Unicode scalar values other than 0 are known:
// anything else fails ("unknown entity: {}" for a name), so no declared entity is ever expanded.
std::expected<void, std::string> decode_entity_reference(std::string_view name, std::string& out);

// The `releaseVersion` of a ContextDefinition: the trimmed text of the root's first such child
// written with a start and an end tag, and the byte span of its whole content counted from the
// first byte of the text (leading U+FEFF marks included).
struct ContextReleaseVersion {
    std::string value;
    std::size_t start = 0; // just after the `>` of the start tag
    std::size_t end = 0;   // at the `<` of the end tag
};

// Numbers compared component by component, a missing component counting as 0.
using DottedVersion = std::vector<std::uint64_t>;

struct ReleaseVersionAlignment {
    std::string text;
    std::string from; // the source's value as read
    std::string to;   // the target's value, trimmed
};

// None when the root has no such child; fails when the root never closes.
std::expected<std::optional<ContextReleaseVersion>, std::string>
read_context_release_version(std::string_view text);

// Dot-separated runs of ASCII digits that each fit 64 bits, white space around the whole
// trimmed; none for anything else.
std::optional<DottedVersion> parse_dotted_version(std::string_view text);

// The source document with its release version replaced by the target's when the source's is
// higher; none when nothing is to change or either version cannot be read.
std::expected<std::optional<ReleaseVersionAlignment>, std::string>
align_release_version_with_target(std::string_view source_text, std::string_view target_version);

} // namespace wrenfold
