#include "assembly/service_ports.h"

#include <utility>

#include "assembly/catalogue_ports.h"
#include "assembly/port_errors.h"
#include "dependency/org_dependency_discovery.h"

namespace wrenfold {
namespace {

AppError with_alias_detail(AppError error, std::string_view alias) {
    error.detail = std::string(alias);
    return error;
}

} // namespace

DependencyQueryPort make_dependency_query_port(std::shared_ptr<ProgressReporter> progress,
                                               std::shared_ptr<const CliGateway> gateway,
                                               DependencyDiscoveryService service,
                                               std::chrono::nanoseconds time_limit) {
    return
        [progress = std::move(progress), gateway = std::move(gateway), service = std::move(service),
         time_limit](std::string_view alias, const std::vector<ComponentKey>& components,
                     const CancelCheck& cancel) -> AppResult<DependencyAutoSelection> {
            report_progress(*progress, ProgressStage::ResolvingDependencyIds);
            const DependencyRequest request{gateway, time_limit, progress};
            auto selected = service(request, alias, components, cancel);
            if (!selected) {
                return std::unexpected(
                    with_alias_detail(app_error_from_rest_error(selected.error()), alias));
            }
            return std::move(*selected);
        };
}

DependencyDiscoveryService org_dependency_discovery_service() {
    return [](const DependencyRequest& request, std::string_view alias,
              const std::vector<ComponentKey>& components,
              const CancelCheck& cancel) -> std::expected<DependencyAutoSelection, RestError> {
        DependencyQueryContext context(*request.gateway, request.time_limit);
        context.with_progress_reporter(request.progress);
        auto selection = auto_select_dependencies(context, alias, components, cancel);
        if (!selection) {
            return std::unexpected(RestError::cli(std::move(selection.error())));
        }
        return std::move(*selection);
    };
}

QuickDeployPort make_quick_deploy_port(std::shared_ptr<ProgressReporter> progress,
                                       std::shared_ptr<const CliGateway> gateway,
                                       std::string workspace_root, QuickDeployService service) {
    return [progress = std::move(progress), gateway = std::move(gateway),
            workspace_root = std::move(workspace_root), service = std::move(service)](
               std::string_view job_id, std::string_view alias,
               const CancelCheck& cancel) -> AppResult<QuickDeployAnswer> {
        report_progress(*progress, ProgressStage::DeployingPackage);
        auto deployed = service(*gateway, kQuickDeployTimeLimit, job_id, alias,
                                std::filesystem::path(workspace_root), cancel);
        if (!deployed) {
            return std::unexpected(with_alias_detail(
                make_app_error(ErrorKind::Operation, std::move(deployed.error())), alias));
        }
        return std::move(*deployed);
    };
}

PermissionSetCatalogPort make_permission_set_catalog_port(std::shared_ptr<const CliGateway> gateway,
                                                          PermissionSetCatalogService service) {
    return [gateway = std::move(gateway), service = std::move(service)](
               std::string_view alias,
               const CancelCheck& cancel) -> AppResult<std::vector<PermissionSetEntry>> {
        auto listed = service(*gateway, kCatalogueTimeLimit, alias, cancel);
        if (!listed) {
            return std::unexpected(
                app_error_from_adapter_error(AdapterError{std::move(listed.error()), {}}));
        }
        return std::move(*listed);
    };
}

} // namespace wrenfold
