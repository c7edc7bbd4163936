/*
 * Retries, once, the Permission Set Groups that a Best Effort org deploy left FAILED because a
 * member Permission Set failed or deployed only on its own retry. It collects those set names from
 * the outcome, then builds the set of names the target holds from the given list or a catalog
 * call, plus the sets this deploy added. Each implicated group's document is rebuilt without
 * members outside that set, and the rebuilt groups are deployed together. Each retried group's
 * first outcome row then takes the retry's status, plus its sanitised message with a note of what
 * was left out.
 */
#include "app/deploy/permission_set_group_retry.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/deploy/deploy_selectors.h"
#include "app/deploy/deploy_services.h"
#include "app/deploy/permission_retries.h"
#include "deployment/mode_rules.h"
#include "domain/component_key_hash.h"
#include "metadata/permissions/permission_set_group_filter.h"

namespace wrenfold {

void retry_permission_set_groups(const App& app, const ComparisonSession& comparison,
                                 std::span<const ComparisonRow> rows, DeployOutcome& outcome,
                                 DeployMode mode,
                                 const std::optional<std::set<std::string>>& target_permission_sets,
                                 const CancelCheck& cancel) {
    const std::optional<MetadataType> group_type = metadata_type_from_id("PermissionSetGroup");
    const std::optional<MetadataType> set_type = metadata_type_from_id("PermissionSet");
    // Gate: the mode must keep partial success, the target must be an org and the package must
    // have deployed; both type lookups must also succeed.
    if (!keeps_partial_success(mode) || !comparison.target.is_org() || !outcome.package_deployed ||
        !group_type || !set_type) {
        return;
    }
    // Views into the outcome's rows, which stay as they are until the retry's answer comes.
    const std::set<std::string_view> failed_sets =
        unsucceeded_names_of_type(outcome.rows, *set_type);
    const std::set<std::string_view> late_sets = names_deployed_on_retry(outcome.rows, *set_type);
    // With no failed or late set no group can be implicated, so the catalog call below is skipped
    // as well.
    if (failed_sets.empty() && late_sets.empty()) {
        return;
    }

    std::unordered_set<ComponentKey, ComponentKeyHash> failed_groups;
    for (const ComponentOutcomeRow& row : outcome.rows) {
        // Only FAILED groups are collected; a NotAttempted group keeps its row.
        if (row.metadata_type == *group_type && row.status == OutcomeStatus::Failed) {
            failed_groups.insert(outcome_key(row));
        }
    }
    if (failed_groups.empty()) {
        return;
    }

    // The groups are rebuilt against what the target holds; without that list every member the
    // target already had would be cut, so the target is asked here, and without an answer no
    // group is retried.
    std::set<std::string> available;
    if (target_permission_sets) {
        available = *target_permission_sets;
    } else {
        // A failed listing ends the retry here instead of rebuilding groups against an empty list.
        auto listed = app.ports().permission_set_catalog(comparison.target.as_org().alias, cancel);
        if (!listed) {
            return;
        }
        for (PermissionSetEntry& entry : *listed) {
            available.insert(std::move(entry.api_name));
        }
    }
    // The permission sets this deploy created count as present.
    for (const ComponentOutcomeRow& row : outcome.rows) {
        // A set added and deployed in this run is on the target now, even when the given list does
        // not hold it.
        if (row.metadata_type == *set_type && row.operation == OutcomeOperation::Add &&
            row.status == OutcomeStatus::Succeeded) {
            available.insert(row.name);
        }
    }

    NotesByKey notes;
    std::vector<ComparisonRow> retry_rows;
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() != *group_type || !failed_groups.contains(row.key())) {
            continue;
        }
        // A document whose members cannot be listed is skipped, so its row stays as the package
        // left it.
        auto members = list_permission_set_group_members(row.name(), row.component->text);
        if (!members) {
            continue;
        }
        std::set<std::string> implicated;
        for (const std::string& member : *members) {
            if (failed_sets.contains(member) || late_sets.contains(member)) {
                implicated.insert(member);
            }
        }
        // A group refused for another reason, with no failed or late member, is not retried.
        if (implicated.empty()) {
            continue;
        }
        // Keeps members present in `available` and drops the rest, so a failed set the target
        // already held stays in the group.
        auto rebuilt = remove_permission_set_group_members(row.component->text, available,
                                                           /*include_muting=*/true,
                                                           /*include_namespaced=*/true);
        if (!rebuilt) {
            continue;
        }
        // The fallback text, built from the implicated and failed sets, is used only when the
        // rebuild yields no member note.
        std::string note = permission_set_group_member_note(*rebuilt).value_or(
            format_failed_permission_sets(implicated, failed_sets));
        notes.insert_or_assign(row.key(),
                               fmt::format("{}: {}", kPermissionSetGroupRetryLabel, note));
        // The retry works on a clone, so the caller's deploy rows keep their original documents.
        ComparisonRow retry = clone_deploy_row(row);
        retry.component.modify(
            [&](ComponentDocument& document) { document.text = std::move(rebuilt->text); });
        retry_rows.push_back(std::move(retry));
    }
    const RetryPackageAnswer answered =
        deploy_retry_package(app, comparison, std::move(retry_rows), cancel);
    // Without outcomes the rows stay as the package left them.
    if (!answered.has_outcomes()) {
        return;
    }
    // Only ever raised here, never cleared, so a cut-off recorded earlier survives.
    outcome.may_still_complete =
        outcome.may_still_complete || answered.fate == RetryPackageAnswer::Fate::CutOff;
    // Only the first row per key is rewritten, so any later row with the same key keeps its
    // package result.
    const auto first_result = first_outcomes_by_key(outcome.rows);
    for (const ComponentKey& key : answered.retried) {
        const auto answer = answered.outcomes.find(key);
        const auto result = first_result.find(key);
        if (answer == answered.outcomes.end() || result == first_result.end()) {
            continue;
        }
        const ComponentOutcomeRow& retried = answer->second;
        // The retry's message is sanitised before the note is appended; `notes` has an entry for
        // every retried key because each retry row was added together with its note.
        std::string message = app.sanitize_text(retried.message);
        append_to_message(message, notes.at(key));
        ComponentOutcomeRow& target = *result->second;
        target.name = retried.name;
        target.metadata_type = retried.metadata_type;
        target.operation = retried.operation;
        target.status = retried.status;
        target.message = std::move(message);
    }
}

} // namespace wrenfold
