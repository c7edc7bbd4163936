/*
 * Builds the callable ports the application uses for metadata deploys; each port is a plain
 * adapter function with its context fixed by `std::bind_front`. The quick deploy port reports its
 * stage, then calls a service that builds a deployer with only a time limit over the shared
 * gateway. The single-package port reports its stage and prepares permission documents before
 * anything touches disk, so a refused request leaves no folder. It then creates a uniquely named
 * project folder under `workspace/tarnwick`, deploys, and lets scoped guards remove the folder and
 * the retrieval on every exit. A process-wide atomic counter, combined with the process id, names
 * each project folder.
 */
#include "assembly/metadata_deploy_ports.h"

#include <atomic>
#include <functional>

#include <fmt/format.h>

#include "abort.h"
#include "assembly/port_errors.h"
#include "deployment/deploy_gateway.h"
#include "deployment/permission_transfer/permission_batch.h"
#include "deployment/quick_deploy.h"
#include "deployment/single_package.h"
#include "domain/component_paths.h"
#include "metadata/retrieval/workspace.h"
#include "platform/current_process.h"
#include "platform/folder_handle.h"
#include "platform/folder_tree.h"
#include "platform/system_path.h"
#include "workflow/deploy_runs.h"

namespace wrenfold {
namespace {

// Never reset while the process runs: with the process id it names every project anew.
std::atomic<std::uint64_t> g_single_package_sequence{0};

// How often a taken project name makes the next one be tried.
constexpr int kProjectNameAttempts = 64;

// Turns a path into UTF-8 text for error and log messages; characters that cannot be converted are
// replaced rather than failing the message.
std::string folder_text(const std::filesystem::path& path) {
    return to_utf8_lossy(platform::path_text(path));
}

// Removes the project folder when the call leaves, by any path (an aborted precondition too).
class ProjectRemoval {
public:
    // The logger may be null, in which case a failed removal is dropped silently.
    ProjectRemoval(std::filesystem::path folder, std::shared_ptr<SessionLogger> logger)
        : folder_(std::move(folder)), logger_(std::move(logger)) {}
    // Copying is deleted so each folder is removed exactly once, by the one guard that owns it.
    ProjectRemoval(const ProjectRemoval&) = delete;
    ProjectRemoval& operator=(const ProjectRemoval&) = delete;
    // Removal failure never throws out of the destructor; it is only written to the session log.
    ~ProjectRemoval() {
        auto removed = platform::remove_tree_no_follow(folder_);
        if (!removed && logger_) {
            log_failure(*logger_,
                        fmt::format("The temporary deploy project {} could not be "
                                    "removed: {}",
                                    folder_text(folder_), io_error_text(removed.error())));
        }
    }

private:
    std::filesystem::path folder_;
    std::shared_ptr<SessionLogger> logger_;
};

} // namespace

// `gateway` (shared) and `port_gateway` (the reference the port passes on each call) must be the
// same object; the deployer keeps the shared pointer, so a different reference aborts through
// `check_invariant` instead of deploying on the wrong gateway.
std::expected<QuickDeployAnswer, std::string>
quick_deploy_through_cli(const std::shared_ptr<const CliGateway>& gateway,
                         const std::shared_ptr<const DeploymentWatch>& watch,
                         const CliGateway& port_gateway, std::chrono::nanoseconds time_limit,
                         std::string_view job_id, std::string_view target_alias,
                         const std::filesystem::path& working_folder, const CancelCheck& cancel) {
    // The deployer keeps its gateway shared; the port hands over the same one.
    check_invariant(&port_gateway == gateway.get(), "quick deploy runs on the port's gateway");
    // Only the timeout is set; tests, flags and every other option keep their defaults.
    DeployOptions options;
    options.timeout = time_limit;
    const DeployRequestSettings settings(gateway, std::move(options), watch);
    auto answer = quick_deploy(settings, working_folder, target_alias, job_id, cancel);
    if (!answer) {
        // The structured error is reduced to its message text, which is all `QuickDeployService`
        // can return.
        return std::unexpected(std::move(answer.error().message));
    }
    return std::move(*answer);
}

// Fixing the first two parameters leaves the six that `QuickDeployService` expects: gateway, time
// limit, job id, alias, folder and cancel check.
QuickDeployService quick_deploy_service(std::shared_ptr<const CliGateway> gateway,
                                        std::shared_ptr<const DeploymentWatch> watch) {
    return std::bind_front(&quick_deploy_through_cli, std::move(gateway), std::move(watch));
}

AppResult<QuickDeployAnswer> quick_deploy_validated_job(const QuickDeployContext& context,
                                                        std::string_view job_id,
                                                        std::string_view alias,
                                                        const CancelCheck& cancel) {
    // The stage is reported before the service runs, so it appears even when the deploy fails.
    report_progress(*context.progress, ProgressStage::DeployingPackage);
    // The workspace root is kept as text in the context and converted to a path on each call.
    auto deployed = context.service(*context.gateway, kQuickDeployTimeLimit, job_id, alias,
                                    platform::path_from_text(context.workspace_root), cancel);
    if (!deployed) {
        // Every service failure becomes an Operation error with the alias as its detail; for alias
        // "prod" the detail is "prod".
        return std::unexpected(with_alias_detail(
            make_app_error(ErrorKind::Operation, std::move(deployed.error())), alias));
    }
    return std::move(*deployed);
}

QuickDeployPort make_quick_deploy_port(std::shared_ptr<ProgressReporter> progress,
                                       std::shared_ptr<const CliGateway> gateway,
                                       std::string workspace_root, QuickDeployService service) {
    return std::bind_front(&quick_deploy_validated_job,
                           QuickDeployContext{std::move(progress), std::move(gateway),
                                              std::move(workspace_root), std::move(service)});
}

void log_deploy_outcome_to_session(const std::shared_ptr<SessionLogger>& logger,
                                   const DeployOutcome& outcome) {
    log_deploy_outcome_record(*logger, outcome);
}

DeployOutcomeLogPort make_deploy_outcome_log_port(std::shared_ptr<SessionLogger> logger) {
    // An empty function means "no port"; callers must test it before calling.
    if (!logger) {
        return {};
    }
    return std::bind_front(&log_deploy_outcome_to_session, std::move(logger));
}

// Reads the counter without advancing it, so it gives the value the next `fetch_add` will hand
// out, unless another thread claims that value first.
std::uint64_t next_single_package_sequence() {
    return g_single_package_sequence.load();
}

// With pid 4242 and counter 7, the first try is "single-package-4242-7". If that name is taken, 8
// is tried, and so on for up to 64 names. Only the project folder is created; the package folder
// is returned as a path, not made.
std::expected<SinglePackageProject, std::string>
create_single_package_project(const std::filesystem::path& workspace_folder) {
    const std::filesystem::path parent = workspace_folder / "tarnwick";
    const auto failed = [&](const std::filesystem::path& path, const platform::OsError& error) {
        return std::unexpected(fmt::format("The temporary deploy project {} could not be "
                                           "created: {}",
                                           folder_text(path), io_error_text(error)));
    };
    // The one rule every user of this folder applies (the comparison workspaces live there too):
    // made owner-only when missing, and a plain folder of ours that nobody else may write into.
    // A rule of its own here refused the folder the comparisons had accepted.
    if (auto trusted = prepare_temp_parent(parent); !trusted) {
        return std::unexpected(fmt::format("The temporary deploy project could not be created: {}",
                                           format_workspace_error(trusted.error())));
    }
    // New project folders are made through this open handle on the parent, not by joining and
    // creating paths.
    auto folder = platform::FolderHandle::open(parent);
    if (!folder) {
        return failed(parent, folder.error());
    }
    const std::uint32_t pid = platform::current_process_id();
    for (int attempt = 0;; ++attempt) {
        const std::string name =
            fmt::format("single-package-{}-{}", pid, g_single_package_sequence.fetch_add(1));
        auto made = folder->make_new_folder(name);
        if (made) {
            const std::filesystem::path project = parent / platform::path_from_text(name);
            return SinglePackageProject{project, project / kPackageDirectory};
        }
        // Only "already exists" is retried. Any other error, or the 64th taken name, fails with
        // the path of the last name tried.
        if (!platform::is_already_exists(made.error()) || attempt + 1 >= kProjectNameAttempts) {
            return failed(parent / platform::path_from_text(name), made.error());
        }
    }
}

// The order matters: the stage is reported, then permissions are prepared (which may fail before
// any folder exists), then the project is made, then the deploy runs. The guards are destroyed in
// reverse, so the project folder goes before the retrieval workspace.
AppResult<SinglePackageReport>
deploy_single_package_through_cli(const OrgDeployContext& context,
                                  const SinglePackageDeployRequest& request,
                                  const CancelCheck& cancel) {
    report_progress(*context.progress, ProgressStage::DeployingPackage);
    auto permissions = prepare_package_permissions(context, request, cancel);
    if (!permissions) {
        // A preparation error is passed on unchanged, keeping its own kind (for example
        // Validation).
        return std::unexpected(std::move(permissions.error()));
    }
    // The retrieval the documents came from goes after the deploy, whatever happened.
    const RetrievalWorkspaceRemoval retrieval(permissions->retrieval, context.logger);
    auto project = create_single_package_project(context.workspace_folder);
    if (!project) {
        return std::unexpected(make_app_error(ErrorKind::Operation, std::move(project.error())));
    }
    // Declared after `retrieval`, so it runs first on exit, and it covers the deploy's failure
    // paths as well as success.
    const ProjectRemoval removal(project->project_folder, context.logger);
    DeployRequestSettings settings(
        context.gateway, deploy_options_for_mode(request.mode, request.tests), context.progress);
    // The prepared permission rows are moved into the deploy; the request's rows and the documents
    // are only borrowed.
    auto report = deploy_single_package(settings, request.rows, permissions->documents,
                                        std::move(permissions->rows), project->package_folder,
                                        project->project_folder, request.target_username,
                                        request.mode, request.api_version, cancel);
    if (!report) {
        return std::unexpected(make_app_error(ErrorKind::Operation, std::move(report.error())));
    }
    return std::move(*report);
}

SinglePackageDeployPort make_single_package_deploy_port(
    std::filesystem::path workspace_folder, std::shared_ptr<ProgressReporter> progress,
    std::shared_ptr<const CliGateway> gateway, std::shared_ptr<const git::GitRunner> runner,
    std::shared_ptr<SessionLogger> logger) {
    // The context is moved into the bound object once; each call receives it by const reference.
    return std::bind_front(&deploy_single_package_through_cli,
                           OrgDeployContext{std::move(workspace_folder), std::move(progress),
                                            std::move(gateway), std::move(runner),
                                            std::move(logger)});
}

} // namespace wrenfold
