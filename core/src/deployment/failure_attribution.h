// Pins the component failures and code coverage warnings of a deploy answer on the components that
// were asked for. The CLI names a failed component by type, full name and file as it saw them (type
// in another letter case, a file inside a bundle, a path with either slash); a row is attributed
// only when it identifies exactly one requested component. Used by the answer parser and, for the
// file matching, by quick deploy.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/deploy_gateway.h"
#include "deployment/deploy_response.h"

namespace wrenfold {

// Where a requested component's files lie relative to a package's "main/default" folder.
struct ComponentFilePaths {
    std::optional<std::string> primary;   // its metadata file
    std::optional<std::string> secondary; // its code file
    std::optional<std::string> bundle_folder;
    bool object_child = false; // the type's parent type is CustomObject

    friend bool operator==(const ComponentFilePaths&, const ComponentFilePaths&) = default;
};

ComponentFilePaths component_file_paths(std::string_view type_name, std::string_view full_name);

// Whether a file name of an answer (already with "/" separators and no trailing "/") is one of
// the component's files: a path equal to or ending in "/" and a component path (with or without
// "-meta.xml"), or a path inside its bundle folder.
bool deploy_file_matches_component(const ComponentFilePaths& paths, std::string_view file_name);

// Backslashes made "/" and trailing "/" removed; other characters stay.
std::string normalize_deploy_file_name(std::string_view file_name);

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
