// STAND-IN defaults of the application service operations that are not built yet.
#include "app/app_service.h"

namespace wrenfold {

std::expected<bool, ComponentEditError>
AppService::write_component_body(ComparisonSession&, const ComponentKey&,
                                 const std::optional<std::string>&) {
    return std::unexpected(ComponentEditError{ComponentEditError::Kind::Failure,
                                              "Editing a component is not available yet."});
}

} // namespace wrenfold
