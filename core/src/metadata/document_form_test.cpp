#include "metadata/document_form.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// A tag's white space around its attributes is form; its attribute names, their values as
// written and their order are content.
TEST(DocumentsEqualCanonically, TagsReadByTheirAttributes) {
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
    for (const Case& c : cases) {
        EXPECT_EQ(documents_equal_canonically(c.text, record), c.equal) << c.name;
        EXPECT_EQ(documents_equal_canonically(record, c.text), c.equal) << c.name;
    }
}

} // namespace
} // namespace wrenfold
