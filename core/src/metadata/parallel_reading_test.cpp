#include "metadata/parallel_reading.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "metadata/apex_reader.h"
#include "metadata/bundle_reader.h"
#include "metadata/field_reader.h"
#include "metadata/layout_reader.h"
#include "support/metadata_source_tree.h"

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

std::string in_metadata_namespace(std::string_view root, std::string_view body) {
    return fmt::format("<{0} xmlns=\"http://soap.sforce.com/2006/04/metadata\">{1}</{0}>", root,
                       body);
}

std::vector<std::string> names(const std::vector<ComponentDocument>& documents) {
    std::vector<std::string> out;
    for (const auto& document : documents) {
        out.push_back(document.name);
    }
    return out;
}

// Enough components of each kind that several threads read them: the documents come back in name
// order with their own contents, entries that are no file (or no folder) passed over in place, and
// of two broken components the one first in name order is the failure, whichever is met first.
TEST(ParallelReading, ManyComponentsReadInNameOrderAndTheFirstBrokenOneFails) {
    constexpr int kCount = 300;
    MetadataSourceTree tree;
    std::vector<std::string> expected;
    for (int i = 0; i < kCount; ++i) {
        const std::string name = fmt::format("C{:03}", i);
        if (i % 50 == 7) {
            // A folder where a file belongs, and a file where a folder belongs: passed over.
            tree.folder("classes/" + name + ".cls");
            tree.write("classes/" + name + ".cls-meta.xml", in_metadata_namespace("ApexClass", ""));
            tree.write("layouts/" + name + ".layout-meta.xml/inner", "x");
            tree.write("lwc/c" + name, "not a folder");
            continue;
        }
        expected.push_back(name);
        tree.write("classes/" + name + ".cls", "class " + name);
        tree.write("classes/" + name + ".cls-meta.xml",
                   in_metadata_namespace("ApexClass", "<status>Active</status>"));
        tree.write("layouts/" + name + ".layout-meta.xml", in_metadata_namespace("Layout", ""));
        tree.write("lwc/c" + name + "/c" + name + ".js", "// " + name);
    }
    {
        auto classes = read_apex_sources(tree.root(), MetadataType::ApexClass);
        ASSERT_TRUE(classes) << classes.error().text();
        EXPECT_EQ(names(*classes), expected);
        for (const ComponentDocument& document : *classes) {
            ASSERT_TRUE(document.code_file);
            EXPECT_EQ(document.code_file->text, "class " + document.name);
        }
        auto layouts = read_layout_folder(tree.root());
        ASSERT_TRUE(layouts) << layouts.error().text();
        EXPECT_EQ(names(*layouts), expected);
        auto bundles = read_bundle_folders(MetadataType::LightningComponentBundle, tree.root());
        ASSERT_TRUE(bundles) << bundles.error().text();
        ASSERT_EQ(bundles->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*bundles)[i].name, "c" + expected[i]);
            EXPECT_EQ((*bundles)[i].bundle_files.at("c" + expected[i] + ".js"),
                      "// " + expected[i]);
        }
    }
    // A late component broken first, an early one broken too.
    for (const std::string name : {"C280", "C041"}) {
        tree.write("classes/" + name + ".cls-meta.xml", in_metadata_namespace("NotApex", ""));
        tree.write("layouts/" + name + ".layout-meta.xml", in_metadata_namespace("NotLayout", ""));
    }
    auto classes = read_apex_sources(tree.root(), MetadataType::ApexClass);
    ASSERT_FALSE(classes);
    EXPECT_NE(classes.error().text().find("C041.cls-meta.xml"), std::string::npos)
        << classes.error().text();
    auto layouts = read_layout_folder(tree.root());
    ASSERT_FALSE(layouts);
    EXPECT_NE(layouts.error().text().find("C041.layout-meta.xml"), std::string::npos)
        << layouts.error().text();
}

// Fields of many objects: read in object then field order, a field too large to read left out in
// its place with its reason, and a broken field of an early object reported before one of a later
// object.
TEST(ParallelReading, FieldsOfManyObjectsKeepTheirOrderAndTheirFirstFailure) {
    MetadataSourceTree tree;
    std::vector<std::string> expected;
    for (int object = 0; object < 6; ++object) {
        for (int field = 0; field < 40; ++field) {
            const std::string name = fmt::format("F{:02}__c", field);
            const std::string object_name = fmt::format("Obj{}__c", object);
            tree.write(fmt::format("objects/{}/fields/{}.field-meta.xml", object_name, name),
                       in_metadata_namespace("CustomField", "<type>Text</type>"));
            if (object == 2 && field == 30) {
                std::filesystem::resize_file(
                    tree.path(
                        fmt::format("objects/{}/fields/{}.field-meta.xml", object_name, name)),
                    kMetadataFileLimit + 1);
                continue;
            }
            expected.push_back(object_name + "." + name);
        }
    }
    std::vector<UnreadableDocument> unreadable;
    auto fields = read_custom_field_folders(tree.root(), &unreadable);
    ASSERT_TRUE(fields) << fields.error().text();
    std::vector<std::string> read;
    for (const CustomFieldDefinition& field : *fields) {
        read.push_back(field.object_name + "." + field.field_name);
    }
    EXPECT_EQ(read, expected);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].name, "Obj2__c.F30__c");

    tree.write("objects/Obj5__c/fields/F10__c.field-meta.xml",
               in_metadata_namespace("CustomField", "<required>maybe</required>"));
    tree.write("objects/Obj1__c/fields/F39__c.field-meta.xml",
               in_metadata_namespace("CustomField", "<length>x</length>"));
    auto broken = read_custom_field_folders(tree.root(), nullptr);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().text().find("Obj1__c"), std::string::npos) << broken.error().text();
    EXPECT_NE(broken.error().text().find("invalid length"), std::string::npos)
        << broken.error().text();
}

} // namespace
} // namespace wrenfold
