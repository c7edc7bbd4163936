/*
 * Tests that every path builder turns a type's source layout and an API name into the expected
 * path below the package folder, or refuses it. Cases pair a name with its expected outcome, and
 * the loops check each result again with the strict path check. Tooling folders are matched by
 * path segment and ASCII case. Row-based edits are tested through `editable_document_path` and
 * `is_document_editable`, which are expected to refuse in this order: element or non-document
 * rows, then rows that cannot be deployed, then unsafe paths.
 */
#include "domain/component_paths.h"

#include <gtest/gtest.h>

#include "domain/name_checks.h"
#include "model/comparison_row.h"

namespace wrenfold {
namespace {

// Looks a type up by its catalogue name and dereferences the result unchecked, so every name
// passed here must be one that `find_generic_type` finds.
MetadataType component_paths_generic(std::string_view name) {
    return *find_generic_type(name);
}

// The builders take a layout, not a type, so the tests reach it through the type's descriptor.
const SourceLayout& layout_of(MetadataType type) {
    return type.descriptor().source_layout;
}

// One expected outcome; an empty `path` means the name must be refused.
struct PathCase {
    MetadataType type;
    std::string_view name;
    std::optional<std::string_view> path;
};

// Each case shows which check stops a bad name. "../../x.y" splits at its first dot into an empty
// object, so it stops at the empty check. "CON.Field__c" and "Account.PRN" pass every per-layout
// check, and only the strict check on the finished path refuses the reserved device name.
TEST(ComponentPaths, MetadataPathOfEveryDocumentLayout) {
    // One byte more than a file name holds once the suffix is added.
    const std::string too_long(233, 'x');
    // For a business process, "Opportunity.Std." gives the member "Std.", whose file
    // "Std..businessProcess-meta.xml" no longer ends in a dot and passes. A record type is not
    // free text, so "Account.Business.More" is refused for the dot in its member. For custom
    // labels, the fixed file name means every label maps to "CustomLabels", and a dotted name is
    // refused.
    const PathCase cases[] = {
        // Object fields.
        {MetadataType::CustomField, "Account.Rating__c",
         "objects/Account/fields/Rating__c.field-meta.xml"},
        {MetadataType::CustomField, "Rating__c", std::nullopt},
        {MetadataType::CustomField, ".Rating__c", std::nullopt},
        {MetadataType::CustomField, "Account.", std::nullopt},
        {MetadataType::CustomField, "../../x.y", std::nullopt},
        {MetadataType::CustomField, "Account.a/../../b", std::nullopt},
        {MetadataType::CustomField, "CON.Field__c", std::nullopt},
        // Object folders.
        {MetadataType::CustomObject, "Account", "objects/Account/Account.object-meta.xml"},
        {MetadataType::CustomMetadataType, "Setting__mdt",
         "objects/Setting__mdt/Setting__mdt.object-meta.xml"},
        {MetadataType::PlatformEvent, "Alert__e", "objects/Alert__e/Alert__e.object-meta.xml"},
        {MetadataType::CustomObject, "", std::nullopt},
        {MetadataType::CustomObject, "../../x", std::nullopt},
        {MetadataType::CustomObject, "a\\b", std::nullopt},
        // Layouts.
        {MetadataType::Layout, "Account-Account Layout",
         "layouts/Account-Account Layout.layout-meta.xml"},
        {MetadataType::Layout, "Account Layout", std::nullopt},
        {MetadataType::Layout, "a:b-c", std::nullopt},
        {MetadataType::Layout, "Account-Layout?", std::nullopt},
        {MetadataType::Layout, "..-x/..", std::nullopt},
        // Flows.
        {MetadataType::Flow, "My_Flow", "flows/My_Flow.flow-meta.xml"},
        // A flow kept with its version in its name is read from the file of that name.
        {MetadataType::Flow, "Hello-1", "flows/Hello-1.flow-meta.xml"},
        {MetadataType::Flow, "1Flow", "flows/1Flow.flow-meta.xml"},
        {MetadataType::Flow, "Trail.", std::nullopt},
        {MetadataType::Flow, "Sub\\Name", std::nullopt},
        {MetadataType::Flow, "a/b", std::nullopt},
        {MetadataType::Flow, "../x", std::nullopt},
        {MetadataType::Flow, "CON", std::nullopt},
        {MetadataType::Flow, "", std::nullopt},
        // Single files in a folder of their type.
        {component_paths_generic("CustomApplication"), "Sales", "applications/Sales.app-meta.xml"},
        {MetadataType::ProductBundle, "Bundle One",
         "productBundles/Bundle One.productBundle-meta.xml"},
        // A record's name is free text: the file name is made to hold it, if one can.
        {MetadataType::ProductBundle, "Monitor 27\" a/b",
         "productBundles/Monitor 27%22 a%2Fb.productBundle-meta.xml"},
        {MetadataType::ProductBundle, "CON", "productBundles/%43ON.productBundle-meta.xml"},
        {MetadataType::ConstraintModel, "Rules: A",
         "constraintModels/Rules%3A A.constraintModel-meta.xml"},
        {MetadataType::ProductBundle, "", std::nullopt},
        {MetadataType::ProductBundle, too_long, std::nullopt},
        {MetadataType::ProductBundle, "bad \xff byte", std::nullopt},
        {component_paths_generic("CustomApplication"), "a/b", std::nullopt},
        {component_paths_generic("CustomApplication"), "..", std::nullopt},
        {component_paths_generic("CustomApplication"), "CON", std::nullopt},
        {component_paths_generic("CustomApplication"), "Sales.", std::nullopt},
        {component_paths_generic("CustomApplication"), "", std::nullopt},
        // Files in a sub-folder of their object.
        {component_paths_generic("RecordType"), "Account.Business",
         "objects/Account/recordTypes/Business.recordType-meta.xml"},
        {component_paths_generic("RecordType"), "Account.Business.More", std::nullopt},
        // A business process is named in free text: its member may hold ".".
        {component_paths_generic("BusinessProcess"), "Opportunity.Std. Process",
         "objects/Opportunity/businessProcesses/Std. Process.businessProcess-meta.xml"},
        {component_paths_generic("BusinessProcess"), "Opportunity.Std.",
         "objects/Opportunity/businessProcesses/Std..businessProcess-meta.xml"},
        {component_paths_generic("RecordType"), "Account", std::nullopt},
        {component_paths_generic("RecordType"), ".Business", std::nullopt},
        {component_paths_generic("RecordType"), "../x.y", std::nullopt},
        {component_paths_generic("RecordType"), "Account.PRN", std::nullopt},
        // Container children.
        {component_paths_generic("CustomLabel"), "Greeting", "labels/CustomLabels.labels-meta.xml"},
        {component_paths_generic("CustomLabel"), "Greeting.Formal", std::nullopt},
        {component_paths_generic("CustomLabel"), "a/b", std::nullopt},
        {component_paths_generic("CustomLabel"), "nul", std::nullopt},
        {component_paths_generic("AssignmentRule"), "Case.Standard",
         "assignmentRules/Case.assignmentRules-meta.xml"},
        {component_paths_generic("SharingOwnerRule"), "Account.Share All",
         "sharingRules/Account.sharingRules-meta.xml"},
        {component_paths_generic("AssignmentRule"), "Case", std::nullopt},
        {component_paths_generic("AssignmentRule"), ".Standard", std::nullopt},
        {component_paths_generic("AssignmentRule"), "a/b.Standard", std::nullopt},
        {component_paths_generic("AssignmentRule"), "Case.a/b", std::nullopt},
        {component_paths_generic("AssignmentRule"), "Case.", std::nullopt},
        // Code files and bundles have no document of their own here.
        {MetadataType::ApexClass, "Util", std::nullopt},
        {MetadataType::LightningComponentBundle, "card", std::nullopt},
    };
    // A returned path must also pass the strict check on its own, so a builder that skipped `safe`
    // would fail here even if the expected text matched.
    for (const auto& c : cases) {
        const auto path = component_metadata_path(layout_of(c.type), c.name);
        EXPECT_EQ(path, c.path) << c.type.id() << " '" << c.name << "'";
        if (path) {
            EXPECT_TRUE(check_safe_relative_path_strict(*path)) << *path;
        }
    }
}

TEST(ComponentPaths, MainBodyCodeAndBundlePaths) {
    const auto& apex = layout_of(MetadataType::ApexClass);
    // A code file's main path is its "-meta.xml" sidecar, while its body is the source file beside
    // it.
    EXPECT_EQ(component_main_path(apex, "Util"), "classes/Util.cls-meta.xml");
    EXPECT_EQ(component_body_path(apex, "Util"), "classes/Util.cls");
    EXPECT_EQ(code_file_path(apex, "Util"), "classes/Util.cls");
    EXPECT_EQ(code_file_path(layout_of(MetadataType::ApexTrigger), "OnAccount"),
              "triggers/OnAccount.trigger");
    // The code-file branch builds nothing for an empty name, so the result is NoSafePath, not
    // NotApplicable.
    EXPECT_EQ(component_main_path(apex, ""), std::unexpected(ComponentPathRefusal::NoSafePath));
    EXPECT_EQ(code_file_path(apex, ""), std::nullopt);
    // Code names that would leave the folder give no path at all.
    EXPECT_EQ(code_file_path(apex, "../../evil"), std::nullopt);
    EXPECT_EQ(component_body_path(apex, "../../evil"), std::nullopt);
    EXPECT_EQ(component_main_path(apex, "../../evil"),
              std::unexpected(ComponentPathRefusal::NoSafePath));

    const auto& lwc = layout_of(MetadataType::LightningComponentBundle);
    // A bundle has no main file at all. Its body is also none, because a bundle is not a document
    // layout and `code_file_path` takes only code files.
    EXPECT_EQ(component_main_path(lwc, "card"),
              std::unexpected(ComponentPathRefusal::NotApplicable));
    EXPECT_EQ(component_body_path(lwc, "card"), std::nullopt);
    EXPECT_EQ(bundle_file_path(lwc, "card", "card.js"), "lwc/card/card.js");
    // Building a bundle path keeps tooling folders. Leaving them out is left to
    // `is_bundle_tooling_file`.
    EXPECT_EQ(bundle_file_path(lwc, "card", "__tests__/card.test.js"),
              "lwc/card/__tests__/card.test.js");
    EXPECT_EQ(bundle_file_path(layout_of(MetadataType::AuraDefinitionBundle), "box", "box.cmp"),
              "aura/box/box.cmp");
    EXPECT_EQ(bundle_file_path(lwc, "", "card.js"), std::nullopt);
    EXPECT_EQ(bundle_file_path(lwc, "card", ""), std::nullopt);
    // `bundle_file_path` does not look for "/" or "..". Only the strict check on
    // "lwc/card/../../../x.js" stops this file from climbing out of the package folder.
    EXPECT_EQ(bundle_file_path(lwc, "card", "../../../x.js"), std::nullopt);
    // Expected refused even though "lwc/../x.js" would resolve inside the package folder, so a
    // ".." segment is refused wherever it stands.
    EXPECT_EQ(bundle_file_path(lwc, "..", "x.js"), std::nullopt);
    // A layout of the wrong kind is refused whatever the names are.
    EXPECT_EQ(bundle_file_path(apex, "card", "card.js"), std::nullopt);
    EXPECT_EQ(code_file_path(lwc, "card"), std::nullopt);

    const auto& labels = layout_of(component_paths_generic("CustomLabel"));
    // A label's main file is its shared container document. Its body is none, because a container
    // child is not a document layout.
    EXPECT_EQ(component_main_path(labels, "Greeting"), "labels/CustomLabels.labels-meta.xml");
    EXPECT_EQ(component_body_path(labels, "Greeting"), std::nullopt);
    const auto& flow = layout_of(MetadataType::Flow);
    EXPECT_EQ(component_main_path(flow, "My_Flow"), "flows/My_Flow.flow-meta.xml");
    // For a document layout, the main and body paths are the same file.
    EXPECT_EQ(component_body_path(flow, "My_Flow"), "flows/My_Flow.flow-meta.xml");
    // "x." is refused by the strict check because of its trailing dot.
    EXPECT_EQ(component_main_path(flow, "x."), std::unexpected(ComponentPathRefusal::NoSafePath));
}

// The tooling folders count at any depth of a bundle, and only as folders; every other folder,
// however it is spelled, holds files of the component.
// Reference: the CLI leaves them out through the project's ".forceignore" ("**/__tests__/**"),
// whose matching ignores ASCII letter case and nothing else.
TEST(ComponentPaths, BundleToolingFilesLieBelowTheirFolders) {
    // "__TESTS__" holds no "/", so the folder loop never runs and the result is false.
    // "x__tests__/a.js" is false because the whole segment must match, not part of it.
    const std::pair<std::string_view, bool> cases[] = {
        {"__Tests__/c.test.js", true},
        {"__MOCKS__/m.js", true},
        {"a/__UtAm__/x.js", true},
        {"__TESTS__", false},           // a file of that name
        {"__te\u017Fts__/a.js", false}, // long s: no ASCII letter
        {"__tests__/card.test.js", true},
        {"__mocks__/x.js", true},
        {"__utam__/card.utam.json", true},
        {"__tests__/data/a.json", true},
        {"nested/__mocks__/x.js", true},
        {"a/b/__utam__/c/d.js", true},
        {"card.js", false},
        {"utils/x.js", false},
        {"__utils__/x.js", false},
        {"__tests__", false}, // a file of that name
        {"x__tests__/a.js", false},
        {"__tests__x/a.js", false},
        {"tests/a.js", false},
        {"", false},
    };
    for (const auto& [path, tooling] : cases) {
        EXPECT_EQ(is_bundle_tooling_file(path), tooling) << path;
    }
}

// Builds a row that passes every row check (an update, deployable, full scope), so each failing
// case below changes one field only.
ComparisonRow editable_row(MetadataType type, std::string name) {
    ComparisonRow row;
    row.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    row.change = RowChange::Update;
    row.deployable = true;
    row.scope = DeployScope::Full;
    return row;
}

// `unsafe_blocked` shows that deployability is judged before the path. Its unsafe name is reported
// as NotDeployable, while the same name on a deployable row is UnsafePath.
TEST(ComponentPaths, EditableDocumentPathRefusesInOrder) {
    EXPECT_EQ(editable_document_path(editable_row(MetadataType::ApexClass, "Util")),
              "classes/Util.cls");
    EXPECT_EQ(editable_document_path(editable_row(MetadataType::Flow, "My_Flow")),
              "flows/My_Flow.flow-meta.xml");
    EXPECT_TRUE(is_document_editable(editable_row(MetadataType::CustomField, "Account.X__c")));

    struct Case {
        ComparisonRow row;
        DocumentEditRefusal refusal;
    };
    auto not_deployable = editable_row(MetadataType::Flow, "My_Flow");
    not_deployable.deployable = false;
    auto unchanged = editable_row(MetadataType::Flow, "My_Flow");
    unchanged.change = RowChange::NoChange;
    auto tracking = editable_row(MetadataType::Flow, "My_Flow");
    tracking.scope = DeployScope::TrackingOnly;
    // The element check comes before the deployability check.
    auto element_blocked = editable_row(MetadataType::Layout, "Account-Layout::field:Name");
    element_blocked.deployable = false;
    auto unsafe_blocked = editable_row(MetadataType::ApexClass, "../evil");
    unsafe_blocked.deployable = false;
    // "AUX" gets past the name checks of a folder file, and then the strict check refuses it as a
    // reserved device name. This makes UnsafePath, not NotWholeDocument.
    const Case cases[] = {
        {editable_row(MetadataType::Layout, "Account-Layout::field:Name"),
         DocumentEditRefusal::NotWholeDocument},
        {element_blocked, DocumentEditRefusal::NotWholeDocument},
        {editable_row(component_paths_generic("CustomLabel"), "Greeting"),
         DocumentEditRefusal::NotWholeDocument},
        {editable_row(MetadataType::LightningComponentBundle, "card"),
         DocumentEditRefusal::NotWholeDocument},
        {not_deployable, DocumentEditRefusal::NotDeployable},
        {unchanged, DocumentEditRefusal::NotDeployable},
        {tracking, DocumentEditRefusal::NotDeployable},
        {unsafe_blocked, DocumentEditRefusal::NotDeployable},
        {editable_row(MetadataType::ApexClass, "../evil"), DocumentEditRefusal::UnsafePath},
        {editable_row(MetadataType::CustomObject, "../../x"), DocumentEditRefusal::UnsafePath},
        {editable_row(MetadataType::Flow, "Trail."), DocumentEditRefusal::UnsafePath},
        {editable_row(component_paths_generic("CustomApplication"), "AUX"),
         DocumentEditRefusal::UnsafePath},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editable_document_path(c.row), std::unexpected(c.refusal)) << c.row.name();
        EXPECT_FALSE(is_document_editable(c.row)) << c.row.name();
    }

    // The path is judged again when the document changes, and for a named view by its own name.
    auto renamed = editable_row(MetadataType::ApexClass, "Util");
    // After a rename, the verdict follows the document's new name, not the name the row was built
    // with.
    renamed.component.modify([](ComponentDocument& document) { document.name = "../evil"; });
    EXPECT_FALSE(is_document_editable(renamed));
    renamed.component.modify([](ComponentDocument& document) { document.name = "Util"; });
    EXPECT_TRUE(is_document_editable(renamed));
    // The same layout document passes on its own, while a named view carrying an element name with
    // "::" is refused.
    auto layout = std::make_shared<const ComponentDocument>(
        *editable_row(MetadataType::Layout, "Account-Layout").component);
    EXPECT_TRUE(RowDocument(*layout).has_whole_document_path());
    EXPECT_FALSE(
        RowDocument::named_view(layout, "Account-Layout::field:Name").has_whole_document_path());
}

} // namespace
} // namespace wrenfold
