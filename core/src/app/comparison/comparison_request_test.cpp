/*
 * Exercises the request checks behind App::compare_components and its convenience forms, plus the
 * helpers choose_api_version, same_org_id, check_selected_names and take_unaskable_names.
 * ListedOrgs builds an App whose only port is the org listing and counts the calls to it, so each
 * case can tell whether its failing check ran before or after the listing. No object catalogue
 * port exists, so a request that passes every check fails with the prerequisite text kNoCatalogue;
 * that text marks "all checks passed". The comparison tests are table-driven, and SCOPED_TRACE
 * names the row that failed.
 */
#include "app/comparison/comparison_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "metadata/retrieval/retrieve.h"

namespace wrenfold {
namespace {

// Builds a complete listing entry. The default leaves the instance API version unset, so that org
// offers no version to choose_api_version.
OrgSummary comparison_request_org(std::string alias, std::string username, std::string org_id,
                                  std::optional<std::string> version = std::nullopt) {
    OrgSummary entry;
    entry.alias = std::move(alias);
    entry.username = std::move(username);
    entry.org_id = std::move(org_id);
    entry.instance_api_version = std::move(version);
    return entry;
}

// Only the alias is filled, as a request names an org by alias alone. Username and org id come
// from the listing when the alias is resolved.
SideSelection comparison_request_org_side(std::string alias) {
    OrgSummary entry;
    entry.alias = std::move(alias);
    return SideSelection{std::move(entry)};
}

// Reports "not cancelled" for the first `answers` queries and "cancelled" for every later one.
// Each call decrements left_, so CancelAfter(0) is cancelled on the very first query. The counter
// is mutable because is_cancelled is const.
class CancelAfter final : public CancelCheck {
public:
    explicit CancelAfter(int answers) : left_(answers) {}
    bool is_cancelled() const override { return left_-- <= 0; }

private:
    mutable int left_;
};

// An application whose only port is the org listing; it counts its calls.
struct ListedOrgs {
    explicit ListedOrgs(std::vector<OrgSummary> listed = {}) : orgs(std::move(listed)) {}

    std::vector<OrgSummary> orgs;
    // When set, every listing call returns this error instead of orgs.
    std::optional<AppError> failure;
    // Counts every listing call, failing ones included.
    int calls = 0;

    // The lambda captures `this`, so the ListedOrgs must outlive the returned App. Changes made to
    // failure or orgs after app() still reach the port; the cancellation test relies on this when
    // it sets failure later.
    App app() {
        AppPorts ports;
        ports.org_catalog = [this](const CancelCheck&) -> AppResult<std::vector<OrgSummary>> {
            ++calls;
            if (failure) {
                return std::unexpected(*failure);
            }
            return orgs;
        };
        return App(std::move(ports));
    }
};

// One Flow with one name: a selection that passes every selection check.
const ComponentSelection kFlows{{MetadataType::Flow, {"Invoice_Flow"}}};
// The checks passed: the comparison proper asks the target's object catalogue first, which this
// application lacks.
constexpr std::string_view kNoCatalogue =
    "The Salesforce CLI is not available in this configuration.";

// The checks in their fixed order: the first failure wins, and only the checks after the
// cancel check see the org listing.
TEST(CompareComponents, ChecksRunInOrderAndTheFirstFailureWins) {
    // Each entry serves a case. "twice" appears twice, so the alias matches two entries.
    // "same-org" carries src's org id in lower case. "no-user" has an empty username and "no-id" a
    // whitespace-only org id.
    const std::vector<OrgSummary> listing{
        comparison_request_org("src", "s@x.com", "00DAAAAAAAAAAAA", "62.0"),
        comparison_request_org("tgt", "t@x.com", "00DBBBBBBBBBBBB", "61.5"),
        comparison_request_org("twice", "a@x.com", "00DCCCCCCCCCCCC"),
        comparison_request_org("twice", "b@x.com", "00DDDDDDDDDDDDD"),
        comparison_request_org("same-org", "other@x.com", "00daaaaaaaaaaaa"),
        comparison_request_org("no-user", "", "00DEEEEEEEEEEEE"),
        comparison_request_org("no-id", "n@x.com", " \t"),
    };
    // The type is present but has no names, which still counts as nothing selected.
    const ComponentSelection empty_set{{MetadataType::Flow, {}}};
    // The second object name is a single space, so it is blank.
    const ComponentSelection blank_name{{MetadataType::CustomField, {"Account", " "}}};
    // A record kind: it is refused as not metadata before any listing.
    const ComponentSelection records{{MetadataType::data_record(0), {"Gold"}}};
    struct Case {
        std::string source;
        std::string target;
        ComponentSelection selection;
        std::string text;
        ErrorKind kind;
        int listings; // org listings made
    };
    const std::string validation_source =
        "The selected source Salesforce alias is no longer available.";
    const std::string validation_target =
        "The selected target Salesforce alias is no longer available.";
    const std::string identities = "Could not resolve the selected Salesforce org identities.";
    // The first six rows fail without a listing. The rest need one. "src " and "SRC" are not
    // found, so aliases are matched exactly, with no trimming or case folding. The second row's
    // target counts as blank. "src" against itself fails as the same org, as does "same-org",
    // whose id differs from src's only by case.
    const std::vector<Case> cases{
        {" \t", "", kFlows, "Select a source org or git repository.", ErrorKind::Validation, 0},
        {"src", "\xC2\xA0", kFlows, "Select a target org or git repository.", ErrorKind::Validation,
         0},
        {"src", "tgt", {}, "Select at least one component.", ErrorKind::Validation, 0},
        {"src", "tgt", empty_set, "Select at least one component.", ErrorKind::Validation, 0},
        {"src", "tgt", blank_name, "Selected source object API names must not be blank.",
         ErrorKind::Validation, 0},
        {"src", "tgt", records, "Revenue Cloud records are not retrieved as metadata.",
         ErrorKind::Validation, 0},
        {"gone", "tgt", kFlows, validation_source, ErrorKind::Validation, 1},
        {"twice", "tgt", kFlows, validation_source, ErrorKind::Validation, 1},
        {"src ", "tgt", kFlows, validation_source, ErrorKind::Validation, 1},
        {"src", "twice", kFlows, validation_target, ErrorKind::Validation, 1},
        {"src", "SRC", kFlows, validation_target, ErrorKind::Validation, 1},
        {"src", "no-user", kFlows, identities, ErrorKind::Validation, 1},
        {"no-id", "no-user", kFlows, identities, ErrorKind::Validation, 1},
        {"src", "same-org", kFlows, "Source and target must be different Salesforce orgs.",
         ErrorKind::Validation, 1},
        {"src", "src", kFlows, "Source and target must be different Salesforce orgs.",
         ErrorKind::Validation, 1},
        // Every check passed: the comparison proper starts.
        {"src", "tgt", kFlows, std::string(kNoCatalogue), ErrorKind::Prerequisite, 1},
    };
    // A fresh ListedOrgs per case keeps the call count at zero at the start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.target + ": " + c.text);
        ListedOrgs listed(listing);
        App app = listed.app();
        auto compared = app.compare_components(CompareRequest{comparison_request_org_side(c.source),
                                                              comparison_request_org_side(c.target),
                                                              c.selection},
                                               NeverCancelled{});
        ASSERT_FALSE(compared);
        EXPECT_EQ(app_error_text(compared.error()), c.text);
        EXPECT_EQ(compared.error().kind, c.kind);
        // The listing count pins where the failing check sits relative to the org listing.
        EXPECT_EQ(listed.calls, c.listings);
    }
}

TEST(CompareComponents, CancellationAndListingFailuresStopBeforeAnythingElse) {
    ListedOrgs listed({comparison_request_org("src", "s@x.com", "00DA"),
                       comparison_request_org("tgt", "t@x.com", "00DB")});
    App app = listed.app();
    const CompareRequest request{comparison_request_org_side("src"),
                                 comparison_request_org_side("tgt"), kFlows};

    // A blank alias is reported even when the operation is cancelled: the checks come first.
    auto blank = app.compare_components(
        CompareRequest{comparison_request_org_side(""), comparison_request_org_side("tgt"), kFlows},
        CancelAfter(0));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().kind, ErrorKind::Validation);

    // The selection is valid, so CancelAfter(0) stops the call before the listing, and calls stays
    // 0.
    auto cancelled = app.compare_components(request, CancelAfter(0));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), cancelled_error());
    EXPECT_EQ(listed.calls, 0);

    // A failure of the listing is passed on unchanged, detail included.
    AppError failure = make_app_error(ErrorKind::Prerequisite, "The Salesforce CLI is missing.");
    failure.detail = "src";
    // The failure is set after app() was built; the port reads it through the captured pointer.
    listed.failure = failure;
    auto unlisted = app.compare_components(request, NeverCancelled{});
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(), failure);
    // The failed listing is still counted, making this the first call of this ListedOrgs.
    EXPECT_EQ(listed.calls, 1);
}

TEST(CompareComponents, AGitSideGoesToTheRunWithoutTheOrgChecks) {
    ListedOrgs listed;
    App app = listed.app();
    // A repository side, given by path and branch name.
    RepositoryEndpoint repository;
    repository.path = "/repo";
    repository.branch.name = "main";
    // A blank org alias on the other side is not refused as blank: the run looks it up and
    // finds it gone. The org-to-org texts never appear.
    auto compared = app.compare_components(
        CompareRequest{SideSelection{repository}, comparison_request_org_side(""), kFlows},
        NeverCancelled{});
    ASSERT_FALSE(compared);
    EXPECT_EQ(compared.error().kind, ErrorKind::Validation);
    EXPECT_EQ(app_error_text(compared.error()),
              "The selected target Salesforce alias is no longer available.");
    // The run resolves the org side through the listing once: an empty alias matches no entry, so
    // it is reported as gone.
    EXPECT_EQ(listed.calls, 1);
    auto nothing = app.compare_components(
        CompareRequest{SideSelection{repository}, comparison_request_org_side("tgt"), {}},
        NeverCancelled{});
    ASSERT_FALSE(nothing);
    // The run's own nothing-selected text differs from the org-to-org wording above, so this shows
    // which path refused the request.
    EXPECT_EQ(app_error_text(nothing.error()), "Select at least one component to compare.");
}

// compare_org_aliases with an empty selection fails before any listing. compare with kFlows gets
// as far as the catalogue. The single counted listing therefore belongs to the second call.
TEST(CompareComponents, ConvenienceFormsReachTheSameChecks) {
    ListedOrgs listed({comparison_request_org("src", "s@x.com", "00DA"),
                       comparison_request_org("tgt", "t@x.com", "00DB")});
    App app = listed.app();
    auto by_alias = app.compare_org_aliases("src", "tgt", {}, NeverCancelled{});
    ASSERT_FALSE(by_alias);
    EXPECT_EQ(app_error_text(by_alias.error()), "Select at least one component.");
    auto plain = app.compare(comparison_request_org_side("src"), comparison_request_org_side("tgt"),
                             kFlows, true, NeverCancelled{});
    ASSERT_FALSE(plain);
    EXPECT_EQ(app_error_text(plain.error()), kNoCatalogue);
    EXPECT_EQ(listed.calls, 1);
}

// The cases show the rules. The lower version wins, and parts compare as numbers, so "61.9" is
// below "61.10". A missing side yields the other's version. With neither side usable the result is
// "65.0". Three parts, spaces, letters or empty parts make a version unusable. Each part must fit
// 32 bits. The result is rewritten as decimal numbers, so "64" becomes "64.0" and "62" ties with
// "62.0".
TEST(ChooseApiVersion, TakesTheLowerUsableVersionAndTheSourcesOnATie) {
    using V = std::optional<std::string>;
    struct Case {
        V source;
        V target;
        std::string chosen;
    };
    const std::vector<Case> cases{
        {"62.0", "61.5", "61.5"},
        {"61.5", "62.0", "61.5"},
        {"64", std::nullopt, "64.0"},
        {std::nullopt, "60.10", "60.10"},
        {"63.0.1", std::nullopt, "65.0"},
        {"62.0", "62.0", "62.0"},
        {"62", "62.0", "62.0"},
        {"61.9", "61.10", "61.9"},
        {std::nullopt, std::nullopt, "65.0"},
        {" 62.0", "v63", "65.0"},         // no trimming, digits only
        {"", ".5", "65.0"},               // an empty part does not count
        {"4294967296.0", "63.0", "63.0"}, // the major number must fit 32 bits
        {"4294967295.4294967295", std::nullopt, "4294967295.4294967295"},
        {"007.01", std::nullopt, "7.1"}, // written back as decimal numbers
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_api_version(c.source, c.target), c.chosen)
            << c.source.value_or("none") << " / " << c.target.value_or("none");
    }
}

// Outer whitespace is trimmed before comparing, and only ASCII letters compare case-insensitively.
// Lengths must still match, so "00DA" differs from "00DA1".
TEST(SameOrgId, FoldsAsciiLettersOnlyAfterTrimming) {
    EXPECT_TRUE(same_org_id("00D5g000001AbCd", "00d5G000001aBcD"));
    EXPECT_TRUE(same_org_id(" 00DA\t", "00da"));
    EXPECT_FALSE(same_org_id("00DA", "00DB"));
    EXPECT_FALSE(same_org_id("00DA", "00DA1"));
    // Only ASCII letters fold: "É" and "é" stay different.
    EXPECT_FALSE(same_org_id("00D\xC3\x89", "00D\xC3\xA9"));
}

// An empty selection passes here because this check covers blank names only; emptiness is refused
// elsewhere. The second name in the failing call counts as blank.
TEST(CheckSelectedNames, TheFirstBlankNameFails) {
    EXPECT_TRUE(check_selected_names({}));
    EXPECT_TRUE(check_selected_names(kFlows));
    auto blank = check_selected_names({{MetadataType::Flow, {"A", "\xE2\x80\xA8"}}});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), make_app_error(ErrorKind::Validation,
                                            "Selected source object API names must not be blank."));
}

// The names taken are exactly those the retrieve would refuse; names it never asks for (record
// kinds, standard profile names) and free-text names of free-text types stay, and a type left
// without a name is dropped.
TEST(TakeUnaskableNames, TakesWhatTheRetrieveWouldRefuse) {
    // Looked up by id and dereferenced, so these ids must exist in the type table.
    const MetadataType audience = *metadata_type_from_id("Audience");
    const MetadataType profile = *metadata_type_from_id("Profile");
    const MetadataType record_type = *metadata_type_from_id("RecordType");
    ComponentSelection selection{
        {MetadataType::Flow, {"Bad-Name", "Good_Flow", "a.b"}},
        {MetadataType::ApexPage, {"Only-Bad"}},
        {MetadataType::CustomField, {"Account", "Bad Object"}},
        {MetadataType::ProductBundle, {"Odd-Bundle"}},
        {audience, {"Default_E-Bikes", "Default_Customer Site", " Padded"}},
        {profile, {"standard-Admin", "Custom: Sales"}},
        {record_type, {"Account.Retail", "Account.Bad-Type"}},
    };
    // Works in place: taken names leave `selection`, and a type left with no names is removed, as
    // ApexPage is. ProductBundle and Profile keep all their names. The expected name sets are
    // compared as sorted sets, so the order they are written in does not matter.
    const ComponentSelection taken = take_unaskable_names(selection);
    EXPECT_EQ(taken, (ComponentSelection{
                         {MetadataType::Flow, {"Bad-Name", "a.b"}},
                         {MetadataType::ApexPage, {"Only-Bad"}},
                         {MetadataType::CustomField, {"Bad Object"}},
                         {audience, {" Padded"}},
                         {record_type, {"Account.Bad-Type"}},
                     }));
    EXPECT_EQ(selection, (ComponentSelection{
                             {MetadataType::Flow, {"Good_Flow"}},
                             {MetadataType::CustomField, {"Account"}},
                             {MetadataType::ProductBundle, {"Odd-Bundle"}},
                             {audience, {"Default_Customer Site", "Default_E-Bikes"}},
                             {profile, {"Custom: Sales", "standard-Admin"}},
                             {record_type, {"Account.Retail"}},
                         }));
    // Cross-checks every taken name against the retrieve's own refusal rule.
    for (const auto& [type, names] : taken) {
        for (const std::string& name : names) {
            EXPECT_TRUE(retrieve_refuses_name(type, name)) << name;
        }
    }
}

} // namespace
} // namespace wrenfold
