#include "app/deploy/deploy_selectors.h"

#include "app/deploy_services.h"

namespace wrenfold {
namespace {

bool unsucceeded(const ComponentOutcomeRow& row) {
    return row.status == OutcomeStatus::Failed || row.status == OutcomeStatus::NotAttempted;
}

// Whether a result row of the row's key has status FAILED and passes `test`.
template <class Test>
bool has_failed_result(const ComparisonRow& row, const ResultIndex& index,
                       std::span<const ComponentOutcomeRow> results, Test test) {
    const auto found = index.find(row.key());
    if (found == index.end()) {
        return false;
    }
    for (const std::size_t position : found->second) {
        if (results[position].status == OutcomeStatus::Failed && test(results[position])) {
            return true;
        }
    }
    return false;
}

} // namespace

bool is_deployable_change(const ComparisonRow& row) {
    return (row.scope == DeployScope::Full || row.scope == DeployScope::TrackingOnly) &&
           row.deployable && row.change != RowChange::NoChange;
}

ResultIndex index_result_rows(std::span<const ComponentOutcomeRow> results) {
    ResultIndex index;
    index.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        index[outcome_key(results[i])].push_back(i);
    }
    return index;
}

std::set<std::string> added_row_names_of_type(std::span<const ComparisonRow> rows,
                                              MetadataType type) {
    std::set<std::string> names;
    for (const ComparisonRow& row : rows) {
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
        if (row.metadata_type() == type && is_deployable_change(row) && !row.edited) {
            documents.try_emplace(row.key(), row.component.text());
        }
    }
    return documents;
}

std::vector<ComparisonRow> rows_outside_key_set(std::span<const ComparisonRow> rows,
                                                const FailedKeySet& keys) {
    std::vector<ComparisonRow> kept;
    for (const ComparisonRow& row : rows) {
        if (!keys.contains(row.key())) {
            kept.push_back(clone_deploy_row(row));
        }
    }
    return kept;
}

std::vector<ComparisonRow>
rows_failed_with_unexpected_error(std::span<const ComparisonRow> rows,
                                  std::span<const ComponentOutcomeRow> results,
                                  const std::map<ComponentKey, std::string>& failure_texts) {
    const ResultIndex index = index_result_rows(results);
    std::vector<ComparisonRow> selected;
    for (const ComparisonRow& row : rows) {
        if (!is_deployable_change(row) ||
            !has_failed_result(row, index, results, [](const auto&) { return true; })) {
            continue;
        }
        const auto text = failure_texts.find(row.key());
        if (text != failure_texts.end() && holds_unexpected_error(text->second)) {
            selected.push_back(clone_deploy_row(row));
        }
    }
    return selected;
}

std::vector<ComparisonRow> rows_to_retry_alone(std::span<const ComparisonRow> rows,
                                               std::span<const ComponentOutcomeRow> results) {
    const ResultIndex index = index_result_rows(results);
    std::vector<ComparisonRow> selected;
    for (const ComparisonRow& row : rows) {
        if (is_deployable_change(row) &&
            has_failed_result(row, index, results, [](const ComponentOutcomeRow& result) {
                return holds_unexpected_error(result.message);
            })) {
            selected.push_back(clone_deploy_row(row));
        }
    }
    return selected;
}

std::vector<std::pair<LayoutElementKind, std::string>>
layout_element_refs_of_rows(std::span<const ComparisonRow> rows) {
    std::vector<std::pair<LayoutElementKind, std::string>> refs;
    for (const ComparisonRow& row : rows) {
        if (auto element = split_layout_element_name(row.name())) {
            refs.emplace_back(element->kind, std::move(element->element_name));
        }
    }
    return refs;
}

std::map<ComponentKey, std::string>
owned_key_texts(std::span<const std::pair<ComponentKey, std::string_view>> pairs) {
    std::map<ComponentKey, std::string> texts;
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
            if (auto parts = split_reference_name(row.name)) {
                fields.insert(std::move(*parts));
            }
        }
    }
    return fields;
}

AppError merge_pending_comparison_failure(AppError error, ComparisonSession& comparison) {
    if (std::optional<AppError> pending = take_pending_result_once(comparison)) {
        for (std::string& message : pending->messages) {
            push_non_blank(error.messages, std::move(message));
        }
    }
    return error;
}

} // namespace wrenfold
