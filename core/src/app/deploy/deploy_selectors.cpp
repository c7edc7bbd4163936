/*
 * Picks deploy rows and result rows for the deploy phases, and indexes result rows by component
 * key. Row predicates decide which comparison rows count as deployable changes or as rows a phase
 * may rewrite. Each retry selector builds one OutcomeIndex per call. It then expands each
 * deployable row into its lines (a merged layout's element keys, or its own key) and walks every
 * result row of each line's key for a FAILED one that passes its test. The result-row selectors
 * scan the results directly, filtering by type, operation and status.
 */
#include "app/deploy/deploy_selectors.h"

#include <functional>

#include "app/deploy/deploy_services.h"
#include "domain/component_key_hash.h"

namespace wrenfold {
namespace {

// Only FAILED and NOT_ATTEMPTED count; SUCCEEDED or any other status does not.
bool unsucceeded(const ComponentOutcomeRow& row) {
    return row.status == OutcomeStatus::Failed || row.status == OutcomeStatus::NotAttempted;
}

// Whether a line of the row has a FAILED result row for which `test` holds (given the line's key
// and the row).
template <class Test>
bool line_failed(const RowLines& lines, const OutcomeIndex& index,
                 std::span<const ComponentOutcomeRow> results, Test test) {
    // Returns at the first qualifying result, so a row is picked once even when several lines
    // failed. The cost is the lines times the results of each line's key.
    for (const LayoutElementKey& line : lines.keys()) {
        for (std::size_t position = index.first(line.key); position != OutcomeIndex::kNone;
             position = index.next(position)) {
            if (results[position].status == OutcomeStatus::Failed &&
                test(line.key, results[position])) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

bool is_deployable_change(const ComparisonRow& row) {
    // Any other scope, such as RECORDS or PERMISSIONS_ONLY, excludes the row, as do NO_CHANGE and
    // a non-deployable row.
    return (row.scope == DeployScope::Full || row.scope == DeployScope::TrackingOnly) &&
           row.deployable && row.change != RowChange::NoChange;
}

RowLines lines_of(const ComparisonRow& row, const MergedLayoutMap& merged_layouts) {
    // A layout row without an entry in the map falls through and answers for its own key only.
    if (row.metadata_type() == MetadataType::Layout) {
        if (const auto merged = merged_layouts.find(row.key()); merged != merged_layouts.end()) {
            // Points into the map rather than copying, so the map must outlive the returned lines.
            return RowLines{&merged->second, {}};
        }
    }
    return RowLines{nullptr, LayoutElementKey{row.key(), row.change}};
}

OutcomeIndex::OutcomeIndex(std::span<const ComponentOutcomeRow> outcomes)
    : outcomes_(outcomes), next_(outcomes.size(), kNone) {
    // Capacity is the smallest power of two, at least 16, that is not below twice the row count:
    // 20 rows step 16, 32, then 64. At least half the slots stay empty, so probes always reach an
    // empty slot, and the power of two lets a mask stand in for a modulo.
    std::size_t capacity = 16;
    while (capacity < outcomes.size() * 2) {
        capacity *= 2;
    }
    slots_.assign(capacity, Slot{});
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const ComponentOutcomeRow& row = outcomes[i];
        // slot_of returns the key's slot, or the empty one where the key goes. slots_ is not
        // resized after assign, so the reference stays valid.
        Slot& slot = slot_of(row.metadata_type, row.name);
        if (slot.first == kNone) {
            // A new key's first and last are both this position. Later rows of the key link from
            // the previous last, so `next` walks them in list order.
            slot = Slot{i, i};
        } else {
            next_[slot.last] = i;
            slot.last = i;
        }
    }
}

std::size_t OutcomeIndex::first(const ComponentKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    // Linear probing from the hash; reaching an empty slot means the key has no rows. Only a
    // slot's first row is compared, since every row chained in a slot has the same type and name.
    for (std::size_t at = component_key_hash(key.metadata_type, key.name) & mask;
         slots_[at].first != kNone; at = (at + 1) & mask) {
        if (outcome_has_key(outcomes_[slots_[at].first], key)) {
            return slots_[at].first;
        }
    }
    return kNone;
}

OutcomeIndex::Slot& OutcomeIndex::slot_of(MetadataType type, std::string_view name) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = component_key_hash(type, name) & mask;
    // Probing stops on a matching type and name or on the first empty slot, which the constructor
    // then fills.
    while (slots_[at].first != kNone) {
        const ComponentOutcomeRow& held = outcomes_[slots_[at].first];
        if (held.metadata_type == type && held.name == name) {
            break;
        }
        at = (at + 1) & mask;
    }
    return slots_[at];
}

bool is_row_to_prepare(const ComparisonRow& row, MetadataType type) {
    return row.metadata_type() == type && is_deployable_change(row) && !row.edited;
}

std::set<std::string> added_row_names_of_type(std::span<const ComparisonRow> rows,
                                              MetadataType type) {
    std::set<std::string> names;
    for (const ComparisonRow& row : rows) {
        // Unlike new_object_rows, this also requires the deployable scope. The set sorts the names
        // and drops duplicates.
        if (row.metadata_type() == type && row.change == RowChange::Add &&
            is_deployable_change(row)) {
            names.insert(row.name());
        }
    }
    return names;
}

std::map<std::string, ComponentKey> new_object_rows(std::span<const ComparisonRow> rows) {
    std::map<std::string, ComponentKey> objects;
    for (const ComparisonRow& row : rows) {
        // Scope is not checked here, so RECORDS and PERMISSIONS_ONLY rows count. When two rows
        // share a name, the first row's key is kept.
        if (is_object_folder_type(row.metadata_type()) && row.change == RowChange::Add &&
            row.deployable) {
            objects.try_emplace(row.name(), row.key());
        }
    }
    return objects;
}

std::map<ComponentKey, std::string> unedited_documents_of_type(std::span<const ComparisonRow> rows,
                                                               MetadataType type) {
    std::map<ComponentKey, std::string> documents;
    for (const ComparisonRow& row : rows) {
        if (is_row_to_prepare(row, type)) {
            // A key seen twice keeps its first row's text, copied into the map.
            documents.try_emplace(row.key(), row.component.text());
        }
    }
    return documents;
}

std::vector<ComparisonRow>
rows_failed_with_unexpected_error(std::span<const ComparisonRow> rows,
                                  std::span<const ComponentOutcomeRow> results,
                                  const std::map<ComponentKey, std::string>& failure_texts,
                                  const MergedLayoutMap& merged_layouts) {
    const OutcomeIndex index(results);
    // The text is looked up by the line's key, so a merged layout needs the failing element's key
    // in `failure_texts`. A key absent from the map does not count, and the result message is
    // ignored.
    const auto generic_text = [&](const ComponentKey& key, const ComponentOutcomeRow&) {
        const auto text = failure_texts.find(key);
        return text != failure_texts.end() && holds_unexpected_error(text->second);
    };
    std::vector<ComparisonRow> selected;
    for (const ComparisonRow& row : rows) {
        if (is_deployable_change(row) &&
            line_failed(lines_of(row, merged_layouts), index, results, generic_text)) {
            selected.push_back(clone_deploy_row(row));
        }
    }
    return selected;
}

std::vector<ComparisonRow> rows_to_retry_alone(std::span<const ComparisonRow> rows,
                                               std::span<const ComponentOutcomeRow> results,
                                               const MergedLayoutMap& merged_layouts) {
    const OutcomeIndex index(results);
    // Here the result's own message decides; no outside texts are consulted.
    const auto generic_message = [](const ComponentKey&, const ComponentOutcomeRow& result) {
        return holds_unexpected_error(result.message);
    };
    std::vector<ComparisonRow> selected;
    for (const ComparisonRow& row : rows) {
        if (is_deployable_change(row) &&
            line_failed(lines_of(row, merged_layouts), index, results, generic_message)) {
            selected.push_back(clone_deploy_row(row));
        }
    }
    return selected;
}

std::map<ComponentKey, std::string>
owned_key_texts(std::span<const std::pair<ComponentKey, std::string_view>> pairs) {
    std::map<ComponentKey, std::string> texts;
    // Copies each viewed text into the map; for a repeated key the first text wins.
    for (const auto& [key, text] : pairs) {
        texts.try_emplace(key, text);
    }
    return texts;
}

FailedKeySet collect_key_list(const FailedKeySet& keys) {
    return keys;
}

std::set<std::string> unsucceeded_object_additions(std::span<const ComponentOutcomeRow> results) {
    std::set<std::string> names;
    for (const ComponentOutcomeRow& row : results) {
        // Failed UPDATE results are excluded. The names are copied into owned strings.
        if (is_object_folder_type(row.metadata_type) && row.operation == OutcomeOperation::Add &&
            unsucceeded(row)) {
            names.insert(row.name);
        }
    }
    return names;
}

std::set<std::string_view> unsucceeded_names_of_type(std::span<const ComponentOutcomeRow> results,
                                                     MetadataType type) {
    std::set<std::string_view> names;
    for (const ComponentOutcomeRow& row : results) {
        // Any operation counts here. The names view the result rows' own, so the set must not
        // outlive them.
        if (row.metadata_type == type && unsucceeded(row)) {
            names.insert(row.name);
        }
    }
    return names;
}

std::set<std::string_view> names_deployed_on_retry(std::span<const ComponentOutcomeRow> results,
                                                   MetadataType type) {
    std::set<std::string_view> names;
    for (const ComponentOutcomeRow& row : results) {
        // Counts only a SUCCEEDED addition whose message carries the note
        // permission_set_retry_note recognizes.
        if (row.metadata_type == type && row.operation == OutcomeOperation::Add &&
            row.status == OutcomeStatus::Succeeded && permission_set_retry_note(row.message)) {
            names.insert(row.name);
        }
    }
    return names;
}

std::set<std::pair<std::string, std::string>>
unsucceeded_field_additions(std::span<const ComponentOutcomeRow> results) {
    std::set<std::pair<std::string, std::string>> fields;
    for (const ComponentOutcomeRow& row : results) {
        if (row.metadata_type == MetadataType::CustomField &&
            row.operation == OutcomeOperation::Add && unsucceeded(row)) {
            // Names that split_reference_name cannot divide are skipped; the pairs come out
            // sorted.
            if (auto parts = split_reference_name(row.name)) {
                fields.insert(std::move(*parts));
            }
        }
    }
    return fields;
}

} // namespace wrenfold
