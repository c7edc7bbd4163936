/*
 * Runs one deploy from a reviewed comparison and the user's selection, and produces an outcome
 * with a result row per component. The run first validates the mode, the selected fields and the
 * org arguments. It then collects the deploy rows and passes them through preparation phases, each
 * of which removes the rows it failed and keeps their failure rows and notes in a
 * PreparationRecord. The remaining rows are split into package rows, product bundles and
 * constraint models. Records are written before the package is sent, and each record's rows and
 * notes are merged back just before the retry that reads them. standard_deploy_phases builds
 * closures that share state through shared pointers, so each preparation half must run before its
 * retry half.
 */
#include "app/deploy/deploy_operation.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/comparison/component_edits.h"
#include "app/deploy/constraint_model_step.h"
#include "app/deploy/context_definition_retry.h"
#include "app/deploy/context_definition_step.h"
#include "app/deploy/definition_preparation.h"
#include "app/deploy/deploy_selectors.h"
#include "app/deploy/deploy_services.h"
#include "app/deploy/group_and_context_preparation.h"
#include "app/deploy/package_preparation.h"
#include "app/deploy/permission_container_preparation.h"
#include "app/deploy/permission_retries.h"
#include "app/deploy/permission_set_group_retry.h"
#include "app/deploy/reviewed_org_recheck.h"
#include "app/deploy/unexpected_error_retries.h"
#include "app/deploy/version_activation.h"
#include "app/deploy/version_status_rewrite.h"
#include "app/quick_deploy_results.h"
#include "data/record_gateway.h"
#include "deployment/mode_rules.h"
#include "deployment/permission_transfer/fls_run_records.h"
#include "deployment/single_package_outcomes.h"
#include "domain/shared_operations.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

AppError app_error_of(ErrorKind kind, std::string text) {
    return make_app_error(kind, std::move(text));
}

// The alias and the user name of an org side reach `sf` as option values; one that starts with
// "-" would be read as an option of its own.
std::optional<AppError> check_side_arguments(const SideSelection& side, std::string_view username,
                                             std::string_view word) {
    // A side that is not an org has no alias or user name to check here.
    if (!side.is_org()) {
        return std::nullopt;
    }
    const OrgSummary& org = side.as_org();
    // Three strings are checked: the org summary's alias, the session user name passed in, and the
    // org summary's own user name; any one of them refuses the deploy.
    if (org.alias.starts_with('-') || username.starts_with('-') || org.username.starts_with('-')) {
        return app_error_of(
            ErrorKind::Validation,
            fmt::format("The {} Salesforce alias or user name starts with \"-\" and "
                        "cannot be passed to the Salesforce CLI. Choose another alias "
                        "and run Compare Fields again.",
                        word));
    }
    return std::nullopt;
}

std::optional<MetadataType> type_of(std::string_view id) {
    return metadata_type_from_id(id);
}

// An unknown type id (nullopt) counts as having no row, so the step is skipped; otherwise the step
// runs as soon as one row is to be prepared for that type.
bool has_row_for_step(std::span<const ComparisonRow> rows, std::optional<MetadataType> type) {
    return type && std::ranges::any_of(rows, [&](const ComparisonRow& row) {
               return is_row_to_prepare(row, *type);
           });
}

// Asks the cancel check, runs the phase when it exists, and takes the rows it failed out of the
// deploy rows.
AppResult<void> run_preparation(const DeployPhases::Preparation& phase, PreparationRecord& record,
                                const App& app, const ComparisonSession& comparison,
                                std::vector<ComparisonRow>& rows,
                                UserPermissionCatalogCache& user_permissions,
                                const CancelCheck& cancel) {
    // The cancel is tested before the phase's presence, so a cancel ends the deploy even when this
    // phase is empty.
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    if (!phase) {
        return {};
    }
    auto recorded = phase(app, comparison, rows, user_permissions, cancel);
    if (!recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    // The record is replaced, not merged, and rows whose keys failed leave the deploy rows, so
    // later phases and the package never carry them; for example, rows {A, B, C} with failed {B}
    // become {A, C}.
    record = std::move(*recorded);
    remove_rows_in_key_set(rows, record.failed);
    return {};
}

// An outside failure's first text for a row message: sanitised and cut, never empty.
std::string failure_message(const App& app, const AppError& error) {
    // No message, or a blank first message, falls back to the generic unexpected-failure text, so
    // a failed row always has words to show.
    if (error.messages.empty() || is_blank(error.messages.front())) {
        return std::string(kUnexpectedFailureText);
    }
    return sanitized_first_message(app, error);
}

// The outcome rows of the bundle step: one per bundle row when the transfer failed or reported
// anything, and none when the transfer returned an empty report list.
struct BundleStep {
    std::vector<ComponentOutcomeRow> results;
};

// Takes the bundles by value so it can sort its own copy without touching the caller's rows.
AppResult<BundleStep> transfer_bundles(const App& app, const ComparisonSession& comparison,
                                       std::vector<ComparisonRow> bundles,
                                       const CancelCheck& cancel) {
    BundleStep step;
    // The sort is stable and by key, so when two rows share a name, the row with the lower key
    // claims it, whatever order they were selected in.
    std::ranges::stable_sort(bundles, [](const ComparisonRow& left, const ComparisonRow& right) {
        return left.key() < right.key();
    });
    // Only the first row per name goes into the request; claims_name remembers which index sent
    // it. For example, rows with keys k1 < k2 both named "X" send one bundle "X" for k1, and k2
    // later gets the "already claims the name" failure.
    std::set<std::string> claimed;
    std::vector<bool> claims_name(bundles.size(), false);
    RecordTransferRequest request;
    request.source_username = comparison.source_username;
    request.target_username = comparison.target_username;
    request.source_label = session_side_label(comparison.source);
    request.target_label = session_side_label(comparison.target);
    request.api_version = comparison.api_version;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        if (claimed.insert(bundles[i].name()).second) {
            claims_name[i] = true;
            request.bundles.emplace_back(bundles[i].name(), bundles[i].component->text);
        }
    }
    // All bundles go out in one call, and the reports that come back are matched to rows by name.
    auto transferred = app.ports().bundle_transfer(request, cancel);
    if (!transferred) {
        // A cancel propagates as an error with no rows. Any other failure marks every bundle row
        // Failed with the same message, including the rows that never claimed a name.
        if (transferred.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(std::move(transferred.error()));
        }
        const std::string message = failure_message(app, transferred.error());
        for (const ComparisonRow& row : bundles) {
            step.results.push_back(
                make_outcome(row.key(), message, row.change, OutcomeStatus::Failed));
        }
        return step;
    }
    if (transferred->empty()) {
        return step;
    }
    // try_emplace keeps the first report per name. The stored pointers point into *transferred,
    // which stays alive for the rest of the function.
    std::map<std::string, const RecordTransferReport*> reports;
    for (const RecordTransferReport& report : *transferred) {
        reports.try_emplace(report.name, &report);
    }
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        const ComparisonRow& row = bundles[i];
        if (!claims_name[i]) {
            step.results.push_back(make_outcome(
                row.key(),
                fmt::format("Another selected row already claims the name \"{}\"; only one record "
                            "row per name can be transferred.",
                            row.name()),
                row.change, OutcomeStatus::Failed));
            continue;
        }
        // A row that sent its bundle but got no report back is NotAttempted rather than Failed.
        const auto report = reports.find(row.name());
        if (report == reports.end()) {
            step.results.push_back(make_outcome(row.key(), std::string(bundle_not_reported_text()),
                                                row.change, OutcomeStatus::NotAttempted));
            continue;
        }
        // Non-blank report texts are joined, then sanitised. A failed report with no text gets the
        // unexpected-failure text, and a success with no text keeps an empty message.
        std::string message;
        for (const std::string& text : report->second->messages) {
            if (!is_blank(text)) {
                append_to_message(message, text);
            }
        }
        const bool succeeded = report->second->succeeded;
        if (!is_blank(message)) {
            message = app.sanitize_text(message);
        } else if (!succeeded) {
            message = std::string(kUnexpectedFailureText);
        }
        step.results.push_back(
            make_outcome(row.key(), std::move(message), row.change,
                         succeeded ? OutcomeStatus::Succeeded : OutcomeStatus::Failed));
    }
    return step;
}

// A deploy stopped by a cancel after its records began to go out: what the records step
// decided, and every row it did not finish failed with `text`, the models whose definitions were
// to travel in the package with `model_text`.
DeployOutcome stopped_after_records(const App& app, DeployMode mode,
                                    std::vector<ComponentOutcomeRow> bundle_results,
                                    std::span<const ComparisonRow> unsent,
                                    const ConstraintModelStepResult& models, std::string_view text,
                                    std::string_view model_text) {
    // The rows come in this order: the bundle results, each unsent package row failed with text,
    // one failed row per prepared definition under its model's key, then the models' own outcomes.
    // The whole outcome is formatted through the text sanitizer.
    DeployOutcome outcome;
    outcome.deploy_mode = mode;
    outcome.rows = std::move(bundle_results);
    for (const ComparisonRow& row : unsent) {
        outcome.rows.push_back(
            make_outcome(row.key(), std::string(text), row.change, OutcomeStatus::Failed));
    }
    for (const auto& [definition, prepared] : models.prepared_definitions) {
        outcome.rows.push_back(make_outcome(prepared.model_key, std::string(model_text),
                                            prepared.change, OutcomeStatus::Failed));
    }
    outcome.rows.insert(outcome.rows.end(), models.outcomes.begin(), models.outcomes.end());
    format_deploy_outcome(app.ports().text_sanitizer, outcome);
    return outcome;
}

// Appends one extra message: the heading, then a line "name: status — message" per bundle row. For
// example, a succeeded bundle "B" with message "ok" adds a line "B: <printed status> — ok".
AppError with_bundle_block(AppError error, const std::vector<ComponentOutcomeRow>& bundles) {
    std::string block(kBundlesBeforeFailedPackageText);
    for (const ComponentOutcomeRow& row : bundles) {
        block += fmt::format("\n{}: {} — {}", row.name, print_row_status(row.status), row.message);
    }
    error.messages.push_back(std::move(block));
    return error;
}

// The message of each key's first result row, as the rows stand.
FailureMessages messages_by_key(const std::vector<ComponentOutcomeRow>& rows) {
    // try_emplace keeps the first row's message when a key repeats; later rows with the same key
    // are ignored.
    FailureMessages messages;
    for (const ComponentOutcomeRow& row : rows) {
        messages.try_emplace(outcome_key(row), row.message);
    }
    return messages;
}

// A phase's failure rows and notes as a preparation record.
PreparationRecord record_of(std::vector<ComponentOutcomeRow> failures, NotesByKey notes) {
    // The failed key set is what run_preparation and the preparation loops use to remove rows, and
    // the results become the rows merged into the outcome later.
    PreparationRecord record;
    for (const ComponentOutcomeRow& failure : failures) {
        record.failed.insert(outcome_key(failure));
    }
    record.results = std::move(failures);
    record.notes = std::move(notes);
    return record;
}

// The results move into the outcome and the vector is cleared, so a second merge of the same
// record adds nothing. The notes stay in the record because the retries read them after the merge.
void merge_record(PackageStepOutcome& outcome, PreparationRecord& record) {
    merge_phase_notes(outcome, record.notes, std::move(record.results));
    record.results.clear();
}

} // namespace

// Every field that a later half needs is held in a shared pointer captured by both closures. The
// std::function copies then share one object, and the preparation fills it before the matching
// retry reads it.
DeployPhases standard_deploy_phases(DeployMode mode) {
    DeployPhases phases;
    // The group preparation's listing of the target's permission sets, for the group retry.
    auto target_sets = std::make_shared<std::optional<std::set<std::string>>>();
    // The target's permission sets are stored for the group retry. If this phase never runs,
    // because there are no group rows, the retry receives the initial nullopt.
    phases.permission_set_groups =
        [target_sets](const App& app, const ComparisonSession& comparison,
                      std::vector<ComparisonRow>& rows, UserPermissionCatalogCache&,
                      const CancelCheck& cancel) -> AppResult<PreparationRecord> {
        auto prepared = prepare_permission_set_groups(app, comparison, rows, cancel);
        if (!prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
        *target_sets = std::move(prepared->target_permission_sets);
        return std::move(prepared->record);
    };
    // Needs no shared state: the release-version alignment has no later half in this set of
    // phases.
    phases.context_release_versions = [](const App& app, const ComparisonSession& comparison,
                                         std::vector<ComparisonRow>& rows,
                                         UserPermissionCatalogCache&, const CancelCheck& cancel) {
        return align_context_definition_release_versions(app, comparison, rows, cancel);
    };
    // One lambda shape serves both permission sets and profiles. It captures the container kind
    // and the mode given to standard_deploy_phases, not a retry mode.
    for (auto [phase, kind] :
         {std::pair{&phases.permission_sets, PermissionContainerKind::PermissionSet},
          std::pair{&phases.profiles, PermissionContainerKind::Profile}}) {
        *phase = [kind, mode](const App& app, const ComparisonSession& comparison,
                              std::vector<ComparisonRow>& rows,
                              UserPermissionCatalogCache& catalogs, const CancelCheck& cancel) {
            return prepare_permission_containers(app, comparison, rows, kind, mode, catalogs,
                                                 cancel);
        };
    }
    // The group retry ignores the package messages and notes it is given, and uses only the stored
    // target sets.
    phases.permission_set_group_retry =
        [target_sets](const App& app, const ComparisonSession& comparison,
                      std::span<const ComparisonRow> rows, PackageStepOutcome& outcome,
                      DeployMode retry_mode, const FailureMessages&, const NotesByKey&,
                      const CancelCheck& cancel) {
            retry_permission_set_groups(app, comparison, rows, outcome, retry_mode, *target_sets,
                                        cancel);
        };

    // What the reference filter worked from, for the retry to rebuild the same way.
    auto filtered_contexts = std::make_shared<ContextReferencePreparation>();
    // The whole filter result is kept for the retry, and its record is moved out to be returned.
    // After that, the retry reads only the context fields of the shared object.
    phases.context_references =
        [filtered_contexts](const App& app, const ComparisonSession& comparison,
                            std::vector<ComparisonRow>& rows, UserPermissionCatalogCache&,
                            const CancelCheck& cancel) -> AppResult<PreparationRecord> {
        auto filtered = filter_context_definition_references(app, comparison, rows, cancel);
        if (!filtered) {
            return std::unexpected(std::move(filtered.error()));
        }
        *filtered_contexts = std::move(*filtered);
        return std::move(filtered_contexts->record);
    };
    // The span is copied into a vector for retry_context_definitions, together with the queried
    // references, the available references and the unfiltered documents the filter saw.
    phases.context_definition_retry =
        [filtered_contexts](const App& app, const ComparisonSession& comparison,
                            std::span<const ComparisonRow> rows, PackageStepOutcome& outcome,
                            DeployMode retry_mode, const FailureMessages& package_messages,
                            const NotesByKey& notes, const CancelCheck& cancel) {
            retry_context_definitions(
                app, comparison, std::vector<ComparisonRow>(rows.begin(), rows.end()), outcome,
                retry_mode, filtered_contexts->context.queried_references,
                filtered_contexts->context.available_references,
                filtered_contexts->context.unfiltered_documents, package_messages, notes, cancel);
        };

    // The versions the status rewrite sent Inactive, for their activation after the deploy.
    auto rewritten = std::make_shared<std::vector<RewrittenVersion>>();
    // The rewritten versions are stored before the record is returned, so activation can find them
    // even when some rows failed.
    phases.version_statuses = [rewritten,
                               mode](const App& app, const ComparisonSession& comparison,
                                     std::vector<ComparisonRow>& rows, UserPermissionCatalogCache&,
                                     const CancelCheck& cancel) -> AppResult<PreparationRecord> {
        auto rewrite = rewrite_version_statuses(app, comparison, rows, mode, cancel);
        if (!rewrite) {
            return std::unexpected(std::move(rewrite.error()));
        }
        *rewritten = std::move(rewrite->rewritten);
        return record_of(std::move(rewrite->failures), std::move(rewrite->notes));
    };
    // Takes no cancel and cannot fail: every call returns a record built from the preparation's
    // failures and notes.
    phases.definitions = [](const App& app, const ComparisonSession& comparison,
                            std::vector<ComparisonRow>& rows, UserPermissionCatalogCache&,
                            const CancelCheck&) -> AppResult<PreparationRecord> {
        DefinitionPreparation prepared =
            prepare_definitions_for_target(app.ports().text_sanitizer, comparison, rows);
        return record_of(std::move(prepared.failures), std::move(prepared.notes));
    };
    // Acts on outcome.rows using the versions the status rewrite stored. When that phase never
    // ran, the list is empty.
    phases.version_activation = [rewritten](const App& app, const ComparisonSession& comparison,
                                            std::span<const ComparisonRow>,
                                            PackageStepOutcome& outcome, DeployMode retry_mode,
                                            const FailureMessages&, const NotesByKey&,
                                            const CancelCheck& cancel) {
        activate_rewritten_versions(app, comparison, *rewritten, outcome.rows, retry_mode, cancel);
    };
    return phases;
}

std::optional<std::string> missing_object_text(std::span<const ComparisonRow> rows,
                                               const std::set<ComponentKey>& selected) {
    // Maps each object the comparison adds, by name, to its component key; with no added object,
    // no field can be missing one.
    const std::map<std::string, ComponentKey> added = new_object_rows(rows);
    if (added.empty()) {
        return std::nullopt;
    }
    std::set<std::string> missing;
    // Only custom fields named "Object.Field" are checked, and a name without a dot is skipped.
    // For example, a selected field "Invoice__c.Total__c" whose added object "Invoice__c" is not
    // selected puts "Invoice__c" into the set.
    for (const ComponentKey& key : selected) {
        if (key.metadata_type != MetadataType::CustomField) {
            continue;
        }
        const auto parts = split_at_first_dot(key.name);
        if (!parts) {
            continue;
        }
        const auto object = added.find(std::string(parts->first));
        if (object != added.end() && !selected.contains(object->second)) {
            missing.insert(object->first);
        }
    }
    // The std::set makes the names ascending and unique, so an object named by several fields
    // appears once.
    if (missing.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const std::string& object : missing) {
        if (!text.empty()) {
            text += ' ';
        }
        text += fmt::format(
            "Missing target object '{}': select its object row or deselect its fields.", object);
    }
    return text;
}

std::vector<ComparisonRow> collect_deploy_rows(std::span<const ComparisonRow> rows,
                                               const std::set<ComponentKey>& selected,
                                               FlsMode fls_mode) {
    std::vector<ComparisonRow> deploy_rows;
    // An empty selection yields no rows without scanning.
    if (selected.empty()) {
        return deploy_rows;
    }
    for (const ComparisonRow& row : rows) {
        // An unchanged row is kept only when a field-level security mode is set, so it can carry
        // its permissions.
        if (!row.deployable || (row.change == RowChange::NoChange && fls_mode == FlsMode::None) ||
            !selected.contains(row.key())) {
            continue;
        }
        deploy_rows.push_back(clone_deploy_row(row));
    }
    return deploy_rows;
}

std::optional<AppError> rollback_stop(const App& app, const ComparisonSession& comparison,
                                      DeployMode mode,
                                      std::span<const PreparationRecord* const> records) {
    // Best-effort modes and non-org targets never stop here.
    if (keeps_partial_success(mode) || !comparison.target.is_org()) {
        return std::nullopt;
    }
    // Null entries are skipped, and the first record in array order with any result decides the
    // message. For example, if groups is empty and release_versions holds a failure, the release
    // version's first message is used.
    for (const PreparationRecord* record : records) {
        if (record != nullptr && !record->results.empty()) {
            const std::string& message = record->results.front().message;
            return app_error_of(ErrorKind::Operation,
                                app.sanitize_text(fmt::format(
                                    "The package was not deployed: {}",
                                    is_blank(message) ? kUnexpectedFailureText : message)));
        }
    }
    return std::nullopt;
}

AppResult<DeployOutcome> run_deploy_operation(
    const App& app, ComparisonSession& comparison, const std::set<ComponentKey>& selected,
    FlsMode fls_mode, const SelectedContainers& containers, DeployMode mode,
    const SelectedTests& tests, const DeployPhases& phases, const CancelCheck& cancel) {
    // Every validation below reads the comparison's full row list; only collect_deploy_rows
    // narrows it.
    const std::span<const ComparisonRow> all_rows = comparison.rows();
    const bool source_org = comparison.source.is_org();
    const bool target_org = comparison.target.is_org();

    // 1. The mode against the selection and the target.
    if (auto refused = check_deploy_mode_for_rows(comparison, mode, selected)) {
        return std::unexpected(app_error_of(ErrorKind::Validation, std::move(*refused)));
    }
    // 2. Fields of objects the comparison adds, selected without their object.
    if (auto missing = missing_object_text(all_rows, selected)) {
        return std::unexpected(app_error_of(ErrorKind::Validation, std::move(*missing)));
    }
    // Source is checked before target, and the first refusal is returned.
    for (const auto& [side, username, word] :
         {std::tuple{&comparison.source, &comparison.source_username, "source"},
          std::tuple{&comparison.target, &comparison.target_username, "target"}}) {
        if (auto refused = check_side_arguments(*side, *username, word)) {
            return std::unexpected(std::move(*refused));
        }
    }

    // 3. The deploy rows, with the user's edited documents in place of the compared ones.
    std::vector<ComparisonRow> rows = collect_deploy_rows(all_rows, selected, fls_mode);
    // The edited documents replace the compared ones inside rows; a read failure becomes an
    // Operation error carrying its text.
    if (auto edited = read_edited_document(comparison, rows); !edited) {
        return std::unexpected(app_error_of(ErrorKind::Operation, edited.error().text()));
    }
    // The permission transfer takes only names it can write into a document: refused here,
    // before any record or package is sent.
    if (fls_mode != FlsMode::None) {
        // Each deploy row with a permission subject is checked, and the first invalid name ends
        // the deploy with a period appended.
        for (const ComparisonRow& row : rows) {
            const std::optional<PermissionSubject> subject = permission_subject_of_component(row);
            if (const auto invalid = subject ? invalid_subject_names(*subject) : std::nullopt) {
                return std::unexpected(
                    app_error_of(ErrorKind::Validation, fmt::format("{}.", *invalid)));
            }
        }
    }

    // 4-7. Preparation of the documents that cannot travel as they are.
    UserPermissionCatalogCache user_permissions;
    PreparationRecord groups;
    PreparationRecord release_versions;
    PreparationRecord context_references;
    PreparationRecord permission_sets;
    PreparationRecord profiles;
    // Because rows shrinks as each phase removes the rows it failed, a later phase tests for rows
    // of its type among the survivors only.
    const auto prepare = [&](const DeployPhases::Preparation& phase, PreparationRecord& record,
                             std::optional<MetadataType> type, bool runs) -> AppResult<void> {
        if (!runs || !has_row_for_step(rows, type)) {
            return {};
        }
        return run_preparation(phase, record, app, comparison, rows, user_permissions, cancel);
    };
    const auto group_type = type_of("PermissionSetGroup");
    const auto context_type = type_of("ContextDefinition");
    // Groups prepare for any target. Release versions need an org target, references need orgs on
    // both sides, and permission sets and profiles need orgs on both sides in a mode that keeps
    // partial success.
    const bool org_to_org = source_org && target_org;
    const bool best_effort_org_to_org = keeps_partial_success(mode) && org_to_org;
    // The order is fixed: groups, release versions, context references, permission sets, profiles.
    // The first error returns before any later phase runs.
    for (auto [phase, record, type, runs] :
         {std::tuple{&phases.permission_set_groups, &groups, group_type, true},
          std::tuple{&phases.context_release_versions, &release_versions, context_type, target_org},
          std::tuple{&phases.context_references, &context_references, context_type, org_to_org},
          std::tuple{&phases.permission_sets, &permission_sets, type_of("PermissionSet"),
                     best_effort_org_to_org},
          std::tuple{&phases.profiles, &profiles, type_of("Profile"), best_effort_org_to_org}}) {
        if (auto prepared = prepare(*phase, *record, type, runs); !prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
    }

    // 8. Expression set definition versions and definitions.
    PreparationRecord versions;
    PreparationRecord definitions;
    // These two run whenever their phase exists, with no row-type test and no cancel test before
    // them. Each still removes the rows it failed.
    for (auto [phase, record] : {std::pair{&phases.version_statuses, &versions},
                                 std::pair{&phases.definitions, &definitions}}) {
        if (!*phase) {
            continue;
        }
        auto recorded = (*phase)(app, comparison, rows, user_permissions, cancel);
        if (!recorded) {
            return std::unexpected(std::move(recorded.error()));
        }
        *record = std::move(*recorded);
        remove_rows_in_key_set(rows, record->failed);
    }

    // 9. A rolling-back deploy sends nothing when a preparation failed a row.
    const std::array<const PreparationRecord*, 4> rolled_back{&groups, &release_versions,
                                                              &context_references, &definitions};
    if (auto stopped = rollback_stop(app, comparison, mode, rolled_back)) {
        return std::unexpected(std::move(*stopped));
    }

    // 10. Partition.
    std::vector<ComparisonRow> package_rows;
    std::vector<ComparisonRow> bundle_rows;
    std::vector<ComparisonRow> model_rows;
    // Records-scope rows that are neither bundles nor constraint models fall into none of the
    // three lists and are not sent.
    for (const ComparisonRow& row : rows) {
        if (is_deployable_change(row)) {
            package_rows.push_back(row);
        } else if (row.scope == DeployScope::Records && row.deployable &&
                   row.change != RowChange::NoChange) {
            if (row.metadata_type() == MetadataType::ProductBundle) {
                bundle_rows.push_back(row);
            } else if (row.metadata_type() == MetadataType::ConstraintModel) {
                model_rows.push_back(row);
            }
        }
    }

    // 11. Records are written before the package: the aliases must still name the reviewed
    // orgs. The package step checks them again right before it sends the package.
    if (!bundle_rows.empty() || !model_rows.empty()) {
        if (auto rechecked =
                recheck_reviewed_org_aliases(app.ports().org_catalog, comparison, cancel);
            !rechecked) {
            return std::unexpected(std::move(rechecked.error()));
        }
    }

    // 12. Constraint models travel as their definitions in the package.
    const std::size_t selected_package_rows = package_rows.size();
    ConstraintModelStepResult models;
    CarrierMap carriers;
    if (!model_rows.empty()) {
        auto stepped = deploy_constraint_models(app, comparison, model_rows, cancel);
        if (!stepped) {
            return std::unexpected(std::move(stepped.error()));
        }
        models = std::move(*stepped);
        // Each definition maps to its model's pending row, so fold_carrier_rows can report the
        // definition's package result under the model key. A repeated definition keeps the last
        // entry.
        for (const auto& [definition, prepared] : models.prepared_definitions) {
            carriers.insert_or_assign(definition,
                                      PendingRow{prepared.model_key, prepared.version_note,
                                                 outcome_operation_of(prepared.change)});
        }
        package_rows.insert(package_rows.end(), models.definition_rows.begin(),
                            models.definition_rows.end());
    }

    // 13. Product bundles.
    std::vector<ComponentOutcomeRow> bundle_results;
    if (!bundle_rows.empty()) {
        auto transferred = transfer_bundles(app, comparison, std::move(bundle_rows), cancel);
        if (!transferred) {
            return std::unexpected(std::move(transferred.error()));
        }
        bundle_results = std::move(transferred->results);
        // Records already written stay in the target, and no deployment Setup shows covers
        // them: a cancel during them sends nothing more, and the deploy ends with what it wrote.
        if (cancel.is_cancelled()) {
            return stopped_after_records(
                app, mode, std::move(bundle_results),
                std::span<const ComparisonRow>(package_rows).first(selected_package_rows), models,
                kTransferCancelledText, kModelNothingSentText);
        }
    }

    // 14. The package, or the commit.
    std::vector<PermissionSubject> unchanged_subjects;
    // Permission subjects of the unchanged rows still in rows go to the package step alongside the
    // package rows.
    for (const ComparisonRow& row : rows) {
        if (row.change == RowChange::NoChange) {
            if (auto subject = permission_subject_of_component(row)) {
                unchanged_subjects.push_back(std::move(*subject));
            }
        }
    }
    auto packaged = deploy_metadata_package(app, comparison, rows, package_rows, unchanged_subjects,
                                            fls_mode, containers, mode, tests, cancel);
    if (!packaged) {
        // The package step fails as cancelled only before `sf` has the package (a package the
        // cancel cut off comes back as an outcome that may still complete): nothing after the
        // records was sent, as when the cancel is seen right after them.
        if (packaged.error().kind == ErrorKind::Cancelled && !bundle_results.empty()) {
            return stopped_after_records(
                app, mode, std::move(bundle_results),
                std::span<const ComparisonRow>(package_rows).first(selected_package_rows), models,
                kTransferCancelledText, kModelNothingSentText);
        }
        // Any other package failure after bundles were written keeps their outcome visible by
        // appending the bundle block to the error.
        if (!bundle_results.empty()) {
            return std::unexpected(with_bundle_block(std::move(packaged.error()), bundle_results));
        }
        return std::unexpected(std::move(packaged.error()));
    }
    // The carrier rows are folded in, and the bundle results go to the front of the rows so they
    // lead the outcome.
    PackageStepOutcome outcome = std::move(packaged->outcome);
    const PreparedPackage prepared = std::move(packaged->prepared);
    fold_carrier_rows(outcome, carriers, std::move(models.outcomes));
    // Leaves the moved-from outcomes empty before models is passed on to the report step.
    models.outcomes.clear();
    outcome.rows.insert(outcome.rows.begin(), std::make_move_iterator(bundle_results.begin()),
                        std::make_move_iterator(bundle_results.end()));

    // 15. The retries of what the target named, each after the notes of its preparation.
    const FailureMessages package_messages = messages_by_key(outcome.rows);
    // Each record is merged just before its own retry, so the retry sees the outcome with that
    // preparation's failure rows included.
    merge_record(outcome, permission_sets);
    deploy_permission_sets_with_retry(app, comparison, rows, outcome, mode, permission_sets.notes,
                                      package_messages, user_permissions, cancel);
    merge_record(outcome, profiles);
    deploy_profiles_with_retry(app, comparison, rows, outcome, mode, profiles.notes,
                               package_messages, user_permissions, cancel);
    merge_record(outcome, groups);
    if (phases.permission_set_group_retry) {
        phases.permission_set_group_retry(app, comparison, rows, outcome, mode, package_messages,
                                          groups.notes, cancel);
    }
    // Notes for context definitions combine release-version notes with reference notes, joined per
    // key, for the one context retry.
    NotesByKey context_notes = release_versions.notes;
    for (const auto& [key, note] : context_references.notes) {
        append_to_message(context_notes[key], note);
    }
    merge_record(outcome, release_versions);
    merge_record(outcome, context_references);
    if (phases.context_definition_retry) {
        phases.context_definition_retry(app, comparison, rows, outcome, mode, package_messages,
                                        context_notes, cancel);
    }
    merge_record(outcome, versions);
    merge_record(outcome, definitions);

    // 16. The rows the target failed without a reason of their own.
    const std::size_t sent = retry_without_failed_components(
        app, comparison, prepared, outcome, mode, messages_by_key(outcome.rows), cancel);
    retry_rows_alone(app, comparison, prepared, outcome, mode, sent, cancel);

    // 17. Versions activated, and the models written as records.
    if (phases.version_activation) {
        phases.version_activation(app, comparison, rows, outcome, mode, package_messages,
                                  versions.notes, cancel);
    }
    // When the model reporting fails, a formatted copy of the outcome is logged and the error is
    // returned; the outcome itself is not returned.
    if (!models.prepared_definitions.empty()) {
        if (auto reported =
                report_model_transfer_outcomes(app, comparison, models, outcome.rows, cancel);
            !reported) {
            // The package is in the target already: its outcome must reach the log before the
            // cancellation ends the deploy.
            DeployOutcome delivered = outcome;
            format_deploy_outcome(app.ports().text_sanitizer, delivered);
            app.ports().deploy_outcome_log(delivered);
            return std::unexpected(std::move(reported.error()));
        }
    }

    // 18. The details text. The comparison's pending failure is the workflow's to merge: it
    // closes the comparison after every deploy and appends that failure's texts to the details
    // (or to the error), so a finished outcome is never thrown away for it.
    for (ComponentOutcomeRow& row : outcome.rows) {
        // A failed row whose message is still blank gets the unexpected-failure text before the
        // final formatting.
        if (row.status == OutcomeStatus::Failed && is_blank(row.message)) {
            row.message = std::string(kUnexpectedFailureText);
        }
    }
    // Formatting through the sanitizer is the last step before the outcome is returned.
    format_deploy_outcome(app.ports().text_sanitizer, outcome);
    return outcome;
}

} // namespace wrenfold
