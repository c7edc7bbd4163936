// The reference readers of the dependency expansion for the pricing side of Revenue Cloud:
// expression set definitions and versions (their parent definition, the decision tables their
// steps name, the context definitions they work on) and pricing recipes (their default pricing
// procedure and lookup tables); with the streaming reader of expression set documents that the
// document dependency discovery uses too.
#pragma once

#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dependency/dependency_warnings.h"
#include "metadata/component_document.h"
#include "metadata/document_reader.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

struct ExpressionSetReferences {
    // Values of "DTName" and "LookUpApiName" parameters of type "Literal".
    std::set<std::string> decision_tables;
    // contextDefinitions directly under the root; standard ("__stdctx") and packaged ones left
    // out.
    std::set<std::string> context_definitions;

    friend bool operator==(const ExpressionSetReferences&,
                           const ExpressionSetReferences&) = default;
};

// The root must be ExpressionSetDefinition or ExpressionSetDefinitionVersion in the Metadata
// API namespace.
std::expected<ExpressionSetReferences, FieldReadError>
read_expression_set_references(std::string_view name, std::string_view text);

// Decision tables and context definitions of definitions and versions, and the parent
// definition of each version. Nothing without the DecisionTable or ContextDefinition type.
std::vector<ComponentKey> expand_expression_set(std::span<const ComponentDocument> documents,
                                                const ComponentSelection& selection,
                                                DependencyWarnings& warnings);

// (ExpressionSetDefinition, procedure) and (DecisionTable, lookup table) of each recipe.
// Nothing without either type.
std::vector<ComponentKey> expand_pricing_recipe(std::span<const ComponentDocument> recipes,
                                                const ComponentSelection& selection,
                                                DependencyWarnings& warnings);

} // namespace wrenfold
