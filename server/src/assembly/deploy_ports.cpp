#include "assembly/deploy_ports.h"

#include "abort.h"
#include "deployment/deploy_gateway.h"
#include "deployment/quick_deploy.h"

namespace wrenfold {

QuickDeployService quick_deploy_service(std::shared_ptr<const CliGateway> gateway) {
    return [gateway = std::move(gateway)](
               const CliGateway& port_gateway, std::chrono::nanoseconds time_limit,
               std::string_view job_id, std::string_view target_alias,
               const std::filesystem::path& working_folder,
               const CancelCheck& cancel) -> std::expected<QuickDeployAnswer, std::string> {
        // The deployer keeps its gateway shared; the port hands over the same one.
        check_invariant(&port_gateway == gateway.get(), "quick deploy runs on the port's gateway");
        DeployOptions options;
        options.timeout = time_limit;
        const DeployRequestSettings settings(gateway, std::move(options));
        auto answer = quick_deploy(settings, working_folder, target_alias, job_id, cancel);
        if (!answer) {
            return std::unexpected(std::move(answer.error().message));
        }
        return std::move(*answer);
    };
}

} // namespace wrenfold
