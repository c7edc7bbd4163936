/*
 * Prepares constraint models for a deploy, then reports the record transfer of those whose
 * definitions deployed. `deploy_constraint_models` checks each model row in turn and lists the
 * target's versions of its definition. It rewrites the definition without the target's active
 * versions, then produces a Full-scope package row plus a `PreparedDefinition` keyed by the
 * definition. `report_model_transfer_outcomes` keeps the prepared entries whose model line
 * succeeded, sends them in one transfer request, and writes each report onto that model's existing
 * outcome line. `format_version_note` builds the note stored with each prepared definition.
 */
#include "app/deploy/constraint_model_step.h"

#include <filesystem>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/deploy/deploy_messages.h"
#include "app/deploy/package_preparation.h"
#include "data/constraint_model_document.h"
#include "domain/component_key_hash.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/merging/expression_set_definition_versions.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Looked up once by id and kept in a function-local static, so every later call returns the same
// type without a new lookup.
MetadataType definition_type() {
    static const MetadataType type = *metadata_type_from_id("ExpressionSetDefinition");
    return type;
}

// The definition's file sits beside the model's folder: the model file's grandparent folder
// joined with the definition's own relative path.
std::filesystem::path definition_path(const std::filesystem::path& model_path,
                                      const std::string& relative) {
    // Example: a model at /ws/source/force-app/main/default/constraintModels/Pricing.xml has the
    // grandparent .../main/default. The definition's relative path is joined there, beside the
    // constraintModels folder. A path with fewer than two parent levels returns the relative path
    // unchanged.
    const std::filesystem::path parent = model_path.parent_path();
    if (!parent.empty() && !parent.parent_path().empty()) {
        return parent.parent_path() / platform::path_from_text(relative);
    }
    return platform::path_from_text(relative);
}

// The definition row copies the model's change and edited flag. It is always deployable, always
// Full scope, and marks its definition, not its body, as changed.
ComparisonRow definition_row(const ComparisonRow& model, const std::string& name,
                             std::filesystem::path path, std::string text) {
    ComponentDocument document;
    document.name = name;
    document.metadata_type = definition_type();
    document.path = std::move(path);
    document.text = std::move(text);
    ComparisonRow row;
    row.component = RowDocument(std::move(document));
    row.deployable = true;
    row.body_changed = false;
    row.definition_changed = true;
    row.edited = model.edited;
    row.change = model.change;
    row.scope = DeployScope::Full;
    return row;
}

} // namespace

// Example: travelling 2 with left_out {V2} gives the two clauses joined by "; ". When only one
// count is nonzero, a count above one takes the "All" wording. Both counts zero give the fixed
// no-versions sentence.
std::string format_version_note(std::size_t travelling, const std::vector<std::string>& left_out) {
    const std::string names = fmt::format("{}", fmt::join(left_out, ", "));
    const std::size_t removed = left_out.size();
    if (travelling > 0 && removed > 0) {
        const std::string travels = travelling == 1
                                        ? std::string("1 version travels Inactive")
                                        : fmt::format("{} versions travel Inactive", travelling);
        const std::string out =
            removed == 1
                ? fmt::format("1 active in the target was left out of the package: {}.", names)
                : fmt::format("{} active in the target were left out of the package: {}.", removed,
                              names);
        return travels + "; " + out;
    }
    if (travelling > 0) {
        return travelling == 1 ? std::string("1 version travels Inactive.")
                               : fmt::format("All {} versions travel Inactive.", travelling);
    }
    if (removed > 0) {
        return removed == 1
                   ? fmt::format(
                         "1 version is active in the target and was left out of the package: {}.",
                         names)
                   : fmt::format("All {} versions are active in the target and were left out of "
                                 "the package: {}.",
                                 removed, names);
    }
    return "No versions travel in the package.";
}

AppResult<ConstraintModelStepResult> deploy_constraint_models(const App& app,
                                                              const ComparisonSession& comparison,
                                                              std::span<const ComparisonRow> models,
                                                              const CancelCheck& cancel) {
    ConstraintModelStepResult result;
    // Records a FAILED outcome for the row. Every caller then moves on to the next row, so one bad
    // model never stops the others.
    const auto fail = [&](const ComparisonRow& row, std::string message) {
        result.outcomes.push_back(
            make_outcome(row.key(), std::move(message), row.change, OutcomeStatus::Failed));
    };
    // The version listing needs an org alias, so a repository target fails each row with the same
    // message and lists nothing.
    if (!comparison.target.is_org()) {
        for (const ComparisonRow& row : models) {
            fail(row, "Constraint models are transferred to an org target only.");
        }
        return result;
    }
    const std::string& target_alias = comparison.target.as_org().alias;
    for (const ComparisonRow& row : models) {
        const std::string& name = row.name();
        // The checks before the listing (readable document, non-blank definition, valid API name,
        // derivable package path) need no org call. A model that fails any of them is never
        // listed.
        auto model = data::read_constraint_model_document(row.component->text);
        if (!model) {
            fail(row, fmt::format("The Constraint Model document could not be read: {}.",
                                  app.sanitize_text(model.error())));
            continue;
        }
        if (is_blank(model->definition)) {
            fail(row, fmt::format("The comparison carries no definition document for {}; nothing "
                                  "was deployed.",
                                  name));
            continue;
        }
        if (!is_api_identifier(name)) {
            fail(row, fmt::format("The Constraint Model name {} is not a valid API name; nothing "
                                  "was deployed.",
                                  name));
            continue;
        }
        const auto relative =
            component_metadata_path(definition_type().descriptor().source_layout, name);
        if (!relative) {
            fail(row, fmt::format("The package path of the definition {} could not be derived; "
                                  "nothing was deployed.",
                                  name));
            continue;
        }
        // Cancellation is asked only when a model has reached this point, just before the org
        // call. A listing that itself reports Cancelled is also passed up rather than becoming row
        // text.
        if (cancel.is_cancelled()) {
            return std::unexpected(cancelled_error());
        }
        auto versions = app.ports().expression_set_version_listing(target_alias, name, cancel);
        if (!versions) {
            if (versions.error().kind == ErrorKind::Cancelled) {
                return std::unexpected(std::move(versions.error()));
            }
            fail(row, fmt::format("The target's versions of {} could not be listed: {}.", name,
                                  sanitized_first_message(app, versions.error())));
            continue;
        }
        // Only the API names of versions active in the target go into the set given to the
        // rewrite.
        std::set<std::string> active;
        for (const ExpressionSetVersionRow& version : *versions) {
            if (version.is_active) {
                active.insert(version.api_name);
            }
        }
        // The rewrite reports the versions it deactivated, an unnamed count and the removed names.
        // Deactivated plus unnamed is the travelling count in the note.
        auto rewritten = merging::deactivate_nested_versions(model->definition, active);
        if (!rewritten) {
            fail(row, fmt::format("The Constraint Model document could not be read: {}.",
                                  app.sanitize_text(rewritten.error())));
            continue;
        }
        result.definition_rows.push_back(definition_row(
            row, name, definition_path(row.component->path, *relative), rewritten->text));
        // Keyed by the definition's key. With insert_or_assign, a later row with the same name
        // replaces the earlier entry, while both definition rows stay in `definition_rows`.
        result.prepared_definitions.insert_or_assign(
            ComponentKey{definition_type(), name},
            PreparedDefinition{
                row.key(),
                format_version_note(rewritten->deactivated.size() + rewritten->unnamed,
                                    rewritten->removed),
                row.component->text, row.change});
    }
    return result;
}

AppResult<void> report_model_transfer_outcomes(const App& app, const ComparisonSession& comparison,
                                               const ConstraintModelStepResult& step,
                                               std::vector<ComponentOutcomeRow>& outcomes,
                                               const CancelCheck& cancel) {
    // Position of the first outcome line for each key. try_emplace keeps the earliest position
    // when a key repeats.
    std::unordered_map<ComponentKey, std::size_t, ComponentKeyHash> first;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        first.try_emplace(outcome_key(outcomes[i]), i);
    }
    std::map<std::string, std::string> candidates;
    std::map<std::string, std::size_t> positions;
    for (const auto& [definition, prepared] : step.prepared_definitions) {
        const auto found = first.find(prepared.model_key);
        // A model whose key has no line, or whose line did not succeed, is left out of the
        // transfer.
        if (found == first.end() || outcomes[found->second].status != OutcomeStatus::Succeeded) {
            continue;
        }
        // Candidates are keyed by model name, so the request lists models in name order.
        // `positions` records which line each name writes back to.
        candidates.insert_or_assign(prepared.model_key.name, prepared.model_document);
        positions.insert_or_assign(prepared.model_key.name, found->second);
    }
    // With no candidate, the transfer port is not called at all.
    if (candidates.empty()) {
        return {};
    }
    auto reports = app.ports().constraint_model_transfer(
        ConstraintModelTransferRequest{comparison.target_username, std::move(candidates),
                                       comparison.api_version},
        cancel);
    // A cancelled transfer returns before any line changes. Any other failure appends its first
    // sanitized message to each candidate line and marks that line FAILED.
    if (!reports) {
        if (reports.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(std::move(reports.error()));
        }
        const std::string reason = sanitized_first_message(app, reports.error());
        for (const auto& [name, position] : positions) {
            append_to_message(outcomes[position].message, reason);
            outcomes[position].status = OutcomeStatus::Failed;
        }
        return {};
    }
    // When a name is reported twice, the first report wins. A candidate the transfer did not
    // report fails its line with a fixed message.
    std::map<std::string, const RecordTransferReport*> by_name;
    for (const RecordTransferReport& report : *reports) {
        by_name.try_emplace(report.name, &report);
    }
    for (const auto& [name, position] : positions) {
        ComponentOutcomeRow& line = outcomes[position];
        const auto report = by_name.find(name);
        if (report == by_name.end()) {
            line.status = OutcomeStatus::Failed;
            append_to_message(line.message, "The model transfer did not report this model.");
            continue;
        }
        // The report's outcome replaces the line's SUCCEEDED status. Each report message is
        // sanitized and appended after the existing line text.
        line.status = report->second->succeeded ? OutcomeStatus::Succeeded : OutcomeStatus::Failed;
        for (const std::string& message : report->second->messages) {
            append_to_message(line.message, app.sanitize_text(message));
        }
    }
    return {};
}

} // namespace wrenfold
