#include "workflow/imports.h"

#include <fmt/format.h>

#include "workflow/operation_lifecycle.h"
#include "workflow/operation_runs.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

using Listings = std::map<InventorySource, std::vector<ComponentSummary>>;

InventorySource inventory_source_of(MetadataType type) {
    if (type.tag() == MetadataType::Tag::DataRecord) {
        return InventorySource::revenue_cloud_records(static_cast<std::uint8_t>(type.payload()));
    }
    return type.descriptor().inventory_source;
}

struct Resolution {
    ComponentSelection selection;
    Listings fetched;
    std::vector<std::string> warnings;
};

// Stand-in for the workflow's selection resolution: lists every source of the selection's
// types not held yet and keeps the names the listings hold.
AppResult<Resolution> resolve_against_listings(Workflow& workflow,
                                               const ComponentSelection& selection,
                                               const Listings& held, const SideSelection& source,
                                               const CancelCheck& cancel) {
    Resolution out;
    for (const auto& [type, names] : selection) {
        const InventorySource key = inventory_source_of(type);
        const std::vector<ComponentSummary>* listing = nullptr;
        if (const auto it = held.find(key); it != held.end()) {
            listing = &it->second;
        } else if (const auto fetched = out.fetched.find(key); fetched != out.fetched.end()) {
            listing = &fetched->second;
        } else {
            AppResult<std::vector<ComponentSummary>> listed = guarded_call(
                [&] { return workflow.app_service().list_type_components(source, type, cancel); });
            if (!listed) {
                return std::unexpected(std::move(listed.error()));
            }
            listing = &(out.fetched[key] = std::move(*listed));
        }
        std::set<std::string>& kept = out.selection[type];
        for (const std::string& name : names) {
            const bool found = std::any_of(listing->begin(), listing->end(),
                                           [&](const auto& c) { return c.api_name == name; });
            if (found) {
                kept.insert(name);
            } else {
                out.warnings.push_back(fmt::format(
                    "Member '{}' of type {} was not found in the source org and was skipped.", name,
                    type.id()));
            }
        }
    }
    return out;
}

void import_failure_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                               const std::string& message) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        log_failure(*workflow->ports().session_log, message);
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
        for (auto& [key, listing] : imported.listings) {
            state.component_lists[key] = std::move(listing);
        }
        if (!imported.listings.empty()) {
            state.selection_incomplete = false;
        }
        if (imported.selection) {
            for (const auto& [type, names] : *imported.selection) {
                if (type.is_selectable()) {
                    state.current_type = type;
                    break;
                }
            }
            state.selection = std::move(*imported.selection);
        }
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
        StateLock state(*workflow);
        source = state->source;
        held = state->component_lists;
    }
    ImportedScenario imported;
    imported.summary.warnings = std::move(input.warnings);
    imported.choices = std::move(input.choices);
    if (!source) {
        if (!input.comparison_manifest.empty()) {
            imported.summary.warnings.emplace_back(kManifestNotAppliedText);
        }
    } else if (!input.comparison_manifest.empty()) {
        AppResult<Resolution> resolved =
            resolve_against_listings(*workflow, input.comparison_manifest, held, *source, *cancel);
        if (!resolved) {
            post_import_failure(workflow, operation_id,
                                import_failure_text(*workflow, resolved.error()));
            return;
        }
        for (std::string& warning : resolved->warnings) {
            imported.summary.warnings.push_back(std::move(warning));
        }
        imported.selection = std::move(resolved->selection);
        imported.listings = std::move(resolved->fetched);
    } else {
        imported.selection = ComponentSelection{};
    }
    if (imported.selection) {
        for (const auto& [type, names] : *imported.selection) {
            imported.summary.imported += names.size();
        }
    }
    post_completion(workflow, operation_id,
                    [workflow, operation_id, imported = std::move(imported)]() mutable {
                        session_import_completion(workflow, operation_id, std::move(imported));
                    });
}

} // namespace wrenfold
