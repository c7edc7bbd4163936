/*
 * Decides whether an org is production. Scratch and sandbox groups are never production.
 * Otherwise, with no Organization record the answer is Unknown. With a record, a sandbox flag or a
 * trimmed type of "developer edition" in any case makes it not production, and anything else is
 * production.
 */
#include "cli/org_classification.h"

#include <algorithm>
#include <string_view>

#include "domain/unicode_text.h"

namespace wrenfold {

OrgProductionStatus classify_production_org(OrgKind kind, const std::optional<OrgInfo>& info) {
    if (kind == OrgKind::Scratch || kind == OrgKind::Sandbox) {
        return OrgProductionStatus::NotProduction;
    }
    if (!info) {
        return OrgProductionStatus::Unknown;
    }
    if (info->is_sandbox) {
        return OrgProductionStatus::NotProduction;
    }
    constexpr std::string_view kDeveloperEdition = "developer edition";
    const std::string_view type = trim_white_space(info->organization_type);
    // Only the record's side is folded, ASCII letters only. The constant is already lower case,
    // and equal lengths are required, so "Developer Editions" does not match.
    const bool developer_edition = std::ranges::equal(type, kDeveloperEdition, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
    });
    return developer_edition ? OrgProductionStatus::NotProduction : OrgProductionStatus::Production;
}

} // namespace wrenfold
