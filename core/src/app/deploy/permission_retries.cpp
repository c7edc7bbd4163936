/*
 * Redeploys permission sets or profiles that the target refused, after removing from each document
 * the user permissions and references named in its refusal, for a bounded number of passes.
 * deploy_containers_with_retry serves both kinds through a ContainerKindRules value that fixes the
 * type, pass limit and note label. In each pass it reads the messages of failed containers and
 * filters their current documents. It then sends all edited containers in one package and writes
 * each answer over that container's first outcome row. Documents and dropped names carry over
 * between passes, so filtering is cumulative and a message naming nothing new causes no retry.
 */
#include "app/deploy/permission_retries.h"

#include <unordered_map>

#include <fmt/format.h>

#include "app/deploy/context_definition_step.h"
#include "app/deploy/deploy_services.h"
#include "app/deploy/package_preparation.h"
#include "deployment/mode_rules.h"
#include "domain/component_key_hash.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/permissions/user_permission_filter.h"

namespace wrenfold {
namespace {

// What differs between the two container kinds: the kind, the metadata type id, how many passes it
// gets and the label placed before its left-out list.
struct ContainerKindRules {
    PermissionContainerKind kind;
    std::string_view type_id;
    int pass_limit;
    std::string_view retry_label;
};

// Permission sets get at most three retry passes and profiles at most five.
constexpr ContainerKindRules kPermissionSetRules{PermissionContainerKind::PermissionSet,
                                                 "PermissionSet", 3, kPermissionSetRetryLabel};
constexpr ContainerKindRules kProfileRules{PermissionContainerKind::Profile, "Profile", 5,
                                           kProfileRetryLabel};

// Profiles show a dropped user permission as "userPermissions" plus the name; permission sets show
// the bare name.
std::string user_permission_entry(const ContainerKindRules& rules, const std::string& name) {
    return rules.kind == PermissionContainerKind::Profile ? fmt::format("userPermissions {}", name)
                                                          : name;
}

// True when the message names a user permission or reference not yet dropped for this container.
// If every name was already removed, the filtered document would not change, so the container is
// skipped.
bool holds_new_names(const NamedPermissions& named, const std::set<std::string>& dropped_users,
                     const PermissionReferenceMap& dropped_references) {
    for (const std::string& name : named.user_permissions) {
        if (!dropped_users.contains(name)) {
            return true;
        }
    }
    for (const auto& [kind, names] : named.references) {
        const auto dropped = dropped_references.find(kind);
        for (const std::string& name : names) {
            // A kind with nothing dropped yet counts every name as new.
            if (dropped == dropped_references.end() || !dropped->second.contains(name)) {
                return true;
            }
        }
    }
    return false;
}

// The position of the first outcome of each key, and of the first FAILED one.
struct OutcomePositions {
    std::unordered_map<ComponentKey, std::size_t, ComponentKeyHash> first;
    std::unordered_map<ComponentKey, std::size_t, ComponentKeyHash> first_failed;

    // try_emplace keeps the earliest index, so outcomes [Succeeded A, Failed A] give first[A] = 0
    // and first_failed[A] = 1.
    explicit OutcomePositions(const std::vector<ComponentOutcomeRow>& outcomes) {
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const ComponentKey key = outcome_key(outcomes[i]);
            first.try_emplace(key, i);
            if (outcomes[i].status == OutcomeStatus::Failed) {
                first_failed.try_emplace(key, i);
            }
        }
    }
};

void deploy_containers_with_retry(const ContainerKindRules& rules, const App& app,
                                  const ComparisonSession& comparison,
                                  std::span<const ComparisonRow> rows, PackageStepOutcome& outcome,
                                  DeployMode mode, const NotesByKey& container_notes,
                                  FailureMessages failure_messages,
                                  UserPermissionCatalogCache& cache, const CancelCheck& cancel) {
    // Returns at once, leaving outcome untouched, unless partial success is kept, the target is an
    // org and the main package went through.
    if (!keeps_partial_success(mode) || !comparison.target.is_org() || !outcome.package_deployed) {
        return;
    }
    const MetadataType type = *metadata_type_from_id(rules.type_id);
    std::vector<const ComparisonRow*> container_rows;
    for (const ComparisonRow& row : rows) {
        if (is_row_to_prepare(row, type)) {
            container_rows.push_back(&row);
        }
    }
    // Each container's document as it now stands; a successful filter replaces it, so later passes
    // start from the already-reduced text.
    std::map<ComponentKey, std::string> current_documents = unedited_documents_of_type(rows, type);
    // Names removed from each container across all passes; they are used both to tell new names
    // from old and to build the left-out note.
    std::map<ComponentKey, std::set<std::string>> dropped_user_permissions;
    std::map<ComponentKey, PermissionReferenceMap> dropped_references;
    // Catalogue state shared by every read_named_permissions call of this run.
    UserPermissionCatalogState catalog;

    for (int pass = 0; pass < rules.pass_limit; ++pass) {
        // Stage A: the containers whose refusal names something still in their document.
        const OutcomePositions positions(outcome.rows);
        std::vector<ComparisonRow> retry_rows;
        for (const ComparisonRow* row : container_rows) {
            const ComponentKey key = row->key();
            if (!positions.first_failed.contains(key)) {
                continue;
            }
            // failure_messages is this function's own value, and Stage C stores each retry's
            // sanitised answer in it, so the next pass parses the newest refusal.
            const auto message = failure_messages.find(key);
            if (message == failure_messages.end()) {
                continue;
            }
            const NamedPermissions named =
                read_named_permissions(rules.kind, message->second, catalog, cache,
                                       app.ports().user_permission_catalog, comparison, cancel);
            if (named.user_permissions.empty() && named.references.empty()) {
                continue;
            }
            // operator[] creates empty sets on a container's first failure, so the Stage C note
            // lookup always finds an entry for retried keys.
            std::set<std::string>& dropped_users = dropped_user_permissions[key];
            PermissionReferenceMap& dropped_refs = dropped_references[key];
            if (!holds_new_names(named, dropped_users, dropped_refs)) {
                continue;
            }
            const auto document = current_documents.find(key);
            if (document == current_documents.end()) {
                continue;
            }
            // Filters with everything dropped before plus the newly named permissions, applied to
            // the current document.
            std::set<std::string> users = dropped_users;
            users.insert(named.user_permissions.begin(), named.user_permissions.end());
            auto filtered_users = filter_user_permissions(document->second, users);
            // When user filtering yields nothing, the container sits out this pass and its dropped
            // sets stay unchanged.
            if (!filtered_users) {
                continue;
            }
            PermissionReferenceMap references = dropped_refs;
            for (const auto& [kind, names] : named.references) {
                references[kind].insert(names.begin(), names.end());
            }
            std::string text = std::move(filtered_users->text);
            std::set<PermissionReference> removed_references;
            // The reference filter runs only when some reference was named, now or in an earlier
            // pass, and it works on the user-filtered text.
            if (!references.empty()) {
                auto filtered_references = filter_profile_references(text, references);
                if (!filtered_references) {
                    continue;
                }
                text = std::move(filtered_references->text);
                removed_references = std::move(filtered_references->removed);
            }
            // If neither filter removed anything, the document is unchanged and a retry would
            // repeat the same refusal.
            if (filtered_users->removed.empty() && removed_references.empty()) {
                continue;
            }
            // Only names actually removed join the dropped sets, so a named permission that is
            // absent from the document is not listed as left out.
            dropped_users.insert(filtered_users->removed.begin(), filtered_users->removed.end());
            for (const PermissionReference& reference : removed_references) {
                dropped_refs[reference.kind].insert(reference.name);
            }
            // The clone carries the filtered text, and the same text becomes the current document
            // for the next pass.
            ComparisonRow retry = clone_deploy_row(*row);
            retry.component.modify([&](ComponentDocument& d) { d.text = text; });
            document->second = std::move(text);
            retry_rows.push_back(std::move(retry));
        }

        // Stage B: one package for every container of the pass.
        const RetryPackageAnswer reported =
            deploy_retry_package(app, comparison, std::move(retry_rows), cancel);
        // With no outcomes reported, the retry stops and earlier outcome rows stay as they were.
        if (!reported.has_outcomes()) {
            return;
        }

        // Stage C: each retried container's line tells the retry, its note and what went.
        for (const ComponentKey& key : reported.retried) {
            const auto found = reported.outcomes.find(key);
            if (found == reported.outcomes.end()) {
                continue;
            }
            const ComponentOutcomeRow& answer = found->second;
            // The sanitised message is stored before any prefix, so the next pass parses the
            // target's words without the notes.
            std::string message = app.sanitize_text(answer.message);
            failure_messages.insert_or_assign(key, message);
            if (const auto note = container_notes.find(key); note != container_notes.end()) {
                message = prefix_message(message, note->second);
            }
            std::set<std::string> left_out;
            for (const std::string& name : dropped_user_permissions[key]) {
                left_out.insert(user_permission_entry(rules, name));
            }
            for (const auto& [kind, names] : dropped_references[key]) {
                for (const std::string& name : names) {
                    // Each dropped reference is shown as its kind's type name, a space and the
                    // name.
                    left_out.insert(fmt::format("{} {}", reference_kind_type_name(kind), name));
                }
            }
            if (!left_out.empty()) {
                // The note lists every name dropped across all passes so far, not only those of
                // this pass.
                message = prefix_message(
                    message, fmt::format("{}: left out after the target named them: {}.",
                                         rules.retry_label, join_names_with_more(left_out)));
            }
            // The answer replaces the container's first outcome row in place, so outcome.rows
            // never grows; a key without an earlier row gets no row.
            if (const auto position = positions.first.find(key);
                position != positions.first.end()) {
                outcome.rows[position->second] =
                    ComponentOutcomeRow{answer.name, answer.metadata_type, std::move(message),
                                        answer.operation, answer.status};
            }
        }
        // A cut-off package ends the retries and marks the step as possibly still completing; any
        // other fate goes on to the next pass.
        if (reported.fate == RetryPackageAnswer::Fate::CutOff) {
            outcome.may_still_complete = true;
            return;
        }
    }
}

} // namespace

// Retry packages carry no permission edits and use FlsMode::None and BestEffort mode, and they
// target the session's target user and API version.
SinglePackageDeployRequest retry_deploy_request(const ComparisonSession& comparison,
                                                std::vector<ComparisonRow> rows) {
    return SinglePackageDeployRequest{std::move(rows),
                                      PermissionEdits{},
                                      FlsMode::None,
                                      std::nullopt,
                                      DeployMode::BestEffort,
                                      std::nullopt,
                                      deploy_source_endpoint(comparison),
                                      comparison.target_username,
                                      comparison.api_version};
}

// Fixes the permission set rules; deploy_profiles_with_retry below does the same with the profile
// rules.
void deploy_permission_sets_with_retry(const App& app, const ComparisonSession& comparison,
                                       std::span<const ComparisonRow> rows,
                                       PackageStepOutcome& outcome, DeployMode mode,
                                       const NotesByKey& container_notes,
                                       FailureMessages failure_messages,
                                       UserPermissionCatalogCache& cache,
                                       const CancelCheck& cancel) {
    deploy_containers_with_retry(kPermissionSetRules, app, comparison, rows, outcome, mode,
                                 container_notes, std::move(failure_messages), cache, cancel);
}

void deploy_profiles_with_retry(const App& app, const ComparisonSession& comparison,
                                std::span<const ComparisonRow> rows, PackageStepOutcome& outcome,
                                DeployMode mode, const NotesByKey& container_notes,
                                FailureMessages failure_messages, UserPermissionCatalogCache& cache,
                                const CancelCheck& cancel) {
    deploy_containers_with_retry(kProfileRules, app, comparison, rows, outcome, mode,
                                 container_notes, std::move(failure_messages), cache, cancel);
}

} // namespace wrenfold
