// The session scenario import body with the workflow's real manifest check, on real workers.
#include "workflow/imports.h"

#include <gtest/gtest.h>

#include "support/workflow_harness.h"

#include "workflow/operation_lifecycle.h"

namespace wrenfold {
namespace {

// The body is run directly inside an operation started by hand, and settle lets its completion
// reach the selection screen.
TEST(SessionImportBody, RecordKindsComeBackAsSavedAndObjectsAreCountedOnce) {
    testing::WorkflowHarness h;
    // The test takes the last metadata type as a record kind; the assert stops it if that type is
    // not one.
    const MetadataType record = all_metadata_types().back();
    ASSERT_EQ(record.tag(), MetadataType::Tag::DataRecord);
    {
        StateLock state(*h.workflow);
        OrgSummary dev;
        dev.alias = "dev";
        state->source = SideSelection{dev};
        // Already listed, so nothing needs the (empty) fake listing for these.
        state->component_lists[InventorySource::object_catalogue()] = {
            ComponentSummary{"Account", "", ComponentOrigin::Plain}};
    }
    SessionImportInput input;
    // Record kinds have no listing to check against, yet both bundles come back in the selection;
    // only 'Gone', absent from the listings, is skipped.
    input.comparison_manifest = {{MetadataType::CustomField, {"Account"}},
                                 {MetadataType::CustomObject, {"Account"}},
                                 {MetadataType::ApexClass, {"Gone"}},
                                 {record, {"Bundle A", "Bundle B"}}};
    auto context = begin_operation(h.workflow, OperationKind::ImportSession, false, false);
    ASSERT_TRUE(context);
    session_import_body(h.workflow, context->operation_id, input);
    h.settle();

    StateLock state(*h.workflow);
    const auto& screen = std::get<SelectingScreen>(state->snapshot->screen);
    ASSERT_TRUE(screen.import_result);
    // Three: the Account field and the two bundles; the CustomObject mirror of Account is not
    // counted again.
    EXPECT_EQ(screen.import_result->imported, 3U);
    EXPECT_EQ(screen.import_result->warnings,
              std::vector<std::string>{"Member 'Gone' of type Apex Classes was not found in the "
                                       "source org and was skipped."});
    const ComponentSelection expected = {{MetadataType::CustomField, {"Account"}},
                                         {MetadataType::CustomObject, {"Account"}},
                                         {record, {"Bundle A", "Bundle B"}}};
    // The CustomObject entry comes back as saved, and the skipped 'Gone' leaves no ApexClass entry
    // at all.
    EXPECT_EQ(to_component_selection(state->selection), expected);
}

} // namespace
} // namespace wrenfold
