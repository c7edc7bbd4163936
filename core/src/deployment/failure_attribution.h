// Pins the component failures and code coverage warnings of a deploy answer on the components that
// were asked for: a row is attributed only when it identifies exactly one requested component
// (metadata/answer_components.h reads the row). Used by the answer parser and, for the file
// matching, by quick deploy.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/deploy_gateway.h"
#include "deployment/deploy_response.h"
#include "metadata/answer_components.h"

namespace wrenfold {

// The result of a terminal answer whose failure rows decide it: `ComponentsFailed` when at least
// one row was attributed, else `Rejected`; a row that is not a non-empty object makes the whole
// answer `Rejected` with "Salesforce returned an empty or malformed component failure.".
DeployResult attribute_component_failures(std::span<const DeployJson> rows,
                                          const DeployComponents& components);

// "Code coverage: {message}" failures for the warnings whose name is one requested Apex class or
// trigger (ASCII letter case ignored); ambiguous or unknown names stay unattributed.
std::vector<ComponentFailure> attribute_coverage_warnings(std::span<const DeployJson> warnings,
                                                          const DeployComponents& components);

// Adds a failure to a list that holds each (type name, full name) once: an existing pair takes
// the new message and keeps its place.
void add_component_failure(std::vector<ComponentFailure>& failures, ComponentFailure failure);

} // namespace wrenfold
