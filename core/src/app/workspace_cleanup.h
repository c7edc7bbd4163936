// The clean-up a comparison session carries for its temporary workspace: a function object that
// shares the workspace and removes it when called, the failure turned into the application's
// error. The comparison hands one to each session it creates.
#pragma once

#include <memory>

#include "app/app_service.h"
#include "metadata/retrieval/workspace.h"

namespace wrenfold {

class RemoveWorkspaceCleanup {
public:
    explicit RemoveWorkspaceCleanup(std::shared_ptr<Workspace> workspace)
        : workspace_(std::move(workspace)) {}

    // Removes the workspace and keeps sharing it, so a failed removal can be tried again.
    AppResult<void> operator()() const&;
    // Removes the workspace and lets go of it, whatever the outcome.
    AppResult<void> operator()() &&;

private:
    std::shared_ptr<Workspace> workspace_;
};

inline RemoveWorkspaceCleanup remove_workspace_cleanup(std::shared_ptr<Workspace> workspace) {
    return RemoveWorkspaceCleanup(std::move(workspace));
}

} // namespace wrenfold
