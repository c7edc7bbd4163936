/*
 * Runs a Salesforce CLI metadata retrieve for one side of a comparison, either into a freshly
 * prepared workspace or into an existing one. Both entry points share one flow. They filter the
 * selection to retrievable names and check the aliases and names. They then collect the selected
 * objects that the target lacks, pick the manifest selection for the side, write
 * manifest/package.xml, and run `sf project retrieve start` through the gateway on a side worker.
 * The JSON envelope is then checked for status, org failures, an empty output folder and
 * components listed but not written. Failures are RetrieveError variants rendered by text().
 */
#include "metadata/retrieval/retrieve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"
#include "metadata/package_manifest.h"
#include "metadata/retrieval/side_runs.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/private_temp_folder.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Caps how many distinct problems problem_suffix spells out; the rest are only counted.
constexpr std::size_t kShownProblems = 10;

// A failure that carries no cleanup errors, for paths where there is nothing to remove.
std::unexpected<RetrieveFailure> retrieve_failure(RetrieveError error) {
    return std::unexpected(RetrieveFailure{std::move(error), {}});
}

// Record document types are left out of every retrieve by retrievable_selection.
bool is_record_document_type(MetadataType type) {
    return type == MetadataType::ProductBundle || type == MetadataType::ConstraintModel;
}

// Types whose inventory comes from the object catalogue. Their names are object names, filtered
// against the target's existing objects.
bool is_object_catalogue_type(MetadataType type) {
    return type.descriptor().inventory_source.kind == InventorySource::Kind::ObjectCatalogue;
}

// Non-generic types with a developer-name form need a plain API identifier. Every other type is
// checked by its descriptor's retrievable-name rules.
bool name_passes_type_check(MetadataType type, std::string_view name) {
    const TypeDescriptor& descriptor = type.descriptor();
    // A fixed type is asked for by whole names (CustomField by its objects), never dotted ones.
    if (type.tag() != MetadataType::Tag::Generic &&
        descriptor.api_name_form == ApiNameForm::DeveloperName) {
        return is_api_identifier(name);
    }
    return is_retrievable_component_name(descriptor, name);
}

// Checks run in order, and the first failure wins: blank source alias, blank target alias, each
// selected name, then each existing object name. Every refused name, of any type, gets the same
// message.
std::optional<RetrieveError> check_retrieve_request(std::string_view source_alias,
                                                    std::string_view target_alias,
                                                    const ComponentSelection& retrievable,
                                                    const std::set<std::string>& existing_objects) {
    if (is_blank(source_alias)) {
        return RetrieveInvalidRequest{"Source alias must not be blank"};
    }
    if (is_blank(target_alias)) {
        return RetrieveInvalidRequest{"Target alias must not be blank"};
    }
    const auto refused = [](std::string_view name) {
        return RetrieveInvalidRequest{fmt::format("Invalid Salesforce object API name: {}", name)};
    };
    for (const auto& [type, names] : retrievable) {
        for (const std::string& name : names) {
            if (!name_passes_type_check(type, name)) {
                return refused(name);
            }
        }
    }
    for (const std::string& object : existing_objects) {
        if (!is_api_identifier(object)) {
            return refused(object);
        }
    }
    return std::nullopt;
}

// True when any type has at least one name. A selection of types with empty name sets counts as
// empty.
bool holds_any_name(const ComponentSelection& selection) {
    for (const auto& [type, names] : selection) {
        if (!names.empty()) {
            return true;
        }
    }
    return false;
}

// Collects the names of object-catalogue types across the selection into one sorted set.
std::set<std::string> selected_objects(const ComponentSelection& retrievable) {
    std::set<std::string> objects;
    for (const auto& [type, names] : retrievable) {
        if (is_object_catalogue_type(type)) {
            objects.insert(names.begin(), names.end());
        }
    }
    return objects;
}

// Selected objects that are missing from the target's existing objects. For example, selected
// {Account, Invoice__c} with existing {Account} gives {Invoice__c}.
std::set<std::string> unrequested_objects_of(const ComponentSelection& retrievable,
                                             const std::set<std::string>& existing_objects) {
    std::set<std::string> unrequested;
    for (const std::string& object : selected_objects(retrievable)) {
        if (!existing_objects.contains(object)) {
            unrequested.insert(object);
        }
    }
    return unrequested;
}

// Keeps only names that earlier retrievals of the same type lack, and drops types with nothing
// missing. For example, CustomObject {A, B} with {A} retrieved gives CustomObject {B}.
ComponentSelection source_increment_selection(const ComponentSelection& retrieved,
                                              const ComponentSelection& selection) {
    ComponentSelection increment;
    for (const auto& [type, names] : selection) {
        const auto done = retrieved.find(type);
        std::set<std::string> missing;
        for (const std::string& name : names) {
            if (done == retrieved.end() || !done->second.contains(name)) {
                missing.insert(name);
            }
        }
        if (!missing.empty()) {
            increment.emplace(type, std::move(missing));
        }
    }
    return increment;
}

// Object-catalogue names are kept only when the target already has that object. Names of other
// types are all kept, and types left empty are dropped.
ComponentSelection target_manifest_selection(const ComponentSelection& selection,
                                             const std::set<std::string>& existing_objects) {
    ComponentSelection kept;
    for (const auto& [type, names] : selection) {
        std::set<std::string> requested;
        const bool filtered = is_object_catalogue_type(type);
        for (const std::string& name : names) {
            if (!filtered || existing_objects.contains(name)) {
                requested.insert(name);
            }
        }
        if (!requested.empty()) {
            kept.emplace(type, std::move(requested));
        }
    }
    return kept;
}

// The source side asks only for what is not yet retrieved. The target side asks only for what it
// can hold.
ComponentSelection manifest_selection(RetrieveSide side, const ComponentSelection& retrieved,
                                      const ComponentSelection& selection,
                                      const std::set<std::string>& existing_objects) {
    return side == RetrieveSide::Source ? source_increment_selection(retrieved, selection)
                                        : target_manifest_selection(selection, existing_objects);
}

// The manifest sits at manifest/package.xml under the project, as a normalized absolute path.
fs::path manifest_path_of(const fs::path& project) {
    return normalize_absolute_path(project / "manifest" / "package.xml");
}

// Writes the package manifest for the selection. A manifest that cannot be produced maps to
// invalid_argument under the same workspace error as a failed write.
std::expected<void, WorkspaceError> write_retrieve_manifest(const fs::path& project,
                                                            std::string_view api_version,
                                                            const ComponentSelection& selection) {
    const auto failed = [](std::error_code error) {
        return std::unexpected(
            WorkspaceError(WorkspaceIo{"Could not write retrieve manifest", error}));
    };
    // A name XML cannot carry never reaches the file (the name checks leave few such names).
    const auto text = write_package_manifest(api_version, selection);
    if (!text) {
        return failed(std::make_error_code(std::errc::invalid_argument));
    }
    const fs::path path = manifest_path_of(project);
    // The manifest folder is created first, since write_private_file writes only the file.
    if (auto created = platform::create_folders(path.parent_path()); !created) {
        return failed(created.error().to_error_code());
    }
    if (auto written = platform::write_private_file(path, *text); !written) {
        return failed(written.error());
    }
    return {};
}

// The top-level "status" when it is an integer that fits 64 signed bits.
std::optional<std::int64_t> retrieve_status(const CliEnvelope& envelope) {
    // Only an object envelope can hold a top-level status.
    if (!envelope.is_object()) {
        return std::nullopt;
    }
    const auto found = envelope.find("status");
    if (found == envelope.end()) {
        return std::nullopt;
    }
    // An unsigned value above INT64_MAX, such as 2^63, cannot be returned as signed and counts as
    // missing.
    if (found->is_number_integer()) {
        if (found->is_number_unsigned() &&
            found->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return found->get<std::int64_t>();
    }
    // A float counts only when it is finite and whole, and lies in [-2^63, 2^63). For example, 0.0
    // gives 0, while 1.5 and NaN give none.
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // A float that holds an integer counts; 2^63 itself does not fit.
        if (std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
            value < 9223372036854775808.0) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

// Gathers result.messages, given either as an array or as one object. Only non-empty string
// "problem" fields are taken, each with JSON secrets redacted. Any other shape gives an empty
// list.
std::vector<std::string> collect_problem_texts(const CliEnvelope& envelope) {
    std::vector<std::string> problems;
    if (!envelope.is_object()) {
        return problems;
    }
    const auto result = envelope.find("result");
    if (result == envelope.end() || !result->is_object()) {
        return problems;
    }
    const auto messages = result->find("messages");
    if (messages == result->end()) {
        return problems;
    }
    const auto take = [&](const CliEnvelope& item) {
        if (!item.is_object()) {
            return;
        }
        const auto problem = item.find("problem");
        if (problem != item.end() && problem->is_string() &&
            !problem->get_ref<const std::string&>().empty()) {
            problems.push_back(redact_json_secrets(problem->get_ref<const std::string&>()));
        }
    };
    if (messages->is_array()) {
        for (const CliEnvelope& item : *messages) {
            take(item);
        }
    } else if (messages->is_object()) {
        take(*messages);
    }
    return problems;
}

// A plain folder (not a link) with at least one entry.
bool folder_has_entry(const fs::path& folder) {
    // A folder that cannot be opened, or whose listing fails, counts as having no entry.
    auto handle = platform::FolderHandle::open(folder);
    if (!handle) {
        return false;
    }
    auto entries = handle->list();
    return entries && !entries->empty();
}

// Runs the CLI retrieve and turns its answer into an error or none. A missing status on a clean
// exit means a malformed answer. A missing status otherwise, or a non-zero status, exit code or
// timeout, means a failed retrieve. `unwritten` is filled only once the org reports no failure.
std::optional<RetrieveError> run_retrieve(const CliGateway& gateway, std::string_view alias,
                                          const fs::path& project,
                                          std::chrono::nanoseconds time_limit,
                                          const CancelCheck& cancel, bool source_side,
                                          AnswerComponents& unwritten) {
    // The manifest path is passed as UTF-8 text, converted lossily, since the CLI arguments are
    // strings.
    const std::string manifest = to_utf8_lossy(platform::path_text(manifest_path_of(project)));
    const std::string arguments[] = {"project",          "retrieve", "start",
                                     "--manifest",       manifest,   "--target-org",
                                     std::string(alias), "--json"};
    // Gateway failures, where the command could not run or complete, are mapped by
    // retrieve_error_of_cli_failure.
    auto answer = gateway.run_sf_command(arguments, project, time_limit, cancel);
    if (!answer) {
        return retrieve_error_of_cli_failure(alias, answer.error());
    }
    const CliOutput& output = *answer;
    const std::optional<std::int64_t> status = retrieve_status(output.envelope);
    if (!status) {
        if (output.exit_code == 0 && !output.timed_out) {
            return RetrieveInvalidResponse{std::string(alias),
                                           "top-level integer status is missing"};
        }
        return RetrieveFailed{std::string(alias), output.exit_code,   std::nullopt,
                              output.timed_out,   output.stdout_text, output.stderr_text,
                              std::nullopt};
    }
    if (*status != 0 || output.exit_code != 0 || output.timed_out) {
        return RetrieveFailed{std::string(alias), output.exit_code,   status,      output.timed_out,
                              output.stdout_text, output.stderr_text, std::nullopt};
    }
    // An org-reported failure is checked only after the status and exit checks pass.
    if (auto failed = org_retrieve_failure(output.envelope, alias, source_side)) {
        return failed;
    }
    // Filled before the side check, so the target side reports unwritten components as well.
    unwritten = unwritten_components(output.envelope);
    if (!source_side) {
        // The target may lack every component: an empty result is normal there.
        return std::nullopt;
    }
    // The source side must produce output: an empty or missing package folder is an error,
    // together with whatever problems the org reported.
    const fs::path output_folder = normalize_absolute_path(project / kPackageFolder);
    if (!folder_has_entry(output_folder)) {
        return RetrieveNoMetadataOutput{std::string(alias), output_folder,
                                        collect_problem_texts(output.envelope)};
    }
    return std::nullopt;
}

std::optional<RetrieveError> run_side(const RetrieveSettings& settings, RetrieveSide side,
                                      std::string_view source_alias, std::string_view target_alias,
                                      const Workspace& workspace, const CancelCheck& cancel,
                                      AnswerComponents& unwritten) {
    // Each side worker writes into the shared `unwritten` by reference. `alias` and `project` are
    // captured by value, but `alias` is a view whose text must outlive the worker run.
    const auto work = [&](std::string_view alias, const fs::path& project, bool source_side) {
        return SideWork{
            std::string(alias), [&, alias, project, source_side](const CancelCheck& side_cancel) {
                return run_retrieve(*settings.gateway, alias, project, settings.time_limit,
                                    side_cancel, source_side, unwritten);
            }};
    };
    std::optional<SideWork> source;
    std::optional<SideWork> target;
    // Only the requested side gets work. The other optional stays empty and is passed to
    // run_both_sides that way.
    if (side == RetrieveSide::Source) {
        source = work(source_alias, workspace.source_project(), true);
    } else {
        target = work(target_alias, workspace.target_project(), false);
    }
    return run_both_sides(source, target, cancel, "metadata retrieve worker panicked");
}

// Steps shared by both operations: the selection, the request checks and the cancel check.
std::optional<RetrieveError>
check_before_start(std::string_view source_alias, std::string_view target_alias,
                   const ComponentSelection& selection, const ComponentSelection& retrievable,
                   const std::set<std::string>& existing_objects, const CancelCheck& cancel) {
    // This tests the whole selection, not the retrievable part. A selection of only standard
    // profile names therefore passes here and yields an empty manifest later.
    if (!holds_any_name(selection)) {
        return RetrieveInvalidRequest{"At least one source object must be selected"};
    }
    if (auto refused =
            check_retrieve_request(source_alias, target_alias, retrievable, existing_objects)) {
        return refused;
    }
    // Cancellation is checked only after validation, so an invalid request is reported even when
    // already cancelled.
    if (cancel.is_cancelled()) {
        return RetrieveCancelled{};
    }
    return std::nullopt;
}

// Chooses the project folder of the side being retrieved.
const fs::path& project_of(const Workspace& workspace, RetrieveSide side) {
    return side == RetrieveSide::Source ? workspace.source_project() : workspace.target_project();
}

} // namespace

// Renders each variant as one user-facing line by visiting the stored value.
std::string RetrieveError::text() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, RetrieveCancelled>) {
                return "Salesforce metadata retrieve was cancelled";
            } else if constexpr (std::is_same_v<E, RetrieveFailed>) {
                // The CLI status is printed as "Some(n)" when present and "None" when missing.
                return fmt::format("Salesforce metadata retrieve failed for alias '{}' (exit code "
                                   "{}, CLI status {}, timed out: {})",
                                   e.alias, e.exit_code,
                                   e.cli_status ? fmt::format("Some({})", *e.cli_status)
                                                : std::string("None"),
                                   e.timed_out ? "true" : "false");
            } else if constexpr (std::is_same_v<E, RetrieveInvalidResponse>) {
                return fmt::format("Invalid Salesforce retrieve response for alias '{}': {}",
                                   e.alias, e.detail);
            } else if constexpr (std::is_same_v<E, RetrieveNoMetadataOutput>) {
                return fmt::format(
                    "Salesforce metadata retrieve for alias '{}' produced no metadata output{}",
                    e.alias, problem_suffix(e.problems));
            } else if constexpr (std::is_same_v<E, RetrieveWorkspacePreparation>) {
                // The folder and the reason: the user can act on neither without them.
                return fmt::format(
                    "Could not prepare the temporary Salesforce metadata workspace: {}",
                    e.error.text());
            } else if constexpr (std::is_same_v<E, RetrieveRun>) {
                return fmt::format("Could not run Salesforce metadata retrieve for alias '{}'",
                                   e.alias);
            } else if constexpr (std::is_same_v<E, RetrieveInvalidPermissionMetadata>) {
                return fmt::format(
                    "Invalid Salesforce permission metadata for alias '{}', component {} '{}': {}",
                    e.alias, debug_text(e.kind), e.component, e.detail);
            } else if constexpr (std::is_same_v<E, RetrieveOrgFailed>) {
                return fmt::format("Salesforce metadata retrieve failed in the {} org '{}': {}",
                                   e.side, e.alias, e.message);
            } else {
                // Every remaining variant carries its own ready message.
                return e.message;
            }
        },
        value_);
}

// Removes duplicate problems, keeping the first-seen order, and lists at most kShownProblems of
// them. For example, 12 distinct problems show the first 10 followed by " (and 2 more)", and no
// problems give an empty suffix. The views point into `problems`, which outlives them within this
// call.
std::string problem_suffix(const std::vector<std::string>& problems) {
    std::vector<std::string_view> distinct;
    std::unordered_set<std::string_view> seen;
    for (const std::string& problem : problems) {
        if (seen.insert(problem).second) {
            distinct.push_back(problem);
        }
    }
    if (distinct.empty()) {
        return {};
    }
    std::string text = "; Salesforce reported: ";
    for (std::size_t i = 0; i < distinct.size() && i < kShownProblems; ++i) {
        if (i > 0) {
            text += "; ";
        }
        text += distinct[i];
    }
    if (distinct.size() > kShownProblems) {
        text += fmt::format(" (and {} more)", distinct.size() - kShownProblems);
    }
    return text;
}

// Drops record document types entirely and standard profile names from every type. Types left with
// no names are removed, so an empty result means nothing is left to retrieve.
ComponentSelection retrievable_selection(const ComponentSelection& selection) {
    ComponentSelection kept;
    for (const auto& [type, names] : selection) {
        if (is_record_document_type(type)) {
            continue;
        }
        std::set<std::string> left;
        for (const std::string& name : names) {
            if (!is_standard_profile_name(name)) {
                left.insert(name);
            }
        }
        if (!left.empty()) {
            kept.emplace(type, std::move(left));
        }
    }
    return kept;
}

// Record kinds and standard profile names are never refused, because both are filtered out before
// retrieving rather than rejected.
bool retrieve_refuses_name(MetadataType type, std::string_view name) {
    // A record kind is never retrieved as metadata: it has no descriptor to check a name by.
    if (type.tag() == MetadataType::Tag::DataRecord || is_record_document_type(type)) {
        return false;
    }
    return !is_standard_profile_name(name) && !name_passes_type_check(type, name);
}

// True when the side's manifest selection would be empty, so no CLI run would take place.
bool retrieve_scope_is_empty(const ComponentSelection& retrieved_selection,
                             const ComponentSelection& selection,
                             const std::set<std::string>& existing_objects, RetrieveSide side) {
    return manifest_selection(side, retrieved_selection, selection, existing_objects).empty();
}

// Prepares a new workspace, then writes the manifest and runs the retrieve in it. Any failure
// after preparation removes the workspace, and a failed removal is added to cleanup_errors.
std::expected<RetrievedWorkspace, RetrieveFailure>
retrieve_into_new_workspace(const RetrieveSettings& settings, std::string_view source_alias,
                            std::string_view target_alias, const ComponentSelection& selection,
                            const std::set<std::string>& existing_objects, RetrieveSide side,
                            const CancelCheck& cancel) {
    const ComponentSelection retrievable = retrievable_selection(selection);
    if (auto refused = check_before_start(source_alias, target_alias, selection, retrievable,
                                          existing_objects, cancel)) {
        return retrieve_failure(std::move(*refused));
    }
    // Computed before the workspace exists, so it is returned even when nothing is run.
    std::set<std::string> unrequested = unrequested_objects_of(retrievable, existing_objects);
    auto prepared = prepare_workspace(settings.workspace_settings, settings.api_version);
    if (!prepared) {
        return retrieve_failure(RetrieveWorkspacePreparation{std::move(prepared.error())});
    }
    // Held shared, so the returned RetrievedWorkspace keeps the workspace alive after this call.
    std::shared_ptr<Workspace> workspace = std::move(*prepared);

    // Removal is tried before the error is returned. The original error stays first, and the
    // removal failure is added beside it.
    const auto fail_and_remove = [&](RetrieveError error) {
        RetrieveFailure out{std::move(error), {}};
        if (auto removed = workspace->remove(); !removed) {
            out.cleanup_errors.push_back(std::move(removed.error()));
        }
        return std::unexpected(std::move(out));
    };

    // The source side always gets a manifest (with no types when nothing is left to ask for);
    // the target side only when it asks for something.
    const ComponentSelection manifest =
        side == RetrieveSide::Source ? retrievable
                                     : target_manifest_selection(retrievable, existing_objects);
    // The new workspace holds nothing yet, so the source side uses the whole retrievable selection
    // rather than an increment.
    const fs::path& project = project_of(*workspace, side);
    if (side == RetrieveSide::Source || !manifest.empty()) {
        if (auto written = write_retrieve_manifest(project, settings.api_version, manifest);
            !written) {
            return fail_and_remove(RetrieveWorkspacePreparation{std::move(written.error())});
        }
    }
    AnswerComponents unwritten;
    // An empty manifest skips the CLI run, and the findings then carry only the unrequested
    // objects.
    if (!manifest.empty()) {
        if (auto failed = run_side(settings, side, source_alias, target_alias, *workspace, cancel,
                                   unwritten)) {
            return fail_and_remove(std::move(*failed));
        }
    }
    return RetrievedWorkspace{std::move(workspace),
                              RetrieveFindings{std::move(unrequested), std::move(unwritten)}};
}

// Retrieves into a workspace that already exists. Unlike the new-workspace path, a failure here
// leaves the workspace in place.
std::expected<RetrieveFindings, RetrieveFailure> retrieve_into_workspace(
    const RetrieveSettings& settings, std::string_view source_alias, std::string_view target_alias,
    const Workspace& workspace, const ComponentSelection& retrieved_selection,
    const ComponentSelection& selection, const std::set<std::string>& existing_objects,
    RetrieveSide side, const CancelCheck& cancel) {
    const ComponentSelection retrievable = retrievable_selection(selection);
    if (auto refused = check_before_start(source_alias, target_alias, selection, retrievable,
                                          existing_objects, cancel)) {
        return retrieve_failure(std::move(*refused));
    }
    std::set<std::string> unrequested = unrequested_objects_of(retrievable, existing_objects);
    // The source side asks only for names not in retrieved_selection. The target side filters
    // object names against existing_objects.
    const ComponentSelection manifest =
        manifest_selection(side, retrieved_selection, retrievable, existing_objects);
    // Nothing to ask for means no manifest is written and the CLI is not run.
    if (manifest.empty()) {
        return RetrieveFindings{std::move(unrequested), {}};
    }
    if (auto written =
            write_retrieve_manifest(project_of(workspace, side), settings.api_version, manifest);
        !written) {
        return retrieve_failure(RetrieveWorkspacePreparation{std::move(written.error())});
    }
    AnswerComponents unwritten;
    if (auto failed =
            run_side(settings, side, source_alias, target_alias, workspace, cancel, unwritten)) {
        return retrieve_failure(std::move(*failed));
    }
    return RetrieveFindings{std::move(unrequested), std::move(unwritten)};
}

// Needs both result.fileProperties and result.files as arrays, and returns nothing otherwise.
// Entries with a missing or blank type or fullName, or the Package entry itself, are skipped. The
// remaining components are matched against the written file list by components_left_out.
AnswerComponents unwritten_components(const CliEnvelope& envelope) {
    const auto list = [&](std::string_view name) -> const CliEnvelope* {
        if (!envelope.is_object()) {
            return nullptr;
        }
        const auto result = envelope.find("result");
        if (result == envelope.end() || !result->is_object()) {
            return nullptr;
        }
        const auto found = result->find(name);
        return found == result->end() || !found->is_array() ? nullptr : &*found;
    };
    const CliEnvelope* sent = list("fileProperties");
    const CliEnvelope* files = list("files");
    if (sent == nullptr || files == nullptr) {
        return {};
    }
    AnswerComponents components;
    for (const CliEnvelope& entry : *sent) {
        const auto type = entry.is_object() ? entry.find("type") : entry.end();
        const auto name = entry.is_object() ? entry.find("fullName") : entry.end();
        if (type == entry.end() || name == entry.end() || !type->is_string() ||
            !name->is_string() || is_blank(type->get_ref<const std::string&>()) ||
            is_blank(name->get_ref<const std::string&>()) ||
            type->get_ref<const std::string&>() == "Package") {
            continue;
        }
        std::string full_name = name->get<std::string>();
        // For bundle types, the name is cut at the first slash: "myBundle/file.js" becomes
        // "myBundle". With no slash, find gives npos and min keeps the whole name.
        if (component_file_paths(type->get_ref<const std::string&>(), full_name).bundle_folder) {
            full_name.resize(std::min(full_name.size(), full_name.find('/')));
        }
        components.emplace(type->get<std::string>(), std::move(full_name));
    }
    const auto& file_array = files->get_ref<const CliEnvelope::array_t&>();
    const std::vector<AnswerJson> written =
        file_list_entries(std::span<const AnswerJson>(file_array.data(), file_array.size()));
    auto left_out = components_left_out(written, components);
    // When components_left_out gives no answer, every listed component is returned as unwritten.
    return left_out ? std::move(*left_out) : components;
}

} // namespace wrenfold
