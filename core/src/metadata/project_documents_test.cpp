/*
 * Checks the readers of project metadata documents against small scratch source trees. Single-file
 * types give one document per suffixed file in the type folder. Container types give one document
 * per child element of every file in the folder. Object-child types are scanned under each
 * object's sub-folder. Each test writes valid, misnamed, linked or invalid files, calls
 * read_project_documents_of_type or list_project_components, and compares the returned names,
 * order, paths, text and error messages. The helpers wrap a body in a namespaced root element and
 * pull names out of result lists.
 */
#include "metadata/project_documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/git_repository.h"
#include "support/metadata_source_tree.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

// Builds a whole metadata file: an XML declaration, then the root element in the metadata
// namespace holding `body`, then a final newline. For example, metadata("Flow") gives an empty
// Flow element. Document text is compared byte for byte against this output.
std::string metadata(std::string_view root, std::string_view body = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(root) +
           " xmlns=\"http://soap.sforce.com/2006/04/metadata\">" + std::string(body) + "</" +
           std::string(root) + ">\n";
}

// Keeps the result order, so an EXPECT_EQ on the returned vector checks sorting as well as
// membership.
std::vector<std::string> project_documents_names(const std::vector<ComponentDocument>& documents) {
    std::vector<std::string> out;
    for (const auto& document : documents) {
        out.push_back(document.name);
    }
    return out;
}

// Unwraps the generic-type lookup by API name so that each test can name its type in one call.
MetadataType project_documents_generic(std::string_view name) {
    return *find_generic_type(name);
}

// Only two files survive. The rest are skipped: the namespaced pkg__X, the empty name before the
// suffix, the Flow file, the name holding a raw byte, the folder named like a file, and the
// symlink to a kept file.
TEST(SingleFileDocuments, KeepsNamedFilesOfTheSuffixInNameOrder) {
    MetadataSourceTree tree;
    const MetadataType approval = project_documents_generic("ApprovalProcess");
    tree.write("approvalProcesses/Case.Approve.approvalProcess-meta.xml",
               metadata("ApprovalProcess", "<active>true</active>"));
    tree.write("approvalProcesses/Account.Review.approvalProcess-meta.xml",
               metadata("ApprovalProcess"));
    tree.write("approvalProcesses/pkg__X.approvalProcess-meta.xml", metadata("ApprovalProcess"));
    tree.write("approvalProcesses/.approvalProcess-meta.xml", metadata("ApprovalProcess"));
    tree.write("approvalProcesses/Other.flow-meta.xml", metadata("Flow"));
    tree.write("approvalProcesses/Bad\xff.approvalProcess-meta.xml", metadata("ApprovalProcess"));
    tree.folder("approvalProcesses/sub.approvalProcess-meta.xml");
    tree.link("approvalProcesses/Linked.approvalProcess-meta.xml",
              "Case.Approve.approvalProcess-meta.xml");
    // The generic reader picks the single-file layout from the type's descriptor.
    auto documents = read_project_documents_of_type(approval, tree.root());
    ASSERT_TRUE(documents) << documents.error().text();
    // Sorted by name, so "Account.Review" comes before "Case.Approve" even though Case was written
    // first.
    EXPECT_EQ(project_documents_names(*documents),
              (std::vector<std::string>{"Account.Review", "Case.Approve"}));
    // Index 1 is Case.Approve because sorting put Account.Review at index 0.
    const ComponentDocument& first = (*documents)[1];
    EXPECT_EQ(first.metadata_type, approval);
    EXPECT_EQ(first.path, tree.path("approvalProcesses/Case.Approve.approvalProcess-meta.xml"));
    // The document text is the file content unchanged, declaration and trailing newline included.
    EXPECT_EQ(first.text, metadata("ApprovalProcess", "<active>true</active>"));
    // A single-file document read this way carries no parsed properties.
    EXPECT_TRUE(first.properties.empty());
}

// Record document types, unlike ApprovalProcess above, keep "ns__" names, and their root sits in
// the type's own namespace rather than the metadata one.
TEST(SingleFileDocuments, RecordDocumentsKeepNamespacedNamesAndTheirOwnNamespace) {
    MetadataSourceTree tree;
    const std::string bundle =
        "<ProductBundle xmlns=\"urn:tarnwick:revenue-cloud:product-bundle\"/>";
    tree.write("productBundles/ns__Gold.productBundle-meta.xml", bundle);
    tree.write("productBundles/Silver.productBundle-meta.xml", bundle);
    auto bundles = read_project_documents_of_type(MetadataType::ProductBundle, tree.root());
    ASSERT_TRUE(bundles) << bundles.error().text();
    // Byte order puts uppercase before lowercase, so "Silver" ('S') sorts ahead of "ns__Gold"
    // ('n').
    EXPECT_EQ(project_documents_names(*bundles), (std::vector<std::string>{"Silver", "ns__Gold"}));

    // A file name made to hold a record's name reads back as that name.
    tree.write("productBundles/Monitor 27%22%2FStand.productBundle-meta.xml", bundle);
    bundles = read_project_documents_of_type(MetadataType::ProductBundle, tree.root());
    ASSERT_TRUE(bundles) << bundles.error().text();
    // The percent escapes in the file name are undone: "%22" becomes a double quote and "%2F" a
    // slash. "Monitor 27\"/Stand" then sorts first, because 'M' < 'S'.
    EXPECT_EQ(project_documents_names(*bundles),
              (std::vector<std::string>{"Monitor 27\"/Stand", "Silver", "ns__Gold"}));
    // Removed so that the next read meets only the wrong-root file beside the two good ones.
    std::filesystem::remove(
        tree.path("productBundles/Monitor 27%22%2FStand.productBundle-meta.xml"));

    // The root has the right local name but the metadata namespace, and the reader rejects it. One
    // bad file makes the whole read fail instead of skipping the file.
    tree.write("productBundles/Wrong.productBundle-meta.xml", metadata("ProductBundle"));
    auto wrong = read_project_documents_of_type(MetadataType::ProductBundle, tree.root());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().detail, "root element must be ProductBundle");
}

// A missing type folder, or one that is a link, reads as an empty result and not as an error.
TEST(SingleFileDocuments, MissingOrLinkedFoldersHoldNothingAndFailuresEndTheRead) {
    MetadataSourceTree tree;
    const MetadataType approval = project_documents_generic("ApprovalProcess");
    // The `->empty()` also needs the result to be a success, since it dereferences the expected
    // value.
    EXPECT_TRUE(read_project_documents_of_type(approval, tree.root())->empty());
    tree.write("real/A.approvalProcess-meta.xml", metadata("ApprovalProcess"));
    // The type folder now links to a real folder that holds a valid file, yet nothing is read
    // through the link.
    tree.link("approvalProcesses", "real");
    EXPECT_TRUE(read_project_documents_of_type(approval, tree.root())->empty());

    // A separate tree, so the bad file here leaves the empty-tree checks above undisturbed.
    MetadataSourceTree broken;
    broken.write("approvalProcesses/A.approvalProcess-meta.xml", metadata("ApprovalProcess"));
    const auto bad = broken.write("approvalProcesses/B.approvalProcess-meta.xml",
                                  "<!DOCTYPE x>" + metadata("ApprovalProcess"));
    auto failed = read_project_documents_of_type(approval, broken.root());
    ASSERT_FALSE(failed);
    // The error text carries the full path of the failing file, which write returned.
    EXPECT_EQ(failed.error().text(),
              "Invalid custom field metadata in " + bad.string() + ": doctype is not allowed");

    // The layout-specific readers refuse types of the other layout. CustomLabel is a container
    // type and ApprovalProcess is a single-file type.
    auto refused =
        read_single_file_documents(project_documents_generic("CustomLabel"), tree.root());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "metadata type CustomLabel is not a single-XML-file type");
    auto refused_container = read_container_child_documents(approval, tree.root());
    ASSERT_FALSE(refused_container);
    EXPECT_EQ(refused_container.error().text(),
              "metadata type ApprovalProcess is not a container-document type");
}

// Each labels element becomes one document named by its fullName. The "other" element (Skip) is
// ignored, as is the namespaced ns__Packaged label.
TEST(ContainerChildDocuments, EachChildOfTheTypesElementIsADocument) {
    MetadataSourceTree tree;
    tree.write("labels/CustomLabels.labels-meta.xml",
               metadata("CustomLabels",
                        "\n    <labels><fullName>Zeta</fullName><value>z</value>"
                        "</labels>\n    <labels><fullName>Alpha</fullName>"
                        "</labels>\n    <labels><fullName>ns__Packaged</fullName>"
                        "</labels>\n    <other><fullName>Skip</fullName></other>\n"));
    // Every labels file is a part of the one container, whatever its name, "." included.
    tree.write("labels/Other.labels-meta.xml",
               metadata("CustomLabels", "<labels><fullName>Elsewhere</fullName></labels>"));
    tree.write("labels/Odd.Name.labels-meta.xml",
               metadata("CustomLabels", "<labels><fullName>Dotted</fullName></labels>"));
    // The CustomLabel type is read from the labels folder of its CustomLabels container.
    auto labels =
        read_project_documents_of_type(project_documents_generic("CustomLabel"), tree.root());
    ASSERT_TRUE(labels) << labels.error().text();
    // Names from all three files are merged and sorted into one list, whatever file each came
    // from.
    EXPECT_EQ(project_documents_names(*labels),
              (std::vector<std::string>{"Alpha", "Dotted", "Elsewhere", "Zeta"}));
    // The text of a child document is rebuilt: the declaration and the namespaced container root
    // around only that child, with the whitespace before it kept. Index 3 is Zeta.
    EXPECT_EQ((*labels)[3].text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomLabels "
              "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    <labels><fullName>Zeta"
              "</fullName><value>z</value></labels>\n</CustomLabels>\n");
    // Each child document keeps the path of the file that holds it.
    EXPECT_EQ((*labels)[3].path, tree.path("labels/CustomLabels.labels-meta.xml"));
    EXPECT_EQ((*labels)[2].path, tree.path("labels/Other.labels-meta.xml"));
    EXPECT_EQ((*labels)[1].path, tree.path("labels/Odd.Name.labels-meta.xml"));

    // A label kept in two files is read once, from the first file in path order.
    tree.write("labels/App.labels-meta.xml",
               metadata("CustomLabels", "<labels><fullName>Zeta</fullName><value>app</value>"
                                        "</labels>"));
    auto twice =
        read_project_documents_of_type(project_documents_generic("CustomLabel"), tree.root());
    ASSERT_TRUE(twice) << twice.error().text();
    EXPECT_EQ(project_documents_names(*twice),
              (std::vector<std::string>{"Alpha", "Dotted", "Elsewhere", "Zeta"}));
    // "App.labels-meta.xml" sorts before "CustomLabels.labels-meta.xml" ('A' < 'C'), so Zeta is
    // now taken from App and its value is "app".
    EXPECT_EQ((*twice)[3].path, tree.path("labels/App.labels-meta.xml"));
    EXPECT_NE((*twice)[3].text.find("<value>app</value>"), std::string::npos);

    // Assignment rules are named "{file stem}.{child fullName}". The Case file yields
    // Case.Standard and Case.Alt, while the namespaced pkg__Lead stem and the dotted Lead.Extra
    // stem are skipped.
    tree.write("assignmentRules/Case.assignmentRules-meta.xml",
               metadata("AssignmentRules", "<assignmentRule><fullName>Standard</fullName>"
                                           "</assignmentRule><assignmentRule><fullName>Alt"
                                           "</fullName></assignmentRule>"));
    tree.write(
        "assignmentRules/pkg__Lead.assignmentRules-meta.xml",
        metadata("AssignmentRules", "<assignmentRule><fullName>X</fullName></assignmentRule>"));
    tree.write(
        "assignmentRules/Lead.Extra.assignmentRules-meta.xml",
        metadata("AssignmentRules", "<assignmentRule><fullName>Y</fullName></assignmentRule>"));
    auto rules =
        read_project_documents_of_type(project_documents_generic("AssignmentRule"), tree.root());
    ASSERT_TRUE(rules) << rules.error().text();
    // "Case.Alt" sorts before "Case.Standard", the reverse of their order in the file.
    EXPECT_EQ(project_documents_names(*rules),
              (std::vector<std::string>{"Case.Alt", "Case.Standard"}));

    // A labels file of another root is a document of another kind, passed over; one that does
    // not read as labels at all ends the read.
    tree.write("labels/CustomLabels.labels-meta.xml", metadata("AssignmentRules"));
    // A file with a Notes root, after leading bytes, is also passed over as another kind and does
    // not fail the read.
    tree.write("labels/Draft.labels-meta.xml", "\xEF\xBB\xBF<Notes/>");
    auto other_root =
        read_project_documents_of_type(project_documents_generic("CustomLabel"), tree.root());
    ASSERT_TRUE(other_root) << other_root.error().text();
    // Zeta is still found, now only in App, so its document still comes from that file.
    EXPECT_EQ(project_documents_names(*other_root),
              (std::vector<std::string>{"Dotted", "Elsewhere", "Zeta"}));
    // Unlike a wrong root, a DOCTYPE fails the whole container read, and the error names that
    // file.
    const auto broken =
        tree.write("labels/Broken.labels-meta.xml", "<!DOCTYPE x>" + metadata("CustomLabels"));
    auto failed =
        read_project_documents_of_type(project_documents_generic("CustomLabel"), tree.root());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "Invalid custom field metadata in " + broken.string() + ": doctype is not allowed");
}

namespace fs = std::filesystem;
using git::testing::write_file;

// Both types are resolved once, when the test binary starts.
const MetadataType kProjectRecordType = *metadata_type_from_api_type_name("RecordType");
const MetadataType kSfdxProjectListView = *metadata_type_from_api_type_name("ListView");

// A minimal RecordType document. Its fullName need not match the file name; several files below
// give it other text.
std::string record_type(std::string_view name) {
    return "<RecordType xmlns=\"http://soap.sforce.com/2006/04/metadata\"><fullName>" +
           std::string(name) + "</fullName></RecordType>";
}

// The name is "{object}.{member}", built from the object folder and the file name. Dotted members,
// empty names, namespaced members, other suffixes, dotted object folders, other child types and
// any link (object folder, child folder or file) are left out.
TEST(ListProjectComponents, ScansObjectSubFoldersSortedWithoutLinksOrNamespaces) {
    platform::ScratchFolder folder;
    const fs::path source = folder / "main/default";
    const fs::path objects = source / "objects";
    // Writes each file under objects/, creating its folders.
    const auto put = [&](const std::string& relative, std::string_view content) {
        write_file(objects / relative, content);
    };
    put("Zed__c/recordTypes/B.recordType-meta.xml", record_type("B"));
    put("Account/recordTypes/Business.recordType-meta.xml", record_type("Business"));
    put("Account/recordTypes/Agency.recordType-meta.xml", record_type("Agency"));
    put("Account/recordTypes/a.b.recordType-meta.xml", record_type("dotted member"));
    put("Account/recordTypes/.recordType-meta.xml", record_type("no name"));
    put("Account/recordTypes/ns__Packaged.recordType-meta.xml", record_type("namespaced"));
    put("Account/recordTypes/Backup.recordType-meta.xml.bak", "x");
    put("Acc.x/recordTypes/C.recordType-meta.xml", record_type("dotted object"));
    put("Account/listViews/All.listView-meta.xml",
        "<ListView xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>");
    put("Outside/recordTypes/Real.recordType-meta.xml", record_type("outside"));
    fs::create_directories(folder / "elsewhere/recordTypes");
    write_file(folder / "elsewhere/recordTypes/L.recordType-meta.xml", record_type("linked"));
    // The object folder Linked is a directory link, so its record type must not appear.
    fs::create_directory_symlink(folder / "elsewhere", objects / "Linked");
    fs::create_directories(objects / "Sub");
    // Here only the recordTypes folder inside a real object folder is a link.
    fs::create_directory_symlink(folder / "elsewhere/recordTypes", objects / "Sub/recordTypes");
    // A file link inside a real folder, pointing to a file that is itself read as Outside.Real.
    fs::create_symlink(objects / "Outside/recordTypes/Real.recordType-meta.xml",
                       objects / "Account/recordTypes/Link.recordType-meta.xml");

    auto documents = list_project_components(kProjectRecordType, source);
    ASSERT_TRUE(documents) << documents.error().text();
    std::vector<std::string> names;
    for (const auto& document : *documents) {
        names.push_back(document.name);
        EXPECT_EQ(document.metadata_type, kProjectRecordType);
    }
    // Sorted as whole names: "Account" < "Outside" < "Zed__c", then Agency before Business within
    // Account.
    EXPECT_EQ(names, (std::vector<std::string>{"Account.Agency", "Account.Business", "Outside.Real",
                                               "Zed__c.B"}));
    EXPECT_EQ(documents->at(0).path, objects / "Account/recordTypes/Agency.recordType-meta.xml");
    // The text is the file content exactly as written.
    EXPECT_EQ(documents->at(0).text, record_type("Agency"));

    // A business process is named in free text: "." in the member is kept, the name is all of
    // the text before the suffix.
    const auto business_process = [](std::string_view name) {
        return "<BusinessProcess xmlns=\"http://soap.sforce.com/2006/04/metadata\"><fullName>" +
               std::string(name) + "</fullName></BusinessProcess>";
    };
    put("Opportunity/businessProcesses/Std. Process.businessProcess-meta.xml",
        business_process("Std. Process"));
    put("Opportunity/businessProcesses/Std..businessProcess-meta.xml", business_process("Std."));
    put("Opportunity/businessProcesses/A..B.businessProcess-meta.xml", business_process("A..B"));
    auto processes =
        list_project_components(*metadata_type_from_api_type_name("BusinessProcess"), source);
    ASSERT_TRUE(processes) << processes.error().text();
    std::vector<std::string> process_names;
    for (const auto& document : *processes) {
        process_names.push_back(document.name);
    }
    // Plain byte order: "A..B" before "Std.", and "Std." before "Std. Process" because a prefix
    // sorts first.
    EXPECT_EQ(process_names, (std::vector<std::string>{"Opportunity.A..B", "Opportunity.Std.",
                                                       "Opportunity.Std. Process"}));

    // No objects folder is no failure; a type of another layout is refused.
    auto none = list_project_components(kSfdxProjectListView, folder / "nothing");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Layout is not an object-child type, so this call fails even though the source tree exists.
    auto refused = list_project_components(MetadataType::Layout, source);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, "metadata type Layout is not an object-child type");

    // One unreadable document fails the scan, naming it.
    put("Account/listViews/Bad.listView-meta.xml", "<ListView xmlns=\"urn:x\"/>");
    auto bad = list_project_components(kSfdxProjectListView, source);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().path, objects / "Account/listViews/Bad.listView-meta.xml");
    EXPECT_EQ(bad.error().detail, "root element must be ListView");
}

} // namespace
} // namespace wrenfold
