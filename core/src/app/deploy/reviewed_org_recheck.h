// The re-check, right before a deploy sends anything, that each org alias of the comparison still
// names the org that was reviewed: an alias can be moved to another org (a new login under the
// same alias, a refreshed sandbox) between the comparison and the deploy. The deploy operation and
// the metadata package step call it.
#pragma once

#include <span>
#include <string_view>

#include "app/app_error.h"
#include "app/app_ports.h"
#include "app/comparison/comparison_session.h"
#include "model/cancel_check.h"

namespace wrenfold {

// Asks the cancel check, lists the orgs once when a side is an org, checks the source side
// before the target side, and asks the cancel check again.
AppResult<void> recheck_reviewed_org_aliases(const OrgCatalogPort& org_catalog,
                                             const ComparisonSession& comparison,
                                             const CancelCheck& cancel);

// Exactly one catalogue entry must carry the alias (bytes compared), and its org id and user name
// must be the reviewed ones: both trimmed, compared ignoring ASCII letter case, except a
// 15-character org id, whose letter case is part of the id. A blank reviewed org id or user name
// never matches. The failure is a Validation error "{side} Salesforce alias no longer resolves to
// the reviewed org. Run Compare Fields again.".
AppResult<void> check_side_alias(std::string_view side_word, std::string_view alias,
                                 std::string_view reviewed_username,
                                 std::string_view reviewed_org_id,
                                 std::span<const OrgSummary> entries);

} // namespace wrenfold
