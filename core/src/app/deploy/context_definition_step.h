// The deploy's context definition step: before the package is built, every selected context
// definition is filtered against the target's field catalogue so the package carries only the
// node mappings and hydration chains the target can take. A document that cannot be read leaves
// the deploy as a failed outcome. The deploy operation runs it and merges its record into its own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/app_ports.h"
#include "app/deploy/deploy_messages.h"
#include "app/deploy/deploy_selectors.h"
#include "metadata/merging/context_definition_filter.h"
#include "model/comparison_row.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

struct ContextDefinitionDeployState {
    std::vector<ComponentOutcomeRow> outcomes; // row order
    NotesByKey notes;                          // the filter's note per component
    // The target's answer; the step leaves both empty, the deploy operation keeps its own here.
    merging::ContextReferenceSet queried_references;
    merging::ContextReferenceSet available_references;
    // The text each filtered row carried before the step replaced it.
    std::map<ComponentKey, std::string> unfiltered_documents;
};

// A row takes part when it is of `type` (index included), of scope FULL or TRACKING_ONLY,
// deployable, changed and not edited by hand; its text is replaced by the filtered one (byte for
// byte the same when nothing is missing). A document the filter cannot read fails with "Could not
// parse the context definition document: {}" (sanitised, cut after 65,536 characters), and every
// row of its key leaves `rows`. Never fails as a whole.
ContextDefinitionDeployState parse_context_definition_for_deploy(
    std::vector<ComparisonRow>& rows, MetadataType type,
    const merging::ContextReferenceSet& queried, const merging::ContextReferenceSet& available,
    const merging::ContextReferenceSet& named, const TextSanitizerPort& sanitizer);

} // namespace wrenfold
