/*
 * Deploys packaged permission documents in batches and records one outcome per container.
 * orchestrate_permission_deploy sorts and checks the documents, then deploy_permission_batches
 * sends the whole sorted list. Whenever the target names failing components, it recurses on the
 * two halves until a failing document stands alone. All calls share one BatchOrchestration, whose
 * outcomes fill in as batches are decided. Its stopped flag, set by mark_undecided after a fatal
 * failure or a cancellation, makes every later call return at once.
 */
#include "deployment/permission_transfer/fls_orchestrator.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "abort.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// This state is shared across the whole recursion. all spans the sorted documents, and
// mark_undecided writes outcomes for each of them.
struct BatchOrchestration {
    PermissionBatchDeployer& deployer;
    std::string_view alias;
    const CancelCheck& cancel;
    std::span<const PackagedPermissionDocument> all;
    std::map<ContainerChoice, PermissionBatchOutcome> outcomes;
    bool stopped = false;
};

void mark_undecided(BatchOrchestration& state, std::string_view message) {
    // try_emplace leaves every container already decided as it is, so only untried ones get the
    // message.
    for (const PackagedPermissionDocument& document : state.all) {
        state.outcomes.try_emplace(
            document.container,
            PermissionBatchOutcome{PermissionBatchStatus::NotAttempted, std::string(message)});
    }
    // Once this is set, no further batch is deployed.
    state.stopped = true;
}

void decide_batch(BatchOrchestration& state, std::span<const PackagedPermissionDocument> batch,
                  PermissionBatchStatus status, const std::string& message) {
    for (const PackagedPermissionDocument& document : batch) {
        // insert_or_assign lets the batch's own status replace any earlier entry for its
        // containers.
        state.outcomes.insert_or_assign(document.container,
                                        PermissionBatchOutcome{status, message});
    }
}

// The message the target gave the batch's one document: the first failure row naming it, else
// the answer's summary.
std::string failure_of_single(const PackagedPermissionDocument& document,
                              const DeployResult::ComponentsFailed& failed) {
    const auto [type_name, full_name] = permission_key_to_component_key(document);
    for (const ComponentFailure& failure : failed.failures) {
        // A row counts only when both the component type and the full name match the document's
        // key.
        if (failure.type_name == type_name && failure.full_name == full_name) {
            return failure.message;
        }
    }
    return failed.message;
}

void deploy_permission_batches(BatchOrchestration& state,
                               std::span<const PackagedPermissionDocument> batch) {
    // An empty batch (an empty document list) or a run already stopped deploys nothing.
    if (batch.empty() || state.stopped) {
        return;
    }
    // A cancel seen before sending marks this batch, and every other undecided container, as not
    // attempted.
    if (state.cancel.is_cancelled()) {
        mark_undecided(state, kPermissionCancelledBeforeBatchText);
        return;
    }
    const DeployAnswer answer =
        state.deployer.deploy_permission_batch(batch, state.alias, state.cancel);
    // A fatal answer fails this whole batch and then stops the run, marking only containers still
    // undecided.
    const auto fatal = [&](const std::string& message) {
        decide_batch(state, batch, PermissionBatchStatus::Failed, message);
        mark_undecided(state, kPermissionStoppedAfterFatalText);
    };
    // An error counts as a cancellation only if the cancel is set when the deployer returns. An
    // error with no cancel set is handled as fatal below.
    if (!answer && state.cancel.is_cancelled()) {
        // Cut off by the cancel: the batch did not fail, and nothing after it is tried. Stopping
        // `sf` does not stop a deployment the org has accepted; one `sf` never started with sent
        // nothing.
        const bool handed_over = answer.error().cut_off_by_cancel;
        // Which text the batch gets depends only on the deployer's cut_off_by_cancel flag, not on
        // its message.
        decide_batch(state, batch, PermissionBatchStatus::NotAttempted,
                     std::string(handed_over ? kPermissionBatchCutOffText
                                             : kPermissionCancelledBeforeBatchText));
        mark_undecided(state, kPermissionCancelledBeforeBatchText);
        return;
    }
    if (!answer) {
        fatal(answer.error().message);
        return;
    }
    std::visit(
        [&](const auto& result) {
            using Result = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<Result, DeployResult::Succeeded>) {
                decide_batch(state, batch, PermissionBatchStatus::Succeeded,
                             std::string(kPermissionDeployedText));
            } else if constexpr (std::is_same_v<Result, DeployResult::ComponentsFailed>) {
                // A lone document with component failures is decided as FAILED with its own row's
                // message, or with the summary if no row names it.
                if (batch.size() == 1) {
                    decide_batch(state, batch, PermissionBatchStatus::Failed,
                                 failure_of_single(batch.front(), result));
                    return;
                }
                // Only the halves decide: each is deployed afresh.
                const std::size_t half = batch.size() / 2;
                // The first half is fully resolved, including its own splits, before the second is
                // tried. A stop during the first half leaves the second untried.
                deploy_permission_batches(state, batch.first(half));
                deploy_permission_batches(state, batch.subspan(half));
            } else {
                // Any other result, such as a rejection without component rows, is fatal.
                fatal(result.message);
            }
        },
        answer->value);
}

} // namespace

std::map<ContainerChoice, PermissionBatchOutcome>
orchestrate_permission_deploy(PermissionBatchDeployer& deployer,
                              std::span<const PackagedPermissionDocument> documents,
                              std::string_view target_alias, const CancelCheck& cancel) {
    // A blank alias aborts before anything is deployed.
    check_invariant(!is_blank(target_alias), "Target Salesforce alias must not be blank");
    // The sorted copy makes the batch order independent of the caller's order. It also puts equal
    // containers side by side, so one pass of adjacent comparisons finds duplicates.
    std::vector<PackagedPermissionDocument> sorted(documents.begin(), documents.end());
    std::ranges::stable_sort(sorted, [](const auto& left, const auto& right) {
        return left.container < right.container;
    });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        check_invariant(sorted[i - 1].container != sorted[i].container,
                        "Duplicate permission metadata component keys cannot be deployed");
    }
    BatchOrchestration state{deployer, target_alias, cancel, sorted, {}, false};
    deploy_permission_batches(state, sorted);
    // Any document the recursion left without an outcome gets the generic not-attempted text. With
    // no documents, the map stays empty.
    for (const PackagedPermissionDocument& document : sorted) {
        state.outcomes.try_emplace(
            document.container,
            PermissionBatchOutcome{PermissionBatchStatus::NotAttempted,
                                   std::string(kPermissionNotAttemptedComponentText)});
    }
    return std::move(state.outcomes);
}

} // namespace wrenfold
