/*
 * Tests the registry's external-key object set, the verdict rules as a table of catalogue pairs,
 * and the application's record-field check through a fake catalogue port. The fake records which
 * aliases were asked and with which objects. It serves catalogues or errors by alias, so
 * cancellation and failure tests can show that a later call never happened.
 */
#include "app/comparison/record_field_comparison.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;

// The cases use this name as the external-ID field, so it drives the on-one-side and on-both-sides
// rules.
constexpr std::string_view kId = "TarnwickExternalId__c";

// A catalogue listing each object with the given key fields (an empty list: the object has
// field rows but no key field).
ExternalKeyFieldListing
catalogue(std::vector<std::pair<std::string, std::vector<std::string>>> objects) {
    ExternalKeyFieldListing listing;
    for (auto& [object, fields] : objects) {
        listing.objects.insert(object);
        // An empty field list still lists the object but adds no key-field entry, giving an object
        // that is present with no key field.
        if (!fields.empty()) {
            listing.key_fields[object].insert(fields.begin(), fields.end());
        }
    }
    return listing;
}

TEST(ExternalKeyRecordObjects, AreTheRegistryObjectsWithoutANaturalKey) {
    const std::set<std::string> objects = external_key_record_objects();
    // The count pins the registry: adding or removing an object's natural key changes it.
    EXPECT_EQ(objects.size(), 30u);
    for (const char* natural :
         {"ProductSellingModelOption", "ProductSpecificationRecType", "ProductSpecificationType"}) {
        EXPECT_FALSE(objects.contains(natural)) << natural;
    }
    EXPECT_TRUE(objects.contains("Product2"));
    EXPECT_TRUE(objects.contains("PricebookEntry"));
}

TEST(CompareExternalKeyCatalogues, VerdictRules) {
    const std::set<std::string> objects{"Pricebook2", "Product2", "ProductCatalog"};
    const std::string id(kId);
    struct Case {
        std::string name;
        ExternalKeyFieldListing source;
        ExternalKeyFieldListing target;
        RecordFieldPresence verdict;
    };
    // The comparison's object set holds Pricebook2, Product2 and ProductCatalog. Account lies
    // outside it and is ignored, and the "PRODUCT2" against "product2" case is Missing only
    // because the names were matched and the ID then differs.
    const std::vector<Case> cases{
        {"the external-ID field on both sides, whatever the other key fields",
         catalogue({{"Product2", {id, "Code__c"}}, {"Pricebook2", {id}}}),
         catalogue({{"Product2", {id}}, {"Pricebook2", {id, "Other__c"}}}),
         RecordFieldPresence::Present},
        {"the external-ID field only in the target, every other object agreeing",
         catalogue({{"Product2", {id}}, {"Pricebook2", {"Code__c"}}}),
         catalogue({{"Product2", {id}}, {"Pricebook2", {id}}}), RecordFieldPresence::Missing},
        {"the external-ID field only in the source", catalogue({{"ProductCatalog", {id}}}),
         catalogue({{"ProductCatalog", {"Code__c"}}}), RecordFieldPresence::Missing},
        {"an object listed in one org only is ignored",
         catalogue({{"Product2", {id}}, {"Pricebook2", {id}}}), catalogue({{"Product2", {id}}}),
         RecordFieldPresence::Present},
        {"a shared custom key field", catalogue({{"Product2", {"A__c", "Code__c"}}}),
         catalogue({{"Product2", {"Code__c", "Z__c"}}}), RecordFieldPresence::Present},
        {"no shared key field", catalogue({{"Product2", {"A__c"}}}),
         catalogue({{"Product2", {"B__c"}}}), RecordFieldPresence::Missing},
        {"no key field in the target", catalogue({{"Product2", {"A__c"}}}),
         catalogue({{"Product2", {}}}), RecordFieldPresence::Missing},
        {"no key field on either side", catalogue({{"Product2", {}}}),
         catalogue({{"Product2", {}}}), RecordFieldPresence::Missing},
        {"names differing only in letter case still match", catalogue({{"PRODUCT2", {id}}}),
         catalogue({{"product2", {"Code__c"}}}), RecordFieldPresence::Missing},
        {"field names are compared exactly", catalogue({{"Product2", {"code__c"}}}),
         catalogue({{"Product2", {"Code__c"}}}), RecordFieldPresence::Missing},
        {"objects outside the set do not count", catalogue({{"Account", {id}}}),
         catalogue({{"Account", {}}}), RecordFieldPresence::Present},
        {"two empty catalogues agree", {}, {}, RecordFieldPresence::Present},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_external_key_catalogues(objects, c.source, c.target), c.verdict)
            << c.name;
    }
}

// Answers "not cancelled" `answers` times, then "cancelled". With 1, the first check sees 1 and
// decrements it to 0, and the second check sees 0 and reports cancellation. The counter is mutable
// because is_cancelled is const.
class RecordFieldComparisonCancelAfter final : public CancelCheck {
public:
    explicit RecordFieldComparisonCancelAfter(int answers) : left_(answers) {}
    bool is_cancelled() const override { return left_-- <= 0; }

private:
    mutable int left_;
};

struct KeyCatalogues {
    std::map<std::string, AppResult<ExternalKeyFieldListing>> by_alias;
    std::vector<std::string> calls;
    std::vector<std::set<std::string>> asked;

    App app() {
        AppPorts ports;
        // The port records the alias and objects before answering. `at` throws for an alias that
        // was never set up, so the tests that omit "tgt" would fail if the target were asked.
        ports.external_key_field_catalog =
            [this](std::string_view alias, const std::set<std::string>& objects,
                   const CancelCheck&) -> AppResult<ExternalKeyFieldListing> {
            calls.emplace_back(alias);
            asked.push_back(objects);
            return by_alias.at(std::string(alias));
        };
        return App(std::move(ports));
    }
};

TEST(CompareRecordFields, AsksBothOrgsForTheRecordObjectsAndComparesTheirCatalogues) {
    KeyCatalogues catalogues;
    catalogues.by_alias.emplace("src", catalogue({{"Product2", {std::string(kId)}}}));
    // The lowercase name still matches "Product2", and the external-ID field is on the source
    // only, so the verdict is Missing.
    catalogues.by_alias.emplace("tgt", catalogue({{"product2", {}}}));
    App app = catalogues.app();
    auto verdict = app.compare_record_fields("src", "tgt", NeverCancelled{});
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, RecordFieldPresence::Missing);
    EXPECT_THAT(catalogues.calls, ElementsAre("src", "tgt"));
    ASSERT_EQ(catalogues.asked.size(), 2u);
    // Both orgs are asked for the same object set, the one computed from the registry.
    EXPECT_EQ(catalogues.asked[0], external_key_record_objects());
    EXPECT_EQ(catalogues.asked[1], external_key_record_objects());
}

TEST(CompareRecordFields, CancellationAndFailuresStopTheComparison) {
    const AppError failure = make_app_error(ErrorKind::Operation, "Could not query the org.");
    {
        // Cancelled between the two catalogue calls: the target is never asked.
        KeyCatalogues catalogues;
        catalogues.by_alias.emplace("src", ExternalKeyFieldListing{});
        App app = catalogues.app();
        // One check is allowed to pass, which lets the source catalogue be asked. Cancellation
        // then ends the run before the target, and the result carries the cancelled error.
        auto verdict = app.compare_record_fields("src", "tgt", RecordFieldComparisonCancelAfter(1));
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), cancelled_error());
        EXPECT_THAT(catalogues.calls, ElementsAre("src"));
    }
    {
        KeyCatalogues catalogues;
        // The source's error is returned unchanged, and the target is never asked.
        catalogues.by_alias.emplace("src", std::unexpected(failure));
        App app = catalogues.app();
        auto verdict = app.compare_record_fields("src", "tgt", NeverCancelled{});
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), failure);
        EXPECT_THAT(catalogues.calls, ElementsAre("src"));
    }
    {
        KeyCatalogues catalogues;
        catalogues.by_alias.emplace("src", ExternalKeyFieldListing{});
        // A target failure is passed through as well, even after a successful source call.
        catalogues.by_alias.emplace("tgt", std::unexpected(failure));
        App app = catalogues.app();
        auto verdict = app.compare_record_fields("src", "tgt", NeverCancelled{});
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), failure);
    }
}

} // namespace
} // namespace wrenfold
