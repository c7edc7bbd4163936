/*
 * Runs a comparison between two sides, each either an org or a git repository. run_comparison
 * checks the selection, checks for cancellation, resolves each org alias against the org catalogue
 * and picks one API version. It then moves names the CLI would refuse out of the request and fills
 * a workspace from the source org, the target org, or an empty prepared workspace. Git sides are
 * exported into the workspace projects, and the results go to build_comparison_rows as one
 * RunRowsInput. Once a workspace exists, any failure passes through release_workspace_on_error.
 */
#include "app/comparison/comparison_run.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/comparison/comparison_request.h"
#include "app/comparison/expansion_steps.h"
#include "app/comparison/org_comparison.h"
#include "app/comparison/row_building.h"
#include "domain/component_paths.h"

namespace wrenfold {
namespace {

// Also true for an empty selection, since all_of over an empty range is true.
bool nothing_selected(const ComponentSelection& selection) {
    return std::all_of(selection.begin(), selection.end(),
                       [](const auto& entry) { return entry.second.empty(); });
}

// Checks run in a fixed order and the first failure wins: nothing selected, then ProductBundle or
// ConstraintModel (an Operation error rather than a Validation one), then record kinds, then blank
// names.
AppResult<void> check_run_selection(const ComponentSelection& selection) {
    if (nothing_selected(selection)) {
        return app_failure(ErrorKind::Validation, kRunNothingSelectedText);
    }
    for (const auto& [type, names] : selection) {
        if (type == MetadataType::ProductBundle || type == MetadataType::ConstraintModel) {
            return app_failure(ErrorKind::Operation, kRunRecordTypesText);
        }
    }
    // Record kinds have no metadata descriptor to retrieve, export or compare them by.
    for (const auto& [type, names] : selection) {
        if (type.tag() == MetadataType::Tag::DataRecord) {
            return app_failure(ErrorKind::Validation, kRecordKindsNotMetadataText);
        }
    }
    return check_selected_names(selection);
}

// How the workspace of a run was filled.
struct FilledWorkspace {
    std::shared_ptr<Workspace> workspace;
    ComponentSelection working;
    DependencyWarnings warnings;
    // Set only by the source-side dependency expansion.
    std::optional<DependencyOutcome> accumulated;
    // Filled only by the target-side fill: objects the user selected that the target's catalogue
    // lacks.
    std::set<std::string> missing_target_objects;
    // What the dependencies asked for that the retrieve would refuse, by type.
    ComponentSelection unaskable;
    // What the org sent that the CLI did not write (`RowsInput`).
    AnswerComponents unwritten;
};

// The source org fills the workspace through dependency expansion. Both usernames are the
// source's, no target object filter is given and expression set definitions are left out. An
// expansion error is returned unchanged. missing_target_objects stays empty on this path.
AppResult<FilledWorkspace> fill_from_org_source(const AppPorts& ports,
                                                const ComponentSelection& selection,
                                                const OrgSummary& source,
                                                const std::string& api_version,
                                                const CancelCheck& cancel) {
    ExpansionState state;
    state.working = selection;
    ExpansionInputs inputs;
    inputs.source_username = source.username;
    inputs.target_username = source.username;
    inputs.request_selection = &selection;
    inputs.target_objects = nullptr;
    inputs.with_expression_set_definitions = false;
    inputs.api_version = api_version;
    if (auto expanded = expand_source_dependencies(ports, inputs, state, cancel); !expanded) {
        return std::unexpected(std::move(expanded.error()));
    }
    return FilledWorkspace{state.retrieval->workspace,
                           std::move(state.working),
                           std::move(state.warnings),
                           std::move(state.accumulated),
                           {},
                           std::move(state.unaskable),
                           std::move(state.unwritten)};
}

// Asks the target's object catalogue first, then retrieves the selection restricted to the objects
// found there. Example: selecting Account and Foo__c when the catalogue lists only Account
// retrieves Account and records Foo__c as missing.
AppResult<FilledWorkspace> fill_from_org_target(const AppPorts& ports,
                                                const ComponentSelection& selection,
                                                const OrgSummary& target,
                                                const std::string& api_version,
                                                const CancelCheck& cancel) {
    auto present = target_object_names(ports, selection, target, cancel);
    if (!present) {
        return std::unexpected(std::move(present.error()));
    }
    ManifestRetrievalRequest retrieval;
    retrieval.source_username = target.username;
    retrieval.target_username = target.username;
    retrieval.selection = selection;
    retrieval.object_filter = *present;
    retrieval.side = RetrieveSide::Target;
    retrieval.api_version = api_version;
    auto retrieved = ports.manifest_retrieval(retrieval, cancel);
    if (!retrieved) {
        return std::unexpected(std::move(retrieved.error()));
    }
    FilledWorkspace filled;
    filled.workspace = retrieved->workspace;
    filled.working = selection;
    filled.unwritten = std::move(retrieved->findings.unwritten);
    for (const std::string& name : selected_object_names(selection)) {
        if (!present->contains(name)) {
            filled.missing_target_objects.insert(name);
        }
    }
    return filled;
}

} // namespace

// Exactly one listing entry must carry the alias, compared exactly. Zero matches and duplicate
// matches both give the "no longer available" text with side_word inserted. A match whose username
// or org id is blank fails as unresolved.
AppResult<OrgSummary> resolve_org_identity(const AppPorts& ports, std::string_view alias,
                                           std::string_view side_word, const CancelCheck& cancel) {
    auto orgs = ports.org_catalog(cancel);
    if (!orgs) {
        return std::unexpected(std::move(orgs.error()));
    }
    // Points into *orgs; the entry is copied out on return, before the listing goes away.
    const OrgSummary* match = nullptr;
    std::size_t matches = 0;
    for (const OrgSummary& entry : *orgs) {
        if (entry.alias == alias) {
            match = &entry;
            ++matches;
        }
    }
    if (matches != 1) {
        return app_failure(
            ErrorKind::Validation,
            fmt::format("The selected {} Salesforce alias is no longer available.", side_word));
    }
    if (is_blank_text(match->username) || is_blank_text(match->org_id)) {
        return app_failure(ErrorKind::Validation,
                           "Could not resolve the selected Salesforce org identities.");
    }
    return *match;
}

// A null side offers no version, so a repository side leaves the choice to the other side or to
// the fallback.
std::string comparison_api_version(const OrgSummary* source, const OrgSummary* target) {
    const auto version_of = [](const OrgSummary* side) -> std::optional<std::string> {
        return side != nullptr ? side->instance_api_version : std::nullopt;
    };
    return choose_api_version(version_of(source), version_of(target));
}

// With no object names selected, the catalogue is never called. Otherwise only names that are both
// wanted and listed are kept.
AppResult<std::set<std::string>> target_object_names(const AppPorts& ports,
                                                     const ComponentSelection& selection,
                                                     const OrgSummary& target,
                                                     const CancelCheck& cancel) {
    const std::set<std::string> wanted = selected_object_names(selection);
    if (wanted.empty()) {
        return std::set<std::string>{};
    }
    auto catalogue = ports.object_catalog(target.username, target.alias, cancel);
    if (!catalogue) {
        return std::unexpected(std::move(catalogue.error()));
    }
    std::set<std::string> present;
    for (const ComponentSummary& entry : *catalogue) {
        if (wanted.contains(entry.api_name)) {
            present.insert(entry.api_name);
        }
    }
    return present;
}

// Visits the source and then the target, skips org sides, and checks cancellation before each
// export. Each side writes into its own project's package folder. Failures, unholdable paths and
// bundles from both sides are merged, and warnings are appended source first.
AppResult<RepositoryExportReport>
export_git_sides(const AppPorts& ports, const SideSelection& source, const SideSelection& target,
                 const ComponentSelection& selection, const Workspace& workspace,
                 const CancelCheck& cancel) {
    const std::pair<const SideSelection*, RetrieveSide> sides[] = {{&source, RetrieveSide::Source},
                                                                   {&target, RetrieveSide::Target}};
    RepositoryExportReport report;
    for (const auto& [side, which] : sides) {
        if (!side->is_git()) {
            continue;
        }
        if (auto checked = cancel_check(cancel); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        const std::filesystem::path& project =
            which == RetrieveSide::Source ? workspace.source_project() : workspace.target_project();
        auto written = ports.git_document_writer(side->as_git(), selection,
                                                 project / kPackageFolder, which, cancel);
        if (!written) {
            return std::unexpected(std::move(written.error()));
        }
        report.component_failures.merge(written->component_failures);
        report.unholdable.merge(written->unholdable);
        if (which == RetrieveSide::Target) {
            // Only the target's files decide where a deploy would write.
            report.metadata_api_files = std::move(written->metadata_api_files);
            report.target_repository_paths = std::move(written->repository_paths);
            report.metadata_api_leftovers = std::move(written->metadata_api_leftovers);
        }
        report.bundles_with_unnamed_files.merge(written->bundles_with_unnamed_files);
        report.warnings.insert(report.warnings.end(), written->warnings.begin(),
                               written->warnings.end());
        // Only the source's paths, folder and replacements describe where rows come from.
        if (which == RetrieveSide::Source) {
            report.repository_paths = std::move(written->repository_paths);
            report.executable_paths = std::move(written->executable_paths);
            report.repository_folder = std::move(written->repository_folder);
            report.replacements = std::move(written->replacements);
        }
    }
    return report;
}

AppResult<std::shared_ptr<ComparisonSession>>
run_comparison(const AppPorts& ports, const CompareRequest& request, const CancelCheck& cancel) {
    // Runs before the cancel check, so a cancelled run still reports a bad selection.
    if (auto checked = check_run_selection(request.selection); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (auto checked = cancel_check(cancel); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    std::optional<OrgSummary> source_org;
    std::optional<OrgSummary> target_org;
    // The source is resolved first, so when both aliases fail the source's message is returned.
    if (request.source.is_org()) {
        auto resolved =
            resolve_org_identity(ports, request.source.as_org().alias, "source", cancel);
        if (!resolved) {
            return std::unexpected(std::move(resolved.error()));
        }
        source_org = std::move(*resolved);
    }
    if (request.target.is_org()) {
        auto resolved =
            resolve_org_identity(ports, request.target.as_org().alias, "target", cancel);
        if (!resolved) {
            return std::unexpected(std::move(resolved.error()));
        }
        target_org = std::move(*resolved);
    }
    const std::string api_version = comparison_api_version(source_org ? &*source_org : nullptr,
                                                           target_org ? &*target_org : nullptr);
    // Only the CLI refuses names; between two repositories every selected name is read.
    ComponentSelection requested = request.selection;
    ComponentSelection unaskable;
    // Only taken when an org side exists; names taken here leave `requested`.
    if (source_org || target_org) {
        unaskable = take_unaskable_names(requested);
    }

    // A source org takes priority over a target org. If the taking above emptied `requested`,
    // neither org fills, and an empty prepared workspace is used instead.
    AppResult<FilledWorkspace> filled = [&]() -> AppResult<FilledWorkspace> {
        if (source_org && !requested.empty()) {
            return fill_from_org_source(ports, requested, *source_org, api_version, cancel);
        }
        if (target_org && !requested.empty()) {
            return fill_from_org_target(ports, requested, *target_org, api_version, cancel);
        }
        // Two repositories, or an org side left with nothing to ask for.
        auto prepared = ports.workspace_preparation();
        if (!prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
        // An unfilled workspace carries no warnings, no dependency outcome and no missing objects.
        return FilledWorkspace{*prepared, requested, {}, std::nullopt, {}, {}, {}};
    }();
    if (!filled) {
        return std::unexpected(std::move(filled.error()));
    }
    const std::shared_ptr<Workspace> workspace = filled->workspace;
    if (request.source.is_git()) {
        // A git source gets a standing warning about dependency discovery on that side.
        push_dependency_warning(filled->warnings, std::string(kGitSourceDiscoveryText));
    }
    auto exported = export_git_sides(ports, request.source, request.target, filled->working,
                                     *workspace, cancel);
    if (!exported) {
        return std::unexpected(release_workspace_on_error(workspace, std::move(exported.error())));
    }
    for (std::string& warning : exported->warnings) {
        push_dependency_warning(filled->warnings, std::move(warning));
    }

    RunRowsInput rows;
    // A resolved org replaces the alias-only side, so row building sees its username, org id and
    // version.
    rows.source = source_org ? SideSelection{*source_org} : request.source;
    rows.target = target_org ? SideSelection{*target_org} : request.target;
    rows.working = &filled->working;
    rows.requested = &requested;
    rows.workspace = workspace;
    rows.missing_target_objects = std::move(filled->missing_target_objects);
    // The unwritten components belong to whichever org filled the workspace; when the source is
    // not an org, that can only be the target.
    if (source_org) {
        rows.unwritten_source = std::move(filled->unwritten);
    } else {
        rows.unwritten_target = std::move(filled->unwritten);
    }
    rows.accumulated = std::move(filled->accumulated);
    rows.warnings = std::move(filled->warnings);
    rows.layout_by_elements = request.layout_mode == LayoutMode::Elements;
    rows.api_version = api_version;
    rows.allow_best_effort_on_production = request.allow_best_effort_on_production;
    rows.retry_unexpected_errors_alone = request.retry_unexpected_errors_alone;
    rows.unreadable_components = std::move(exported->component_failures);
    rows.bundles_with_unnamed_files = std::move(exported->bundles_with_unnamed_files);
    rows.source_repository_paths = std::move(exported->repository_paths);
    rows.source_executable_paths = std::move(exported->executable_paths);
    rows.source_repository_folder = std::move(exported->repository_folder);
    rows.target_repository_paths = std::move(exported->target_repository_paths);
    rows.source_replacements = std::move(exported->replacements);
    // A name a side keeps under a path it cannot hold here is named in a note of its own, never
    // as one the source lacks.
    for (const auto& [key, path] : exported->unholdable) {
        if (const auto names = requested.find(key.metadata_type); names != requested.end()) {
            names->second.erase(key.name);
        }
    }
    rows.unholdable = std::move(exported->unholdable);
    rows.target_metadata_api_files = std::move(exported->metadata_api_files);
    rows.target_metadata_api_leftovers = std::move(exported->metadata_api_leftovers);
    rows.unaskable = std::move(unaskable);
    // Names taken from the request are combined with those the dependency expansion found
    // unaskable. merge moves over only names not already present for that type.
    for (auto& [type, names] : filled->unaskable) {
        rows.unaskable[type].merge(names);
    }
    // Row building may also fail; its error then goes through release_workspace_on_error, just as
    // an export failure does.
    auto session = build_comparison_rows(ports, std::move(rows), cancel);
    if (!session) {
        return std::unexpected(release_workspace_on_error(workspace, std::move(session.error())));
    }
    return session;
}

} // namespace wrenfold
