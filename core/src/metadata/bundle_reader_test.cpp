/*
 * Tests `read_bundle_folders` on temporary trees. It covers which bundles and files are read and
 * under which keys, that a very deep folder still reads, that one bad file fails everything, and
 * that a root which is a file or a link gives nothing.
 */
#include "metadata/bundle_reader.h"

#include "support/metadata_source_tree.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

// `std::map` iterates in key byte order, so `keys` gives a sorted list to compare against.
std::vector<std::string> keys(const std::map<std::string, std::string>& files) {
    std::vector<std::string> out;
    for (const auto& [key, text] : files)
        out.push_back(key);
    return out;
}

TEST(BundleReader, ReadsEveryFileOfEachBundle) {
    MetadataSourceTree tree;
    tree.write("lwc/myCard/myCard.js", "export default class {}");
    tree.write("lwc/myCard/myCard.html", "<template></template>");
    tree.write("lwc/myCard/myCard.js-meta.xml", "<LightningComponentBundle/>");
    tree.write("lwc/myCard/__tests__/myCard.test.js", "test");
    tree.write("lwc/myCard/a/b/c/deep.js", "deep");
    // Links inside a bundle are skipped, whether they point to a file or a folder.
    tree.link("lwc/myCard/linkedFile.js", "myCard.js");
    tree.link("lwc/myCard/linkedFolder", "__tests__");
    // The ':' makes "bad:name" unsafe under the strict check, so its whole folder is left out.
    tree.write("lwc/myCard/bad:name/inside.js", "skipped with its folder");
    tree.write("lwc/myCard/con.js", "reserved on Windows");
    tree.write("lwc/otherCard/otherCard.js", "other");
    // Each of these folder names fails `is_bundle_name`, so none of them becomes a bundle.
    for (auto name : {"my-card", "1card", "ns__card", "_card"}) {
        tree.write("lwc/" + std::string(name) + "/x.js", "x");
    }
    // An empty bundle and a bundle of links alone both give no document.
    tree.folder("lwc/emptyCard");
    tree.folder("lwc/linksOnly");
    tree.link("lwc/linksOnly/x.js", "../otherCard/otherCard.js");
    // A linked bundle folder is not followed.
    tree.link("lwc/linkedCard", "otherCard");
    // A plain file at the bundle root is not a bundle.
    tree.write("lwc/jsconfig.json", "{}");

    auto bundles = read_bundle_folders(MetadataType::LightningComponentBundle, tree.root());
    ASSERT_TRUE(bundles) << bundles.error().text();
    // Only "myCard" and "otherCard" survive all the decoys.
    ASSERT_EQ(bundles->size(), 2u);
    const auto& card = (*bundles)[0];
    EXPECT_EQ(card.name, "myCard");
    EXPECT_EQ(card.metadata_type, MetadataType::LightningComponentBundle);
    EXPECT_EQ(card.path, tree.path("lwc/myCard"));
    EXPECT_TRUE(card.text.empty());
    EXPECT_TRUE(card.properties.empty());
    // "__tests__" sorts first because '_' is below 'a' in byte order.
    EXPECT_EQ(keys(card.bundle_files),
              (std::vector<std::string>{"__tests__/myCard.test.js", "a/b/c/deep.js", "myCard.html",
                                        "myCard.js", "myCard.js-meta.xml"}));
    EXPECT_EQ(card.bundle_files.at("a/b/c/deep.js"), "deep");
    EXPECT_EQ((*bundles)[1].name, "otherCard");

    // No "aura" folder exists here, and ApexClass is not a bundle type, so both reads are empty
    // successes.
    EXPECT_TRUE(read_bundle_folders(MetadataType::AuraDefinitionBundle, tree.root())->empty());
    EXPECT_TRUE(read_bundle_folders(MetadataType::ApexClass, tree.root())->empty());
}

TEST(BundleReader, DeepFoldersDoNotExhaustTheStack) {
    MetadataSourceTree tree;
    std::string relative = "aura/deepBundle";
    // This builds 300 nested "d" folders below the bundle.
    for (int i = 0; i < 300; ++i)
        relative += "/d";
    tree.write(relative + "/leaf.js", "leaf");
    auto bundles = read_bundle_folders(MetadataType::AuraDefinitionBundle, tree.root());
    ASSERT_TRUE(bundles) << bundles.error().text();
    ASSERT_EQ(bundles->size(), 1u);
    EXPECT_EQ((*bundles)[0].bundle_files.size(), 1u);
}

TEST(BundleReader, InvalidUtf8FailsTheWholeReading) {
    MetadataSourceTree tree;
    tree.write("aura/a/a.cmp", "fine");
    // Bundle "a" is fine, but the invalid byte in bundle "b" fails the whole read, and the error
    // names b's file.
    const auto bad = tree.write("aura/b/b.cmp", "\xff");
    auto result = read_bundle_folders(MetadataType::AuraDefinitionBundle, tree.root());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "Invalid custom field metadata in " + bad.string() +
                  ": metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(BundleReader, MissingFileOrLinkedRootGivesNothing) {
    MetadataSourceTree file;
    // "lwc" is a plain file here, not a folder.
    file.write("lwc", "x");
    EXPECT_TRUE(read_bundle_folders(MetadataType::LightningComponentBundle, file.root())->empty());
    MetadataSourceTree linked;
    linked.write("real/card/card.js", "x");
    // "lwc" is a link to a real bundle root, and links are not followed.
    linked.link("lwc", "real");
    EXPECT_TRUE(
        read_bundle_folders(MetadataType::LightningComponentBundle, linked.root())->empty());
}

} // namespace
} // namespace wrenfold
