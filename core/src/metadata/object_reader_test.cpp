/*
 * Builds small source trees on disk and checks which object folders become documents for each
 * object kind, and in what order. It also checks how compared property values come out, that one
 * bad definition fails the whole reading, and that a missing or linked objects folder gives
 * nothing while a type that is not an object type aborts.
 */
#include "metadata/object_reader.h"

#include "support/metadata_source_tree.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

// Wraps the body in a CustomObject root in the metadata namespace, so the reader's root element
// check passes.
std::string object_doc(std::string_view body) {
    return "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\">" + std::string(body) +
           "</CustomObject>";
}

// Writes the definition at objects/{name}/{name}.object-meta.xml, the path the reader looks for.
void write_object(const MetadataSourceTree& tree, std::string_view name, std::string_view body) {
    tree.write("objects/" + std::string(name) + "/" + std::string(name) + ".object-meta.xml",
               object_doc(body));
}

std::vector<std::string> object_reader_names(const std::vector<ComponentDocument>& documents) {
    std::vector<std::string> out;
    for (const auto& d : documents)
        out.push_back(d.name);
    return out;
}

TEST(ObjectReader, ReadsOnlyObjectsOfTheRequestedKindInByteOrder) {
    MetadataSourceTree tree;
    // The names mix plain and namespaced objects, metadata types and events, so each kind's
    // reading must pick out only its own.
    for (auto name : {"apple__c", "Zeta__c", "Account", "acme__Invoice__c", "acme__Setting__mdt",
                      "acme__Alert__e", "Setting__mdt", "Alert__e", "Invoice__c"}) {
        write_object(tree, name, "<label>" + std::string(name) + "</label>");
    }
    // The entries from here on must all be skipped: a folder with no definition, a definition that
    // is a folder, a linked folder, a linked definition, and a plain file.
    tree.folder("objects/NoDocument__c");
    tree.folder("objects/FolderDocument__c/FolderDocument__c.object-meta.xml");
    tree.link("objects/Linked__c", "Zeta__c");
    tree.folder("objects/LinkedDocument__c");
    tree.link("objects/LinkedDocument__c/LinkedDocument__c.object-meta.xml",
              "../Zeta__c/Zeta__c.object-meta.xml");
    tree.write("objects/Plain.txt", "file");

    // Uppercase bytes sort before lowercase ones, so apple__c comes last; Account appears only for
    // CustomObject.
    const std::pair<MetadataType, std::vector<std::string>> cases[] = {
        {MetadataType::CustomObject, {"Account", "Invoice__c", "Zeta__c", "apple__c"}},
        {MetadataType::CustomMetadataType, {"Setting__mdt"}},
        {MetadataType::PlatformEvent, {"Alert__e"}},
    };
    for (const auto& [type, expected] : cases) {
        auto documents = read_custom_object_documents(type, tree.root());
        ASSERT_TRUE(documents) << documents.error().text();
        EXPECT_EQ(object_reader_names(*documents), expected) << type.id();
    }
}

TEST(ObjectReader, PropertiesAbsentEmptyAndCollected) {
    MetadataSourceTree tree;
    // The padded label is trimmed, the empty description becomes empty text rather than absent,
    // and fullName is ignored.
    write_object(tree, "Setting__mdt",
                 "<label> Setting </label><description/><fullName>x</fullName>");
    auto documents = read_custom_object_documents(MetadataType::CustomMetadataType, tree.root());
    ASSERT_TRUE(documents);
    ASSERT_EQ(documents->size(), 1u);
    const auto& properties = (*documents)[0].properties;
    ASSERT_EQ(properties.size(), 4u); // label, pluralLabel, description, visibility
    EXPECT_EQ(properties[0], PropertyValue::text("Setting"));
    EXPECT_TRUE(properties[1].is_absent());
    EXPECT_EQ(properties[2], PropertyValue::text(""));
    EXPECT_TRUE(properties[3].is_absent());
}

TEST(ObjectReader, FailuresEndTheWholeReading) {
    struct Case {
        std::string document;
        std::string detail;
    };
    // In the UTF-8 case the lone lead byte follows the 62-byte root start tag, hence index 62.
    const Case cases[] = {
        {"<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "root element must be CustomObject"},
        {"<!DOCTYPE x>" + object_doc(""), "doctype is not allowed"},
        {object_doc("<label>&x;</label>"), "unknown entity: x"},
        {object_doc("\xc3"), "metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from "
                             "index 62"},
    };
    for (const auto& c : cases) {
        MetadataSourceTree tree;
        // A__c is valid, so the failure comes from B__c alone and still discards A__c's document.
        write_object(tree, "A__c", "");
        const auto bad = tree.write("objects/B__c/B__c.object-meta.xml", c.document);
        auto result = read_custom_object_documents(MetadataType::CustomObject, tree.root());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(),
                  "Invalid custom field metadata in " + bad.string() + ": " + c.detail);
    }
}

TEST(ObjectReader, MissingOrLinkedObjectsFolderGivesNothing) {
    MetadataSourceTree tree;
    EXPECT_TRUE(read_custom_object_documents(MetadataType::CustomObject, tree.root())->empty());
    write_object(tree, "A__c", "");
    // The objects folder becomes a link to "real", which the reader must not follow.
    std::filesystem::rename(tree.path("objects"), tree.path("real"));
    tree.link("objects", "real");
    EXPECT_TRUE(read_custom_object_documents(MetadataType::CustomObject, tree.root())->empty());
    // Flow is not an object-folder type, so the invariant check aborts.
    EXPECT_THROW((void)read_custom_object_documents(MetadataType::Flow, tree.root()), Abort);
}

} // namespace
} // namespace wrenfold
