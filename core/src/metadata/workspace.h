// A comparison's temporary workspace, as far as its owner needs it: the folder tree of retrieved
// metadata is removed through this interface when the comparison ends. The folder itself is
// made by the retrieval; tests use a fake whose removal can be told to fail.
#pragma once

#include <expected>
#include <string>

namespace wrenfold {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Removes the workspace; on failure returns the reason, and a later call may try again.
    virtual std::expected<void, std::string> remove() = 0;
};

} // namespace wrenfold
