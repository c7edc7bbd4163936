/*
 * Prepares a deploy's rows in three passes. Each pass takes the row vector by reference, rewrites
 * the text of the rows it prepares and removes the rows it fails before it returns. The Permission
 * Set Group pass lists the target's permission sets once and strips the other members from each
 * group document. The two Context Definition passes work differently: one reads the target
 * project's copies to lower release versions, the other asks both orgs' field catalogues which
 * referenced fields exist. Each pass collects failures and notes in a PreparationRecord; a
 * cancelled listing comes back as an error, and any other listing failure becomes failed rows.
 */
#include "app/deploy/group_and_context_preparation.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "app/deploy/context_definition_step.h"
#include "app/deploy/permission_references.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "metadata/merging/context_definition_filter.h"
#include "metadata/permissions/permission_set_group_filter.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "platform/file_contents.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Both Context Definition passes use this text. It is a runtime string_view rather than a literal,
// so callers wrap it in fmt::runtime.
constexpr std::string_view kContextParseFailure =
    "Could not parse the context definition document: {}";

void replace_text(ComparisonRow& row, std::string text) {
    row.component.modify([&](ComponentDocument& document) { document.text = std::move(text); });
}

// Uses the same is_row_to_prepare test as the passes, so a false result means no row of the type
// would have been touched.
bool has_row_of_type(std::span<const ComparisonRow> rows, MetadataType type) {
    return std::ranges::any_of(
        rows, [&](const ComparisonRow& row) { return is_row_to_prepare(row, type); });
}

// Gives every row to prepare of the type one failure with the same message. Callers follow with
// remove_rows_in_key_set so those rows leave the deploy.
void fail_rows_to_prepare(PreparationRecord& record, std::span<const ComparisonRow> rows,
                          MetadataType type, const std::string& message) {
    for (const ComparisonRow& row : rows) {
        if (is_row_to_prepare(row, type)) {
            fail_prepared_row(record, row, message);
        }
    }
}

// An org target is asked through its alias. For a repository target only containers of
// PermissionSet kind count, so a profile of the same name is not a member. Any error, cancellation
// included, goes back unchanged for the caller to sort.
AppResult<std::set<std::string>> list_target_permission_sets(const App& app,
                                                             const ComparisonSession& comparison,
                                                             const CancelCheck& cancel) {
    std::set<std::string> names;
    if (comparison.target.is_org()) {
        auto listed = app.ports().permission_set_catalog(comparison.target.as_org().alias, cancel);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        for (PermissionSetEntry& entry : *listed) {
            names.insert(std::move(entry.api_name));
        }
        return names;
    }
    auto listed = app.ports().repository_container_listing(comparison.target.as_git());
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    for (const ContainerChoice& container : *listed) {
        if (container.kind == PermissionContainerKind::PermissionSet) {
            names.insert(container.api_name);
        }
    }
    return names;
}

// A definition the target has: its usable release version, or none when its document cannot be
// read or holds no usable version. Definitions the target lacks have no entry.
using TargetReleaseVersions = std::map<std::string, std::optional<std::string>>;

// Reads the target copy of every row of the type in the comparison, not only the rows being
// deployed, so unchanged definitions still feed the fallback.
TargetReleaseVersions read_target_release_versions(const ComparisonSession& comparison,
                                                   MetadataType type) {
    TargetReleaseVersions versions;
    // Without a workspace there is no target document to read, and a relative path must never
    // be read from the process's own folder.
    if (comparison.target_project().empty()) {
        return versions;
    }
    const std::filesystem::path package_folder = comparison.target_project() / kPackageFolder;
    for (const ComparisonRow& row : comparison.rows()) {
        if (row.metadata_type() != type) {
            continue;
        }
        const std::optional<std::string> path =
            component_body_path(type.descriptor().source_layout, row.name());
        // A row whose path cannot be formed, or that fails the strict check, gets no entry and is
        // later handled like a definition the target lacks.
        if (!path || !check_safe_relative_path_strict(*path)) {
            continue;
        }
        auto text =
            platform::read_regular_file_no_follow(package_folder / platform::path_from_text(*path));
        if (!text) {
            // Only a missing file means the target lacks the definition. A file that exists but
            // cannot be read gets an entry without a version, so its row is left alone instead of
            // taking the fallback.
            if (text.error() != std::errc::no_such_file_or_directory) {
                versions.insert_or_assign(row.name(), std::nullopt);
            }
            continue;
        }
        // A version counts only when the document parsed, holds a release version and that value
        // parses as dotted parts.
        auto version = read_context_release_version(*text);
        if (version && *version && parse_dotted_version((*version)->value)) {
            versions.insert_or_assign(row.name(), (*version)->value);
        } else {
            versions.insert_or_assign(row.name(), std::nullopt);
        }
    }
    return versions;
}

// The highest usable version by the numeric order of its parts, a longer list extending an equal
// prefix being higher; of two equal ones the later in name order.
std::optional<std::string> fallback_release_version(const TargetReleaseVersions& versions) {
    // Compares parsed parts, not strings. For 3.0, 9.9 and 10.1 the result is 10.1, although 9.9
    // sorts last as text. Replacing whenever the new parts are not less than the best is what lets
    // a later equal version win.
    std::optional<std::string> best;
    std::optional<DottedVersion> best_parts;
    for (const auto& [name, version] : versions) {
        if (!version) {
            continue;
        }
        std::optional<DottedVersion> parts = parse_dotted_version(*version);
        if (parts && (!best_parts || !(*parts < *best_parts))) {
            best = *version;
            best_parts = std::move(parts);
        }
    }
    return best;
}

} // namespace

AppResult<PermissionSetGroupPreparation>
prepare_permission_set_groups(const App& app, const ComparisonSession& comparison,
                              std::vector<ComparisonRow>& rows, const CancelCheck& cancel) {
    PermissionSetGroupPreparation preparation;
    const std::optional<MetadataType> group_type = metadata_type_from_id("PermissionSetGroup");
    const std::optional<MetadataType> permission_set_type = metadata_type_from_id("PermissionSet");
    // Returns an empty preparation, with no listed sets, when a type id is unknown or no group is
    // to be prepared, so nothing is listed for a deploy without groups.
    if (!group_type || !permission_set_type || !has_row_of_type(rows, *group_type)) {
        return preparation;
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    PreparationRecord& record = preparation.record;
    auto keep = list_target_permission_sets(app, comparison, cancel);
    if (!keep) {
        // A cancelled listing aborts the preparation. Any other failure only fails the group rows,
        // so other rows still deploy and target_permission_sets stays empty.
        if (keep.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(std::move(keep.error()));
        }
        fail_rows_to_prepare(record, rows, *group_type,
                             fmt::format("The target's Permission Sets could not be listed: {}",
                                         preparation_failure_detail(app, keep.error())));
        remove_rows_in_key_set(rows, record.failed);
        return preparation;
    }
    // A member that this deploy brings stays: the group goes in the same package as the set, and
    // leaving the member out would take its permissions from everyone the group is assigned to.
    // Should the set fail, the group retry rebuilds the group without it.
    std::set<std::string> members_to_keep = *keep;
    // Only a permission set sent in full as an add or update counts. A non-deployable, unchanged
    // or partly scoped set is not brought by this deploy, so it stays in a group only if the
    // target already has it.
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() == *permission_set_type && row.deployable &&
            row.scope == DeployScope::Full &&
            (row.change == RowChange::Add || row.change == RowChange::Update)) {
            members_to_keep.insert(row.name());
        }
    }
    // Muting and namespaced members are checked only against an org: a repository does not
    // hold the permission sets of installed packages, nor always those a group mutes.
    const bool org_target = comparison.target.is_org();
    for (ComparisonRow& row : rows) {
        if (!is_row_to_prepare(row, *group_type)) {
            continue;
        }
        // Parse failures fail only this row, with the detail passed through sanitize_text.
        auto filtered = remove_permission_set_group_members(row.component->text, members_to_keep,
                                                            org_target, org_target);
        if (!filtered) {
            fail_prepared_row(
                record, row,
                app.sanitize_text(fmt::format(
                    "Could not parse the permission set group document: {}", filtered.error())));
            continue;
        }
        // The text is replaced only when a note comes back, so a group that keeps every member
        // stays byte for byte as it was.
        if (auto note = permission_set_group_member_note(*filtered)) {
            record.notes.insert_or_assign(row.key(), std::move(*note));
            replace_text(row, std::move(filtered->text));
        }
    }
    remove_rows_in_key_set(rows, record.failed);
    // Hands back the target's own listing, not members_to_keep, so the later group retry judges
    // members against what the target has.
    preparation.target_permission_sets = std::move(*keep);
    return preparation;
}

AppResult<PreparationRecord>
align_context_definition_release_versions(const App& app, const ComparisonSession& comparison,
                                          std::vector<ComparisonRow>& rows,
                                          const CancelCheck& cancel) {
    PreparationRecord record;
    const std::optional<MetadataType> type = metadata_type_from_id("ContextDefinition");
    // Only an org target is aligned. An empty row list, or one without definitions to prepare,
    // returns an empty record before any file is read.
    if (!type || !comparison.target.is_org() || rows.empty() || !has_row_of_type(rows, *type)) {
        return record;
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    const TargetReleaseVersions versions = read_target_release_versions(comparison, *type);
    const std::optional<std::string> fallback = fallback_release_version(versions);
    for (ComparisonRow& row : rows) {
        if (!is_row_to_prepare(row, *type)) {
            continue;
        }
        std::optional<std::string> target_version;
        // An entry, even one without a version, wins over the fallback. A target copy with no
        // usable version therefore skips the row instead of lowering it to another definition's
        // version.
        if (const auto entry = versions.find(row.name()); entry != versions.end()) {
            target_version = entry->second;
        } else {
            target_version = fallback;
        }
        if (!target_version) {
            continue;
        }
        // There are three outcomes. An error fails the row. An empty value means no rewrite is
        // needed, as for 2.0 against a target 3.0. A value carries the new text and both versions.
        auto aligned = align_release_version_with_target(row.component->text, *target_version);
        if (!aligned) {
            fail_prepared_row(record, row,
                              app.sanitize_text(fmt::format(fmt::runtime(kContextParseFailure),
                                                            aligned.error())));
            continue;
        }
        if (!*aligned) {
            continue;
        }
        record.notes.insert_or_assign(
            row.key(), fmt::format("Release version {} rewritten to the target's {}.",
                                   (*aligned)->from, (*aligned)->to));
        replace_text(row, std::move((*aligned)->text));
    }
    remove_rows_in_key_set(rows, record.failed);
    return record;
}

AppResult<ContextReferencePreparation>
filter_context_definition_references(const App& app, const ComparisonSession& comparison,
                                     std::vector<ComparisonRow>& rows, const CancelCheck& cancel) {
    ContextReferencePreparation preparation;
    PreparationRecord& record = preparation.record;
    const std::optional<MetadataType> type = metadata_type_from_id("ContextDefinition");
    if (!type || !comparison.source.is_org() || !comparison.target.is_org() || rows.empty() ||
        !has_row_of_type(rows, *type)) {
        return preparation;
    }
    // Collects the union of objects referenced by all readable definitions, so one catalogue call
    // per org covers every row. Unreadable definitions fail and are dropped before any call.
    std::set<std::string> objects;
    for (const ComparisonRow& row : rows) {
        if (!is_row_to_prepare(row, *type)) {
            continue;
        }
        auto referenced = merging::list_context_definition_references(row.component->text);
        if (!referenced) {
            fail_prepared_row(record, row,
                              app.sanitize_text(fmt::format(fmt::runtime(kContextParseFailure),
                                                            referenced.error())));
            continue;
        }
        objects.merge(*referenced);
    }
    remove_rows_in_key_set(rows, record.failed);
    // If every definition failed to parse, no catalogue is asked.
    if (!has_row_of_type(rows, *type)) {
        return preparation;
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }

    const auto list_fields = [&](const std::string& username) -> AppResult<ObjectFieldListing> {
        return app.ports().field_catalog(username, objects, cancel);
    };
    auto source_fields = list_fields(comparison.source_username);
    // Starts as an error so the target is asked only after the source answered. The next line then
    // picks the first call that failed, source before target.
    AppResult<ObjectFieldListing> target_fields = std::unexpected(AppError{});
    if (source_fields) {
        target_fields = list_fields(comparison.target_username);
    }
    const AppResult<ObjectFieldListing>& failed = source_fields ? target_fields : source_fields;
    if (!failed) {
        if (failed.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(failed.error());
        }
        fail_rows_to_prepare(record, rows, *type,
                             fmt::format("The org's object fields could not be listed: {}",
                                         preparation_failure_detail(app, failed.error())));
        remove_rows_in_key_set(rows, record.failed);
        return preparation;
    }

    // A reference is cut only when the source org knows it and neither the target nor this
    // deploy brings it: what neither org lists (a name the catalogue does not cover) stays.
    const DeployedObjectsAndFields deployed = collect_deployed_objects_and_fields(rows);
    // queried is what the source lists. available adds what this deploy brings to what the target
    // lists, so a field arriving in the same package is not cut.
    merging::ContextReferenceSet queried{source_fields->fields, source_fields->objects};
    merging::ContextReferenceSet available{target_fields->fields, target_fields->objects};
    available.fields.insert(deployed.fields.begin(), deployed.fields.end());
    available.objects.insert(deployed.objects.begin(), deployed.objects.end());
    ContextDefinitionDeployState state = parse_context_definition_for_deploy(
        rows, *type, queried, available, merging::ContextReferenceSet{},
        app.ports().text_sanitizer);
    for (ComponentOutcomeRow& outcome : state.outcomes) {
        // An outcome is recorded only when its key has not already failed, so each row keeps a
        // single outcome.
        if (record.failed.insert(outcome_key(outcome)).second) {
            record.results.push_back(std::move(outcome));
        }
    }
    // std::map::merge keeps a note already present for a key; the clashing ones stay in
    // state.notes, which is cleared next.
    record.notes.merge(state.notes);
    // The deploy keeps the target's answer in the step's state, for the retry.
    state.outcomes.clear();
    state.notes.clear();
    state.queried_references = std::move(queried);
    state.available_references = std::move(available);
    preparation.context = std::move(state);
    return preparation;
}

} // namespace wrenfold
