/*
 * Turns a comparison side into its label: an org side's alias exactly as given, a git side as the
 * repository path's display name, then "@", then the branch name.
 */
#include "model/workflow_endpoint.h"

#include <fmt/format.h>

#include "domain/user_data_dir.h"
#include "platform/system_path.h"

namespace wrenfold {

std::string endpoint_label(const WorkflowEndpoint& endpoint) {
    if (endpoint.is_org()) {
        return endpoint.as_org().alias;
    }
    const auto& repository = endpoint.as_git();
    return fmt::format("{}@{}", repository_display_name(platform::path_from_text(repository.path)),
                       repository.branch.name);
}

} // namespace wrenfold
