// Carries the grants of selected subjects from a source Profile or PermissionSet into the target
// document of the same container under a transfer mode, rewriting only the entries whose grant
// changes and keeping every other byte of the target. The container merge and the field-level
// security synchronisation call it once per container.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metadata/permissions/permission_document_parts.h"

namespace wrenfold {

struct MergedPermissionDocument {
    PermissionComponentKey key;
    std::string text;
    std::map<PermissionSubject, PermissionGrant> merged_grants;
};

struct PermissionMergeOutcome {
    // Present only when the target text changed.
    std::optional<MergedPermissionDocument> document;
    // Every merged subject with its merged grant, changed or not.
    std::map<PermissionSubject, PermissionGrant> merged_grants;
    // Merged subjects whose merged grant equals the target's.
    std::set<PermissionSubject> unchanged_subjects;
    std::set<PermissionSubject> skipped_required_fields;
    // Subjects left as they are: a tab with a visibility word the reader did not know (the word),
    // a record type that is a default of the target entry and would have been hidden (none).
    std::map<PermissionSubject, std::optional<std::string>> held_subjects;
};

// NONE fails with NoTransferMode, keys that differ with IdentityMismatch, a target that cannot be
// split or written with the split's or the writer's text. Neither document is changed.
std::expected<PermissionMergeOutcome, PermissionTransferError>
merge_permission_document(const PermissionDocument& source, const PermissionDocument& target,
                          const PermissionSelection& selection, FlsMode mode);

// The no-access grant of a subject kind, and whether a grant grants nothing.
PermissionGrant no_access_grant(PermissionSubjectKind kind);
bool is_empty_grant(const PermissionGrant& grant);

// Where the entries of each subject kind stand in a split document, kept up to date while the
// merger edits it, so that placing a subject costs no walk over the entries.
class PermissionEntryIndex {
public:
    using Id = PermissionEntryList::Id;

    explicit PermissionEntryIndex(const PermissionDocumentParts& parts);

    // The one entry of that kind whose key is exactly `key`; none when there is none or several.
    std::optional<Id> unique_match(PermissionSubjectKind kind, std::string_view key) const;
    // The last entry in document order whose section serves `kind`, whatever its key.
    std::optional<Id> last_of_kind(PermissionSubjectKind kind) const;

    // An entry placed after every other entry of its kind; `key` must live as long as the parts.
    void add(PermissionSubjectKind kind, std::string_view key, Id id);

private:
    struct Key {
        PermissionSubjectKind kind;
        std::string_view text; // views the document text or the parts' kept texts
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    void add_key(const Key& key, Id id);

    // Keys are unique in any document the reader accepts; a repeated key keeps its entries in
    // `repeated_` and counts as no match.
    std::unordered_map<Key, Id, KeyHash> by_key_;
    std::unordered_map<Key, std::vector<Id>, KeyHash> repeated_;
    std::vector<std::vector<Id>> by_kind_; // document order
};

enum class EntryPlacement : std::uint8_t { Changed, Kept };

// Puts one subject's merged grant into the parts: rewrites its entry (an empty grant as the
// no-access entry) or adds one (never for an empty grant); answers Kept when a record type that
// the target uses as a default would have been hidden.
EntryPlacement order_permission_entries(PermissionDocumentParts& parts, PermissionEntryIndex& index,
                                        const PermissionSubject& subject,
                                        const PermissionGrant& grant);

// A child carried over from the target's record type entry: "default" or "personAccountDefault"
// with its decoded, trimmed text.
using CarriedPermissionChild = std::pair<std::string_view, std::string>;

// The events of one entry, its children in the fixed order of its grant kind, each on its own
// line indented by `indentation` and four spaces, values escaped. The texts are kept in `parts`.
std::vector<PermissionXmlEvent>
build_permission_entry(PermissionDocumentParts& parts, const PermissionMergeKey& row,
                       PermissionContainerKind kind, std::string_view indentation,
                       std::string_view key_text, const PermissionGrant& grant,
                       std::span<const CarriedPermissionChild> carried);

} // namespace wrenfold
