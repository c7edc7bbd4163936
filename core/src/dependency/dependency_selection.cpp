/*
 * Turns the org's dependency rows into two results for each requiring component: the components to
 * select and the references left unmatched. Each row is first tied to its requiring component
 * through the id index. `decide` then sorts the referenced side into a key to select, an unmatched
 * reference, or nothing. Unmatched references are kept once per label for each requiring component
 * and capped. The surplus is counted in `Unmatched` and becomes one trailing "... and N more"
 * entry once all rows have been seen.
 */
#include "dependency/dependency_selection.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "domain/name_checks.h"

namespace wrenfold {
namespace {

// Referenced types followed by their own name rather than through the index.
constexpr std::string_view kNamedTypes[] = {"ApexClass", "ApexTrigger", "ApexPage",
                                            "AuraDefinitionBundle", "LightningComponentBundle"};

// The part of a key's name the namespace test looks at: after the first "." when there is one.
bool has_namespaced_member(const ComponentKey& key) {
    const auto parts = split_at_first_dot(key.name);
    return is_namespaced_custom_name(parts ? parts->second : std::string_view(key.name));
}

// Kept for each requiring component: every unmatched label seen so far, whether listed or past the
// cap, and how many distinct labels fell beyond the cap.
struct Unmatched {
    std::set<std::string> labels;
    std::uint64_t hidden = 0;
};

// What a row asks for: a key to select, an unmatched reference, or nothing.
struct Decision {
    std::optional<ComponentKey> candidate;
    bool unmatched = false;
};

// Flows and the named Apex and Lightning types are taken by the referenced name. Custom fields and
// objects are taken only through the referenced id, so the row's name is not used for them. Any
// other type, such as StaticResource, yields an empty Decision.
Decision decide(const ComponentDependency& row, const DependencyIdIndex& index) {
    const auto& type = row.referenced_type;
    if (type == "Flow") {
        const auto flow = metadata_type_from_id("Flow");
        // A name containing "__" is passed over without a word, and so is every Flow row when the
        // type table does not know Flow.
        if (!flow || row.referenced_name.find("__") != std::string::npos) {
            return {};
        }
        // Only flows can end up unmatched: "Ship-It" fails the identifier check, so it is reported
        // instead of selected.
        if (!is_api_identifier(row.referenced_name)) {
            return Decision{std::nullopt, true};
        }
        return Decision{ComponentKey{*flow, row.referenced_name}, false};
    }
    for (const std::string_view named : kNamedTypes) {
        if (type == named) {
            const auto resolved = metadata_type_from_id(type);
            // Named types get only the "__" screen and no identifier check, so they are either
            // selected or dropped, never reported.
            if (!resolved || row.referenced_name.find("__") != std::string::npos) {
                return {};
            }
            return Decision{ComponentKey{*resolved, row.referenced_name}, false};
        }
    }
    if (type != "CustomField" && type != "CustomObject") {
        return {};
    }
    // An id the index does not know, such as a field the look-ups did not resolve, is dropped
    // rather than reported.
    const auto known = index.key_by_id.find(row.referenced_id);
    if (known == index.key_by_id.end()) {
        return {};
    }
    const ComponentKey& key = known->second;
    // The row's type must agree with the key its id resolved to: a CustomObject row whose id maps
    // to a CustomField key fails here.
    const bool fits = type == "CustomField"
                          ? key.metadata_type == MetadataType::CustomField
                          : key.metadata_type.tag() != MetadataType::Tag::DataRecord &&
                                is_object_folder_type(key.metadata_type);
    // A field of a packaged object passes, because "Acme__Box__c.Size__c" tests only "Size__c"; a
    // packaged field or a packaged object does not.
    if (!fits || has_namespaced_member(key)) {
        return {};
    }
    return Decision{key, false};
}

} // namespace

DependencyOutcome select_dependencies(std::span<const ComponentDependency> rows,
                                      const DependencyIdIndex& index, DependencyWarnings warnings) {
    DependencyOutcome outcome;
    outcome.warnings = std::move(warnings);
    std::map<ComponentKey, Unmatched> unmatched;
    for (const ComponentDependency& row : rows) {
        // A row whose component the index does not know has no requiring key and is skipped.
        const auto requiring_entry = index.key_by_id.find(row.component_id);
        if (requiring_entry == index.key_by_id.end()) {
            continue;
        }
        const ComponentKey& requiring = requiring_entry->second;
        // Packaged references are skipped before `decide`, so they are neither selected nor
        // reported.
        if (row.referenced_namespace) {
            continue;
        }
        const Decision decision = decide(row, index);
        if (decision.candidate) {
            // A self-reference is dropped before `operator[]` runs, so a component whose rows name
            // only itself gets no edge entry.
            if (*decision.candidate != requiring) {
                outcome.dependencies[requiring].insert(*decision.candidate);
            }
            continue;
        }
        if (!decision.unmatched) {
            continue;
        }
        const auto referenced = index.key_by_id.find(row.referenced_id);
        // The index's name wins over the row's when the referenced id is known, e.g. a row naming
        // "Raw-Name" is labelled "Flow Known-Name".
        const std::string& display =
            referenced != index.key_by_id.end() ? referenced->second.name : row.referenced_name;
        std::string label = fmt::format("{} {}", row.referenced_type, display);
        Unmatched& seen = unmatched[requiring];
        // The label set also holds labels past the cap, so a repeated reference is counted in
        // `hidden` at most once.
        if (!seen.labels.insert(label).second) {
            continue;
        }
        auto& list = outcome.unresolved[requiring];
        if (list.size() < kUnresolvedReferenceLimit) {
            std::string message = fmt::format("{}: could not be matched automatically; make sure "
                                              "it exists in the target org or select it manually.",
                                              label);
            list.push_back(UnresolvedReference{std::move(label), std::move(message)});
        } else if (seen.hidden < std::numeric_limits<std::uint64_t>::max()) {
            // Saturates at the largest 64-bit value instead of wrapping to 0.
            ++seen.hidden;
        }
    }
    // Runs after every row has been seen, so the overflow entry always stands last in its list,
    // after the capped entries.
    for (const auto& [requiring, seen] : unmatched) {
        if (seen.hidden > 0) {
            outcome.unresolved[requiring].push_back(
                UnresolvedReference{"", fmt::format("... and {} more", seen.hidden)});
        }
    }
    return outcome;
}

} // namespace wrenfold
