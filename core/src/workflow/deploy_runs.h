// The jobs of the comparison and of the way from the review screen to a deployment: the compare
// body, the FLS container matching, the Apex test listing, the target health screen, the deploy
// and quick deploy runs with their results, and the return to the selection screen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_service.h"
#include "workflow/workflow.h"

namespace wrenfold {

// The compare completion of the request side: installs the session under review.
using CompareCompletion = std::function<void(const SharedWorkflow&, SessionRef, std::uint64_t)>;

// Runs the comparison; a session that is not handed over (stale operation, refused completion)
// has its workspace removed.
void compare_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                  const CompareRequest& request, CompareCompletion completion);

// The job record of the steps on the way to a deployment: what the user chose, carried from the
// start step to the body and on to its completion.
struct DeployChoices {
    SessionRef session{};
    std::set<ComponentKey> selection{};
    FlsMode fls_mode = FlsMode::None;
    DeployMode deploy_mode = DeployMode::BestEffort;
    std::optional<NameList> tests{};
    std::optional<ContainerChoices> containers{};
};

// Packs the choices into the deploy job record and submits `run_deploy`; a refusal removes the
// workspace and fails the operation with "Background executor rejected the deployment.".
void submit_deploy_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                        SessionRef session, std::set<ComponentKey> selection, FlsMode fls_mode,
                        DeployMode deploy_mode, std::optional<NameList> tests,
                        std::optional<ContainerChoices> containers);
// The start step after the pending clean-ups (permission containers are never passed here).
Job continue_to_deploy(SharedWorkflow workflow, std::uint64_t operation_id, DeployChoices choices);
// Deploys, removes the comparison's workspace and shows the results. A deployment that
// changed the org always reaches its log record, and its results screen unless the user moved on
// after cancelling it (cancelled, its results replace the cancel's screen, opening with "The
// deploy was cancelled.", or with the cancel's warning while a deployment it cut off may still
// complete); a workspace that cannot be removed is kept for a later attempt and named in the
// details.
void run_deploy(const SharedWorkflow& workflow, std::uint64_t operation_id, DeployChoices choices);

// Starts the quick deployment of a validated deployment; refusal "Background executor rejected
// the quick deployment.".
Job submit_quick_deploy_body(SharedWorkflow workflow, std::uint64_t operation_id,
                             QuickDeployOffer offer);

// Packs the choices into the matchFls job record and submits `run_match_fls`; a refusal is
// handled as for a deployment.
void submit_match_fls_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                           SessionRef session, std::set<ComponentKey> selection, FlsMode fls_mode,
                           DeployMode deploy_mode, std::optional<NameList> tests);
Job continue_to_match_fls(SharedWorkflow workflow, std::uint64_t operation_id,
                          DeployChoices choices);
// Lists the target's permission containers for the selection; the completion shows the container
// screen.
void run_match_fls(const SharedWorkflow& workflow, std::uint64_t operation_id,
                   DeployChoices choices);

// Lists the Apex test classes for the selection; a refusal is handled as for a deployment.
Job submit_list_apex_tests_body(SharedWorkflow workflow, std::uint64_t operation_id,
                                DeployChoices choices);

// Submits the target health check of the deployment's target; a refusal removes the workspace
// and fails the operation with "Background executor rejected the deployment.". Without
// findings a first check goes straight on to the next step of the deployment; a re-check always
// shows the targetHealth screen, with `fix_refusals`.
void submit_target_health_check(const SharedWorkflow& workflow, std::uint64_t operation_id,
                                SessionRef session, std::set<ComponentKey> selection,
                                FlsMode fls_mode, DeployMode deploy_mode,
                                std::vector<std::string> fix_refusals, bool recheck);

// Submits the fix of the chosen findings (positions in `findings`); the body records what it
// deleted and what the target refused, then checks the target again.
void submit_target_health_fix(const SharedWorkflow& workflow, std::uint64_t operation_id,
                              DeployChoices choices, std::vector<TargetHealthFinding> findings,
                              std::set<std::size_t> chosen);

// The completion of the target health check and fix: the targetHealth screen.
void target_health_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                              const TargetHealthReport& report,
                              std::vector<std::string> fix_refusals, const DeployChoices& choices);

// The completion of "workflow/back": the plain selection screen.
void back_completion(const SharedWorkflow& workflow, std::uint64_t operation_id);

// The text of how the user left the target health step; the results' details open with it.
std::string target_health_note_text(const TargetHealthNote& note);

// Writes the "deployOutcome" record of a deployment or quick deployment: totals by status, the
// rows and permission results that did not succeed, the retried rows, tests and mode.
void log_deploy_outcome_record(SessionLogger& logger, const DeployOutcome& outcome);

} // namespace wrenfold
