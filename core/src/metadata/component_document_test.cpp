/*
 * Tests `read_component_document` and `read_component_root`. It covers reading in the type's
 * namespace, refusal under another type's namespace, empty and declaration-only files, a missing
 * file, and non-UTF-8 text. It also tests that `collect_property_values` follows spec order.
 */
#include "metadata/component_document.h"

#include "support/metadata_source_tree.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

TEST(ComponentDocument, ReadsOneFileWithItsRootCheckedInTheTypesNamespace) {
    MetadataSourceTree tree;
    // This file's root uses the product bundle namespace, not the Metadata API's.
    const auto bundle = tree.write(
        "productBundles/B.productBundle-meta.xml",
        "<ProductBundle xmlns=\"urn:tarnwick:revenue-cloud:product-bundle\"><x/></ProductBundle>");
    auto document =
        read_component_document(MetadataType::ProductBundle, "B", bundle, "ProductBundle");
    ASSERT_TRUE(document) << document.error().text();
    EXPECT_EQ(document->name, "B");
    EXPECT_EQ(document->metadata_type, MetadataType::ProductBundle);
    EXPECT_TRUE(document->properties.empty());
    EXPECT_EQ(document->path, bundle);
    EXPECT_TRUE(document->text.starts_with("<ProductBundle"));
    EXPECT_FALSE(document->required);

    // The same document is refused under the Metadata API namespace.
    auto wrong =
        read_component_document(MetadataType::ConstraintModel, "B", bundle, "ProductBundle");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().detail, "root element must be ProductBundle");

    const auto empty = tree.write("empty.xml", "");
    // An empty file is accepted and returns empty text. The root name is not enforced when there
    // is no root.
    EXPECT_EQ(read_component_root(empty, "Anything", metadata_api_namespace), "");
    const auto declaration = tree.write("decl.xml", "<?xml version=\"1.0\"?>\n");
    // A file holding only the XML declaration is also accepted.
    EXPECT_TRUE(read_component_root(declaration, "Anything", metadata_api_namespace));

    auto missing = read_component_root(tree.path("missing.xml"), "X", metadata_api_namespace);
    ASSERT_FALSE(missing);
    // A missing file gives the I/O kind, with just the caller's message and no detail.
    EXPECT_EQ(missing.error().kind, FieldReadError::Kind::Io);
    EXPECT_EQ(missing.error().text(), "Could not read component metadata");

    const auto latin1 = tree.write("latin1.xml", "<a>\xe9t\xe9</a>");
    // Index 3 is the first byte after "<a>".
    EXPECT_EQ(read_component_root(latin1, "a", metadata_api_namespace).error().detail,
              "metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
}

TEST(ComponentDocument, CollectsPropertyValuesInSpecOrder) {
    const PropertySpec specs[] = {{"label", "Label", PropertyKind::Text},
                                  {"status", "Status", PropertyKind::Text}};
    // "label" has no value and so comes back absent, "status" gives "Active", and "other" is
    // ignored.
    const DocumentProperties properties = {{"status", "Active"}, {"other", "x"}};
    EXPECT_EQ(collect_property_values(specs, properties),
              (std::vector<PropertyValue>{PropertyValue::absent(), PropertyValue::text("Active")}));
}

} // namespace
} // namespace wrenfold
