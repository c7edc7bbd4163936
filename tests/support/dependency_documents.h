// Small builders for the tests of the dependency readers and discoveries: metadata documents
// written inline, component documents and comparison rows around them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "dependency/dependency_warnings.h"
#include "metadata/component_document.h"
#include "metadata_types/metadata_type.h"
#include "model/comparison_row.h"

namespace wrenfold::testing {

// The warnings told, in their order.
inline std::vector<std::string> warning_entries(const DependencyWarnings& warnings) {
    return {warnings.entries().begin(), warnings.entries().end()};
}

// `<{root} xmlns="http://soap.sforce.com/2006/04/metadata">{body}</{root}>` after an XML
// declaration.
inline std::string metadata_xml(std::string_view root, std::string_view body) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{0} "
                       "xmlns=\"http://soap.sforce.com/2006/04/metadata\">{1}</{0}>\n",
                       root, body);
}

// A catalogue type that the tests rely on being known.
inline MetadataType known_type(std::string_view id) {
    const auto type = metadata_type_from_id(id);
    if (!type) {
        throw std::logic_error("the catalogue lacks " + std::string(id));
    }
    return *type;
}

inline ComponentDocument document(MetadataType type, std::string name, std::string text) {
    ComponentDocument made;
    made.metadata_type = type;
    made.name = std::move(name);
    made.text = std::move(text);
    made.path = made.name;
    return made;
}

inline ComparisonRow row(MetadataType type, std::string name, RowChange change,
                         std::string text = {}, bool deployable = true,
                         DeployScope scope = DeployScope::Full) {
    ComparisonRow made;
    made.component = document(type, std::move(name), std::move(text));
    made.change = change;
    made.deployable = deployable;
    made.scope = scope;
    return made;
}

} // namespace wrenfold::testing
