// STAND-IN defaults of the application service operations that are not built yet.
#include "app/app_service.h"

namespace wrenfold {

AppResult<RepositoryInspection> AppService::inspect_git_repository(std::string_view) {
    return std::unexpected(
        make_app_error(ErrorKind::Operation, "Git repository inspection is not available yet."));
}

AppResult<RepositoryInspection> AppService::init_git_repository(std::string_view) {
    return std::unexpected(make_app_error(ErrorKind::Operation,
                                          "Git repository initialisation is not available yet."));
}

std::expected<bool, ComponentEditError>
AppService::write_component_body(ComparisonSession&, const ComponentKey&,
                                 const std::optional<std::string>&) {
    return std::unexpected(ComponentEditError{ComponentEditError::Kind::Failure,
                                              "Editing a component is not available yet."});
}

} // namespace wrenfold
