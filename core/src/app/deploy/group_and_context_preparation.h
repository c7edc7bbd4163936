// Before a deploy, the Permission Set Groups it sends lose the members the target lacks, the
// Context Definitions take the target's release version when theirs is newer, and their
// references to objects and fields neither org can satisfy are filtered out. Each step rewrites
// only the rows it prepares (never a hand-edited one), notes what changed and fails what it
// cannot read; the deploy operation runs them in this order.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/context_definition_step.h"
#include "app/deploy/preparation_record.h"
#include "model/cancel_check.h"

namespace wrenfold {

struct PermissionSetGroupPreparation {
    PreparationRecord record;
    // The target's permission sets as listed for the member removal; none when nothing was
    // listed. The group retry after the package reuses them.
    std::optional<std::set<std::string>> target_permission_sets;
};

// For an org or repository target: members not among the target's permission sets are removed
// from every PermissionSetGroup row to prepare (muting and namespaced members only for an org).
AppResult<PermissionSetGroupPreparation>
prepare_permission_set_groups(const App& app, const ComparisonSession& comparison,
                              std::vector<ComparisonRow>& rows, const CancelCheck& cancel);

// For an org target: a ContextDefinition row to prepare whose release version is newer than the
// target's (or, for a definition the target lacks, than the highest of the target's) is lowered
// to it. The target's documents are read from the comparison's target project folder.
AppResult<PreparationRecord>
align_context_definition_release_versions(const App& app, const ComparisonSession& comparison,
                                          std::vector<ComparisonRow>& rows,
                                          const CancelCheck& cancel);

struct ContextReferencePreparation {
    PreparationRecord record;
    // What the context definition retry after the package rebuilds from, so that a retried
    // document is filtered exactly as the first one was and never gets back a reference the
    // target lacks: the references whose presence was asked about (`queried_references`: what
    // the source org lists of the referenced objects), those the target has or this deploy brings
    // (`available_references`), and each filtered document's text before filtering
    // (`unfiltered_documents`). Its outcomes and notes have gone into `record`. All empty when
    // nothing was filtered.
    ContextDefinitionDeployState context;
};

// For an org-to-org deploy: the ContextDefinition rows to prepare keep only the references that
// the deploy brings or the target has, as both orgs' field catalogues answer.
AppResult<ContextReferencePreparation>
filter_context_definition_references(const App& app, const ComparisonSession& comparison,
                                     std::vector<ComparisonRow>& rows, const CancelCheck& cancel);

} // namespace wrenfold
