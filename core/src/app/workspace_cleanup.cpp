/*
 * Runs a workspace's removal for the clean-up object, treating a null workspace as nothing to do
 * and turning a removal failure into the application's error.
 */
#include "app/workspace_cleanup.h"

namespace wrenfold {
namespace {

AppResult<void> remove(Workspace* workspace) {
    if (workspace == nullptr) {
        return {};
    }
    auto removed = workspace->remove();
    if (!removed) {
        return std::unexpected(app_error_from_workspace_error(removed.error().text()));
    }
    return {};
}

} // namespace

AppResult<void> RemoveWorkspaceCleanup::operator()() const& {
    return remove(workspace_.get());
}

AppResult<void> RemoveWorkspaceCleanup::operator()() && {
    // Moving the pointer out first means this object gives up its share even when removal fails.
    const std::shared_ptr<Workspace> workspace = std::move(workspace_);
    return remove(workspace.get());
}

} // namespace wrenfold
