/*
 * Checks the survey and the apply of the org preparation against a scripted gateway that answers
 * from maps each test fills and logs every call and progress stage as text, so a test can assert
 * both the returned report and the exact order of describes, counts, queries, deploys and fills. A
 * test registers objects with `knows`, sets counts, Ids, failures, profiles and hooks, then runs
 * survey or apply with "src" as source and "tgt" as target. Unset entries mean an absent object, a
 * count of 0, no Ids and the profile "Admin". The report's rows are found by API name with
 * `row_named`.
 */
#include "data/preparation/org_preparation.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/preparation/external_id_field.h"
#include "support/catalogue_fixture.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Builds a field of type "string" and length 255 unless the caller gives others.
SObjectField preparation_field(std::string name, bool custom, bool external_id,
                               std::string type = "string", std::int64_t length = 255) {
    SObjectField field;
    field.name = std::move(name);
    field.type = std::move(type);
    field.custom = custom;
    field.external_id = external_id;
    field.length = length;
    return field;
}

// Keeps the given field order in field_order and moves each field out of the by-value vector, so
// the caller's vector, such as `shared`, stays usable for the other org.
SObjectDescription preparation_object(std::string name, std::vector<SObjectField> fields = {}) {
    SObjectDescription description;
    description.name = std::move(name);
    for (SObjectField& field : fields) {
        description.field_order.push_back(field.name);
        description.fields.emplace(field.name, std::move(field));
    }
    return description;
}

// The preparation's own key: custom, external ID, a string of length 18, named exactly as the key
// field the apply counts, queries and fills on.
const SObjectField kOwnField = preparation_field("TarnwickExternalId__c", true, true, "string", 18);

// A scripted preparation gateway: the objects each alias knows, counts and Ids by (alias, object),
// and every call in order.
class ScriptedPreparationGateway final : public PreparationGateway {
public:
    // Keyed by (alias, API name); describe answers an empty optional for any pair not here, which
    // the preparation reports as ObjectAbsent.
    std::map<std::pair<std::string, std::string>, SObjectDescription> objects;
    // Pairs left unset count as 0.
    std::map<std::pair<std::string, std::string>, std::uint32_t> counts;
    // Pairs left unset have no unkeyed records.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> ids;
    // The call part is "describe X", "count X", "query X" or "profile"; the count key carries no
    // key field, so one entry fails both the plain and the filtered count.
    std::map<std::pair<std::string, std::string>, std::string> failures; // by (alias, call)
    // An alias left out resolves to "Admin"; an alias mapped to nullopt lists its profiles without
    // error but resolves none.
    std::map<std::string, std::optional<std::string>> profiles;
    // When unset, every deploy succeeds without side effects.
    std::function<std::expected<void, std::string>(std::string_view, std::span<const std::string>,
                                                   const std::optional<std::string>&,
                                                   const CancelCheck&)>
        deploy;
    // A scripted outcome here wins; otherwise an empty Id list gives NothingToFill and any other
    // gives Filled with the number of Ids.
    std::map<std::pair<std::string, std::string>, ExternalIdFillOutcome> fills;
    // Runs on every fill before the outcome is chosen, so a test can flip its cancel check in the
    // middle of an apply.
    std::function<void()> on_fill;
    // Mutable because the gateway's overrides are const; each entry starts with the verb and
    // alias, e.g. "query tgt ...", so `calls_starting` can filter by either.
    mutable std::vector<std::string> calls;
    // Each entry reads "<stage> <current>/<total> <detail>" with "-" for an absent number,
    // matching the strings the tests build with kInspect and kCount.
    mutable std::vector<std::string> stages;

    // A second description for the same alias and name replaces the first.
    void knows(std::string alias, SObjectDescription description) {
        objects[{alias, description.name}] = std::move(description);
    }

    std::expected<std::optional<SObjectDescription>, RestError>
    describe_object(std::string_view alias, std::string_view object_name,
                    const CancelCheck&) const override {
        // The call is logged before the failure check, so a failing call still shows in `calls`.
        calls.push_back(fmt::format("describe {} {}", alias, object_name));
        if (auto failure = find_failure(alias, fmt::format("describe {}", object_name))) {
            return std::unexpected(RestError::message(*failure));
        }
        const auto found = objects.find({std::string(alias), std::string(object_name)});
        if (found == objects.end()) {
            return std::optional<SObjectDescription>();
        }
        return std::optional<SObjectDescription>(found->second);
    }
    std::expected<std::uint32_t, RestError> count_records(std::string_view alias,
                                                          std::string_view object_name,
                                                          std::optional<std::string_view> key_field,
                                                          const CancelCheck&) const override {
        // "-" marks the plain count of all records, asked for when the object has no key field
        // yet.
        calls.push_back(fmt::format("count {} {} {}", alias, object_name, key_field.value_or("-")));
        if (auto failure = find_failure(alias, fmt::format("count {}", object_name))) {
            return std::unexpected(RestError::message(*failure));
        }
        const auto found = counts.find({std::string(alias), std::string(object_name)});
        return found == counts.end() ? 0u : found->second;
    }
    std::expected<std::vector<std::string>, RestError>
    query_records(std::string_view alias, std::string_view object_name, std::string_view key_field,
                  const CancelCheck&) const override {
        calls.push_back(fmt::format("query {} {} {}", alias, object_name, key_field));
        if (auto failure = find_failure(alias, fmt::format("query {}", object_name))) {
            return std::unexpected(RestError::message(*failure));
        }
        const auto found = ids.find({std::string(alias), std::string(object_name)});
        return found == ids.end() ? std::vector<std::string>{} : found->second;
    }
    std::expected<std::optional<std::string>, RestError>
    list_profiles(std::string_view alias, const CancelCheck&) const override {
        calls.push_back(fmt::format("profile {}", alias));
        if (auto failure = find_failure(alias, "profile")) {
            return std::unexpected(RestError::message(*failure));
        }
        const auto found = profiles.find(std::string(alias));
        return found == profiles.end() ? std::optional<std::string>("Admin") : found->second;
    }
    std::expected<void, std::string>
    deploy_key_field(std::string_view alias, std::span<const std::string> object_names,
                     const std::optional<std::string>& profile_name,
                     const CancelCheck& cancel) const override {
        // Joins the object names with commas, e.g. "Product2,Pricebook2", so one log entry shows
        // which objects went into a single deploy.
        std::string names;
        for (const std::string& name : object_names) {
            names += names.empty() ? name : "," + name;
        }
        calls.push_back(fmt::format("deploy {} {} {}", alias, names, profile_name.value_or("-")));
        if (deploy) {
            return deploy(alias, object_names, profile_name, cancel);
        }
        return {};
    }
    ExternalIdFillOutcome fill_external_ids(std::string_view alias, std::string_view object_name,
                                            std::string_view key_field,
                                            std::span<const std::string> record_ids,
                                            const CancelCheck&) const override {
        // Logs the number of Ids rather than the Ids, e.g. "fill src Product2
        // TarnwickExternalId__c 250".
        calls.push_back(
            fmt::format("fill {} {} {} {}", alias, object_name, key_field, record_ids.size()));
        if (on_fill) {
            on_fill();
        }
        // A scripted outcome is returned even for an empty Id list.
        const auto found = fills.find({std::string(alias), std::string(object_name)});
        if (found != fills.end()) {
            return found->second;
        }
        if (record_ids.empty()) {
            return ExternalIdFillOutcome{ExternalIdFillOutcome::NothingToFill{}};
        }
        return ExternalIdFillOutcome{
            ExternalIdFillOutcome::Filled{static_cast<std::uint32_t>(record_ids.size())}};
    }
    void report_stage(ProgressStage stage, std::optional<std::uint32_t> current,
                      std::optional<std::uint32_t> total,
                      std::optional<std::string_view> detail) const override {
        stages.push_back(fmt::format("{} {}/{} {}", static_cast<int>(stage),
                                     current ? std::to_string(*current) : "-",
                                     total ? std::to_string(*total) : "-", detail.value_or("")));
    }

    // Keeps the order of `calls`, so tests can compare exact sequences.
    std::vector<std::string> calls_starting(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const std::string& call : calls) {
            if (call.starts_with(prefix)) {
                found.push_back(call);
            }
        }
        return found;
    }

private:
    std::optional<std::string> find_failure(std::string_view alias, std::string_view call) const {
        const auto found = failures.find({std::string(alias), std::string(call)});
        return found == failures.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
};

// Throws on an unknown name, so a missing row fails the test instead of a wrong row being read.
const PreparationObjectRow& row_named(const OrgPreparationReport& report, std::string_view name) {
    for (const auto& row : report.rows) {
        if (row.api_name == name) {
            return row;
        }
    }
    throw std::runtime_error("no such row");
}

// Stage values as integers, to build the strings `report_stage` logs.
constexpr auto kInspect = static_cast<int>(ProgressStage::InspectingOrgSchema);
constexpr auto kCount = static_cast<int>(ProgressStage::CountingUnkeyedRecords);

class OrgPreparationTest : public ::testing::Test {
protected:
    ScriptedPreparationGateway gateway;
    NeverCancelled never;

    // Both helpers pass "src" as source and "tgt" as target, matching the aliases the maps are
    // keyed by.
    std::expected<OrgPreparationReport, std::string> survey(const CancelCheck& cancel) {
        return survey_org_preparation(gateway, "src", "tgt", cancel);
    }
    std::expected<OrgPreparationReport, std::string> apply(const CancelCheck& cancel) {
        return apply_org_preparation(gateway, "src", "tgt", cancel);
    }
};

TEST_F(OrgPreparationTest, TheSurveyHasOneRowPerRegistryKindWithStatesLabelsAndCounts) {
    // Product2 lacks the key in the source only; ProductSpecificationType exists in the target
    // only; Pricebook2 exists in the source only.
    gateway.knows("src", preparation_object("Product2"));
    gateway.knows("tgt", preparation_object("Product2", {kOwnField}));
    gateway.knows("src", preparation_object("ProductSellingModelOption"));
    gateway.knows("tgt", preparation_object("ProductSellingModelOption"));
    gateway.knows("tgt", preparation_object("ProductSpecificationType"));
    // Three custom external IDs: the expected state picks Alpha__c, not the first-listed Code__c,
    // and the lowercase spelling of the own key name is not taken as the own field.
    const std::vector<SObjectField> shared{preparation_field("Code__c", true, true),
                                           preparation_field("Alpha__c", true, true),
                                           preparation_field("tarnwickexternalid__c", true, true)};
    gateway.knows("src", preparation_object("ProductClassification", shared));
    gateway.knows("tgt", preparation_object("ProductClassification", shared));
    gateway.knows("src", preparation_object("Pricebook2", {kOwnField}));
    // 4294967295 is the largest uint32 and must come through unchanged as the awaiting count.
    gateway.counts = {{{"src", "Product2"}, 5},
                      {{"tgt", "Product2"}, 2},
                      {{"src", "ProductClassification"}, 4294967295u}};

    auto plan = survey(never);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->rows.size(), 33u);
    // Rows strictly ascend by API name, which also rules out duplicate rows.
    for (std::size_t i = 1; i < plan->rows.size(); ++i) {
        EXPECT_LT(plan->rows[i - 1].api_name, plan->rows[i].api_name);
    }
    EXPECT_EQ(plan->source_alias, "src");
    EXPECT_EQ(plan->target_alias, "tgt");
    EXPECT_FALSE(plan->applied);
    EXPECT_TRUE(plan->outcomes.empty());

    const auto& product = row_named(*plan, "Product2");
    EXPECT_EQ(product.source.key_state.kind, KeyStateKind::FieldMissing);
    EXPECT_EQ(product.target.key_state.kind, KeyStateKind::OwnFieldPresent);
    // Without the key field the source is counted unfiltered, so all 5 records await the key; the
    // target, which has it, counts only records where it is null.
    EXPECT_EQ(product.source.records_awaiting_key, 5u);
    EXPECT_EQ(product.target.records_awaiting_key, 2u);
    EXPECT_EQ(product.display_name, "Products");
    EXPECT_EQ(preparation_state_text(product.source), "Tarnwick external ID will be created");
    EXPECT_EQ(preparation_state_text(product.target), "Tarnwick external ID is already in place");

    const auto& option = row_named(*plan, "ProductSellingModelOption");
    EXPECT_EQ(option.source.key_state.kind, KeyStateKind::NotCustomizable);
    EXPECT_EQ(preparation_state_text(option.target),
              "Not customizable \u2014 matched by Product2Id + ProductSellingModelId");
    // A kind that is not customizable gets no count, so records_awaiting_key stays empty.
    EXPECT_FALSE(option.source.records_awaiting_key);
    const auto& type = row_named(*plan, "ProductSpecificationType");
    EXPECT_EQ(type.source.key_state.kind, KeyStateKind::ObjectAbsent);
    EXPECT_EQ(preparation_state_text(type.target),
              "Not customizable \u2014 matched by DeveloperName");

    const auto& classification = row_named(*plan, "ProductClassification");
    EXPECT_EQ(classification.source.key_state,
              (KeyState{KeyStateKind::ForeignFieldAccepted, {}, "Alpha__c"}));
    EXPECT_EQ(preparation_state_text(classification.target),
              "Existing external ID Alpha__c will be used");
    EXPECT_EQ(classification.source.records_awaiting_key, 4294967295u);

    const auto& book = row_named(*plan, "Pricebook2");
    EXPECT_EQ(book.source.key_state.kind, KeyStateKind::OwnFieldPresent);
    EXPECT_EQ(book.target.key_state.kind, KeyStateKind::ObjectAbsent);
    // Keyed in the source but absent in the target: no count on either side.
    EXPECT_FALSE(book.source.records_awaiting_key);

    // 66 describes, then counts only where both sides are present and customizable.
    EXPECT_EQ(gateway.calls_starting("describe").size(), 66u);
    // Counts run object by object, source before target, and ProductClassification is counted on
    // Alpha__c in both orgs.
    EXPECT_EQ(gateway.calls_starting("count"),
              (std::vector<std::string>{"count src Product2 -",
                                        "count tgt Product2 TarnwickExternalId__c",
                                        "count src ProductClassification Alpha__c",
                                        "count tgt ProductClassification Alpha__c"}));
    // 70 = 33 inspections per org plus 4 counts; counting progress runs across both orgs with the
    // alias as detail, so 2/4 tgt is the target's Product2.
    ASSERT_EQ(gateway.stages.size(), 70u);
    EXPECT_EQ(gateway.stages[0], fmt::format("{} 1/33 src", kInspect));
    EXPECT_EQ(gateway.stages[32], fmt::format("{} 33/33 src", kInspect));
    EXPECT_EQ(gateway.stages[33], fmt::format("{} 1/33 tgt", kInspect));
    EXPECT_EQ(gateway.stages[66], fmt::format("{} 1/4 src", kCount));
    EXPECT_EQ(gateway.stages[67], fmt::format("{} 2/4 tgt", kCount));
    EXPECT_EQ(gateway.stages[69], fmt::format("{} 4/4 tgt", kCount));
}

TEST_F(OrgPreparationTest, TheSurveyStopsAtTheFirstFailureOrCancellation) {
    // A check that is cancelled from the start ends the survey before any gateway call.
    const testing::CancelWhen cancelled([] { return true; });
    EXPECT_EQ(survey(cancelled), std::unexpected(std::string("Preparing the orgs was cancelled.")));
    EXPECT_TRUE(gateway.calls.empty());

    // `calls` still holds the first run's entries, so the check is only that no target describe
    // follows the failing source describe.
    gateway.failures[{"src", "describe Product2"}] = "describe broke";
    EXPECT_EQ(survey(never), std::unexpected(std::string("describe broke")));
    EXPECT_TRUE(gateway.calls_starting("describe tgt").empty());

    gateway.failures.clear();
    gateway.calls.clear();
    gateway.knows("src", preparation_object("Product2"));
    gateway.knows("tgt", preparation_object("Product2"));
    // A count failure also ends the whole survey with its message instead of a report.
    gateway.failures[{"tgt", "count Product2"}] = "count broke";
    EXPECT_EQ(survey(never), std::unexpected(std::string("count broke")));
}

TEST_F(OrgPreparationTest, TheApplyCreatesMissingFieldsAndKeysRecordsSourceFirst) {
    gateway.knows("src", preparation_object("Product2"));
    gateway.knows("tgt", preparation_object("Product2"));
    gateway.knows("src", preparation_object("ProductClassification", {kOwnField}));
    gateway.knows("tgt", preparation_object("ProductClassification", {kOwnField}));
    const std::vector<SObjectField> shared{preparation_field("Code__c", true, true)};
    gateway.knows("src", preparation_object("Pricebook2", shared));
    gateway.knows("tgt", preparation_object("Pricebook2", shared));
    gateway.knows("tgt", preparation_object("ProductCatalog")); // one org only: left alone
    gateway.knows("src", preparation_object("ProductSellingModelOption"));
    gateway.knows("tgt", preparation_object("ProductSellingModelOption"));
    // 250 Ids of 18 characters, "01t" then 15 zero-padded digits, e.g. 01t000000000000249.
    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i) {
        many.push_back(fmt::format("01t{:015}", i));
    }
    gateway.ids[{"src", "Product2"}] = many;
    gateway.ids[{"tgt", "Pricebook2"}] = {"01s000000000001AAA"};

    auto plan = apply(never);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_TRUE(plan->applied);
    // One deploy per org naming only the objects whose key field is missing; ProductCatalog and
    // the uncustomizable ProductSellingModelOption are neither deployed nor filled.
    EXPECT_EQ(gateway.calls_starting("deploy"),
              (std::vector<std::string>{"deploy src Product2 Admin", "deploy tgt Product2 Admin"}));
    // Fills run for the whole source before the target, objects in name order, even with 0 Ids;
    // all counts here are 0, so the Ids the apply fills come from its queries, not from the
    // survey's counts.
    EXPECT_EQ(gateway.calls_starting("fill"),
              (std::vector<std::string>{
                  "fill src Pricebook2 Code__c 0", "fill src Product2 TarnwickExternalId__c 250",
                  "fill src ProductClassification TarnwickExternalId__c 0",
                  "fill tgt Pricebook2 Code__c 1", "fill tgt Product2 TarnwickExternalId__c 0",
                  "fill tgt ProductClassification TarnwickExternalId__c 0"}));
    const auto outcome = [&](std::string name, PreparationSide side) {
        return plan->outcomes.at({name, side});
    };
    // NothingToFill becomes Skipped with kEveryRecordKeyedText and 0 records keyed.
    EXPECT_EQ(outcome("Product2", PreparationSide::Source),
              (PreparationOutcome{PreparationOutcomeKind::Succeeded, 250, std::nullopt}));
    EXPECT_EQ(outcome("Pricebook2", PreparationSide::Source),
              (PreparationOutcome{PreparationOutcomeKind::Skipped, 0,
                                  "Every record already carries the external ID."}));
    EXPECT_EQ(outcome("Pricebook2", PreparationSide::Target).records_keyed, 1u);
    // 6 = three worked objects times two orgs.
    EXPECT_EQ(plan->outcomes.size(), 6u);
    // 2 = the Product2 key field created in each org.
    EXPECT_EQ(plan->key_fields_created, 2u);
    // The rows still show the orgs as they were.
    EXPECT_EQ(row_named(*plan, "Product2").source.key_state.kind, KeyStateKind::FieldMissing);
    const auto creating =
        fmt::format("{} -/- src", static_cast<int>(ProgressStage::CreatingExternalIdField));
    // Field creation is reported once per org, without numbers and with the alias as detail; this
    // checks the source's entry.
    EXPECT_EQ(std::count(gateway.stages.begin(), gateway.stages.end(), creating), 1);
    // Filling progress counts objects within one org: Product2 is the 2nd of Pricebook2, Product2
    // and ProductClassification.
    EXPECT_NE(std::find(gateway.stages.begin(), gateway.stages.end(),
                        fmt::format("{} 2/3 Product2",
                                    static_cast<int>(ProgressStage::FillingExternalId))),
              gateway.stages.end());
}

TEST_F(OrgPreparationTest, AFailedProfileOrDeployFailsTheMissingObjectsOfThatSideOnly) {
    // Three objects keyed in the source but lacking the key field in the target.
    for (const std::string name : {"Product2", "Pricebook2", "ProductCatalog"}) {
        gateway.knows("src", preparation_object(name, {kOwnField}));
        gateway.knows("tgt", preparation_object(name));
    }
    gateway.knows("tgt", preparation_object("ProductClassification", {kOwnField}));
    gateway.knows("src", preparation_object("ProductClassification", {kOwnField}));
    // The profile failure hits the target's field creation; the query failure hits one object the
    // target already keys.
    gateway.failures[{"tgt", "profile"}] = "profile broke";
    gateway.failures[{"tgt", "query ProductClassification"}] = "query broke";
    gateway.fills[{"src", "Product2"}] =
        ExternalIdFillOutcome{ExternalIdFillOutcome::FillFailed{"fill broke"}};

    auto plan = apply(never);
    ASSERT_TRUE(plan) << plan.error();
    // No deploy at all: the source needs none and the target's is blocked by its profile failure.
    EXPECT_TRUE(gateway.calls_starting("deploy").empty());
    EXPECT_EQ(plan->key_fields_created, 0u);
    // Each object missing the field in the target fails with the profile message and 0 records
    // keyed.
    for (const std::string name : {"Pricebook2", "Product2", "ProductCatalog"}) {
        EXPECT_EQ(plan->outcomes.at({name, PreparationSide::Target}),
                  (PreparationOutcome{PreparationOutcomeKind::Failed, 0, "profile broke"}));
    }
    // A query failure fails only that object and org; the apply still returns a report.
    EXPECT_EQ(plan->outcomes.at({"ProductClassification", PreparationSide::Target}).message,
              "query broke");
    EXPECT_EQ(plan->outcomes.at({"Product2", PreparationSide::Source}).message, "fill broke");
    // The target's failed objects are neither queried nor filled, so its only query is
    // ProductClassification's.
    EXPECT_EQ(gateway.calls_starting("fill tgt"), std::vector<std::string>{});
    EXPECT_EQ(gateway.calls_starting("query tgt"),
              std::vector<std::string>{"query tgt ProductClassification TarnwickExternalId__c"});
}

TEST_F(OrgPreparationTest, WithoutAProfileEveryMissingObjectFailsAndNothingIsDeployed) {
    gateway.knows("src", preparation_object("Product2", {kOwnField}));
    gateway.knows("tgt", preparation_object("Product2"));
    gateway.knows("src", preparation_object("Pricebook2", {kOwnField}));
    gateway.knows("tgt", preparation_object("Pricebook2"));
    // The profile listing succeeds but resolves no profile.
    gateway.profiles["tgt"] = std::nullopt;
    testing::TempFolder temp;
    int deploys = 0;
    // Routes the deploy through deploy_external_id_field with a package deploy that only counts
    // its calls, in a temporary folder.
    gateway.deploy = [&](std::string_view alias, std::span<const std::string> objects,
                         const std::optional<std::string>& profile, const CancelCheck& cancel) {
        const KeyFieldPackageDeploy counting =
            [&](const fs::path&, const fs::path&, std::string_view, const KeyFieldComponents&,
                const CancelCheck&) -> std::expected<void, std::string> {
            ++deploys;
            return {};
        };
        return deploy_external_id_field(counting, temp.path(), alias, objects, profile, "65.0",
                                        cancel);
    };
    auto plan = apply(never);
    ASSERT_TRUE(plan) << plan.error();
    // No package was deployed, whether or not the apply reached deploy_external_id_field.
    EXPECT_EQ(deploys, 0);
    const std::string no_profile =
        "Could not resolve the profile of the signed-in user, so the external ID field would "
        "have been created without access to it. Nothing was changed in this org.";
    EXPECT_EQ(plan->outcomes.at({"Product2", PreparationSide::Target}).message, no_profile);
    EXPECT_EQ(plan->outcomes.at({"Pricebook2", PreparationSide::Target}).message, no_profile);
}

TEST_F(OrgPreparationTest, ACancelledApplyReturnsNoPlanAndLeavesTheTargetAlone) {
    gateway.knows("src", preparation_object("Product2", {kOwnField}));
    gateway.knows("tgt", preparation_object("Product2", {kOwnField}));
    gateway.knows("src", preparation_object("Pricebook2", {kOwnField}));
    gateway.knows("tgt", preparation_object("Pricebook2", {kOwnField}));
    // The first fill sets `stop`, so the cancel check reads true right after it.
    bool stop = false;
    gateway.on_fill = [&stop] { stop = true; };
    const testing::CancelWhen after_first_fill([&stop] { return stop; });
    EXPECT_EQ(apply(after_first_fill),
              std::unexpected(std::string("Preparing the orgs was cancelled.")));
    // Cancellation ends the apply with an error rather than a report: one fill only, and the
    // target is never queried.
    EXPECT_EQ(gateway.calls_starting("fill").size(), 1u);
    EXPECT_TRUE(gateway.calls_starting("query tgt").empty());

    gateway.calls.clear();
    gateway.on_fill = nullptr;
    // Pricebook2 is the source's first fill, so a FillCancelled outcome there ends the whole apply
    // the same way.
    gateway.fills[{"src", "Pricebook2"}] =
        ExternalIdFillOutcome{ExternalIdFillOutcome::FillCancelled{"cancelled"}};
    EXPECT_EQ(apply(never), std::unexpected(std::string("Preparing the orgs was cancelled.")));
    EXPECT_EQ(gateway.calls_starting("fill").size(), 1u);
}

} // namespace
} // namespace wrenfold
