// Defaults of application service operations: STAND-INs for the git services that are not built
// yet, and the body edit, which every service answers by the session's own rules.
#include "app/app_service.h"
#include "app/component_edits.h"

namespace wrenfold {

AppResult<RepositoryInspection> AppService::inspect_git_repository(std::string_view) {
    return std::unexpected(
        make_app_error(ErrorKind::Operation, "Git repository inspection is not available yet."));
}

AppResult<RepositoryInspection> AppService::init_git_repository(std::string_view) {
    return std::unexpected(make_app_error(ErrorKind::Operation,
                                          "Git repository initialisation is not available yet."));
}

// Not a stand-in: the edit rules belong to the session, so every service answers them alike.
std::expected<bool, ComponentEditError>
AppService::write_component_body(ComparisonSession& session, const ComponentKey& key,
                                 const std::optional<std::string>& body) {
    return wrenfold::write_component_body(session, key, body);
}

} // namespace wrenfold
