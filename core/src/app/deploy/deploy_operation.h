// The deploy operation: from the reviewed comparison and the user's selection to one outcome with
// a result row per component. It checks the mode and the selection, prepares the documents that
// cannot travel as they are, moves product bundles and constraint models, sends the package or
// the git commit, retries what the target named, activates versions and writes the details.
// `App::deploy` runs it on the workflow's background executor.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/deploy_messages.h"
#include "app/deploy/package_step.h"
#include "app/deploy/permission_retries.h"
#include "app/deploy/preparation_record.h"
#include "app/deploy/refusal_texts.h"
#include "model/cancel_check.h"

namespace wrenfold {

inline constexpr std::string_view kBundlesBeforeFailedPackageText =
    "Product bundle rows processed before the package failed:";

// The phases the operation runs around the package. A phase left empty does nothing; the
// operation still asks the cancel check before a preparation that has rows to prepare. A phase
// that must hand something to its later half (the target's permission sets to the group retry,
// the reference filter's answer and unfiltered texts to the context definition retry, the
// rewritten versions to their activation) keeps it in its own closure for the one call.
struct DeployPhases {
    using Preparation = std::function<AppResult<PreparationRecord>(
        const App& app, const ComparisonSession& comparison, std::vector<ComparisonRow>& rows,
        UserPermissionCatalogCache& user_permissions, const CancelCheck& cancel)>;
    // The retries also get the messages of the package's result rows by key, before any note
    // was joined to them, and the notes their preparations recorded.
    using Retry = std::function<void(
        const App& app, const ComparisonSession& comparison, std::span<const ComparisonRow> rows,
        PackageStepOutcome& outcome, DeployMode mode, const FailureMessages& package_messages,
        const NotesByKey& notes, const CancelCheck& cancel)>;

    Preparation permission_set_groups;
    Preparation context_release_versions;
    Preparation context_references;
    Preparation permission_sets;
    Preparation profiles;
    Preparation version_statuses; // its failure ends the deploy unchanged
    Preparation definitions;
    Retry permission_set_group_retry;
    Retry context_definition_retry;
    Retry version_activation;
};

// The phases of this build, made fresh for each deploy.
DeployPhases standard_deploy_phases(DeployMode mode);

// One pass through the deploy's steps; see `App::deploy`.
AppResult<DeployOutcome> run_deploy_operation(
    const App& app, ComparisonSession& comparison, const std::set<ComponentKey>& selected,
    FlsMode fls_mode, const SelectedContainers& containers, DeployMode mode,
    const SelectedTests& tests, const DeployPhases& phases, const CancelCheck& cancel);

// "Missing target object '{}': select its object row or deselect its fields." for each object the
// comparison adds whose fields are selected without it, ascending and once, joined by spaces;
// none when there is no such object.
std::optional<std::string> missing_object_text(std::span<const ComparisonRow> rows,
                                               const std::set<ComponentKey>& selected);

// The rows a deploy carries, in comparison order: deployable, selected, and changed unless the
// field-level security mode lets them travel for their permissions alone.
std::vector<ComparisonRow> collect_deploy_rows(std::span<const ComparisonRow> rows,
                                               const std::set<ComponentKey>& selected,
                                               FlsMode fls_mode);

// The error that stops a rolling-back deploy against an org when a preparation failed a row:
// "The package was not deployed: {}" with the first failed row's message of the first record
// that holds one; none in BEST_EFFORT, against a git target, or without failures.
std::optional<AppError> rollback_stop(const App& app, const ComparisonSession& comparison,
                                      DeployMode mode,
                                      std::span<const PreparationRecord* const> records);

} // namespace wrenfold
