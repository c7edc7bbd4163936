/*
 * Pins a deploy answer's component failure rows and coverage warnings on the requested components.
 * attribute_component_failures walks the rows once and asks AnswerComponentIndex to identify each
 * row. It keeps one ComponentFailure per component, at the place of that component's first row but
 * with the message of its last row. It also gathers the distinct problem texts in the order first
 * seen into one joined message. attribute_coverage_warnings matches warning names against
 * requested Apex classes and triggers itself, then merges through add_component_failure, which
 * keeps the same one-entry-per-pair rule.
 */
#include "deployment/failure_attribution.h"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "domain/ascii_text.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// Returned on the first row that is not a non-empty object; any rows already read are dropped.
constexpr std::string_view kMalformedRow =
    "Salesforce returned an empty or malformed component failure.";
// Used when the joined texts are blank, which happens when there are no rows, since
// component_problem_text supplies a default for each row.
constexpr std::string_view kRejectedComponents =
    "Salesforce rejected one or more metadata components.";

} // namespace

// A linear scan with exact, case-sensitive comparison of type and full name.
void add_component_failure(std::vector<ComponentFailure>& failures, ComponentFailure failure) {
    for (ComponentFailure& existing : failures) {
        if (existing.type_name == failure.type_name && existing.full_name == failure.full_name) {
            existing.message = std::move(failure.message);
            return;
        }
    }
    failures.push_back(std::move(failure));
}

DeployResult attribute_component_failures(std::span<const DeployJson> rows,
                                          const DeployComponents& components) {
    const AnswerComponentIndex index(components);
    std::vector<ComponentFailure> failures;
    // Where each component's failure stands in `failures`: a later row of the same component
    // takes its place.
    std::unordered_map<const DeployComponent*, std::size_t> failure_at;
    std::vector<std::string> texts;
    // Drops repeated texts: rows with "X", "Y", "X" join to "X; Y".
    std::unordered_set<std::string> seen_texts;
    // Set when any row names no single requested component; ComponentsFailed passes it on.
    bool has_unattributed = false;
    for (const DeployJson& row : rows) {
        if (!row.is_object() || row.empty()) {
            return DeployResult{DeployResult::Rejected{std::string(kMalformedRow), {}}};
        }
        std::string problem = component_problem_text(row);
        if (const DeployComponent* component = index.identify(row)) {
            // The index is recorded only on a component's first row. For example, rows A:"x",
            // B:"y", A:"z" give failures [A:"z", B:"y"] and the message "x; y; z".
            const auto [at, added] = failure_at.try_emplace(component, failures.size());
            if (added) {
                failures.push_back(ComponentFailure{component->first, component->second, problem});
            } else {
                failures[at->second].message = problem;
            }
        } else {
            has_unattributed = true;
        }
        if (seen_texts.insert(problem).second) {
            texts.push_back(std::move(problem));
        }
    }
    std::string joined = fmt::format("{}", fmt::join(texts, "; "));
    if (is_blank(joined)) {
        joined = kRejectedComponents;
    }
    std::string message = normalize_deploy_text(joined);
    // When no row was attributed, the result is Rejected with the joined message, as for a
    // package.xml-only failure.
    if (failures.empty()) {
        return DeployResult{DeployResult::Rejected{std::move(message), {}}};
    }
    return DeployResult{
        DeployResult::ComponentsFailed{std::move(failures), std::move(message), has_unattributed}};
}

std::vector<ComponentFailure> attribute_coverage_warnings(std::span<const DeployJson> warnings,
                                                          const DeployComponents& components) {
    std::vector<ComponentFailure> failures;
    for (const DeployJson& warning : warnings) {
        const std::string name = trimmed_member_text(warning, "name");
        // A warning with no name string cannot be matched.
        if (name.empty()) {
            continue;
        }
        const DeployComponent* match = nullptr;
        int matches = 0;
        // Only ApexClass and ApexTrigger entries count, with ASCII case ignored. A class and a
        // trigger that share a name give two matches, so the warning is skipped.
        for (const auto& component : components) {
            if ((component.first == "ApexClass" || component.first == "ApexTrigger") &&
                equals_ignoring_ascii_case(component.second, name)) {
                match = &component;
                ++matches;
            }
        }
        if (matches != 1) {
            continue;
        }
        // A second warning for the same component replaces the first one's message in place.
        add_component_failure(
            failures,
            ComponentFailure{match->first, match->second,
                             normalize_deploy_text(fmt::format(
                                 "Code coverage: {}", trimmed_member_text(warning, "message")))});
    }
    return failures;
}

} // namespace wrenfold
