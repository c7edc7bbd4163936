/*
 * Builds throwaway project trees with MetadataSourceTree and runs read_custom_field_folders over
 * them. The tests check which entries count as field documents, the order of the results, the
 * parsed values of one full document, and the exact error texts for bad documents. They also check
 * how unreadable files, FIFOs, links and files over the size limit are handled.
 * read_field_tracking_flags is tested on document strings directly.
 */
#include "metadata/field_reader.h"

#include "metadata/source_files.h"

#include "support/metadata_source_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wrenfold {
namespace {

using testing::MetadataSourceTree;

// Wraps a body in a declared, namespaced CustomField root with surrounding newlines, the way
// retrieved files look.
std::string field_doc(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(body) + "\n</CustomField>\n";
}

// Keys results as "Object.Field" so order and membership can be compared in one expectation.
std::vector<std::string>
field_reader_names_of(const std::vector<CustomFieldDefinition>& definitions) {
    std::vector<std::string> names;
    for (const auto& d : definitions)
        names.push_back(d.object_name + "." + d.field_name);
    return names;
}

TEST(CustomFieldReader, ReadsEveryFieldInByteOrderWithoutFollowingLinks) {
    MetadataSourceTree tree;
    tree.write("objects/b/fields/Z__c.field-meta.xml", field_doc("<type>Text</type>"));
    tree.write("objects/b/fields/A__c.field-meta.xml", field_doc(""));
    // Exercises trimming, signs, duplicates and scope. The first type wins, and the label inside
    // valueSet is not a direct child, so the field label comes from the top-level one.
    tree.write("objects/A/fields/Region__c.field-meta.xml",
               field_doc("<fullName>Region__c</fullName>\n<type>Picklist</type>"
                         "<label>Region</label><length> 80 </length>"
                         "<precision>+18</precision><scale>-2</scale>"
                         "<required>\n true\n</required><formula>A &amp;&amp; B</formula>"
                         "<defaultValue></defaultValue><referenceTo>Account</referenceTo>"
                         "<type>Second</type>"
                         "<valueSet><label>not the field label</label></valueSet>"));
    // Named only by the suffix, so it is read with an empty field name and appears as "A.".
    tree.write("objects/A/fields/.field-meta.xml", field_doc(""));
    // Wrong case, so it is not a field document.
    tree.write("objects/A/fields/Upper__c.FIELD-META.XML", field_doc(""));
    tree.write("objects/A/fields/notes.txt", "x");
    // A folder named like a field file survives the name filter but is dropped at read time.
    tree.folder("objects/A/fields/Folder__c.field-meta.xml");
    // The link to Region__c is dropped, so Region__c appears only once.
    tree.link("objects/A/fields/Linked__c.field-meta.xml", "Region__c.field-meta.xml");
    tree.folder("objects/NoFields");
    // Neither the linked object folder nor C's linked fields folder is followed, so A's fields are
    // not read twice.
    tree.link("objects/LinkedObject", "A");
    tree.folder("objects/C");
    tree.link("objects/C/fields", "../A/fields");
    tree.write("objects/file.txt", "not a folder");

    auto result = read_custom_field_folders(tree.root());
    ASSERT_TRUE(result) << result.error().text();
    // "A." and "A.Region__c" come before the "b" fields because upper case sorts before lower case
    // in byte order.
    EXPECT_EQ(field_reader_names_of(*result),
              (std::vector<std::string>{"A.", "A.Region__c", "b.A__c", "b.Z__c"}));
    const auto& region = (*result)[1];
    EXPECT_EQ(region.path, tree.path("objects/A/fields/Region__c.field-meta.xml"));
    EXPECT_TRUE(region.text.starts_with("<?xml version"));
    EXPECT_EQ(region.type, "Picklist");
    EXPECT_EQ(region.label, "Region");
    EXPECT_EQ(region.length, 80);
    EXPECT_EQ(region.precision, 18);
    EXPECT_EQ(region.scale, -2);
    EXPECT_TRUE(region.required);
    EXPECT_EQ(region.formula, "A && B");
    // An empty element is present with empty text, unlike an absent one, which stays nullopt.
    EXPECT_EQ(region.default_value, "");
    EXPECT_EQ(region.reference_to, "Account");
    const auto& empty = (*result)[2];
    EXPECT_EQ(empty.type, std::nullopt);
    EXPECT_EQ(empty.length, std::nullopt);
    EXPECT_FALSE(empty.required);
}

TEST(CustomFieldReader, MissingOrLinkedObjectsFolderGivesNothing) {
    MetadataSourceTree none;
    // With no objects entry the call succeeds with an empty list.
    EXPECT_TRUE(read_custom_field_folders(none.root())->empty());
    MetadataSourceTree file;
    file.write("objects", "x");
    EXPECT_TRUE(read_custom_field_folders(file.root())->empty());
    MetadataSourceTree linked;
    linked.write("real/A/fields/F__c.field-meta.xml", field_doc(""));
    // A link named objects is not followed, even when it points at a valid tree.
    linked.link("objects", "real");
    EXPECT_TRUE(read_custom_field_folders(linked.root())->empty());
}

TEST(CustomFieldReader, RefusesBadDocumentsWithExactTexts) {
    struct Case {
        std::string document;
        std::string detail;
    };
    // Each row holds a document and the detail after the "Invalid custom field metadata in <path>:
    // " prefix. Index 61 in the UTF-8 rows is the length of the opening tag, where the bad bytes
    // start.
    const Case cases[] = {
        {field_doc("<length/>"), "invalid length: cannot parse integer from empty string"},
        {field_doc("<length>2147483648</length>"),
         "invalid length: number too large to fit in target type"},
        {field_doc("<scale>-2147483649</scale>"),
         "invalid scale: number too small to fit in target type"},
        {field_doc("<precision>1 2</precision>"),
         "invalid precision: invalid digit found in string"},
        {field_doc("<precision>-</precision>"), "invalid precision: invalid digit found in string"},
        {field_doc("<length>99999999999x</length>"),
         "invalid length: number too large to fit in target type"},
        {field_doc("<length>1.5</length>"), "invalid length: invalid digit found in string"},
        {field_doc("<required>True</required>"), "invalid required flag: True"},
        {"<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "root element must be CustomField"},
        {"<CustomField><type>Text</type></CustomField>", "root element must be CustomField"},
        {"<!DOCTYPE x>" + field_doc(""), "doctype is not allowed"},
        {field_doc("<label>&bogus;</label>"), "unknown entity: bogus"},
        {"<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">\xff</CustomField>",
         "metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 61"},
        {"<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">\xe2\x82",
         "metadata is not valid UTF-8: incomplete utf-8 byte sequence from index 61"},
    };
    // A fresh tree for each row, with a valid sibling, so the error must come from Bad__c and from
    // no other row's file.
    for (const auto& c : cases) {
        MetadataSourceTree tree;
        tree.write("objects/A/fields/Good__c.field-meta.xml", field_doc(""));
        const auto bad = tree.write("objects/A/fields/Bad__c.field-meta.xml", c.document);
        auto result = read_custom_field_folders(tree.root());
        ASSERT_FALSE(result) << c.document;
        EXPECT_EQ(result.error().kind, FieldReadError::Kind::Invalid);
        EXPECT_EQ(format_field_read_error(result.error()),
                  "Invalid custom field metadata in " + bad.string() + ": " + c.detail);
    }
}

TEST(CustomFieldReader, UnreadableFilesAndFifosFailOrAreSkippedWithoutWaiting) {
    MetadataSourceTree tree;
    const auto file = tree.write("objects/A/fields/Secret__c.field-meta.xml", field_doc(""));
    // A FIFO planted where a field document should be is passed over, never opened.
    const auto fifo = tree.path("objects/A/fields/Pipe__c.field-meta.xml");
    // Made with the shell's mkfifo. Opening it for reading would block, so the test only finishes
    // if the reader passes it over.
    ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
    auto with_fifo = read_custom_field_folders(tree.root());
    ASSERT_TRUE(with_fifo);
    EXPECT_EQ(field_reader_names_of(*with_fifo), (std::vector<std::string>{"A.Secret__c"}));

    // Whatever the rights, a folder or a link is never read as a document.
    const auto folder =
        read_text_file(tree.path("objects"), "Could not read custom field metadata");
    // Trying to read a folder fails with the message alone.
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "Could not read custom field metadata");
    tree.link("elsewhere", file);
    // Read through the link, the same file is still refused.
    EXPECT_FALSE(read_text_file(tree.path("elsewhere"), "m"));

    // With every right removed, the read fails with an I/O error that carries its cause, unless
    // the process can read any file.
    std::filesystem::permissions(file, std::filesystem::perms::none);
    auto result = read_custom_field_folders(tree.root());
    if (result) {
        GTEST_SKIP() << "running with rights that read any file";
    }
    EXPECT_EQ(result.error().kind, FieldReadError::Kind::Io);
    EXPECT_EQ(result.error().text(), "Could not read custom field metadata");
    EXPECT_TRUE(result.error().cause);
}

// A retrieved project may hold a file of a gigabyte: it is refused by its size, never read whole.
TEST(CustomFieldReader, AFileLargerThanTheLimitIsNotRead) {
    MetadataSourceTree tree;
    const auto file = tree.write("objects/Account/fields/Big__c.field-meta.xml", "");
    // One byte over the 67,108,864-byte limit; resize_file makes the file large without writing
    // data.
    std::filesystem::resize_file(file, kMetadataFileLimit + 1);
    const std::string too_large = "Could not read custom field metadata: the file "
                                  "objects/Account/fields/Big__c.field-meta.xml is larger than "
                                  "67108864 bytes and was not read";
    const auto read = read_custom_field_folders(tree.root());
    ASSERT_FALSE(read);
    // The project's own path, not the temporary folder it lies in.
    EXPECT_EQ(read.error().text(), too_large);
    EXPECT_TRUE(is_too_large_file_error(read.error()));
    // A caller that can leave one field uncompared gets the others.
    tree.write("objects/Account/fields/Small__c.field-meta.xml", field_doc(""));
    std::vector<UnreadableDocument> unreadable;
    const auto rest = read_custom_field_folders(tree.root(), &unreadable);
    ASSERT_TRUE(rest) << rest.error().text();
    EXPECT_EQ(field_reader_names_of(*rest), (std::vector<std::string>{"Account.Small__c"}));
    EXPECT_EQ(unreadable, (std::vector<UnreadableDocument>{{"Account.Big__c", too_large}}));
    // Without a base folder, the message names only the file.
    EXPECT_EQ(read_text_file(file, "m").error().text(),
              "m: the file Big__c.field-meta.xml is larger than 67108864 bytes and was not read");
    // Shrinking to zero first discards the old size; the file is then regrown to exactly the
    // limit, which is still read whole.
    std::filesystem::resize_file(file, 0);
    std::filesystem::resize_file(file, kMetadataFileLimit);
    const auto at_limit = read_text_file(file, "m");
    ASSERT_TRUE(at_limit) << at_limit.error().text();
    EXPECT_EQ(at_limit->size(), kMetadataFileLimit);
}

// Values are trimmed before comparison, so " true " counts. The comparison is case-sensitive, and
// an unreadable document gives both flags false.
TEST(CustomFieldReader, TrackingFlags) {
    EXPECT_EQ(read_field_tracking_flags(field_doc("<trackHistory> true </trackHistory>"
                                                  "<trackFeedHistory>false</trackFeedHistory>"),
                                        "f"),
              (FieldTrackingFlags{true, false}));
    EXPECT_EQ(read_field_tracking_flags(field_doc("<trackHistory>TRUE</trackHistory>"
                                                  "<trackFeedHistory>true</trackFeedHistory>"),
                                        "f"),
              (FieldTrackingFlags{false, true}));
    EXPECT_EQ(read_field_tracking_flags("<!DOCTYPE x>" + field_doc("<trackHistory>true"
                                                                   "</trackHistory>"),
                                        "f"),
              (FieldTrackingFlags{false, false}));
}

} // namespace
} // namespace wrenfold
