// The permission model's vocabulary: the subject of one grant in a profile or permission set, its
// access value, the field-level security transfer mode, the two kinds of permission container and
// the kinds of component reference. The permission documents, the transfer, the comparison, the
// CLI gateway's retrieval settings and the encoders share it.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "model/wire_words.h"

namespace wrenfold {

// Kinds in this order; the order is part of how subjects sort.
enum class PermissionSubjectKind : std::uint8_t {
    Field = 0,
    Object = 1,
    ApexClass = 2,
    ApexPage = 3,
    Tab = 4,
    RecordType = 5,
};

// "FIELD", "OBJECT", "APEX_CLASS", "APEX_PAGE", "TAB", "RECORD_TYPE".
std::string_view permission_subject_kind_wire_name(PermissionSubjectKind kind);

// What one grant applies to. Fields and record types are named within their object; the other
// kinds by one name, and `object_name` stays empty.
struct PermissionSubject {
    PermissionSubjectKind kind = PermissionSubjectKind::Object;
    std::string object_name; // Field and RecordType only
    std::string name;        // the field, record type, object, class, page or tab

    static PermissionSubject field(std::string object, std::string field) {
        return {PermissionSubjectKind::Field, std::move(object), std::move(field)};
    }
    static PermissionSubject object(std::string name) {
        return {PermissionSubjectKind::Object, {}, std::move(name)};
    }
    static PermissionSubject apex_class(std::string name) {
        return {PermissionSubjectKind::ApexClass, {}, std::move(name)};
    }
    static PermissionSubject apex_page(std::string name) {
        return {PermissionSubjectKind::ApexPage, {}, std::move(name)};
    }
    static PermissionSubject tab(std::string name) {
        return {PermissionSubjectKind::Tab, {}, std::move(name)};
    }
    static PermissionSubject record_type(std::string object, std::string record_type) {
        return {PermissionSubjectKind::RecordType, std::move(object), std::move(record_type)};
    }

    bool has_object() const {
        return kind == PermissionSubjectKind::Field || kind == PermissionSubjectKind::RecordType;
    }
    // The subject's texts in order: the object first for the two kinds that have one.
    std::string_view first_text() const { return has_object() ? object_name : name; }
    std::string_view second_text() const { return has_object() ? name : std::string_view(); }

    friend bool operator==(const PermissionSubject&, const PermissionSubject&) = default;
    friend std::strong_ordering operator<=>(const PermissionSubject&,
                                            const PermissionSubject&) = default;
};

// Grant variants, in this order. Every member is one byte; flags are 0 or 1.
struct FieldAccess {
    std::uint8_t readable = 0;
    std::uint8_t editable = 0; // an editable field is always readable
    friend bool operator==(const FieldAccess&, const FieldAccess&) = default;
};

struct ObjectAccess {
    std::uint8_t allow_create = 0;
    std::uint8_t allow_read = 0;
    std::uint8_t allow_edit = 0;
    std::uint8_t allow_delete = 0;
    std::uint8_t view_all_records = 0;
    std::uint8_t view_all_fields = 0;
    std::uint8_t modify_all_records = 0;
    friend bool operator==(const ObjectAccess&, const ObjectAccess&) = default;
};

// Access to an Apex class or a Visualforce page.
struct EnabledAccess {
    std::uint8_t enabled = 0;
    friend bool operator==(const EnabledAccess&, const EnabledAccess&) = default;
};

// Ordered by access: a higher value grants more.
enum class TabVisibilityLevel : std::uint8_t { NotAvailable = 0, Available = 1, Visible = 2 };

struct TabVisibility {
    TabVisibilityLevel visibility = TabVisibilityLevel::NotAvailable;
    friend bool operator==(const TabVisibility&, const TabVisibility&) = default;
};

struct RecordTypeVisibility {
    std::uint8_t visible = 0;
    friend bool operator==(const RecordTypeVisibility&, const RecordTypeVisibility&) = default;
};

using PermissionGrant =
    std::variant<FieldAccess, ObjectAccess, EnabledAccess, TabVisibility, RecordTypeVisibility>;

// How field-level security and other grants travel: NONE never reaches a merge, ADDITIVE keeps
// every grant the target has and adds the source's, ALL makes the target's grant the source's.
enum class FlsMode : std::uint8_t { None = 0, Additive = 1, All = 2 };
inline constexpr std::size_t kFlsModeCount = 3;

inline constexpr WireWords<FlsMode, kFlsModeCount> kFlsModeWords{"NONE", "ADDITIVE", "ALL"};

// "NONE", "ADDITIVE", "ALL".
std::string_view fls_mode_wire_name(FlsMode mode);
// The mode written exactly as `text`, or none.
std::optional<FlsMode> fls_mode_from_wire(std::string_view text);

enum class PermissionContainerKind : std::uint8_t { PermissionSet = 0, Profile = 1 };
inline constexpr std::size_t kPermissionContainerKindCount = 2;

inline constexpr WireWords<PermissionContainerKind, kPermissionContainerKindCount>
    kPermissionContainerKindWords{"PERMISSION_SET", "PROFILE"};

// The kind of a container that the records mark with a profile flag.
constexpr PermissionContainerKind container_kind_of(bool profile) {
    return profile ? PermissionContainerKind::Profile : PermissionContainerKind::PermissionSet;
}

// Wire words "PERMISSION_SET" and "PROFILE".
std::string_view permission_container_kind_wire_name(PermissionContainerKind kind);
// The kind written exactly as `text`, or none.
std::optional<PermissionContainerKind> permission_container_kind_from_wire(std::string_view text);
// Diagnostic names "PermissionSet" and "Profile".
std::string_view debug_text(PermissionContainerKind kind);

// What a block of a profile or permission set refers to. The order sorts maps and sets of
// references; the values are stored in one byte.
enum class PermissionReferenceKind : std::uint8_t {
    Field = 0,
    Object = 1,
    ApexClass = 2,
    ApexPage = 3,
    Tab = 4,
    RecordType = 5,
    Layout = 6,
    Application = 7,
    CustomPermission = 8,
    Flow = 9,
    CustomMetadataType = 10,
    CustomSetting = 11,
};

// The kind's name as the target's deploy errors write it: "field", "object", "apexClass", ...,
// "customSetting".
std::string_view permission_reference_kind_wire_name(PermissionReferenceKind kind);

// The kind whose name is exactly `text` (case and surrounding blanks count), or none.
std::optional<PermissionReferenceKind> parse_permission_reference_kind(std::string_view text);

// The referenced component names of a document, or the available ones of an org, by kind; a
// field reference names the object, a full stop and the field.
using PermissionReferenceMap = std::map<PermissionReferenceKind, std::set<std::string>>;

} // namespace wrenfold
