/*
 * Tests the replacement verdict on Apex classes and Lightning component bundles exported under one
 * source folder. Each file is mapped into a repository below "pkg/main/default". The tests cover
 * naming the first changed file, leaving earlier blocks alone, skipping files without a repository
 * path, and the effect of unreadable replacements.
 */
#include "app/comparison/replacement_verdict.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceFolder = fs::path("/work") / "source" / "force-app" / "main" / "default";
// The repository's folder on disk, under two forms (a link resolved, and as given).
const std::vector<std::string> kProjectFolders = {"/home/dev/real/proj", "/home/dev/link/proj"};

// Rows are updates, so their files count as sent.
ComparisonRow replacement_row(ComponentDocument document, bool deployable = true) {
    ComparisonRow row;
    row.component = RowDocument(std::move(document));
    row.change = RowChange::Update;
    row.deployable = deployable;
    return row;
}

ComparisonRow apex_class(std::string name, std::string body) {
    ComponentDocument document;
    document.name = name;
    document.metadata_type = MetadataType::ApexClass;
    document.path = kSourceFolder / "classes" / (name + ".cls-meta.xml");
    document.text = "<ApexClass/>";
    // Its relative path, "classes/A.cls", is the one the replacement pattern for .cls files is
    // tested against.
    document.code_file = CodeFile{"classes/" + name + ".cls", 1, std::move(body)};
    return replacement_row(std::move(document));
}

ComparisonRow bundle(std::string name, std::map<std::string, std::string> files) {
    ComponentDocument document;
    document.name = name;
    document.metadata_type = MetadataType::LightningComponentBundle;
    document.path = kSourceFolder / "lwc" / name;
    document.bundle_files = std::move(files);
    return replacement_row(std::move(document));
}

// Each exported file's repository path: the repository keeps them below "pkg/main/default".
std::map<std::string, std::string> repository_paths_of(const std::vector<ComparisonRow>& rows) {
    // Maps the metadata document's path relative to the source folder, the code file and each
    // bundle file (for example "lwc/c1/c1.html") to the same path below "pkg/main/default/".
    std::map<std::string, std::string> paths;
    const auto add = [&](const std::string& relative) {
        paths.emplace(relative, "pkg/main/default/" + relative);
    };
    for (const ComparisonRow& row : rows) {
        const std::string folder =
            fs::path(row.component->path).lexically_relative(kSourceFolder).generic_string();
        add(folder);
        if (row.component->code_file) {
            add(row.component->code_file->relative_path);
        }
        for (const auto& [file, text] : row.component->bundle_files) {
            add(folder + "/" + file);
        }
    }
    return paths;
}

TEST(ReplacementVerdict, BlocksARowByTheFirstFileTheCliWouldChange) {
    std::vector<ComparisonRow> rows = {
        apex_class("A", "user {{U}}"),
        apex_class("B", "nothing"),
        bundle("c1", {{"c1.html", "<p>%%ID%%</p>"}, {"c1.js", "%%ID%%"}}),
        bundle("c2", {{"c2.js", "plain"}}),
    };
    // An already blocked row holds a matching file, and it must keep its own reason.
    rows.push_back(apex_class("Blocked", "user {{U}}"));
    rows.back().deployable = false;
    rows.back().block_reason = "earlier";
    // A file the export did not copy is none of the repository's.
    rows.push_back(apex_class("Generated", "user {{U}}"));
    std::map<std::string, std::string> paths = repository_paths_of(rows);
    // The erased mapping leaves Generated's code file outside the repository, so its "{{U}}" text
    // blocks nothing.
    paths.erase("classes/Generated.cls");

    // Two entries: "{{U}}" in .cls files and "%%ID%%" in files under an lwc folder of pkg. The
    // trailing false marks the replacements as readable.
    const ProjectReplacements replacements{{{std::nullopt, "**/*.cls", "{{U}}", false},
                                            {std::nullopt, "pkg/**/lwc/**", "%%ID%%", false}},
                                           false};
    DependencyWarnings warnings;
    mark_replaced_text_rows(rows, replacements, paths, kSourceFolder, kProjectFolders, warnings);
    const auto reason = [](std::string_view file) {
        return "sfdx-project.json replaces text in " + std::string(file) +
               " when the CLI deploys it; sent from here the org would receive the text as the "
               "repository holds it.";
    };
    // B's and c2's texts hold neither token, so they stay deployable. c1 is named by c1.html
    // because the bundle's files come in name order, html before js.
    const std::optional<std::string> expected[] = {reason("pkg/main/default/classes/A.cls"),
                                                   std::nullopt,
                                                   reason("pkg/main/default/lwc/c1/c1.html"),
                                                   std::nullopt,
                                                   "earlier",
                                                   std::nullopt};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].block_reason, expected[i]) << rows[i].name();
        EXPECT_EQ(rows[i].deployable, !expected[i].has_value()) << rows[i].name();
    }
    // Readable replacements add no warning.
    EXPECT_TRUE(warnings.empty());
}

TEST(ReplacementVerdict, UnreadableReplacementsBlockEveryRowWithOneNote) {
    std::vector<ComparisonRow> rows = {apex_class("A", "a"), bundle("c1", {{"c1.js", "x"}})};
    // A permissions-only row would be skipped by readable replacements, but unreadable ones block
    // it too.
    rows[1].scope = DeployScope::PermissionsOnly;
    DependencyWarnings warnings;
    mark_replaced_text_rows(rows, ProjectReplacements{{}, true}, repository_paths_of(rows),
                            kSourceFolder, kProjectFolders, warnings);
    for (const ComparisonRow& row : rows) {
        EXPECT_FALSE(row.deployable);
        EXPECT_EQ(row.block_reason, kUnreadableReplacementsText);
    }
    // The unreadable note is told once for all rows.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.entries()[0], kUnreadableReplacementsText);
}

} // namespace
} // namespace wrenfold
