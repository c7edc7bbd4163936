/*
 * Deploys the selected compared components as one package, either as a commit to a git branch or
 * to an org, and reports an outcome row per component. Selections a package cannot carry are
 * refused first, then reviewed org aliases are rechecked. Rows then pass through layout-element
 * preparation and tracking-only preparation, and the failures of both are collected. One of three
 * paths follows: a git commit, an org deploy that carries the permissions inside the package, or
 * an org package followed by a separate permission synchronization. Merged layout outcomes are
 * then split back into per-element rows, and preparation failures are appended.
 */
#include "app/deploy/package_step.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/deploy/reviewed_org_recheck.h"
#include "deployment/mode_rules.h"
#include "domain/name_checks.h"
#include "domain/shared_operations.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

// Wraps a message as an error of the Validation kind, the kind every refusal in
// check_package_selection returns.
AppError validation_error(std::string text) {
    return make_app_error(ErrorKind::Validation, std::move(text));
}

// A DataRecord key is labelled by its name alone; any other key is prefixed with its type's API
// name and a space.
std::string component_label(const ComponentKey& key) {
    if (key.metadata_type.tag() == MetadataType::Tag::DataRecord) {
        return key.name;
    }
    return fmt::format("{} {}", key.metadata_type.descriptor().api_type_name, key.name);
}

// The selections a package cannot carry, refused before anything is asked of a port: the
// single-package deploy and the git writer take them as programming faults.
std::optional<AppError> check_package_selection(const ComparisonSession& comparison,
                                                std::span<const ComparisonRow> permission_rows,
                                                std::span<const ComparisonRow> package_rows,
                                                std::span<const PermissionSubject> unchanged,
                                                FlsMode fls_mode, DeployMode mode) {
    // An org target with no captured user name is refused before any row is examined, since no
    // deploy request could name a user.
    if (comparison.target.is_org() && is_blank(comparison.target_username)) {
        return validation_error("The target org's user name was not captured by the comparison, "
                                "so nothing can be deployed to it. Run Compare Fields again.");
    }
    std::set<ComponentKey> keys;
    std::set<std::string> element_layouts;
    for (const ComparisonRow& row : package_rows) {
        // insert reports false when the key is already in the set, so the second occurrence of a
        // component stops the deploy.
        if (!keys.insert(row.key()).second) {
            return validation_error(fmt::format(
                "{} is selected twice for this deploy; select it once and deploy again.",
                component_label(row.key())));
        }
        if (row.metadata_type() == MetadataType::Layout) {
            // A layout row whose name splits as an element name records its parent layout; a name
            // that does not split is a whole layout and only enters keys.
            if (auto element = split_layout_element_name(row.name())) {
                element_layouts.insert(std::move(element->layout_name));
            }
        }
    }
    // This check runs after the loop, so a whole layout is caught against its elements whatever
    // order the rows came in.
    for (const std::string& layout : element_layouts) {
        if (keys.contains(ComponentKey{MetadataType::Layout, layout})) {
            return validation_error(fmt::format(
                "Layout {} is selected both whole and by single elements; select one or the "
                "other and deploy again.",
                layout));
        }
    }
    // With FlsMode::None no permissions travel, so the permission rows are not examined and their
    // duplicates are not refused.
    if (fls_mode == FlsMode::None) {
        return std::nullopt;
    }
    if (auto twice = find_duplicate_permission_subject(permission_rows)) {
        return validation_error(fmt::format(
            "The permissions of {} are selected twice for this deploy; select them once and "
            "deploy again.",
            *twice));
    }
    // This applies only to an org deploy that keeps partial success: every unchanged field subject
    // must also appear as a field subject among the permission rows. Those unchanged subjects are
    // later handed to the permission synchronization.
    if (comparison.target.is_org() && keeps_partial_success(mode)) {
        std::set<PermissionSubject> fields;
        for (const ComparisonRow& row : permission_rows) {
            if (auto subject = permission_subject_of_component(row);
                subject && subject->kind == PermissionSubjectKind::Field) {
                fields.insert(std::move(*subject));
            }
        }
        for (const PermissionSubject& subject : unchanged) {
            if (subject.kind == PermissionSubjectKind::Field && !fields.contains(subject)) {
                return validation_error(
                    fmt::format("The field {} has no source definition in this comparison, so its "
                                "permissions cannot be transferred. Run Compare Fields again.",
                                permission_subject_key(subject)));
            }
        }
    }
    return std::nullopt;
}

// Passes every outcome message through the app's text sanitizer port.
void sanitize_messages(const App& app, std::vector<ComponentOutcomeRow>& outcomes) {
    sanitize_result_messages(app.ports().text_sanitizer, outcomes);
}

} // namespace

// Replaces each Layout outcome found in the merged map with one outcome per merged element, each
// keeping the layout's message and status but taking the element's own key and change. An empty
// map returns the input unchanged, and any other row passes through. For example, a layout merged
// from three elements becomes three rows, so the result can grow past the reserved size.
std::vector<ComponentOutcomeRow> fan_out_merged_layouts(std::vector<ComponentOutcomeRow> outcomes,
                                                        const MergedLayoutMap& merged_layouts) {
    if (merged_layouts.empty()) {
        return outcomes;
    }
    std::vector<ComponentOutcomeRow> fanned;
    fanned.reserve(outcomes.size());
    for (ComponentOutcomeRow& outcome : outcomes) {
        const auto merged = outcome.metadata_type == MetadataType::Layout
                                ? merged_layouts.find(outcome_key(outcome))
                                : merged_layouts.end();
        if (merged == merged_layouts.end()) {
            fanned.push_back(std::move(outcome));
            continue;
        }
        for (const LayoutElementKey& element : merged->second) {
            fanned.push_back(
                make_outcome(element.key, outcome.message, element.change, outcome.status));
        }
    }
    return fanned;
}

AppResult<PackageStepResult>
deploy_metadata_package(const App& app, const ComparisonSession& comparison,
                        std::span<const ComparisonRow> permission_rows,
                        std::span<const ComparisonRow> package_rows,
                        std::span<const PermissionSubject> unchanged_subjects, FlsMode fls_mode,
                        const SelectedContainers& containers, DeployMode mode,
                        const SelectedTests& tests, const CancelCheck& cancel) {
    // Local checks run before any port is asked for anything.
    if (auto refused = check_package_selection(comparison, permission_rows, package_rows,
                                               unchanged_subjects, fls_mode, mode)) {
        return std::unexpected(std::move(*refused));
    }
    // The alias recheck may consult the org catalog; its error is returned unchanged.
    if (auto rechecked = recheck_reviewed_org_aliases(app.ports().org_catalog, comparison, cancel);
        !rechecked) {
        return std::unexpected(std::move(rechecked.error()));
    }
    const bool org_target = comparison.target.is_org();
    // Only an org deploy that must succeed whole stops at a preparation failure.
    const bool abort_on_failure = org_target && !keeps_partial_success(mode);
    // Builds the error that aborts an all-or-nothing org deploy from the first failure's message,
    // run through the sanitizer.
    const auto not_deployed = [&](const ComponentOutcomeRow& failure) {
        return make_app_error(
            ErrorKind::Operation,
            app.sanitize_text(fmt::format("The package was not deployed: {}", failure.message)));
    };

    // Layout elements are prepared first, and their output rows feed the tracking-only step, so
    // the two calls cannot be swapped.
    auto layouts = prepare_layout_element_rows(
        app, comparison, std::vector<ComparisonRow>(package_rows.begin(), package_rows.end()),
        cancel);
    if (!layouts) {
        return std::unexpected(std::move(layouts.error()));
    }
    // Only the first preparation failure is reported when aborting; the rest are dropped.
    if (abort_on_failure && !layouts->failures.empty()) {
        return std::unexpected(not_deployed(layouts->failures.front()));
    }
    auto fields = prepare_tracking_only_rows(app, comparison, std::move(layouts->rows), cancel);
    if (!fields) {
        return std::unexpected(std::move(fields.error()));
    }
    if (abort_on_failure && !fields->failures.empty()) {
        return std::unexpected(not_deployed(fields->failures.front()));
    }

    // When abort_on_failure holds, both failure lists are empty at this point, because any failure
    // has already returned.
    std::vector<ComponentOutcomeRow> failures = std::move(layouts->failures);
    failures.insert(failures.end(), std::make_move_iterator(fields->failures.begin()),
                    std::make_move_iterator(fields->failures.end()));
    FailedKeySet failed_keys;
    for (const ComponentOutcomeRow& failure : failures) {
        failed_keys.insert(outcome_key(failure));
    }
    std::vector<ComparisonRow> transfer_rows(permission_rows.begin(), permission_rows.end());
    // Components that failed preparation are removed from the permission transfer, so no
    // permissions are sent for something that is not deployed.
    remove_rows_in_key_set(transfer_rows, failed_keys);

    // The prepared rows and merged-layout map are kept in the result; the map is needed for the
    // fan-out at the end.
    PackageStepResult result;
    result.prepared.rows = std::move(fields->rows);
    result.prepared.merged_layouts = std::move(layouts->merged_layouts);
    PackageStepOutcome& outcome = result.outcome;

    if (!org_target) {
        RepositoryPermissionDocuments documents;
        // Without FLS, documents stays default-constructed, and the request is given its empty
        // documents and created lists.
        if (fls_mode != FlsMode::None) {
            auto merged = merge_repository_permissions(app, comparison, transfer_rows, fls_mode,
                                                       containers, cancel);
            if (!merged) {
                return std::unexpected(std::move(merged.error()));
            }
            documents = std::move(*merged);
        }
        // Only a component new to the branch is placed by where the source keeps it.
        std::map<ComponentKey, std::string> source_roots;
        for (const ComparisonRow& row : result.prepared.rows) {
            // Rows that are not additions are skipped, as the comment above says; an added row
            // with no entry in comparison.source_roots also gets no root.
            if (row.change != RowChange::Add) {
                continue;
            }
            if (const auto root = comparison.source_roots.find(row.key());
                root != comparison.source_roots.end()) {
                source_roots.emplace(root->first, root->second);
            }
        }
        // A file of any row may be new to the branch (a bundle's new file, a sidecar it lacks).
        std::map<ComponentKey, std::set<std::string>> executable_files;
        // Every prepared row is looked up here, whatever its change, unlike the source roots
        // above.
        for (const ComparisonRow& row : result.prepared.rows) {
            if (const auto files = comparison.executable_files.find(row.key());
                files != comparison.executable_files.end()) {
                executable_files.emplace(files->first, files->second);
            }
        }
        auto committed = app.ports().git_deploy(
            GitDeployRequest{comparison.target.as_git(), result.prepared.rows,
                             std::move(documents.documents), session_source_label(comparison),
                             std::move(documents.created), comparison.source.is_git(),
                             std::move(source_roots), std::move(executable_files)},
            cancel);
        if (!committed) {
            return std::unexpected(std::move(committed.error()));
        }
        outcome.rows = std::move(committed->outcomes);
        sanitize_messages(app, outcome.rows);
        // A remote branch never moves: the commit is on the local branch made on it.
        RepositoryEndpoint moved = comparison.target.as_git();
        // An empty branch from the git port means the commit is on the target branch as named.
        if (!committed->branch.empty()) {
            moved.branch.name = committed->branch;
        }
        outcome.leading_notes.push_back(app.sanitize_text(
            fmt::format("Committed to {} as {}.", endpoint_label(WorkflowEndpoint::git(moved)),
                        committed->commit)));
        for (const std::string& note : committed->notes) {
            outcome.leading_notes.push_back(app.sanitize_text(note));
        }
        // A git commit is always recorded as deployed and as BestEffort, whatever mode was
        // requested.
        outcome.package_deployed = true;
        outcome.deploy_mode = DeployMode::BestEffort;
    } else if (!keeps_partial_success(mode)) {
        // The permission transfer travels inside the package.
        SinglePackageDeployRequest request{
            result.prepared.rows,
            fls_mode != FlsMode::None ? collect_permission_edits(transfer_rows) : PermissionEdits{},
            fls_mode,
            containers,
            mode,
            tests,
            deploy_source_endpoint(comparison),
            comparison.target_username,
            comparison.api_version};
        auto report = app.ports().single_package_deploy(request, cancel);
        if (!report) {
            return std::unexpected(std::move(report.error()));
        }
        outcome.rows = std::move(report->outcomes);
        sanitize_messages(app, outcome.rows);
        outcome.permission_results = std::move(report->permission_outcomes);
        sanitize_permission_result_messages(app.ports().text_sanitizer, outcome.permission_results);
        // Permission outcomes are sorted after their messages are sanitized.
        sort_permission_outcomes(outcome.permission_results);
        outcome.deployed_by_target = report->components_deployed;
        outcome.quick_deploy_offer = std::move(report->quick_deploy_offer);
        outcome.tests_summary = report->test_counts;
        outcome.package_deployed = report->package_deployed;
        outcome.may_still_complete = report->may_still_complete;
        // This path records the requested mode; the other two always record BestEffort.
        outcome.deploy_mode = mode;
    } else {
        // The package goes alone; the permissions follow for what it deployed.
        SinglePackageDeployRequest request{result.prepared.rows,
                                           PermissionEdits{},
                                           FlsMode::None,
                                           std::nullopt,
                                           DeployMode::BestEffort,
                                           tests,
                                           deploy_source_endpoint(comparison),
                                           comparison.target_username,
                                           comparison.api_version};
        auto report = app.ports().single_package_deploy(request, cancel);
        if (!report) {
            return std::unexpected(std::move(report.error()));
        }
        outcome.rows = std::move(report->outcomes);
        sanitize_messages(app, outcome.rows);
        // Only this path turns a test failure summary into a leading note.
        if (report->test_failure_summary) {
            outcome.leading_notes.push_back(app.sanitize_text(*report->test_failure_summary));
        }
        outcome.deployed_by_target = report->components_deployed;
        outcome.tests_summary = report->test_counts;
        outcome.package_deployed = report->package_deployed;
        outcome.may_still_complete = report->may_still_complete;
        outcome.deploy_mode = DeployMode::BestEffort;
        if (fls_mode != FlsMode::None) {
            // The synchronization receives the package outcome rows together with the filtered
            // transfer rows and the unchanged subjects, as the comment above the request
            // describes.
            auto synchronized = synchronize_permissions_after_package(
                app, comparison, outcome.rows, transfer_rows, unchanged_subjects, fls_mode,
                containers, cancel);
            if (!synchronized) {
                return std::unexpected(std::move(synchronized.error()));
            }
            outcome.permission_results = std::move(synchronized->outcomes);
            // The deploy may still complete if either the package or the permission
            // synchronization reports so.
            outcome.may_still_complete =
                outcome.may_still_complete || synchronized->may_still_complete;
            if (synchronized->note) {
                outcome.leading_notes.push_back(std::move(*synchronized->note));
            }
        }
    }

    // The fan-out runs for all three paths, on the rows returned by the target. Preparation
    // failures are appended afterwards, so they are never fanned out and always come last.
    outcome.rows = fan_out_merged_layouts(std::move(outcome.rows), result.prepared.merged_layouts);
    sanitize_messages(app, failures);
    outcome.rows.insert(outcome.rows.end(), std::make_move_iterator(failures.begin()),
                        std::make_move_iterator(failures.end()));
    return result;
}

} // namespace wrenfold
