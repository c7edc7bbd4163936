// The permission transfer beside the metadata package: the permission edits of the deployed rows
// (field subjects with their source definitions, the other subjects), the merge of the source's
// permission documents into a repository's profiles and permission sets for a git commit, and
// the synchronisation of the target org's containers after a Best Effort package. The metadata
// package step calls them; the order of permission outcomes is shared with the deploy operation.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "model/cancel_check.h"
#include "model/container_choice.h"

namespace wrenfold {

// The selected containers of a deploy: absent when none were chosen.
using SelectedContainers = std::optional<std::set<ContainerChoice>>;

// The field record a selected CustomField row carries into a permission merge: its object and
// field names, path, text, compared property values (a value of the wrong form is absent) and
// required flag.
CustomFieldDefinition selected_field_of_row(const ComparisonRow& row);

// The subjects of the rows (`permission_subject_of_component`): each field subject with its
// definition, every other subject in the set. A subject carried twice is a programming fault;
// callers check the rows first (`find_duplicate_permission_subject`).
PermissionEdits collect_permission_edits(std::span<const ComparisonRow> rows);

// The first subject two of the rows carry, as its key text; none when each is carried once.
std::optional<std::string> find_duplicate_permission_subject(std::span<const ComparisonRow> rows);

// The order of permission outcomes: container kind word ("PERMISSION_SET" before "PROFILE"), the
// container name lower-cased, then as it is, then the subject's kind, first and second text.
bool permission_outcome_before(const PermissionOutcomeRow& left, const PermissionOutcomeRow& right);
// Stable sort in that order.
void sort_permission_outcomes(std::vector<PermissionOutcomeRow>& outcomes);

// The permission documents a commit carries: one per container the merge changed, and which of
// them the repository held no document of (made from the source's).
struct RepositoryPermissionDocuments {
    PermissionDocuments documents;
    std::set<ContainerChoice> created;
};

// For a git target: the source's documents of the selected containers merged with the
// repository's for the rows' subjects, one per container the merge changed. Nothing is asked
// when the rows carry no subject or no container is selected; the cancel check is asked before
// the retrieval and before the merge. Every port error is returned as it is.
AppResult<RepositoryPermissionDocuments>
merge_repository_permissions(const App& app, const ComparisonSession& comparison,
                             std::span<const ComparisonRow> rows, FlsMode mode,
                             const SelectedContainers& containers, const CancelCheck& cancel);

struct PermissionSynchronization {
    std::vector<PermissionOutcomeRow> outcomes; // sorted, sanitised
    std::optional<std::string> note;            // "Permission transfer failed: {}"
    // The cancel cut off a batch the org had been handed, which may still complete there.
    bool may_still_complete = false;
};

// For an org target after a Best Effort package: the grants of the unchanged subjects and of the
// subjects whose rows deployed (each once, unchanged first) written into the target's
// containers. A failed synchronisation is reported, not raised: one NOT_ATTEMPTED outcome per
// selected container and subject and a note with the error. A cancellation before the batches is
// reported alike, without a note (the package is in the target, and the deploy shows what it
// holds); once the batches have begun, their rows tell it. Every unchanged field subject must be
// one of the rows' (a programming fault otherwise; the package step checks it first).
AppResult<PermissionSynchronization> synchronize_permissions_after_package(
    const App& app, const ComparisonSession& comparison,
    std::span<const ComponentOutcomeRow> package_outcomes, std::span<const ComparisonRow> rows,
    std::span<const PermissionSubject> unchanged_subjects, FlsMode mode,
    const SelectedContainers& containers, const CancelCheck& cancel);

// The message of every outcome of a failed synchronisation; the note carries the reason.
inline constexpr std::string_view kPermissionNotAttemptedText =
    "Permission transfer was not attempted because the container inventory failed.";

} // namespace wrenfold
