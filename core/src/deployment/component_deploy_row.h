// One component of a deployment answer as the target reported it, and the answer of a quick
// deploy: the rows and the overall success flag. The quick deploy adapter produces it; the
// application turns it into result rows.
#pragma once

#include <string>
#include <vector>

namespace wrenfold {

struct ComponentDeployRow {
    std::string type_name; // the Metadata API type name
    std::string name;
    std::string message;
    bool succeeded = false;
    bool created = false;

    friend bool operator==(const ComponentDeployRow&, const ComponentDeployRow&) = default;
};

struct QuickDeployAnswer {
    std::vector<ComponentDeployRow> rows;
    bool success = false;

    friend bool operator==(const QuickDeployAnswer&, const QuickDeployAnswer&) = default;
};

} // namespace wrenfold
