#include "deployment/deploy_item.h"

#include <gtest/gtest.h>

#include <vector>

namespace wrenfold {
namespace {

TEST(DeployItemEq, SameVariantSameNamesAndSecondText) {
    const auto tab = *find_generic_type("CustomTab");
    const std::vector<DeployItem> items = {
        DeployComponentItem{{MetadataType::ApexClass, "Util"}},
        DeployComponentItem{{MetadataType::ApexPage, "Util"}},
        DeployComponentItem{{MetadataType::ApexClass, "util"}},
        DeployComponentItem{{tab, "Util"}},
        DeployLayoutElementItem{"Account-Account Layout", "field:Rating__c"},
        DeployLayoutElementItem{"Account-Account Layout", "relatedList:Contacts"},
        DeployLayoutElementItem{"Case-Case Layout", "field:Rating__c"},
        DeployTrackingFieldItem{{"Account", "Rating__c"}},
        DeployTrackingFieldItem{{"Account", "Region__c"}},
        DeployTrackingFieldItem{{"Case", "Rating__c"}},
        // The same two texts under another variant are another item.
        DeployLayoutElementItem{"Account", "Rating__c"},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = 0; j < items.size(); ++j) {
            EXPECT_EQ(deploy_item_eq(items[i], items[j]), i == j) << i << " against " << j;
        }
        const DeployItem copy = items[i];
        EXPECT_TRUE(deploy_item_eq(copy, items[i])) << i;
    }
}

} // namespace
} // namespace wrenfold
