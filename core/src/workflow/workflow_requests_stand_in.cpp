// STAND-IN bodies of the workflow's screen requests. They keep the server's method table whole
// and runnable until the request handlers are built: the operations begin nothing, the requests
// answered at once refuse with a "not available yet" sentence, and the component requests read
// or refuse only what the published screen allows. None of this is the finished behaviour.
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/state_publication.h"
#include "workflow/workflow.h"

namespace wrenfold {
namespace {

std::string not_available(std::string_view request) {
    return fmt::format("{} is not available yet.", request);
}

} // namespace

std::optional<std::uint64_t> Workflow::deploy(std::set<ComponentKey>, FlsMode, DeployMode) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::confirm_target_health(TargetHealthDecision) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::confirm_tests(std::vector<std::string>,
                                                     std::optional<DeployMode>) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::confirm_fls_containers(std::set<ContainerChoice>,
                                                              std::optional<DeployMode>) {
    return std::nullopt;
}
std::optional<std::uint64_t> Workflow::quick_deploy() { return std::nullopt; }
std::optional<std::uint64_t> Workflow::import_session(std::string) { return std::nullopt; }
std::expected<void, std::string> Workflow::export_session(SessionExportRequest) {
    return std::unexpected(not_available("Session export"));
}

} // namespace wrenfold
