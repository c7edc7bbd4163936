/*
 * Before a deploy, confirms that each org side's alias still resolves, in a fresh org listing, to
 * the org id and user name captured at review. recheck_reviewed_org_aliases asks the cancel check
 * first. It lists orgs once only if a side is an org, and hands that one listing to
 * check_side_alias for the source and then the target, stopping at the first failure. Then it asks
 * the cancel check again.
 */
#include "app/deploy/reviewed_org_recheck.h"

#include <fmt/format.h>

#include "domain/ascii_text.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// The short form of an org id tells letters apart only by their case, so ignoring case could take
// another org for the reviewed one; the 18-character form carries a case checksum of its own.
constexpr std::size_t kCaseSensitiveIdLength = 15;

bool same_reviewed_org_id(std::string_view listed, std::string_view reviewed) {
    const std::string_view a = trim_white_space(listed);
    const std::string_view b = trim_white_space(reviewed);
    // Returning false here means even a blank listed id cannot match a blank reviewed one.
    if (b.empty()) {
        return false;
    }
    // Only the reviewed id's length picks the rule. "00D00000000ABCD" against reviewed
    // "00D00000000abcd" fails, while 18-character ids differing only in case match.
    if (b.size() == kCaseSensitiveIdLength) {
        return a == b;
    }
    return equals_ignoring_ascii_case(a, b);
}

bool same_username(std::string_view listed, std::string_view reviewed) {
    const std::string_view b = trim_white_space(reviewed);
    return !b.empty() && equals_ignoring_ascii_case(trim_white_space(listed), b);
}

} // namespace

AppResult<void> check_side_alias(std::string_view side_word, std::string_view alias,
                                 std::string_view reviewed_username,
                                 std::string_view reviewed_org_id,
                                 std::span<const OrgSummary> entries) {
    const OrgSummary* found = nullptr;
    std::size_t matches = 0;
    // Every entry is counted rather than stopping at the first, so a duplicated alias fails even
    // when one copy is the reviewed org.
    for (const OrgSummary& entry : entries) {
        if (entry.alias == alias) {
            found = &entry;
            ++matches;
        }
    }
    // matches is tested first, so found is only read after an entry carrying the alias was seen.
    if (matches == 1 && same_reviewed_org_id(found->org_id, reviewed_org_id) &&
        same_username(found->username, reviewed_username)) {
        return {};
    }
    return std::unexpected(make_app_error(
        ErrorKind::Validation,
        fmt::format("{} Salesforce alias no longer resolves to the reviewed org. Run Compare "
                    "Fields again.",
                    side_word)));
}

AppResult<void> recheck_reviewed_org_aliases(const OrgCatalogPort& org_catalog,
                                             const ComparisonSession& comparison,
                                             const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // A comparison with no org side never calls the org catalogue.
    if (comparison.source.is_org() || comparison.target.is_org()) {
        auto entries = org_catalog(cancel);
        if (!entries) {
            // A listing failure is passed back as is, keeping its kind and messages.
            return std::unexpected(std::move(entries.error()));
        }
        if (comparison.source.is_org()) {
            auto checked =
                check_side_alias("Source", comparison.source.as_org().alias,
                                 comparison.source_username, comparison.source_org_id, *entries);
            if (!checked) {
                return checked;
            }
        }
        if (comparison.target.is_org()) {
            auto checked =
                check_side_alias("Target", comparison.target.as_org().alias,
                                 comparison.target_username, comparison.target_org_id, *entries);
            if (!checked) {
                return checked;
            }
        }
    }
    // This second check catches a cancel that arrives while the orgs are listed or checked.
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    return {};
}

} // namespace wrenfold
