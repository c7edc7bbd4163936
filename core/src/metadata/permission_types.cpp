/*
 * Maps the permission enums to the upper-case names used on the wire, and the container kind also
 * to a mixed-case name for debug text.
 */
#include "metadata/permission_types.h"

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
    // Reached only by a value outside the listed enumerators, which then reads as OBJECT.
    return "OBJECT";
}

std::string_view fls_mode_wire_name(FlsMode mode) {
    switch (mode) {
    case FlsMode::None:
        return "NONE";
    case FlsMode::Additive:
        return "ADDITIVE";
    case FlsMode::All:
        return "ALL";
    }
    // Likewise, a value outside the three modes reads as NONE.
    return "NONE";
}

std::string_view permission_container_kind_wire_name(PermissionContainerKind kind) {
    // Any kind other than Profile gives PERMISSION_SET.
    return kind == PermissionContainerKind::Profile ? "PROFILE" : "PERMISSION_SET";
}

std::string_view permission_container_kind_debug_name(PermissionContainerKind kind) {
    return kind == PermissionContainerKind::Profile ? "Profile" : "PermissionSet";
}

} // namespace wrenfold
