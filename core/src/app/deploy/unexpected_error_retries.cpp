#include "app/deploy/unexpected_error_retries.h"

#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/deploy_services.h"
#include "domain/component_key_hash.h"

namespace wrenfold {
namespace {

bool passes_may_run(const ComparisonSession& comparison, const PackageStepOutcome& outcome,
                    DeployMode mode) {
    return mode == DeployMode::BestEffort && comparison.target.is_org() && outcome.package_deployed;
}

// The outcome lines a package row stands for: a merged layout's are those of its element rows
// (with their own changes), any other row's its own. A merged layout's lines are the package's
// own list, not a copy.
struct RowLines {
    const std::vector<LayoutElementKey>* merged = nullptr;
    LayoutElementKey own;

    std::span<const LayoutElementKey> keys() const {
        return merged != nullptr ? std::span<const LayoutElementKey>(*merged)
                                 : std::span<const LayoutElementKey>(&own, 1);
    }
    bool merged_layout() const { return merged != nullptr; }
};

RowLines lines_of(const ComparisonRow& row, const MergedLayoutMap& merged_layouts) {
    if (row.metadata_type() == MetadataType::Layout) {
        if (const auto merged = merged_layouts.find(row.key()); merged != merged_layouts.end()) {
            return RowLines{&merged->second, {}};
        }
    }
    return RowLines{nullptr, LayoutElementKey{row.key(), row.change}};
}

// The positions of every outcome of a key, in list order. Outcomes are replaced in place by
// outcomes of the same key and never added or removed, so the positions stay valid for the
// whole pass and each still holds its key: the index keeps positions only and compares keys
// against the outcomes themselves, copying no name (a deploy reports thousands of rows).
class OutcomeIndex {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit OutcomeIndex(const std::vector<ComponentOutcomeRow>& outcomes)
        : outcomes_(outcomes), next_(outcomes.size(), kNone) {
        std::size_t capacity = 16;
        while (capacity < outcomes.size() * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, Slot{});
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const ComponentOutcomeRow& row = outcomes[i];
            Slot& slot = slot_of(row.metadata_type, row.name);
            if (slot.first == kNone) {
                slot = Slot{i, i};
            } else {
                next_[slot.last] = i;
                slot.last = i;
            }
        }
    }

    // The first position of the key's outcomes, or kNone; `next` gives the following ones.
    std::size_t first(const ComponentKey& key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = component_key_hash(key.metadata_type, key.name) & mask;
             slots_[at].first != kNone; at = (at + 1) & mask) {
            if (outcome_has_key(outcomes_[slots_[at].first], key)) {
                return slots_[at].first;
            }
        }
        return kNone;
    }
    std::size_t next(std::size_t position) const { return next_[position]; }

private:
    struct Slot {
        std::size_t first = kNone;
        std::size_t last = kNone;
    };

    // The slot of the key, empty when the key has none yet.
    Slot& slot_of(MetadataType type, std::string_view name) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = component_key_hash(type, name) & mask;
        while (slots_[at].first != kNone) {
            const ComponentOutcomeRow& held = outcomes_[slots_[at].first];
            if (held.metadata_type == type && held.name == name) {
                break;
            }
            at = (at + 1) & mask;
        }
        return slots_[at];
    }

    const std::vector<ComponentOutcomeRow>& outcomes_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> next_;
};

bool is_retry_candidate(const ComparisonRow& row) {
    return (row.scope == DeployScope::Full || row.scope == DeployScope::TrackingOnly) &&
           row.deployable && (row.change == RowChange::Add || row.change == RowChange::Update);
}

// Whether some line of the row has a FAILED outcome for which `generic` holds.
template <class Generic>
bool failed_generically(const RowLines& lines, const OutcomeIndex& index,
                        const std::vector<ComponentOutcomeRow>& outcomes, Generic generic) {
    for (const LayoutElementKey& line : lines.keys()) {
        for (std::size_t position = index.first(line.key); position != OutcomeIndex::kNone;
             position = index.next(position)) {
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
    const auto reported = first_outcomes_by_key(report.outcomes);
    for (const Candidate& candidate : sent) {
        const auto found = reported.find(candidate.row->key());
        if (found == reported.end()) {
            continue;
        }
        const ComponentOutcomeRow& fresh = *found->second;
        const std::string message = join_sentences(app.sanitize_text(fresh.message), sentence);
        for (const LayoutElementKey& line : candidate.lines.keys()) {
            const std::size_t position = index.first(line.key);
            if (position == OutcomeIndex::kNone) {
                continue;
            }
            ComponentOutcomeRow& target = outcome.rows[position];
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
    if (!passes_may_run(comparison, outcome, mode)) {
        return 0;
    }
    const OutcomeIndex index(outcome.rows);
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
    const OutcomeIndex index(outcome.rows);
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
