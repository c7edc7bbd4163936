/*
 * Tests read_layout_document on hand-built layout texts, read_layout_folder on a scratch project
 * folder, and is_namespaced_layout_name on a table of names. String helpers assemble sections and
 * field items; layout_reader_read parses under the fixed name Account-Main and reports a parse
 * failure with the error text while still returning an empty layout, so later size assertions fail
 * instead of crashing.
 */
#include "metadata/layout_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Same wrapper as the other tests: declaration, namespaced Layout root, body as its children.
std::string layout_reader_layout(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(body) + "</Layout>\n";
}

// An empty label writes no label child at all; `extra` lands between the label and the columns,
// which is where the tests put style and heading children.
std::string layout_reader_section(std::string_view label, std::string_view columns,
                                  std::string_view extra = "") {
    std::string text = "<layoutSections>";
    if (!label.empty()) {
        text += "<label>" + std::string(label) + "</label>";
    }
    return text + std::string(extra) + std::string(columns) + "</layoutSections>\n";
}

// The behavior child is always written, defaulting to Edit, and comes before the field child.
std::string field_item(std::string_view field, std::string_view behavior = "Edit") {
    return "<layoutItems><behavior>" + std::string(behavior) + "</behavior><field>" +
           std::string(field) + "</field></layoutItems>";
}

IndexedLayout layout_reader_read(const std::string& text) {
    auto layout =
        read_layout_document("Account-Main", text, "layouts/Account-Main.layout-meta.xml");
    EXPECT_TRUE(layout.has_value()) << layout.error().text();
    return layout.value_or(IndexedLayout{});
}

// Six sections: Information twice, Other, two unlabelled ones, and one labelled with an escaped
// ampersand, plus style, customLabel and heading children that are present on some and absent on
// others.
TEST(ReadLayoutDocument, SectionsCountOccurrencesPerLabel) {
    const IndexedLayout indexed = layout_reader_read(layout_reader_layout(
        layout_reader_section("Information", "<layoutColumns/>",
                              "<style>TwoColumnsLeftToRight</style>") +
        layout_reader_section("Other", "") +
        layout_reader_section("Information", "", "<customLabel></customLabel>") +
        layout_reader_section("", "") + layout_reader_section("", "") +
        layout_reader_section("A&amp;B", "",
                              "<detailHeading>true</detailHeading><editHeading>x</editHeading>")));
    ASSERT_EQ(indexed.name, "Account-Main");
    ASSERT_EQ(indexed.sections.size(), 6u);
    const auto& s = indexed.sections;
    EXPECT_EQ(s[0].label, "Information");
    // Occurrence counts sections with the same label: Information gets 0 and 1, Other 0, and the
    // two unlabelled sections 0 and 1.
    EXPECT_EQ(s[0].occurrence, 0u);
    EXPECT_EQ(s[1].occurrence, 0u);
    EXPECT_EQ(s[2].occurrence, 1u);
    EXPECT_EQ(s[3].label, "");
    EXPECT_EQ(s[3].occurrence, 0u);
    EXPECT_EQ(s[4].occurrence, 1u);
    // The label is read with its entity decoded, so "A&amp;B" becomes "A&B".
    EXPECT_EQ(s[5].label, "A&B");
    EXPECT_EQ(s[0].style, "TwoColumnsLeftToRight");
    EXPECT_EQ(s[1].style, std::nullopt);
    // A present but empty customLabel reads as an empty string, not as absent.
    EXPECT_EQ(s[2].custom_label, "");
    EXPECT_EQ(s[5].detail_heading, "true");
    EXPECT_EQ(s[5].edit_heading, "x");
    // A self-closed layoutColumns still gives one column, with no slots.
    EXPECT_EQ(s[0].columns.size(), 1u);
    EXPECT_TRUE(s[0].columns[0].empty());
}

// The first column holds eight layoutItems and one `other` child that takes no slot; a style child
// between the two columns is ignored; the second column holds one field item.
TEST(ReadLayoutDocument, ItemSlotsKeepTheirPositions) {
    const std::string items =
        "<layoutColumns>" + field_item("Name", "Required") +
        "<layoutItems><emptySpace>true</emptySpace></layoutItems>"
        "<layoutItems><field></field></layoutItems>"
        "<layoutItems><field>Both</field><customLink>Link</customLink></layoutItems>"
        "<layoutItems><field/><customLink>OnlyLink</customLink></layoutItems>"
        "<layoutItems><page></page><page>Second</page></layoutItems>"
        "<layoutItems><report> R </report><canvas>C</canvas></layoutItems>"
        "<layoutItems><field>NoBehavior</field></layoutItems>"
        "<other>not a column item</other>"
        "</layoutColumns><style>x</style><layoutColumns>" +
        field_item("Second") + "</layoutColumns>";
    const IndexedLayout indexed =
        layout_reader_read(layout_reader_layout(layout_reader_section("S", items)));
    ASSERT_EQ(indexed.sections.size(), 1u);
    const auto& columns = indexed.sections[0].columns;
    ASSERT_EQ(columns.size(), 2u);
    const LayoutColumn& first = columns[0];
    ASSERT_EQ(first.size(), 8u);
    const auto field_of = [](const std::optional<LayoutItem>& slot) {
        return slot ? std::get_if<LayoutFieldItem>(&*slot) : nullptr;
    };
    const auto other_of = [](const std::optional<LayoutItem>& slot) {
        return slot ? std::get_if<LayoutOtherItem>(&*slot) : nullptr;
    };
    ASSERT_NE(field_of(first[0]), nullptr);
    // A field item's source is its complete markup exactly as written.
    EXPECT_EQ(*field_of(first[0]),
              (LayoutFieldItem{"Name", "Required", field_item("Name", "Required")}));
    // An empty space and an item with an empty field and no other kind both leave empty slots.
    EXPECT_FALSE(first[1].has_value());
    EXPECT_FALSE(first[2].has_value());
    ASSERT_NE(field_of(first[3]), nullptr);
    // A field with text wins over a customLink in the same item.
    EXPECT_EQ(field_of(first[3])->field, "Both");
    // With an empty self-closed field, the customLink names the item.
    ASSERT_NE(other_of(first[4]), nullptr);
    EXPECT_EQ(other_of(first[4])->kind, LayoutItemKind::CustomLink);
    EXPECT_EQ(other_of(first[4])->name, "OnlyLink");
    EXPECT_EQ(other_of(first[4])->source,
              "<layoutItems><field/><customLink>OnlyLink</customLink></layoutItems>");
    EXPECT_FALSE(first[5].has_value()); // the first page child decides
    // Report comes first with text, so canvas is never looked at; the expected name "R" shows the
    // spaces around the report text are not kept.
    ASSERT_NE(other_of(first[6]), nullptr);
    EXPECT_EQ(other_of(first[6])->kind, LayoutItemKind::Report);
    EXPECT_EQ(other_of(first[6])->name, "R");
    EXPECT_EQ(field_of(first[7])->behavior, std::nullopt);
    EXPECT_EQ(field_of(columns[1][0])->field, "Second");

    // Compared as pointers: the search returns the item stored in the layout, here in the second
    // column.
    EXPECT_EQ(find_layout_item_by_field(indexed, "Second"), field_of(columns[1][0]));
    // Non-field items are not searched, and field names match case-sensitively, so "name" misses
    // "Name".
    EXPECT_EQ(find_layout_item_by_field(indexed, "OnlyLink"), nullptr);
    EXPECT_EQ(find_layout_item_by_field(indexed, "name"), nullptr);
}

// The first relatedLists has no name child and is dropped; the second has an empty name and is
// kept; the third puts its name after other children, repeats relatedList (only the first counts),
// and has an empty sortField.
TEST(ReadLayoutDocument, RelatedListsNeedTheirNameChild) {
    const IndexedLayout indexed = layout_reader_read(layout_reader_layout(
        "<relatedLists><fields>NAME</fields></relatedLists>\n"
        "<relatedLists><relatedList></relatedList></relatedLists>\n"
        "    <relatedLists>\n        <customButtons>New</customButtons><excludeButtons>Del"
        "</excludeButtons><fields>A</fields><fields>B</fields><relatedList>RelatedNoteList"
        "</relatedList><sortField></sortField><customButtons>Old</customButtons>"
        "<sortOrder>Asc</sortOrder><relatedList>ignored</relatedList></relatedLists>\n"));
    ASSERT_EQ(indexed.related_lists.size(), 2u);
    EXPECT_EQ(indexed.related_lists[0].related_list, "");
    EXPECT_EQ(indexed.related_lists[0].sort_field, std::nullopt);
    const LayoutRelatedList& list = indexed.related_lists[1];
    EXPECT_EQ(list.related_list, "RelatedNoteList");
    EXPECT_EQ(list.fields, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(list.custom_buttons, (std::vector<std::string>{"New", "Old"}));
    EXPECT_EQ(list.exclude_buttons, std::vector<std::string>{"Del"});
    EXPECT_EQ(list.sort_field, "");
    EXPECT_EQ(list.sort_order, "Asc");
    // The source starts at the element's own start tag and keeps the whitespace inside it.
    EXPECT_TRUE(list.source.starts_with("<relatedLists>\n        <customButtons>"));
    EXPECT_TRUE(list.source.ends_with("</relatedList></relatedLists>"));
}

// The layouts folder holds two org layouts written out of name order, a packaged layout whose
// content is not XML, a backup copy, a file named only by the suffix, a directory with the suffix,
// and a link to a file outside the folder; only the two org layouts may come back.
TEST(ReadLayoutFolder, ReadsLayoutsSortedAndSkipsWhatIsNotOneOfTheOrgs) {
    platform::ScratchFolder project;
    const fs::path folder = project / "layouts";
    fs::create_directories(folder);
    const auto put = [&](const std::string& name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
    };
    // The leading bytes before the XML stay in the document text, which the check on `text` below
    // relies on.
    const std::string text = "\xEF\xBB\xBF" + layout_reader_layout("");
    put("Contact-Contact Layout.layout-meta.xml", text);
    put("Account-Account Layout.layout-meta.xml", text);
    put("Account-ns__Packaged.layout-meta.xml", "not even XML");
    put("Account-Account Layout.layout-meta.xml.bak", "backup");
    put(".layout-meta.xml", "no name");
    fs::create_directory(folder / "Sub.layout-meta.xml");
    // The "../" puts this file in the project folder, outside layouts, so only the link below
    // reaches it.
    put("../elsewhere.layout-meta.xml", "not a layout");
    fs::create_symlink(project / "elsewhere.layout-meta.xml",
                       folder / "Link-Layout.layout-meta.xml");

    auto documents = read_layout_folder(project.path());
    ASSERT_TRUE(documents.has_value()) << documents.error().text();
    ASSERT_EQ(documents->size(), 2u);
    EXPECT_EQ(documents->at(0).name, "Account-Account Layout");
    EXPECT_EQ(documents->at(0).metadata_type, MetadataType::Layout);
    EXPECT_EQ(documents->at(0).path, folder / "Account-Account Layout.layout-meta.xml");
    EXPECT_EQ(documents->at(0).text, text); // as read, marks included
    EXPECT_TRUE(documents->at(0).properties.empty());
    EXPECT_EQ(documents->at(1).name, "Contact-Contact Layout");

    // One bad layout fails the whole folder, naming its file.
    put("Beta-Main.layout-meta.xml", "<!DOCTYPE x>" + layout_reader_layout(""));
    // A doctype makes parsing fail, and the error names the bad file with the parser's detail.
    auto failed = read_layout_folder(project.path());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().path, folder / "Beta-Main.layout-meta.xml");
    EXPECT_EQ(failed.error().detail, "doctype is not allowed");
    // Content that is not valid UTF-8 fails the reading with the decoder's message.
    put("Beta-Main.layout-meta.xml", "\xff");
    EXPECT_EQ(read_layout_folder(project.path()).error().detail,
              "metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");

    // No layouts folder, or a link in its place, gives nothing.
    platform::ScratchFolder other;
    // No layouts folder at all gives an empty list, not an error.
    EXPECT_TRUE(read_layout_folder(other.path())->empty());
    // A directory link named layouts is not followed and also gives an empty list.
    fs::create_directory_symlink(folder, other / "layouts");
    EXPECT_TRUE(read_layout_folder(other.path())->empty());
}

// Each case pairs a full layout name with whether it counts as a packaged layout; only the part
// after the first "-" decides, or the whole name when there is no "-".
TEST(LayoutNames, NamespacedLayoutsAreToldFromTheOrgsOwn) {
    struct Case {
        std::string name;
        bool namespaced;
    };
    const Case cases[] = {
        {"Account-Account Layout", false},
        {"Account-pkg__Account Layout", true},
        {"Account-ns__Custom Layout", true},
        {"ns__Thing__c", true},
        {"ns__Obj__c-Main", false},
        {"Account-a123456789012345__X", false}, // a sixteen-character prefix
        {"pkg__Invoice__c-pkg__Invoice Layout", true},
        // The object part is not looked at: a packaged object with the org's own layout.
        {"pkg__Invoice__c-Invoice Layout", false},
        {"Account-a__x", true},
        {"Account-abcdefghijklmno__X", true},   // fifteen-character prefix
        {"Account-abcdefghijklmnop__X", false}, // sixteen characters are too many
        {"Account-1pkg__X", false},             // a prefix opens with a letter
        {"Account-pk g__X", false},
        {"Account-", false},
        {"Account-pkg_", false},
        {"Account-pkg__", true}, // the prefix only has to open the name
        // Without "-": a namespaced custom object, custom metadata type or platform event.
        {"pkg__Invoice__c", true},
        {"pkg__Setting__mdt", true},
        {"pkg__Alert__e", true},
        {"Invoice__c", false},
        // Packaged external and big objects are a package's like the other custom kinds.
        {"pkg__Invoice__x", true},
        {"pkg__Log__b", true},
        {"pkg__Invoice__y", false},
        {"", false},
    };
    // The name is streamed into a failing check so the failing case is identified.
    for (const Case& c : cases) {
        EXPECT_EQ(is_namespaced_layout_name(c.name), c.namespaced) << c.name;
    }
}

} // namespace
} // namespace wrenfold
