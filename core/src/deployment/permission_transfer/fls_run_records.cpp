/*
 * Checks a field-level security request and builds and orders the result rows of a run.
 * check_fls_request aborts on a blank alias, on equal source and target aliases (compared trimmed
 * and lower-cased), on a field key that disagrees with its definition, or on an invalid subject
 * name. find_invalid_selection_names reports the first invalid name as text instead of aborting.
 * fls_run_subjects turns a selection into one sorted subject list, the row helpers write one row
 * per subject, and sort_fls_result_rows orders rows by container, then by subject.
 */
#include "deployment/permission_transfer/fls_run_records.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "abort.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/permissions/permission_merger.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

// A piece passes as either an API identifier or a standard tab name.
bool fls_subject_piece_valid(std::string_view piece) {
    return is_api_identifier(piece) || is_standard_tab_name(piece);
}

// Splits the subject key at every '.' and checks each piece, including empty pieces between
// consecutive dots; "Account.Name" checks "Account", then "Name".
bool fls_subject_names_valid(const PermissionSubject& subject) {
    const std::string key = permission_subject_key(subject);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = key.find('.', start);
        const std::string_view piece =
            std::string_view(key).substr(start, dot == std::string::npos ? dot : dot - start);
        if (!fls_subject_piece_valid(piece)) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

// The comparison form of an alias, so "Prod " and "prod" count as the same org.
std::string fls_folded_alias(std::string_view alias) {
    return to_lower_full(trim_white_space(alias));
}

} // namespace

// Fields check their object and field names as API identifiers only, with no tab-name exception;
// every other kind checks each dotted piece of its key.
std::optional<std::string_view> invalid_subject_names(const PermissionSubject& subject) {
    if (subject.kind == PermissionSubjectKind::Field) {
        if (is_api_identifier(subject.object_name) && is_api_identifier(subject.name)) {
            return std::nullopt;
        }
        return kInvalidFieldNamesText;
    }
    if (fls_subject_names_valid(subject)) {
        return std::nullopt;
    }
    return kInvalidSubjectNamesText;
}

std::optional<std::string_view> find_invalid_selection_names(const PermissionSelection& selection) {
    for (const auto& [key, definition] : selection.fields) {
        // A key that disagrees with its definition reports the field-name text before any name is
        // checked.
        if (key.object_api_name != definition.object_name ||
            key.field_api_name != definition.field_name) {
            return kInvalidFieldNamesText;
        }
        if (auto invalid = invalid_subject_names(
                PermissionSubject::field(key.object_api_name, key.field_api_name))) {
            return invalid;
        }
    }
    for (const PermissionSubject& subject : selection.subjects) {
        if (auto invalid = invalid_subject_names(subject)) {
            return invalid;
        }
    }
    return std::nullopt;
}

void check_fls_request(const FlsSynchronizationContext& context,
                       const PermissionSelection& selection) {
    // The source alias is required only when no preset documents supply the source side.
    if (!context.repository_containers) {
        check_invariant(!is_blank(context.source_alias),
                        "Source Salesforce alias must not be blank");
    }
    check_invariant(!is_blank(context.target_alias), "Target Salesforce alias must not be blank");
    if (!context.repository_containers) {
        check_invariant(fls_folded_alias(context.source_alias) !=
                            fls_folded_alias(context.target_alias),
                        "Source and target Salesforce aliases must be different");
    }
    // This check aborts with a specific message before find_invalid_selection_names would report
    // the same mismatch as generic field-name text.
    for (const auto& [key, definition] : selection.fields) {
        check_invariant(key.object_api_name == definition.object_name &&
                            key.field_api_name == definition.field_name,
                        "Selected field key must match its custom field definition");
    }
    // Any other invalid name aborts with the text that find_invalid_selection_names returned.
    if (const auto invalid = find_invalid_selection_names(selection)) {
        abort_invariant(std::string(*invalid));
    }
}

// Takes the context by value and returns it with the documents attached, which makes later
// planning skip the source listing.
FlsSynchronizationContext with_preset_source_documents(FlsSynchronizationContext context,
                                                       PermissionDocumentTexts documents) {
    context.repository_containers = std::move(documents);
    return context;
}

PermissionOutcomeRow new_permission_result_row(const PermissionContainerEntry& container,
                                               const PermissionSubject& subject,
                                               PermissionGrant grant,
                                               PermissionOutcomeStatus status,
                                               std::string message) {
    // The row copies the container's API name and label, records whether the container is a
    // profile, and stores both the subject's key text and the subject itself for sorting.
    PermissionOutcomeRow row;
    row.container_api_name = container.api_name;
    row.subject = permission_subject_key(subject);
    row.status = status;
    row.message = std::move(message);
    row.container_label = container.label;
    row.profile = container.kind == PermissionContainerKind::Profile;
    row.permission_subject = subject;
    row.grant = std::move(grant);
    return row;
}

void add_no_access_rows(std::vector<PermissionOutcomeRow>& rows,
                        const PermissionContainerEntry& container,
                        std::span<const PermissionSubject> subjects, PermissionOutcomeStatus status,
                        std::string_view message) {
    // Writes one row per subject, in the order of `subjects`, each with the no-access grant for
    // that subject's kind.
    for (const PermissionSubject& subject : subjects) {
        rows.push_back(new_permission_result_row(container, subject, no_access_grant(subject.kind),
                                                 status, std::string(message)));
    }
}

void add_skipped_rows(std::vector<PermissionOutcomeRow>& rows,
                      const PermissionContainerEntry& container,
                      std::span<const PermissionSubject> subjects, std::string_view message) {
    // The same rows as add_no_access_rows, always with the Skipped status.
    add_no_access_rows(rows, container, subjects, PermissionOutcomeStatus::Skipped, message);
}

// Fields come first, then the selection's other subjects, before the sort interleaves them by
// kind. Duplicates are not removed.
std::vector<PermissionSubject> fls_run_subjects(const PermissionSelection& selection) {
    std::vector<PermissionSubject> subjects;
    subjects.reserve(selection.fields.size() + selection.subjects.size());
    for (const auto& [key, definition] : selection.fields) {
        subjects.push_back(PermissionSubject::field(key.object_api_name, key.field_api_name));
    }
    subjects.insert(subjects.end(), selection.subjects.begin(), selection.subjects.end());
    // Subjects order by kind, then object (empty but for fields and record types), then name:
    // by kind, first and second name.
    std::ranges::stable_sort(subjects);
    return subjects;
}

// Sorts by lowered container name, then exact name, then permission sets before profiles, then
// subject kind, first text and second text; equal rows keep their order.
void sort_fls_result_rows(std::vector<PermissionOutcomeRow>& rows) {
    // The rows of one container share its name: each distinct name is lower-cased once.
    std::unordered_map<std::string_view, std::size_t> lowered_of;
    std::vector<std::string> lowered;
    std::vector<std::pair<std::size_t, std::size_t>> keys; // (lowered name, row)
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [found, added] =
            lowered_of.try_emplace(rows[i].container_api_name, lowered.size());
        if (added) {
            lowered.push_back(to_lower_full(rows[i].container_api_name));
        }
        keys.emplace_back(found->second, i);
    }
    std::ranges::stable_sort(keys, [&](const auto& left, const auto& right) {
        // Equal indices mean the same exact name, so the lowered comparison is skipped. Different
        // names can still lower alike, as "Admin" and "admin" do, and then fall through to the
        // exact comparison.
        if (left.first != right.first) {
            if (const int c = lowered[left.first].compare(lowered[right.first]); c != 0) {
                return c < 0;
            }
        }
        const PermissionOutcomeRow& a = rows[left.second];
        const PermissionOutcomeRow& b = rows[right.second];
        if (const int c = a.container_api_name.compare(b.container_api_name); c != 0) {
            return c < 0;
        }
        if (a.profile != b.profile) {
            return !a.profile;
        }
        const PermissionSubject& x = a.permission_subject;
        const PermissionSubject& y = b.permission_subject;
        if (x.kind != y.kind) {
            return x.kind < y.kind;
        }
        if (const int c = x.first_text().compare(y.first_text()); c != 0) {
            return c < 0;
        }
        return x.second_text() < y.second_text();
    });
    // Moves the rows into their sorted positions; the name views are not read again after this
    // point.
    std::vector<PermissionOutcomeRow> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys) {
        sorted.push_back(std::move(rows[key.second]));
    }
    rows = std::move(sorted);
}

} // namespace wrenfold
