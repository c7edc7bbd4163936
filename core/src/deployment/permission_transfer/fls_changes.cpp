/*
 * Turns a field-level security plan into result rows and deployable permission documents.
 * sync_field_permissions_core walks the plan's matched containers and then its new permission
 * sets, each group in container_display_order. For each container it loads the source document
 * (preset repository text or a retrieved file), reads or creates the target, and merges the two.
 * keep_merged_document then writes SKIPPED rows for the subjects the merge leaves alone, moves the
 * remaining desired grants out through collect_changed_permissions, and stores a packaged document
 * only when a grant changes. Read and merge failures become FAILED rows, while missing documents,
 * cancellation and licence-listing errors end the run.
 */
#include "deployment/permission_transfer/fls_changes.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "metadata/permissions/permission_document_parts.h"
#include "metadata/permissions/permission_merger.h"

namespace wrenfold {
namespace {

// A cancellation with no detail text. Each loop of sync_field_permissions_core returns it when the
// check fires before a container.
AdapterError fls_changes_cancelled() {
    return AdapterError{AdapterError::Cancelled{}, std::nullopt};
}

// The SKIPPED rows of the subjects a merge leaves as they are.
void explain_unchanged_subjects(std::vector<PermissionOutcomeRow>& rows,
                                const PermissionContainerEntry& container,
                                const PermissionMergeOutcome& merged) {
    // Required fields are reported with the no-access grant of their kind and the fixed
    // required-field text.
    for (const PermissionSubject& subject : merged.skipped_required_fields) {
        rows.push_back(new_permission_result_row(container, subject, no_access_grant(subject.kind),
                                                 PermissionOutcomeStatus::Skipped,
                                                 std::string(kRequiredFieldSkippedText)));
    }
    // A held subject that has a value carries that unrecognized value in its message. One without
    // a value gets the default-record-type text.
    for (const auto& [subject, value] : merged.held_subjects) {
        std::string message =
            value ? fmt::format("The value '{}' is not recognized, so the permission was left "
                                "unchanged.",
                                *value)
                  : std::string(kDefaultRecordTypeKeptText);
        rows.push_back(new_permission_result_row(container, subject, no_access_grant(subject.kind),
                                                 PermissionOutcomeStatus::Skipped,
                                                 std::move(message)));
    }
    for (const PermissionSubject& subject : merged.unchanged_subjects) {
        // Unlike the other two groups, an unchanged subject reports the grant the merge wanted, so
        // merged_grants must still hold it. The invariant aborts if the merge lists a subject as
        // unchanged without a desired grant.
        const auto desired = merged.merged_grants.find(subject);
        check_invariant(desired != merged.merged_grants.end(),
                        "desired grant for already-matching subject");
        rows.push_back(new_permission_result_row(container, subject, desired->second,
                                                 PermissionOutcomeStatus::Skipped,
                                                 std::string(kPermissionRequiresNoChangeText)));
    }
}

// Explains the merge and keeps its document when a grant changes.
FlsResult<void> keep_merged_document(FlsComputedChanges& computed,
                                     const PermissionContainerEntry& container,
                                     const PermissionComponentKey& key,
                                     PermissionMergeOutcome merged, std::string_view missing_text) {
    // The rows are written before collect_changed_permissions moves merged_grants away, because
    // explain_unchanged_subjects looks up each unchanged subject's grant there.
    explain_unchanged_subjects(computed.rows, container, merged);
    std::vector<PlannedPermissionChange> changes =
        collect_changed_permissions(std::move(merged.merged_grants), merged.unchanged_subjects);
    // A container whose desired grants all already match adds rows only, no document.
    if (changes.empty()) {
        return {};
    }
    // Changes with no merged document are an error for the whole run, carrying the caller's
    // missing_text.
    if (!merged.document) {
        return std::unexpected(fls_message_error(std::string(missing_text)));
    }
    // The container choice comes from the key passed in: the source key for matched pairs, and the
    // new set's own key for created ones. The label comes from the container entry.
    computed.documents.push_back(
        PackagedPermissionDocument{ContainerChoice{key.kind(), key.full_name()}, container.label,
                                   std::move(merged.document->text), std::move(changes)});
    return {};
}

} // namespace

std::vector<PlannedPermissionChange>
collect_changed_permissions(std::map<PermissionSubject, PermissionGrant>&& desired,
                            const std::set<PermissionSubject>& already_matching) {
    std::vector<PlannedPermissionChange> changes;
    // The reservation is an estimate. min keeps the subtraction from wrapping when
    // already_matching is larger than desired; for example, 3 desired and 5 matching reserve 0.
    changes.reserve(desired.size() - std::min(desired.size(), already_matching.size()));
    while (!desired.empty()) {
        // Extracting each node lets the key and grant be moved without copying. It also empties
        // desired entirely, matching subjects included, and because map order is subject order the
        // result comes out sorted by subject.
        auto node = desired.extract(desired.begin());
        if (!already_matching.contains(node.key())) {
            changes.push_back(
                PlannedPermissionChange{std::move(node.key()), std::move(node.mapped())});
        }
    }
    return changes;
}

FlsResult<ReadPermissionDocument>
load_source_permission_document(const FlsSynchronizationContext& context,
                                const std::optional<RetrievedPermissionContainers>& retrieval,
                                const PermissionComponentKey& key) {
    // A preset repository source takes precedence over retrieval. A key missing from it ends the
    // run rather than failing one container.
    if (context.repository_containers) {
        const auto found = context.repository_containers->find(key);
        if (found == context.repository_containers->end()) {
            return std::unexpected(fls_message_error(
                "Preset source permission metadata is missing a requested component"));
        }
        // A source cut off before its root closes would read as granting nothing.
        return parse_permission_document(key, found->second, PermissionRootRule::Required);
    }
    // With no retrieval the default iterator is never compared, because the check below tests
    // retrieval first.
    const auto found =
        retrieval ? retrieval->source_files.find(key) : ContainerFilePaths::const_iterator();
    if (!retrieval || found == retrieval->source_files.end()) {
        return std::unexpected(fls_message_error(
            "Retrieved source permission metadata is missing a requested component"));
    }
    // The outer result fails only for a missing file. An unreadable file comes back as the inner
    // error string.
    return read_permission_document_file(found->second, key);
}

FlsResult<FlsComputedChanges> sync_field_permissions_core(const FlsSynchronizationContext& context,
                                                          FlsPlan& plan,
                                                          const PermissionSelection& selection,
                                                          FlsMode mode, const CancelCheck& cancel) {
    FlsComputedChanges computed;
    // The plan's rows come first in the output. plan.rows is cleared after the move so it is left
    // definitely empty rather than in a moved-from state.
    computed.rows = std::move(plan.rows);
    plan.rows.clear();
    // Each failed or skipped container gets one row per subject in this list.
    const std::vector<PermissionSubject> subjects = fls_run_subjects(selection);

    // The keys are built in parallel with plan.matched so that container_display_order can return
    // positions into it.
    std::vector<ContainerOrderKey> pair_keys;
    pair_keys.reserve(plan.matched.size());
    for (const MatchedPermissionContainer& pair : plan.matched) {
        pair_keys.push_back(ContainerOrderKey{pair.entry.api_name, pair.entry.kind, pair.entry.id});
    }
    for (const std::size_t position : container_display_order(pair_keys)) {
        const MatchedPermissionContainer& pair = plan.matched[position];
        // Cancellation is checked only between containers. Rows and documents already gathered in
        // computed are dropped along with the error.
        if (cancel.is_cancelled()) {
            return std::unexpected(fls_changes_cancelled());
        }
        // An outer error here (a missing source) ends the run. An inner error is handled only
        // after the target path is found.
        auto source = load_source_permission_document(context, plan.retrieval, pair.source_key);
        if (!source) {
            return std::unexpected(std::move(source.error()));
        }
        // The target path is checked before the source's readability, so a missing target file
        // ends the run even when the source could not be read.
        const auto path = plan.retrieval ? plan.retrieval->target_files.find(pair.target_key)
                                         : ContainerFilePaths::const_iterator();
        if (!plan.retrieval || path == plan.retrieval->target_files.end()) {
            return std::unexpected(fls_message_error(
                "Retrieved target permission metadata is missing a requested component"));
        }
        // An unreadable source fails every subject of this container with the reader's text, and
        // processing moves to the next container.
        if (!*source) {
            add_no_access_rows(computed.rows, pair.entry, subjects, PermissionOutcomeStatus::Failed,
                               source->error());
            continue;
        }
        auto target = read_permission_document_file(path->second, pair.target_key);
        if (!target) {
            add_no_access_rows(computed.rows, pair.entry, subjects, PermissionOutcomeStatus::Failed,
                               target.error());
            continue;
        }
        // Source and target are merged under the selection and the run's mode. A merge error
        // becomes FAILED rows rather than ending the run.
        auto merged = merge_permission_document(**source, *target, selection, mode);
        if (!merged) {
            add_no_access_rows(computed.rows, pair.entry, subjects, PermissionOutcomeStatus::Failed,
                               merged.error().text());
            continue;
        }
        // Here only a merge that changes grants yet yields no document ends the run.
        if (auto kept = keep_merged_document(
                computed, pair.entry, pair.source_key, std::move(*merged),
                "Changed permission metadata did not produce a deployable component");
            !kept) {
            return std::unexpected(std::move(kept.error()));
        }
    }

    // New permission sets are ordered the same way as the matched pairs and processed after them.
    std::vector<ContainerOrderKey> created_keys;
    created_keys.reserve(plan.created.size());
    for (const PermissionContainerEntry& container : plan.created) {
        created_keys.push_back(ContainerOrderKey{container.api_name, container.kind, container.id});
    }
    for (const std::size_t position : container_display_order(created_keys)) {
        const PermissionContainerEntry& container = plan.created[position];
        if (cancel.is_cancelled()) {
            return std::unexpected(fls_changes_cancelled());
        }
        // The api name becomes the new component's full name, so a blank one is a programming
        // fault.
        check_invariant(!is_blank(container.api_name),
                        "a permission set to create has a full name");
        const PermissionComponentKey key(container.kind, container.api_name);
        auto loaded = load_source_permission_document(context, plan.retrieval, key);
        if (!loaded) {
            return std::unexpected(std::move(loaded.error()));
        }
        if (!*loaded) {
            add_no_access_rows(computed.rows, container, subjects, PermissionOutcomeStatus::Failed,
                               loaded->error());
            continue;
        }
        const PermissionDocument* source = &**loaded;
        // The licence check applies only when the source names a licence and a target catalog is
        // present. Otherwise the set is created without it.
        if (const auto license = read_permission_license(source->text);
            license && context.target_catalog != nullptr) {
            // ensure_listed lists the target's licences through plan.licences. An error from it is
            // returned and ends the run.
            if (auto listed = plan.licences.ensure_listed(*context.target_catalog, cancel);
                !listed) {
                return std::unexpected(std::move(listed.error()));
            }
            // A licence the target refuses skips every subject of this set with the refusal text,
            // and no document is built.
            if (auto refusal = plan.licences.refusal_of(*license)) {
                add_skipped_rows(computed.rows, container, subjects, *refusal);
                continue;
            }
        }
        // The new set's document is derived from the source text under the new api name, with no
        // path and no grants of its own. It plays the target's role in the merge.
        const PermissionDocument created{
            .key = key,
            .path = {},
            .text = new_permission_set_document(source->text, container.api_name),
            .grants = {},
            .unrecognized_tab_visibilities = {}};
        // A new set takes the source's grants as they are, whatever the run's mode.
        auto merged = merge_permission_document(*source, created, selection, FlsMode::All);
        if (!merged) {
            add_no_access_rows(computed.rows, container, subjects, PermissionOutcomeStatus::Failed,
                               merged.error().text());
            continue;
        }
        if (auto kept =
                keep_merged_document(computed, container, key, std::move(*merged),
                                     "Created permission metadata did not produce a deployable "
                                     "component");
            !kept) {
            return std::unexpected(std::move(kept.error()));
        }
    }
    // computed now holds the plan's rows followed by per-container rows, plus the documents in
    // processing order.
    return computed;
}

} // namespace wrenfold
