#include "dependency/expression_set_references.h"

#include <array>
#include <optional>

#include "dependency/reference_reading.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/merging/container_dependency_readers.h"
#include "metadata/merging/expression_set_definition_versions.h"

namespace wrenfold {
namespace {

constexpr std::array<std::string_view, 2> kExpressionSetRoots{"ExpressionSetDefinition",
                                                              "ExpressionSetDefinitionVersion"};

enum SetCapture : int { kNoSetCapture = 0, kName, kType, kValue, kContextDefinition };

bool is_standard_context(std::string_view name) {
    return name.size() >= 8 && name.ends_with("__stdctx");
}

struct Parameter {
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> value;
};

struct ExpressionSetHooks {
    ExpressionSetReferences references;
    std::vector<Parameter> open_parameters;

    void open(std::span<const ReferenceElement> ancestors, const ReferenceElement& element,
              bool empty, ReferenceCapture& capture) {
        if (empty) {
            return; // an empty-element tag changes nothing below the root
        }
        capture.stop();
        if (!element.in_metadata) {
            return;
        }
        if (element.local_name == "parameters") {
            open_parameters.emplace_back();
        } else if (!ancestors.empty() && ancestors.back().is("parameters") &&
                   !open_parameters.empty()) {
            if (element.local_name == "name") {
                capture.start(kName);
            } else if (element.local_name == "type") {
                capture.start(kType);
            } else if (element.local_name == "value") {
                capture.start(kValue);
            }
        } else if (ancestors.size() == 1 && element.local_name == "contextDefinitions") {
            capture.start(kContextDefinition);
        }
    }

    void close(std::span<const ReferenceElement>, const ReferenceElement& element,
               ReferenceCapture& capture) {
        if (capture.active()) {
            std::string text(trim_white_space(capture.text()));
            if (capture.target() == kContextDefinition) {
                if (!text.empty() && !is_standard_context(text) && !has_namespace_prefix(text)) {
                    references.context_definitions.insert(std::move(text));
                }
            } else {
                Parameter& parameter = open_parameters.back();
                (capture.target() == kName   ? parameter.name
                 : capture.target() == kType ? parameter.type
                                             : parameter.value) = std::move(text);
            }
        }
        capture.stop();
        if (element.is("parameters") && !open_parameters.empty()) {
            const Parameter parameter = std::move(open_parameters.back());
            open_parameters.pop_back();
            if ((parameter.name == "DTName" || parameter.name == "LookUpApiName") &&
                parameter.type == "Literal" && parameter.value && !parameter.value->empty()) {
                references.decision_tables.insert(*parameter.value);
            }
        }
    }
};

// A referenced name of a generic type: packaged ones are passed over, invalid ones warned about.
void add_named(ReferenceKeys& keys, DependencyWarnings& warnings, MetadataType type,
               const std::string& name, std::string_view what, std::string_view referrer,
               std::string_view document, bool skip_namespaced) {
    if (skip_namespaced && has_namespace_prefix(name)) {
        return;
    }
    if (!is_api_identifier(name)) {
        push_dependency_warning(warnings, invalid_name_warning(what, name, referrer, document));
        return;
    }
    keys.add(ComponentKey{type, name});
}

} // namespace

std::expected<ExpressionSetReferences, FieldReadError>
read_expression_set_references(std::string_view name, std::string_view text) {
    ExpressionSetHooks hooks;
    const ReferencePassRoot root{
        kExpressionSetRoots,
        "root element must be ExpressionSetDefinition or ExpressionSetDefinitionVersion"};
    if (auto read = run_reference_pass(name, text, root, hooks); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return std::move(hooks.references);
}

std::vector<ComponentKey> expand_expression_set(std::span<const ComponentDocument> documents,
                                                const ComponentSelection& selection,
                                                DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    const auto decision_table = metadata_type_from_id("DecisionTable");
    const auto context_definition = metadata_type_from_id("ContextDefinition");
    const auto version = metadata_type_from_id("ExpressionSetDefinitionVersion");
    const auto definition = metadata_type_from_id("ExpressionSetDefinition");
    if (!decision_table || !context_definition) {
        return {};
    }
    for (const ComponentDocument& document : documents) {
        if (version && definition && document.metadata_type == *version) {
            const auto parent =
                merging::read_expression_set_document(document.text, "expressionSetDefinition");
            if (!parent) {
                push_dependency_warning(warnings,
                                        could_not_parse_warning(kExpressionSetKind, document.name));
            } else if (*parent) {
                // Taken as the document gives it: white space around the name makes it invalid.
                add_named(keys, warnings, *definition, (*parent)->text, "Expression Set Definition",
                          "", document.name, true);
            }
        }
        const auto references = read_expression_set_references(document.name, document.text);
        if (!references) {
            push_dependency_warning(warnings,
                                    could_not_parse_warning(kExpressionSetKind, document.name));
            continue;
        }
        for (const std::string& table : references->decision_tables) {
            add_named(keys, warnings, *decision_table, table, "Decision table", "", document.name,
                      true);
        }
        for (const std::string& context : references->context_definitions) {
            add_named(keys, warnings, *context_definition, context, "Context definition", "",
                      document.name, false);
        }
    }
    return keys.collect();
}

std::vector<ComponentKey> expand_pricing_recipe(std::span<const ComponentDocument> recipes,
                                                const ComponentSelection& selection,
                                                DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    const auto definition = metadata_type_from_id("ExpressionSetDefinition");
    const auto decision_table = metadata_type_from_id("DecisionTable");
    if (!definition || !decision_table) {
        return {};
    }
    for (const ComponentDocument& recipe : recipes) {
        const auto children = merging::read_pricing_recipe_children(recipe.name, recipe.text);
        if (!children) {
            push_dependency_warning(warnings,
                                    could_not_parse_warning(kPricingRecipeKind, recipe.name));
            continue;
        }
        for (const std::string& procedure : children->procedures) {
            add_named(keys, warnings, *definition, procedure, "Procedure", "Pricing Recipe",
                      recipe.name, true);
        }
        for (const std::string& table : children->lookup_tables) {
            add_named(keys, warnings, *decision_table, table, "Decision table", "Pricing Recipe",
                      recipe.name, true);
        }
    }
    return keys.collect();
}

} // namespace wrenfold
