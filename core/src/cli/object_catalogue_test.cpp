/*
 * Tests the readers that turn query answers into customizable-object rows and org information, the
 * production classification that uses that information, and the two CLI ports. Reader tests pass
 * hand-built envelopes straight to read_customizable_objects and read_org_info. Error tests
 * compare the whole message, which is the catalogue text's context and hint around a detail naming
 * the path of the bad member. The CLI test registers fixture answers keyed by exact argument lists
 * before calling the ports.
 */
#include "cli/object_catalogue.h"

#include <gtest/gtest.h>

#include "cli/org_classification.h"
#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using testing::CatalogueFixture;
using testing::kCatalogueTimeout;

// Passing kAbsent leaves that member out of the record, so tests can tell an absent member from an
// explicit null; every other value, null included, is written.
Json object_record(Json name, Json label, Json prefix, Json customizable = true) {
    Json record = Json::object();
    for (auto [key, value] :
         {std::pair{"QualifiedApiName", &name}, std::pair{"Label", &label},
          std::pair{"NamespacePrefix", &prefix}, std::pair{"IsCustomizable", &customizable}}) {
        if (!value->is_discarded()) {
            record[key] = *value;
        }
    }
    return record;
}

// Marker for a member that must not appear at all; object_record skips any value of this discarded
// type.
const Json kAbsent = Json(Json::value_t::discarded);

// A successful answer (status 0) shaped like a query result, with totalSize taken from the array
// length, e.g. one record gives totalSize 1.
Json records_answer(Json records) {
    return Json{{"status", 0},
                {"result",
                 {{"totalSize", records.size()}, {"done", true}, {"records", std::move(records)}}}};
}

// A null or blank label falls back to the API name. acme__Invoice__c is expected as Namespaced
// even with a null prefix, and the pkg prefix makes Order Namespaced. The record whose
// IsCustomizable is false is dropped, so six records give five rows in answer order.
TEST(ObjectCatalogueRead, BuildsRowsWithLabelsAndOrigins) {
    auto rows = read_customizable_objects(records_answer(Json::array({
        object_record("Account", "Account", nullptr),
        object_record("Invoice__c", nullptr, nullptr),
        object_record("Blank__c", "  ", nullptr),
        object_record("acme__Invoice__c", "Invoice", nullptr),
        object_record("Order", "Order", "pkg"),
        object_record("Hidden", "Hidden", nullptr, false),
    })));
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(*rows, (std::vector<ComponentSummary>{
                         {"Account", "Account", ComponentOrigin::Plain},
                         {"Invoice__c", "Invoice__c", ComponentOrigin::Plain},
                         {"Blank__c", "Blank__c", ComponentOrigin::Plain},
                         {"acme__Invoice__c", "Invoice", ComponentOrigin::Namespaced},
                         {"Order", "Order", ComponentOrigin::Namespaced}}));

    // An empty records array gives no rows, not a failure.
    auto empty = read_customizable_objects(records_answer(Json::array()));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Every bad record fails the whole read, including the absent-prefix record whose IsCustomizable
// is false, so records are checked before any are filtered out.
TEST(ObjectCatalogueRead, RefusesBadRecordsEvenWhenNotCustomizable) {
    const std::string prefix =
        "Salesforce CLI object catalog command returned an invalid response: ";
    const std::string suffix =
        ". Verify the selected Salesforce org is authenticated and retry object loading.";
    struct Case {
        Json answer;
        std::string detail;
    } cases[] = {
        {Json{{"status", 0}, {"result", {{"records", "x"}}}},
         "result.records is missing or is not an array"},
        {records_answer(Json::array({object_record("A", "A", nullptr), 3})),
         "result.records[1] entry is not an object"},
        {records_answer(Json::array({object_record(" ", "A", nullptr)})),
         "result.records[0].QualifiedApiName value must be non-blank text"},
        {records_answer(Json::array({object_record("A", kAbsent, nullptr)})),
         "result.records[0].Label value must be present as text or null"},
        {records_answer(Json::array({object_record("A", 1, nullptr)})),
         "result.records[0].Label value must be text or null"},
        {records_answer(Json::array({object_record("A", "A", kAbsent, false)})),
         "result.records[0].NamespacePrefix value must be present as text or null"},
        {records_answer(Json::array({object_record("A", "A", nullptr, "true")})),
         "result.records[0].IsCustomizable value must be boolean"},
    };
    // The text must match exactly. The second case names records[1] because the number 3 follows
    // one good record.
    for (const auto& c : cases) {
        auto rows = read_customizable_objects(c.answer);
        ASSERT_FALSE(rows) << c.answer.dump();
        EXPECT_EQ(rows.error().text(), prefix + c.detail + suffix);
    }
}

// The string entry x is reported as a bad IsSandbox, so that member is judged before
// OrganizationType. A number 0 is not boolean, and a null or whitespace-only type is refused.
TEST(OrgInfoRead, ReadsTheFirstRecordOrNamesTheFault) {
    auto info = read_org_info(records_answer(
        Json::array({Json{{"OrganizationType", "Developer Edition"}, {"IsSandbox", false}}})));
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (OrgInfo{"Developer Edition", false}));

    const std::string prefix =
        "Salesforce CLI organization query command returned an invalid response: ";
    const std::string suffix =
        ". Verify the selected Salesforce org is authenticated and retry the comparison.";
    struct Case {
        Json records;
        std::string detail;
    } cases[] = {
        {Json::array(), "result.records is missing, not an array, or empty"},
        {Json::array({"x"}), "result.records[0].IsSandbox must be boolean"},
        {Json::array({Json{{"OrganizationType", "X"}, {"IsSandbox", 0}}}),
         "result.records[0].IsSandbox must be boolean"},
        {Json::array({Json{{"OrganizationType", nullptr}, {"IsSandbox", true}}}),
         "result.records[0].OrganizationType must be text"},
        {Json::array({Json{{"OrganizationType", " "}, {"IsSandbox", true}}}),
         "result.records[0].OrganizationType must be text"},
    };
    for (const auto& c : cases) {
        auto failed = read_org_info(records_answer(c.records));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), prefix + c.detail + suffix);
    }
}

// Kind decides first: Scratch and Sandbox are never production, and other kinds without info are
// Unknown. The sandbox flag comes next, then the edition. The edition is matched ignoring case and
// surrounding whitespace but otherwise whole, so Developer Edition Plus stays production.
TEST(ProductionClassification, FollowsKindThenSandboxThenEdition) {
    using S = OrgProductionStatus;
    const OrgInfo production{"Enterprise Edition", false};
    struct Case {
        OrgKind kind;
        std::optional<OrgInfo> info;
        S expected;
    } cases[] = {
        {OrgKind::Scratch, production, S::NotProduction},
        {OrgKind::Sandbox, production, S::NotProduction},
        {OrgKind::DevHub, std::nullopt, S::Unknown},
        {OrgKind::NonScratch, std::nullopt, S::Unknown},
        {OrgKind::Other, std::nullopt, S::Unknown},
        {OrgKind::NonScratch, OrgInfo{"Enterprise Edition", true}, S::NotProduction},
        {OrgKind::NonScratch, OrgInfo{"  DEVELOPER edition\t", false}, S::NotProduction},
        {OrgKind::NonScratch, OrgInfo{"Developer Edition Plus", false}, S::Production},
        {OrgKind::DevHub, production, S::Production},
    };
    // On failure the message carries the kind's number and the organization type, or a dash when
    // there is no info.
    for (const auto& c : cases) {
        EXPECT_EQ(classify_production_org(c.kind, c.info), c.expected)
            << static_cast<int>(c.kind) << (c.info ? c.info->organization_type : "-");
    }
}

class ObjectCatalogueCli : public CatalogueFixture {};

// Both data query argument lists for alias dev get canned answers. The last check pins the object
// query text, so any change to the constant fails here.
TEST_F(ObjectCatalogueCli, RunsTheExactQueries) {
    sf.answer(with_json({"data", "query", "--query", std::string(kCustomizableObjectsQuery),
                         "--target-org", "dev"}),
              records_answer(Json::array({object_record("Account", "Account", nullptr)})));
    sf.answer(with_json({"data", "query", "--query",
                         "SELECT OrganizationType, IsSandbox FROM Organization LIMIT 1",
                         "--target-org", "dev"}),
              records_answer(Json::array(
                  {Json{{"OrganizationType", "Enterprise Edition"}, {"IsSandbox", true}}})));
    auto objects = list_customizable_objects(gateway, kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(objects) << objects.error().text();
    EXPECT_EQ(objects->size(), 1u);
    auto info = query_org_info(gateway, kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_TRUE(info->is_sandbox);
    EXPECT_EQ(kCustomizableObjectsQuery,
              "SELECT QualifiedApiName, Label, NamespacePrefix, IsCustomizable FROM "
              "EntityDefinition WHERE IsCustomizable = true ORDER BY QualifiedApiName");
}

} // namespace
} // namespace wrenfold
