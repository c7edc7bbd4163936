/*
 * Filters each preparable context definition row of the given type through the context filter. It
 * saves the text from before filtering and any summary note under the row's key, then replaces the
 * row's text in place. A row whose document cannot be read becomes a failed outcome. Every row
 * sharing a failed key is removed only after the loop ends.
 */
#include "app/deploy/context_definition_step.h"

#include <fmt/format.h>

#include "app/quick_deploy_results.h"

namespace wrenfold {

ContextDefinitionDeployState parse_context_definition_for_deploy(
    std::vector<ComparisonRow>& rows, MetadataType type,
    const merging::ContextReferenceSet& queried, const merging::ContextReferenceSet& available,
    const merging::ContextReferenceSet& named, const TextSanitizerPort& sanitizer) {
    ContextDefinitionDeployState state;
    FailedKeySet failed;
    for (ComparisonRow& row : rows) {
        if (!is_row_to_prepare(row, type)) {
            continue;
        }
        auto filtered =
            merging::filter_context_definition(row.component->text, queried, available, named);
        if (!filtered) {
            state.outcomes.push_back(make_outcome(
                row.key(),
                sanitize_text_with(
                    sanitizer, fmt::format("Could not parse the context definition document: {}",
                                           filtered.error())),
                row.change, OutcomeStatus::Failed));
            failed.insert(row.key());
            continue;
        }
        if (auto note = merging::format_context_filter_summary(*filtered)) {
            state.notes.insert_or_assign(row.key(), std::move(*note));
        }
        // This copy is taken before the modify call below moves the filtered text in, so the state
        // keeps the bytes from before filtering.
        state.unfiltered_documents.insert_or_assign(row.key(), row.component->text);
        row.component.modify(
            [&](ComponentDocument& document) { document.text = std::move(filtered->text); });
    }
    remove_rows_in_key_set(rows, failed);
    return state;
}

} // namespace wrenfold
