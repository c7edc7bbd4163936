/*
 * Turns one deploy answer into outcome rows. Each packaged component and each permission container
 * gets a status and message, decided from the answer's variant, the mode and any failure the
 * answer pins on that exact type and name. A FailureLookup indexes those failures once per call
 * and borrows the answer's strings, so it must not outlive the answer it was built from. For a
 * ComponentsFailed answer, map_packaged_outcomes then fails the rest of an object family when any
 * member was rejected. merge_outcomes_in_row_order weaves in rows that never reached the package,
 * and quick_deploy_candidate decides whether a validation can later be quick-deployed.
 */
#include "deployment/single_package_outcomes.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "deployment/mode_rules.h"
#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

// In a mode that rolls back on failure, rows with no failure of their own still fail with this
// text.
constexpr std::string_view kRolledBack =
    "Deployment failed; no components were deployed (transaction rolled back).";
constexpr std::string_view kRowUnattributed =
    "Component was not checked or deployed because the target's response included failures that "
    "could not be matched to a specific component.";
constexpr std::string_view kPermissionUnattributed =
    "Permission container was not checked or deployed because the target's response included "
    "failures that could not be matched to a specific component.";
// The CLI builds the package from the folder it is given and may leave a component out (a
// .forceignore, a file it does not resolve) while the deploy of the rest succeeds.
std::string_view left_out_text(DeployMode mode) {
    return deploys_as_dry_run(mode) ? "The Salesforce CLI left this component out of the "
                                      "validation: the org did not check it."
                                    : "The Salesforce CLI left this component out of the deploy: "
                                      "the org did not get it.";
}

// Dry-run modes speak conditionally, since nothing reached the org.
std::string_view success_text(DeployMode mode) {
    return deploys_as_dry_run(mode) ? "Component would deploy successfully."
                                    : "Component deployed successfully.";
}

// A validation deploys nothing: its permission rows must not say they were deployed.
std::string_view permission_success_text(DeployMode mode) {
    return deploys_as_dry_run(mode) ? "Permission metadata would deploy successfully."
                                    : "Permission metadata deployed successfully.";
}

// The failures of one answer by component, built once: every row looks its failure up, and a
// walk over all failures per row cost rows times failures.
class FailureLookup {
public:
    // An error answer has no failures and leaves the map empty, so every find then returns null.
    explicit FailureLookup(const DeployAnswer& answer) {
        if (!answer) {
            return;
        }
        std::visit(
            [&](const auto& value) {
                // Every answer kind other than Succeeded carries a failures list.
                if constexpr (!std::is_same_v<std::decay_t<decltype(value)>,
                                              DeployResult::Succeeded>) {
                    failures_.reserve(value.failures.size());
                    // The keys view the failure's own strings, so the answer must outlive the
                    // lookup.
                    for (const ComponentFailure& failure : value.failures) {
                        // The first failure of a component counts.
                        failures_.try_emplace(Key{failure.type_name, failure.full_name}, &failure);
                    }
                }
            },
            answer->value);
    }

    // Requires an exact match on both type name and full name; no trimming or case folding is
    // done.
    const ComponentFailure* find(std::string_view type_name, std::string_view full_name) const {
        const auto found = failures_.find(Key{type_name, full_name});
        return found == failures_.end() ? nullptr : found->second;
    }

private:
    using Key = std::pair<std::string_view, std::string_view>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            // Combines the two hashes as (first * 31) ^ second, since * binds tighter than ^.
            return std::hash<std::string_view>{}(key.first) * 31 ^
                   std::hash<std::string_view>{}(key.second);
        }
    };
    std::unordered_map<Key, const ComponentFailure*, KeyHash> failures_;
};

// A status and message decided for one component or container.
struct Decided {
    std::string message;
    bool failed = false;
};

Decided decide_row(const DeployAnswer& answer, const FailureLookup& lookup, DeployMode mode,
                   std::string_view type_name, std::string_view full_name) {
    // An error answer gives every row its message as a failure; this is how a cut-off package
    // comes to read kPackageCancelledText.
    if (!answer) {
        return {answer.error().message, true};
    }
    struct Visitor {
        const FailureLookup& lookup;
        DeployMode mode;
        std::string_view type_name;
        std::string_view full_name;

        Decided operator()(const DeployResult::Succeeded& succeeded) const {
            // Even when the deploy succeeded, a component the CLI left out fails with the left-out
            // text.
            if (succeeded.left_out &&
                succeeded.left_out->contains(DeployComponent{type_name, full_name})) {
                return {std::string(left_out_text(mode)), true};
            }
            return {std::string(success_text(mode)), false};
        }
        // Best Effort keeps what deployed: a component the answer lists among its successes
        // is in the org, whatever failure the answer could not pin on a component (a row of the
        // package.xml itself, say).
        bool deployed_anyway(const DeployComponents& succeeded) const {
            return keeps_partial_success(mode) &&
                   succeeded.contains(DeployComponent{type_name, full_name});
        }
        // The checks run in order. The component's own failure wins first. Next, a rollback mode
        // fails every row. Then unattributed failures fail any row not listed as succeeded in a
        // partial-success mode. Whatever remains counts as deployed.
        Decided operator()(const DeployResult::ComponentsFailed& failed) const {
            if (const auto* failure = lookup.find(type_name, full_name)) {
                return {failure->message, true};
            }
            if (rolls_back_on_failure(mode)) {
                return {std::string(kRolledBack), true};
            }
            if (failed.has_unattributed && !deployed_anyway(failed.succeeded)) {
                return {fmt::format("{} {}", kRowUnattributed, failed.message), true};
            }
            return {std::string(success_text(mode)), false};
        }
        // A rejected deploy fails every row, with the row's own failure or the rejection's
        // message. The only exception is a row that a partial-success mode finds among the
        // successes.
        Decided operator()(const DeployResult::Rejected& rejected) const {
            if (const auto* failure = lookup.find(type_name, full_name)) {
                return {failure->message, true};
            }
            if (deployed_anyway(rejected.succeeded)) {
                return {std::string(success_text(mode)), false};
            }
            return {rejected.message, true};
        }
    };
    return std::visit(Visitor{lookup, mode, type_name, full_name}, answer->value);
}

Decided decide_container(const DeployAnswer& answer, const FailureLookup& lookup, DeployMode mode,
                         const std::pair<std::string, std::string>& key) {
    if (!answer) {
        return {answer.error().message, true};
    }
    struct Visitor {
        const FailureLookup& lookup;
        DeployMode mode;
        const std::pair<std::string, std::string>& key;

        // A container is not checked against a left-out list, so a successful answer always
        // reports it as deployed.
        Decided operator()(const DeployResult::Succeeded&) const {
            return {std::string(permission_success_text(mode)), false};
        }
        Decided operator()(const DeployResult::ComponentsFailed& failed) const {
            if (const auto* failure = lookup.find(key.first, key.second)) {
                return {failure->message, true};
            }
            if (rolls_back_on_failure(mode)) {
                return {std::string(kRolledBack), true};
            }
            // Unlike a component, a container fails on unattributed failures even when it was
            // listed as succeeded, because there is no deployed_anyway check here.
            if (failed.has_unattributed) {
                return {fmt::format("{} {}", kPermissionUnattributed, failed.message), true};
            }
            return {std::string(permission_success_text(mode)), false};
        }
        // A rejection fails every container with the rejection's message, including one that has
        // no failure of its own.
        Decided operator()(const DeployResult::Rejected& rejected) const {
            return {rejected.message, true};
        }
    };
    return std::visit(Visitor{lookup, mode, key}, answer->value);
}

// The object whose family the row belongs to: objects, their fields and their sub-folder
// components deploy together.
std::optional<std::string_view> object_family_of(const ComparisonRow& row) {
    // The family is the name up to its first dot, so Acc__c.F__c and Acc__c both give Acc__c; a
    // name without a dot is its own family.
    const MetadataType type = row.metadata_type();
    if (!is_object_folder_type(type) && !is_object_subfolder_type(type)) {
        return std::nullopt;
    }
    const std::string_view name = row.name();
    return name.substr(0, name.find('.'));
}

// Collects, per family, every prepared row the answer pinned a failure on, then fails each
// still-successful row of such a family. outcomes must be index-aligned with prepared, and the
// map's string views borrow the row names and failure messages.
void apply_object_rule(std::span<const ComparisonRow> prepared, const FailureLookup& lookup,
                       DeployMode mode, std::vector<ComponentOutcomeRow>& outcomes) {
    std::map<std::string_view, std::vector<std::pair<std::string_view, std::string_view>>> rejected;
    for (const ComparisonRow& row : prepared) {
        const auto family = object_family_of(row);
        if (!family) {
            continue;
        }
        if (const auto* failure =
                lookup.find(manifest_type_name_of(row.metadata_type()), row.name())) {
            rejected[*family].emplace_back(row.name(), failure->message);
        }
    }
    for (auto& [family, members] : rejected) {
        // Sorting by name keeps the named member the same whatever order the rows or failures
        // arrived in.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const std::string_view verdict = deploys_as_dry_run(mode) ? "Would not deploy" : "Not deployed";
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        ComponentOutcomeRow& outcome = outcomes[i];
        const auto family = object_family_of(prepared[i]);
        // Rows that already failed keep their own message.
        if (outcome.status == OutcomeStatus::Failed || !family) {
            continue;
        }
        const auto members = rejected.find(*family);
        if (members == rejected.end()) {
            continue;
        }
        // Example: Acc__c.B__c and Acc__c.A__c are rejected and Acc__c succeeded. Acc__c then
        // reads "Not deployed: … rejected Acc__c.A__c (and 1 more): " followed by A__c's message.
        const auto& [first_name, first_message] = members->second.front();
        const std::size_t more = members->second.size() - 1;
        outcome.status = OutcomeStatus::Failed;
        outcome.message = fmt::format(
            "{}: Salesforce deploys an object and its children as one component and rejected "
            "{}{}: {}",
            verdict, first_name, more > 0 ? fmt::format(" (and {} more)", more) : std::string(),
            first_message);
    }
}

} // namespace

// Maps each row change to its outcome operation one to one; a value outside the three cases ends
// in abort_invariant.
OutcomeOperation outcome_operation_of(RowChange change) {
    switch (change) {
    case RowChange::Add:
        return OutcomeOperation::Add;
    case RowChange::Update:
        return OutcomeOperation::Update;
    case RowChange::NoChange:
        return OutcomeOperation::NoChange;
    }
    abort_invariant("unknown row change");
}

std::optional<QuickDeployCandidate>
quick_deploy_candidate(const DeployAnswer& answer, DeployMode mode, std::string_view target_org) {
    // Only a dry run that actually got an answer can offer a quick deploy.
    if (!deploys_as_dry_run(mode) || !answer) {
        return std::nullopt;
    }
    const auto* succeeded = std::get_if<DeployResult::Succeeded>(&answer->value);
    // It also needs a Succeeded answer with tests enabled and a non-blank job id.
    if (succeeded == nullptr || !succeeded->tests_enabled || is_blank(succeeded->job_id)) {
        return std::nullopt;
    }
    // A component the CLI left out was never validated, and its row fails: deploying the
    // validated job would leave it out again while the results said the deployment succeeded.
    if (succeeded->left_out && !succeeded->left_out->empty()) {
        return std::nullopt;
    }
    // The job id is trimmed, while the target org is kept exactly as given.
    return QuickDeployCandidate{std::string(trim_white_space(succeeded->job_id)),
                                std::string(target_org)};
}

std::vector<ComponentOutcomeRow> map_packaged_outcomes(std::span<const ComparisonRow> prepared,
                                                       const DeployAnswer& answer,
                                                       DeployMode mode) {
    const FailureLookup lookup(answer);
    std::vector<ComponentOutcomeRow> outcomes;
    outcomes.reserve(prepared.size());
    // Produces one outcome per prepared row, in the same order, which apply_object_rule and the
    // merge both rely on.
    for (const ComparisonRow& row : prepared) {
        Decided decided = decide_row(answer, lookup, mode,
                                     manifest_type_name_of(row.metadata_type()), row.name());
        outcomes.push_back(
            ComponentOutcomeRow{row.name(), row.metadata_type(), std::move(decided.message),
                                outcome_operation_of(row.change),
                                decided.failed ? OutcomeStatus::Failed : OutcomeStatus::Succeeded});
    }
    // The family rule runs only for ComponentsFailed. A Rejected answer already fails every row
    // except those a partial-success mode kept.
    if (answer) {
        if (std::holds_alternative<DeployResult::ComponentsFailed>(answer->value)) {
            apply_object_rule(prepared, lookup, mode, outcomes);
        }
    }
    return outcomes;
}

std::vector<ComponentOutcomeRow>
merge_outcomes_in_row_order(std::span<const ComparisonRow> rows,
                            std::vector<ComponentOutcomeRow> mapped,
                            std::vector<ComponentOutcomeRow> generation_failures) {
    // Walks the input rows with one cursor into each list. A row matching the next mapped outcome
    // by type and name takes it; any other row takes the next generation failure, so both lists
    // must be in row order. Example: rows A, B, C with B failing generation give mapped A, C and
    // failures B, merged back as A, B, C.
    std::vector<ComponentOutcomeRow> merged;
    merged.reserve(rows.size());
    std::size_t next_mapped = 0;
    std::size_t next_failure = 0;
    for (const ComparisonRow& row : rows) {
        if (next_mapped < mapped.size() &&
            mapped[next_mapped].metadata_type == row.metadata_type() &&
            mapped[next_mapped].name == row.name()) {
            merged.push_back(std::move(mapped[next_mapped++]));
        } else if (next_failure < generation_failures.size()) {
            merged.push_back(std::move(generation_failures[next_failure++]));
        } else {
            // A row matched by neither list is a fault, since every row was either packaged or
            // failed generation.
            abort_invariant("every packaged row must have a mapped result");
        }
    }
    return merged;
}

std::vector<PermissionOutcomeRow>
permission_package_outcomes(std::span<const PackagedPermissionDocument> documents,
                            const DeployAnswer& answer, DeployMode mode) {
    const FailureLookup lookup(answer);
    std::vector<PermissionOutcomeRow> outcomes;
    for (const PackagedPermissionDocument& document : documents) {
        // Makes one decision per container and shares it across all of that container's planned
        // changes; a document with no changes adds no outcome.
        const Decided decided =
            decide_container(answer, lookup, mode, permission_key_to_component_key(document));
        for (const PlannedPermissionChange& change : document.changes) {
            PermissionOutcomeRow outcome;
            outcome.container_api_name = document.container.api_name;
            outcome.subject = permission_subject_key(change.subject);
            outcome.status =
                decided.failed ? PermissionOutcomeStatus::Failed : PermissionOutcomeStatus::Updated;
            outcome.message = decided.message;
            outcome.container_label = document.label;
            outcome.profile = document.container.kind == PermissionContainerKind::Profile;
            outcome.permission_subject = change.subject;
            outcome.grant = change.grant;
            outcomes.push_back(std::move(outcome));
        }
    }
    return outcomes;
}

} // namespace wrenfold
