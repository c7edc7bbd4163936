/*
 * Runs the two retry passes over rows whose outcome failed with the generic unexpected-error text.
 * Each pass first checks passes_may_run and then picks its rows. Before it hands the rows to
 * deploy_retry_package, it builds an OutcomeIndex over the outcome rows as they stand, plus one
 * Candidate per row, because the rows are moved into the retry. apply_new_outcomes then uses the
 * candidates to write each answered row onto its outcome lines. retry_rows_alone depends on the
 * count that retry_without_failed_components returns, so the together pass must run first.
 */
#include "app/deploy/unexpected_error_retries.h"

#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/deploy/deploy_selectors.h"
#include "app/deploy/deploy_services.h"
#include "deployment/mode_rules.h"
#include "domain/component_key_hash.h"

namespace wrenfold {
namespace {

// Both passes share this guard. The mode must keep partial success, the target must be an org, and
// the package step must have deployed. If any of these is false, the pass returns before it sends
// anything.
bool passes_may_run(const ComparisonSession& comparison, const PackageStepOutcome& outcome,
                    DeployMode mode) {
    return keeps_partial_success(mode) && comparison.target.is_org() && outcome.package_deployed;
}

// A row sent again: its key, for its answer, and the outcome lines its answer goes onto.
struct Candidate {
    // Looked up in answer.outcomes to find this row's fresh outcome.
    ComponentKey key;
    // The outcome lines this row's answer is written onto. A merged layout row carries one line
    // per layout element.
    RowLines lines;
};

// Built before the rows are moved into the retry package, so the keys and lines outlive the move.
// Candidate i matches row i, and retry_rows_alone relies on that pairing.
std::vector<Candidate> candidates_of(std::span<const ComparisonRow> rows,
                                     const MergedLayoutMap& merged_layouts) {
    std::vector<Candidate> candidates;
    candidates.reserve(rows.size());
    for (const ComparisonRow& row : rows) {
        candidates.push_back(Candidate{row.key(), lines_of(row, merged_layouts)});
    }
    return candidates;
}

// Writes the new deploy's outcome of each row onto the first outcome of each of its lines; a
// deploy the cancel cut off marks the outcome as one that may still complete.
void apply_new_outcomes(const App& app, std::span<const Candidate> sent,
                        const RetryPackageAnswer& answer, const OutcomeIndex& index,
                        PackageStepOutcome& outcome, std::string_view sentence) {
    // An answer without outcomes leaves the outcome exactly as it was, including
    // may_still_complete.
    if (!answer.has_outcomes()) {
        return;
    }
    // Combined with OR, so a later complete answer never clears a cut-off flag set earlier.
    outcome.may_still_complete =
        outcome.may_still_complete || answer.fate == RetryPackageAnswer::Fate::CutOff;
    for (const Candidate& candidate : sent) {
        const auto found = answer.outcomes.find(candidate.key);
        // A row the answer does not mention keeps the outcome it already had.
        if (found == answer.outcomes.end()) {
            continue;
        }
        const ComponentOutcomeRow& fresh = found->second;
        // The message is sanitized and joined with the pass's sentence once per row, and every
        // line of the row shares it.
        const std::string message = join_sentences(app.sanitize_text(fresh.message), sentence);
        for (const LayoutElementKey& line : candidate.lines.keys()) {
            // Only the first outcome row for the line's key is rewritten. A line with no outcome
            // row is skipped.
            const std::size_t position = index.first(line.key);
            if (position == OutcomeIndex::kNone) {
                continue;
            }
            ComponentOutcomeRow& target = outcome.rows[position];
            // For a merged layout, the answer names the merged layout itself. Each element line is
            // rebuilt from its own key and change, and takes the fresh status. Any other row takes
            // the fresh row's name, type, operation and status as they stand.
            if (candidate.lines.merged_layout()) {
                target = make_outcome(line.key, message, line.change, fresh.status);
            } else {
                target = ComponentOutcomeRow{fresh.name, fresh.metadata_type, message,
                                             fresh.operation, fresh.status};
            }
        }
    }
}

} // namespace

std::size_t retry_without_failed_components(const App& app, const ComparisonSession& comparison,
                                            const PreparedPackage& package,
                                            PackageStepOutcome& outcome, DeployMode mode,
                                            const FailureMessages& messages,
                                            const CancelCheck& cancel) {
    // A pass that may not run sends nothing and reports 0.
    if (!passes_may_run(comparison, outcome, mode)) {
        return 0;
    }
    // Rows are chosen from `messages`, the outcomes before any retry pass, not from whatever
    // outcome.rows holds now.
    std::vector<ComparisonRow> rows = rows_failed_with_unexpected_error(
        package.rows, outcome.rows, messages, package.merged_layouts);
    if (rows.empty()) {
        return 0;
    }
    // Positions found through this index stay valid, because apply_new_outcomes only assigns rows
    // in place.
    const OutcomeIndex index(outcome.rows);
    const std::vector<Candidate> candidates = candidates_of(rows, package.merged_layouts);
    // Counted before `rows` is moved away.
    const std::size_t sent = rows.size();
    // A failed retry changes nothing: the rows keep the package's outcomes.
    const RetryPackageAnswer answer =
        deploy_retry_package(app, comparison, std::move(rows), cancel);
    apply_new_outcomes(app, candidates, answer, index, outcome, kUnexpectedErrorRetriedTogether);
    // Only NotSent yields 0. A deploy that failed or came back undeployed still counts its rows.
    // For example, two rows sent to a failing deploy return 2 with the outcomes unchanged, and the
    // rows-alone pass may then run.
    return answer.fate == RetryPackageAnswer::Fate::NotSent ? 0 : sent;
}

void retry_rows_alone(const App& app, const ComparisonSession& comparison,
                      const PreparedPackage& package, PackageStepOutcome& outcome, DeployMode mode,
                      std::size_t sent_together, const CancelCheck& cancel) {
    // With fewer than two rows sent together, the together pass already was a package of one, so
    // there is nothing to split.
    if (!passes_may_run(comparison, outcome, mode) || sent_together < 2) {
        return;
    }
    // These are the rows still failing with the generic text after the together pass.
    std::vector<ComparisonRow> rows =
        rows_to_retry_alone(package.rows, outcome.rows, package.merged_layouts);
    if (rows.empty()) {
        return;
    }
    const OutcomeIndex index(outcome.rows);
    const std::vector<Candidate> candidates = candidates_of(rows, package.merged_layouts);
    // With the setting off, no deploy happens. The hint is appended to the first outcome row of
    // each line, unless a cancellation has already come.
    if (!comparison.retry_unexpected_errors_alone) {
        if (cancel.is_cancelled()) {
            return;
        }
        for (const Candidate& candidate : candidates) {
            for (const LayoutElementKey& line : candidate.lines.keys()) {
                if (const std::size_t position = index.first(line.key);
                    position != OutcomeIndex::kNone) {
                    std::string& message = outcome.rows[position].message;
                    message = join_sentences(message, kRetryAloneHint);
                }
            }
        }
        return;
    }
    // `i` indexes `rows` and `candidates` alike.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row is a deploy of its own, up to the deploy time limit. The retry package asks
        // the cancel check before it sends: a cancellation stops the pass between rows, and the
        // rows already sent keep their new outcomes.
        std::vector<ComparisonRow> alone;
        // rows[i] is left moved-from and is not read again.
        alone.push_back(std::move(rows[i]));
        const RetryPackageAnswer answer =
            deploy_retry_package(app, comparison, std::move(alone), cancel);
        // A package that was not sent ends the pass. The rows handled before it keep their new
        // outcomes.
        if (answer.fate == RetryPackageAnswer::Fate::NotSent) {
            return;
        }
        // A one-element span limits the rewrite to this row's own lines.
        apply_new_outcomes(app, std::span<const Candidate>(&candidates[i], 1), answer, index,
                           outcome, kUnexpectedErrorRetriedAlone);
    }
}

} // namespace wrenfold
