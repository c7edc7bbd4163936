// The screen the client draws: one immutable snapshot per screen state, replaced whole whenever
// the screen changes and shared by reference between the workflow, state changes and readers.
// The server encodes it for "workflow/stateChanged" and "workflow/getState".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/catalogs.h"
#include "workflow/side_selection.h"

namespace wrenfold {

class ComparisonSession;
// The org preparation report shown on the selection screen; made by the org preparation.
struct OrgPreparationReport;

enum class SnapshotKind : std::uint8_t {
    LoadingOrgs = 0,
    Selecting = 1,
    ReturningToSelection = 2,
    LoadingComponents = 3,
    Comparing = 4,
    Reviewing = 5,
    SelectingTests = 6,
    SelectingFlsContainers = 7,
    TargetHealth = 8,
    Deploying = 9,
    QuickDeploying = 10,
    Results = 11,
    Error = 12,
};

// What the external-key check of the chosen org pair shows on the selection screen.
enum class RecordFieldStatus : std::uint8_t { Checking = 0, Present = 1, Missing = 2, Unavailable = 3 };

// The outcome of a manifest or session import shown on the selection screen.
struct ImportResult {
    std::uint64_t imported = 0;
    std::vector<std::string> warnings;
};

struct LoadingOrgsScreen {};

struct SelectingScreen {
    std::vector<OrgSummary> orgs;
    std::optional<SideSelection> source;
    std::optional<SideSelection> target;
    std::optional<std::string> error_message;
    std::optional<ImportResult> import_result;
    std::shared_ptr<const OrgPreparationReport> org_preparation;
    std::optional<RecordFieldStatus> record_field_status;
};

struct ReturningToSelectionScreen {
    std::vector<OrgSummary> orgs;
    std::optional<SideSelection> source;
    std::optional<SideSelection> target;
};

struct LoadingComponentsScreen {
    std::vector<OrgSummary> orgs;
    SideSelection source;
    std::optional<SideSelection> target;
};

struct ComparingScreen {
    SideSelection source;
    SideSelection target;
};

struct ReviewingScreen {
    std::shared_ptr<ComparisonSession> session;
    std::optional<std::string> error_message;
};

struct SelectingTestsScreen {
    std::shared_ptr<ComparisonSession> session;
};

struct SelectingFlsContainersScreen {
    std::shared_ptr<ComparisonSession> session;
};

struct TargetHealthScreen {
    std::shared_ptr<ComparisonSession> session;
    std::uint64_t dependents = 0;
    std::vector<std::string> fix_refusals;
};

struct DeployingScreen {
    std::shared_ptr<ComparisonSession> session;
};

struct QuickDeployingScreen {
    std::string target_alias;
};

struct ResultsScreen {};

struct ErrorScreen {
    std::string message;
    std::optional<std::string> details;
};

// The variant's index is the kind's value.
using SnapshotScreen =
    std::variant<LoadingOrgsScreen, SelectingScreen, ReturningToSelectionScreen,
                 LoadingComponentsScreen, ComparingScreen, ReviewingScreen, SelectingTestsScreen,
                 SelectingFlsContainersScreen, TargetHealthScreen, DeployingScreen,
                 QuickDeployingScreen, ResultsScreen, ErrorScreen>;

struct WorkflowSnapshot {
    SnapshotScreen screen;

    SnapshotKind kind() const { return static_cast<SnapshotKind>(screen.index()); }
};

using SharedSnapshot = std::shared_ptr<const WorkflowSnapshot>;

inline SharedSnapshot make_snapshot(SnapshotScreen screen) {
    return std::make_shared<const WorkflowSnapshot>(WorkflowSnapshot{std::move(screen)});
}

inline SharedSnapshot error_snapshot(std::string message,
                                     std::optional<std::string> details = std::nullopt) {
    return make_snapshot(ErrorScreen{std::move(message), std::move(details)});
}

} // namespace wrenfold
