// The reference reader of the dependency expansion for context definitions: the objects their
// nodes map and hydrate from (field keys, and object keys for custom objects) and the other
// context definitions they map to or refer to.
#pragma once

#include <span>
#include <vector>

#include "dependency/dependency_warnings.h"
#include "metadata/component_document.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// Nothing without the ContextDefinition type.
std::vector<ComponentKey> expand_context_definition(std::span<const ComponentDocument> documents,
                                                    const ComponentSelection& selection,
                                                    DependencyWarnings& warnings);

} // namespace wrenfold
