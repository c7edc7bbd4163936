/*
 * Checks that element rows of one layout count once together and that every other row counts once
 * on its own.
 */
#include "model/deploy_units.h"

#include <gtest/gtest.h>

#include <vector>

namespace wrenfold {
namespace {

ComparisonRow deploy_units_row(MetadataType type, std::string name) {
    ComparisonRow result;
    result.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    return result;
}

TEST(DeployUnits, LayoutElementRowsOfOneLayoutMakeOneUnit) {
    const std::vector<ComparisonRow> rows = {
        deploy_units_row(MetadataType::Layout, "Account-Layout::field:Name"),
        deploy_units_row(MetadataType::Layout, "Account-Layout::field:Phone"),
        deploy_units_row(MetadataType::Layout, "Account-Layout::relatedList:Contacts"),
        deploy_units_row(MetadataType::Layout, "Account-Layout"),
    };
    // The three element rows of Account-Layout make one unit and the plain Account-Layout row
    // counts on its own, giving 2.
    EXPECT_EQ(count_deploy_units(rows), 2u);
}

TEST(DeployUnits, EveryOtherRowCountsOnce) {
    const std::vector<ComparisonRow> rows = {
        deploy_units_row(MetadataType::Layout, "Account-Layout::field:Name"),
        deploy_units_row(MetadataType::Layout, "Case-Layout::field:Subject"),
        deploy_units_row(MetadataType::Layout,
                         "Case-Layout::section:A"), // no element form: a unit of its own
        deploy_units_row(MetadataType::ApexClass, "Same"),
        deploy_units_row(MetadataType::ApexPage, "Same"),
        deploy_units_row(MetadataType::ApexClass,
                         "Account-Layout::field:Name"), // only layouts group
    };
    // Account-Layout and Case-Layout elements give one unit each, and the section name has no
    // element form. Both Same rows count despite the shared name, and the ApexClass with a
    // layout-like name counts alone: 6.
    EXPECT_EQ(count_deploy_units(rows), 6u);
    EXPECT_EQ(count_deploy_units({}), 0u);
}

} // namespace
} // namespace wrenfold
