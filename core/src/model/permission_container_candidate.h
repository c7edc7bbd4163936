// A permission container offered on the container screen before a permission transfer: an
// existing or new permission set or profile of the target, and why it cannot be chosen. The
// transfer planner makes them; the workflow shows them and reads the client's choice against them.
#pragma once

#include <optional>
#include <string>

namespace wrenfold {

struct PermissionContainerCandidate {
    std::string api_name;
    std::string label;
    std::optional<std::string> block_reason;
    bool profile = false; // false: a permission set
    bool is_new = false;  // not in the target yet
    bool selectable = false;
};

} // namespace wrenfold
