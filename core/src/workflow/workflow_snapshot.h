// The screen the client draws: one immutable snapshot per screen state, replaced whole whenever
// the screen changes and shared by reference between the workflow, state changes and readers.
// The server encodes it for "workflow/stateChanged" and "workflow/getState".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/comparison/comparison_session.h"
#include "cli/catalogs.h"
#include "data/target_health_finding.h"
#include "metadata_types/metadata_type.h"
#include "metadata_types/name_set.h"
#include "model/container_choice.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"
#include "model/permission_container_candidate.h"
#include "model/permission_types.h"
#include "model/side_selection.h"

namespace wrenfold {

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
enum class RecordFieldStatus : std::uint8_t {
    Checking = 0,
    Present = 1,
    Missing = 2,
    Unavailable = 3
};

// The outcome of a manifest or session import shown on the selection screen.
struct ImportResult {
    std::uint64_t imported = 0;
    std::vector<std::string> warnings;
};

// The review choices an imported session scenario carries over to the review screen.
struct ScenarioPreselection {
    std::set<ComponentKey> selected;
    std::optional<FlsMode> fls_mode;
    std::optional<DeployMode> deploy_mode;
    std::vector<std::string> unmatched; // scenario entries that matched no row
};

enum class TestCandidateOrigin : std::uint8_t { Session = 0, Target = 1 };

struct ApexTestCandidate {
    std::string name;
    TestCandidateOrigin origin = TestCandidateOrigin::Session;
    bool preselected = false;
};

struct LoadingOrgsScreen {};

struct SelectingScreen {
    std::vector<OrgSummary> orgs;
    std::optional<SideSelection> source;
    std::optional<SideSelection> target;
    MetadataType current_type = MetadataType::CustomField;
    std::vector<ComponentSummary> components; // listed for the current type
    std::optional<NameSelection> manifest;    // none when nothing is selected
    std::optional<std::string> error_message;
    std::optional<ImportResult> import_result;
    std::shared_ptr<const OrgPreparationReport> org_preparation;
    std::optional<RecordFieldStatus> record_field_status;
};

struct ReturningToSelectionScreen {
    std::vector<OrgSummary> orgs;
    std::optional<SideSelection> source;
    std::optional<SideSelection> target;
    MetadataType current_type = MetadataType::CustomField;
    std::vector<ComponentSummary> components;
    NameSelection manifest;
};

struct LoadingComponentsScreen {
    std::vector<OrgSummary> orgs;
    SideSelection source;
    std::optional<SideSelection> target;
};

struct ComparingScreen {
    SideSelection source;
    SideSelection target;
    NameSelection manifest;
};

struct ReviewingScreen {
    std::shared_ptr<ComparisonSession> session;
    std::vector<ComparisonRow> rows;
    std::optional<std::string> error_message;
    std::optional<ScenarioPreselection> preselection;
};

struct SelectingTestsScreen {
    std::shared_ptr<ComparisonSession> session;
    std::vector<ComparisonRow> rows;
    std::vector<ApexTestCandidate> candidates;
    std::set<ComponentKey> selection;
    FlsMode fls_mode = FlsMode::None;
    std::optional<DeployMode> deploy_mode;                  // as an imported scenario named it
    DeployMode chosen_deploy_mode = DeployMode::BestEffort; // as the deploy request chose it
};

struct SelectingFlsContainersScreen {
    std::shared_ptr<ComparisonSession> session;
    std::vector<ComparisonRow> rows;
    std::optional<NameList> test_classes;
    std::set<ComponentKey> selection;
    FlsMode fls_mode = FlsMode::None;
    std::optional<DeployMode> deploy_mode;                  // as an imported scenario named it
    DeployMode chosen_deploy_mode = DeployMode::BestEffort; // as the deploy path chose it
    std::vector<PermissionContainerCandidate> containers;
    std::optional<std::set<ContainerChoice>> scenario_containers;
    std::vector<std::string> scenario_unmatched_containers;
};

struct TargetHealthScreen {
    std::shared_ptr<ComparisonSession> session;
    std::vector<ComparisonRow> rows;
    std::vector<TargetHealthFinding> findings;
    std::uint64_t dependents = 0;
    std::vector<std::string> fix_refusals;
    std::set<ComponentKey> selection;
    FlsMode fls_mode = FlsMode::None;
    DeployMode deploy_mode = DeployMode::BestEffort;
};

struct DeployingScreen {
    std::shared_ptr<ComparisonSession> session;
    std::set<ComponentKey> selection;
    std::optional<NameList> test_classes;
    FlsMode fls_mode = FlsMode::None;
    DeployMode deploy_mode = DeployMode::BestEffort;
};

struct QuickDeployingScreen {
    std::string target_alias;
};

struct ResultsScreen {
    DeployOutcome outcome;
};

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
    // The comparison session the screen carries, if any.
    std::shared_ptr<ComparisonSession> session() const;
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
