/*
 * Imports a saved session scenario into the selection. The body copies the source and current
 * listings under the lock, sets the data-record entries of the comparison manifest aside, resolves
 * the others against the source, and posts a completion that installs listings, selection and
 * choices and publishes a snapshot with the import summary. Any failure goes through
 * post_import_failure, whose completion logs the message, marks the selection incomplete and shows
 * the message.
 */
#include "workflow/imports.h"

#include <fmt/format.h>

#include "workflow/manifest_requests.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/operation_runs.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

using Listings = std::map<InventorySource, std::vector<ComponentSummary>>;

void import_failure_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                               const std::string& message) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        log_failure(*workflow->ports().session_log, operation_id, message);
        state.selection_incomplete = true;
        return std::optional<SharedSnapshot>(build_snapshot(state, message));
    });
}

struct ImportedScenario {
    std::optional<ComponentSelection> selection;
    Listings listings;
    ImportResult summary;
    ScenarioChoices choices;
};

void session_import_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                               ImportedScenario imported) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        // Listings replace only the sources the import loaded; other sources keep what they had.
        for (auto& [key, listing] : imported.listings) {
            state.component_lists[key] = std::move(listing);
        }
        if (!imported.listings.empty()) {
            state.selection_incomplete = false;
        }
        if (imported.selection) {
            // The current type becomes the first selectable type met in the selection's iteration
            // order; with none, it stays as it was.
            for (const auto& [type, names] : *imported.selection) {
                if (type.is_selectable()) {
                    state.current_type = type;
                    break;
                }
            }
            state.selection = to_name_selection(*imported.selection);
        }
        // Choices are replaced even when no selection came with the import.
        state.scenario_choices = std::move(imported.choices);
        return std::optional<SharedSnapshot>(
            build_snapshot(state, std::nullopt, std::move(imported.summary)));
    });
}

// The user's text of a failure, sanitised before it is logged or shown.
std::string import_failure_text(Workflow& workflow, const AppError& error) {
    if (error.kind == ErrorKind::Validation) {
        return workflow.app_service().sanitize_text(app_error_text(error));
    }
    return failure_screen_message(workflow, error);
}

} // namespace

void post_import_failure(const SharedWorkflow& workflow, std::uint64_t operation_id,
                         std::string message) {
    post_completion(workflow, operation_id,
                    [workflow, operation_id, message = std::move(message)]() {
                        import_failure_completion(workflow, operation_id, message);
                    });
}

void session_import_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                         SessionImportInput input) {
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    std::optional<SideSelection> source;
    Listings held;
    {
        // The state is copied under a short lock so the resolution below runs without holding it.
        StateLock state(*workflow);
        source = state->source;
        held = state->component_lists;
    }
    ImportedScenario imported;
    imported.summary.warnings = std::move(input.warnings);
    imported.choices = std::move(input.choices);
    // Without a source the manifest cannot be resolved: a warning is added and the selection stays
    // absent, so the current selection is kept.
    if (!source) {
        if (!input.comparison_manifest.empty()) {
            imported.summary.warnings.emplace_back(kManifestNotAppliedText);
        }
    } else if (!input.comparison_manifest.empty()) {
        // Record kinds have no component listing to check their names against: a scenario
        // brings them back as it saved them, the other types only with what the source has.
        ComponentSelection records;
        // Post-incrementing before extract keeps the loop's iterator valid once its node is
        // removed.
        for (auto it = input.comparison_manifest.begin(); it != input.comparison_manifest.end();) {
            if (it->first.tag() == MetadataType::Tag::DataRecord) {
                auto node = input.comparison_manifest.extract(it++);
                records.emplace(node.key(), std::move(node.mapped()));
            } else {
                ++it;
            }
        }
        AppResult<ManifestImport> resolved = assemble_manifest_selection(
            *workflow, input.comparison_manifest, {}, {}, held, *source, *cancel);
        if (!resolved) {
            // A resolution failure ends the import here; nothing gathered so far is installed.
            post_import_failure(workflow, operation_id,
                                import_failure_text(*workflow, resolved.error()));
            return;
        }
        for (std::string& warning : resolved->warnings) {
            imported.summary.warnings.push_back(std::move(warning));
        }
        // merge moves the set-aside records in; a key already accepted keeps its accepted names.
        resolved->accepted.merge(records);
        imported.selection = std::move(resolved->accepted);
        imported.listings = std::move(resolved->loaded_lists);
    } else {
        // A source with an empty manifest yields an empty selection, which clears the current one
        // at completion.
        imported.selection = ComponentSelection{};
    }
    if (imported.selection) {
        imported.summary.imported = imported_component_count(*imported.selection);
    }
    // The mutable lambda lets the completion move the gathered import instead of copying it.
    post_completion(workflow, operation_id,
                    [workflow, operation_id, imported = std::move(imported)]() mutable {
                        session_import_completion(workflow, operation_id, std::move(imported));
                    });
}

} // namespace wrenfold
