// The orgs the Salesforce CLI on this machine has authenticated, read from `sf org list`: grouped
// by the CLI's org groups, merged by alias and sorted for the org pickers. Used by the org
// catalogue port, the profile listing and the browser login (known aliases).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/catalogue_answer.h"
#include "cli/command_gateway.h"
#include "model/org_summary.h"

namespace wrenfold {

inline constexpr CatalogueText kOrgCatalogueText{
    "org catalog command",
    "Run 'sf org list --json' to verify local org authentication, then retry."};

// Runs `sf org list --skip-connection-status` once and reads its answer.
std::expected<std::vector<OrgSummary>, RestError>
list_orgs(const CliGateway& gateway, std::chrono::nanoseconds timeout, const CancelCheck& cancel);

// Reads the `result` of an accepted org listing answer: groups, merge by alias, sort.
std::expected<std::vector<OrgSummary>, RestError> read_org_catalogue(const Json& envelope);

// "65" or "65.0": digits, optionally a dot and digits.
bool is_api_version_text(std::string_view text);

} // namespace wrenfold
