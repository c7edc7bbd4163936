// The vocabulary of Profile and PermissionSet documents beyond the grants themselves: the identity
// of one container, the table that ties document sections to subjects, the container records of
// an org or repository listing, and how a permission merge fails. The reader, matching, merger,
// writer and retrieval of permission documents and the field-level security transfer share it.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/field_key.h"
#include "metadata/field_reader.h"
#include "model/permission_types.h"

namespace wrenfold {

// "permissionsets" or "profiles": the folder of a kind below "force-app/main/default".
std::string_view permission_container_folder(PermissionContainerKind kind);
// ".permissionset-meta.xml" or ".profile-meta.xml": appended to the full name.
std::string_view permission_container_file_suffix(PermissionContainerKind kind);

// The identity of one permission container: its kind and its full name, kept untrimmed and with
// its letter case. The name is never blank; every map and set of containers is keyed by it.
class PermissionComponentKey {
public:
    // A blank name (nothing but Unicode white space) is a programming fault: callers check
    // names before they build keys.
    PermissionComponentKey(PermissionContainerKind kind, std::string full_name);

    PermissionContainerKind kind() const { return kind_; }
    const std::string& full_name() const { return full_name_; }

    // By kind (permission sets first), then by the name's bytes.
    friend bool operator==(const PermissionComponentKey&, const PermissionComponentKey&) = default;
    friend std::strong_ordering operator<=>(const PermissionComponentKey&,
                                            const PermissionComponentKey&) = default;

private:
    PermissionContainerKind kind_;
    std::string full_name_;
};

// One row of the fixed table that ties a document section to the subjects it grants.
struct PermissionMergeKey {
    std::string_view permission_set_section;
    std::string_view profile_section;
    std::string_view key_child; // the child whose text names the subject
    PermissionSubjectKind subject_kind;

    // The section's element name in a document of `kind`.
    std::string_view section_for(PermissionContainerKind kind) const {
        return kind == PermissionContainerKind::Profile ? profile_section : permission_set_section;
    }
};

// The six rows in subject-kind order; the row of a subject kind is at its kind's value.
std::span<const PermissionMergeKey> permission_merge_keys();
const PermissionMergeKey& permission_merge_key_for(PermissionSubjectKind kind);

// The row whose section name is exactly `local_name` (either kind's name: "tabSettings" and
// "tabVisibilities" both find the tab row); null for every other name.
const PermissionMergeKey* find_permission_merge_key(std::string_view local_name);

// Why a permission merge or transfer step failed.
class PermissionTransferError {
public:
    enum class Kind : std::uint8_t { NoTransferMode, IdentityMismatch, Message };

    static PermissionTransferError no_transfer_mode() { return {Kind::NoTransferMode, {}}; }
    static PermissionTransferError identity_mismatch() { return {Kind::IdentityMismatch, {}}; }
    static PermissionTransferError message(std::string text) {
        return {Kind::Message, std::move(text)};
    }

    Kind kind() const { return kind_; }
    // "FLS mode does not transfer field-level security", "Source and target permission
    // components must share one identity", or the carried text unchanged.
    std::string text() const;

    friend bool operator==(const PermissionTransferError&,
                           const PermissionTransferError&) = default;

private:
    PermissionTransferError(Kind kind, std::string message)
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

// One permission container as an org listing or a repository listing reports it.
struct PermissionContainerEntry {
    std::string id; // the record Id in its org; a repository listing makes up its own
    std::string api_name;
    std::string label;
    // Present and not blank: a namespaced container, which is never copied.
    std::optional<std::string> namespace_prefix;
    std::optional<std::string> license;
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
    bool retrievable = false;

    friend bool operator==(const PermissionContainerEntry&,
                           const PermissionContainerEntry&) = default;
};

// What a permission merge carries: the selected fields with their source definitions (the merger
// reads `formula` and `required`), and the further subjects (objects, classes, pages, tabs, record
// types). The deploy's permission steps build it from the rows they deploy.
struct PermissionSelection {
    std::map<FieldKey, CustomFieldDefinition> fields;
    std::set<PermissionSubject> subjects;

    bool empty() const { return fields.empty() && subjects.empty(); }
    friend bool operator==(const PermissionSelection&, const PermissionSelection&) = default;
};

// What the metadata listing of a target org tells the transfer planner about its containers.
struct PermissionContainerInventory {
    // From the first 15 characters of a container's record Id to its full name.
    std::unordered_map<std::string, std::string> names_by_id;
    std::unordered_set<std::string> names;
};

PermissionContainerInventory new_container_inventory();

// One key per entry from its kind and API name, in input order (duplicates kept; callers gather
// them into a set). A blank name is a programming fault.
std::vector<PermissionComponentKey>
collect_permission_keys_from_rows(std::span<const PermissionContainerEntry> entries);

// Consumes a map keyed by (kind, full name) into (key, text) pairs in map order. A blank name is
// a programming fault.
std::vector<std::pair<PermissionComponentKey, std::string>> collect_permission_keys_from_map(
    std::map<std::pair<PermissionContainerKind, std::string>, std::string>&& texts);

} // namespace wrenfold
