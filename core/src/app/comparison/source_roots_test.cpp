/*
 * Checks how a repository source's paths become per-row source roots and executable files. Rows
 * are built with documents below a fixed source folder: an Apex class as a sidecar plus a code
 * file, and a Lightning bundle as a folder with files inside. This matches the two listing shapes
 * row_source_files produces.
 */
#include "app/comparison/source_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path("/work") / "source" / "force-app" / "main" / "default";

ComparisonRow row_of(ComponentDocument document) {
    ComparisonRow row;
    row.component = RowDocument(std::move(document));
    row.change = RowChange::Add;
    row.deployable = true;
    return row;
}

// The document path is the sidecar below the source folder and the code file is
// "classes/<name>.cls", so the row lists two files.
ComparisonRow apex_class(std::string name) {
    ComponentDocument document;
    document.name = name;
    document.metadata_type = MetadataType::ApexClass;
    document.path = kSourceRoot / "classes" / (name + ".cls-meta.xml");
    document.text = "<ApexClass/>";
    document.code_file = CodeFile{"classes/" + name + ".cls", 1, "body"};
    return row_of(std::move(document));
}

TEST(SourceRoots, TheRootIsWhatHangsAboveThePathBelowTheSourceFolder) {
    struct Case {
        std::string repository_path;
        std::string relative;
        std::optional<std::string> root;
    };
    // The first two cases strip the relative tail and its slash; the rest fail for having no
    // prefix, no folder edge, a different file or an empty relative path.
    const std::vector<Case> cases = {
        {"rollup/core/invocableactionextensions/Rollup.invocableactionextension-meta.xml",
         "invocableactionextensions/Rollup.invocableactionextension-meta.xml", "rollup/core"},
        {"force-app/main/default/lwc/card/card.js", "lwc/card/card.js", "force-app/main/default"},
        {"classes/A.cls", "classes/A.cls", std::nullopt},       // nothing above it
        {"pkg/myclasses/A.cls", "classes/A.cls", std::nullopt}, // not at a folder's edge
        {"pkg/classes/B.cls", "classes/A.cls", std::nullopt},
        {"pkg/classes/A.cls", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repository_path);
        EXPECT_EQ(source_root_of(c.repository_path, c.relative), c.root);
    }
}

// A row's files must agree on their root: a class whose body and sidecar the repository keeps
// below two folders has none, nor has a row whose files the export did not name.
TEST(SourceRoots, EachRowGetsTheRootAllItsNamedFilesAgreeOn) {
    ComponentDocument card;
    card.name = "card";
    card.metadata_type = MetadataType::LightningComponentBundle;
    // The document path is the bundle folder, so its files list as "lwc/card/card.js" and
    // "lwc/card/card.js-meta.xml".
    card.path = kSourceRoot / "lwc" / "card";
    card.bundle_files = {{"card.js", "js"}, {"card.js-meta.xml", "<LightningComponentBundle/>"}};
    // Both of A's files sit under rollup/core, while Split's body and sidecar disagree and Unnamed
    // has no named file. Card's two bundle files agree on rollup/ui, and its folder entry
    // "lwc/card" is not named.
    const std::vector<ComparisonRow> rows = {apex_class("A"), apex_class("Split"),
                                             apex_class("Unnamed"), row_of(std::move(card))};
    const std::map<std::string, std::string> paths = {
        {"classes/A.cls", "rollup/core/classes/A.cls"},
        {"classes/A.cls-meta.xml", "rollup/core/classes/A.cls-meta.xml"},
        {"classes/Split.cls", "rollup/core/classes/Split.cls"},
        {"classes/Split.cls-meta.xml", "rollup/other/classes/Split.cls-meta.xml"},
        {"lwc/card/card.js", "rollup/ui/lwc/card/card.js"},
        {"lwc/card/card.js-meta.xml", "rollup/ui/lwc/card/card.js-meta.xml"},
    };
    const std::map<ComponentKey, std::string> expected = {
        {ComponentKey{MetadataType::ApexClass, "A"}, "rollup/core"},
        {ComponentKey{MetadataType::LightningComponentBundle, "card"}, "rollup/ui"},
    };
    EXPECT_EQ(source_roots_of(rows, paths, kSourceRoot), expected);
    // An empty path map gives no roots at all.
    EXPECT_TRUE(source_roots_of(rows, {}, kSourceRoot).empty());
}

// Each row gets the files of its own the export names executable, by the names the deploy's
// planner gives them: a class's sidecar or body, a bundle's file below its folder.
TEST(SourceRoots, EachRowGetsItsFilesTheSourceKeepsExecutable) {
    ComponentDocument card;
    card.name = "card";
    card.metadata_type = MetadataType::LightningComponentBundle;
    card.path = kSourceRoot / "lwc" / "card";
    card.bundle_files = {{"card.js", "js"}, {"card.js-meta.xml", "<LightningComponentBundle/>"}};
    const std::vector<ComparisonRow> rows = {apex_class("A"), apex_class("Plain"),
                                             row_of(std::move(card))};
    // A is named only by its sidecar and card only by its script. Plain is not named, and
    // "classes/Other.cls" belongs to no row, so neither yields an entry.
    const std::set<std::string> executable = {"classes/A.cls-meta.xml", "lwc/card/card.js",
                                              "classes/Other.cls"};
    const std::map<ComponentKey, std::set<std::string>> expected = {
        {ComponentKey{MetadataType::ApexClass, "A"}, {"classes/A.cls-meta.xml"}},
        {ComponentKey{MetadataType::LightningComponentBundle, "card"}, {"lwc/card/card.js"}},
    };
    EXPECT_EQ(executable_files_of(rows, executable, kSourceRoot), expected);
}

} // namespace
} // namespace wrenfold
