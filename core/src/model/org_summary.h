// An org the local Salesforce CLI is authenticated to, as the org catalogue lists it and the
// workflow keeps it for a chosen side. The catalogue reader makes these; the selection screens,
// the comparison and the deploy read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wrenfold {

// The group of the CLI answer in which an org was listed.
enum class OrgKind : std::uint8_t {
    NonScratch = 0,
    Scratch = 1,
    Sandbox = 2,
    DevHub = 3,
    Other = 4
};

struct OrgSummary {
    std::string alias; // as the CLI wrote it, never blank
    std::string username;
    std::string org_id;
    std::optional<std::string> instance_url;
    std::optional<std::string> connected_status;
    // Only a text of the form "65" or "65.0".
    std::optional<std::string> instance_api_version;
    OrgKind kind = OrgKind::NonScratch;

    bool operator==(const OrgSummary&) const = default;
};

} // namespace wrenfold
