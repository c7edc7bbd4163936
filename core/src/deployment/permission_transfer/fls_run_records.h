// The records one field-level security and permission transfer carries from its entry through
// its plan, its change computation and its batch deploys: the run's collaborators, its failure,
// its result rows and their order, and the checks of what it is asked to transfer. The server's
// permission ports build the context and map the failure; the deploy's checks share the name
// rules.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deployment/permission_transfer/fls_catalog.h"
#include "deployment/permission_transfer/permission_batch.h"
#include "deployment/permission_transfer/permission_target_catalog.h"
#include "logging/session_logger.h"
#include "metadata/permissions/permission_container_merge.h"
#include "metadata/permissions/permission_models.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata/retrieval/retrieve_error.h"
#include "metadata/retrieval/workspace.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

class PermissionBatchDeployer;

// The failure of a permission transfer run, and of the server's adapters around it.
struct AdapterError {
    struct Cancelled {};
    // A failure of the permission container and licence catalogue, which has its own cancelled
    // kind.
    using CatalogFailure = PermissionCatalogError;
    struct MessageFailure {
        std::string text;
    };
    std::variant<Cancelled, CatalogFailure, MessageFailure, RetrieveFailure, WorkspaceError> value;
    // A failure to remove the run's own temporary workspace while it was failing already.
    std::optional<WorkspaceError> cleanup_error;
};

template <class T> using FlsResult = std::expected<T, AdapterError>;

inline AdapterError fls_message_error(std::string text) {
    return AdapterError{AdapterError::MessageFailure{std::move(text)}, std::nullopt};
}

// What one run works with. The collaborators are lent by the port for the length of the call.
struct FlsSynchronizationContext {
    // A git source's profile and permission set documents; no source alias is used with them.
    std::optional<PermissionDocumentTexts> repository_containers;
    std::string source_alias;
    std::string target_alias;
    const PermissionContainerCatalog* container_catalog = nullptr;
    const PermissionRetrievalSettings* retrieval_settings = nullptr;
    PermissionBatchDeployer* batch_deployer = nullptr;
    // None: no licence is checked.
    const PermissionTargetCatalog* target_catalog = nullptr;
    // Where a temporary workspace that cannot be removed is reported; may be null.
    std::shared_ptr<SessionLogger> logger;
};

// The containers the user kept on the container screen; absent: every container takes part.
using ChosenContainers = std::optional<std::set<ContainerChoice>>;

inline constexpr std::string_view kInvalidFieldNamesText =
    "Selected field keys must contain valid Salesforce API names";
inline constexpr std::string_view kInvalidSubjectNamesText =
    "Selected permission subjects must contain valid Salesforce API names";

// The text of the name rule a subject breaks; none when its names may be transferred. A field's
// object and field names must be API names (a letter, then letters, digits and underscores);
// any other subject's key text, split at every ".", must be API names or "standard-" followed by
// an API name.
std::optional<std::string_view> invalid_subject_names(const PermissionSubject& subject);

// The first rule the selection breaks (fields, then the other subjects); a field whose key and
// definition name different fields breaks the field rule.
std::optional<std::string_view> find_invalid_selection_names(const PermissionSelection& selection);

// The run's preconditions: the aliases (only the target's with repository containers; otherwise
// both, different after trimming and lower-casing) and the selection's names. A broken one is a
// programming fault of the caller, which validates before a run.
void check_fls_request(const FlsSynchronizationContext& context,
                       const PermissionSelection& selection);

// The context with the documents of a git source in it; documents it held before are dropped.
FlsSynchronizationContext with_preset_source_documents(FlsSynchronizationContext context,
                                                       PermissionDocumentTexts documents);

// One result row of a container and subject.
PermissionOutcomeRow new_permission_result_row(const PermissionContainerEntry& container,
                                               const PermissionSubject& subject,
                                               PermissionGrant grant,
                                               PermissionOutcomeStatus status, std::string message);

// One row per subject with that status and message, each with its kind's no-access grant.
void add_no_access_rows(std::vector<PermissionOutcomeRow>& rows,
                        const PermissionContainerEntry& container,
                        std::span<const PermissionSubject> subjects, PermissionOutcomeStatus status,
                        std::string_view message);

// One SKIPPED row per subject, each with its kind's no-access grant.
void add_skipped_rows(std::vector<PermissionOutcomeRow>& rows,
                      const PermissionContainerEntry& container,
                      std::span<const PermissionSubject> subjects, std::string_view message);

// The run's subjects: one field subject per selected field and every other subject, by kind,
// then first and second name.
std::vector<PermissionSubject> fls_run_subjects(const PermissionSelection& selection);

// Stable sort of a run's rows: container name lower-cased (each name once), then as it is, then
// permission sets before profiles, then the subject's kind, first and second name.
void sort_fls_result_rows(std::vector<PermissionOutcomeRow>& rows);

} // namespace wrenfold
