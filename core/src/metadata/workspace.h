// A comparison's temporary workspace, as far as its owner needs it: the two retrieved projects,
// the folder of the user's body edits, and the removal of the whole tree when the comparison
// ends. The folder itself is made by the retrieval; tests use fakes whose removal can fail.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace wrenfold {

class Workspace {
public:
    // A workspace without folders on disk (tests that only care about its removal): its
    // project and edit folders are empty paths, which readers treat as holding nothing.
    Workspace() = default;
    // The workspace rooted at `root`, with "source-project", "target-project" and "edits" in it.
    explicit Workspace(std::filesystem::path root)
        : root_(std::move(root)), source_project_(root_ / "source-project"),
          target_project_(root_ / "target-project"), edits_(root_ / "edits") {}
    virtual ~Workspace() = default;

    // Removes the workspace; on failure returns the reason, and a later call may try again.
    virtual std::expected<void, std::string> remove() = 0;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& source_project() const { return source_project_; }
    const std::filesystem::path& target_project() const { return target_project_; }
    const std::filesystem::path& edits() const { return edits_; }

private:
    std::filesystem::path root_;
    std::filesystem::path source_project_;
    std::filesystem::path target_project_;
    std::filesystem::path edits_;
};

} // namespace wrenfold
