// Computes, container by container, the target document that carries the transferred grants of
// a planned run: each matched profile or permission set merged with its source under the run's
// mode, each new permission set created from its source and merged with ALL, and a SKIPPED row
// for every subject that will not change, with the reason. The field-level security run deploys
// the documents in batches; the single-package deploy puts them into its package.
#pragma once

#include <vector>

#include "deployment/permission_transfer/fls_planning.h"
#include "metadata/permissions/permission_reader.h"

namespace wrenfold {

inline constexpr std::string_view kRequiredFieldSkippedText =
    "Required fields do not support field-level security and were skipped.";
inline constexpr std::string_view kDefaultRecordTypeKeptText =
    "The record type is the default one in the target container, so it cannot be hidden there; "
    "the permission was left unchanged.";
inline constexpr std::string_view kPermissionRequiresNoChangeText =
    "The permission requires no change.";

// The rows so far (the plan's first) and one document per container whose grants change, in
// processing order (matched containers first, then new permission sets), each with its label and
// its changes.
struct FlsComputedChanges {
    std::vector<PermissionOutcomeRow> rows;
    std::vector<PackagedPermissionDocument> documents;
};

// A source or target document that cannot be read, parsed or merged fails its container's rows
// (FAILED, with the reader's or the merger's text) and the other containers go on. The first other
// failure (a missing retrieved document, a cancellation, a cancelled licence listing) ends it. A
// failed licence listing only explains the new permission sets it leaves out.
FlsResult<FlsComputedChanges> sync_field_permissions_core(const FlsSynchronizationContext& context,
                                                          FlsPlan& plan,
                                                          const PermissionSelection& selection,
                                                          FlsMode mode, const CancelCheck& cancel);

// A document as a container reads it: parsed, or the reader's text of why it could not be.
using ReadPermissionDocument = std::expected<PermissionDocument, std::string>;

// The source document of a container: the preset one of a git source, else the retrieved one.
// Fails only when the document is missing.
FlsResult<ReadPermissionDocument>
load_source_permission_document(const FlsSynchronizationContext& context,
                                const std::optional<RetrievedPermissionContainers>& retrieval,
                                const PermissionComponentKey& key);

// Every desired grant whose subject is not among those that already match, in subject order;
// the grants are moved out of `desired`.
std::vector<PlannedPermissionChange>
collect_changed_permissions(std::map<PermissionSubject, PermissionGrant>&& desired,
                            const std::set<PermissionSubject>& already_matching);

} // namespace wrenfold
