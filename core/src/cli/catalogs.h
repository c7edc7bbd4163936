// What the CLI catalogues list, as the rest of the system keeps it: the orgs the local Salesforce
// CLI is authenticated to, and the components listed on a side. The workflow holds both and
// shows them on the selection screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wrenfold {

enum class OrgKind : std::uint8_t {
    NonScratch = 0,
    Scratch = 1,
    Sandbox = 2,
    DevHub = 3,
    Other = 4
};

struct OrgSummary {
    std::string alias; // exactly as the CLI wrote it
    std::string username;
    std::string org_id;
    std::optional<std::string> instance_url;
    std::optional<std::string> connected_status;
    std::optional<std::string> instance_api_version;
    OrgKind kind = OrgKind::NonScratch;

    bool operator==(const OrgSummary&) const = default;
};

enum class ComponentOrigin : std::uint8_t { Plain = 0, Namespaced = 1, StandardTab = 2 };

// One listed component of a side (metadata listings, object catalogue, record listings).
struct ComponentSummary {
    std::string api_name;
    std::string label;
    ComponentOrigin origin = ComponentOrigin::Plain;

    bool operator==(const ComponentSummary&) const = default;
};

} // namespace wrenfold
