// STAND-IN bodies of the workflow's screen requests. They keep the server's method table whole
// and runnable until the request handlers are built: loading orgs runs as a real operation (so
// that a client sees the state change), the other operations begin nothing, the requests
// answered at once refuse with a "not available yet" sentence, and the component requests read
// or refuse only what the published screen allows. None of this is the finished behaviour.
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/state_publication.h"
#include "workflow/workflow.h"

namespace wrenfold {
namespace {

// Builds the refusal sentence used by the requests answered at once and by the repository replies,
// e.g. "Session export" gives "Session export is not available yet."
std::string not_available(std::string_view request) {
    return fmt::format("{} is not available yet.", request);
}

// Stores the listed orgs and shows the selection screen, if the operation is still current.
void finish_load_orgs(const SharedWorkflow& workflow, std::uint64_t operation_id,
                      std::vector<OrgSummary> orgs) {
    StateChange change;
    {
        StateLock state(*workflow);
        // A closed workflow or a different current operation id means this result is stale
        // (cancelled, superseded or closed); it is dropped and the state is left untouched.
        if (state->closed || state->operation_id != operation_id) {
            return;
        }
        state->orgs = std::move(orgs);
        // Storing the orgs, ending the operation and publishing all happen under one lock hold, so
        // no request sees the new orgs while the operation still counts as running.
        end_operation_locked(*workflow, *state);
        change = publish_state(*state, build_snapshot(*state));
    }
    // Listeners are told outside the lock, using the change captured inside it.
    notify_listeners(workflow, std::move(change));
}

// Shared by load_orgs and new_comparison: new_comparison passes true to both flags of
// begin_operation, load_orgs passes false to both.
std::optional<std::uint64_t> run_load_orgs(const SharedWorkflow& workflow, bool new_comparison) {
    auto context =
        begin_operation(workflow, OperationKind::LoadOrgs, new_comparison, new_comparison);
    // An empty context means begin_operation began nothing, so the request answers without an
    // operation id.
    if (!context) {
        return std::nullopt;
    }
    // The id is copied before the context is moved, since both lambdas capture it.
    const std::uint64_t id = context->operation_id;
    start_after_cleanups(workflow, std::move(*context), [workflow, id] {
        submit_operation_body(
            workflow, id,
            [workflow, id] {
                try {
                    // The cancellation is fetched for this operation id, so cancelling this
                    // operation can stop the org listing.
                    const auto cancel = cancellation_for(*workflow, id);
                    auto orgs = workflow->app_service().load_orgs(*cancel);
                    // A failed listing completes the operation with its error instead of storing
                    // any orgs.
                    if (!orgs) {
                        complete_operation(workflow, id, std::move(orgs.error()));
                        return;
                    }
                    // The result is applied on the UI dispatcher; a job handed back here means the
                    // dispatcher refused it.
                    auto refused = workflow->ports().ui_dispatcher->execute(
                        [workflow, id, list = std::move(*orgs)]() mutable {
                            finish_load_orgs(workflow, id, std::move(list));
                        });
                    if (refused) {
                        // The refused job is destroyed first, releasing its captured workflow and
                        // org list, before the failure for this id is published.
                        refused.reset();
                        publish_completion_failure(*workflow, id);
                    }
                } catch (...) {
                    complete_operation(workflow, id,
                                       app_error_from_abort(std::current_exception()));
                }
            },
            kTaskRejectedText);
    });
    return id;
}

} // namespace

std::optional<std::uint64_t> Workflow::load_orgs() {
    return run_load_orgs(shared_from_this(), false);
}

std::optional<std::uint64_t> Workflow::new_comparison() {
    return run_load_orgs(shared_from_this(), true);
}

// Begins nothing and answers with no operation id, so the client sees no operation start.
std::optional<std::uint64_t> Workflow::select_source(WorkflowEndpoint) {
    return std::nullopt;
}
void Workflow::select_target(WorkflowEndpoint) {}
std::optional<std::uint64_t> Workflow::select_metadata_type(MetadataType, std::set<std::string>) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::compare(CompareOptions) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::back() {
    return std::nullopt;
}
void Workflow::back_to_review() {}
std::optional<std::uint64_t> Workflow::deploy(std::set<ComponentKey>, FlsMode, DeployMode) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::confirm_target_health(TargetHealthDecision) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::confirm_tests(std::vector<std::string>,
                                                     std::optional<DeployMode>) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::confirm_fls_containers(std::set<ContainerChoice>,
                                                              std::optional<DeployMode>) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::quick_deploy() {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::import_session(std::string) {
    return std::nullopt;
}

// The refusal sentence is what the server sends as the error message.
std::expected<void, std::string> Workflow::export_session(SessionExportRequest) {
    return std::unexpected(not_available("Session export"));
}

std::optional<std::uint64_t> Workflow::import_manifest(std::string) {
    return std::nullopt;
}

std::expected<void, std::string> Workflow::export_manifest(std::string, std::set<std::string>) {
    return std::unexpected(not_available("Manifest export"));
}

std::expected<void, std::string> Workflow::clear_manifest() {
    return std::unexpected(not_available("Clearing the selection"));
}

std::optional<std::uint64_t> Workflow::create_org_alias(EndpointSide, std::string, std::string) {
    return std::nullopt;
}

namespace {

// Every field of the inspection reply is filled so the client always gets its full shape: not
// valid, the refusal sentence as the reason, no sfdx project, no current branch and no branches.
nlohmann::ordered_json repository_unavailable(std::string_view request, bool can_initialize) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["valid"] = false;
    reply["reason"] = not_available(request);
    reply["sfdxProject"] = false;
    reply["currentBranch"] = nullptr;
    reply["branches"] = nlohmann::ordered_json::array();
    reply["canInitialize"] = can_initialize;
    return reply;
}

} // namespace

nlohmann::ordered_json Workflow::inspect_git_repo(std::string path) {
    // Only canInitialize varies, taken from probe_git_repository for the given path.
    return repository_unavailable("Git repository inspection",
                                  app_service().probe_git_repository(path));
}

nlohmann::ordered_json Workflow::init_git_repo(std::string path) {
    // Answers the same way as the inspection and initialises nothing.
    return repository_unavailable("Git repository initialisation",
                                  app_service().probe_git_repository(path));
}

std::optional<std::uint64_t> Workflow::inspect_org_preparation() {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::apply_org_preparation() {
    return std::nullopt;
}

SharedSnapshot Workflow::component_source() {
    StateLock state(*this);
    // The shared snapshot is copied under the lock and read by the caller after the lock is
    // released.
    return state->snapshot;
}

ComponentBodyAnswer Workflow::set_component_body(std::uint64_t session_id, ComponentKey,
                                                 std::optional<std::string>) {
    {
        StateLock state(*this);
        // Answers none unless the workflow is open and the published screen is the reviewing
        // screen of exactly the named session.
        const auto* reviewing = std::get_if<ReviewingScreen>(&state->snapshot->screen);
        if (state->closed || reviewing == nullptr || !reviewing->session ||
            reviewing->session->id() != session_id) {
            return std::nullopt;
        }
    }
    // When the session matches, the answer is always a failure carrying the refusal sentence.
    return std::unexpected(ComponentEditError{ComponentEditError::Kind::Failure,
                                              not_available("Editing a component")});
}

} // namespace wrenfold
