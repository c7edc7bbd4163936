/*
 * Tests the alias re-check with a fake org listing that returns set entries and counts its calls,
 * plus a counting cancel check. A table covers trimming, the letter-case rules for 15- and
 * 18-character ids, duplicate and missing aliases, and blank reviewed values. The other tests
 * cover listing once, checking the source before the target, repository sides that skip the
 * listing, and cancellation or a failed listing ending the check.
 */
#include "app/deploy/reviewed_org_recheck.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::CountingCancel;

OrgSummary entry(std::string alias, std::string username, std::string org_id) {
    OrgSummary summary;
    summary.alias = std::move(alias);
    summary.username = std::move(username);
    summary.org_id = std::move(org_id);
    return summary;
}

struct Listing {
    std::vector<OrgSummary> entries;
    int calls = 0;
    OrgCatalogPort port() {
        // Each call returns a copy of entries, so a test can edit entries between rechecks and the
        // next call sees the edit.
        return [this](const CancelCheck&) -> AppResult<std::vector<OrgSummary>> {
            ++calls;
            return entries;
        };
    }
};

// Maps a result to "ok" or its error text, so one EXPECT_EQ checks success or the exact message.
std::string text_of(const AppResult<void>& result) {
    return result ? std::string("ok") : app_error_text(result.error());
}

constexpr std::string_view kSourceMoved =
    "Source Salesforce alias no longer resolves to the reviewed org. Run Compare Fields again.";
constexpr std::string_view kTargetMoved =
    "Target Salesforce alias no longer resolves to the reviewed org. Run Compare Fields again.";

TEST(CheckSideAlias, MatchesOneEntryByTrimmedIdsAndNamesIgnoringAsciiCase) {
    struct Case {
        std::vector<OrgSummary> entries;
        std::string_view username;
        std::string_view org_id;
        bool accepted;
    };
    // The first two cases pass: an 18-character id differing only in case, and values padded with
    // spaces and a tab.
    const Case cases[] = {
        {{entry("a", "User@X.com", "00D000000000001AAA")},
         "user@x.com",
         "00d000000000001aaa",
         true},
        {{entry("a", " user@x.com\t", "00D000000000001AAA ")},
         "user@x.com ",
         " 00D000000000001AAA",
         true},
        // A refreshed sandbox keeps the alias and the user name but not the org id.
        {{entry("a", "user@x.com", "00D000000000009AAA")},
         "user@x.com",
         "00D000000000001AAA",
         false},
        {{entry("a", "other@x.com", "00D000000000001AAA")},
         "user@x.com",
         "00D000000000001AAA",
         false},
        // Two entries for the alias fail even when one of them is the reviewed org.
        {{entry("a", "user@x.com", "00D000000000001AAA"), entry("a", "u@y", "00D0000000000002")},
         "user@x.com",
         "00D000000000001AAA",
         false},
        {{entry("A", "user@x.com", "00D000000000001AAA")},
         "user@x.com",
         "00D000000000001AAA",
         false}, // aliases compare byte for byte
        {{}, "user@x.com", "00D000000000001AAA", false},
        // 15-character ids tell letters apart by case alone.
        {{entry("a", "user@x.com", "00D00000000abCd")}, "user@x.com", "00D00000000abCd", true},
        {{entry("a", "user@x.com", "00D00000000ABCD")}, "user@x.com", "00D00000000abcd", false},
        // A blank reviewed value never matches, not even a blank listed one.
        {{entry("a", "", "")}, "", "", false},
        {{entry("a", "user@x.com", " ")}, "user@x.com", " ", false},
        {{entry("a", "", "00D000000000001AAA")}, "  ", "00D000000000001AAA", false},
    };
    // Every case checks alias "a" under side word "Source". Every rejection must be a Validation
    // error with the single Source message.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto checked = check_side_alias("Source", "a", c.username, c.org_id, c.entries);
        EXPECT_EQ(checked.has_value(), c.accepted) << "case " << i;
        if (!checked) {
            EXPECT_EQ(checked.error().kind, ErrorKind::Validation);
            EXPECT_EQ(checked.error().messages,
                      std::vector<std::string>{std::string(kSourceMoved)});
        }
    }
}

TEST(RecheckReviewedOrgAliases, ListsOnceAndChecksTheSourceFirst) {
    auto session = testing::org_comparison();
    Listing listing;
    listing.entries = {entry("src", "src@example.com", "00D000000000001AAA"),
                       entry("tgt", "tgt@example.com", "00D000000000002AAA")};
    CountingCancel cancel;
    // The entries match the fixture's reviewed sides, so the check passes after one listing and
    // two cancel questions.
    EXPECT_EQ(text_of(recheck_reviewed_org_aliases(listing.port(), *session, cancel)), "ok");
    EXPECT_EQ(listing.calls, 1);
    EXPECT_EQ(cancel.asked(), 2u); // before and after the checks

    listing.entries[0].org_id = "00D000000000003AAA";
    listing.entries[1].org_id = "00D000000000004AAA";
    // With both org ids moved, only the source message appears, because the source is checked
    // first and ends the recheck.
    EXPECT_EQ(text_of(recheck_reviewed_org_aliases(listing.port(), *session, cancel)),
              kSourceMoved);
    listing.entries[0].org_id = "00D000000000001AAA";
    // Restoring the source id lets the check reach the target, which still fails.
    EXPECT_EQ(text_of(recheck_reviewed_org_aliases(listing.port(), *session, cancel)),
              kTargetMoved);
}

TEST(RecheckReviewedOrgAliases, RepositorySidesAreNotListed) {
    auto session = testing::org_to_repository_comparison();
    session->source = testing::repository_side("/repos/source");
    Listing listing;
    CountingCancel cancel;
    // With both sides repositories, nothing is listed, yet the cancel check is still asked twice.
    EXPECT_EQ(text_of(recheck_reviewed_org_aliases(listing.port(), *session, cancel)), "ok");
    EXPECT_EQ(listing.calls, 0);
    EXPECT_EQ(cancel.asked(), 2u);

    // A git source with an org target compares only the target.
    auto git_source = testing::org_comparison();
    git_source->source = testing::repository_side("/repos/source");
    // The source is a repository, so its cleared org id is never checked and cannot fail the
    // recheck.
    git_source->source_org_id.clear();
    listing.entries = {entry("tgt", "tgt@example.com", "00D000000000002AAA")};
    EXPECT_EQ(text_of(recheck_reviewed_org_aliases(listing.port(), *git_source, cancel)), "ok");
    // With no entry left for the target's alias, the match count is zero and the target fails.
    listing.entries.clear();
    EXPECT_EQ(text_of(recheck_reviewed_org_aliases(listing.port(), *git_source, cancel)),
              kTargetMoved);
}

TEST(RecheckReviewedOrgAliases, CancellationAndListingFailuresEndIt) {
    auto session = testing::org_comparison();
    Listing listing;
    CountingCancel before(0);
    const auto cancelled = recheck_reviewed_org_aliases(listing.port(), *session, before);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(app_error_text(cancelled.error()), kCancelledText);
    // A Cancelled result with no listing shows the first cancel check ends it before the org
    // catalogue is called.
    EXPECT_EQ(listing.calls, 0);

    listing.entries = {entry("src", "src@example.com", "00D000000000001AAA"),
                       entry("tgt", "tgt@example.com", "00D000000000002AAA")};
    CountingCancel after(1);
    // Both aliases match here, so the Cancelled result can only come from the check after the
    // comparisons.
    EXPECT_EQ(recheck_reviewed_org_aliases(listing.port(), *session, after).error().kind,
              ErrorKind::Cancelled);

    const OrgCatalogPort failing = [](const CancelCheck&) -> AppResult<std::vector<OrgSummary>> {
        return std::unexpected(make_app_error(ErrorKind::Prerequisite, "sf is missing"));
    };
    CountingCancel never;
    const auto failed = recheck_reviewed_org_aliases(failing, *session, never);
    // The listing's own error comes back unchanged, kind and message alike, in place of any alias
    // check.
    EXPECT_EQ(failed.error(), make_app_error(ErrorKind::Prerequisite, "sf is missing"));
}

} // namespace
} // namespace wrenfold
