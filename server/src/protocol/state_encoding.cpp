#include "protocol/state_encoding.h"

#include <variant>

#include "abort.h"
#include "app/comparison/component_comparison.h"
#include "cli/org_login.h"
#include "domain/shared_operations.h"
#include "protocol/json_writers.h"
#include "protocol/state_object_writers.h"

namespace wrenfold {

using namespace state_writers;

namespace {

void kind(JsonTextWriter& w, std::string_view name) {
    w.key("kind");
    w.string(name);
}

void fls_mode(JsonTextWriter& w, FlsMode mode) {
    w.string(fls_mode_wire_name(mode));
}

// ---- Selection phase ----

void write_screen(JsonTextWriter& w, const LoadingOrgsScreen&) {
    kind(w, "loadingOrgs");
}

void manifest(JsonTextWriter& w, const std::optional<NameSelection>& selection) {
    type_name_map(w, selection ? *selection : NameSelection{});
}

void write_screen(JsonTextWriter& w, const SelectingScreen& screen) {
    kind(w, "selecting");
    w.key("orgs");
    org_list(w, screen.orgs);
    w.key("source");
    optional_endpoint(w, screen.source);
    w.key("target");
    optional_endpoint(w, screen.target);
    w.key("metadataTypes");
    type_picker(w);
    w.key("metadataCategories");
    metadata_categories(w);
    w.key("currentType");
    w.string(screen.current_type.id());
    w.key("components");
    component_list(w, screen.components);
    w.key("manifest");
    manifest(w, screen.manifest);
    w.key("errorMessage");
    optional_string(w, screen.error_message);
    w.key("importSummary");
    if (screen.import_result) {
        w.begin_object(2);
        w.key("imported");
        w.unsigned_integer(screen.import_result->imported);
        w.key("warnings");
        text_list(w, screen.import_result->warnings);
        w.end_object();
    } else {
        w.null();
    }
    w.key("orgPreparation");
    if (screen.org_preparation) {
        org_preparation(w, *screen.org_preparation);
    } else {
        w.null();
    }
    w.key("externalKeys");
    if (screen.record_field_status) {
        static constexpr std::string_view kWords[] = {"checking", "present", "missing",
                                                      "unavailable"};
        const auto value = static_cast<std::size_t>(*screen.record_field_status);
        check_invariant(value < std::size(kWords), "external key state out of range");
        w.string(kWords[value]);
    } else {
        w.null();
    }
}

void write_screen(JsonTextWriter& w, const ReturningToSelectionScreen& screen) {
    kind(w, "returningToSelection");
    w.key("orgs");
    org_list(w, screen.orgs);
    w.key("source");
    optional_endpoint(w, screen.source);
    w.key("target");
    optional_endpoint(w, screen.target);
    w.key("metadataTypes");
    type_picker(w);
    w.key("metadataCategories");
    metadata_categories(w);
    w.key("currentType");
    w.string(screen.current_type.id());
    w.key("components");
    component_list(w, screen.components);
    w.key("manifest");
    type_name_map(w, screen.manifest);
}

void write_screen(JsonTextWriter& w, const LoadingComponentsScreen& screen) {
    kind(w, "loadingComponents");
    w.key("orgs");
    org_list(w, screen.orgs);
    w.key("source");
    endpoint(w, screen.source);
    w.key("target");
    optional_endpoint(w, screen.target);
}

void write_screen(JsonTextWriter& w, const ComparingScreen& screen) {
    kind(w, "comparing");
    w.key("source");
    endpoint(w, screen.source);
    w.key("target");
    endpoint(w, screen.target);
    w.key("manifest");
    type_name_map(w, screen.manifest);
}

// ---- Review and deploy phase: members answered from the comparison session ----

const ComparisonSession& session_of(const std::shared_ptr<ComparisonSession>& session) {
    check_invariant(session != nullptr, "a comparison screen carries its comparison session");
    return *session;
}

WorkflowEndpoint endpoint_for_label(const SideSelection& side) {
    if (side.is_org()) {
        return WorkflowEndpoint::org(side.as_org().alias);
    }
    return WorkflowEndpoint::git(side.as_git());
}

bool target_allows_best_effort(const ComparisonSession& session) {
    return session.target.is_org() && best_effort_allowed_on_target(session);
}

// The accepted instance URL of an org target without its trailing slashes; none for a git
// target, an org without one, or a URL the check refuses.
std::optional<std::string> target_base_url(const ComparisonSession& session) {
    if (!session.target.is_org() || !session.target.as_org().instance_url) {
        return std::nullopt;
    }
    auto accepted = validate_instance_url(*session.target.as_org().instance_url);
    if (!accepted) {
        return std::nullopt;
    }
    std::string url = std::move(*accepted);
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

// "kind", "sessionId", "sourceAlias", "targetAlias": the head every session screen shares.
void session_head(JsonTextWriter& w, std::string_view name, const ComparisonSession& session) {
    kind(w, name);
    w.key("sessionId");
    w.unsigned_integer(session.id());
    w.key("sourceAlias");
    w.string(endpoint_label(endpoint_for_label(session.source)));
    w.key("targetAlias");
    w.string(endpoint_label(endpoint_for_label(session.target)));
}

// The head, then "target": how the screens on the way from the review to a deployment open.
void session_head_and_target(JsonTextWriter& w, std::string_view name,
                             const ComparisonSession& session) {
    session_head(w, name, session);
    w.key("target");
    endpoint(w, session.target);
}

// "selected" and "flsMode": the choices the deploy path carries from screen to screen.
void selection_and_fls_mode(JsonTextWriter& w, const std::set<ComponentKey>& selection,
                            FlsMode mode) {
    w.key("selected");
    component_keys(w, selection);
    w.key("flsMode");
    fls_mode(w, mode);
}

void scenario_deploy_mode(JsonTextWriter& w, const std::optional<DeployMode>& mode) {
    w.key("scenarioDeployMode");
    optional_deploy_mode(w, mode);
}

// "targetAllowsBestEffort" and "selectionRequiresBestEffort"; without a selection, every row
// counts.
void best_effort_flags(JsonTextWriter& w, const ComparisonSession& session,
                       const std::set<ComponentKey>* selection) {
    w.key("targetAllowsBestEffort");
    w.boolean(target_allows_best_effort(session));
    w.key("selectionRequiresBestEffort");
    w.boolean(selection_requires_best_effort(session, selection));
}

void write_screen(JsonTextWriter& w, const ReviewingScreen& screen) {
    const auto& session = session_of(screen.session);
    session_head_and_target(w, "reviewing", session);
    w.key("differences");
    comparison_rows(w, screen.rows, session.relation_index(), session.target.is_org());
    w.key("errorMessage");
    optional_string(w, screen.error_message);
    w.key("dependencyWarnings");
    text_list(w, session.dependency_warnings.entries());
    w.key("scenarioPreselection");
    if (screen.preselection) {
        const auto& preselection = *screen.preselection;
        w.begin_object(4);
        w.key("selected");
        component_keys(w, preselection.selected);
        w.key("flsMode");
        if (preselection.fls_mode) {
            fls_mode(w, *preselection.fls_mode);
        } else {
            w.null();
        }
        w.key("deployMode");
        optional_deploy_mode(w, preselection.deploy_mode);
        w.key("unmatched");
        text_list(w, preselection.unmatched);
        w.end_object();
    } else {
        w.null();
    }
    best_effort_flags(w, session, nullptr);
}

void write_screen(JsonTextWriter& w, const SelectingTestsScreen& screen) {
    const auto& session = session_of(screen.session);
    session_head_and_target(w, "selectingTests", session);
    w.key("flsMode");
    fls_mode(w, screen.fls_mode);
    w.key("selectedCount");
    w.unsigned_integer(screen.selection.size());
    w.key("candidates");
    test_candidates(w, screen.candidates);
    scenario_deploy_mode(w, screen.deploy_mode);
    best_effort_flags(w, session, &screen.selection);
    w.key("selectionCarriesPermissionSubjects");
    w.boolean(selection_carries_permission_subjects(session, &screen.selection));
}

void write_screen(JsonTextWriter& w, const SelectingFlsContainersScreen& screen) {
    const auto& session = session_of(screen.session);
    session_head_and_target(w, "selectingFlsContainers", session);
    selection_and_fls_mode(w, screen.selection, screen.fls_mode);
    w.key("containers");
    container_choices(w, screen.containers, screen.scenario_containers);
    w.key("scenarioUnmatchedContainers");
    text_list(w, screen.scenario_unmatched_containers);
    scenario_deploy_mode(w, screen.deploy_mode);
    best_effort_flags(w, session, &screen.selection);
}

void write_screen(JsonTextWriter& w, const TargetHealthScreen& screen) {
    const auto& session = session_of(screen.session);
    session_head_and_target(w, "targetHealth", session);
    selection_and_fls_mode(w, screen.selection, screen.fls_mode);
    w.key("deployMode");
    w.string(deploy_mode_wire_name(screen.deploy_mode));
    w.key("findings");
    health_findings(w, screen.findings);
    w.key("dependents");
    w.unsigned_integer(screen.dependents);
    w.key("fixable");
    w.boolean(any_fixable_finding(screen.findings));
    w.key("fixRefusals");
    text_list(w, screen.fix_refusals);
    best_effort_flags(w, session, &screen.selection);
    w.key("targetBaseUrl");
    optional_string(w, target_base_url(session));
}

void write_screen(JsonTextWriter& w, const DeployingScreen& screen) {
    const auto& session = session_of(screen.session);
    session_head(w, "deploying", session);
    selection_and_fls_mode(w, screen.selection, screen.fls_mode);
    w.key("deployMode");
    w.string(deploy_mode_wire_name(screen.deploy_mode));
}

void write_screen(JsonTextWriter& w, const QuickDeployingScreen& screen) {
    kind(w, "quickDeploying");
    w.key("targetAlias");
    w.string(screen.target_alias);
}

// ---- Results and error ----

void write_screen(JsonTextWriter& w, const ResultsScreen& screen) {
    const auto& outcome = screen.outcome;
    kind(w, "results");
    w.key("summary");
    w.begin_object(7);
    w.key("fieldResults");
    component_outcomes(w, outcome.rows);
    w.key("flsResults");
    permission_outcomes(w, outcome.permission_results);
    w.key("sanitizedDetails");
    w.string(outcome.sanitized_details);
    w.key("deployMode");
    w.string(deploy_mode_wire_name(outcome.deploy_mode));
    w.key("testsSummary");
    if (outcome.tests_summary) {
        w.begin_object(2);
        w.key("run");
        w.unsigned_integer(outcome.tests_summary->run);
        w.key("failed");
        w.unsigned_integer(outcome.tests_summary->failed);
        w.end_object();
    } else {
        w.null();
    }
    w.key("quickDeployAvailable");
    w.boolean(outcome.quick_deploy_offer.has_value());
    w.key("quickDeploy");
    w.boolean(outcome.quick_deploy);
    w.end_object();
}

void write_screen(JsonTextWriter& w, const ErrorScreen& screen) {
    kind(w, "error");
    w.key("message");
    w.string(screen.message);
    w.key("details");
    optional_string(w, screen.details);
}

void write_state(JsonTextWriter& w, const WorkflowSnapshot& snapshot,
                 const std::optional<RunningOperation>& running) {
    w.begin_object(16);
    std::visit([&](const auto& screen) { write_screen(w, screen); }, snapshot.screen);
    if (running) {
        w.key("activeOperation");
        w.begin_object(2);
        w.key("operationId");
        w.unsigned_integer(running->operation_id);
        w.key("kind");
        w.string(running->kind_name);
        w.end_object();
    }
    w.end_object();
}

} // namespace

std::optional<RunningOperation> RunningOperation::of(std::uint64_t operation_id,
                                                     OperationKind kind) {
    return of(operation_id, operation_kind_name(kind));
}

std::optional<RunningOperation> RunningOperation::of(std::uint64_t operation_id,
                                                     std::optional<std::string_view> kind_name) {
    if (!kind_name) {
        return std::nullopt;
    }
    return RunningOperation{operation_id, *kind_name};
}

std::string encode_workflow_state(const WorkflowSnapshot& snapshot) {
    return encode_state_with_operation(snapshot, std::nullopt);
}

std::string encode_state_with_operation(const WorkflowSnapshot& snapshot,
                                        const std::optional<RunningOperation>& running) {
    std::string text;
    write_state_with_operation(text, snapshot, running);
    return text;
}

namespace {

// The picked names a screen shows, if it shows any.
const NameSelection* shown_manifest(const WorkflowSnapshot& snapshot) {
    if (const auto* selecting = std::get_if<SelectingScreen>(&snapshot.screen)) {
        return selecting->manifest ? &*selecting->manifest : nullptr;
    }
    if (const auto* returning = std::get_if<ReturningToSelectionScreen>(&snapshot.screen)) {
        return &returning->manifest;
    }
    if (const auto* comparing = std::get_if<ComparingScreen>(&snapshot.screen)) {
        return &comparing->manifest;
    }
    return nullptr;
}

// About the bytes the picked names take in the state's text.
std::size_t shown_names_size(const NameSelection& picked) {
    std::size_t size = 4096;
    for (const auto& [type, names] : picked) {
        size += 64 + names.packed_bytes() + 3 * names.size();
    }
    return size;
}

} // namespace

void write_state_with_operation(std::string& out, const WorkflowSnapshot& snapshot,
                                const std::optional<RunningOperation>& running) {
    // A review row takes a few hundred bytes, and a picked name about its packed size; growing a
    // multi-megabyte text by doubling would copy it several times over and, while it grows, hold
    // the text twice.
    if (const auto* reviewing = std::get_if<ReviewingScreen>(&snapshot.screen)) {
        out.reserve(out.size() + 4096 + reviewing->rows.size() * 512);
    } else if (const NameSelection* picked = shown_manifest(snapshot)) {
        out.reserve(out.size() + shown_names_size(*picked));
    }
    JsonTextWriter writer(out);
    write_state(writer, snapshot, running);
}

bool state_written_in_pieces(const WorkflowSnapshot& snapshot) {
    const NameSelection* picked = shown_manifest(snapshot);
    return picked != nullptr && shown_names_size(*picked) >= kPiecewiseStateBytes;
}

void write_state_in_pieces(std::string& out, const WorkflowSnapshot& snapshot,
                           const std::optional<RunningOperation>& running, std::size_t piece_bytes,
                           const std::function<void(std::string&)>& flush) {
    JsonTextWriter writer(out);
    writer.flush_at(piece_bytes, flush);
    write_state(writer, snapshot, running);
}

} // namespace wrenfold
