/*
 * Tests discover_row_dependencies on small hand-built rows, roughly one rule per test. The rules
 * covered are new fields and missing objects, object children, layouts and their element rows,
 * permission set groups, custom metadata records, dataset links, expression set versions, lookups,
 * document pairs, org outcome edges, missing-component warnings and letter case. Local helpers
 * build keys and the CustomField, lookup and layout documents, while `row`, `known_type` and
 * `metadata_xml` come from the shared test support. Each test compares the whole edge map or the
 * full list of warning texts, so an extra or a missing edge fails it.
 */
#include "dependency/row_dependencies.h"

#include <gtest/gtest.h>

#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::known_type;
using testing::metadata_xml;
using testing::row;

const MetadataType kRowDependenciesField = MetadataType::CustomField;
const MetadataType kRowDependenciesObject = MetadataType::CustomObject;

ComponentKey row_dependencies_key(MetadataType type, std::string name) {
    return ComponentKey{type, std::move(name)};
}

// An empty body gives a field document with no references, so the field adds no edges of its own
// and no parse warning.
std::string row_dependencies_field_xml(std::string_view body = "") {
    return metadata_xml("CustomField", body);
}

// Builds a field whose referenceTo names `object`. The text goes in unchanged, so case variants
// such as "VENDOR__C" can be tested.
std::string lookup_to(std::string_view object) {
    return row_dependencies_field_xml("<referenceTo>" + std::string(object) + "</referenceTo>");
}

// Discards the warnings; tests that check warnings call discover_row_dependencies directly.
RowDependencies discover(const std::vector<ComparisonRow>& rows,
                         const std::set<std::string>& missing = {},
                         const std::optional<DependencyOutcome>& outcome = std::nullopt) {
    DependencyWarnings warnings;
    return discover_row_dependencies(rows, outcome, missing, warnings);
}

// The field needs its object only through missing_target_objects. With an empty set nothing links
// them, since the field document references nothing.
TEST(RowDependencies, NewFieldsNeedTheirMissingObject) {
    const std::vector<ComparisonRow> rows{
        row(kRowDependenciesField, "Invoice__c.Amount__c", RowChange::Add,
            row_dependencies_field_xml()),
        row(kRowDependenciesObject, "Invoice__c", RowChange::Add),
    };
    EXPECT_EQ(discover(rows, {"Invoice__c"}).edges,
              (DependencyEdges{{row_dependencies_key(kRowDependenciesField, "Invoice__c.Amount__c"),
                                {row_dependencies_key(kRowDependenciesObject, "Invoice__c")}}}));
    EXPECT_TRUE(discover(rows).edges.empty());
}

// The NoChange record type Invoice__c.Standard still requires rows, because the edge rule asks
// only that the requiring key have a row. Account.Partner adds nothing, and Kind__c is an UPDATE,
// so it is left out.
TEST(RowDependencies, ObjectChildrenNeedTheirNewObjectAndItsNewFields) {
    const MetadataType record_type = known_type("RecordType");
    std::vector<ComparisonRow> rows{
        row(record_type, "Invoice__c.Standard", RowChange::NoChange),
        row(record_type, "Account.Partner", RowChange::Add),
        row(kRowDependenciesObject, "Invoice__c", RowChange::Add),
        row(kRowDependenciesField, "Invoice__c.Amount__c", RowChange::Add,
            row_dependencies_field_xml()),
        row(kRowDependenciesField, "Invoice__c.Kind__c", RowChange::Update,
            row_dependencies_field_xml()),
    };
    EXPECT_EQ(
        discover(rows).edges,
        (DependencyEdges{{row_dependencies_key(record_type, "Invoice__c.Standard"),
                          {row_dependencies_key(kRowDependenciesField, "Invoice__c.Amount__c"),
                           row_dependencies_key(kRowDependenciesObject, "Invoice__c")}}}));
    // With the object an UPDATE, its fields are no longer added, and the edge to the object fails
    // the new-row rule.
    rows[2].change = RowChange::Update;
    EXPECT_TRUE(discover(rows).edges.empty());
}

// All items go into one column of one section, and the related lists follow the sections.
std::string row_dependencies_layout_xml(std::string_view items,
                                        std::string_view related_lists = "") {
    return metadata_xml("Layout", "<layoutSections><layoutColumns>" + std::string(items) +
                                      "</layoutColumns></layoutSections>" +
                                      std::string(related_lists));
}

std::string row_dependencies_item(std::string_view field) {
    return "<layoutItems><field>" + std::string(field) + "</field></layoutItems>";
}

// The whole layout requires Amount__c from its items, plus Line__c.Invoice__c, Line__c.Qty__c and
// Note__c.Other__c from its lists. Name, ns__Total__c and the UPDATE Rank__c are dropped.
TEST(RowDependencies, LayoutsNeedTheNewFieldsTheyShow) {
    const std::string related =
        "<relatedLists><fields>Qty__c</fields><fields>Name</fields><relatedList>Line__c.Invoice__c"
        "</relatedList><sortField>Rank__c</sortField></relatedLists>"
        "<relatedLists><fields>Other__c</fields><relatedList>Note__c.Invoice__c</relatedList>"
        "</relatedLists>";
    const std::string text = row_dependencies_layout_xml(row_dependencies_item("Amount__c") +
                                                             row_dependencies_item("Name") +
                                                             row_dependencies_item("ns__Total__c"),
                                                         related);
    const std::vector<ComparisonRow> rows{
        row(MetadataType::Layout, "Invoice__c-Invoice Layout", RowChange::Update, text),
        // Element rows: the field one needs no document, the related list one reads its list only.
        row(MetadataType::Layout, "Account-Account Layout::field:Region__c", RowChange::Add),
        row(MetadataType::Layout, "Account-Account Layout::relatedList:Line__c.Invoice__c",
            RowChange::Add, text),
        row(MetadataType::Layout, "NoDash", RowChange::Add, text),
        row(MetadataType::Layout, "Broken__c-Broken", RowChange::Add, "<Layout"),
        row(kRowDependenciesField, "Invoice__c.Amount__c", RowChange::Add,
            row_dependencies_field_xml()),
        row(kRowDependenciesField, "Account.Region__c", RowChange::Add,
            row_dependencies_field_xml()),
        row(kRowDependenciesField, "Line__c.Invoice__c", RowChange::Add,
            row_dependencies_field_xml()),
        row(kRowDependenciesField, "Line__c.Qty__c", RowChange::Add, row_dependencies_field_xml()),
        row(kRowDependenciesField, "Line__c.Rank__c", RowChange::Update,
            row_dependencies_field_xml()),
        row(kRowDependenciesField, "Note__c.Other__c", RowChange::Add,
            row_dependencies_field_xml()),
    };
    DependencyWarnings warnings;
    const RowDependencies found = discover_row_dependencies(rows, std::nullopt, {}, warnings);
    // The related-list element row is the first row for "Account-Account Layout", so its document
    // fills the cache and only its Line__c list is used. NoDash and the unreadable Broken__c
    // layout add no edges.
    EXPECT_EQ(
        found.edges,
        (DependencyEdges{
            {row_dependencies_key(MetadataType::Layout, "Account-Account Layout::field:Region__c"),
             {row_dependencies_key(kRowDependenciesField, "Account.Region__c")}},
            {row_dependencies_key(MetadataType::Layout,
                                  "Account-Account Layout::relatedList:Line__c.Invoice__c"),
             {row_dependencies_key(kRowDependenciesField, "Line__c.Invoice__c"),
              row_dependencies_key(kRowDependenciesField, "Line__c.Qty__c")}},
            {row_dependencies_key(MetadataType::Layout, "Invoice__c-Invoice Layout"),
             {row_dependencies_key(kRowDependenciesField, "Invoice__c.Amount__c"),
              row_dependencies_key(kRowDependenciesField, "Line__c.Invoice__c"),
              row_dependencies_key(kRowDependenciesField, "Line__c.Qty__c"),
              row_dependencies_key(kRowDependenciesField, "Note__c.Other__c")}},
        }));
    // An unreadable layout produces no warning, and layout edges are not checked for missing
    // components.
    EXPECT_TRUE(warnings.empty());
}

TEST(RowDependencies, EachLayoutIsReadOnce) {
    LayoutCache cache;
    const ComparisonRow whole =
        row(MetadataType::Layout, "Invoice__c-Invoice Layout", RowChange::Add,
            row_dependencies_layout_xml(row_dependencies_item("Amount__c")));
    const ComparisonRow element =
        row(MetadataType::Layout, "Invoice__c-Invoice Layout::relatedList:X.Y", RowChange::Add,
            "not a layout");
    // The first call for a name reads the given row's document and caches the result.
    const auto& first = load_layout_once(cache, "Invoice__c-Invoice Layout", whole);
    ASSERT_TRUE(first);
    // The second row's own text is never read: the first read stands.
    const auto& second = load_layout_once(cache, "Invoice__c-Invoice Layout", element);
    EXPECT_EQ(&first, &second);
    // A failed read is cached as empty, which gives the two entries counted below.
    const auto& failed = load_layout_once(cache, "Other-Layout", element);
    EXPECT_FALSE(failed);
    EXPECT_EQ(cache.size(), 2U);
}

// Sales requires only Sales_Ops, because Absent has no row and Old is an UPDATE. Orders requires
// the new Order__c and, through the object-pair rule, its new field Total__c. Bad_V1 warns, and
// Packaged_V1 is namespaced and skipped.
TEST(RowDependencies, GroupsRecordsLinksAndVersionsNeedTheirNewRows) {
    const MetadataType group = known_type("PermissionSetGroup");
    const MetadataType permission_set = known_type("PermissionSet");
    const MetadataType record = known_type("CustomMetadata");
    const MetadataType link = known_type("DecisionTableDatasetLink");
    const MetadataType definition = known_type("ExpressionSetDefinition");
    const MetadataType version = known_type("ExpressionSetDefinitionVersion");
    const auto version_xml = [](std::string_view parent) {
        return metadata_xml("ExpressionSetDefinitionVersion", "<expressionSetDefinition>" +
                                                                  std::string(parent) +
                                                                  "</expressionSetDefinition>");
    };
    std::vector<ComparisonRow> rows{
        row(group, "Sales", RowChange::Add,
            metadata_xml("PermissionSetGroup", "<permissionSets>Sales_Ops</permissionSets>"
                                               "<permissionSets>Absent</permissionSets>"
                                               "<mutingPermissionSets>Old</mutingPermissionSets>")),
        row(permission_set, "Sales_Ops", RowChange::Add),
        row(permission_set, "Old", RowChange::Update),
        row(record, "Config.Default", RowChange::Add, metadata_xml("CustomMetadata", "")),
        row(MetadataType::CustomMetadataType, "Config__mdt", RowChange::Add),
        row(link, "Orders", RowChange::Add,
            metadata_xml("DecisionTableDatasetLink", "<sourceObject>Order__c</sourceObject>")),
        row(kRowDependenciesObject, "Order__c", RowChange::Add),
        row(kRowDependenciesField, "Order__c.Total__c", RowChange::Add,
            row_dependencies_field_xml()),
        row(version, "Pricing_V1", RowChange::Add, version_xml("Pricing_Flow")),
        row(version, "Bad_V1", RowChange::Add, version_xml("Bad Name")),
        row(version, "Packaged_V1", RowChange::Add, version_xml("ns__Flow")),
        row(definition, "Pricing_Flow", RowChange::Add,
            metadata_xml("ExpressionSetDefinition", "")),
    };
    DependencyWarnings warnings;
    RowDependencies found = discover_row_dependencies(rows, std::nullopt, {}, warnings);
    EXPECT_EQ(found.edges,
              (DependencyEdges{
                  {row_dependencies_key(record, "Config.Default"),
                   {row_dependencies_key(MetadataType::CustomMetadataType, "Config__mdt")}},
                  {row_dependencies_key(group, "Sales"),
                   {row_dependencies_key(permission_set, "Sales_Ops")}},
                  {row_dependencies_key(link, "Orders"),
                   {row_dependencies_key(kRowDependenciesField, "Order__c.Total__c"),
                    row_dependencies_key(kRowDependenciesObject, "Order__c")}},
                  {row_dependencies_key(version, "Pricing_V1"),
                   {row_dependencies_key(definition, "Pricing_Flow")}},
              }));
    // Only the invalid-name warning appears, because group members are not among the pairs checked
    // for missing components.
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Expression Set Definition name 'Bad Name' referenced by 'Bad_V1' is not a valid "
                  "member name; it was not followed."}));

    // A definition row that cannot be deployed is not required.
    rows.back().deployable = false;
    // Uses fresh warnings so the earlier list does not mix in; rows.back() is the Pricing_Flow
    // definition row.
    DependencyWarnings again;
    found = discover_row_dependencies(rows, std::nullopt, {}, again);
    EXPECT_FALSE(found.edges.contains(row_dependencies_key(version, "Pricing_V1")));
}

// Line__c.Invoice__c looks up the new Invoice__c, so it requires the object and both of its new
// fields. Parent__c lies on Invoice__c itself, so it gets only the object.
TEST(RowDependencies, LookupsNeedTheirNewObjectAndItsOtherNewFields) {
    const std::vector<ComparisonRow> rows{
        row(kRowDependenciesField, "Line__c.Invoice__c", RowChange::Add, lookup_to("Invoice__c")),
        row(kRowDependenciesObject, "Invoice__c", RowChange::Add),
        row(kRowDependenciesField, "Invoice__c.Amount__c", RowChange::Add,
            row_dependencies_field_xml()),
        row(kRowDependenciesField, "Invoice__c.Parent__c", RowChange::Add, lookup_to("Invoice__c")),
    };
    EXPECT_EQ(discover(rows).edges,
              (DependencyEdges{
                  {row_dependencies_key(kRowDependenciesField, "Invoice__c.Parent__c"),
                   {row_dependencies_key(kRowDependenciesObject, "Invoice__c")}},
                  {row_dependencies_key(kRowDependenciesField, "Line__c.Invoice__c"),
                   {row_dependencies_key(kRowDependenciesField, "Invoice__c.Amount__c"),
                    row_dependencies_key(kRowDependenciesField, "Invoice__c.Parent__c"),
                    row_dependencies_key(kRowDependenciesObject, "Invoice__c")}},
              }));
}

// Rates is an UPDATE, yet it is required, because the pair comes from document discovery, which
// accepts any deployable change that is not permissions-only. The lookup does not require the
// UPDATE object Invoice__c.
TEST(RowDependencies, DocumentPairsAcceptDeployableUpdatesAndAreHandedOn) {
    const MetadataType table = known_type("DecisionTable");
    const MetadataType link = known_type("DecisionTableDatasetLink");
    std::vector<ComparisonRow> rows{
        row(link, "Rates_Link", RowChange::Add,
            metadata_xml("DecisionTableDatasetLink",
                         "<decisionTableName>Rates</decisionTableName>")),
        row(table, "Rates", RowChange::Update),
        // Own steps need an ADD row: an UPDATE object is not required by the lookup.
        row(kRowDependenciesField, "Line__c.Invoice__c", RowChange::Add, lookup_to("Invoice__c")),
        row(kRowDependenciesObject, "Invoice__c", RowChange::Update),
    };
    RowDependencies found = discover(rows);
    EXPECT_EQ(found.edges, (DependencyEdges{{row_dependencies_key(link, "Rates_Link"),
                                             {row_dependencies_key(table, "Rates")}}}));
    EXPECT_EQ(found.document_pairs,
              (std::vector<DependencyPair>{{row_dependencies_key(link, "Rates_Link"),
                                            row_dependencies_key(table, "Rates")}}));

    // Making Rates either undeployable or permissions-only removes the edge.
    for (auto [deployable, scope] :
         {std::pair{false, DeployScope::Full}, std::pair{true, DeployScope::PermissionsOnly}}) {
        rows[1].deployable = deployable;
        rows[1].scope = scope;
        EXPECT_TRUE(discover(rows).edges.empty());
    }
}

// Of Billing's four targets, only Ship_It is new, has a row and differs from Billing: Existing is
// NoChange and No_Row has no row. Absent has no row, so its pair adds nothing.
TEST(RowDependencies, OrgEdgesAndUnresolvedReferencesComeFromTheOutcome) {
    DependencyOutcome outcome;
    outcome.dependencies[row_dependencies_key(MetadataType::ApexClass, "Billing")] = {
        row_dependencies_key(MetadataType::Flow, "Ship_It"),
        row_dependencies_key(MetadataType::Flow, "Existing"),
        row_dependencies_key(MetadataType::ApexClass, "Billing"),
        row_dependencies_key(MetadataType::Flow, "No_Row")};
    outcome.dependencies[row_dependencies_key(MetadataType::ApexClass, "Absent")] = {
        row_dependencies_key(MetadataType::Flow, "Ship_It")};
    outcome.unresolved[row_dependencies_key(MetadataType::ApexClass, "Billing")] = {
        {"Flow X-Y", "message"}};
    const std::vector<ComparisonRow> rows{
        row(MetadataType::ApexClass, "Billing", RowChange::Update),
        row(MetadataType::Flow, "Ship_It", RowChange::Add),
        row(MetadataType::Flow, "Existing", RowChange::NoChange),
    };
    const RowDependencies found = discover(rows, {}, outcome);
    EXPECT_EQ(found.edges,
              (DependencyEdges{{row_dependencies_key(MetadataType::ApexClass, "Billing"),
                                {row_dependencies_key(MetadataType::Flow, "Ship_It")}}}));
    // unresolved is copied from the outcome unchanged.
    EXPECT_EQ(found.unresolved, outcome.unresolved);
}

// Account__c warns about Vendor__c, while Same__c is NoChange and stays silent. Many__c, an
// UPDATE, lists ten of its twelve objects. Packaged__c's targets are namespaced, and Rollup__c
// warns about its summary foreign key.
TEST(RowDependencies, ComponentsWithoutARowAreToldOncePerRequiringRow) {
    std::string many;
    // Makes Vendor10__c to Vendor21__c; sorted as text, 20 and 21 come last and make up the "2
    // more".
    for (int i = 0; i < 12; ++i) {
        many += "<referenceTo>Vendor" + std::to_string(10 + i) + "__c</referenceTo>";
    }
    const std::vector<ComparisonRow> rows{
        row(kRowDependenciesField, "Invoice__c.Account__c", RowChange::Add, lookup_to("Vendor__c")),
        row(kRowDependenciesField, "Invoice__c.Same__c", RowChange::NoChange,
            lookup_to("Vendor__c")),
        row(kRowDependenciesField, "Invoice__c.Many__c", RowChange::Update,
            row_dependencies_field_xml(many)),
        row(kRowDependenciesField, "Invoice__c.Packaged__c", RowChange::Add,
            row_dependencies_field_xml("<referenceTo>ns__Vendor__c</referenceTo><summaryForeignKey>"
                                       "Line__c.ns__Inv__c</summaryForeignKey>")),
        row(kRowDependenciesField, "Invoice__c.Rollup__c", RowChange::Add,
            row_dependencies_field_xml(
                "<summaryForeignKey>Line__c.Invoice__c</summaryForeignKey>")),
    };
    DependencyWarnings warnings;
    discover_row_dependencies(rows, std::nullopt, {}, warnings);
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Custom Field 'Invoice__c.Account__c' references components that have no row in "
                  "this comparison and were not followed: CustomObject Vendor__c.",
                  "Custom Field 'Invoice__c.Many__c' references components that have no row in "
                  "this comparison and were not followed: CustomObject Vendor10__c, CustomObject "
                  "Vendor11__c, CustomObject Vendor12__c, CustomObject Vendor13__c, CustomObject "
                  "Vendor14__c, CustomObject Vendor15__c, CustomObject Vendor16__c, CustomObject "
                  "Vendor17__c, CustomObject Vendor18__c, CustomObject Vendor19__c (and 2 more).",
                  "Custom Field 'Invoice__c.Rollup__c' references components that have no row in "
                  "this comparison and were not followed: CustomField Line__c.Invoice__c."}));
}

// The expansion named Vendor__c, which neither side has: it got a permissions-only row without a
// document. The lookup to it still points at a missing object and must be told; a standard object
// with its own document (Account) is a real row.
TEST(RowDependencies, APermissionsOnlyRowWithoutADocumentDoesNotSilenceTheWarning) {
    // Built by hand with no path and no text, so the row stands for no component.
    ComparisonRow vendor;
    vendor.component = RowDocument::for_key(ComponentKey{kRowDependenciesObject, "Vendor__c"});
    vendor.deployable = true;
    vendor.change = RowChange::NoChange;
    vendor.scope = DeployScope::PermissionsOnly;
    const std::vector<ComparisonRow> rows{
        row(kRowDependenciesField, "Invoice__c.Account__c", RowChange::Add, lookup_to("Account")),
        row(kRowDependenciesField, "Invoice__c.Vendor__c", RowChange::Add, lookup_to("Vendor__c")),
        row(kRowDependenciesObject, "Account", RowChange::NoChange, "<CustomObject/>", true,
            DeployScope::PermissionsOnly),
        vendor,
    };
    DependencyWarnings warnings;
    discover_row_dependencies(rows, std::nullopt, {}, warnings);
    // Only the Vendor__c lookup is reported; Account's row has a document, which silences its
    // lookup.
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Custom Field 'Invoice__c.Vendor__c' references components that have no row in "
                  "this comparison and were not followed: CustomObject Vendor__c."}));
}

// A project may keep a custom metadata type's folder as "di_Binding__mdt" and its records as
// "DI_Binding.*": the records' references find the type and field rows whatever their letter
// case, require the new ones, and the warning names only the field that truly has no row.
TEST(RowDependencies, ReferencesFindTheirRowsInAnyLetterCase) {
    // The record requires the new type and field rows, found by folding case and named in the
    // rows' own spelling. VENDOR__C finds the UPDATE Vendor__c, so that object is neither required
    // nor warned about.
    const MetadataType record = known_type("CustomMetadata");
    const std::vector<ComparisonRow> rows{
        row(record, "DI_Binding.Account", RowChange::Add,
            metadata_xml("CustomMetadata", "<values><field>BindingObject__c</field></values>"
                                           "<values><field>Gone__c</field></values>")),
        row(MetadataType::CustomMetadataType, "di_Binding__mdt", RowChange::Add),
        row(kRowDependenciesField, "di_Binding__mdt.BindingObject__c", RowChange::Add,
            row_dependencies_field_xml()),
        row(kRowDependenciesField, "Invoice__c.Vendor__c", RowChange::Add, lookup_to("VENDOR__C")),
        row(kRowDependenciesObject, "Vendor__c", RowChange::Update),
    };
    DependencyWarnings warnings;
    const RowDependencies found = discover_row_dependencies(rows, std::nullopt, {}, warnings);
    EXPECT_EQ(found.edges,
              (DependencyEdges{
                  {row_dependencies_key(record, "DI_Binding.Account"),
                   {row_dependencies_key(kRowDependenciesField, "di_Binding__mdt.BindingObject__c"),
                    row_dependencies_key(MetadataType::CustomMetadataType, "di_Binding__mdt")}}}));
    // Gone__c has no row in any letter case, so it is the only component reported.
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Custom Metadata Record 'DI_Binding.Account' references components that have no "
                  "row in this comparison and were not followed: CustomField "
                  "DI_Binding__mdt.Gone__c."}));
}

} // namespace
} // namespace wrenfold
