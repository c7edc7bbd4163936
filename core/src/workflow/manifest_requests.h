// The selection screen's manifest requests: filling the selection from a package.xml manifest
// (checked member by member against what the source lists), writing it out as one, clearing it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "workflow/workflow.h"

namespace wrenfold {

struct ManifestImport {
    std::vector<std::string> warnings;
    ComponentSelection accepted; // only types with at least one accepted name
    std::map<InventorySource, std::vector<ComponentSummary>> loaded_lists;
};

// Keeps the manifest's members the source offers (a wildcard type takes every offered name),
// listing each inventory source not known yet once; a failed listing fails the whole step.
AppResult<ManifestImport> assemble_manifest_selection(
    Workflow& workflow, const std::map<MetadataType, std::set<std::string>>& explicit_members,
    const std::set<MetadataType>& wildcard_types, std::vector<std::string> warnings,
    const std::map<InventorySource, std::vector<ComponentSummary>>& known,
    const SideSelection& source, const CancelCheck& cancel);

// The number of components an import chose: every name once; the CustomObject entry only
// mirrors the objects chosen under CustomField and is not counted again.
std::uint64_t imported_component_count(const ComponentSelection& selection);

} // namespace wrenfold
