/*
 * Tests read_flow_folder on temporary source trees from MetadataSourceTree. The cases cover which
 * entries become flows and in what order, how the compared properties are read and trimmed, and
 * what happens with a bad document or a flows entry that is not a folder.
 */
#include "metadata/flow_reader.h"

#include "support/metadata_source_tree.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

std::string flow_doc(std::string_view body) {
    return "<Flow xmlns=\"http://soap.sforce.com/2006/04/metadata\">" + std::string(body) +
           "</Flow>";
}

TEST(FlowReader, KeepsFlowFilesInNameOrder) {
    MetadataSourceTree tree;
    // Of these, only the three without "__" survive, sorted by bytes so "Alpha" and "Beta" come
    // before "alpha".
    for (auto name : {"Beta", "alpha", "Alpha", "acme__Onboarding"}) {
        tree.write("flows/" + std::string(name) + ".flow-meta.xml", flow_doc("<label>L</label>"));
    }
    // Each of the following must be passed over: an empty flow name, the suffix in another case,
    // the wrong suffix, a folder and a link.
    tree.write("flows/.flow-meta.xml", flow_doc(""));
    tree.write("flows/Upper.FLOW-META.XML", flow_doc(""));
    tree.write("flows/Old.flow", flow_doc(""));
    tree.folder("flows/Folder.flow-meta.xml");
    tree.link("flows/Linked.flow-meta.xml", "Beta.flow-meta.xml");
    // A namespaced flow is never opened, so even a broken one does no harm.
    tree.write("flows/acme__Broken.flow-meta.xml", "<Flow>");
    auto flows = read_flow_folder(tree.root());
    ASSERT_TRUE(flows) << flows.error().text();
    std::vector<std::string> names;
    for (const auto& flow : *flows)
        names.push_back(flow.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "alpha"}));
}

TEST(FlowReader, CollectsTheFourProperties) {
    MetadataSourceTree tree;
    // Status is wrapped in spaces and CR LF to show trimming. No fourth property is present, so it
    // comes back absent after label, status and apiVersion.
    tree.write("flows/F.flow-meta.xml",
               flow_doc("<status>\n   Active\r\n  </status><label>F</label>"
                        "<apiVersion>65.0</apiVersion>"));
    auto flows = read_flow_folder(tree.root());
    ASSERT_TRUE(flows);
    ASSERT_EQ(flows->size(), 1u);
    EXPECT_EQ((*flows)[0].properties,
              (std::vector<PropertyValue>{PropertyValue::text("F"), PropertyValue::text("Active"),
                                          PropertyValue::text("65.0"), PropertyValue::absent()}));
}

TEST(FlowReader, FailuresAndMissingFolders) {
    MetadataSourceTree tree;
    // The root lacks the metadata namespace, so parsing fails, and the message carries the shared
    // invalid-document wording with the file path.
    const auto bad = tree.write("flows/F.flow-meta.xml", "<Flow><label>x</label></Flow>");
    auto result = read_flow_folder(tree.root());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "Invalid custom field metadata in " + bad.string() + ": root element must be Flow");

    MetadataSourceTree file;
    // A plain file named flows and a link named flows to a real folder both give an empty list,
    // not an error.
    file.write("flows", "x");
    EXPECT_TRUE(read_flow_folder(file.root())->empty());
    MetadataSourceTree linked;
    linked.write("real/F.flow-meta.xml", flow_doc(""));
    linked.link("flows", "real");
    EXPECT_TRUE(read_flow_folder(linked.root())->empty());
}

} // namespace
} // namespace wrenfold
