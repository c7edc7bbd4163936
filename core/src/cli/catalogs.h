// The org catalogue's entries as the rest of the system keeps them: one org the local Salesforce
// CLI is authenticated to, in the group the CLI listed it under. The workflow holds the org list
// of the last listing and shows it on the selection screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wrenfold {

enum class OrgKind : std::uint8_t { NonScratch = 0, Scratch = 1, Sandbox = 2, DevHub = 3, Other = 4 };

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

} // namespace wrenfold
