/*
 * Tests two app objects. convert_custom_field_document must name a field document by its object
 * and field and lay out its eight properties in a fixed order. remove_workspace_cleanup must turn
 * a failed workspace removal into an Operation error and try the removal again on each call. When
 * called as an rvalue, it must release its share of the workspace.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/custom_field_document.h"
#include "app/workspace_cleanup.h"

namespace wrenfold {
namespace {

TEST(ConvertCustomFieldDocument, NamesTheFieldByItsObjectAndKeepsThePropertyOrder) {
    CustomFieldDefinition field;
    field.object_name = "Account";
    field.field_name = "Region__c";
    field.path = "/p/objects/Account/fields/Region__c.field-meta.xml";
    field.text = "<CustomField/>";
    field.type = "Text";
    field.default_value = "";
    field.length = 80;
    // A negative scale and an empty default value are carried through unchanged: the empty text
    // becomes text(""), not absent.
    field.scale = -2;
    field.label = "Region";
    field.required = true;
    const ComponentDocument document = convert_custom_field_document(field);
    EXPECT_EQ(document.name, "Account.Region__c");
    EXPECT_EQ(document.metadata_type, MetadataType::CustomField);
    EXPECT_EQ(document.path, field.path);
    EXPECT_EQ(document.text, field.text);
    EXPECT_TRUE(document.required);
    EXPECT_FALSE(document.code_file);
    EXPECT_TRUE(document.bundle_files.empty());
    // Type, Formula, Default Value, Reference To, Length, Precision, Scale, Label.
    const std::vector<PropertyValue> expected{
        PropertyValue::text("Text"), PropertyValue::absent(),      PropertyValue::text(""),
        PropertyValue::absent(),     PropertyValue::number(80),    PropertyValue::absent(),
        PropertyValue::number(-2),   PropertyValue::text("Region")};
    EXPECT_EQ(document.properties, expected);
}

// A workspace whose first `failures` removals fail with a fixed I/O text and whose later ones
// succeed; removals counts every call.
class ScriptedWorkspace final : public Workspace {
public:
    explicit ScriptedWorkspace(int failures) : failures_(failures) {}
    std::expected<void, WorkspaceError> remove() override {
        ++removals;
        // Post-decrement: with 1, the first call fails and the counter drops to 0, so the second
        // call succeeds.
        if (failures_-- > 0) {
            return std::unexpected(
                WorkspaceError(WorkspaceIo{"Could not remove workspace root", {}}));
        }
        return {};
    }
    int removals = 0;

private:
    int failures_;
};

TEST(RemoveWorkspaceCleanup, FailureBecomesAnOperationErrorInBothCallForms) {
    auto workspace = std::make_shared<ScriptedWorkspace>(1);
    const RemoveWorkspaceCleanup keeping = remove_workspace_cleanup(workspace);
    auto failed = keeping();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              make_app_error(ErrorKind::Operation, "Could not remove workspace root"));
    EXPECT_TRUE(keeping());
    EXPECT_EQ(workspace->removals, 2);

    // The consuming form lets go of its share: the workspace's last holder is the test.
    auto other = std::make_shared<ScriptedWorkspace>(0);
    RemoveWorkspaceCleanup consuming = remove_workspace_cleanup(other);
    // The cleanup holds the second share of the workspace until it is consumed.
    EXPECT_EQ(other.use_count(), 2);
    EXPECT_TRUE(std::move(consuming)());
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_EQ(other->removals, 1);

    // A null workspace cleans up as success.
    EXPECT_TRUE(remove_workspace_cleanup(nullptr)());
}

} // namespace
} // namespace wrenfold
