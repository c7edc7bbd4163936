// A workspace with real folders under a scratch folder, for tests of code that reads the
// projects of a comparison or writes its edits; its removal deletes the tree, and a test may
// hold a removal half-way to see what runs meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "metadata/retrieval/workspace.h"
#include "support/scratch_folder.h"

namespace wrenfold::testing {

class FolderWorkspace final : public Workspace {
public:
    explicit FolderWorkspace(const platform::ScratchFolder& scratch)
        : Workspace(scratch / "tarnwick-test01") {
        std::filesystem::create_directories(source_project() / "force-app/main/default");
        std::filesystem::create_directories(target_project() / "force-app/main/default");
        std::filesystem::create_directories(edits());
    }

    std::expected<void, WorkspaceError> remove() override {
        if (during_removal) {
            during_removal();
        }
        std::error_code error;
        std::filesystem::remove_all(root(), error);
        if (error) {
            return std::unexpected(WorkspaceError(WorkspaceIo{error.message(), error}));
        }
        return {};
    }

    // Runs inside `remove` before anything is deleted.
    std::function<void()> during_removal;
};

} // namespace wrenfold::testing
