// The checks that open a comparison between two orgs, before anything is retrieved: both sides
// chosen, something selected, both aliases still listed exactly once, two distinct org
// identities, and the API version the whole comparison uses. The application object runs them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_service.h"
#include "cli/org_catalogue.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

inline constexpr std::string_view kDefaultComparisonApiVersion = "65.0";
// Why a selection that holds a Revenue Cloud record kind is refused: such kinds have no metadata
// descriptor to retrieve or compare them by. Every comparison entry gives this one text.
inline constexpr std::string_view kRecordKindsNotMetadataText =
    "Revenue Cloud records are not retrieved as metadata.";

// The first selected name, in map order, that is empty after trimming white space fails with
// Validation "Selected source object API names must not be blank.".
AppResult<void> check_selected_names(const ComponentSelection& selection);

// Takes out of `selection` every name that the retrieve would refuse to ask the CLI for
// (`retrieve_refuses_name`), dropping types left without a name, and gives those names back by
// type. One such name would otherwise refuse the whole comparison before anything is read: left
// out of both sides, it is named in the review instead, and every other name is compared.
ComponentSelection take_unaskable_names(ComponentSelection& selection);

// The checks that need no outside call, in their fixed order: the source alias, the target
// alias (each not blank), something selected, no blank name, no Revenue Cloud record kind.
AppResult<void> check_org_comparison_request(std::string_view source_alias,
                                             std::string_view target_alias,
                                             const ComponentSelection& selection);

// The lower of two instance API versions ("{major}.{minor}"), the source's on a tie; a version
// counts only when it is digits with an optional point and digits, each part fitting 32 bits.
// "65.0" when neither counts.
std::string choose_api_version(const std::optional<std::string>& source,
                               const std::optional<std::string>& target);

// Org ids compared after trimming, ASCII letters folded to lower case, other bytes exact.
bool same_org_id(std::string_view left, std::string_view right);

struct ResolvedOrgs {
    OrgSummary source;
    OrgSummary target;
    std::string api_version;
};

// Resolves both aliases in one org listing (byte-exact, exactly one entry each), checks the
// identities and that the two sides are different orgs, and chooses the API version.
AppResult<ResolvedOrgs> resolve_comparison_orgs(const std::vector<OrgSummary>& orgs,
                                                std::string_view source_alias,
                                                std::string_view target_alias);

} // namespace wrenfold
