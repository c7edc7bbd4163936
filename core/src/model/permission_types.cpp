/*
 * Converts permission enums to and from the wire words of encoded state and results. Subject kinds
 * go through an explicit switch, and FLS modes and container kinds through word tables. Reference
 * kinds index a fixed array of names, and their parse is a linear search over that same array.
 */
#include "model/permission_types.h"

#include <array>
#include <cstddef>

namespace wrenfold {

std::string_view permission_subject_kind_wire_name(PermissionSubjectKind kind) {
    switch (kind) {
    case PermissionSubjectKind::Field:
        return "FIELD";
    case PermissionSubjectKind::Object:
        return "OBJECT";
    case PermissionSubjectKind::ApexClass:
        return "APEX_CLASS";
    case PermissionSubjectKind::ApexPage:
        return "APEX_PAGE";
    case PermissionSubjectKind::Tab:
        return "TAB";
    case PermissionSubjectKind::RecordType:
        return "RECORD_TYPE";
    }
    // Reached only for a value outside the named enumerators, which reads as "OBJECT".
    return "OBJECT";
}

std::string_view fls_mode_wire_name(FlsMode mode) {
    return kFlsModeWords.word(mode);
}

std::optional<FlsMode> fls_mode_from_wire(std::string_view text) {
    return kFlsModeWords.parse(text);
}

std::string_view permission_container_kind_wire_name(PermissionContainerKind kind) {
    return kPermissionContainerKindWords.word(kind);
}

std::optional<PermissionContainerKind> permission_container_kind_from_wire(std::string_view text) {
    return kPermissionContainerKindWords.parse(text);
}

std::string_view debug_text(PermissionContainerKind kind) {
    // Any kind other than Profile, an out-of-range value included, prints as "PermissionSet".
    return kind == PermissionContainerKind::Profile ? "Profile" : "PermissionSet";
}

namespace {

// Indexed by the kind's value.
constexpr std::array<std::string_view, 12> kReferenceKindNames = {
    "field",
    "object",
    "apexClass",
    "apexPage",
    "tab",
    "recordType",
    "layout",
    "application",
    "customPermission",
    "flow",
    "customMetadataType",
    "customSetting",
};

} // namespace

std::string_view permission_reference_kind_wire_name(PermissionReferenceKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // An index past the array returns an empty view instead of reading out of bounds.
    return index < kReferenceKindNames.size() ? kReferenceKindNames[index] : std::string_view();
}

// Matches exactly and case-sensitively, and the matching index becomes the kind, so the array
// order must follow the enum values.
std::optional<PermissionReferenceKind> parse_permission_reference_kind(std::string_view text) {
    for (std::size_t index = 0; index < kReferenceKindNames.size(); ++index) {
        if (kReferenceKindNames[index] == text) {
            return static_cast<PermissionReferenceKind>(index);
        }
    }
    return std::nullopt;
}

} // namespace wrenfold
