/*
 * Prepares expression set definitions, and types carrying release-gated tags, for an org target
 * before deploy. It first indexes the travelling version rows by the definition name found in each
 * version's document. For each preparable row it then strips nested versions from an added
 * definition whose versions travel. It also cuts gated tags when the comparison's API major is
 * below the gate. Text is written back only when something was cut, notes are joined per key, and
 * rows of failed keys leave after the loop.
 */
#include "app/deploy/definition_preparation.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/deploy/context_definition_step.h"
#include "app/deploy/permission_inventory.h"
#include "domain/api_version.h"
#include "metadata/merging/expression_set_definition_versions.h"
#include "metadata/merging/release_gated_tags.h"
#include "metadata_types/type_catalogue.h"

namespace wrenfold {
namespace {

// The lowest API version measured to accept the release-gated elements.
constexpr std::uint32_t kGateMajor = 68;
// This value is used only in the note text. The cut compares the major version alone, so 67.9 is
// stripped and 68.0 is kept.
constexpr std::uint32_t kGateMinor = 0;
// The number of names join_name_list writes before counting the rest.
constexpr std::size_t kNamesShown = 10;

// True when the type's API name is the root of any entry in the gated tag table; the tests show
// the definition and pricing recipe types.
bool has_release_gated_element(MetadataType type) {
    const std::string_view name = type.descriptor().api_type_name;
    return std::ranges::any_of(
        merging::release_gated_tags,
        [&](const merging::ReleaseGatedTag& tag) { return tag.root == name; });
}

// The changed, deployable version rows of each definition, edited ones included: a version the
// user edited still travels and still carries its own block.
std::map<std::string, std::vector<std::string>>
version_rows_by_definition(const std::vector<ComparisonRow>& rows, MetadataType version_type) {
    std::map<std::string, std::vector<std::string>> by_definition;
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() != version_type ||
            (row.scope != DeployScope::Full && row.scope != DeployScope::TrackingOnly) ||
            !row.deployable || row.change == RowChange::NoChange) {
            continue;
        }
        // A version that cannot be read, or that names no definition, is skipped here rather than
        // failed.
        auto definition =
            merging::read_expression_set_document(row.component->text, "expressionSetDefinition");
        if (definition && *definition) {
            by_definition[(*definition)->text].push_back(row.name());
        }
    }
    return by_definition;
}

std::string shell_note(const merging::VersionShell& shell,
                       const std::vector<std::string>& in_package) {
    // These are removed names with no matching version row in the package. Unnamed nested versions
    // cannot be matched, so they are also counted as outside below.
    std::vector<std::string> outside;
    for (const std::string& name : shell.removed) {
        if (std::ranges::find(in_package, name) == in_package.end()) {
            outside.push_back(name);
        }
    }
    // For example, nested V1, V2 and V3 with rows V1 and V2 give 3 removed and an outside list of
    // V3, so the note ends with "1 nested version(s) not in this package: V3."
    const std::size_t removed = shell.removed.size() + shell.unnamed;
    std::string note = fmt::format(
        "Sent as a shell without its {} nested version(s); version rows in this package: {}",
        removed, join_name_list(in_package));
    const std::size_t not_in_package = outside.size() + shell.unnamed;
    if (not_in_package == 0) {
        note += '.';
    } else {
        note += fmt::format("; {} nested version(s) not in this package: {}.", not_in_package,
                            join_name_list(outside));
    }
    return note;
}

} // namespace

std::string join_name_list(const std::vector<std::string>& names) {
    std::string joined;
    // Eleven names show ten and end with ", ... and 1 more". An empty list yields an empty string.
    const std::size_t shown = std::min(names.size(), kNamesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            joined += ", ";
        }
        joined += names[i];
    }
    if (names.size() > shown) {
        joined += fmt::format(", ... and {} more", names.size() - shown);
    }
    return joined;
}

DefinitionPreparation prepare_definitions_for_target(const TextSanitizerPort& sanitizer,
                                                     const ComparisonSession& comparison,
                                                     std::vector<ComparisonRow>& rows) {
    DefinitionPreparation result;
    if (!comparison.target.is_org()) {
        return result;
    }
    const auto definition_type = metadata_type_from_id("ExpressionSetDefinition");
    const auto version_type = metadata_type_from_id("ExpressionSetDefinitionVersion");
    const auto versions = version_type ? version_rows_by_definition(rows, *version_type)
                                       : std::map<std::string, std::vector<std::string>>{};
    // A version that does not parse, such as "next" or an empty string, leaves strip_gated false,
    // so gated tags stay.
    const auto api_version = parse_api_version(comparison.api_version, ApiVersionSign::Allowed);
    const bool strip_gated = api_version && api_version->major < kGateMajor;

    FailedKeySet failed;
    for (ComparisonRow& row : rows) {
        const MetadataType type = row.metadata_type();
        const bool is_definition = definition_type && type == *definition_type;
        const bool gated = has_release_gated_element(type);
        // A type can be both a definition and gated, so both steps may run on one text in turn.
        if ((!is_definition && !gated) || !is_row_to_prepare(row, type)) {
            continue;
        }
        const ComponentKey key = row.key();
        // The steps work on a copy, so a failure part way through leaves the row's document as it
        // was before the row is removed.
        std::string text = row.component->text;
        std::vector<std::string> notes;
        bool changed = false;
        // The lambda records the outcome and the key, but cannot end the iteration, so each caller
        // follows it with continue.
        const auto fail = [&](std::string_view failure) {
            result.failures.push_back(
                make_outcome(key, format_document_read_failure(sanitizer, key, failure), row.change,
                             OutcomeStatus::Failed));
            failed.insert(key);
        };

        // Only added definitions are shelled; an updated definition keeps its nested versions even
        // when version rows travel.
        if (is_definition && row.change == RowChange::Add) {
            if (const auto travelling = versions.find(row.name()); travelling != versions.end()) {
                auto shell = merging::strip_nested_versions(text);
                if (!shell) {
                    fail(shell.error());
                    continue;
                }
                if (!shell->removed.empty() || shell->unnamed > 0) {
                    notes.push_back(shell_note(*shell, travelling->second));
                    text = std::move(shell->text);
                    changed = true;
                }
            }
        }
        // This step runs on the already shelled text, so the shell note comes first and the gate
        // note second when they are joined.
        if (strip_gated && gated) {
            auto removal =
                merging::remove_release_gated_tags(text, type.descriptor().api_type_name);
            if (!removal) {
                fail(removal.error());
                continue;
            }
            // An empty optional means no gated tag was present, and the text stays as it was.
            if (*removal) {
                notes.push_back(fmt::format("{} {} left out: the comparison's API version {} is "
                                            "below {}.{}, the lowest measured to accept it.",
                                            (*removal)->element, (*removal)->label,
                                            comparison.api_version, kGateMajor, kGateMinor));
                text = std::move((*removal)->text);
                changed = true;
            }
        }
        if (changed) {
            row.component.modify(
                [&](ComponentDocument& document) { document.text = std::move(text); });
        }
        if (!notes.empty()) {
            std::string joined = notes.front();
            for (std::size_t i = 1; i < notes.size(); ++i) {
                joined += ' ';
                joined += notes[i];
            }
            result.notes.emplace(key, std::move(joined));
        }
    }
    // Removal is deferred so the loop's references into rows stay valid.
    remove_rows_in_key_set(rows, failed);
    return result;
}

} // namespace wrenfold
