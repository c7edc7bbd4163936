/*
 * Unit tests for the deployability checks. Each test builds rows with deployability_verdicts_row,
 * which makes a new, deployable row by default. It then runs one check, or two in the order the
 * builders use, and compares change, scope, deployable and block_reason against per-case
 * expectations. Several tests add a row that was blocked beforehand, to show that the skipping
 * checks keep the earlier reason. The bundle, Metadata API and dependency tests feed hand-built
 * key maps, sets and pairs in place of what the comparison would gather.
 */
#include "app/comparison/deployability_verdicts.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/comparison/component_comparison.h"

namespace wrenfold {
namespace {

// The helper sets only the key, change and deployable flag. Scope is left at the row's default,
// which the tests expect to be Full for untouched rows.
ComparisonRow deployability_verdicts_row(MetadataType type, std::string name,
                                         RowChange change = RowChange::Add,
                                         bool deployable = true) {
    ComparisonRow out;
    out.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    out.change = change;
    out.deployable = deployable;
    return out;
}

// Covers types that have no enumerator used in these tests, looked up by id in the registry.
MetadataType generic(std::string_view id) {
    return *metadata_type_from_id(id);
}

TEST(DeployabilityVerdicts, UnsupportedObjects) {
    auto account =
        deployability_verdicts_row(MetadataType::CustomObject, "Account", RowChange::Update);
    account.attribute_differences = {{"Label", "A", "B"}};
    account.definition_changed = true;
    // Expected: row 0 is reset to permissions-only, row 1 ("__c") is untouched, "Setting__MDT" is
    // blocked because suffixes are case-sensitive, "__e" alone passes because only the suffix is
    // tested, and "c" is standard because it lacks "__c".
    std::vector<ComparisonRow> rows = {
        account,
        deployability_verdicts_row(MetadataType::CustomObject, "Account__c"),
        deployability_verdicts_row(MetadataType::CustomMetadataType, "Setting__MDT"),
        deployability_verdicts_row(MetadataType::CustomMetadataType, "Setting__mdt"),
        deployability_verdicts_row(MetadataType::PlatformEvent, "Ping"),
        deployability_verdicts_row(MetadataType::PlatformEvent, "__e"),
        deployability_verdicts_row(MetadataType::CustomObject, "c"),
    };
    mark_unsupported_object_rows(rows);
    EXPECT_EQ(rows[0].change, RowChange::NoChange);
    EXPECT_EQ(rows[0].scope, DeployScope::PermissionsOnly);
    EXPECT_TRUE(rows[0].attribute_differences.empty());
    EXPECT_FALSE(rows[0].definition_changed);
    // A standard object becomes a permission row without being blocked.
    EXPECT_TRUE(rows[0].deployable);
    EXPECT_EQ(rows[1].scope, DeployScope::Full);
    EXPECT_EQ(rows[1].change, RowChange::Add);
    EXPECT_FALSE(rows[2].deployable);
    EXPECT_EQ(rows[2].block_reason, "Only custom metadata types can be deployed.");
    EXPECT_TRUE(rows[3].deployable);
    EXPECT_EQ(rows[4].block_reason, "Only platform events can be deployed.");
    EXPECT_TRUE(rows[5].deployable);
    EXPECT_EQ(rows[6].scope, DeployScope::PermissionsOnly);
}

// Big objects ("__b") and external objects ("__x") are defined by the org's own metadata like
// "__c" objects: their changes and new objects stay, and a packaged one is a package's.
TEST(DeployabilityVerdicts, BigAndExternalObjectsAreCustomObjects) {
    // The object rows carry a difference and a changed definition, so the test can tell whether
    // the first check kept or cleared them.
    const auto object = [](std::string name, RowChange change) {
        auto out = deployability_verdicts_row(MetadataType::CustomObject, std::move(name), change);
        out.attribute_differences = {{"Label", "A", "B"}};
        out.definition_changed = true;
        return out;
    };
    // Builds a field already blocked with the missing-object reason, as the row builders leave it
    // before the third check.
    const auto missing = [](std::string name) {
        auto out = deployability_verdicts_row(MetadataType::CustomField, std::move(name));
        out.deployable = false;
        out.block_reason = std::string(kTargetObjectMissingText);
        return out;
    };
    const std::string package = std::string(kPackageNotInstalledText);
    const std::string object_missing = std::string(kTargetObjectMissingText);
    struct Case {
        ComparisonRow row;
        RowChange change;
        DeployScope scope;
        bool deployable;
        std::optional<std::string> reason;
    };
    // Namespaced "__b" objects stay full custom objects. "New__b" frees its field through its new
    // row. Namespaced "__b" and "__x" fields get the package reason. A non-namespaced field with
    // no object row keeps the missing-object reason.
    const std::vector<Case> cases = {
        {object("Big__b", RowChange::Update), RowChange::Update, DeployScope::Full, true, {}},
        {object("New__b", RowChange::Add), RowChange::Add, DeployScope::Full, true, {}},
        {object("Ext__x", RowChange::Update), RowChange::Update, DeployScope::Full, true, {}},
        {object("Account", RowChange::Update),
         RowChange::NoChange,
         DeployScope::PermissionsOnly,
         true,
         {}},
        {object("ns__Thing__b", RowChange::Update), RowChange::Update, DeployScope::Full, true, {}},
        // The field of a new big object is freed by its object row.
        {missing("New__b.G__c"), RowChange::Add, DeployScope::Full, true, {}},
        {missing("ns__Gone__b.G__c"), RowChange::Add, DeployScope::Full, false, package},
        {missing("ns__Gone__x.G__c"), RowChange::Add, DeployScope::Full, false, package},
        {missing("Gone__b.G__c"), RowChange::Add, DeployScope::Full, false, object_missing},
    };
    std::vector<ComparisonRow> rows;
    for (const Case& c : cases) {
        rows.push_back(c.row);
    }
    // The same order as the builders use: the first check decides which object rows are new and
    // deployable before the third one reads them.
    mark_unsupported_object_rows(rows);
    mark_missing_package_objects(rows);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string& name = cases[i].row.name();
        EXPECT_EQ(rows[i].change, cases[i].change) << name;
        EXPECT_EQ(rows[i].scope, cases[i].scope) << name;
        EXPECT_EQ(rows[i].deployable, cases[i].deployable) << name;
        EXPECT_EQ(rows[i].block_reason, cases[i].reason) << name;
        // An object row keeps its differences exactly when its change was not reset to NoChange.
        if (cases[i].row.metadata_type() == MetadataType::CustomObject) {
            const bool kept = cases[i].change != RowChange::NoChange;
            EXPECT_EQ(rows[i].definition_changed, kept) << name;
            EXPECT_EQ(rows[i].attribute_differences.empty(), !kept) << name;
        }
    }
}

TEST(DeployabilityVerdicts, OnlyNewCustomProfilesStayDeployable) {
    const MetadataType profile = generic("Profile");
    // Builds the document directly so the profile text, not just the key, reaches the scanner.
    const auto document = [&](std::string name, std::string text,
                              RowChange change = RowChange::Add) {
        ComponentDocument d;
        d.name = std::move(name);
        d.metadata_type = profile;
        d.text = std::move(text);
        ComparisonRow out;
        out.component = std::move(d);
        out.change = change;
        out.deployable = true;
        return out;
    };
    const std::string open = R"(<Profile xmlns="http://soap.sforce.com/2006/04/metadata">)";
    struct Case {
        std::string name;
        std::string text;
        bool deployable;
    };
    // As the cases expect, a flag with spaces and capitals reads as true. Anything that is not a
    // readable true blocks the row, while a document cut off after the flag is still read as
    // custom.
    const std::vector<Case> cases = {
        {"custom", open + "<custom> TRUE </custom></Profile>", true},
        {"standard", open + "<custom>false</custom></Profile>", false},
        {"not stated", open + "<userLicense>Salesforce</userLicense></Profile>", false},
        {"not a flag", open + "<custom>yes</custom></Profile>", false},
        {"unknown entity", open + "<custom>&bogus;</custom></Profile>", false},
        {"bad character reference", open + "<custom>&#0;</custom></Profile>", false},
        {"malformed", open + "<custom>true</custm></Profile>", false},
        {"empty", "", false},
        // A DOCTYPE is stepped over and a cut-off document read as far as it goes.
        {"doctype", "<!DOCTYPE Profile>" + open + "<custom>true</custom></Profile>", true},
        {"cut off after the flag", open + "<custom>true</custom><userLicense>Sales", true},
        {"cut off inside the flag", open + "<custom>tr", false},
    };
    std::vector<ComparisonRow> rows;
    for (const Case& c : cases) {
        rows.push_back(document(c.name, c.text));
    }
    // Profiles that exist in the target are never examined.
    rows.push_back(document("existing", "not even XML", RowChange::Update));
    mark_standard_profiles_undeployable(rows);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i].deployable, cases[i].deployable) << cases[i].name;
        EXPECT_EQ(rows[i].block_reason.has_value(), !cases[i].deployable) << cases[i].name;
        if (!cases[i].deployable) {
            EXPECT_EQ(rows[i].block_reason, "A standard profile is never created in the target.");
        }
    }
    // The Update row with text that is not XML stays deployable, because only new profiles are
    // scanned.
    EXPECT_TRUE(rows.back().deployable);
}

TEST(DeployabilityVerdicts, FieldsOfObjectsTheComparisonCreates) {
    const auto missing = [](std::string name) {
        auto out = deployability_verdicts_row(MetadataType::CustomField, std::move(name));
        out.deployable = false;
        // This literal must equal kTargetObjectMissingText, because the third check compares
        // block_reason against that constant.
        out.block_reason = "Target object is missing";
        return out;
    };
    // "Blocked" lacks "__mdt", so the first check blocks it and it frees nothing. "Thing__c" is
    // not namespaced and has no object row, so its field keeps the missing-object reason.
    std::vector<ComparisonRow> rows = {
        deployability_verdicts_row(MetadataType::CustomObject, "Invoice__c"),
        deployability_verdicts_row(MetadataType::CustomMetadataType, "Blocked"),
        missing("Invoice__c.Total__c"),
        missing("Blocked.Flag__c"),
        missing("ns__Thing__c.Size__c"),
        missing("Thing__c.Size__c"),
    };
    mark_unsupported_object_rows(rows);
    mark_missing_package_objects(rows);
    EXPECT_TRUE(rows[2].deployable);
    EXPECT_EQ(rows[2].block_reason, std::nullopt);
    // The object row was blocked by the first check: its field stays blocked.
    EXPECT_FALSE(rows[3].deployable);
    EXPECT_EQ(rows[3].block_reason, "Target object is missing");
    EXPECT_EQ(rows[4].block_reason,
              "The package this object belongs to is not installed in the target org, and its "
              "object row cannot be selected because packaged objects are never created.");
    EXPECT_FALSE(rows[4].deployable);
    EXPECT_EQ(rows[5].block_reason, "Target object is missing");
}

TEST(DeployabilityVerdicts, UnsafePaths) {
    // This row's name would fail the path check too, but it is skipped, so its earlier reason must
    // survive.
    auto blocked_before = deployability_verdicts_row(MetadataType::ApexClass, "Also:Bad");
    blocked_before.deployable = false;
    blocked_before.block_reason = "Earlier verdict";
    // Among these, "con" gives the path "lwc/con", which the strict path check rejects. The layout
    // is cut to "Account-Main" because layouts are compared by elements. "Trail." and "AUX" get no
    // derivable path at all.
    std::vector<ComparisonRow> rows = {
        deployability_verdicts_row(MetadataType::ApexClass, "Invoice"),
        deployability_verdicts_row(MetadataType::ApexClass, "Bad:Name"),
        deployability_verdicts_row(MetadataType::ApexClass, ""),
        deployability_verdicts_row(MetadataType::LightningComponentBundle, "card"),
        deployability_verdicts_row(MetadataType::LightningComponentBundle, ""),
        deployability_verdicts_row(MetadataType::LightningComponentBundle, "con"),
        deployability_verdicts_row(MetadataType::Layout, "Account-Main::field:Name"),
        deployability_verdicts_row(MetadataType::Flow, "Trail."),
        deployability_verdicts_row(generic("CustomApplication"), "AUX"),
        blocked_before,
    };
    mark_unsafe_path_rows(rows, true);
    const std::string no_path = "This component cannot be deployed: no safe metadata file path "
                                "can be derived for its name on this operating system.";
    EXPECT_TRUE(rows[0].deployable);
    // The metadata file is checked before the code file, so it is the path named.
    EXPECT_EQ(rows[1].block_reason,
              "This component cannot be deployed from this operating system: its metadata file "
              "path 'classes/Bad:Name.cls-meta.xml' is not a safe path here.");
    EXPECT_EQ(rows[2].block_reason, no_path);
    EXPECT_TRUE(rows[3].deployable);
    // A bundle without a name is blocked too: it would stand for the whole type folder.
    EXPECT_EQ(rows[4].block_reason, no_path);
    EXPECT_EQ(rows[5].block_reason,
              "This component cannot be deployed from this operating system: its metadata file "
              "path 'lwc/con' is not a safe path here.");
    EXPECT_TRUE(rows[6].deployable) << rows[6].block_reason.value_or("");
    EXPECT_EQ(rows[7].block_reason, no_path);
    EXPECT_EQ(rows[8].block_reason, no_path);
    EXPECT_EQ(rows[9].block_reason, "Earlier verdict");

    // Compared whole, a layout element name is no layout file name.
    std::vector<ComparisonRow> whole = {
        deployability_verdicts_row(MetadataType::Layout, "Account-Main::field:Name")};
    // With layouts compared whole, the full element name, "::" included, is checked, and the row
    // is blocked.
    mark_unsafe_path_rows(whole, false);
    EXPECT_FALSE(whole[0].deployable);
}

TEST(DeployabilityVerdicts, NamesTheirTypeCannotTakeAreBlocked) {
    const std::string invalid = "The component name is not a valid API name for its type.";
    const std::string double_dot = "The component cannot be deployed: its name holds '..', which "
                                   "is never written into a file name.";
    struct Case {
        MetadataType type;
        std::string name;
        std::optional<std::string> reason; // none: still deployable
    };
    // Free-text names with spaces or dots pass. A name that fails only by holding ".." gets the
    // double-dot text. A name that also fails the looser check, such as "..", a trailing "..." or
    // a leading digit, gets the invalid-name text.
    const std::vector<Case> cases = {
        // A file name that was not UTF-8, read with the replacement character.
        {MetadataType::CustomField, "Invoice__c.X\xEF\xBF\xBD__c", invalid},
        {MetadataType::CustomField, "Invoice__c.Score__c", std::nullopt},
        {MetadataType::CustomField, "Invoice__c..Score__c", invalid},
        {MetadataType::ApexClass, "1Invoice", invalid},
        {MetadataType::LightningComponentBundle, "card", std::nullopt},
        // Compared by elements, a layout is checked by its own name.
        {MetadataType::Layout, "Account-Main::field:Name", std::nullopt},
        {generic("Profile"), "Sales Rep", std::nullopt},
        // Names the org gives in free text pass as it gives them; ".." does not.
        {generic("GlobalValueSetTranslation"), "Colors-pt_BR", std::nullopt},
        {generic("EntitlementProcess"), "gold support_v2", std::nullopt},
        {generic("KeywordList"), "Customer Hub.Block_Spam", std::nullopt},
        {generic("BusinessProcess"), "Opportunity.Bulk Orders", std::nullopt},
        {generic("MilestoneType"), "First..Response", double_dot},
        {generic("BusinessProcess"), "Opportunity.A..B", double_dot},
        {generic("MilestoneType"), "..", invalid},
        {generic("BusinessProcess"), "Opportunity...", invalid},
        {generic("BusinessProcess"), "1Opportunity.A..B", invalid},
        {generic("GlobalValueSet"), "Colors-es", invalid},
    };
    std::vector<ComparisonRow> rows;
    for (const Case& c : cases) {
        rows.push_back(deployability_verdicts_row(c.type, c.name));
    }
    // A leading digit would fail the check, but the row is already blocked, so it is skipped.
    auto blocked_before = deployability_verdicts_row(MetadataType::ApexClass, "1Earlier");
    blocked_before.deployable = false;
    blocked_before.block_reason = "Earlier verdict";
    rows.push_back(blocked_before);
    mark_invalid_name_rows(rows, true);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A case with no expected reason must stay deployable; one with a reason must be blocked
        // with exactly that reason.
        EXPECT_EQ(rows[i].deployable, !cases[i].reason) << cases[i].name;
        EXPECT_EQ(rows[i].block_reason, cases[i].reason) << cases[i].name;
    }
    EXPECT_EQ(rows.back().block_reason, "Earlier verdict");
}

TEST(DeployabilityVerdicts, BundlesHoldingAFileNotNamedInUtf8AreBlockedWhateverTheirChange) {
    struct Case {
        MetadataType type;
        const char* name;
        RowChange change;
        bool deployable;
        std::optional<std::string> reason;
    };
    const std::string text = "The repository file force-app/lwc/good/b\uFFFDd.js of this bundle "
                             "has a name that is not valid UTF-8; the bundle cannot be deployed "
                             "without it.";
    // The NoChange LWC "good" is blocked even though it changes nothing. An Aura bundle of the
    // same name is not, because its key holds a different type.
    const Case cases[] = {
        {MetadataType::LightningComponentBundle, "good", RowChange::NoChange, false, text},
        {MetadataType::LightningComponentBundle, "plain", RowChange::Update, true, std::nullopt},
        {MetadataType::AuraDefinitionBundle, "good", RowChange::Add, true, std::nullopt},
    };
    // The map is keyed by the bundle's full key, so only an exact type-and-name match blocks a
    // row.
    const std::map<ComponentKey, std::string> files = {
        {{MetadataType::LightningComponentBundle, "good"}, "force-app/lwc/good/b\uFFFDd.js"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type.id()) + " " + c.name);
        std::vector<ComparisonRow> rows = {deployability_verdicts_row(c.type, c.name, c.change)};
        mark_bundles_with_unnamed_files(rows, files);
        // The check blocks the row but never touches its change.
        EXPECT_EQ(rows[0].change, c.change);
        EXPECT_EQ(rows[0].deployable, c.deployable);
        EXPECT_EQ(rows[0].block_reason, c.reason);
    }
}

// A row whose component the target keeps in a file in Metadata API format is blocked naming the
// file, found by its own key or, for a field or another child, its object's; a row already
// blocked keeps its reason, and a row of permissions only writes no such file.
TEST(DeployabilityVerdicts, ComponentsATargetKeepsInMetadataApiFormatAreBlocked) {
    const MetadataType label = generic("CustomLabel");
    const std::string object_file = "src/objects/Job__c.object";
    const std::string labels_file = "src/labels/CustomLabels.labels";
    // The {CustomField, "Job__c"} entry is what field rows of Job__c find through their fallback
    // key. An ApexClass named Job__c matches nothing, because the type is part of the key.
    const std::map<ComponentKey, std::string> files = {
        {{MetadataType::CustomField, "Job__c"}, object_file},
        {{MetadataType::CustomObject, "Job__c"}, object_file},
        {{label, "Greeting"}, labels_file},
    };
    const auto held_in = [](const std::string& file) {
        return fmt::format(fmt::runtime(kMetadataApiFileText), file);
    };
    ComparisonRow permissions =
        deployability_verdicts_row(MetadataType::CustomObject, "Job__c", RowChange::NoChange);
    permissions.scope = DeployScope::PermissionsOnly;
    ComparisonRow blocked = deployability_verdicts_row(label, "Greeting");
    blocked.deployable = false;
    blocked.block_reason = "earlier";
    struct Case {
        ComparisonRow row;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {deployability_verdicts_row(MetadataType::CustomField, "Job__c.Pay__c"),
         held_in(object_file)},
        {deployability_verdicts_row(MetadataType::CustomObject, "Job__c", RowChange::Update),
         held_in(object_file)},
        {deployability_verdicts_row(label, "Greeting"), held_in(labels_file)},
        {deployability_verdicts_row(label, "Other"), std::nullopt},
        {deployability_verdicts_row(MetadataType::CustomField, "Other__c.Pay__c"), std::nullopt},
        {deployability_verdicts_row(MetadataType::ApexClass, "Job__c"), std::nullopt},
        {permissions, std::nullopt},
        {blocked, "earlier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row.metadata_type().id()) + " " + c.row.name());
        std::vector<ComparisonRow> rows = {c.row};
        // No leftovers are passed, so each match takes the plain Metadata API text.
        mark_metadata_api_held_rows(rows, files);
        EXPECT_EQ(rows[0].block_reason, c.reason);
        // A row already blocked stays blocked, and a row with no match keeps its flag.
        EXPECT_EQ(rows[0].deployable, c.row.deployable && !c.reason);
    }
}

// A leftover file in a directory kept in source format asks for that file's conversion, not the
// directory's.
TEST(DeployabilityVerdicts, ALeftoverMetadataApiFileAsksForItsOwnConversion) {
    const std::string file = "force-app/main/default/objects/Old__c.object";
    const ComponentKey object{MetadataType::CustomObject, "Old__c"};
    std::vector<ComparisonRow> rows = {
        deployability_verdicts_row(MetadataType::CustomObject, "Old__c"),
        deployability_verdicts_row(MetadataType::CustomField, "Old__c.Pay__c")};
    // Only the object's key is a leftover. The field is matched through its own {CustomField,
    // "Old__c"} key, so it gets the plain text even though it points at the same file.
    mark_metadata_api_held_rows(
        rows, {{object, file}, {{MetadataType::CustomField, "Old__c"}, file}}, {object});
    EXPECT_EQ(rows[0].block_reason, fmt::format(fmt::runtime(kMetadataApiLeftoverText), file));
    EXPECT_EQ(rows[1].block_reason, fmt::format(fmt::runtime(kMetadataApiFileText), file));
}

TEST(DeployabilityVerdicts, BlockedDependenciesFirstRequirerWins) {
    const auto key = [](MetadataType type, std::string name) {
        return ComponentKey{type, std::move(name)};
    };
    auto blocked = deployability_verdicts_row(MetadataType::ApexClass, "Blocked");
    blocked.deployable = false;
    auto permissions =
        deployability_verdicts_row(MetadataType::CustomObject, "Account", RowChange::Update);
    permissions.scope = DeployScope::PermissionsOnly;
    auto unchanged = deployability_verdicts_row(MetadataType::ApexClass, "Unchanged",
                                                RowChange::NoChange, false);
    const std::vector<ComparisonRow> rows = {
        blocked, permissions, unchanged,
        deployability_verdicts_row(MetadataType::ApexClass, "Fine")};
    // Each pair lists the requiring key first. F2's second pair on Blocked is dropped because F1
    // came first. Unchanged is skipped although it is not deployable. Fine is fully deployable,
    // and NoRow has no row, so both are skipped too.
    const std::vector<DependencyPair> pairs = {
        {key(MetadataType::Flow, "F1"), key(MetadataType::ApexClass, "Blocked")},
        {key(MetadataType::Flow, "F2"), key(MetadataType::ApexClass, "Blocked")},
        {key(MetadataType::Flow, "F2"), key(MetadataType::CustomObject, "Account")},
        {key(MetadataType::Flow, "F3"), key(MetadataType::ApexClass, "Unchanged")},
        {key(MetadataType::Flow, "F3"), key(MetadataType::ApexClass, "Fine")},
        {key(MetadataType::Flow, "F3"), key(MetadataType::ApexClass, "NoRow")},
    };
    // The result maps each required key to the first key that requires it. Only Blocked and the
    // permissions-only Account appear.
    EXPECT_EQ(collect_blocked_dependencies(rows, pairs),
              (BlockedDependencies{
                  {key(MetadataType::ApexClass, "Blocked"), key(MetadataType::Flow, "F1")},
                  {key(MetadataType::CustomObject, "Account"), key(MetadataType::Flow, "F2")}}));
}

} // namespace
} // namespace wrenfold
