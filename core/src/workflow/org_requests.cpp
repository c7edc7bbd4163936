// The selection screen's requests about orgs and repositories: creating an org alias by browser
// login, surveying or preparing the org pair for the record transfer, and inspecting or
// initialising a folder as a git side.
#include <utility>

#include "platform/system_path.h"
#include "workflow/imports.h"
#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/operation_runs.h"
#include "workflow/selection_requests.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// After an applied preparation the pair's record fields may now be in place: once the report is
// shown, the check runs again for the same two orgs.
void recheck_after_preparation(const SharedWorkflow& workflow, std::uint64_t operation_id) {
    {
        // The recheck goes ahead only while this is still the current operation, nothing else is
        // running, and the selection screen still shows the preparation report; a later operation
        // or a change of screen drops it.
        StateLock state(*workflow);
        const auto* screen = std::get_if<SelectingScreen>(&state->snapshot->screen);
        const bool applied = !state->closed && state->operation_id == operation_id &&
                             state->running_kind == OperationKind::None && screen != nullptr &&
                             screen->org_preparation != nullptr;
        if (!applied) {
            return;
        }
        // Clearing the remembered pair under the lock is what lets the check run again for an
        // unchanged pair of orgs; the check itself is started after the lock is released.
        state->record_field_pair.reset();
    }
    start_record_field_check(workflow);
}

// Answers the id of the started operation, or none when the workflow is closed, the selection
// screen is not shown, either side is missing or not an org, or begin_operation refuses.
std::optional<std::uint64_t> begin_org_preparation(const SharedWorkflow& workflow, bool apply) {
    std::string source_alias;
    std::string target_alias;
    {
        StateLock state(*workflow);
        if (state->closed || state->snapshot->kind() != SnapshotKind::Selecting || !state->source ||
            !state->source->is_org() || !state->target || !state->target->is_org()) {
            return std::nullopt;
        }
        // The aliases are copied under the lock, so the body works on the pair as it stood when
        // the request came, even if a side changes later.
        source_alias = state->source->as_org().alias;
        target_alias = state->target->as_org().alias;
    }
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::PrepareOrgs, true, false);
    if (!context) {
        return std::nullopt;
    }
    const std::uint64_t id = context->operation_id;
    {
        StateLock state(*workflow);
        // Stored only while this operation is still current, since another begin may have replaced
        // the id between the two locks.
        if (state->operation_id == id) {
            state->preparation_applies = apply;
        }
    }
    // The body is submitted only once the cleanups of start_after_cleanups are done, with
    // kTaskRejectedText as the text for a refused submission.
    start_after_cleanups(
        workflow, std::move(*context), [workflow, id, source_alias, target_alias, apply] {
            submit_operation_body(
                workflow, id,
                [workflow, id, source_alias, target_alias, apply] {
                    org_preparation_body(workflow, id, source_alias, target_alias, apply);
                    // Only an applied preparation triggers the recheck; an inspection leaves the
                    // last check result in place. The job execute returns is discarded, so a
                    // refused recheck does not run.
                    if (apply) {
                        // Queued behind the completion the body has just posted.
                        (void)workflow->ports().ui_dispatcher->execute(
                            [workflow, id] { recheck_after_preparation(workflow, id); });
                    }
                },
                kTaskRejectedText);
        });
    return id;
}

// Shapes the result of an inspection or an initialisation into the answer object. A failure
// carries a reason and a probed canInitialize; a success has no reason key and never offers
// initialisation.
nlohmann::ordered_json inspection_answer(Workflow& workflow, std::string_view path,
                                         AppResult<RepositoryInspection> inspected) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    if (!inspected) {
        answer["valid"] = false;
        // A request of its own, part of no operation: logged under whichever one is open.
        answer["reason"] = failure_details(
            workflow, session_log_open_operation(*workflow.ports().session_log), inspected.error());
        answer["sfdxProject"] = false;
        answer["currentBranch"] = nullptr;
        answer["branches"] = nlohmann::ordered_json::array();
        // The probe asks the service whether this folder could be made a git repository, so a
        // folder that failed inspection may still be offered to initialise.
        answer["canInitialize"] = workflow.app_service().probe_git_repository(path);
        return answer;
    }
    answer["valid"] = true;
    answer["sfdxProject"] = inspected->sfdx_project;
    // With no current branch the key is sent as null rather than left out.
    answer["currentBranch"] = inspected->current_branch
                                  ? nlohmann::ordered_json(*inspected->current_branch)
                                  : nlohmann::ordered_json(nullptr);
    answer["canInitialize"] = false;
    nlohmann::ordered_json branches = nlohmann::ordered_json::array();
    for (const RepositoryBranch& branch : inspected->branches) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["name"] = branch.name;
        // A branch with a remote is reported as remote and also carries the remote's name; a local
        // branch has no remote key.
        item["kind"] = branch.remote ? "remote" : "local";
        item["isCurrent"] = branch.is_current;
        if (branch.remote) {
            item["remote"] = *branch.remote;
        }
        branches.push_back(std::move(item));
    }
    answer["branches"] = std::move(branches);
    return answer;
}

// A NUL would cut the folder's name short for git and the file system: such a folder is neither
// inspected nor initialised, and nothing offers to initialise it.
std::optional<nlohmann::ordered_json> nul_path_refusal(std::string_view path) {
    if (path.find('\0') == std::string_view::npos) {
        return std::nullopt;
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["valid"] = false;
    // The platform's interior-NUL text stands as the reason, and no git call is made.
    answer["reason"] = std::string(platform::kInteriorNulText);
    answer["sfdxProject"] = false;
    answer["currentBranch"] = nullptr;
    answer["branches"] = nlohmann::ordered_json::array();
    // Unlike a failed inspection, canInitialize is not probed here.
    answer["canInitialize"] = false;
    return answer;
}

// Any exception the service call throws, of whatever type, becomes an error result, so both git
// requests answer with valid false instead of letting it propagate.
template <class Call> AppResult<RepositoryInspection> guarded_inspection(Call&& call) {
    try {
        return call();
    } catch (...) {
        return std::unexpected(app_error_from_abort(std::current_exception()));
    }
}

} // namespace

// Answers the started operation's id, or none when the workflow is closed, the selection screen is
// not shown, or begin_operation refuses.
std::optional<std::uint64_t> Workflow::create_org_alias(EndpointSide side, std::string alias,
                                                        std::string instance_url) {
    const SharedWorkflow workflow = shared_from_this();
    std::vector<OrgSummary> orgs;
    {
        StateLock state(*workflow);
        if (state->closed || state->snapshot->kind() != SnapshotKind::Selecting) {
            return std::nullopt;
        }
        // The body gets the org list as it stood at the request.
        orgs = state->orgs;
    }
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::CreateOrgAlias, true, false);
    if (!context) {
        return std::nullopt;
    }
    const std::uint64_t id = context->operation_id;
    // Any side other than Target maps to the source side.
    const OrgSide org_side = side == EndpointSide::Target ? OrgSide::Target : OrgSide::Source;
    // The outer lambda owns the moved alias, URL and list; the body lambda takes its own copies of
    // them.
    start_after_cleanups(workflow, std::move(*context),
                         [workflow, id, alias = std::move(alias),
                          instance_url = std::move(instance_url), orgs = std::move(orgs),
                          org_side]() mutable {
                             submit_operation_body(
                                 workflow, id,
                                 [workflow, id, alias, instance_url, orgs, org_side] {
                                     // The new org is chosen as a plain choice: resolved,
                                     // remembered, checked.
                                     create_org_alias_body(workflow, id, alias, instance_url, orgs,
                                                           org_side, selection_steps(false));
                                 },
                                 kTaskRejectedText);
                         });
    return id;
}

// Inspection and application share begin_org_preparation and differ only in apply, which the body
// and the recheck read.
std::optional<std::uint64_t> Workflow::inspect_org_preparation() {
    return begin_org_preparation(shared_from_this(), false);
}

std::optional<std::uint64_t> Workflow::apply_org_preparation() {
    return begin_org_preparation(shared_from_this(), true);
}

nlohmann::ordered_json Workflow::inspect_git_repo(std::string path) {
    // The NUL check comes first, so the service never receives a path that git would cut short.
    if (auto refusal = nul_path_refusal(path)) {
        return *refusal;
    }
    return inspection_answer(*this, path, guarded_inspection([&] {
        return app_service().inspect_git_repository(path);
    }));
}

nlohmann::ordered_json Workflow::init_git_repo(std::string path) {
    if (auto refusal = nul_path_refusal(path)) {
        return *refusal;
    }
    // Answers in the same shape as inspect_git_repo; a failed initialisation probes canInitialize
    // for the folder again.
    return inspection_answer(
        *this, path, guarded_inspection([&] { return app_service().init_git_repository(path); }));
}

} // namespace wrenfold
