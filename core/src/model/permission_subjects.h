// The domain rules of permissions that the comparison, the permission transfer and the state
// encoders must agree on: which compared component is the subject of a grant, the key text of a
// subject, how two grants of one subject merge under a transfer mode, and how a grant reads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "domain/component_key_hash.h"
#include "model/comparison_row.h"
#include "model/permission_types.h"

namespace wrenfold {

// Only a deployable row has a subject: a field, an object or platform event, an Apex class or
// page, a tab, or a record type. Every other type has none, custom metadata types included.
std::optional<PermissionSubject> permission_subject_of_component(const ComparisonRow& row);

// The `canSyncPermissions` flag of a row.
bool has_permission_subject(const ComparisonRow& row);

// RECORD_TYPE (object, record type) from "{object}.{record type}"; none without a ".".
std::optional<PermissionSubject> make_record_type_subject(std::string_view api_name);

using PermissionSubjectsByKey =
    std::unordered_map<ComponentKey, PermissionSubject, ComponentKeyHash>;

// Inserts the subject of every row that has one under the row's key, replacing an earlier entry.
void collect_permission_subjects(std::span<const ComparisonRow> rows,
                                 PermissionSubjectsByKey& subjects);

// "{object}.{name}" for fields and record types, the name alone otherwise: the key by which grants
// of one subject are matched between documents, ordered and reported.
std::string permission_subject_key(const PermissionSubject& subject);

// ADDITIVE gives the union, ALL the first grant unchanged. NONE is refused before any merge, so
// reaching here with it is a broken invariant.
PermissionGrant merge_grants(FlsMode mode, const PermissionGrant& first,
                             const PermissionGrant& second);

// Flag by flag OR (an editable result is readable), the higher tab visibility. Both grants must be
// of one variant.
PermissionGrant union_grants(const PermissionGrant& first, const PermissionGrant& second);

// The text of a grant in permission results: "Read/Edit", "Create/Read/…/Modify All", "None",
// "Enabled"/"Disabled", "Not available"/"Available"/"Visible", "Visible"/"Hidden".
std::string describe_grant(const PermissionGrant& grant);

} // namespace wrenfold
