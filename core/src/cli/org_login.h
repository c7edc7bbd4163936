// A new org alias created by the CLI's browser login (`sf org login web`): the typed alias and
// instance URL are checked first, then the CLI waits for the user to sign in. Used by the org
// login port ("workflow/createOrgAlias"); `validate_instance_url` also by the state encoding.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cli/catalogue_answer.h"
#include "cli/command_gateway.h"
#include "cli/org_catalogue.h"

namespace wrenfold {

struct OrgLoginResult {
    std::string alias; // trimmed
    std::string username;
    std::string org_id;

    bool operator==(const OrgLoginResult&) const = default;
};

inline constexpr CatalogueText kOrgLoginText{"org login command",
                                             "Retry the login from the selection screen."};

// The host suffix of an org's Lightning pages, refused as an instance URL, and the suffix of
// My Domain hosts named in that refusal.
inline constexpr std::string_view kLightningDomainSuffix = ".lightning.force.com";
inline constexpr std::string_view kMyDomainSuffix = ".my.salesforce.com";

// The trimmed alias, or the first failing check's message.
std::expected<std::string, RestError> check_new_alias(std::string_view alias,
                                                      std::span<const OrgSummary> known_orgs);

// The trimmed URL (path and query kept), or the first failing check's message.
std::expected<std::string, RestError> validate_instance_url(std::string_view text);

std::expected<OrgLoginResult, RestError>
login_org_web(const CliGateway& gateway, std::chrono::nanoseconds timeout, std::string_view alias,
              std::string_view instance_url, std::span<const OrgSummary> known_orgs,
              const CancelCheck& cancel);

} // namespace wrenfold
