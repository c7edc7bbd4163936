/*
 * Builds the quick-deploy port, a closure that captures the workspace folder, progress reporter
 * and gateway. On each call it reports the deploying-package stage and quick-deploys the given job
 * to the alias. A deploy failure becomes an Operation error.
 */
#include "assembly/deploy_ports.h"

#include "deployment/deploy_gateway.h"
#include "deployment/quick_deploy.h"

namespace wrenfold {

QuickDeployPort make_quick_deploy_port(std::filesystem::path workspace_folder,
                                       SharedProgress progress, SharedGateway gateway) {
    return [workspace_folder = std::move(workspace_folder), progress,
            gateway](std::string_view job_id, std::string_view target_alias,
                     const CancelCheck& cancel) -> AppResult<QuickDeployAnswer> {
        report_progress(*progress, ProgressStage::DeployingPackage);
        // Fresh settings per call, with default deploy options.
        const DeployRequestSettings settings(gateway, DeployOptions{});
        auto answer = quick_deploy(settings, workspace_folder, target_alias, job_id, cancel);
        if (!answer) {
            AppError error = make_app_error(ErrorKind::Operation, answer.error().text());
            // The alias goes into the error's detail so the caller can tell which org the failure
            // came from.
            error.detail = std::string(target_alias);
            return std::unexpected(std::move(error));
        }
        return std::move(*answer);
    };
}

} // namespace wrenfold
