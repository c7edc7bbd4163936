/*
 * Deploys a batch of permission documents through a temporary project. The whole batch is checked
 * and sorted by container before any project is prepared. Each document is written into the
 * profiles or permission sets folder, with project checks before and after the write. A snapshot
 * of each written file is checked again before the metadata deployer runs on the project's
 * force-app folder. Every path after the project is made ends in its removal, and a failed removal
 * is only logged.
 */
#include "deployment/permission_transfer/permission_batch_deployer.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/permissions/permission_models.h"
#include "platform/file_status.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Used for a blank alias, a cancellation and a project that could not be made; the text goes out
// unchanged, with no batch label.
DeployAnswer batch_aborted(std::string text) {
    return std::unexpected(DeployGatewayError{std::move(text)});
}

// A word such as kIllegalArgument becomes "Temporary permission deployment workspace, packaging,
// or deployment failed. IllegalArgumentException".
DeployAnswer batch_refused(std::string_view word) {
    return batch_aborted(permission_failure_message(kPermissionBatchFailedLabel, word));
}

// Writes one document as a new file in its recorded folder, never through a link.
std::expected<void, std::string> write_batch_document(const PathSnapshot& folder,
                                                      std::string_view file_name,
                                                      std::string_view text) {
    auto handle = platform::FolderHandle::open(folder.path);
    if (!handle) {
        // A link where the folder was recorded is a swapped folder, not a failed write.
        return std::unexpected(std::string(
            platform::is_link_on_the_way(handle.error()) ? kIllegalArgument : kIoException));
    }
    // Any write failure becomes "IOException", and the operating system's detail is dropped.
    if (auto written = handle->write_file(file_name, text, true); !written) {
        return std::unexpected(std::string(kIoException));
    }
    return {};
}

} // namespace

ProjectPermissionBatchDeployer::ProjectPermissionBatchDeployer(
    MetadataDeployer& deployer, Prepare prepare, std::shared_ptr<SessionLogger> logger)
    : deployer_(deployer), prepare_(std::move(prepare)), logger_(std::move(logger)) {}

DeployAnswer ProjectPermissionBatchDeployer::deploy_permission_batch(
    std::span<const PackagedPermissionDocument> batch, std::string_view target_alias,
    const CancelCheck& cancel) {
    if (is_blank(target_alias)) {
        return batch_aborted(std::string(kBlankTargetAliasText));
    }
    // Returns before prepare_, so no workspace is made and none is removed.
    if (batch.empty()) {
        return DeployResult{DeployResult::Succeeded{}};
    }
    if (cancel.is_cancelled()) {
        return batch_aborted(std::string(kPermissionDeployCancelledText));
    }
    // Two documents count as the same key by ContainerChoice's ordering, and any repeat refuses
    // the whole batch.
    std::set<ContainerChoice> keys;
    for (const PackagedPermissionDocument& document : batch) {
        if (!keys.insert(document.container).second) {
            return batch_refused(kIllegalArgument);
        }
    }
    // All names and texts are checked before a project exists, so a bad document leaves nothing
    // behind to remove.
    for (const PackagedPermissionDocument& document : batch) {
        if (auto refused = check_permission_container_name(document.container.api_name)) {
            return batch_refused(*refused);
        }
        if (is_blank(document.text)) {
            return batch_refused(kIllegalArgument);
        }
    }
    // These are pointers into `batch`, which stays alive for the call. The files are written and
    // the components inserted in container order, whatever order the caller used.
    std::vector<const PackagedPermissionDocument*> sorted;
    sorted.reserve(batch.size());
    for (const PackagedPermissionDocument& document : batch) {
        sorted.push_back(&document);
    }
    std::ranges::sort(sorted, [](const auto* left, const auto* right) {
        return left->container < right->container;
    });

    // If this fails there is no project, so nothing is removed and the prepare error becomes the
    // detail of the not-created label.
    auto project = prepare_();
    if (!project) {
        return batch_aborted(
            permission_failure_message(kPermissionWorkspaceNotCreatedLabel, project.error()));
    }
    // Every return inside this lambda flows on to the workspace removal below.
    DeployAnswer answer = [&]() -> DeployAnswer {
        if (cancel.is_cancelled()) {
            return batch_aborted(std::string(kPermissionDeployCancelledText));
        }
        const fs::path force_app = normalize_absolute_path(project->root / kPackageDirectory);
        // The package folder must sit directly under the root and equal the folder the project
        // recorded.
        if (force_app.parent_path() != project->root || force_app != project->force_app().path) {
            return batch_refused(kIllegalArgument);
        }
        if (auto verified = verify_permission_project(*project); !verified) {
            return batch_refused(verified.error());
        }
        std::vector<PathSnapshot> files;
        files.reserve(sorted.size());
        for (const PackagedPermissionDocument* document : sorted) {
            const PermissionContainerKind kind = document->container.kind;
            // Profile documents go to the profiles folder, and every other kind goes to the
            // permission sets folder.
            const PathSnapshot& folder = kind == PermissionContainerKind::Profile
                                             ? project->profiles()
                                             : project->permission_sets();
            const std::string file_name =
                document->container.api_name + std::string(permission_container_file_suffix(kind));
            const fs::path path =
                normalize_absolute_path(folder.path / platform::path_from_text(file_name));
            // A name with path parts normalizes outside the folder and is refused. Anything that
            // status_no_follow reports at the path is also refused, so an existing file or link is
            // never written over.
            if (path.parent_path() != folder.path || platform::status_no_follow(path)) {
                return batch_refused(kIllegalArgument);
            }
            if (auto verified = verify_permission_project(*project); !verified) {
                return batch_refused(verified.error());
            }
            // The hook runs between the project check and the write, which lets tests change the
            // project in that gap.
            before_file_write();
            if (auto written = write_batch_document(folder, file_name, document->text); !written) {
                return batch_refused(written.error());
            }
            if (auto verified = verify_permission_project(*project); !verified) {
                return batch_refused(verified.error());
            }
            // The snapshot is taken after the write and the check that follows it; it is rechecked
            // before the deploy.
            auto snapshot = snapshot_file(path);
            if (!snapshot) {
                return batch_refused(snapshot.error());
            }
            if (auto verified = verify_file_snapshot(*snapshot); !verified) {
                return batch_refused(verified.error());
            }
            files.push_back(std::move(*snapshot));
        }
        // This is the last cancellation check here; after it, cancellation is up to the metadata
        // deployer.
        if (cancel.is_cancelled()) {
            return batch_aborted(std::string(kPermissionDeployCancelledText));
        }
        if (auto verified = verify_permission_project(*project); !verified) {
            return batch_refused(verified.error());
        }
        // A file changed after its own write refuses the deploy, even if it was written earlier in
        // the loop.
        for (const PathSnapshot& file : files) {
            if (auto verified = verify_file_snapshot(file); !verified) {
                return batch_refused(verified.error());
            }
        }
        DeployComponents components;
        for (const PackagedPermissionDocument* document : sorted) {
            components.insert(permission_key_to_component_key(*document));
        }
        // Success, component failures and rejection all come from the deployer, and the answer is
        // returned unchanged after cleanup.
        return deployer_.deploy_metadata(force_app, project->root, target_alias, components,
                                         cancel);
    }();

    // The org already holds whatever the deploy brought: a project that cannot be removed is the
    // machine's problem, not the batch's.
    if (auto removed = remove_workspace(*project->workspace); !removed && logger_) {
        // The log message holds only the cleanup text and the error's kind word.
        log_failure(*logger_, fmt::format("{} {}", kPermissionCleanupFailedText,
                                          workspace_error_kind_word(removed.error())));
    }
    return answer;
}

std::unique_ptr<ProjectPermissionBatchDeployer>
new_permission_batch_deployer(MetadataDeployer& deployer, WorkspaceSettings settings,
                              std::string api_version, std::shared_ptr<SessionLogger> logger) {
    return std::make_unique<ProjectPermissionBatchDeployer>(
        deployer,
        [settings = std::move(settings), api_version = std::move(api_version)] {
            // Each call prepares a new workspace with the same captured settings and API version.
            return prepare_permission_workspace(settings, api_version);
        },
        std::move(logger));
}

} // namespace wrenfold
