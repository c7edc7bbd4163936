// The typed values of the "workflow/..." requests as the workflow takes them: the server's
// parameter readers build these from the client's JSON, and the request handlers of the
// workflow read them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "metadata/layout_mode.h"
#include "metadata_types/metadata_type.h"
#include "metadata_types/name_set.h"
#include "model/container_choice.h"
#include "model/permission_types.h"

namespace wrenfold {

// "workflow/compare": the picked API names, how layouts are compared and the two switches.
struct CompareOptions {
    NameSet current_selection;
    LayoutMode layout_mode = LayoutMode::Whole;
    bool allow_best_effort_on_production = false;
    bool retry_unexpected_errors_alone = false;

    bool operator==(const CompareOptions&) const = default;
};

enum class TargetHealthAction : std::uint8_t { Fix = 0, Recheck = 1, Deploy = 2 };

// "workflow/confirmTargetHealth": the findings (by index, ascending, each once) to fix are read
// only for Fix.
struct TargetHealthDecision {
    TargetHealthAction action = TargetHealthAction::Deploy;
    std::vector<std::uint64_t> findings;

    bool operator==(const TargetHealthDecision&) const = default;
};

// The side of "workflow/createOrgAlias".
enum class EndpointSide : std::uint8_t { Source = 0, Target = 1 };

// The selected components of an exported session travel with their field-level security mode.
struct ExportedSelection {
    std::set<ComponentKey> keys;
    FlsMode fls_mode = FlsMode::None;

    bool operator==(const ExportedSelection&) const = default;
};

// "workflow/exportSession": every member but the path may be left out by the client.
struct SessionExportRequest {
    std::string path;
    std::optional<NameSet> current_selection;
    std::optional<ExportedSelection> selected;
    std::optional<NameList> tests;
    std::optional<ContainerChoices> containers;

    bool operator==(const SessionExportRequest&) const = default;
};

} // namespace wrenfold
