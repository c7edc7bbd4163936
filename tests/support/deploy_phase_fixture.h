// Fixtures of the deploy phase tests: comparison sessions over org or repository sides, rows with
// their source documents, a cancel check that can be switched on after a number of questions,
// and a sanitiser that marks every text it cleaned.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/app_ports.h"
#include "app/comparison/comparison_session.h"
#include "model/cancel_check.h"

namespace wrenfold::testing {

// Fills the alias, the username and the org id. The username and org id are empty when they are
// not given.
inline SideSelection org_side(std::string alias, std::string username = "",
                              std::string org_id = "") {
    OrgSummary entry;
    entry.alias = std::move(alias);
    entry.username = std::move(username);
    entry.org_id = std::move(org_id);
    return SideSelection{std::move(entry)};
}

// Builds a repository side, on the branch "main" unless another is given.
inline SideSelection repository_side(std::string path, std::string branch = "main") {
    RepositoryEndpoint endpoint;
    endpoint.path = std::move(path);
    endpoint.branch.name = std::move(branch);
    return SideSelection{std::move(endpoint)};
}

// The two orgs of `org_comparison` as the org listing gives them.
inline std::vector<OrgSummary> listed_orgs() {
    OrgSummary source;
    source.alias = "src";
    source.username = "src@example.com";
    source.org_id = "00D000000000001AAA";
    OrgSummary target;
    target.alias = "tgt";
    target.username = "tgt@example.com";
    target.org_id = "00D000000000002AAA";
    return {source, target};
}

// A comparison of the org "src" (src@example.com, 00D000000000001AAA) with the org "tgt"
// (tgt@example.com, 00D000000000002AAA, not a production org) at API version 62.0.
inline std::shared_ptr<ComparisonSession> org_comparison() {
    // Both side selections and the session's username and org id fields are given the same values,
    // so they agree with each other and with `listed_orgs()`.
    auto session = std::make_shared<ComparisonSession>(1, nullptr);
    session->source = org_side("src", "src@example.com", "00D000000000001AAA");
    session->target = org_side("tgt", "tgt@example.com", "00D000000000002AAA");
    session->source_username = "src@example.com";
    session->target_username = "tgt@example.com";
    session->source_org_id = "00D000000000001AAA";
    session->target_org_id = "00D000000000002AAA";
    session->api_version = "62.0";
    session->target_classification = OrgProductionStatus::NotProduction;
    return session;
}

// Replaces the target with the repository `/repos/target` on the branch "deploy" and clears the
// target username and org id. The source, the API version and the target classification are kept.
inline std::shared_ptr<ComparisonSession> org_to_repository_comparison() {
    auto session = org_comparison();
    session->target = repository_side("/repos/target", "deploy");
    session->target_username.clear();
    session->target_org_id.clear();
    return session;
}

// The deploys that may not change records in the target: a rolling-back mode, a git target, or
// Best Effort into production without the user's leave.
struct RecordGuardCase {
    // A label for the case.
    const char* name;
    DeployMode mode;
    bool git_target;
    // The classification given to the target.
    OrgProductionStatus target_class;
    // Copied into `allow_best_effort_on_production`.
    bool allow_on_production;
};
// In the first three cases the target is not production and leave is given, so only the mode or
// the git target guards them. The fourth case is the only production case, and the only one where
// leave is refused.
inline constexpr RecordGuardCase kRecordGuardCases[] = {
    {"validate only", DeployMode::ValidateOnly, false, OrgProductionStatus::NotProduction, true},
    {"all or nothing", DeployMode::AllOrNothing, false, OrgProductionStatus::NotProduction, true},
    {"git target", DeployMode::BestEffort, true, OrgProductionStatus::NotProduction, true},
    {"production", DeployMode::BestEffort, false, OrgProductionStatus::Production, false},
};

// A comparison set up as the case says: `org_comparison`, or `org_to_repository_comparison` for a
// git target.
inline std::shared_ptr<ComparisonSession> guarded_comparison(const RecordGuardCase& guard) {
    // The classification and the leave flag are set for every case, including the git target.
    auto session = guard.git_target ? org_to_repository_comparison() : org_comparison();
    session->target_classification = guard.target_class;
    session->allow_best_effort_on_production = guard.allow_on_production;
    return session;
}

// Every row made here is marked deployable, whatever its change or scope.
inline ComparisonRow deploy_row(MetadataType type, std::string name, std::string text = {},
                                RowChange change = RowChange::Update,
                                DeployScope scope = DeployScope::Full) {
    ComponentDocument document;
    document.name = std::move(name);
    document.metadata_type = type;
    document.text = std::move(text);
    ComparisonRow row;
    row.component = RowDocument(std::move(document));
    row.change = change;
    row.scope = scope;
    row.deployable = true;
    return row;
}

// Reports cancellation from the `after`-th question on (0: always; none: never).
class CountingCancel final : public CancelCheck {
public:
    // By default, `after` is the largest `size_t`, so the comparison cannot become true within any
    // number of questions a test could ask.
    explicit CountingCancel(std::size_t after = static_cast<std::size_t>(-1)) : after_(after) {}
    // Compares the count before incrementing it. With `after` 2, the first two questions return
    // false and the third returns true. With `after` 0, the first question already returns true.
    bool is_cancelled() const override { return asked_++ >= after_; }
    std::size_t asked() const { return asked_; }
    // Makes the next question, and every one after it, report cancellation.
    void cancel_from_now() { after_ = asked_; }

private:
    std::size_t after_;
    mutable std::size_t asked_ = 0;
};

// Wraps every text in "<" and ">" so a test sees which texts went through the sanitiser.
inline TextSanitizerPort marking_sanitizer() {
    return [](std::string_view text) { return "<" + std::string(text) + ">"; };
}

// The outcome a deploy reports for a row.
inline ComponentOutcomeRow outcome_of(const ComparisonRow& row, std::string message,
                                      OutcomeStatus status = OutcomeStatus::Succeeded) {
    // The operation is the row's `RowChange` cast to `OutcomeOperation`, which maps each change to
    // the operation with the same underlying value.
    return ComponentOutcomeRow{row.name(), row.metadata_type(), std::move(message),
                               static_cast<OutcomeOperation>(row.change), status};
}

// An org pair and a repository whose ports record every call. The single-package deploy answers
// with the queued answers in order, else with one SUCCEEDED outcome per row ("Deployed.").
struct RecordingTarget {
    // The port names in call order: "orgs", "layouts", "fields", "deploy", "commit",
    // "synchronize", "permission retrieval", "permission merge", "log".
    std::vector<std::string> calls;
    std::vector<OrgSummary> orgs;
    ComponentTexts layouts;
    ComponentTexts fields;
    std::vector<SinglePackageDeployRequest> deploys;
    // Consumed from the front, one answer per deploy. Once the queue is empty, each deploy gets
    // `all_deployed`.
    std::deque<std::function<AppResult<SinglePackageReport>(const SinglePackageDeployRequest&)>>
        answers;
    std::vector<GitDeployRequest> commits;
    // When set, every commit fails with this error after being recorded.
    std::optional<AppError> commit_failure;
    std::vector<FlsSynchronizationRequest> synchronizations;
    std::optional<AppError> synchronization_failure;
    std::vector<DeployOutcome> logged;

    // Starts with the same two orgs that `org_comparison` uses.
    RecordingTarget() : orgs(listed_orgs()) {}

    // Gives one outcome per row, in row order. The number of components deployed equals the row
    // count, and the package is marked deployed.
    static SinglePackageReport all_deployed(const SinglePackageDeployRequest& request) {
        SinglePackageReport report;
        for (const ComparisonRow& row : request.rows) {
            report.outcomes.push_back(outcome_of(row, "Deployed."));
        }
        report.components_deployed = request.rows.size();
        report.package_deployed = true;
        return report;
    }

    // Every port pushes its name before anything else, so failed commits and synchronizations are
    // still listed. The lambdas capture `this`.
    AppPorts ports() {
        AppPorts p;
        p.text_sanitizer = marking_sanitizer();
        p.org_catalog = [this](const CancelCheck&) -> AppResult<std::vector<OrgSummary>> {
            calls.push_back("orgs");
            return orgs;
        };
        p.object_retrieval = [this](const ObjectRetrievalRequest&,
                                    const CancelCheck&) -> AppResult<ComponentTexts> {
            calls.push_back("layouts");
            return layouts;
        };
        p.history_tracking_retrieval = [this](const ObjectRetrievalRequest&,
                                              const CancelCheck&) -> AppResult<ComponentTexts> {
            calls.push_back("fields");
            return fields;
        };
        p.single_package_deploy = [this](const SinglePackageDeployRequest& request,
                                         const CancelCheck&) -> AppResult<SinglePackageReport> {
            calls.push_back("deploy");
            deploys.push_back(request);
            if (answers.empty()) {
                return all_deployed(request);
            }
            // The answer is moved out before it is popped, so it stays valid while it runs.
            auto answer = std::move(answers.front());
            answers.pop_front();
            return answer(request);
        };
        p.git_deploy = [this](const GitDeployRequest& request,
                              const CancelCheck&) -> AppResult<GitDeployOutcome> {
            calls.push_back("commit");
            commits.push_back(request);
            if (commit_failure) {
                return std::unexpected(*commit_failure);
            }
            // Every successful commit reports the hash "abc1234", with one "Committed." outcome
            // per row.
            GitDeployOutcome outcome{"abc1234", {}, {}};
            for (const ComparisonRow& row : request.rows) {
                outcome.outcomes.push_back(outcome_of(row, "Committed."));
            }
            return outcome;
        };
        p.fls_synchronization = [this](const FlsSynchronizationRequest& request,
                                       const CancelCheck&) -> AppResult<FlsSynchronizedRows> {
            calls.push_back("synchronize");
            synchronizations.push_back(request);
            if (synchronization_failure) {
                return std::unexpected(*synchronization_failure);
            }
            return FlsSynchronizedRows{};
        };
        p.permission_retrieval =
            [this](const WorkflowEndpoint&, const WorkflowEndpoint&,
                   const PermissionContainers& containers, const std::set<PermissionSubject>&,
                   const CancelCheck&) -> AppResult<PermissionDocumentsBySide> {
            // The endpoints and subjects are ignored. Each container gets the source text "source"
            // and the target text "repository".
            calls.push_back("permission retrieval");
            PermissionDocumentsBySide documents;
            for (const ContainerChoice& container : containers) {
                documents.source[container] = "source";
                documents.target[container] = "repository";
            }
            return documents;
        };
        // Only containers in the request's target get "merged". Containers found only in the
        // source are left out.
        p.permission_merge =
            [this](const PermissionMergeRequest& request) -> AppResult<PermissionDocuments> {
            calls.push_back("permission merge");
            PermissionDocuments merged;
            for (const auto& [container, text] : request.target) {
                merged[container] = "merged";
            }
            return merged;
        };
        p.deploy_outcome_log = [this](const DeployOutcome& outcome) {
            calls.push_back("log");
            logged.push_back(outcome);
        };
        return p;
    }

    // Each call builds a new `App` over new ports that share this object's recordings.
    App app() { return App(ports()); }
};

} // namespace wrenfold::testing
