/*
 * Maps a deploy's results and selections onto the inputs of the permission step. Result rows find
 * their permission subject through a key index built from the deploy rows, and only succeeded rows
 * contribute. Selected containers become container entries, and comparison rows reduce to key and
 * change pairs.
 */
#include "app/deploy/deploy_permission_subjects.h"

#include <fmt/format.h>

#include "app/deploy/deploy_messages.h"

namespace wrenfold {

std::optional<PermissionSubject> subject_of_deploy_row(const PermissionSubjectsByKey& index,
                                                       const ComponentOutcomeRow& row) {
    // The row is looked up by its outcome key. A row whose component has no entry yields nothing,
    // and a hit returns a copy of the stored subject.
    const auto found = index.find(outcome_key(row));
    if (found == index.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<PermissionSubject> subjects_of_succeeded_rows(std::span<const ComponentOutcomeRow> rows,
                                                          const PermissionSubjectsByKey& index) {
    std::vector<PermissionSubject> subjects;
    // Rows keep their order and rows without a subject are dropped. Two succeeded rows of one key
    // give the subject twice.
    for (const ComponentOutcomeRow& row : rows) {
        if (row.status != OutcomeStatus::Succeeded) {
            continue;
        }
        if (auto subject = subject_of_deploy_row(index, row)) {
            subjects.push_back(std::move(*subject));
        }
    }
    return subjects;
}

std::vector<PermissionContainerEntry>
selected_container_entries(const std::set<ContainerChoice>& containers) {
    std::vector<PermissionContainerEntry> entries;
    entries.reserve(containers.size());
    // Entries follow the set's ordering, not the caller's. Namespace prefix and license keep their
    // defaults.
    for (const ContainerChoice& container : containers) {
        PermissionContainerEntry entry;
        entry.id = fmt::format("selected:{}:{}", debug_text(container.kind), container.api_name);
        entry.api_name = container.api_name;
        entry.label = container.api_name;
        entry.kind = container.kind;
        entry.retrievable = true;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::pair<ComponentKey, RowChange>>
row_keys_and_changes(std::span<const ComparisonRow> rows) {
    std::vector<std::pair<ComponentKey, RowChange>> keys;
    keys.reserve(rows.size());
    // One pair per row in input order, NoChange rows included.
    for (const ComparisonRow& row : rows) {
        keys.emplace_back(row.key(), row.change);
    }
    return keys;
}

} // namespace wrenfold
