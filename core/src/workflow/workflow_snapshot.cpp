/*
 * Returns the shown screen's comparison session: screen types with a session member give it, every
 * other screen gives null.
 */
#include "workflow/workflow_snapshot.h"

namespace wrenfold {

std::shared_ptr<ComparisonSession> WorkflowSnapshot::session() const {
    return std::visit(
        [](const auto& screen) -> std::shared_ptr<ComparisonSession> {
            if constexpr (requires { screen.session; }) {
                return screen.session;
            } else {
                return nullptr;
            }
        },
        screen);
}

} // namespace wrenfold
