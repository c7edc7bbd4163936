/*
 * Tests check_target_health against fake source and target orgs from the bundle transfer fixture.
 * Each test writes bundle documents, copies their records into the source with
 * hold_records_in_source, seeds target rows and sometimes scripts the answer or failure of the
 * constraint model tag query. It then runs the check with a recording progress callback and a
 * cancel check that never fires. Results are checked through whole findings rendered one per line,
 * the dependents count, the progress steps and the queries the gateway saw. HealthScenario holds
 * the shared target, which has broken parent links, a duplicated Silver and a missing selling
 * model Ghost.
 */
#include "data/bundles/record_transfer_health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bundle_transfer_fixture.h"

namespace wrenfold::data {
namespace {

using testing::bundle_text;
using testing::BundleOrgs;
using testing::key_row;

// Never cancels, so the only cancellation a test can see comes from a gateway failure scripted as
// cancelled.
class HealthCancel final : public CancelCheck {
public:
    bool is_cancelled() const override { return false; }
};

// The progress texts show "src" as the alias named in source steps and "tgt" in target steps, for
// example "Product2 records of tgt".
const SurveySides kHealthSides{"src", "src", "tgt", "tgt"};

// Keeps every step text and the last at/of pair, so a test can check the step count, any single
// text and that the last step reached the total.
struct ProgressLog {
    std::vector<std::string> texts;
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    // The lambda captures this, so the log must outlive the check call; each test keeps it as a
    // local beside the call.
    CountedPortProgressCallback callback() {
        return [this](std::string_view text, std::uint32_t at, std::uint32_t of) {
            texts.emplace_back(text);
            current = at;
            total = of;
        };
    }
};

// Turns each finding into "kind label | bundles | problem | [record ids] | fixable? fix", with the
// kind as its integer, so ElementsAre can compare whole findings in order. The casts in the tests
// show the Duplicate kind rendered as 1.
std::vector<std::string> finding_lines(const TargetHealthReport& report) {
    std::vector<std::string> lines;
    for (const TargetHealthFinding& finding : report.findings) {
        lines.push_back(fmt::format("{} {} | {} | {} | [{}] | {}{}", static_cast<int>(finding.kind),
                                    finding.label, fmt::join(finding.bundles, ","), finding.problem,
                                    fmt::join(finding.record_ids, ","),
                                    finding.fixable ? "fixable " : "", finding.fix));
    }
    return lines;
}

// Only Gold's classification HW is in play, and the header's rule of 3 steps per object plus 16
// gives 22 here, so two objects are present. The tag-count step is still reported as step 22 even
// though no finding is fixable.
TEST(TargetHealthCheck, TwoObjectsGiveTwentyTwoStepsEndingWithTheTagCount) {
    BundleOrgs orgs;
    ProductBundleDocument gold;
    gold.classifications = {{"HW", std::nullopt, {}}};
    const std::map<std::string, std::string> documents = {{"Gold", bundle_text(gold)}};
    testing::hold_records_in_source(orgs, documents);
    ProgressLog progress;
    const auto report = check_target_health(orgs.gateway, kHealthSides, documents,
                                            progress.callback(), HealthCancel());
    ASSERT_TRUE(report) << report.error().text;
    EXPECT_TRUE(report->findings.empty());
    EXPECT_EQ(report->dependents, 0u);
    ASSERT_EQ(progress.texts.size(), 22u);
    EXPECT_EQ(progress.texts.back(), "constraint model tags of tgt");
    EXPECT_EQ(progress.current, 22u);
    EXPECT_EQ(progress.total, 22u);
    EXPECT_EQ(progress.texts[15], "ProductClassification records of src");
    EXPECT_EQ(progress.texts[18], "Product2 records of tgt");
    EXPECT_EQ(progress.texts[20], "Product2 records of tgt by key");
}

// An unparseable document is not an error: the check returns an empty report before any progress
// step or gateway call.
TEST(TargetHealthCheck, AnUnreadableSelectionGivesAnEmptyReportWithoutProgress) {
    BundleOrgs orgs;
    ProgressLog progress;
    const auto report = check_target_health(orgs.gateway, kHealthSides, {{"Bad", "<nope"}},
                                            progress.callback(), HealthCancel());
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->findings.empty());
    EXPECT_TRUE(progress.texts.empty());
    EXPECT_TRUE(orgs.gateway.calls().empty());
}

// Gold: groups Core and Sub (under Core), a component RAM. The target holds Gold, RAM, Core, and
// copies of Sub and of the component whose parent links point at records it lacks (the fields
// are not updateable, so no save can repair them). Silver exists twice in the target, so its
// group and component hang on a blocked record; Bronze and Gold offer options of the selling
// model Ghost, which the target lacks.
constexpr std::string_view kTargetComponent = "0dS000000000TARGET";

// The constructor's arguments vary only Gold's component. relationship_type sets its relationship
// type, and component_id sets the Id of the target's broken copy of it, which must look like a
// Salesforce Id for the delete fix to be offered.
struct HealthScenario {
    BundleOrgs orgs{true};
    std::map<std::string, std::string> documents;
    std::string component_key;

    explicit HealthScenario(std::optional<std::string> relationship_type = std::nullopt,
                            std::string_view component_id = kTargetComponent) {
        ProductBundleDocument gold;
        gold.child_products = {{"RAM", false, std::nullopt, {}}};
        gold.groups = {{"Core", std::nullopt, {}}, {"Sub", "Core", {}}};
        gold.components = {{{ComponentChild::Kind::Product, "RAM"},
                            std::nullopt,
                            relationship_type,
                            std::nullopt,
                            std::nullopt,
                            {}}};
        // Gold and RAM here plus Bronze's option below make three rows naming Ghost across two
        // bundles, which gives "blocks 3 records of 2 bundles".
        gold.selling_model_options = {{"Gold", "Ghost", {}}, {"RAM", "Ghost", {}}};
        ProductBundleDocument silver;
        // Silver's group SG and the component placed under it are the two rows that hang on the
        // duplicated Silver, so dependents comes out as 2.
        silver.groups = {{"SG", std::nullopt, {}}};
        silver.components = {{{ComponentChild::Kind::Product, "RAM"},
                              "SG",
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              {}}};
        ProductBundleDocument bronze;
        bronze.selling_model_options = {{"Bronze", "Ghost", {}}};
        documents = {{"Bronze", bundle_text(bronze)},
                     {"Gold", bundle_text(gold)},
                     {"Silver", bundle_text(silver)}};
        testing::hold_records_in_source(orgs, documents);
        // Redescribes both target objects with the parent link fields marked not updateable, which
        // yields the problem text "this update would not replace it". It also adds the own key
        // field, whose column the target component row below fills.
        for (const std::string name : {"ProductComponentGroup", "ProductRelatedComponent"}) {
            auto fields =
                testing::bundle_object_fields(name == std::string("ProductComponentGroup")
                                                  ? BundleObject::ProductComponentGroup
                                                  : BundleObject::ProductRelatedComponent);
            for (SObjectField& field : fields) {
                if (field.name == "ParentGroupId" || field.name == "ParentProductId") {
                    field.updateable = false;
                }
            }
            fields.push_back(testing::own_key_field());
            orgs.gateway.object("tgt", name, fields);
        }
        auto& target = orgs.target;
        target.add("Product2", key_row(BundleRecordKey::product("Gold"), "01tGOLD"));
        target.add("Product2", key_row(BundleRecordKey::product("RAM"), "01tRAM"));
        // Silver is held twice under different Ids; the Duplicate finding lists them sorted as
        // [01tS1,01tS2] and offers no automatic fix.
        target.add("Product2", key_row(BundleRecordKey::product("Silver"), "01tS2"));
        target.add("Product2", key_row(BundleRecordKey::product("Silver"), "01tS1"));
        target.add("ProductComponentGroup",
                   key_row(BundleRecordKey::group("Gold", "Core"), "0y9CORE"));
        // Sub's parent group Id names 0y9GONE, which the target does not hold, and the
        // relationship is null. The report gives it no automatic fix and says deleting it would
        // take its children with it.
        Json sub = key_row(BundleRecordKey::group("Gold", "Sub"), "0y9SUB");
        sub["ParentGroupId"] = "0y9GONE";
        sub["ParentGroup"] = nullptr;
        target.add("ProductComponentGroup", sub);
        // Found by its key: its parent product is gone, so the natural key cannot be read.
        const auto source_rows = orgs.source.rows("ProductRelatedComponent");
        const auto source_id = source_rows.front()["Id"].get<std::string>();
        // The key value is built from the source component's own Id reversed and stored under
        // TarnwickExternalId__c below, the only way to tie this target row to its source row.
        component_key = std::string(source_id.rbegin(), source_id.rend());
        target.add("ProductRelatedComponent", Json{{"Id", std::string(component_id)},
                                                   {"TarnwickExternalId__c", component_key},
                                                   {"ParentProductId", "01tGONE"},
                                                   {"ParentProduct", nullptr}});
    }
};

// With the tag query answering 3 for the broken component, the findings come back ordered by kind:
// broken copies (0), the duplicate (1), the missing reference (2).
TEST(TargetHealthCheck, FindingsComeByKindWithTheirFixes) {
    HealthScenario scenario;
    scenario.orgs.gateway.answer(
        "SELECT ReferenceObjectId, COUNT(Id) tagCount FROM ExpressionSetConstraintObj WHERE "
        "ReferenceObjectId IN ('" +
            std::string(kTargetComponent) + "') GROUP BY ReferenceObjectId",
        {Json{{"ReferenceObjectId", std::string(kTargetComponent)}, {"tagCount", 3}}});
    ProgressLog progress;
    const auto report = check_target_health(scenario.orgs.gateway, kHealthSides, scenario.documents,
                                            progress.callback(), HealthCancel());
    ASSERT_TRUE(report) << report.error().text;
    // Four objects are present among these records, so the header's rule gives 3 × 4 + 16 = 28
    // steps.
    EXPECT_EQ(progress.total, 3u * 4u + 16u);
    EXPECT_EQ(progress.current, progress.total);
    const std::string sub_problem =
        "the target's copy points at a record the target does not have in ParentGroupId, and "
        "this update would not replace it; the target refuses every save of such a record";
    const std::string component_problem =
        "the target's copy points at a record the target does not have in ParentProductId, and "
        "this update would not replace it; the target refuses every save of such a record";
    EXPECT_THAT(
        finding_lines(*report),
        ::testing::ElementsAre(
            "0 ProductComponentGroup Sub of Gold | Gold | " + sub_problem +
                " | [] | No automatic fix: deleting this record would take its own children with "
                "it, and it may hold data outside the Revenue Cloud configuration; fix or delete "
                "it in the target by hand.",
            "0 ProductRelatedComponent RAM of Gold | Gold | " + component_problem +
                " | [0dS000000000TARGET] | fixable Delete it in the target; the deploy then "
                "creates it "
                "anew from the source, under a new Id. 3 constraint model tags in the target "
                "address it and are deleted with it; deploy the models that carry them in the "
                "same run to recreate them.",
            "1 Product2 Silver | Silver | Product2 Silver matches 2 records in the target | "
            "[01tS1,01tS2] | No automatic fix: pick the right record and remove or rename the "
            "other in the target by hand; this deploy refuses the row.",
            "2 product selling model Ghost | Bronze,Gold | no product selling model named Ghost "
            "in the target; blocks 3 records of 2 bundles | [] | No automatic fix: the plugin "
            "never creates a relationship type, a selling model or a price book; create it in "
            "the target by hand."));
    // Only the fixable component carries a refusal key, and it is the target copy's own Id.
    EXPECT_EQ(report->findings[1].refusal_key, std::optional<std::string>(kTargetComponent));
    // The fix reads the record again with the reference columns the check read it with.
    EXPECT_EQ(report->findings[1].reference_columns,
              (std::vector<std::pair<std::string, std::string>>{
                  {"ChildProductId", "ChildProduct"},
                  {"ParentProductId", "ParentProduct"},
                  {"ProductComponentGroupId", "ProductComponentGroup"}}));
    EXPECT_TRUE(report->findings[0].reference_columns.empty());
    EXPECT_EQ(report->findings[1].object, "ProductRelatedComponent");
    // The label says "product selling model", but the finding's object is the API name
    // ProductSellingModel.
    EXPECT_EQ(report->findings[3].object, "ProductSellingModel");
    // Silver's group and its component hang on the blocked Silver.
    EXPECT_EQ(report->dependents, 2u);
}

// Each case scripts the tag query differently and checks only how the fix sentence ends.
TEST(TargetHealthCheck, TheTagSentenceFollowsTheCount) {
    const std::string query =
        "SELECT ReferenceObjectId, COUNT(Id) tagCount FROM ExpressionSetConstraintObj WHERE "
        "ReferenceObjectId IN ('" +
        std::string(kTargetComponent) + "') GROUP BY ReferenceObjectId";
    struct Case {
        std::optional<std::vector<Json>> answer; // none: the query fails
        std::string sentence;
    };
    // An empty answer means no tags. A row counted under expr0 is still read as 1 tag. A floating
    // count of 1.0, like a failed query, leaves the count unknown rather than failing the check.
    const std::vector<Case> cases = {
        {std::vector<Json>{}, "No constraint model tag in the target addresses it."},
        {std::vector<Json>{
             Json{{"ReferenceObjectId", std::string(kTargetComponent)}, {"expr0", 1}}},
         "1 constraint model tag in the target addresses it and is deleted with it; deploy the "
         "model that carries it in the same run to recreate it."},
        {std::vector<Json>{
             Json{{"ReferenceObjectId", std::string(kTargetComponent)}, {"tagCount", 1.0}}},
         "The number of constraint model tags addressing it in the target is unknown; any such "
         "tag is deleted with the record."},
        {std::nullopt,
         "The number of constraint model tags addressing it in the target is unknown; any such "
         "tag is deleted with the record."},
    };
    for (const Case& c : cases) {
        HealthScenario scenario;
        if (c.answer) {
            scenario.orgs.gateway.answer(query, *c.answer);
        } else {
            // An ordinary failure still leaves the report successful; per the header, only a
            // cancellation fails the count.
            scenario.orgs.gateway.fail(query, RecordGatewayError::failed("no"));
        }
        ProgressLog progress;
        const auto report =
            check_target_health(scenario.orgs.gateway, kHealthSides, scenario.documents,
                                progress.callback(), HealthCancel());
        ASSERT_TRUE(report);
        EXPECT_THAT(report->findings[1].fix, ::testing::EndsWith(c.sentence));
    }
}

// With a relationship type the target lacks, the component could not be recreated by the deploy,
// so it loses its Id, refusal key and fixability. With no fixable candidate left, no COUNT query
// is sent at all.
TEST(TargetHealthCheck, ALeafTheDeployCouldNotCreateAnewIsNotFixable) {
    HealthScenario scenario(std::string("Ghost"));
    ProgressLog progress;
    const auto report = check_target_health(scenario.orgs.gateway, kHealthSides, scenario.documents,
                                            progress.callback(), HealthCancel());
    ASSERT_TRUE(report);
    const TargetHealthFinding& component = report->findings[1];
    EXPECT_EQ(component.label, "ProductRelatedComponent RAM of Gold");
    EXPECT_FALSE(component.fixable);
    EXPECT_TRUE(component.record_ids.empty());
    EXPECT_EQ(component.refusal_key, std::nullopt);
    EXPECT_EQ(component.fix, "No automatic fix: the deploy could not create it anew — no product "
                             "relationship type named Ghost in the target; fix the reference in "
                             "the source or the target by hand.");
    // No fixable finding: no tag is counted.
    for (const std::string& query : scenario.orgs.gateway.queries()) {
        EXPECT_EQ(query.find("COUNT(Id)"), std::string::npos) << query;
    }
}

// An Id like 0dS-TARGET is not offered for deletion, and as before no tag count is queried.
TEST(TargetHealthCheck, ARecordWhoseIdNoRequestCarriesIsNotFixable) {
    HealthScenario scenario(std::nullopt, "0dS-TARGET");
    ProgressLog progress;
    const auto report = check_target_health(scenario.orgs.gateway, kHealthSides, scenario.documents,
                                            progress.callback(), HealthCancel());
    ASSERT_TRUE(report);
    const TargetHealthFinding& component = report->findings[1];
    EXPECT_FALSE(component.fixable);
    EXPECT_TRUE(component.record_ids.empty());
    EXPECT_EQ(component.fix, "No automatic fix: its Id 0dS-TARGET does not look like a Salesforce "
                             "Id, so no delete request can carry it; delete it in the target by "
                             "hand.");
    for (const std::string& query : scenario.orgs.gateway.queries()) {
        EXPECT_EQ(query.find("COUNT(Id)"), std::string::npos) << query;
    }
}

// The target's one answer for a child is a record the org matched under a folding of its own,
// or a record no name claims beside a name it lacks: the transfer would refuse the child after
// writing the records before it, so the check stops the bundle before its first write.
TEST(TargetHealthCheck, ATargetRecordMatchedOnlyByTheOrgIsFoundBeforeAnyWrite) {
    struct Case {
        std::string child;  // the source's name
        std::string target; // the target's record
    };
    for (const Case& c :
         {Case{"K\u0131t 16GB", "KIT 16GB"}, Case{"RAM 16GB", "\uff32\uff21\uff2d 16GB"}}) {
        SCOPED_TRACE(c.child);
        BundleOrgs orgs;
        ProductBundleDocument laptop;
        laptop.child_products = {{c.child, false, std::nullopt, {}}};
        laptop.components = {{{ComponentChild::Kind::Product, c.child},
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              {}}};
        const std::map<std::string, std::string> documents = {{"Laptop Pro", bundle_text(laptop)}};
        testing::hold_records_in_source(orgs, documents);
        // The bundle's own product is there: the child's name is the one the target lacks.
        orgs.target.add("Product2", key_row(BundleRecordKey::product("Laptop Pro"), "01tT1"))
            .add("Product2", key_row(BundleRecordKey::product(c.target), "01tT4"))
            .matching(testing::fold_dotted_i_sigma_and_width);
        ProgressLog progress;
        const auto report = check_target_health(orgs.gateway, kHealthSides, documents,
                                                progress.callback(), HealthCancel());
        ASSERT_TRUE(report) << report.error().text;
        EXPECT_THAT(finding_lines(*report),
                    ::testing::ElementsAre(
                        "1 Product2 " + c.child + " | Laptop Pro | The target holds " + c.target +
                        ", which it matched to the names asked; rename the record in one org, "
                        "then compare again. | [] | No automatic fix: rename the record in one "
                        "org, then compare again; this deploy refuses the row."));
        // The mismatch is reported as a Duplicate on Product2 with no record Ids, no refusal key
        // and no fix.
        ASSERT_EQ(report->findings.size(), 1u);
        EXPECT_EQ(report->findings[0].kind, FindingKind::Duplicate);
        EXPECT_EQ(report->findings[0].object, "Product2");
        EXPECT_FALSE(report->findings[0].fixable);
        EXPECT_EQ(report->findings[0].refusal_key, std::nullopt);
        // The component that links the child hangs on the blocked record.
        EXPECT_EQ(report->dependents, 1u);
    }
}

// Unlike the other failures of the tag query, a cancelled one makes the whole check return a
// cancelled error instead of a report.
TEST(TargetHealthCheck, ACancelledTagCountCancelsTheCheck) {
    HealthScenario scenario;
    scenario.orgs.gateway.fail(
        "SELECT ReferenceObjectId, COUNT(Id) tagCount FROM ExpressionSetConstraintObj WHERE "
        "ReferenceObjectId IN ('" +
            std::string(kTargetComponent) + "') GROUP BY ReferenceObjectId",
        RecordGatewayError::cancelled());
    ProgressLog progress;
    const auto report = check_target_health(scenario.orgs.gateway, kHealthSides, scenario.documents,
                                            progress.callback(), HealthCancel());
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is_cancelled());
}

} // namespace
} // namespace wrenfold::data
