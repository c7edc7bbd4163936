// Fixtures of the expression set version tests of the deploy: version and definition documents,
// and a target whose version listing and activation ports answer from a table and record every
// call in order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app_ports.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold::testing {

// Marks every text it cleaned as `marking_sanitizer` does, but gives the empty text back empty, as
// the real sanitiser does, so a failure without text reads "Unexpected failure".
inline TextSanitizerPort marking_text_sanitizer() {
    return [](std::string_view text) {
        return text.empty() ? std::string() : "<" + std::string(text) + ">";
    };
}

inline MetadataType version_type() {
    return *metadata_type_from_id("ExpressionSetDefinitionVersion");
}
inline MetadataType definition_type() {
    return *metadata_type_from_id("ExpressionSetDefinition");
}

inline std::string version_document(std::string_view definition, std::string_view status) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<ExpressionSetDefinitionVersion "
                       "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                       "    <expressionSetDefinition>{}</expressionSetDefinition>\n"
                       "    <status>{}</status>\n"
                       "</ExpressionSetDefinitionVersion>\n",
                       definition, status);
}

inline std::string definition_document(std::string_view children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ExpressionSetDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(children) + "</ExpressionSetDefinition>\n";
}

// Versions per definition as the target lists them; the listing and the activation record their
// calls ("list Pricing", "deactivate 0kX...", "activate 0kX...") and activation changes the table,
// so a second listing sees the first activation.
struct VersionTarget {
    std::map<std::string, std::vector<ExpressionSetVersionRow>> versions;
    std::map<std::string, AppError> listing_failures;    // by definition
    std::map<std::string, AppError> activation_failures; // by record id and wanted flag
    std::vector<std::string> calls;
    std::vector<std::string> aliases;
    std::vector<std::string> api_versions;

    static std::string activation_key(std::string_view id, bool active) {
        return fmt::format("{} {}", active ? "activate" : "deactivate", id);
    }

    void add_ports(AppPorts& ports) {
        ports.expression_set_version_listing =
            [this](std::string_view alias, std::string_view definition,
                   const CancelCheck&) -> AppResult<std::vector<ExpressionSetVersionRow>> {
            calls.push_back(fmt::format("list {}", definition));
            aliases.emplace_back(alias);
            if (const auto failure = listing_failures.find(std::string(definition));
                failure != listing_failures.end()) {
                return std::unexpected(failure->second);
            }
            return versions[std::string(definition)];
        };
        ports.expression_set_version_activation =
            [this](std::string_view alias, std::string_view api_version, std::string_view id,
                   bool active, const CancelCheck&) -> AppResult<void> {
            const std::string key = activation_key(id, active);
            calls.push_back(key);
            aliases.emplace_back(alias);
            api_versions.emplace_back(api_version);
            if (const auto failure = activation_failures.find(key);
                failure != activation_failures.end()) {
                return std::unexpected(failure->second);
            }
            for (auto& [definition, rows] : versions) {
                for (ExpressionSetVersionRow& row : rows) {
                    if (row.id == id) {
                        row.is_active = active;
                    }
                }
            }
            return {};
        };
    }
};

} // namespace wrenfold::testing
