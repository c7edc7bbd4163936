/*
 * Applies the deployability checks to comparison rows in place. Each mark_ function walks the rows
 * and, through block, clears deployable and sets a reason. The path, name and Metadata API checks
 * skip rows that are already blocked, so an earlier verdict keeps its reason.
 * mark_missing_package_objects reads the verdicts of object rows, so it must run after
 * mark_unsupported_object_rows. The path, name and Metadata API checks share deployed_name, which
 * cuts a layout element name down to its layout. collect_blocked_dependencies only reads the
 * finished rows.
 */
#include "app/comparison/deployability_verdicts.h"

#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "app/comparison/component_comparison.h"
#include "deployment/component_batch.h"
#include "domain/component_key_hash.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/property_differences.h"

namespace wrenfold {
namespace {

// Sets both fields together and replaces any earlier reason. Callers that want the first reason
// kept skip rows that are already not deployable.
void block(ComparisonRow& row, std::string reason) {
    row.deployable = false;
    row.block_reason = std::move(reason);
}

// The name a deployment of the row writes: with layouts compared by elements, the layout's own.
std::string_view deployed_name(const ComparisonRow& row, bool layouts_by_elements) {
    // Example: "Account-Main::field:Name" becomes "Account-Main". A name without "::" gets npos
    // from find, so substr keeps it whole.
    const std::string_view name = row.name();
    if (layouts_by_elements && row.metadata_type() == MetadataType::Layout) {
        return name.substr(0, name.find("::"));
    }
    return name;
}

// The files a deployment of the row writes, in the order they are checked; none when no path
// can be derived from the name.
std::optional<std::vector<std::string>> deployed_paths(const ComparisonRow& row,
                                                       bool layouts_by_elements) {
    const SourceLayout& layout = row.metadata_type().descriptor().source_layout;
    const std::string_view name = deployed_name(row, layouts_by_elements);
    switch (layout.kind) {
    // A code file writes two files, the metadata file first, so that one is named when both are
    // unsafe. Example: ApexClass "Bad:Name" gives "classes/Bad:Name.cls-meta.xml", then
    // "classes/Bad:Name.cls".
    case SourceLayout::Kind::CodeFile:
        if (name.empty()) {
            return std::nullopt;
        }
        return std::vector<std::string>{
            fmt::format("{}/{}.{}-meta.xml", layout.folder, name, layout.suffix),
            fmt::format("{}/{}.{}", layout.folder, name, layout.suffix)};
    case SourceLayout::Kind::BundleFolder:
        // A bundle without a name would be the type folder itself.
        if (name.empty()) {
            return std::nullopt;
        }
        // Example: bundle "card" gives the single folder path "lwc/card".
        return std::vector<std::string>{fmt::format("{}/{}", layout.folder, name)};
    default:
        break;
    }
    // Every other layout kind defers to component_metadata_path. An empty result there (as for
    // Flow "Trail." in the tests) means no file can be named.
    auto path = component_metadata_path(layout, name);
    if (!path) {
        return std::nullopt;
    }
    return std::vector<std::string>{std::move(*path)};
}

// Custom, big ("__b") and external ("__x") objects are defined by the org's own metadata; every
// other object is a standard one.
bool is_custom_object_name(std::string_view name) {
    // The suffixes are compared exactly and case-sensitively, so "X__C" counts as a standard
    // object.
    return name.ends_with("__c") || name.ends_with("__b") || name.ends_with("__x");
}

} // namespace

void mark_unsupported_object_rows(std::vector<ComparisonRow>& rows) {
    for (ComparisonRow& row : rows) {
        const MetadataType type = row.metadata_type();
        const std::string& name = row.name();
        // A standard object is turned into an unchanged permissions-only row with its differences
        // dropped, but it is not blocked: deployable is left as it was.
        if (type == MetadataType::CustomObject && !is_custom_object_name(name)) {
            row.change = RowChange::NoChange;
            row.scope = DeployScope::PermissionsOnly;
            row.attribute_differences.clear();
            row.definition_changed = false;
        } else if (type == MetadataType::CustomMetadataType && !name.ends_with("__mdt")) {
            // "Setting__MDT" is blocked here, because the suffix test is case-sensitive.
            block(row, std::string(kOnlyCustomMetadataTypesText));
        } else if (type == MetadataType::PlatformEvent && !name.ends_with("__e")) {
            block(row, std::string(kOnlyPlatformEventsText));
        }
    }
}

void mark_standard_profiles_undeployable(std::vector<ComparisonRow>& rows) {
    // The type is looked up once. If the registry has no "Profile", the check does nothing.
    static const std::optional<MetadataType> profile = metadata_type_from_id("Profile");
    if (!profile) {
        return;
    }
    for (ComparisonRow& row : rows) {
        // Only new, still deployable profiles are scanned. A profile that already exists in the
        // target is never parsed.
        if (row.metadata_type() != *profile || row.change != RowChange::Add || !row.deployable) {
            continue;
        }
        const auto custom = scan_profile_document(row.component->text);
        // Only a readable flag that is exactly true keeps the row. An unreadable document, a
        // missing flag or false all block it.
        if (!custom || *custom != std::optional<bool>(true)) {
            block(row, std::string(kStandardProfileText));
        }
    }
}

void mark_missing_package_objects(std::vector<ComparisonRow>& rows) {
    // The views point into the row names. This is valid because neither loop adds or removes rows.
    std::set<std::string_view> new_objects;
    // Only object rows that are new and still deployable free their fields. An object blocked by
    // an earlier check therefore leaves its fields blocked.
    for (const ComparisonRow& row : rows) {
        if (is_object_folder_type(row.metadata_type()) && row.change == RowChange::Add &&
            row.deployable) {
            new_objects.insert(row.name());
        }
    }
    for (ComparisonRow& row : rows) {
        // Only fields still carrying exactly the missing-object reason are reconsidered; any other
        // block is left alone.
        if (row.metadata_type() != MetadataType::CustomField ||
            row.block_reason != kTargetObjectMissingText) {
            continue;
        }
        // Example: "Invoice__c.Total__c" gives the object "Invoice__c".
        const std::string_view object = split_dotted_name(row.name()).first;
        if (new_objects.contains(object)) {
            row.deployable = true;
            row.block_reason.reset();
        } else if (is_namespaced_custom_name(object)) {
            row.block_reason = std::string(kPackageNotInstalledText);
        }
    }
}

void mark_unsafe_path_rows(std::vector<ComparisonRow>& rows, bool layouts_by_elements) {
    for (ComparisonRow& row : rows) {
        if (!row.deployable) {
            continue;
        }
        const auto paths = deployed_paths(row, layouts_by_elements);
        // No derivable path (for example an empty name) blocks the row with the generic text.
        if (!paths) {
            block(row, std::string(kNoSafePathText));
            continue;
        }
        for (const std::string& path : *paths) {
            // Only the first unsafe path is named; the loop stops there.
            if (!check_safe_relative_path_strict(path)) {
                block(row, fmt::format("This component cannot be deployed from this operating "
                                       "system: its metadata file path '{}' is not a safe path "
                                       "here.",
                                       path));
                break;
            }
        }
    }
}

void mark_invalid_name_rows(std::vector<ComparisonRow>& rows, bool layouts_by_elements) {
    for (ComparisonRow& row : rows) {
        if (!row.deployable) {
            continue;
        }
        const TypeDescriptor& descriptor = row.metadata_type().descriptor();
        const std::string_view name = deployed_name(row, layouts_by_elements);
        if (is_valid_component_api_name(descriptor, name)) {
            continue;
        }
        // A name the org gives may hold ".." and be compared, but no package file is written
        // under it: say so rather than call the org's own name invalid.
        block(row,
              std::string(is_retrievable_component_name(descriptor, name) ? kDoubleDotNameText
                                                                          : kInvalidApiNameText));
    }
}

void mark_bundles_with_unnamed_files(std::vector<ComparisonRow>& rows,
                                     const std::map<ComponentKey, std::string>& files) {
    // An empty map has nothing to match, so the row loop is skipped.
    if (files.empty()) {
        return;
    }
    for (ComparisonRow& row : rows) {
        // There is no deployable or change test here. Even an unchanged or already blocked row is
        // blocked, and its reason is replaced.
        if (const auto found = files.find(row.key()); found != files.end()) {
            block(row, fmt::format(fmt::runtime(kUnnamedBundleFileText), found->second));
        }
    }
}

void mark_metadata_api_held_rows(std::vector<ComparisonRow>& rows,
                                 const std::map<ComponentKey, std::string>& files,
                                 const std::set<ComponentKey>& leftovers) {
    // An empty map can match nothing, so the row loop is skipped.
    if (files.empty()) {
        return;
    }
    for (ComparisonRow& row : rows) {
        if (!row.deployable || row.scope == DeployScope::PermissionsOnly) {
            continue;
        }
        // A selection names a field by its object, a layout compared by elements by its layout.
        const MetadataType type = row.metadata_type();
        const std::string_view name = deployed_name(row, true);
        // The row's own key is tried first, then a key built from its copied name. In the tests
        // this maps field "Job__c.Pay__c" to the entry {CustomField, "Job__c"}.
        auto found = files.find(row.key());
        if (found == files.end()) {
            found = files.find(ComponentKey{type, copy_component_name(type.descriptor(), name)});
        }
        if (found != files.end()) {
            // The choice of text goes by the matched map key, not by the row. A field reached
            // through its own fallback key gets the plain text even when its object's key is a
            // leftover.
            const std::string_view text =
                leftovers.contains(found->first) ? kMetadataApiLeftoverText : kMetadataApiFileText;
            block(row, fmt::format(fmt::runtime(text), found->second));
        }
    }
}

BlockedDependencies collect_blocked_dependencies(std::span<const ComparisonRow> rows,
                                                 std::span<const DependencyPair> pairs) {
    std::unordered_map<ComponentKey, const ComparisonRow*, ComponentKeyHash> index;
    index.reserve(rows.size());
    for (const ComparisonRow& row : rows) {
        // If two rows share a key, the later row wins.
        index.insert_or_assign(row.key(), &row);
    }
    BlockedDependencies blocked;
    for (const DependencyPair& pair : pairs) {
        const auto found = index.find(pair.required);
        // A requirement with no row is skipped.
        if (found == index.end()) {
            continue;
        }
        const ComparisonRow& required = *found->second;
        // An unchanged requirement is skipped even if it is not deployable. So is a fully
        // deployable one. What remains is a changed row that is blocked or permissions-only.
        if (required.change == RowChange::NoChange ||
            (required.deployable && required.scope != DeployScope::PermissionsOnly)) {
            continue;
        }
        // try_emplace keeps the first requiring key seen for each required key, following the
        // order of the pairs.
        blocked.try_emplace(pair.required, pair.requiring);
    }
    return blocked;
}

} // namespace wrenfold
