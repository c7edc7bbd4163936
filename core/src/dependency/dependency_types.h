// What the dependency discovery finds between compared components and hands to the comparison:
// the edges from a requiring component to those it requires, the references it could not match
// to a component, and the requiring/required pairs read from the documents. The comparison rows,
// the session and the review screen read them.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "dependency/dependency_warnings.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// A requiring component to the ordered set of components it requires.
using DependencyEdges = std::map<ComponentKey, std::set<ComponentKey>>;

// A reference the org dependency discovery could not match to a component: the referenced
// type and name ("{type} {name}"), empty in the overflow entry, and the text for the user.
struct UnresolvedReference {
    std::string label;
    std::string message;

    friend bool operator==(const UnresolvedReference&, const UnresolvedReference&) = default;
};

// A requiring component to its unresolved references, in the order found.
using UnresolvedReferences = std::map<ComponentKey, std::vector<UnresolvedReference>>;

// Regular entries a requiring component lists; the rest are counted in one overflow entry.
inline constexpr std::size_t kUnresolvedReferenceLimit = 20;

// What one run of the org dependency discovery found: warnings, the components each requiring
// component selects, and the references it could not match.
struct DependencyOutcome {
    DependencyWarnings warnings;
    DependencyEdges dependencies;
    UnresolvedReferences unresolved;

    friend bool operator==(const DependencyOutcome&, const DependencyOutcome&) = default;
};

// The org dependency discovery could not run; `text` is "Dependency auto-selection is disabled:
// {reason}" and becomes a dependency warning of the comparison.
struct DependencyDisabled {
    std::string text;

    friend bool operator==(const DependencyDisabled&, const DependencyDisabled&) = default;
};

// What one expansion iteration gets from the org dependency discovery: its outcome (Selected),
// or the text saying why it is unavailable (Disabled). A cancellation is not an answer but a
// failure of the call.
using DependencyAutoSelection = std::variant<DependencyOutcome, DependencyDisabled>;

// One requirement read from a component's document.
struct DependencyPair {
    ComponentKey requiring;
    ComponentKey required;

    friend bool operator==(const DependencyPair&, const DependencyPair&) = default;
};

} // namespace wrenfold
