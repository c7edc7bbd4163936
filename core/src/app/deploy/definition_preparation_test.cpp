/*
 * Tests definition preparation against an org comparison whose API version each test sets. The
 * cases cover shelling an added definition beside its version rows, the cases that are not
 * shelled, cutting release-gated elements by version, joining two notes, failing unreadable
 * documents, leaving a git target alone, and joining name lists. Helpers build definitions,
 * version rows that point at a definition, and nested version blocks.
 */
#include "app/deploy/definition_preparation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"
#include "support/expression_set_fixture.h"

namespace wrenfold {
namespace {

using testing::definition_document;
using testing::definition_type;
using testing::deploy_row;
using testing::version_document;
using testing::version_type;

// Builds one nested versions block with a fullName, the kind the shell step removes from an added
// definition.
std::string nested(std::string_view name) {
    return fmt::format("    <versions>\n        <fullName>{}</fullName>\n"
                       "        <status>Active</status>\n    </versions>\n",
                       name);
}

constexpr std::string_view kLabel = "    <label>Pricing</label>\n";
constexpr std::string_view kGated = "    <usageSubtype>RevenueCloud</usageSubtype>\n";

ComparisonRow new_definition(std::string_view children, std::string name = "Pricing") {
    return deploy_row(definition_type(), std::move(name), definition_document(children),
                      RowChange::Add);
}

ComparisonRow version_row(std::string name, std::string definition = "Pricing") {
    return deploy_row(version_type(), std::move(name), version_document(definition, "Active"),
                      RowChange::Add);
}

// The default of 66.0 is below the gate, so gated elements are cut unless a test passes a later
// version.
DefinitionPreparation definition_preparation_run(
    std::vector<ComparisonRow>& rows, std::string api_version = "66.0",
    std::shared_ptr<ComparisonSession> comparison = testing::org_comparison()) {
    comparison->api_version = std::move(api_version);
    return prepare_definitions_for_target(testing::marking_sanitizer(), *comparison, rows);
}

TEST(DefinitionPreparation, ANewDefinitionTravelsAsAShellBesideItsVersionRows) {
    struct Case {
        const char* name;
        std::vector<std::string> nested_versions;
        std::vector<std::string> version_rows;
        std::string note;
    };
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back(fmt::format("V{}", i));
    }
    // In the first case three versions are nested and two travel, so 3 are removed and V3 is
    // listed as outside. The second case shows the note follows the order of the rows, not of the
    // nested list. The third has twelve rows, past the ten-name cap, so 2 are counted.
    const Case cases[] = {
        {"one nested version not in the package",
         {"V1", "V2", "V3"},
         {"V1", "V2"},
         "Sent as a shell without its 3 nested version(s); version rows in this package: V1, V2; "
         "1 nested version(s) not in this package: V3."},
        {"every nested version in the package",
         {"V1", "V2"},
         {"V2", "V1"},
         "Sent as a shell without its 2 nested version(s); version rows in this package: V2, V1."},
        {"twelve version rows",
         {"V1"},
         twelve,
         "Sent as a shell without its 1 nested version(s); version rows in this package: V1, V2, "
         "V3, V4, V5, V6, V7, V8, V9, V10, ... and 2 more."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string children(kLabel);
        for (const std::string& name : c.nested_versions) {
            children += nested(name);
        }
        std::vector<ComparisonRow> rows = {new_definition(children)};
        for (const std::string& name : c.version_rows) {
            rows.push_back(version_row(name));
        }
        // A version pointing at another definition is never added to the Pricing list.
        rows.push_back(version_row("Elsewhere", "Other"));
        // 65.0 is below the gate, but no case carries a gated element, so only the shell note
        // appears.
        const auto result = definition_preparation_run(rows, "65.0");
        EXPECT_TRUE(result.failures.empty());
        EXPECT_EQ(result.notes, (NotesByKey{{rows[0].key(), c.note}}));
        EXPECT_EQ(rows[0].component->text, definition_document(kLabel));
        // The definition, its version rows and Elsewhere all remain, so no row was removed.
        EXPECT_EQ(rows.size(), c.version_rows.size() + 2);
    }
}

TEST(DefinitionPreparation, DefinitionsThatAreNotShelled) {
    struct Case {
        const char* name;
        ComparisonRow row;
    };
    const std::string children = std::string(kLabel) + nested("V1");
    ComparisonRow edited = new_definition(children);
    edited.edited = true;
    // Lonely has no version rows under its name, the second row is an update rather than an add,
    // and the third is edited by hand. Each comes back equal to its input with no note.
    const Case cases[] = {
        {"versions do not travel", new_definition(children, "Lonely")},
        {"changed, not new",
         deploy_row(definition_type(), "Pricing", definition_document(children))},
        {"edited by hand", edited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ComparisonRow> rows = {c.row, version_row("V1")};
        const auto result = definition_preparation_run(rows, "65.0");
        EXPECT_TRUE(result.failures.empty());
        EXPECT_TRUE(result.notes.empty());
        EXPECT_EQ(rows[0], c.row);
    }
}

TEST(DefinitionPreparation, ReleaseGatedElementsGoBelowTheLowestAcceptingVersion) {
    struct Case {
        const char* api_version;
        bool removed;
    };
    // Only a major below 68 cuts, so 67.9 still does. The unparsable "next" and the empty string
    // keep the elements.
    const Case cases[] = {{"66.0", true},  {"67.9", true},  {"68.0", false},
                          {"70.0", false}, {"next", false}, {"", false}};
    // A pricing recipe carrying its own gated element, checked as the second row.
    ComparisonRow recipe =
        deploy_row(*metadata_type_from_id("PricingRecipe"), "Recipe",
                   "<PricingRecipe xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                   "    <pricingUsageSubType>RevenueCloud</pricingUsageSubType>\n"
                   "</PricingRecipe>\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api_version);
        const std::string original = std::string(kLabel) + std::string(kGated);
        std::vector<ComparisonRow> rows = {
            deploy_row(definition_type(), "Pricing", definition_document(original)), recipe};
        const auto result = definition_preparation_run(rows, c.api_version);
        EXPECT_TRUE(result.failures.empty());
        if (!c.removed) {
            EXPECT_TRUE(result.notes.empty());
            EXPECT_EQ(rows[0].component->text, definition_document(original));
            continue;
        }
        // The removal takes the whole gated line and leaves only the label.
        EXPECT_EQ(rows[0].component->text, definition_document(kLabel));
        EXPECT_EQ(rows[1].component->text,
                  "<PricingRecipe xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                  "</PricingRecipe>\n");
        EXPECT_EQ(result.notes.at(rows[0].key()),
                  fmt::format("usageSubtype RevenueCloud left out: the comparison's API version "
                              "{} is below 68.0, the lowest measured to accept it.",
                              c.api_version));
        EXPECT_EQ(result.notes.at(rows[1].key()),
                  fmt::format("pricingUsageSubType RevenueCloud left out: the comparison's API "
                              "version {} is below 68.0, the lowest measured to accept it.",
                              c.api_version));
    }
}

TEST(DefinitionPreparation, AShellAndAGateNoteJoinWithOneSpace) {
    // Both steps apply to one added definition: nested V1 travels, and the gated element is
    // present at 66.0.
    std::vector<ComparisonRow> rows = {
        new_definition(std::string(kLabel) + std::string(kGated) + nested("V1")),
        version_row("V1")};
    const auto result = definition_preparation_run(rows, "66.0");
    EXPECT_EQ(result.notes.at(rows[0].key()),
              "Sent as a shell without its 1 nested version(s); version rows in this package: V1. "
              "usageSubtype RevenueCloud left out: the comparison's API version 66.0 is below "
              "68.0, the lowest measured to accept it.");
    EXPECT_EQ(rows[0].component->text, definition_document(kLabel));
}

TEST(DefinitionPreparation, UnprocessableDocumentsFailTheirRowsOnly) {
    // Broken is an add with V1 travelling, so the shell step reads it and fails. Gated is not an
    // add, so only the gate step reads its document with a different root, and that fails too.
    // Pricing is shelled and gives the only note.
    std::vector<ComparisonRow> rows = {
        deploy_row(definition_type(), "Broken",
                   "<ExpressionSetDefinition><versions></label></ExpressionSetDefinition>",
                   RowChange::Add),
        version_row("V1", "Broken"), deploy_row(definition_type(), "Gated", "<Other/>"),
        new_definition(std::string(kLabel) + nested("V2")), version_row("V2")};
    const auto result = definition_preparation_run(rows, "66.0");
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(result.failures[0].name, "Broken");
    EXPECT_EQ(result.failures[0].operation, OutcomeOperation::Add);
    EXPECT_EQ(result.failures[0].status, OutcomeStatus::Failed);
    EXPECT_TRUE(result.failures[0].message.starts_with(
        "The Expression Set Definition document of Broken could not be read: <"))
        << result.failures[0].message;
    EXPECT_EQ(result.failures[1].name, "Gated");
    // Update comes from the change deploy_row gives a row by default.
    EXPECT_EQ(result.failures[1].operation, OutcomeOperation::Update);
    // The rows left are V1, Pricing and V2; the version row of a failed definition stays.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name(), "V1");
    EXPECT_EQ(rows[1].name(), "Pricing");
    EXPECT_EQ(result.notes.size(), 1u);
}

TEST(DefinitionPreparation, AGitTargetIsLeftAlone) {
    std::vector<ComparisonRow> rows = {new_definition(std::string(kGated) + nested("V1")),
                                       version_row("V1")};
    const std::vector<ComparisonRow> before = rows;
    // 60.0 would cut gated elements on an org target, but nothing changes because the target here
    // is a repository.
    const auto result =
        definition_preparation_run(rows, "60.0", testing::org_to_repository_comparison());
    EXPECT_EQ(result, DefinitionPreparation{});
    EXPECT_EQ(rows, before);
}

TEST(JoinNameList, KeepsOrderAndDuplicatesAndCountsTheRest) {
    EXPECT_EQ(join_name_list({}), "");
    // Duplicates and the input order are kept.
    EXPECT_EQ(join_name_list({"B", "A", "B"}), "B, A, B");
    EXPECT_EQ(join_name_list({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}),
              "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... and 1 more");
}

} // namespace
} // namespace wrenfold
