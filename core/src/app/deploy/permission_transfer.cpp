/*
 * Builds the permission edits a deploy carries from its comparison rows, and uses them in two port
 * calls: a retrieve-then-merge of permission documents for a git target, and an FLS
 * synchronisation of an org target after the package. permission_subject_of_component turns each
 * row into a subject. Field subjects keep a CustomFieldDefinition read from fixed slots of the
 * component's property list, and other subjects go into a set. Both flows check for empty input
 * before calling any port, and the synchronisation turns a port failure into NOT_ATTEMPTED
 * outcomes rather than an error. Outcomes get one order from a key-cached stable sort that shares
 * its keys with permission_outcome_before.
 */
#include "app/deploy/permission_transfer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "abort.h"
#include "app/deploy/deploy_messages.h"
#include "app/deploy/deploy_permission_subjects.h"
#include "app/deploy/package_preparation.h"
#include "deployment/permission_transfer/fls_orchestrator.h"
#include "domain/unicode_text.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

// Reads the slot as text. A slot past the end, or a value that is not text, gives nullopt, so a
// short or mixed property list never fails.
std::optional<std::string> text_property(const std::vector<PropertyValue>& values,
                                         std::size_t position) {
    if (position >= values.size()) {
        return std::nullopt;
    }
    const std::string* text = values[position].as_text();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Narrows a stored number to int32. It gives nullopt when the slot is past the end, the value is
// not a number, the number is empty, or the number lies outside int32. For example, 3000000000
// exceeds 2147483647 and gives nullopt rather than a wrapped value.
std::optional<std::int32_t> number_property(const std::vector<PropertyValue>& values,
                                            std::size_t position) {
    if (position >= values.size()) {
        return std::nullopt;
    }
    const PropertyValue::Number* number = values[position].as_number();
    if (number == nullptr || !number->value ||
        *number->value < std::numeric_limits<std::int32_t>::min() ||
        *number->value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*number->value);
}

// Derived from the row's profile flag alone, so a row sorts into its kind group only if that flag
// is set to match its container.
std::string_view container_kind_word(const PermissionOutcomeRow& outcome) {
    return permission_container_kind_wire_name(container_kind_of(outcome.profile));
}

// Every comparison after the lower-cased name, which is computed once per outcome by the sort.
int compare_after_lowered(const PermissionOutcomeRow& left, const PermissionOutcomeRow& right) {
    // Three-way result. The exact byte comparison breaks ties between names that are equal once
    // lower-cased: "Sales" comes before "sales" because 'S' (0x53) is less than 's' (0x73).
    if (const int c = left.container_api_name.compare(right.container_api_name); c != 0) {
        return c;
    }
    const PermissionSubject& a = left.permission_subject;
    const PermissionSubject& b = right.permission_subject;
    // Subjects of different kinds order by the enum's own order; within one kind, the first text
    // decides before the second.
    if (a.kind != b.kind) {
        return a.kind < b.kind ? -1 : 1;
    }
    if (const int c = a.first_text().compare(b.first_text()); c != 0) {
        return c;
    }
    return a.second_text().compare(b.second_text());
}

// Builds the outcome for a subject no batch reached. It carries the key text as subject and the
// label the comparison knows for the container, and sets profile from the container kind so the
// row sorts with its container.
PermissionOutcomeRow not_attempted(const ComparisonSession& comparison,
                                   const ContainerChoice& container,
                                   const PermissionSubject& subject, std::string_view message) {
    PermissionOutcomeRow outcome;
    outcome.container_api_name = container.api_name;
    outcome.subject = permission_subject_key(subject);
    outcome.status = PermissionOutcomeStatus::NotAttempted;
    outcome.message = std::string(message);
    outcome.container_label = comparison.container_label(container);
    outcome.profile = container.kind == PermissionContainerKind::Profile;
    outcome.permission_subject = subject;
    return outcome;
}

} // namespace

// Splits the component name at its first dot, so "Account.Score__c" gives object "Account" and
// field "Score__c". A name with no dot leaves both names default-constructed. Slots 0 to 7 are
// read as type, formula, default, reference, length, precision, scale and label, and each missing
// or wrongly formed value stays nullopt.
CustomFieldDefinition selected_field_of_row(const ComparisonRow& row) {
    const ComponentDocument& document = *row.component;
    CustomFieldDefinition field;
    const std::size_t dot = document.name.find('.');
    if (dot != std::string::npos) {
        field.object_name = document.name.substr(0, dot);
        field.field_name = document.name.substr(dot + 1);
    }
    field.path = document.path;
    field.text = document.text;
    const std::vector<PropertyValue>& values = document.properties;
    field.type = text_property(values, 0);
    field.formula = text_property(values, 1);
    field.default_value = text_property(values, 2);
    field.reference_to = text_property(values, 3);
    field.length = number_property(values, 4);
    field.precision = number_property(values, 5);
    field.scale = number_property(values, 6);
    field.label = text_property(values, 7);
    field.required = document.required;
    return field;
}

// Rows without a subject are skipped. Field subjects are keyed by object and field name and keep
// the row's definition; every other subject goes into the set. A repeated key aborts rather than
// keeping one definition silently.
PermissionEdits collect_permission_edits(std::span<const ComparisonRow> rows) {
    PermissionEdits edits;
    for (const ComparisonRow& row : rows) {
        std::optional<PermissionSubject> subject = permission_subject_of_component(row);
        if (!subject) {
            continue;
        }
        if (subject->kind == PermissionSubjectKind::Field) {
            FieldKey key{subject->object_name, subject->name};
            if (!edits.fields.try_emplace(key, selected_field_of_row(row)).second) {
                abort_invariant(fmt::format("Duplicate selected field key: {}.{}",
                                            key.object_api_name, key.field_api_name));
            }
        } else if (!edits.subjects.insert(*subject).second) {
            abort_invariant(fmt::format("Duplicate selected permission subject: {}",
                                        permission_subject_key(*subject)));
        }
    }
    return edits;
}

// Puts every subject, fields included, into one set and returns the key of the first one that
// repeats in row order. It never aborts, so callers can report the duplicate before
// collect_permission_edits would abort on it.
std::optional<std::string> find_duplicate_permission_subject(std::span<const ComparisonRow> rows) {
    std::set<PermissionSubject> seen;
    for (const ComparisonRow& row : rows) {
        if (auto subject = permission_subject_of_component(row)) {
            if (!seen.insert(*subject).second) {
                return permission_subject_key(*subject);
            }
        }
    }
    return std::nullopt;
}

// Uses the same keys as sort_permission_outcomes, but lower-cases both names on each call, where
// the sort computes them once per row.
bool permission_outcome_before(const PermissionOutcomeRow& left,
                               const PermissionOutcomeRow& right) {
    if (const int c = container_kind_word(left).compare(container_kind_word(right)); c != 0) {
        return c < 0;
    }
    if (const int c =
            to_lower_full(left.container_api_name).compare(to_lower_full(right.container_api_name));
        c != 0) {
        return c < 0;
    }
    return compare_after_lowered(left, right) < 0;
}

// Sorts an index table instead of the rows. Each row's kind word and lowered name are computed
// once, so sorting n rows lowers n names instead of two per comparison. Rows equal in every key
// keep their input order.
void sort_permission_outcomes(std::vector<PermissionOutcomeRow>& outcomes) {
    struct Keyed {
        std::string_view kind_word;
        std::string lowered;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        keys.push_back(Keyed{container_kind_word(outcomes[i]),
                             to_lower_full(outcomes[i].container_api_name), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
        if (const int c = a.kind_word.compare(b.kind_word); c != 0) {
            return c < 0;
        }
        if (const int c = a.lowered.compare(b.lowered); c != 0) {
            return c < 0;
        }
        // Only ties on kind and lowered name reach the full rows, read through the captured
        // vector, which stays untouched until the sort ends.
        return compare_after_lowered(outcomes[a.index], outcomes[b.index]) < 0;
    });
    std::vector<PermissionOutcomeRow> sorted;
    sorted.reserve(outcomes.size());
    // Each index appears once, so every row is moved exactly once to its sorted place before the
    // vector is replaced.
    for (const Keyed& key : keys) {
        sorted.push_back(std::move(outcomes[key.index]));
    }
    outcomes = std::move(sorted);
}

AppResult<RepositoryPermissionDocuments>
merge_repository_permissions(const App& app, const ComparisonSession& comparison,
                             std::span<const ComparisonRow> rows, FlsMode mode,
                             const SelectedContainers& containers, const CancelCheck& cancel) {
    // Collecting first means duplicate subjects abort before any port is called.
    PermissionEdits edits = collect_permission_edits(rows);
    // Empty edits, absent containers or an empty container set return an empty result without
    // asking the cancel check or any port.
    if (edits.empty() || !containers || containers->empty()) {
        return RepositoryPermissionDocuments{};
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // The retrieval takes subjects as one set, so field keys are turned back into field subjects
    // beside the others.
    std::set<PermissionSubject> subjects = edits.subjects;
    for (const auto& [field, definition] : edits.fields) {
        subjects.insert(PermissionSubject::field(field.object_api_name, field.field_api_name));
    }
    // One call reads both sides: the source's documents (retrieved beside the subjects'
    // components for an org) and the repository's own documents of the containers.
    auto documents = app.ports().permission_retrieval(deploy_source_endpoint(comparison),
                                                      side_endpoint(comparison.target), *containers,
                                                      subjects, cancel);
    if (!documents) {
        return std::unexpected(std::move(documents.error()));
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // Copied because the target documents are moved into the merge request next. This copy is what
    // later tells which merged containers the repository lacked.
    const PermissionDocuments held = documents->target;
    auto merged = app.ports().permission_merge(PermissionMergeRequest{
        std::move(documents->source), std::move(documents->target), std::move(edits), mode});
    if (!merged) {
        return std::unexpected(std::move(merged.error()));
    }
    RepositoryPermissionDocuments result{std::move(*merged), {}};
    // A merged container with no repository document was made from the source's and is marked
    // created. For example, a permission set the repository never held.
    for (const auto& [container, text] : result.documents) {
        if (!held.contains(container)) {
            result.created.insert(container);
        }
    }
    return result;
}

// Every path returns a value: a port failure becomes outcomes and perhaps a note, never an error
// result.
AppResult<PermissionSynchronization> synchronize_permissions_after_package(
    const App& app, const ComparisonSession& comparison,
    std::span<const ComponentOutcomeRow> package_outcomes, std::span<const ComparisonRow> rows,
    std::span<const PermissionSubject> unchanged_subjects, FlsMode mode,
    const SelectedContainers& containers, const CancelCheck& cancel) {
    PermissionSynchronization synchronization;
    // None asks for no transfer: nothing is read and no port is called.
    if (mode == FlsMode::None) {
        return synchronization;
    }
    PermissionSubjectsByKey subject_of_row;
    collect_permission_subjects(rows, subject_of_row);

    std::vector<PermissionSubject> subjects;
    std::set<PermissionSubject> taken;
    // Appends a subject only the first time it is seen, so the list keeps first-seen order with
    // unchanged subjects first. A subject that is both unchanged and deployed travels once.
    const auto take = [&](const PermissionSubject& subject) {
        if (taken.insert(subject).second) {
            subjects.push_back(subject);
        }
    };
    for (const PermissionSubject& subject : unchanged_subjects) {
        take(subject);
    }
    // Only rows whose package outcome succeeded contribute, so a field whose deploy failed is left
    // out.
    for (const PermissionSubject& subject :
         subjects_of_succeeded_rows(package_outcomes, subject_of_row)) {
        take(subject);
    }
    if (subjects.empty()) {
        return synchronization;
    }

    // Definitions come from all rows, including rows with no change, so an unchanged field subject
    // finds its definition here. Duplicate subjects among the rows abort in this call.
    const PermissionEdits all = collect_permission_edits(rows);
    PermissionEdits edits;
    for (const PermissionSubject& subject : subjects) {
        if (subject.kind != PermissionSubjectKind::Field) {
            edits.subjects.insert(subject);
            continue;
        }
        const FieldKey key{subject.object_name, subject.name};
        const auto definition = all.fields.find(key);
        if (definition == all.fields.end()) {
            abort_invariant("selected field subject must have a source definition");
        }
        edits.fields.insert(*definition);
    }

    auto synchronized = app.ports().fls_synchronization(
        FlsSynchronizationRequest{deploy_source_endpoint(comparison), comparison.target, edits,
                                  mode, containers, comparison.target_username},
        cancel);
    if (synchronized) {
        synchronization.outcomes = std::move(synchronized->rows);
        synchronization.may_still_complete = synchronized->may_still_complete;
    } else {
        // The package is in the target already, cancelled or not: what was not tried is told
        // per container and subject, so that the results can show what the org now holds.
        const bool cancelled = synchronized.error().kind == ErrorKind::Cancelled;
        if (!cancelled) {
            synchronization.note = app.sanitize_text(fmt::format(
                "Permission transfer failed: {}", app_error_text(synchronized.error())));
        }
        const std::string_view message =
            cancelled ? kPermissionCancelledBeforeBatchText : kPermissionNotAttemptedText;
        // Without selected containers no rows are made, and only the note, if any, is left.
        if (containers) {
            for (const ContainerChoice& container : *containers) {
                // Rows are appended per container, fields first and then other subjects; the sort
                // below replaces this order. Two containers and three subjects give six rows.
                for (const auto& [field, definition] : edits.fields) {
                    synchronization.outcomes.push_back(not_attempted(
                        comparison, container,
                        PermissionSubject::field(field.object_api_name, field.field_api_name),
                        message));
                }
                for (const PermissionSubject& subject : edits.subjects) {
                    synchronization.outcomes.push_back(
                        not_attempted(comparison, container, subject, message));
                }
            }
        }
    }
    // Sorting and sanitising run on both paths, so port rows and NOT_ATTEMPTED rows share one
    // order and all pass through the sanitiser.
    sort_permission_outcomes(synchronization.outcomes);
    sanitize_permission_result_messages(app.ports().text_sanitizer, synchronization.outcomes);
    return synchronization;
}

} // namespace wrenfold
