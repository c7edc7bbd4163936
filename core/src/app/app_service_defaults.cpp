// The body edit that every application service shares: its rules belong to the comparison
// session, so each implementation answers them alike unless it has a reason to differ.
#include "app/app_service.h"
#include "app/comparison/component_edits.h"

namespace wrenfold {

std::expected<bool, ComponentEditError>
AppService::write_component_body(ComparisonSession& session, const ComponentKey& key,
                                 const std::optional<std::string>& body) {
    return wrenfold::write_component_body(session, key, body);
}

} // namespace wrenfold
