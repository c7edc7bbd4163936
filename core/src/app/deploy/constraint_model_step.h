// The two deploy phases around constraint models, which travel in two pieces: before the package,
// each selected model's ExpressionSetDefinition becomes a package row with the versions active in
// the target left out and every other version inactive; after the package and its retries, the
// models whose definitions deployed are written into the target as records through the transfer
// port and the answer lands on each model's line. The deploy operation runs both.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "model/cancel_check.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// What the transfer needs of a model whose definition travels in the package.
struct PreparedDefinition {
    ComponentKey model_key;
    std::string version_note;
    std::string model_document;
    RowChange change = RowChange::Update;

    friend bool operator==(const PreparedDefinition&, const PreparedDefinition&) = default;
};

struct ConstraintModelStepResult {
    std::vector<ComparisonRow> definition_rows; // one per prepared model, for the package
    std::vector<ComponentOutcomeRow> outcomes;  // one per model that could not be prepared
    std::map<ComponentKey, PreparedDefinition> prepared_definitions; // by definition key
};

// For each model row in order: read the model, take its definition, list the target's versions
// of it, leave the active ones out and make the rest inactive. A model that cannot be prepared
// gets a FAILED outcome and goes no further; a repository target fails every model. Only a
// cancellation (asked before each listing, or reported by it) fails the phase.
AppResult<ConstraintModelStepResult> deploy_constraint_models(const App& app,
                                                              const ComparisonSession& comparison,
                                                              std::span<const ComparisonRow> models,
                                                              const CancelCheck& cancel);

// One transfer call for every model whose line SUCCEEDED; each line gets the transfer's status
// and message, or FAILED with "The model transfer did not report this model.", or, when the
// transfer fails, FAILED with its first message. Lines are changed, never added or removed. A
// cancelled transfer changes no line and is the phase's error: a cancellation is never row text.
AppResult<void> report_model_transfer_outcomes(const App& app, const ComparisonSession& comparison,
                                               const ConstraintModelStepResult& step,
                                               std::vector<ComponentOutcomeRow>& outcomes,
                                               const CancelCheck& cancel);

// The note on the versions a definition carries.
std::string format_version_note(std::size_t travelling, const std::vector<std::string>& left_out);

} // namespace wrenfold
