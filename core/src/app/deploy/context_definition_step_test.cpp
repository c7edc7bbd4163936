/*
 * Tests the context definition step on documents with Account and Invoice__c mappings, where the
 * target offers only Account of the two queried objects. The cases cover filtering in place with
 * notes, rows the step must leave alone, removal of a whole key on unreadable input, and
 * truncation of the message after sanitising. Each test builds rows with deploy_row and runs the
 * step with a marking sanitiser.
 */
#include "app/deploy/context_definition_step.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using merging::ContextReferenceSet;
using testing::deploy_row;

MetadataType context_definition_step_context_type() {
    return *metadata_type_from_id("ContextDefinition");
}

std::string context_definition_step_document(std::string_view children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ContextDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(children) + "</ContextDefinition>\n";
}

const std::string kAccountMapping = "    <contextNodeMappings>\n"
                                    "        <object>Account</object>\n"
                                    "    </contextNodeMappings>\n";
const std::string kInvoiceMapping = "    <contextNodeMappings>\n"
                                    "        <object>Invoice__c</object>\n"
                                    "    </contextNodeMappings>\n";

// Both sets leave their first member empty. That matches the first test's note reading 0 of 0
// field references and 1 of 2 object mappings, with Invoice__c as the name the target lacks.
const ContextReferenceSet kQueried{{}, {"Account", "Invoice__c"}};
const ContextReferenceSet kAvailable{{}, {"Account"}};

TEST(ContextDefinitionStep, FiltersRowsInPlaceWithNotesAndTheirUnfilteredTexts) {
    const std::string full = context_definition_step_document(kAccountMapping + kInvoiceMapping);
    const std::string complete = context_definition_step_document(kAccountMapping);
    // The ApexClass row is of another type and is skipped. Complete already lacks Invoice__c, so
    // its text comes back unchanged with no note, yet it still lands in unfiltered_documents.
    std::vector<ComparisonRow> rows = {
        deploy_row(MetadataType::ApexClass, "Plain", "class"),
        deploy_row(context_definition_step_context_type(), "Pricing", full),
        deploy_row(context_definition_step_context_type(), "Complete", complete, RowChange::Add),
    };
    const auto state =
        parse_context_definition_for_deploy(rows, context_definition_step_context_type(), kQueried,
                                            kAvailable, {}, testing::marking_sanitizer());
    EXPECT_TRUE(state.outcomes.empty());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].component->text, "class");
    EXPECT_EQ(rows[1].component->text, complete);
    EXPECT_EQ(rows[2].component->text, complete); // nothing missing: the same bytes
    const ComponentKey pricing{context_definition_step_context_type(), "Pricing"};
    const ComponentKey whole{context_definition_step_context_type(), "Complete"};
    // Only Pricing gets a note, because filtering Complete removes nothing.
    ASSERT_EQ(state.notes.size(), 1u);
    EXPECT_TRUE(state.notes.at(pricing).starts_with("Kept 0 of 0 field references and 1 of 2 "
                                                    "object mappings in this context; 1 left "
                                                    "out: Invoice__c"))
        << state.notes.at(pricing);
    EXPECT_EQ(state.unfiltered_documents,
              (std::map<ComponentKey, std::string>{{pricing, full}, {whole, complete}}));
    // These are checked empty even though kQueried and kAvailable were passed in.
    EXPECT_EQ(state.queried_references, ContextReferenceSet{});
    EXPECT_EQ(state.available_references, ContextReferenceSet{});
}

TEST(ContextDefinitionStep, RowsItMayNotRewriteStayAsTheyAre) {
    const std::string full = context_definition_step_document(kAccountMapping + kInvoiceMapping);
    // Each row misses a different condition: edited by hand, unchanged, not deployable,
    // permissions-only scope and records scope. The records row holds broken XML, so any attempt
    // to read it would show up as a failed outcome.
    std::vector<ComparisonRow> rows = {
        deploy_row(context_definition_step_context_type(), "Edited", full),
        deploy_row(context_definition_step_context_type(), "Unchanged", full, RowChange::NoChange),
        deploy_row(context_definition_step_context_type(), "Blocked", full),
        deploy_row(context_definition_step_context_type(), "Permissions", full, RowChange::Update,
                   DeployScope::PermissionsOnly),
        deploy_row(context_definition_step_context_type(), "Records", "<not xml", RowChange::Update,
                   DeployScope::Records),
    };
    rows[0].edited = true;
    rows[2].deployable = false;
    // The copy is taken after the flags are set, so the equality check below covers them too.
    const std::vector<ComparisonRow> before = rows;
    const auto state =
        parse_context_definition_for_deploy(rows, context_definition_step_context_type(), kQueried,
                                            kAvailable, {}, testing::marking_sanitizer());
    EXPECT_EQ(rows, before);
    EXPECT_TRUE(state.outcomes.empty());
    EXPECT_TRUE(state.notes.empty());
    EXPECT_TRUE(state.unfiltered_documents.empty());
}

TEST(ContextDefinitionStep, UnreadableDocumentsLeaveWithEveryRowOfTheirKey) {
    const std::string good = context_definition_step_document(kAccountMapping);
    // Two rows share the key Twice and only the second is unreadable. Its key still lands in the
    // failed set, so both rows leave.
    std::vector<ComparisonRow> rows = {
        deploy_row(context_definition_step_context_type(), "Twice", good),
        deploy_row(MetadataType::ApexClass, "Plain"),
        deploy_row(context_definition_step_context_type(), "Twice",
                   "<ContextDefinition><oops></ContextDefinition>", RowChange::Add),
    };
    const auto state =
        parse_context_definition_for_deploy(rows, context_definition_step_context_type(), kQueried,
                                            kAvailable, {}, testing::marking_sanitizer());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name(), "Plain");
    ASSERT_EQ(state.outcomes.size(), 1u);
    const ComponentOutcomeRow& failure = state.outcomes[0];
    EXPECT_EQ(failure.name, "Twice");
    EXPECT_EQ(failure.status, OutcomeStatus::Failed);
    // The outcome's operation follows the failing row's change, which is Add here.
    EXPECT_EQ(failure.operation, OutcomeOperation::Add);
    // The leading angle bracket comes from the marking sanitiser and shows the message went
    // through it.
    EXPECT_TRUE(failure.message.starts_with("<Could not parse the context definition document: "))
        << failure.message;
}

TEST(ContextDefinitionStep, LongReaderTextsAreCutAfterTheSanitiser) {
    std::vector<ComparisonRow> rows = {
        deploy_row(context_definition_step_context_type(), "Broken", "<x")};
    // The sanitiser appends 70,000 characters so its output exceeds the limit. The exact size of
    // 65,536 then shows the cut happens after sanitising.
    const TextSanitizerPort long_sanitizer = [](std::string_view text) {
        return std::string(text) + std::string(70000, 'z');
    };
    // Empty reference sets are enough here because the document fails to parse before any
    // filtering.
    const auto state = parse_context_definition_for_deploy(
        rows, context_definition_step_context_type(), {}, {}, {}, long_sanitizer);
    ASSERT_EQ(state.outcomes.size(), 1u);
    EXPECT_EQ(state.outcomes[0].message.size(), 65536u);
    EXPECT_TRUE(rows.empty());
}

} // namespace
} // namespace wrenfold
