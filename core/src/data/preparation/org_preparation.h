// The org preparation: the survey finds out how each Revenue Cloud record kind of the registry is
// keyed in the source and the target org and how many records still lack a key; the apply runs
// the survey again, creates the key field "TarnwickExternalId__c" where it is missing and keys
// the unkeyed records, org by org. Both reach the orgs only through a `PreparationGateway`; the
// org preparation ports of the server run them.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/object_describe.h"
#include "data/org_preparation_report.h"
#include "data/preparation/preparation_gateway.h"
#include "metadata_types/record_registry.h"

namespace wrenfold {

inline constexpr std::string_view kPreparationCancelledText = "Preparing the orgs was cancelled.";
inline constexpr std::string_view kEveryRecordKeyedText =
    "Every record already carries the external ID.";

// One org's descriptions of the registry objects it knows, by API name.
using OrgSchema = std::map<std::string, SObjectDescription, std::less<>>;

struct DecidedKeyStates {
    KeyState source;
    KeyState target;
    std::string_view api_name;
};

// Describes the 33 registry objects in one org, in registry order.
std::expected<OrgSchema, std::string> survey_org_schema(const PreparationGateway& gateway,
                                                        std::string_view alias,
                                                        const CancelCheck& cancel);

// How each org keys the object, from its descriptions (null where the org does not know it).
DecidedKeyStates decide_key_states(const data::DataRecordType& record_type,
                                   const SObjectDescription* source,
                                   const SObjectDescription* target);

// The plan of both orgs: one row per registry kind, counts where the object is present and
// customizable in both, no outcomes. Changes nothing in either org.
std::expected<OrgPreparationReport, std::string>
survey_org_preparation(const PreparationGateway& gateway, std::string_view source_alias,
                       std::string_view target_alias, const CancelCheck& cancel);

// Surveys again, then per org (source first) creates the missing key fields and keys the
// unkeyed records; the survey's rows with one outcome per object and org worked on.
std::expected<OrgPreparationReport, std::string>
apply_org_preparation(const PreparationGateway& gateway, std::string_view source_alias,
                      std::string_view target_alias, const CancelCheck& cancel);

} // namespace wrenfold
