/*
 * Checks each expansion step through its observable results. These include the keys an outcome
 * asks for under two selections, the union and deduplication of merged outcomes, and the 20-entry
 * cap with its running overflow count across three merges. The type helpers, the key collection
 * and the cancellation check are covered too. A counting workspace stub shows that releasing keeps
 * the original error, adds only non-blank removal failures, and removes the workspace once per
 * call with a workspace present.
 */
#include "app/comparison/expansion_steps.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

ComponentKey key(MetadataType type, std::string name) {
    return ComponentKey{type, std::move(name)};
}

const auto kExpansionStepsField = MetadataType::CustomField;
const auto kObject = MetadataType::CustomObject;

// Selected is already selected, NoDot has no object part, and Empty asks for nothing, so none of
// them appear. Invoice__c is required twice but listed once per type.
TEST(ExpansionSteps, KeysAnOutcomeAsksFor) {
    DependencyOutcome outcome;
    outcome.dependencies = {
        {key(MetadataType::ApexClass, "A"),
         {key(kExpansionStepsField, "Account.Industry__c"),
          key(kExpansionStepsField, "Invoice__c.Total__c"), key(kExpansionStepsField, "NoDot"),
          key(MetadataType::Flow, "Welcome"), key(MetadataType::ApexClass, "Selected")}},
        {key(MetadataType::ApexClass, "B"),
         {key(kExpansionStepsField, "Invoice__c.Amount__c"),
          key(kExpansionStepsField, "Setting__mdt.On__c"),
          key(kExpansionStepsField, "ns__Thing__c.X__c")}},
        {key(MetadataType::ApexClass, "Empty"), {}},
    };
    ComponentSelection selection = {{MetadataType::ApexClass, {"Selected"}}};
    EXPECT_EQ(
        dependency_outcome_keys(outcome, selection),
        (std::vector<ComponentKey>{
            key(kExpansionStepsField, "Account"), key(kExpansionStepsField, "Invoice__c"),
            key(kExpansionStepsField, "Setting__mdt"), key(kExpansionStepsField, "ns__Thing__c"),
            key(kObject, "Invoice__c"), key(MetadataType::CustomMetadataType, "Setting__mdt"),
            key(MetadataType::Flow, "Welcome")}));

    // Now Invoice__c is selected only as an object and Account only under CustomField, so
    // Invoice__c is still asked for under CustomField.
    selection[kObject] = {"Invoice__c"};
    selection[kExpansionStepsField] = {"Account"};
    const auto keys = dependency_outcome_keys(outcome, selection);
    EXPECT_EQ(std::ranges::count(keys, key(kExpansionStepsField, "Invoice__c")), 1);
    EXPECT_EQ(std::ranges::count(keys, key(kObject, "Invoice__c")), 0);
    EXPECT_EQ(std::ranges::count(keys, key(kExpansionStepsField, "Account")), 0);
}

TEST(ExpansionSteps, MergeUnitesEdgesAndDeduplicatesReferences) {
    std::optional<DependencyOutcome> accumulated;
    DependencyOutcome first;
    // The warnings are set so the merge can be shown to drop them on the first outcome as well.
    push_dependency_warning(first.warnings, "dropped");
    first.dependencies = {{key(kObject, "A__c"), {key(kExpansionStepsField, "A__c.X__c")}}};
    first.unresolved = {{key(kObject, "A__c"), {{"Flow F", "m1"}}}};
    merge_dependency_outcome(accumulated, first);
    ASSERT_TRUE(accumulated);
    EXPECT_TRUE(accumulated->warnings.empty());

    DependencyOutcome second;
    push_dependency_warning(second.warnings, "dropped too");
    second.dependencies = {{key(kObject, "A__c"), {key(kExpansionStepsField, "A__c.Y__c")}},
                           {key(kObject, "B__c"), {key(kExpansionStepsField, "B__c.X__c")}}};
    second.unresolved = {{key(kObject, "A__c"), {{"Flow F", "m1"}, {"Flow G", "m2"}}},
                         {key(kObject, "B__c"), {{"Flow H", "m3"}}}};
    merge_dependency_outcome(accumulated, second);
    EXPECT_TRUE(accumulated->warnings.empty());
    EXPECT_EQ(accumulated->dependencies.at(key(kObject, "A__c")),
              (std::set<ComponentKey>{key(kExpansionStepsField, "A__c.X__c"),
                                      key(kExpansionStepsField, "A__c.Y__c")}));
    EXPECT_EQ(accumulated->dependencies.size(), 2U);
    // The second ("Flow F", "m1") is a duplicate and is dropped, so only the new reference is
    // appended.
    EXPECT_EQ(accumulated->unresolved.at(key(kObject, "A__c")),
              (std::vector<UnresolvedReference>{{"Flow F", "m1"}, {"Flow G", "m2"}}));
    EXPECT_EQ(accumulated->unresolved.at(key(kObject, "B__c")).size(), 1U);
}

// Labels run "Flow F{from}" onward, all with message "m"; a given more appends an overflow entry
// with that number.
std::vector<UnresolvedReference> references(int from, int count, std::optional<int> more) {
    std::vector<UnresolvedReference> list;
    for (int i = from; i < from + count; ++i) {
        list.push_back({"Flow F" + std::to_string(i), "m"});
    }
    if (more) {
        list.push_back({"", "... and " + std::to_string(*more) + " more"});
    }
    return list;
}

TEST(ExpansionSteps, MergedListsKeepTwentyEntriesAndOneOverflowEntryLast) {
    const auto requiring = key(MetadataType::ApexClass, "A");
    std::optional<DependencyOutcome> accumulated;
    DependencyOutcome first;
    first.unresolved = {{requiring, references(0, 20, 5)}};
    merge_dependency_outcome(accumulated, first);
    DependencyOutcome second;
    // Ten new entries, ten repeats, and another overflow of 5.
    second.unresolved = {{requiring, references(10, 20, 5)}};
    merge_dependency_outcome(accumulated, second);
    const auto& list = accumulated->unresolved.at(requiring);
    ASSERT_EQ(list.size(), 21U);
    EXPECT_EQ(list[19].label, "Flow F19");
    EXPECT_EQ(list.back(), (UnresolvedReference{"", "... and 20 more"}));

    DependencyOutcome third;
    third.unresolved = {{requiring, references(100, 3, std::nullopt)}};
    // All three new entries fall beyond the first 20, so the count grows from 20 to 23 and the
    // length stays 21.
    merge_dependency_outcome(accumulated, third);
    EXPECT_EQ(accumulated->unresolved.at(requiring).size(), 21U);
    EXPECT_EQ(accumulated->unresolved.at(requiring).back().message, "... and 23 more");
}

TEST(ExpansionSteps, TypesKeysAndCancellation) {
    const auto types = expression_set_types();
    ASSERT_EQ(types.size(), 2U);
    EXPECT_EQ(types[0].id(), "ExpressionSetDefinition");
    EXPECT_EQ(types[1].id(), "ExpressionSetDefinitionVersion");
    // Absent types are dropped and the order of present ones is kept.
    const std::optional<MetadataType> listed[] = {std::nullopt, MetadataType::Flow, std::nullopt};
    EXPECT_EQ(collect_metadata_types(listed), std::vector<MetadataType>{MetadataType::Flow});

    std::vector<ComponentKey> keys = {key(MetadataType::Flow, "First")};
    std::vector<ComponentDocument> documents(2);
    documents[0].name = "A";
    documents[0].metadata_type = MetadataType::ApexClass;
    documents[1].name = "B";
    documents[1].metadata_type = MetadataType::Layout;
    collect_document_keys(std::move(documents), keys);
    // The document keys come after the existing key, in document order.
    EXPECT_EQ(keys, (std::vector<ComponentKey>{key(MetadataType::Flow, "First"),
                                               key(MetadataType::ApexClass, "A"),
                                               key(MetadataType::Layout, "B")}));
    EXPECT_EQ(clone_component_keys(keys), keys);

    EXPECT_TRUE(cancel_check(NeverCancelled{}).has_value());
    // A local check that always reports cancellation.
    struct Always final : CancelCheck {
        bool is_cancelled() const override { return true; }
    };
    EXPECT_EQ(cancel_check(Always{}).error(), cancelled_error());
}

// Counts each removal and fails with the given text whenever that text is not empty.
class StuckWorkspace final : public Workspace {
public:
    int removals = 0;
    std::string failure;
    std::expected<void, WorkspaceError> remove() override {
        ++removals;
        if (failure.empty()) {
            return {};
        }
        return std::unexpected(WorkspaceError(WorkspaceIo{failure, {}}));
    }
};

TEST(ExpansionSteps, ReleasingTheWorkspaceKeepsTheErrorAndAddsARemovalFailure) {
    auto workspace = std::make_shared<StuckWorkspace>();
    const AppError error = make_app_error(ErrorKind::Operation, "Retrieval failed.");
    EXPECT_EQ(release_workspace_on_error(workspace, error), error);
    workspace->failure = "Refusing to use replaced workspace path /tmp/x: changed";
    const AppError released = release_workspace_on_error(workspace, error);
    EXPECT_EQ(released.kind, ErrorKind::Operation);
    // The removal failure follows the original message on its own line.
    EXPECT_EQ(app_error_text(released),
              "Retrieval failed.\nRefusing to use replaced workspace path /tmp/x: changed");
    workspace->failure = "   ";
    EXPECT_EQ(release_workspace_on_error(workspace, error), error);

    std::optional<PreviousRetrieval> retrieval;
    // With no retrieval, nothing is removed and the error comes back as given.
    EXPECT_EQ(release_retrieval_on_error(retrieval, cancelled_error()), cancelled_error());
    retrieval = PreviousRetrieval{workspace, {{MetadataType::Flow, {"F"}}}};
    workspace->failure.clear();
    EXPECT_EQ(release_retrieval_on_error(retrieval, cancelled_error()), cancelled_error());
    EXPECT_FALSE(retrieval.has_value());
    // Three direct releases and one through the retrieval make four; the empty retrieval removed
    // nothing.
    EXPECT_EQ(workspace->removals, 4);
}

} // namespace
} // namespace wrenfold
