#include "app/deploy/unexpected_error_retries.h"

#include <unordered_map>
#include <vector>

#include "app/deploy_services.h"
#include "domain/component_key_hash.h"

namespace wrenfold {
namespace {

bool holds_unexpected_error(std::string_view message) {
    return message.find(kUnexpectedErrorText) != std::string_view::npos;
}

bool passes_may_run(const ComparisonSession& comparison, const PackageStepOutcome& outcome,
                    DeployMode mode) {
    return mode == DeployMode::BestEffort && comparison.target.is_org() && outcome.package_deployed;
}

// The outcome lines a package row stands for: a merged layout's are those of its element rows
// (with their own changes), any other row's its own.
struct RowLines {
    std::vector<LayoutElementKey> keys;
    bool merged_layout = false;
};

RowLines lines_of(const ComparisonRow& row, const MergedLayoutMap& merged_layouts) {
    if (row.metadata_type() == MetadataType::Layout) {
        if (const auto merged = merged_layouts.find(row.key()); merged != merged_layouts.end()) {
            return RowLines{merged->second, true};
        }
    }
    return RowLines{{LayoutElementKey{row.key(), row.change}}, false};
}

// The positions of every outcome of a key, in list order. Outcomes are replaced in place and
// never added or removed, so positions stay valid for the whole pass.
using OutcomeIndex = std::unordered_map<ComponentKey, std::vector<std::size_t>, ComponentKeyHash>;

OutcomeIndex index_outcomes(const std::vector<ComponentOutcomeRow>& outcomes) {
    OutcomeIndex index;
    index.reserve(outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        index[outcome_key(outcomes[i])].push_back(i);
    }
    return index;
}

bool is_retry_candidate(const ComparisonRow& row) {
    return (row.scope == DeployScope::Full || row.scope == DeployScope::TrackingOnly) &&
           row.deployable && (row.change == RowChange::Add || row.change == RowChange::Update);
}

// Whether some line of the row has a FAILED outcome for which `generic` holds.
template <class Generic>
bool failed_generically(const RowLines& lines, const OutcomeIndex& index,
                        const std::vector<ComponentOutcomeRow>& outcomes, Generic generic) {
    for (const LayoutElementKey& line : lines.keys) {
        const auto positions = index.find(line.key);
        if (positions == index.end()) {
            continue;
        }
        for (const std::size_t position : positions->second) {
            if (outcomes[position].status == OutcomeStatus::Failed &&
                generic(line.key, outcomes[position])) {
                return true;
            }
        }
    }
    return false;
}

struct Candidate {
    const ComparisonRow* row;
    RowLines lines;
};

// Writes the new deploy's outcome of each row onto the first outcome of each of its lines.
void apply_new_outcomes(const App& app, const std::vector<Candidate>& sent,
                        const SinglePackageReport& report, const OutcomeIndex& index,
                        PackageStepOutcome& outcome, std::string_view sentence) {
    std::unordered_map<ComponentKey, const ComponentOutcomeRow*, ComponentKeyHash> reported;
    reported.reserve(report.outcomes.size());
    for (const ComponentOutcomeRow& row : report.outcomes) {
        reported.try_emplace(outcome_key(row), &row);
    }
    for (const Candidate& candidate : sent) {
        const auto found = reported.find(candidate.row->key());
        if (found == reported.end()) {
            continue;
        }
        const ComponentOutcomeRow& fresh = *found->second;
        const std::string message = join_sentences(app.sanitize_text(fresh.message), sentence);
        for (const LayoutElementKey& line : candidate.lines.keys) {
            const auto positions = index.find(line.key);
            if (positions == index.end()) {
                continue;
            }
            ComponentOutcomeRow& target = outcome.rows[positions->second.front()];
            if (candidate.lines.merged_layout) {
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
    if (!passes_may_run(comparison, outcome, mode)) {
        return 0;
    }
    const OutcomeIndex index = index_outcomes(outcome.rows);
    const auto generic_before = [&](const ComponentKey& key, const ComponentOutcomeRow&) {
        const auto message = messages.find(key);
        return message != messages.end() && holds_unexpected_error(message->second);
    };
    std::vector<Candidate> candidates;
    std::vector<ComparisonRow> rows;
    for (const ComparisonRow& row : package.rows) {
        if (!is_retry_candidate(row)) {
            continue;
        }
        RowLines lines = lines_of(row, package.merged_layouts);
        if (failed_generically(lines, index, outcome.rows, generic_before)) {
            candidates.push_back(Candidate{&row, std::move(lines)});
            rows.push_back(clone_deploy_row(row));
        }
    }
    if (candidates.empty()) {
        return 0;
    }
    const std::size_t sent = rows.size();
    // A failed retry changes nothing: the rows keep the package's outcomes.
    auto report = app.ports().single_package_deploy(
        retry_deploy_request(comparison, std::move(rows)), cancel);
    if (report && report->package_deployed) {
        apply_new_outcomes(app, candidates, *report, index, outcome,
                           kUnexpectedErrorRetriedTogether);
    }
    return sent;
}

void retry_rows_alone(const App& app, const ComparisonSession& comparison,
                      const PreparedPackage& package, PackageStepOutcome& outcome, DeployMode mode,
                      std::size_t sent_together, const CancelCheck& cancel) {
    if (!passes_may_run(comparison, outcome, mode) || sent_together < 2) {
        return;
    }
    const OutcomeIndex index = index_outcomes(outcome.rows);
    const auto generic_now = [](const ComponentKey&, const ComponentOutcomeRow& current) {
        return holds_unexpected_error(current.message);
    };
    std::vector<Candidate> candidates;
    for (const ComparisonRow& row : package.rows) {
        if (!is_retry_candidate(row)) {
            continue;
        }
        RowLines lines = lines_of(row, package.merged_layouts);
        if (failed_generically(lines, index, outcome.rows, generic_now)) {
            candidates.push_back(Candidate{&row, std::move(lines)});
        }
    }
    if (candidates.empty()) {
        return;
    }
    if (!comparison.retry_unexpected_errors_alone) {
        if (cancel.is_cancelled()) {
            return;
        }
        for (const Candidate& candidate : candidates) {
            for (const LayoutElementKey& line : candidate.lines.keys) {
                if (const auto positions = index.find(line.key); positions != index.end()) {
                    std::string& message = outcome.rows[positions->second.front()].message;
                    message = join_sentences(message, kRetryAloneHint);
                }
            }
        }
        return;
    }
    for (const Candidate& candidate : candidates) {
        // Each row is a deploy of its own, up to the deploy time limit: a cancellation stops the
        // pass between rows, and the rows already sent keep their new outcomes.
        if (cancel.is_cancelled()) {
            return;
        }
        std::vector<ComparisonRow> rows;
        rows.push_back(clone_deploy_row(*candidate.row));
        auto report = app.ports().single_package_deploy(
            retry_deploy_request(comparison, std::move(rows)), cancel);
        if (report && report->package_deployed) {
            apply_new_outcomes(app, {candidate}, *report, index, outcome,
                               kUnexpectedErrorRetriedAlone);
        }
    }
}

} // namespace wrenfold
