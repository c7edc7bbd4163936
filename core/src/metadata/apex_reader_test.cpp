/*
 * Tests `read_apex_sources` on temporary source trees. It covers which files pair into documents
 * and in what order, which types and folders give nothing, which file a failure names, and a full
 * read of the sample project.
 */
#include "metadata/apex_reader.h"

#include "support/metadata_source_tree.h"
#include "support/sample_repository.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

// Wraps `body` in a `root` element carrying the Metadata API namespace attribute, so each case
// states only the element content.
std::string sidecar(std::string_view root, std::string_view body) {
    return "<" + std::string(root) + " xmlns=\"http://soap.sforce.com/2006/04/metadata\">" +
           std::string(body) + "</" + std::string(root) + ">";
}

std::vector<std::string> names(const std::vector<ComponentDocument>& documents) {
    std::vector<std::string> out;
    for (const auto& d : documents)
        out.push_back(d.name);
    return out;
}

TEST(ApexReader, PairsCodeFilesWithTheirSidecars) {
    MetadataSourceTree tree;
    // The four stems cover mixed case and a "__" stem. The "__" stem is dropped by the reader's
    // name filter even though both of its files exist.
    for (auto stem : {"Zeta", "alpha", "Beta", "acme__Invoice"}) {
        tree.write("classes/" + std::string(stem) + ".cls", "class " + std::string(stem));
        tree.write("classes/" + std::string(stem) + ".cls-meta.xml",
                   sidecar("ApexClass", "<apiVersion>65.0</apiVersion>"));
    }
    // Each pair of lines below sets up a decoy that must not become a document. These are: code
    // without a sidecar, a sidecar without code, an upper-case suffix, an empty stem, a linked
    // sidecar, and linked code.
    tree.write("classes/NoSidecar.cls", "class NoSidecar");
    tree.write("classes/OnlySidecar.cls-meta.xml", sidecar("ApexClass", ""));
    tree.write("classes/Upper.CLS", "x");
    tree.write("classes/Upper.CLS-meta.xml", sidecar("ApexClass", ""));
    tree.write("classes/.cls", "x");
    tree.write("classes/.cls-meta.xml", sidecar("ApexClass", ""));
    tree.write("classes/LinkedSidecar.cls", "x");
    tree.link("classes/LinkedSidecar.cls-meta.xml", "Zeta.cls-meta.xml");
    tree.link("classes/LinkedCode.cls", "Zeta.cls");
    tree.write("classes/LinkedCode.cls-meta.xml", sidecar("ApexClass", ""));
    auto classes = read_apex_sources(tree.root(), MetadataType::ApexClass);
    ASSERT_TRUE(classes) << classes.error().text();
    // Byte order puts upper-case names before "alpha". The decoys and "acme__Invoice" are gone.
    EXPECT_EQ(names(*classes), (std::vector<std::string>{"Beta", "Zeta", "alpha"}));
    const auto& beta = (*classes)[0];
    EXPECT_EQ(beta.path, tree.path("classes/Beta.cls-meta.xml"));
    EXPECT_EQ(beta.text, sidecar("ApexClass", "<apiVersion>65.0</apiVersion>"));
    ASSERT_TRUE(beta.code_file);
    EXPECT_EQ(beta.code_file->relative_path, "classes/Beta.cls");
    EXPECT_EQ(beta.code_file->text, "class Beta");
    // "65.0" is the sidecar's `apiVersion`. The second compared property of the type is not
    // written in the sidecar, so it comes back absent.
    EXPECT_EQ(beta.properties,
              (std::vector<PropertyValue>{PropertyValue::text("65.0"), PropertyValue::absent()}));
}

TEST(ApexReader, OtherTypesAndMissingFoldersGiveNothing) {
    MetadataSourceTree tree;
    tree.write("real/A.cls", "x");
    tree.write("real/A.cls-meta.xml", sidecar("ApexClass", ""));
    // "classes" is a link to a real folder holding a valid pair. Links are not followed, so
    // ApexClass reads nothing.
    tree.link("classes", "real");
    EXPECT_TRUE(read_apex_sources(tree.root(), MetadataType::ApexClass)->empty());
    // ApexTrigger has no folder in this tree. Layout and LightningComponentBundle do not use the
    // code-file layout, so all three give empty successes.
    EXPECT_TRUE(read_apex_sources(tree.root(), MetadataType::ApexTrigger)->empty());
    EXPECT_TRUE(read_apex_sources(tree.root(), MetadataType::Layout)->empty());
    EXPECT_TRUE(read_apex_sources(tree.root(), MetadataType::LightningComponentBundle)->empty());
}

TEST(ApexReader, FailuresNameTheFileAtFault) {
    MetadataSourceTree tree;
    tree.write("classes/A.cls", "x");
    // The sidecar's root names the wrong type. The error text carries the sidecar's full path and
    // the expected root.
    const auto wrong = tree.write("classes/A.cls-meta.xml", sidecar("ApexTrigger", ""));
    auto result = read_apex_sources(tree.root(), MetadataType::ApexClass);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Invalid custom field metadata in " + wrong.string() +
                                         ": root element must be ApexClass");

    MetadataSourceTree bad_code;
    // The code body is not valid UTF-8. The error names the code file, not its sidecar, and gives
    // the first bad byte's index, 3.
    const auto code = bad_code.write("classes/A.cls", "caf\xe9");
    bad_code.write("classes/A.cls-meta.xml", sidecar("ApexClass", ""));
    result = read_apex_sources(bad_code.root(), MetadataType::ApexClass);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "Invalid custom field metadata in " + code.string() +
                  ": metadata is not valid UTF-8: incomplete utf-8 byte sequence from index 3");
}

// Five of the sample's nine class sidecars are written in the Tooling API namespace.
TEST(ApexReader, ReadsEveryClassOfTheSampleProject) {
    WRENFOLD_REQUIRE_SAMPLE();
    testing::SampleClone sample;
    ASSERT_TRUE(sample.available());
    // Reads the sample project's default package folder directly, so the nine names appear in byte
    // order.
    auto classes =
        read_apex_sources(sample.root() / "force-app/main/default", MetadataType::ApexClass);
    ASSERT_TRUE(classes) << classes.error().text();
    EXPECT_EQ(names(*classes),
              (std::vector<std::string>{"FileUtilities", "FileUtilitiesTest", "GeocodingService",
                                        "GeocodingServiceTest", "PagedResult", "PropertyController",
                                        "SampleDataController", "TestPropertyController",
                                        "TestSampleDataController"}));
    // Each of the nine classes must yield "64.0" as its first compared property, including the
    // ones whose sidecars use the other namespace.
    for (const auto& document : *classes) {
        ASSERT_FALSE(document.properties.empty()) << document.name;
        EXPECT_EQ(document.properties[0], PropertyValue::text("64.0")) << document.name;
    }
}

} // namespace
} // namespace wrenfold
