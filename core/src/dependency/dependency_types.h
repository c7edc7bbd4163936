// What the dependency discovery finds between compared components and hands to the comparison:
// the edges from a requiring component to those it requires, the references it could not match
// to a component, and the requiring/required pairs read from the documents. The comparison rows,
// the session and the review screen read them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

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

// What one run of the org dependency discovery found: warnings, the components each requiring
// component selects, and the references it could not match.
struct DependencyOutcome {
    std::vector<std::string> warnings;
    DependencyEdges dependencies;
    UnresolvedReferences unresolved;

    friend bool operator==(const DependencyOutcome&, const DependencyOutcome&) = default;
};

// One requirement read from a component's document.
struct DependencyPair {
    ComponentKey requiring;
    ComponentKey required;

    friend bool operator==(const DependencyPair&, const DependencyPair&) = default;
};

} // namespace wrenfold
