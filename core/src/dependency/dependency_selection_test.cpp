/*
 * Checks `select_dependencies` against an index that holds one requiring Apex class, its invoice
 * object and field, and three packaged keys. Rows default to that class as their requiring
 * component. Each test compares the resulting edges, unresolved lists or warnings with literal
 * expectations, so the text built in `unmatched` must match the production format byte for byte.
 */
#include "dependency/dependency_selection.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// The requiring component of most rows: its id is the default component id of
// `dependency_selection_row`.
const ComponentKey kBilling{MetadataType::ApexClass, "Billing"};
const ComponentKey kInvoice{MetadataType::CustomObject, "Invoice__c"};
const ComponentKey kAmount{MetadataType::CustomField, "Invoice__c.Amount__c"};

// Registers the followed keys plus three packaged ones, so the namespace screen in `decide` can be
// tried on a field of a packaged object, a packaged object and a packaged field of a local object.
DependencyIdIndex index_with_billing() {
    DependencyIdIndex index;
    register_component_id(index, kBilling, "01p000000000001");
    register_component_id(index, kInvoice, "01I000000000001");
    register_component_id(index, kAmount, "00N000000000001");
    register_component_id(index, ComponentKey{MetadataType::CustomField, "Acme__Box__c.Size__c"},
                          "00N000000000002");
    register_component_id(index, ComponentKey{MetadataType::CustomObject, "acme__Box__c"},
                          "01I000000000002");
    register_component_id(index, ComponentKey{MetadataType::CustomField, "Line__c.acme__X__c"},
                          "00N000000000003");
    return index;
}

// The argument order follows the referenced side first; `ns` and `component_id` are optional so
// that most rows read as plain references from Billing.
ComponentDependency dependency_selection_row(std::string referenced_id, std::string type,
                                             std::string name,
                                             std::optional<std::string> ns = std::nullopt,
                                             std::string component_id = "01p000000000001") {
    return ComponentDependency{std::move(component_id), std::move(referenced_id), std::move(type),
                               std::move(name), std::move(ns)};
}

// Builds the user text for an unmatched label exactly as `select_dependencies` formats it.
std::string unmatched(std::string label) {
    return label + ": could not be matched automatically; make sure it exists in the target org "
                   "or select it manually.";
}

// Rows cover each followed type and each way a row is dropped; all followed rows must land under
// Billing and nothing may be reported.
TEST(DependencySelection, FollowedTypesBecomeCandidates) {
    const DependencyIdIndex index = index_with_billing();
    const std::vector<ComponentDependency> rows{
        dependency_selection_row("300000000000001", "Flow", "Ship_It"),
        dependency_selection_row("01p000000000009", "ApexClass", "Tax_Helper"),
        dependency_selection_row("099000000000001", "ApexPage", "Summary"),
        dependency_selection_row("0Rb000000000001", "AuraDefinitionBundle", "Widget"),
        dependency_selection_row("0Rb000000000002", "LightningComponentBundle", "lookupPanel"),
        dependency_selection_row("01q000000000001", "ApexTrigger", "OnInvoice"),
        dependency_selection_row("00N000000000001", "CustomField", "Amount"),
        dependency_selection_row("01I000000000001", "CustomObject", "Invoice"),
        // Not followed: a static resource, an Apex class of a package, namespaced references,
        // fields and objects the look-ups did not resolve, a CustomObject id that is a field.
        dependency_selection_row("081000000000001", "StaticResource", "logo"),
        dependency_selection_row("01p000000000010", "ApexClass", "acme__Helper"),
        dependency_selection_row("01p000000000011", "ApexClass", "Packaged", "acme"),
        dependency_selection_row("00N000000000099", "CustomField", "Unknown"),
        dependency_selection_row("00N000000000003", "CustomField", "X"),
        dependency_selection_row("01I000000000002", "CustomObject", "Box"),
        dependency_selection_row("00N000000000001", "CustomObject", "Amount"),
        // The requiring component itself, and a row whose component the index does not know.
        dependency_selection_row("01p000000000001", "ApexClass", "Billing"),
        dependency_selection_row("00N000000000002", "CustomField", "Size"),
        dependency_selection_row("01p000000000009", "ApexClass", "Other", std::nullopt,
                                 "01p000000000077"),
    };
    // An empty warning list goes in, so only selection results are under test.
    const DependencyOutcome outcome = select_dependencies(rows, index, DependencyWarnings{});
    // Only Billing gets edges: its self-reference adds none, and the row from the unknown
    // component 01p000000000077 is skipped.
    ASSERT_EQ(outcome.dependencies.size(), 1U);
    const std::set<ComponentKey> expected{
        {MetadataType::Flow, "Ship_It"},
        {MetadataType::ApexClass, "Tax_Helper"},
        {MetadataType::ApexPage, "Summary"},
        {MetadataType::AuraDefinitionBundle, "Widget"},
        {MetadataType::LightningComponentBundle, "lookupPanel"},
        {MetadataType::ApexTrigger, "OnInvoice"},
        kAmount,
        kInvoice,
        // Only the field's own name is tested: a local field of a packaged object is followed.
        {MetadataType::CustomField, "Acme__Box__c.Size__c"},
    };
    EXPECT_EQ(outcome.dependencies.at(kBilling), expected);
    // No row here is unmatched: every dropped row disappears silently instead of being reported.
    EXPECT_TRUE(outcome.unresolved.empty());
}

TEST(DependencySelection, UnmatchedFlowsAreListedOnceAndCapped) {
    // Other is registered so that a second requiring component can carry its own unresolved list.
    DependencyIdIndex index = index_with_billing();
    const ComponentKey other{MetadataType::ApexClass, "Other"};
    register_component_id(index, other, "01p000000000002");
    std::vector<ComponentDependency> rows;
    // A name that is no API identifier, reached twice, and from a second component.
    rows.push_back(dependency_selection_row("300000000000001", "Flow", "Ship-It"));
    // The same name under an id the index lacks falls back to the raw name, repeats the label
    // "Flow Ship-It" and is dropped.
    rows.push_back(dependency_selection_row("300000000000002", "Flow", "Ship-It"));
    // The same reference reached from Other is listed again, because labels are tracked per
    // requiring component.
    rows.push_back(dependency_selection_row("300000000000001", "Flow", "Ship-It", std::nullopt,
                                            "01p000000000002"));
    // Twenty-four distinct names, "Bad Flow 10" to "Bad Flow 33", each failing the identifier
    // check because of its blank.
    for (int i = 0; i < 24; ++i) {
        rows.push_back(dependency_selection_row("3000000000001" + std::to_string(10 + i), "Flow",
                                                "Bad Flow " + std::to_string(10 + i)));
    }
    // A blank name is unmatched too; packaged ones never.
    rows.push_back(dependency_selection_row("300000000000003", "Flow", "", "acme"));
    // No warnings go in; only the unresolved lists are checked.
    const DependencyOutcome outcome = select_dependencies(rows, index, DependencyWarnings{});
    // Unmatched flows never become edges.
    EXPECT_TRUE(outcome.dependencies.empty());

    const auto& billing = outcome.unresolved.at(kBilling);
    // "Ship-It" and the 19 names 10 to 28 fill the 20 listed places. The five names 29 to 33 are
    // counted into the overflow entry at index 20.
    ASSERT_EQ(billing.size(), 21U);
    EXPECT_EQ(billing[0], (UnresolvedReference{"Flow Ship-It", unmatched("Flow Ship-It")}));
    EXPECT_EQ(billing[1].label, "Flow Bad Flow 10");
    EXPECT_EQ(billing[19].label, "Flow Bad Flow 28");
    EXPECT_EQ(billing[20], (UnresolvedReference{"", "... and 5 more"}));
    // Other's list is separate and holds just its one reference, with no overflow entry.
    EXPECT_EQ(outcome.unresolved.at(other),
              (std::vector<UnresolvedReference>{{"Flow Ship-It", unmatched("Flow Ship-It")}}));
}

TEST(DependencySelection, DisplayNameComesFromTheIndexAndWarningsPassThrough) {
    DependencyIdIndex index = index_with_billing();
    // The flow id now resolves in the index, but `decide` still judges the row's own name. The row
    // therefore stays unmatched, and only its label takes the index name.
    register_component_id(index, ComponentKey{MetadataType::Flow, "Known-Name"}, "300000000000001");
    DependencyWarnings warnings;
    push_dependency_warning(warnings, "earlier");
    const std::vector<ComponentDependency> rows{
        dependency_selection_row("300000000000001", "Flow", "Raw-Name")};
    // The warnings are passed by copy, so the local list stays available to compare against.
    const DependencyOutcome outcome = select_dependencies(rows, index, warnings);
    // Nothing is added to the warnings during selection, so they must come back equal.
    EXPECT_EQ(outcome.warnings, warnings);
    ASSERT_EQ(outcome.unresolved.at(kBilling).size(), 1U);
    EXPECT_EQ(outcome.unresolved.at(kBilling)[0].label, "Flow Known-Name");
}

} // namespace
} // namespace wrenfold
