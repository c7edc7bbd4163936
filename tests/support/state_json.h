// The nested objects of the encoded workflow state one at a time, for the tests that check one
// shape alone: each is read back as a JSON tree from the text the state encoder writes for it
// (protocol/state_object_writers.h), so it can never differ from its place in a state.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/catalogs.h"
#include "data/org_preparation_report.h"
#include "data/target_health_finding.h"
#include "model/comparison_row.h"
#include "model/container_choice.h"
#include "model/deploy_outcome.h"
#include "model/side_selection.h"
#include "protocol/state_objects.h"
#include "workflow/workflow_snapshot.h"

namespace wrenfold {

using StateJson = nlohmann::ordered_json;

// {"alias", "username", "orgId"}
StateJson encode_org_entry(const OrgSummary& org);
StateJson encode_org_list(std::span<const OrgSummary> orgs);
// An org: the org entry followed by "kind": "org". Git: {"kind": "git", "path", "branch"}.
StateJson encode_endpoint(const SideSelection& side);

// One {"id", "label", "category"} per selectable type, in catalogue order.
StateJson encode_type_picker();
// One {"id", "label", "records"} per category that holds a selectable type, in category order.
StateJson encode_metadata_categories();
StateJson encode_component_list(std::span<const ComponentSummary> components);
// Type identifier to its names, in type order.
StateJson encode_type_name_map(const ComponentSelection& selection);

StateJson encode_preparation_objects(const OrgPreparationReport& report);
StateJson encode_preparation_side(const OrgPreparationReport& report,
                                  const PreparationObjectRow& row, PreparationSide side);

StateJson encode_comparison_row(const ComparisonRow& row, const ComparisonRelations& relations,
                                bool target_is_org);
StateJson encode_component_keys(const std::set<ComponentKey>& keys);
StateJson encode_component_key(const ComponentKey& key);
StateJson encode_text_list(std::span<const std::string> texts);

StateJson encode_test_candidates(std::span<const ApexTestCandidate> candidates);
StateJson encode_container_choices(std::span<const PermissionContainerCandidate> containers,
                                   const std::optional<std::set<ContainerChoice>>& scenario);

// "index" is the finding's position: the number "workflow/confirmTargetHealth" sends back.
StateJson encode_health_findings(std::span<const TargetHealthFinding> findings);

StateJson encode_component_outcomes(std::span<const ComponentOutcomeRow> outcomes);
StateJson encode_permission_outcomes(std::span<const PermissionOutcomeRow> outcomes);

} // namespace wrenfold
