/*
 * Pins down the two checks the form header declares. documents_equal_canonically must call two
 * texts equal when they differ only in form, and unequal when content changes. document_form_fault
 * must take a root in either spelling of its type, and name the asked-for spelling when it refuses
 * one. Each comparison case runs in both argument orders, so the function is held symmetric as
 * well as correct.
 */
#include "metadata/document_form.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// A tag's white space around its attributes is form; its attribute names, their values as
// written and their order are content.
TEST(DocumentsEqualCanonically, TagsReadByTheirAttributes) {
    // The baseline every case is set against. It has an XML declaration, namespaced attributes on
    // the value tags, one empty-element tag and a trailing line feed, so the cases can vary each
    // of these.
    const std::string record =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<CustomMetadata xmlns=\"http://soap.sforce.com/2006/04/metadata\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "    <label>Rate</label>\n"
        "    <values><field>Amount__c</field><value xsi:type=\"xsd:double\" "
        "xsi:nil=\"false\">1.5</value></values>\n"
        "    <values><field>Empty__c</field><value xsi:nil=\"true\"/></values>\n"
        "</CustomMetadata>\n";
    struct Case {
        std::string name;
        std::string text;
        bool equal;
    };
    // The first three cases change only form; the second also drops the declaration and the final
    // line end and writes CR LF, and must still compare equal. The last five each change one piece
    // of content: a space inside an attribute value, a value, the order of two attributes, an
    // added attribute, an element's name.
    const std::vector<Case> cases = {
        {"root re-wrapped, > alone on its last line",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<CustomMetadata\n    xmlns=\"http://soap.sforce.com/2006/04/metadata\"\n"
         "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n>\n"
         "    <label>Rate</label>\n"
         "    <values><field>Amount__c</field><value xsi:type=\"xsd:double\" "
         "xsi:nil=\"false\">1.5</value></values>\n"
         "    <values><field>Empty__c</field><value xsi:nil=\"true\"/></values>\n"
         "</CustomMetadata>\n",
         true},
        {"spaces around = and tabs between attributes, CR LF",
         "<CustomMetadata\txmlns = \"http://soap.sforce.com/2006/04/metadata\"\r\n\t"
         "xmlns:xsi=  \"http://www.w3.org/2001/XMLSchema-instance\"   >\r\n"
         "    <label>Rate</label>\r\n"
         "    <values><field>Amount__c</field><value   xsi:type=\"xsd:double\"\r\n"
         "      xsi:nil=\"false\" >1.5</value></values>\r\n"
         "    <values><field>Empty__c</field><value xsi:nil=\"true\"/></values>\r\n"
         "</CustomMetadata>",
         true},
        {"empty-element tag re-wrapped",
         "<CustomMetadata xmlns=\"http://soap.sforce.com/2006/04/metadata\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "    <label>Rate</label>\n"
         "    <values><field>Amount__c</field><value xsi:type=\"xsd:double\" "
         "xsi:nil=\"false\">1.5</value></values>\n"
         "    <values><field>Empty__c</field><value\n        xsi:nil = \"true\"\n    /></values>\n"
         "</CustomMetadata>\n",
         true},
        {"white space changed inside a value",
         "<CustomMetadata xmlns=\"http://soap.sforce.com/2006/04/metadata\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "    <label>Rate</label>\n"
         "    <values><field>Amount__c</field><value xsi:type=\" xsd:double\" "
         "xsi:nil=\"false\">1.5</value></values>\n"
         "    <values><field>Empty__c</field><value xsi:nil=\"true\"/></values>\n"
         "</CustomMetadata>\n",
         false},
        {"a value changed",
         "<CustomMetadata xmlns=\"http://soap.sforce.com/2006/04/metadata\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "    <label>Rate</label>\n"
         "    <values><field>Amount__c</field><value xsi:type=\"xsd:double\" "
         "xsi:nil=\"false\">1.5</value></values>\n"
         "    <values><field>Empty__c</field><value xsi:nil=\"false\"/></values>\n"
         "</CustomMetadata>\n",
         false},
        {"two attributes swapped",
         "<CustomMetadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
         "    <label>Rate</label>\n"
         "    <values><field>Amount__c</field><value xsi:type=\"xsd:double\" "
         "xsi:nil=\"false\">1.5</value></values>\n"
         "    <values><field>Empty__c</field><value xsi:nil=\"true\"/></values>\n"
         "</CustomMetadata>\n",
         false},
        {"an attribute added",
         "<CustomMetadata xmlns=\"http://soap.sforce.com/2006/04/metadata\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
         "    <label>Rate</label>\n"
         "    <values><field>Amount__c</field><value xsi:type=\"xsd:double\" "
         "xsi:nil=\"false\">1.5</value></values>\n"
         "    <values><field>Empty__c</field><value xsi:nil=\"true\"/></values>\n"
         "</CustomMetadata>\n",
         false},
        // Only white space around the attributes is form: the name of the element still counts.
        {"an element renamed",
         "<CustomMetadata xmlns=\"http://soap.sforce.com/2006/04/metadata\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "    <label>Rate</label>\n"
         "    <values><field>Amount__c</field><valu xsi:type=\"xsd:double\" "
         "xsi:nil=\"false\">1.5</valu></values>\n"
         "    <values><field>Empty__c</field><value xsi:nil=\"true\"/></values>\n"
         "</CustomMetadata>\n",
         false},
    };
    // Both argument orders are checked, since a comparison that reads one side differently could
    // pass one direction and fail the other. The case name is streamed so a failure says which
    // case broke.
    for (const Case& c : cases) {
        EXPECT_EQ(documents_equal_canonically(c.text, record), c.equal) << c.name;
        EXPECT_EQ(documents_equal_canonically(record, c.text), c.equal) << c.name;
    }
}

// Text content is the characters it stands for, however the document writes them; CDATA and
// attribute values keep their own reading, and a decoded character is never a line end of the
// form.
TEST(DocumentsEqualCanonically, ReferencesInTextReadAsTheirCharacters) {
    // Builds one CustomField document that varies only in the formula's text content and the
    // label's attribute a. The label argument is spliced in as written, so callers pass the quotes
    // themselves; the default is the quoted Pic.
    const auto field = [](std::string_view formula, std::string_view label = "\"Pic\"") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
               "    <formula>" +
               std::string(formula) + "</formula>\n    <label a=" + std::string(label) +
               ">Picture</label>\n</CustomField>\n";
    };
    struct Case {
        const char* name;
        std::string left;
        std::string right;
        bool equal;
    };
    // The true cases show references in text reading as their characters: named, decimal,
    // hexadecimal, beyond ASCII, a line feed. The false ones hold the limits. &amp;lt; decodes
    // once, to the text &lt;. A decoded CR never joins a following LF into a line end. CDATA is
    // not decoded, and CDATA holding the same characters as decoded text still differs from it. A
    // reference in an attribute value stays as written.
    const std::vector<Case> cases = {
        {"&quot; in a formula", field("IMAGE( Picture__c , &quot;picture&quot; , 150, 150)"),
         field("IMAGE( Picture__c , \"picture\" , 150, 150)"), true},
        {"&apos;", field("x &apos;y&apos;"), field("x 'y'"), true},
        {"&gt;", field("a &gt; b"), field("a > b"), true},
        {"&lt; against &#60;", field("a &lt; b"), field("a &#60; b"), true},
        {"decimal reference", field("&#34;p&#34;"), field("\"p\""), true},
        {"hexadecimal reference", field("&#x22;p&#x22;"), field("\"p\""), true},
        {"a reference beyond ASCII", field("caf&#xe9;"), field("caf\xc3\xa9"), true},
        {"a reference standing for a line feed", field("a&#10;b"), field("a\nb"), true},
        {"a quote changed", field("&quot;picture&quot;"), field("'picture'"), false},
        {"decoded once: &amp;lt; is the text &lt;", field("&amp;lt;"), field("&lt;"), false},
        {"&#13; before a line feed is no line end", field("a&#13;\nb"), field("a\nb"), false},
        {"&#13;&#10; is no line end either", field("a&#13;&#10;b"), field("a\nb"), false},
        {"CDATA stays its own piece", field("<![CDATA[&lt;]]>"), field("&lt;"), false},
        {"CDATA against its decoded text", field("<![CDATA[<]]>"), field("&lt;"), false},
        {"an attribute's reference stays as written", field("x", "\"a&#10;b\""),
         field("x", "\"a\nb\""), false},
    };
    // Each pair runs both ways, as in the attribute test.
    for (const Case& c : cases) {
        EXPECT_EQ(documents_equal_canonically(c.left, c.right), c.equal) << c.name;
        EXPECT_EQ(documents_equal_canonically(c.right, c.left), c.equal) << c.name;
    }
}

// An edited document keeps the root its type's real files carry: the one the CLI reads as well.
TEST(DocumentFormFault, TakesTheRootOfTheTypeInEitherSpelling) {
    // Every document here carries the Metadata API namespace, so only the root's local name
    // decides the result.
    const std::string ns = " xmlns=\"http://soap.sforce.com/2006/04/metadata\"";
    // InvocableActionExt is taken as the other spelling of InvocableActionExtension, so both it
    // and the full name pass as the root.
    EXPECT_EQ(document_form_fault("<InvocableActionExt" + ns + "/>", "InvocableActionExtension"),
              std::nullopt);
    EXPECT_EQ(
        document_form_fault("<InvocableActionExtension" + ns + "/>", "InvocableActionExtension"),
        std::nullopt);
    // A root of another type fails, and the message names the spelling that was asked for.
    EXPECT_EQ(document_form_fault("<Flow" + ns + "/>", "InvocableActionExtension"),
              "its root element must be InvocableActionExtension");
    // The other spelling counts for its own type only. Asked for Flow, InvocableActionExt is
    // refused like any other wrong root.
    EXPECT_EQ(document_form_fault("<InvocableActionExt" + ns + "/>", "Flow"),
              "its root element must be Flow");
}

} // namespace
} // namespace wrenfold
