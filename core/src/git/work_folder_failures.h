// The work folder writer's failures in its own words (a file-system failure, a git run of the
// planner that failed, a refusal of the component writers) and the planner's one git run. Only
// the work folder writer's own files include it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deployment/component_batch.h"
#include "git/repository_commands.h"
#include "git/work_folder_paths.h"

namespace wrenfold::git::detail {

GitError write_io_failure(std::string_view sentence, const OsError& error);

GitError writer_command_failed(std::string message);

GitError from_writer(const DeployGatewayError& error);

GitResult<GitOutput> run_writer_git(const GitRunner& runner, const fs::path& repository,
                                    const fs::path& work_folder,
                                    const std::vector<std::string>& arguments);

} // namespace wrenfold::git::detail
