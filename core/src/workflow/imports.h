// The session scenario import: its body checks the scenario's comparison manifest against the
// source's listings, and its completion applies the selection, the listings and the review
// choices to the selection screen. Import failures end on the selection screen with their text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "workflow/workflow.h"

namespace wrenfold {

inline constexpr std::string_view kManifestNotAppliedText =
    "The comparison manifest was not applied because no source endpoint is available to "
    "validate it against.";

struct SessionImportInput {
    ComponentSelection comparison_manifest;
    std::vector<std::string> warnings; // gathered by the request while re-selecting endpoints
    ScenarioChoices choices;           // the rest of the scenario, applied by the completion
};

void session_import_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                         SessionImportInput input);

// Posts the import's failure text; a refused post ends the operation with the publication
// failure screen.
void post_import_failure(const SharedWorkflow& workflow, std::uint64_t operation_id,
                         std::string message);

} // namespace wrenfold
