/*
 * Exercises read_component_source and bundle_text against two scratch project trees, one for each
 * side of a comparison, with files placed below the package folder. Each case fills the trees and
 * the list of comparison rows, then checks the labels, bodies, sidecar metadata or refusal
 * returned. The cases cover how a bundle folder is flattened into one text, how a symbolic link
 * anywhere on a path hides an entry, how an edited file takes the place of the source body, how a
 * type's name leads to its file, and which keys are refused.
 */
#include "git/component_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata_types/metadata_type.h"
#include "support/metadata_source_tree.h"

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

// Files are written below this folder, yet only the tree roots are passed to the code under test,
// so it must find components below the package folder by itself.
constexpr std::string_view kPackage = "force-app/main/default/";

// A row whose component document carries just this key; the rows are what read_component_source
// checks to decide whether a key is part of the comparison.
ComparisonRow component_source_row_of(MetadataType type, std::string name) {
    ComparisonRow row;
    row.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    return row;
}

class ComponentSourceTest : public ::testing::Test {
protected:
    void put(const MetadataSourceTree& project, std::string_view relative, std::string_view bytes) {
        project.write(std::string(kPackage) + std::string(relative), bytes);
    }

    // The two labels come back unchanged as source_label and target_label. A given `edited` path
    // replaces only the source body.
    std::expected<ComponentSource, ComponentSourceError>
    view(MetadataType type, std::string name,
         const std::optional<std::filesystem::path>& edited = std::nullopt) {
        return read_component_source(rows_, "prod", "repo@main", source_.root(), target_.root(),
                                     ComponentKey{type, std::move(name)}, edited);
    }

    MetadataSourceTree source_;
    MetadataSourceTree target_;
    std::vector<ComparisonRow> rows_;
};

TEST_F(ComponentSourceTest, BundleBlocksFollowTheBytesOfTheirPaths) {
    put(source_, "lwc/card/card.js", "export default class {}\n");
    put(source_, "lwc/card/card.html", "<template></template>"); // no final line feed
    put(source_, "lwc/card/_util/helper.js", "x\n");
    put(source_, "lwc/card/card.js-meta.xml", "<meta/>\n");
    put(source_, "lwc/card/empty.css", "");
    put(source_, "lwc/card/Upper.txt", "U\n");

    // Blocks are sorted by relative path byte by byte ("Upper.txt" before "_util/" before "card").
    // Each block is a header line, then the bytes, a line feed when they lack a final one (an
    // empty file included), then a blank line: "" gives "\n\n" after the header.
    EXPECT_EQ(bundle_text(source_.root(), "lwc/card"),
              "=== Upper.txt ===\nU\n\n"
              "=== _util/helper.js ===\nx\n\n"
              "=== card.html ===\n<template></template>\n\n"
              "=== card.js ===\nexport default class {}\n\n"
              "=== card.js-meta.xml ===\n<meta/>\n\n"
              "=== empty.css ===\n\n\n");
    // A bundle folder that is missing yields no text, not an empty one.
    EXPECT_EQ(bundle_text(source_.root(), "lwc/missing"), std::nullopt);
    // An empty root yields no text either.
    EXPECT_EQ(bundle_text(std::filesystem::path(), "lwc/card"), std::nullopt);
}

TEST_F(ComponentSourceTest, BundlesNeverFollowLinks) {
    put(source_, "lwc/real/real.js", "secret\n");
    MetadataSourceTree outside;
    outside.write("passwd", "root:x:0:0\n");

    // The bundle folder itself is a link.
    source_.link(std::string(kPackage) + "lwc/alias",
                 source_.path(std::string(kPackage) + "lwc/real"));
    // A link to a real bundle is refused whole, not read through.
    EXPECT_EQ(bundle_text(source_.root(), "lwc/alias"), std::nullopt);

    // A folder that holds only links.
    source_.link(std::string(kPackage) + "lwc/links/a.js", outside.path("passwd"));
    source_.link(std::string(kPackage) + "lwc/links/sub", outside.root());
    // Links are skipped, and a folder left with nothing yields no text at all rather than an empty
    // string.
    EXPECT_EQ(bundle_text(source_.root(), "lwc/links"), std::nullopt);

    // Links beside real files are left out.
    source_.link(std::string(kPackage) + "lwc/real/stolen.js", outside.path("passwd"));
    // Only the real file remains; the linked file beside it is dropped without failing the bundle.
    EXPECT_EQ(bundle_text(source_.root(), "lwc/real"), "=== real.js ===\nsecret\n\n");

    // A link on the way to the bundle hides it too.
    source_.link(std::string(kPackage) + "aura", source_.path(std::string(kPackage) + "lwc"));
    // The path goes through a linked parent folder, which hides the bundle even though the real
    // folder has files.
    EXPECT_EQ(bundle_text(source_.root(), "aura/real"), std::nullopt);
}

TEST_F(ComponentSourceTest, EditedApexClassShowsTheEditWithTheOriginalSidecar) {
    rows_ = {component_source_row_of(MetadataType::ApexClass, "Util")};
    put(source_, "classes/Util.cls", "class Util {}\n");
    put(source_, "classes/Util.cls-meta.xml", "<source-meta/>\n");
    put(target_, "classes/Util.cls", "class Util { old }\n");
    put(target_, "classes/Util.cls-meta.xml", "<target-meta/>\n");
    MetadataSourceTree edits;
    const auto edit = edits.write("classes/Util.cls", "class Util { edited }\n");

    const auto plain = view(MetadataType::ApexClass, "Util");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->source_label, "prod");
    EXPECT_EQ(plain->target_label, "repo@main");
    EXPECT_EQ(plain->source_body, "class Util {}\n");
    EXPECT_EQ(plain->target_body, "class Util { old }\n");
    EXPECT_EQ(plain->source_metadata, "<source-meta/>\n");
    EXPECT_EQ(plain->target_metadata, "<target-meta/>\n");

    // The edit replaces the source body only; the source sidecar and the target side stay as read
    // from the trees.
    const auto edited = view(MetadataType::ApexClass, "Util", edit);
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->source_body, "class Util { edited }\n");
    EXPECT_EQ(edited->source_metadata, "<source-meta/>\n");
    EXPECT_EQ(edited->target_body, "class Util { old }\n");

    // An edit whose file cannot be read fails the view: neither the unedited text nor an empty
    // one may pass for the user's edit.
    const auto gone = view(MetadataType::ApexClass, "Util", edits.path("classes/Gone.cls"));
    // A missing edit file fails the whole view, and its text carries the system's wording for the
    // error.
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().text(), "Could not read the edited body: No such file or directory");
    // A folder given as the edit also fails, with the same prefix.
    const auto folder = view(MetadataType::ApexClass, "Util", edits.path("classes"));
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().text().starts_with("Could not read the edited body: "))
        << folder.error().text();
}

TEST_F(ComponentSourceTest, DocumentsOfEachLayout) {
    rows_ = {component_source_row_of(MetadataType::Layout, "Account-Account Layout::Details"),
             component_source_row_of(MetadataType::CustomField, "Account.Tier__c"),
             component_source_row_of(MetadataType::Flow, "Onboarding"),
             component_source_row_of(MetadataType::LightningComponentBundle, "card")};
    // The layout's file is named by the part of the key before "::".
    put(source_, "layouts/Account-Account Layout.layout-meta.xml", "<Layout>src</Layout>");
    put(target_, "layouts/Account-Account Layout.layout-meta.xml", "<Layout>tgt</Layout>");
    put(source_, "objects/Account/fields/Tier__c.field-meta.xml", "<CustomField/>");
    put(target_, "flows/Onboarding.flow-meta.xml", "<Flow/>");
    put(target_, "lwc/card/card.js", "t\n");

    const auto layout = view(MetadataType::Layout, "Account-Account Layout::Details");
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->source_body, "<Layout>src</Layout>");
    EXPECT_EQ(layout->target_body, "<Layout>tgt</Layout>");
    // Layouts have no sidecar here, so both metadata fields stay empty.
    EXPECT_EQ(layout->source_metadata, std::nullopt);
    EXPECT_EQ(layout->target_metadata, std::nullopt);

    // One-sided components: the other side is absent.
    const auto field = view(MetadataType::CustomField, "Account.Tier__c");
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->source_body, "<CustomField/>");
    EXPECT_EQ(field->target_body, std::nullopt);
    const auto flow = view(MetadataType::Flow, "Onboarding");
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(flow->source_body, std::nullopt);
    EXPECT_EQ(flow->target_body, "<Flow/>");
    // A bundle body is its bundle_text, present only on the side that holds the folder.
    const auto bundle = view(MetadataType::LightningComponentBundle, "card");
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->source_body, std::nullopt);
    EXPECT_EQ(bundle->target_body, "=== card.js ===\nt\n\n");
}

TEST_F(ComponentSourceTest, LinksOnTheWayToADocumentHideIt) {
    rows_ = {component_source_row_of(MetadataType::ApexClass, "Util")};
    MetadataSourceTree outside;
    outside.write("Util.cls", "not ours\n");
    outside.write("Util.cls-meta.xml", "<not-ours/>\n");
    // A linked folder on the source side and a linked file on the target side both read as absent;
    // the view still succeeds rather than failing.
    source_.link(std::string(kPackage) + "classes", outside.root());
    target_.link(std::string(kPackage) + "classes/Util.cls", outside.path("Util.cls"));

    const auto linked = view(MetadataType::ApexClass, "Util");
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->source_body, std::nullopt);
    EXPECT_EQ(linked->source_metadata, std::nullopt);
    EXPECT_EQ(linked->target_body, std::nullopt);
}

TEST_F(ComponentSourceTest, RefusalsByRowsNamesAndTypes) {
    const auto record = MetadataType::data_record(0);
    struct Case {
        ComponentKey key;
        ComponentSourceRefusal refusal;
    };
    // Every key but "Missing" gets a row, so the other NotPart cases are refused by their names
    // (climbing "..", a drive-like "C:", an empty part before "::", a field without a dot) while
    // listed.
    const std::vector<Case> cases = {
        {{MetadataType::ApexClass, "Missing"}, ComponentSourceRefusal::NotPart},
        {{MetadataType::ApexClass, "../../etc/passwd"}, ComponentSourceRefusal::NotPart},
        {{MetadataType::ApexClass, "C:Evil"}, ComponentSourceRefusal::NotPart},
        {{MetadataType::LightningComponentBundle, "::card"}, ComponentSourceRefusal::NotPart},
        {{MetadataType::AuraDefinitionBundle, "a/../../b"}, ComponentSourceRefusal::NotPart},
        {{MetadataType::Layout, "::Details"}, ComponentSourceRefusal::NotPart},
        {{MetadataType::CustomField, "NoDot"}, ComponentSourceRefusal::NotPart},
        {{record, "Gold"}, ComponentSourceRefusal::Unsupported},
    };
    for (const Case& c : cases) {
        if (c.key.name != "Missing") {
            rows_.push_back(ComparisonRow{});
            rows_.back().component = RowDocument::for_key(c.key);
        }
    }
    // Keeps the rows from being empty when the cases are run.
    rows_.push_back(component_source_row_of(MetadataType::ApexClass, "Other"));
    for (const Case& c : cases) {
        EXPECT_EQ(view(c.key.metadata_type, c.key.name), std::unexpected(c.refusal)) << c.key.name;
    }
    // No rows at all: nothing is part of the comparison.
    rows_.clear();
    EXPECT_EQ(view(MetadataType::ApexClass, "Other"),
              std::unexpected(ComponentSourceRefusal::NotPart));
    // With no rows the record type is refused as NotPart, not Unsupported, so membership in the
    // rows is checked before support for the type.
    EXPECT_EQ(view(record, "Gold"), std::unexpected(ComponentSourceRefusal::NotPart));

    EXPECT_EQ(component_source_refusal_text(ComponentSourceRefusal::Unsupported),
              "Viewing this metadata type is not supported yet.");
    EXPECT_EQ(component_source_refusal_text(ComponentSourceRefusal::NotPart),
              "The requested component is not part of the active comparison.");
}

} // namespace
} // namespace wrenfold
