/*
 * Serves the selection screen's manifest requests. import_manifest refuses off the selection
 * screen or without a source; otherwise it starts an ImportManifest operation, shows the loading
 * screen and queues import_manifest_body behind pending cleanups. The body reads and converts the
 * file, copies the known listings under the state lock, lists only the inventory sources still
 * unknown through assemble_manifest_selection, then posts import_manifest_completion. The
 * completion stores the new listings and replaces the selection, unless the source was changed
 * meanwhile. export_manifest stores the screen's current names and writes a package.xml through a
 * temporary file; clear_manifest empties the selection.
 */
#include "workflow/manifest_requests.h"

#include <algorithm>

#include <fmt/format.h>

#include "domain/shared_operations.h"
#include "metadata/package_manifest.h"
#include "platform/system_path.h"
#include "platform/user_file.h"
#include "workflow/imports.h"
#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/operation_runs.h"
#include "workflow/selection_requests.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// One version feeds both the text check and the writer, so a name the check accepts is checked
// against the same manifest format that is written.
constexpr std::string_view kManifestApiVersion = "65.0";

using Listings = std::map<InventorySource, std::vector<ComponentSummary>>;

// A side's identity for comparison: an org's alias, or a git side's endpoint label; the completion
// compares it with the label taken when the body started.
std::string side_label(const SideSelection& side) {
    if (side.is_org()) {
        return side.as_org().alias;
    }
    return endpoint_label(WorkflowEndpoint::git(side.as_git()));
}

// Both branches of the lambda return a snapshot, so finish_operation ends the operation whether
// the import is applied or dropped.
void import_manifest_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                                const std::string& label, ManifestImport imported) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        // An import checked against a source that is no longer chosen is dropped, and the
        // operation ends rather than keeping the loading screen until the user cancels it.
        if (!state.source || side_label(*state.source) != label) {
            return std::optional<SharedSnapshot>(build_snapshot(state));
        }
        // loaded_lists only holds sources that were absent from the body's copy of the state, so
        // these normally add keys; one listed meanwhile would be overwritten by the import's copy.
        for (auto& [key, listing] : imported.loaded_lists) {
            state.component_lists[key] = std::move(listing);
        }
        // An import that listed nothing leaves the flag as it was.
        if (!imported.loaded_lists.empty()) {
            state.selection_incomplete = false;
        }
        // The first selectable type in the accepted map's order becomes the current type; if none
        // is selectable, the current type is kept. In the tests' manifest, CustomField comes out
        // as current.
        for (const auto& [type, names] : imported.accepted) {
            if (type.is_selectable()) {
                state.current_type = type;
                break;
            }
        }
        // Counted before the selection is replaced; e.g. CustomField {Account, Setting__mdt},
        // CustomObject {Account}, CustomMetadataType {Setting__mdt}, ApexClass {Job, Util} gives 2
        // + 1 + 2 = 5, the CustomObject entry skipped.
        ImportResult summary{imported_component_count(imported.accepted),
                             std::move(imported.warnings)};
        // The whole earlier selection is replaced, not merged: a Flow choice made before the
        // import is gone afterwards.
        state.selection = to_name_selection(imported.accepted);
        return std::optional<SharedSnapshot>(
            build_snapshot(state, std::nullopt, std::move(summary)));
    });
}

// Runs on a worker thread. The cancel check is bound to this operation id, so a listing in
// progress can stop when the user cancels.
void import_manifest_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          const std::string& path, const SideSelection& source) {
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    // Read failures (no such file, not a regular file, too large, unparsable) come back as a
    // ManifestError whose text is sanitized before it is shown.
    std::expected<Manifest, ManifestError> manifest =
        read_manifest_file(platform::path_from_text(path));
    if (!manifest) {
        post_import_failure(workflow, operation_id,
                            workflow->app_service().sanitize_text(manifest.error().text()));
        return;
    }
    // The conversion's own warnings (widened field members, unsupported types) start the import's
    // warning list, ahead of listing and member warnings.
    ManifestSelection conversion = manifest_to_selection(*manifest);
    // The listings are copied while the lock is held and the lock is released before any listing
    // runs, so a slow listing never holds the state lock.
    Listings known;
    {
        StateLock state(*workflow);
        known = state->component_lists;
    }
    // Taken from the source captured when the import started; if the user picks another source
    // before the completion runs, the labels differ and nothing is applied.
    const std::string label = side_label(source);
    AppResult<ManifestImport> imported =
        assemble_manifest_selection(*workflow, conversion.selection, conversion.wildcard_types,
                                    std::move(conversion.warnings), known, source, *cancel);
    // A cancelled listing also fails here; the cancellation has already put up its own screen, and
    // the tests show that screen stays.
    if (!imported) {
        post_import_failure(workflow, operation_id,
                            failure_screen_message(*workflow, imported.error()));
        return;
    }
    // The state changes run later through post_completion; the result is moved into the mutable
    // lambda and moved again into the completion, so the listings are not copied.
    post_completion(workflow, operation_id,
                    [workflow, operation_id, label, imported = std::move(*imported)]() mutable {
                        import_manifest_completion(workflow, operation_id, label,
                                                   std::move(imported));
                    });
}

} // namespace

// Every name of every type except CustomObject is counted; an empty selection gives zero.
std::uint64_t imported_component_count(const ComponentSelection& selection) {
    std::uint64_t count = 0;
    for (const auto& [type, names] : selection) {
        if (type != MetadataType::CustomObject) {
            count += names.size();
        }
    }
    return count;
}

AppResult<ManifestImport> assemble_manifest_selection(
    Workflow& workflow, const std::map<MetadataType, std::set<std::string>>& explicit_members,
    const std::set<MetadataType>& wildcard_types, std::vector<std::string> warnings,
    const std::map<InventorySource, std::vector<ComponentSummary>>& known,
    const SideSelection& source, const CancelCheck& cancel) {
    // A type given both as a wildcard and with explicit members is handled once, since the set
    // merges them.
    std::set<MetadataType> types(wildcard_types);
    for (const auto& entry : explicit_members) {
        types.insert(entry.first);
    }
    for (const MetadataType type : types) {
        // Record kinds must be kept out by the caller; check_invariant stops here if one arrives.
        check_invariant(type.tag() != MetadataType::Tag::DataRecord,
                        "a record kind has no manifest members to check");
    }
    ManifestImport result;
    // First pass: at most one listing per inventory source. Types sharing a source, like the
    // object catalogue behind CustomField, CustomObject and CustomMetadataType, cause a single
    // call, and a source already known causes none.
    for (const MetadataType type : types) {
        const InventorySource inventory = type.descriptor().inventory_source;
        if (known.contains(inventory) || result.loaded_lists.contains(inventory)) {
            continue;
        }
        // The first failed listing returns at once and the lists loaded so far are dropped with
        // the result, so a failed import leaves no partial listings for the state.
        AppResult<ComponentListing> listed = guarded_call(
            [&] { return workflow.app_service().list_type_components(source, type, cancel); });
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        // What the listing left out is told with the import's own warnings; a note every
        // listing of the side carries (a package directory it does not read) is told once.
        for (std::string& warning : listed->warnings) {
            // A linear search keeps the first occurrence and the order of arrival; a note that
            // every listing of the side repeats is added only once.
            if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
                warnings.push_back(std::move(warning));
            }
        }
        result.loaded_lists.emplace(inventory, std::move(listed->components));
    }
    // Moved in before the second pass appends member warnings, giving the order: conversion
    // warnings, listing warnings, then skipped members by type.
    result.warnings = std::move(warnings);
    for (const MetadataType type : types) {
        const InventorySource inventory = type.descriptor().inventory_source;
        // The loaded lists are searched first and the copied known lists after; list stays null
        // only if neither holds the source, and then nothing is available for the type.
        const std::vector<ComponentSummary>* list = nullptr;
        if (auto loaded = result.loaded_lists.find(inventory);
            loaded != result.loaded_lists.end()) {
            list = &loaded->second;
        } else if (auto held = known.find(inventory); held != known.end()) {
            list = &held->second;
        }
        std::set<std::string> available;
        if (list != nullptr) {
            for (const ComponentSummary& component : *list) {
                // One listing can serve several types, so accepts_object_name keeps only the names
                // that fit this type.
                if (accepts_object_name(type, component.api_name)) {
                    available.insert(component.api_name);
                }
            }
        }
        std::set<std::string> accepted;
        // A wildcard takes every available name; explicit members are then added to it, and a name
        // given both ways is kept once.
        if (wildcard_types.contains(type)) {
            accepted = available;
        }
        if (auto members = explicit_members.find(type); members != explicit_members.end()) {
            for (const std::string& name : members->second) {
                if (available.contains(name)) {
                    accepted.insert(name);
                } else {
                    // Each unavailable explicit member is skipped with its own warning; e.g.
                    // 'Missing' listed beside '*' for ApexClass still gets one.
                    result.warnings.push_back(fmt::format(
                        "Member '{}' of type {} was not found in the source org and was skipped.",
                        name, type.descriptor().plural_label));
                }
            }
        }
        // Types left with no accepted name are left out of the result.
        if (!accepted.empty()) {
            result.accepted.emplace(type, std::move(accepted));
        }
    }
    // Runs after every type is settled, so the CustomObject entry reflects the final CustomField
    // choices; imported_component_count then skips that entry.
    sync_object_selection_from_fields(result.accepted, MetadataType::CustomField);
    return result;
}

// Returns the new operation's id, or nullopt when nothing was started.
std::optional<std::uint64_t> Workflow::import_manifest(std::string path) {
    const SharedWorkflow workflow = shared_from_this();
    std::optional<SideSelection> source;
    std::vector<OrgSummary> orgs;
    std::optional<SideSelection> target;
    {
        StateLock state(*workflow);
        // Refused without any message after close or when another screen is shown.
        if (state->closed || state->snapshot->kind() != SnapshotKind::Selecting) {
            return std::nullopt;
        }
        // Source, orgs and target are copied here, so the loading screen and the body can use them
        // after the lock is released.
        source = state->source;
        orgs = state->orgs;
        target = state->target;
    }
    if (!source) {
        // Only the missing-source case puts an error on the screen; the import does not start.
        publish_error_message(workflow, "Select a source org or git repository.");
        return std::nullopt;
    }
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::ImportManifest, true, false);
    // A refused start returns before anything is published, so the selection screen stays.
    if (!context) {
        return std::nullopt;
    }
    // The loading screen goes up before the body is queued, so the body's completion or failure is
    // what replaces it.
    publish_snapshot(workflow, make_snapshot(LoadingComponentsScreen{std::move(orgs), *source,
                                                                     std::move(target)}));
    const std::uint64_t id = context->operation_id;
    // The body starts only after pending cleanups; path and source are captured by value because
    // the body runs later on another thread, and kTaskRejectedText is the text for a refused
    // submission.
    start_after_cleanups(
        workflow, std::move(*context), [workflow, id, path = std::move(path), source = *source] {
            submit_operation_body(
                workflow, id,
                [workflow, id, path, source] { import_manifest_body(workflow, id, path, source); },
                kTaskRejectedText);
        });
    return id;
}

std::expected<void, std::string> Workflow::export_manifest(std::string path, NameSet names) {
    const SharedWorkflow workflow = shared_from_this();
    NameSelection selection;
    StateChange change;
    {
        StateLock state(*workflow);
        if (state->closed || state->snapshot->kind() != SnapshotKind::Selecting) {
            return std::unexpected("Manifest export is only available on the selection screen.");
        }
        // The names the screen sends are stored for the current type first, so the file holds what
        // is ticked now, and the screen is republished with them.
        store_current_selection(state->selection, state->current_type, std::move(names));
        selection = state->selection;
        change = publish_selection_screen(*state, std::nullopt);
    }
    // Listeners are told after the lock is released.
    notify_listeners(workflow, std::move(change));
    // Product bundles, constraint models and every record kind are removed from the local copy
    // only; the state's selection keeps them.
    selection.erase(MetadataType::ProductBundle);
    selection.erase(MetadataType::ConstraintModel);
    std::erase_if(selection, [](const auto& entry) {
        return entry.first.tag() == MetadataType::Tag::DataRecord;
    });
    // A selection holding only those kinds counts as empty here.
    if (selection.empty()) {
        return std::unexpected("Select at least one component to export.");
    }
    // A name no manifest can hold is refused before the file system is touched.
    std::optional<ManifestWriteError> refused =
        check_package_manifest_texts(kManifestApiVersion, selection);
    // Refused before the file system is touched, so an earlier file at the path stays as it was.
    if (refused) {
        return std::unexpected(refused->text());
    }
    // Written in pieces through a temporary file and a rename: a failed write never leaves the
    // user's earlier manifest truncated, and a large selection never has its whole manifest text
    // in memory beside it.
    auto written = platform::replace_user_file_in_pieces(
        platform::path_from_text(path), [&](const std::function<bool(std::string_view)>& write) {
            // A piece the writer refuses is kept in refused, and returning false stops the write.
            auto pieces = write_package_manifest_in_pieces(kManifestApiVersion, selection, write);
            if (!pieces) {
                refused = std::move(pieces.error());
                return false;
            }
            return *pieces;
        });
    // Checked before written: a refusal stops the write, which then fails too, and the refusal's
    // text is the one to show.
    if (refused) {
        return std::unexpected(refused->text());
    }
    // Write errors are sanitized before they reach the user, as read errors are on import.
    if (!written) {
        return std::unexpected(fmt::format("Could not write the manifest file: {}",
                                           app_service().sanitize_text(written.error().text())));
    }
    return {};
}

// Every type's names are cleared; like export, the change is published under the lock and
// listeners are told after it is released.
std::expected<void, std::string> Workflow::clear_manifest() {
    const SharedWorkflow workflow = shared_from_this();
    StateChange change;
    {
        StateLock state(*workflow);
        if (state->closed || state->snapshot->kind() != SnapshotKind::Selecting) {
            return std::unexpected(
                "Clearing the selection is only available on the selection screen.");
        }
        // The listings in component_lists are kept; only the chosen names go.
        state->selection.clear();
        change = publish_selection_screen(*state, std::nullopt);
    }
    notify_listeners(workflow, std::move(change));
    return {};
}

} // namespace wrenfold
