#include "workflow/deploy_runs.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "workflow/operation_lifecycle.h"
#include "workflow/operation_runs.h"
#include "workflow/state_publication.h"
#include "workflow/workspace_cleanups.h"

namespace wrenfold {
namespace {

constexpr std::string_view kDeployModeWords[] = {"BEST_EFFORT", "VALIDATE_ONLY", "ALL_OR_NOTHING"};
constexpr std::string_view kOperationWords[] = {"ADD", "UPDATE", "NO_CHANGE"};
constexpr std::string_view kStatusWords[] = {"SUCCEEDED", "FAILED", "NOT_ATTEMPTED"};
constexpr std::string_view kPermissionStatusWords[] = {"UPDATED", "SKIPPED", "FAILED",
                                                       "NOT_ATTEMPTED"};

template <class Enum, std::size_t N>
std::string word(Enum value, const std::string_view (&words)[N]) {
    return std::string(words[static_cast<std::size_t>(value)]);
}

void record_deploy_outcome(SessionLogger& logger, const DeployOutcome& outcome) {
    DeployOutcomeRecord record;
    record.deploy_mode = word(outcome.deploy_mode, kDeployModeWords);
    record.total = outcome.rows.size();
    for (const ComponentOutcomeRow& row : outcome.rows) {
        switch (row.status) {
        case OutcomeStatus::Succeeded:
            ++record.succeeded;
            continue;
        case OutcomeStatus::Failed:
            ++record.failed;
            break;
        case OutcomeStatus::NotAttempted:
            ++record.not_attempted;
            break;
        }
        record.failures.push_back(DeployFailureRecord{std::string(row.metadata_type.id()), row.name,
                                                      word(row.operation, kOperationWords),
                                                      word(row.status, kStatusWords), row.message});
    }
    record.fls_total = outcome.permission_results.size();
    for (const PermissionOutcomeRow& row : outcome.permission_results) {
        if (row.status == PermissionOutcomeStatus::Failed) {
            ++record.fls_failed;
        }
        if (row.status == PermissionOutcomeStatus::Failed ||
            row.status == PermissionOutcomeStatus::NotAttempted) {
            record.fls_failures.push_back(FlsFailureRecord{row.container_api_name, row.subject,
                                                           word(row.status, kPermissionStatusWords),
                                                           row.message});
        }
    }
    if (outcome.tests_summary) {
        record.tests_run = outcome.tests_summary->run;
        record.tests_failed = outcome.tests_summary->failed;
    }
    record.quick_deploy_performed = outcome.quick_deploy;
    record.deployed_by_target = outcome.deployed_by_target;
    log_deploy_outcome(logger, record);
}

void prepend_line(std::string& details, std::string_view line) {
    details = details.empty() ? std::string(line) : fmt::format("{}\n{}", line, details);
}

void append_line(std::string& details, std::string_view line) {
    details = details.empty() ? std::string(line) : fmt::format("{}\n{}", details, line);
}

// True when the operation is still current; sets the deployment's start flag when asked.
bool still_current(Workflow& workflow, std::uint64_t operation_id, bool mark_deploy_started) {
    StateLock state(workflow);
    if (state->closed || state->operation_id != operation_id) {
        return false;
    }
    if (mark_deploy_started) {
        state->deploy_started = true;
    }
    return true;
}

// A failure on the deploy path ends the comparison: its workspace is removed first and a
// removal failure's messages follow the failure's own.
void fail_with_session(const SharedWorkflow& workflow, std::uint64_t operation_id, AppError error,
                       const SessionRef& session) {
    CleanupReport report = run_cleanups({session});
    if (report.error) {
        for (const std::string& message : report.error->messages) {
            push_non_blank(error.messages, message);
        }
    }
    requeue_failed_cleanups(*workflow, report);
    complete_operation(workflow, operation_id, std::move(error), session);
}

std::optional<DeployMode> scenario_deploy_mode(const WorkflowState& state) {
    return state.scenario_choices ? state.scenario_choices->deploy_mode : std::nullopt;
}

void deploy_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                       DeployOutcome outcome, const SessionRef& session) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        if (session && state.comparison_session == session) {
            state.comparison_session.reset();
        }
        return std::optional<SharedSnapshot>(make_snapshot(ResultsScreen{std::move(outcome)}));
    });
}

void match_fls_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          std::vector<PermissionContainerCandidate> containers,
                          const DeployChoices& choices) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        SelectingFlsContainersScreen screen;
        screen.session = choices.session;
        screen.rows = collect_rows_locked(*choices.session);
        screen.test_classes = choices.tests;
        screen.selection = choices.selection;
        screen.fls_mode = choices.fls_mode;
        screen.deploy_mode = scenario_deploy_mode(state);
        if (state.scenario_choices && state.scenario_choices->permission_containers) {
            const auto& wanted = *state.scenario_choices->permission_containers;
            screen.scenario_containers = wanted;
            for (const ContainerChoice& container : wanted) {
                const bool profile = container.kind == PermissionContainerKind::Profile;
                const bool matched =
                    std::any_of(containers.begin(), containers.end(), [&](const auto& c) {
                        return c.profile == profile && c.api_name == container.api_name;
                    });
                if (!matched) {
                    screen.scenario_unmatched_containers.push_back(fmt::format(
                        "{} '{}' from the scenario file was not found among the target's "
                        "containers and was skipped.",
                        profile ? "Profile" : "Permission Set", container.api_name));
                }
            }
        }
        screen.containers = std::move(containers);
        return std::optional<SharedSnapshot>(make_snapshot(std::move(screen)));
    });
}

void list_apex_tests_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                                std::vector<ApexTestCandidate> candidates,
                                const DeployChoices& choices) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        if (state.scenario_choices && state.scenario_choices->apex_tests) {
            const auto& names = *state.scenario_choices->apex_tests;
            for (ApexTestCandidate& candidate : candidates) {
                candidate.preselected =
                    std::find(names.begin(), names.end(), candidate.name) != names.end();
            }
        }
        SelectingTestsScreen screen;
        screen.session = choices.session;
        screen.rows = collect_rows_locked(*choices.session);
        screen.candidates = std::move(candidates);
        screen.selection = choices.selection;
        screen.fls_mode = choices.fls_mode;
        screen.deploy_mode = scenario_deploy_mode(state);
        return std::optional<SharedSnapshot>(make_snapshot(std::move(screen)));
    });
}

// Stand-in for the listApexTests body of the request side: every listed class is offered as a
// class of the compared session, none preselected.
void list_apex_tests_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          DeployChoices choices) {
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<std::vector<std::string>> names = guarded_call([&] {
        return workflow->app_service().list_test_classes(*choices.session, choices.selection,
                                                         *cancel);
    });
    if (!names) {
        fail_with_session(workflow, operation_id, std::move(names.error()), choices.session);
        return;
    }
    std::vector<ApexTestCandidate> candidates;
    for (std::string& name : *names) {
        candidates.push_back(
            ApexTestCandidate{std::move(name), TestCandidateOrigin::Session, false});
    }
    post_completion(workflow, operation_id,
                    [workflow, operation_id, candidates = std::move(candidates),
                     choices = std::move(choices)]() mutable {
                        list_apex_tests_completion(workflow, operation_id, std::move(candidates),
                                                   choices);
                    });
}

void quick_deploy_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                       const QuickDeployOffer& offer) {
    if (!still_current(*workflow, operation_id, true)) {
        return;
    }
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<DeployOutcome> outcome = guarded_call([&] {
        return workflow->app_service().quick_deploy(offer.validated_job_id, offer.target_alias,
                                                    *cancel);
    });
    if (!outcome) {
        complete_operation(workflow, operation_id, std::move(outcome.error()));
        return;
    }
    record_deploy_outcome(*workflow->ports().session_log, *outcome);
    post_completion(workflow, operation_id,
                    [workflow, operation_id, outcome = std::move(*outcome)]() mutable {
                        finish_operation(workflow, operation_id, [&](WorkflowState&) {
                            return std::optional<SharedSnapshot>(
                                make_snapshot(ResultsScreen{std::move(outcome)}));
                        });
                    });
}

} // namespace

std::string target_health_note_text(const TargetHealthNote& note) {
    if (const auto* without = std::get_if<DeployedWithoutFixing>(&note)) {
        return fmt::format("Target health check: deployed without fixing {} findings.",
                           without->finding_count);
    }
    if (std::holds_alternative<NoFindingsAfterRecheck>(note)) {
        return "Target health check: no findings remained after the re-check.";
    }
    const auto& fix = std::get<FixApplied>(note);
    std::vector<std::string> parts;
    for (const auto& [object, count] : fix.deleted) {
        parts.push_back(fmt::format("deleted {} {} record(s)", count, object));
    }
    for (const std::string& refusal : fix.refusal_texts) {
        parts.push_back(fmt::format("refused {}", refusal));
    }
    return fmt::format("Target fix: {}.", fmt::join(parts, "; "));
}

void compare_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                  const CompareRequest& request, CompareCompletion completion) {
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<SessionRef> session =
        guarded_call([&] { return workflow->app_service().compare_components(request, *cancel); });
    if (!session) {
        complete_operation(workflow, operation_id, std::move(session.error()));
        return;
    }
    const SessionRef handed = std::move(*session);
    bool stale = false;
    {
        StateLock state(*workflow);
        stale = state->closed || state->operation_id != operation_id;
        if (!stale) {
            state->running_session = handed;
        }
    }
    if (stale) {
        remove_session_workspace(workflow, handed, operation_id);
        return;
    }
    std::optional<Job> refused = workflow->ports().ui_dispatcher->execute(
        [workflow, operation_id, handed, completion = std::move(completion)]() {
            completion(workflow, handed, operation_id);
        });
    if (!refused) {
        return;
    }
    refused.reset();
    {
        StateLock state(*workflow);
        if (state->running_session == handed) {
            state->running_session.reset();
        }
    }
    remove_session_workspace(workflow, handed, operation_id);
    complete_operation(workflow, operation_id,
                       make_app_error(ErrorKind::Operation, std::string(kCompletionRejectedText)));
}

void submit_deploy(const SharedWorkflow& workflow, std::uint64_t operation_id,
                   DeployChoices choices) {
    SessionRef session = choices.session;
    std::optional<Job> refused = workflow->ports().background_executor->execute(
        [workflow, operation_id, choices = std::move(choices)]() mutable {
            deploy_body(workflow, operation_id, std::move(choices));
        });
    if (refused) {
        refused.reset();
        fail_rejected_deployment(workflow, operation_id, std::move(session));
    }
}

Job continue_to_deploy(SharedWorkflow workflow, std::uint64_t operation_id, DeployChoices choices) {
    choices.containers.reset();
    return [workflow = std::move(workflow), operation_id, choices = std::move(choices)]() mutable {
        submit_deploy(workflow, operation_id, std::move(choices));
    };
}

void deploy_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                 DeployChoices choices) {
    const SessionRef session = choices.session;
    if (!still_current(*workflow, operation_id, true)) {
        remove_session_workspace(workflow, session, operation_id);
        return;
    }
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<DeployOutcome> deployed = guarded_call([&] {
        return workflow->app_service().deploy(*session, choices.selection, choices.fls_mode,
                                              choices.containers, choices.deploy_mode,
                                              choices.tests, *cancel);
    });
    if (!deployed) {
        fail_with_session(workflow, operation_id, std::move(deployed.error()), session);
        return;
    }
    DeployOutcome outcome = std::move(*deployed);
    {
        StateLock state(*workflow);
        if (state->pending_deploy && state->pending_deploy->target_health_note) {
            prepend_line(outcome.sanitized_details,
                         target_health_note_text(*state->pending_deploy->target_health_note));
        }
    }
    // The org has changed: the results and the log record must not be lost to a workspace that
    // cannot be removed now. The workspace stays pending and is retried later.
    CleanupReport report = run_cleanups({session});
    if (report.error) {
        requeue_failed_cleanups(*workflow, report);
        append_line(outcome.sanitized_details, kCleanupFailedText);
        append_line(outcome.sanitized_details,
                    workflow->app_service().sanitize_text(app_error_text(*report.error)));
    }
    record_deploy_outcome(*workflow->ports().session_log, outcome);
    post_completion(workflow, operation_id,
                    [workflow, operation_id, outcome = std::move(outcome), session]() mutable {
                        deploy_completion(workflow, operation_id, std::move(outcome), session);
                    });
}

Job submit_quick_deploy_body(SharedWorkflow workflow, std::uint64_t operation_id,
                             QuickDeployOffer offer) {
    return [workflow = std::move(workflow), operation_id, offer = std::move(offer)]() mutable {
        submit_body(
            workflow, operation_id,
            [workflow, operation_id, offer = std::move(offer)]() {
                quick_deploy_body(workflow, operation_id, offer);
            },
            kQuickDeployRejectedText);
    };
}

void submit_match_fls(const SharedWorkflow& workflow, std::uint64_t operation_id,
                      DeployChoices choices) {
    SessionRef session = choices.session;
    std::optional<Job> refused = workflow->ports().background_executor->execute(
        [workflow, operation_id, choices = std::move(choices)]() mutable {
            match_fls_body(workflow, operation_id, std::move(choices));
        });
    if (refused) {
        refused.reset();
        fail_rejected_deployment(workflow, operation_id, std::move(session));
    }
}

Job continue_to_match_fls(SharedWorkflow workflow, std::uint64_t operation_id,
                          DeployChoices choices) {
    choices.containers.reset();
    return [workflow = std::move(workflow), operation_id, choices = std::move(choices)]() mutable {
        submit_match_fls(workflow, operation_id, std::move(choices));
    };
}

void match_fls_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                    DeployChoices choices) {
    const SessionRef session = choices.session;
    if (!still_current(*workflow, operation_id, false)) {
        if (!is_stale_operation(*workflow, operation_id, session)) {
            remove_session_workspace(workflow, session, operation_id);
        }
        return;
    }
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<std::vector<PermissionContainerCandidate>> containers = guarded_call([&] {
        return workflow->app_service().check_permission_transfer(*session, choices.selection,
                                                                 *cancel);
    });
    if (!containers) {
        if (is_stale_operation(*workflow, operation_id, session)) {
            return; // superseded while its comparison is still under review
        }
        fail_with_session(workflow, operation_id, std::move(containers.error()), session);
        return;
    }
    post_completion(workflow, operation_id,
                    [workflow, operation_id, containers = std::move(*containers),
                     choices = std::move(choices)]() mutable {
                        match_fls_completion(workflow, operation_id, std::move(containers),
                                             choices);
                    });
}

Job submit_list_apex_tests_body(SharedWorkflow workflow, std::uint64_t operation_id,
                                DeployChoices choices) {
    return [workflow = std::move(workflow), operation_id, choices = std::move(choices)]() mutable {
        SessionRef session = choices.session;
        std::optional<Job> refused = workflow->ports().background_executor->execute(
            [workflow, operation_id, choices = std::move(choices)]() mutable {
                list_apex_tests_body(workflow, operation_id, std::move(choices));
            });
        if (refused) {
            refused.reset();
            fail_rejected_deployment(workflow, operation_id, std::move(session));
        }
    };
}

void target_health_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                              const TargetHealthReport& report,
                              std::vector<std::string> fix_refusals, const DeployChoices& choices) {
    finish_operation(workflow, operation_id, [&](WorkflowState&) {
        TargetHealthScreen screen;
        screen.session = choices.session;
        screen.rows = collect_rows_locked(*choices.session);
        screen.findings = report.findings;
        screen.dependents = report.dependents;
        screen.fix_refusals = std::move(fix_refusals);
        screen.selection = choices.selection;
        screen.fls_mode = choices.fls_mode;
        screen.deploy_mode = choices.deploy_mode;
        return std::optional<SharedSnapshot>(make_snapshot(std::move(screen)));
    });
}

void back_completion(const SharedWorkflow& workflow, std::uint64_t operation_id) {
    finish_operation(workflow, operation_id, [](WorkflowState& state) {
        return std::optional<SharedSnapshot>(build_snapshot(state));
    });
}

} // namespace wrenfold
