// The nested objects of the encoded workflow state, one JSON value each: orgs and endpoints, the
// type picker, components and manifests, org preparation, comparison rows and keys, test and
// container choices, health findings and result rows. The state encoder writes the same shapes
// inline as text; these give one object alone as a tree, read back from that same text.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/catalogs.h"
#include "data/org_preparation_report.h"
#include "data/target_health_finding.h"
#include "metadata_types/metadata_type.h"
#include "model/comparison_row.h"
#include "model/container_choice.h"
#include "model/deploy_outcome.h"
#include "model/side_selection.h"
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
StateJson encode_name_set(const std::set<std::string>& names);

StateJson encode_preparation_objects(const OrgPreparationReport& report);
StateJson encode_preparation_side(const OrgPreparationReport& report,
                                  const PreparationObjectRow& row, PreparationSide side);

// The three relation maps of a comparison that a row's encoding consults.
struct ComparisonRelations {
    const std::map<ComponentKey, std::set<ComponentKey>>& dependencies;
    const std::map<ComponentKey, std::vector<UnresolvedReference>>& unresolved;
    const std::map<ComponentKey, std::set<ComponentKey>>& cascades;
};

StateJson encode_comparison_rows(std::span<const ComparisonRow> rows,
                                 const ComparisonRelations& relations, bool target_is_org);
StateJson encode_comparison_row(const ComparisonRow& row, const ComparisonRelations& relations,
                                bool target_is_org);
StateJson encode_attribute_differences(std::span<const AttributeDifference> differences);
StateJson encode_unresolved_dependencies(std::span<const UnresolvedReference> unresolved);
StateJson encode_component_keys(const std::set<ComponentKey>& keys);
StateJson encode_component_key(const ComponentKey& key);
StateJson encode_text_list(std::span<const std::string> texts);

StateJson encode_test_candidates(std::span<const ApexTestCandidate> candidates);
StateJson encode_container_choices(std::span<const PermissionContainerCandidate> containers,
                                   const std::optional<std::set<ContainerChoice>>& scenario);
// A container that cannot be selected never is; without a scenario set every selectable one
// is; with one, exactly those it names (same kind, byte-equal API name).
bool is_container_preselected(const PermissionContainerCandidate& container,
                              const std::optional<std::set<ContainerChoice>>& scenario);

// "index" is the finding's position: the number "workflow/confirmTargetHealth" sends back.
StateJson encode_health_findings(std::span<const TargetHealthFinding> findings);
// Only the texts that are record ids (15 or 18 ASCII letters and digits), in order.
StateJson collect_record_ids(std::span<const std::string> ids);

StateJson encode_component_outcomes(std::span<const ComponentOutcomeRow> outcomes);
StateJson encode_permission_outcomes(std::span<const PermissionOutcomeRow> outcomes);

} // namespace wrenfold
