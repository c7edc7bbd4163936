/*
 * Tests the ProductBundle writer and reader as a pair. A written document must read back equal.
 * The writer's exact layout and escaping are pinned, and the reader's handling of hand-written
 * lists, flags, repeated sections, prefixes, comments and CDATA is checked, as are its exact error
 * texts. tagging_model_names is shown to be a bare text scan. The helpers wrap a body in the
 * namespaced root element and turn a read into one string, so each refusal case compares a single
 * text.
 */
#include "data/product_bundle_document.h"

#include <gtest/gtest.h>

namespace wrenfold::data {
namespace {

// The root start tag with the default namespace. Tests append a body and the closing tag to it, or
// use it alone to make a root that is never closed.
constexpr std::string_view kProductBundleDocumentOpen =
    R"(<ProductBundle xmlns="urn:tarnwick:revenue-cloud:product-bundle">)";

std::string product_bundle_document_wrap(std::string_view body) {
    return std::string(kProductBundleDocumentOpen) + std::string(body) + "</ProductBundle>";
}

// A successful read gives the marker "(read)" rather than an empty text, so a case that wrongly
// succeeds fails with a visible value.
std::string product_bundle_document_read_error(std::string_view text) {
    const auto read = read_product_bundle_document(text);
    return read ? std::string("(read)") : read.error();
}

// With only one schema object whose lists are all empty, the writer still emits the declaration,
// the schema block and the other eight sections, each with its open and close tags on separate
// lines. The empty compared list is written as an element with no text, while empty omitted lists
// and an empty unresolved list are left out entirely.
TEST(ProductBundleDocument, AnEmptyDocumentWritesEverySection) {
    ProductBundleDocument document;
    document.schema.push_back({"Product2", {}, {}, {}});
    const std::string text = write_product_bundle_document(document);
    EXPECT_EQ(text, R"(<?xml version="1.0" encoding="UTF-8"?>
<ProductBundle xmlns="urn:tarnwick:revenue-cloud:product-bundle">
    <schema>
        <object name="Product2">
            <compared></compared>
        </object>
    </schema>
    <product>
    </product>
    <classifications>
    </classifications>
    <groups>
    </groups>
    <components>
    </components>
    <childProducts>
    </childProducts>
    <sellingModelOptions>
    </sellingModelOptions>
    <priceBookEntries>
    </priceBookEntries>
    <taggedBy>
    </taggedBy>
</ProductBundle>
)");
    // The round trip must be exact: the empty compared element reads back as an empty list, not as
    // a list holding one empty name.
    EXPECT_EQ(read_product_bundle_document(text), document);
}

// Builds a document that needs every escape the writer makes: markup characters and both quote
// kinds in element text and attributes, leading and trailing spaces, CRLF, lone CR and lone LF, an
// empty field value, the largest count, absent optional attributes and an unsorted tagged_by.
ProductBundleDocument full_document() {
    ProductBundleDocument document;
    document.schema = {{"Product2", {"Name", "IsActive"}, {"Source__c"}, {"Target__c"}},
                       {"PricebookEntry", {"UnitPrice"}, {}, {}}};
    // The second count is the uint64 maximum, so the text carries all twenty digits and the reader
    // must accept it; the value one higher is refused in Refusals.
    document.unresolved = {{"ProductRelatedComponent", 3},
                           {"PricebookEntry", 18446744073709551615u}};
    document.based_on = "Base <&> \"class\"";
    // Name keeps its outer spaces and mixes &, <, > and both quote kinds. Description mixes CRLF,
    // CR and LF. family is lower case, so in byte order it sorts after every upper-case name.
    document.fields = {{"Name", "  Gold & Co <1> \"x\" 'y'  "},
                       {"Description", "line one\r\nline two\rthree\n"},
                       {"IsActive", "true"},
                       {"family", ""}};
    // Under a classification "basedOn" is an ordinary field; under a child product it is the
    // child's based-on value.
    document.classifications = {{"CLS-1", std::nullopt, {{"Name", "Top"}, {"basedOn", "x"}}},
                                {"CLS-2", "CLS-1", {}}};
    document.groups = {{"Main", std::nullopt, {{"Sequence", "1"}}}, {"Sub", "Main", {}}};
    // The first component names a child product and sets every optional attribute. The second
    // names a classification child and sets none, so those attributes must be left out when
    // written and come back as nullopt when read.
    document.components = {{{ComponentChild::Kind::Product, "Child A"},
                            "Main",
                            "Bundle",
                            "Monthly",
                            "Yearly",
                            {{"Quantity", "2"}}},
                           {{ComponentChild::Kind::Classification, "CLS-2"},
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            {}}};
    // Child A is itself a bundle with a based-on value; Child B has neither, so its flag must read
    // back false and its based_on empty.
    document.child_products = {{"Child A", true, "Base", {{"Name", "A"}}},
                               {"Child B", false, std::nullopt, {}}};
    document.selling_model_options = {{"Gold", "Monthly", {{"IsDefault", "true"}}}};
    // The second entry's price book name holds double quotes, which must be escaped inside the
    // attribute (checked below).
    document.price_book_entries = {
        {"Gold", "Standard", "Monthly", "EUR", true, {{"UnitPrice", "10"}}},
        {"Gold", "Partner \"A\"", std::nullopt, std::nullopt, false, {}}};
    // Not in byte order: the read-back list must keep this order, while tagging_model_names gives
    // a sorted set.
    document.tagged_by = {"Model A", "B&Q", "A"};
    return document;
}

// Checks selected pieces of the text, then compares each member before the whole, so a failure
// points at the section that differs.
TEST(ProductBundleDocument, WritingThenReadingGivesTheDocumentBack) {
    const ProductBundleDocument document = full_document();
    const std::string text = write_product_bundle_document(document);
    EXPECT_NE(text.find(R"(<Description>line one)"), std::string::npos);
    // Field maps are written in byte order of the names.
    EXPECT_LT(text.find("<Description>"), text.find("<IsActive>"));
    EXPECT_LT(text.find("<IsActive>"), text.find("<Name>"));
    EXPECT_LT(text.find("<Name>"), text.find("<family>"));
    // Element text escapes &, < and > but leaves both quote kinds and the outer spaces as they
    // are.
    EXPECT_NE(text.find(R"(<Name>  Gold &amp; Co &lt;1&gt; "x" 'y'  </Name>)"), std::string::npos);
    // Inside an attribute, which is written in double quotes, the double quote is escaped as well.
    EXPECT_NE(text.find(R"(<priceBookEntry product="Gold" priceBook="Partner &quot;A&quot;">)"),
              std::string::npos);
    // A component's attributes come in a fixed order: the child, then group, relationship type,
    // parent selling model and child selling model.
    EXPECT_NE(
        text.find(
            R"(<component childProduct="Child A" group="Main" relationshipType="Bundle" parentSellingModel="Monthly" childSellingModel="Yearly">)"),
        std::string::npos);
    // A true flag is written as bundle="true", and the child's based-on value becomes a basedOn
    // element after its fields.
    EXPECT_NE(text.find(R"(<childProduct name="Child A" bundle="true">)"), std::string::npos);
    EXPECT_NE(text.find(R"(<unresolved object="PricebookEntry" count="18446744073709551615"/>)"),
              std::string::npos);
    // Each non-empty omitted list is written as its own element, with the side as an attribute.
    EXPECT_NE(text.find(R"(<omitted side="source">Source__c</omitted>)"), std::string::npos);
    // Fields come before basedOn.
    EXPECT_LT(text.find("<Name>A</Name>"), text.find("<basedOn>Base</basedOn>"));

    const auto read = read_product_bundle_document(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->schema, document.schema);
    EXPECT_EQ(read->unresolved, document.unresolved);
    EXPECT_EQ(read->based_on, document.based_on);
    EXPECT_EQ(read->fields, document.fields);
    EXPECT_EQ(read->classifications, document.classifications);
    EXPECT_EQ(read->groups, document.groups);
    EXPECT_EQ(read->components, document.components);
    EXPECT_EQ(read->child_products, document.child_products);
    EXPECT_EQ(read->selling_model_options, document.selling_model_options);
    EXPECT_EQ(read->price_book_entries, document.price_book_entries);
    EXPECT_EQ(read->tagged_by, document.tagged_by);
    EXPECT_EQ(*read, document);
    // The scan decodes B&amp;Q back to B&Q and returns the names in byte order: A, then B&Q, then
    // Model A.
    EXPECT_EQ(tagging_model_names(text), (std::set<std::string>{"A", "B&Q", "Model A"}));
}

TEST(ProductBundleDocument, LineBreaksAndTabsInAttributesAreCharacterReferences) {
    // An XML reader turns a raw line break or tab in an attribute into a space; as references
    // they reach any reader, and this one reads them back as they were.
    ProductBundleDocument document;
    document.groups = {{"Core\tGroup", std::string("Top\r\nLevel"), {{"Name", "Core\tGroup"}}}};
    document.price_book_entries = {
        {"Gold", "Partner\nBook", std::nullopt, std::nullopt, false, {}}};
    const std::string text = write_product_bundle_document(document);
    // CR, LF and tab each become their own decimal reference, so CRLF is written as two
    // references.
    EXPECT_NE(text.find(R"(<group name="Core&#9;Group" parent="Top&#13;&#10;Level">)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(<priceBookEntry product="Gold" priceBook="Partner&#10;Book">)"),
              std::string::npos);
    // Element text keeps them as they are.
    EXPECT_NE(text.find("<Name>Core\tGroup</Name>"), std::string::npos);
    const auto read = read_product_bundle_document(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    // Full equality shows that the references decode back to the exact bytes, including the CR of
    // the CRLF.
    EXPECT_EQ(*read, document);
}

TEST(ProductBundleDocument, ListsAndFlagsAsRead) {
    // Lists split only on a comma followed by a space, so "A, B,C" gives A and "B,C". A second
    // omitted element for the source side replaces the first. An omitted text of only spaces gives
    // an empty list. A second schema section adds its objects after those of the first.
    const auto read = read_product_bundle_document(product_bundle_document_wrap(
        R"(<schema><object name="O"><compared>A, B,C</compared><omitted side="source">A, </omitted>)"
        R"(<omitted side="source">X</omitted><omitted side="target">   </omitted></object></schema>)"
        R"(<childProducts><childProduct name="C" bundle="TRUE"/></childProducts>)"
        R"(<priceBookEntries><priceBookEntry product="P" priceBook="B" standard="1"/>)"
        R"(</priceBookEntries><taggedBy><model></model><model/></taggedBy>)"
        R"(<schema><object name="Second"><compared/></object></schema>)"));
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->schema.size(), 2U);
    EXPECT_EQ(read->schema[0].compared, (std::vector<std::string>{"A", "B,C"}));
    EXPECT_EQ(read->schema[0].omitted_source, std::vector<std::string>{"X"});
    EXPECT_TRUE(read->schema[0].omitted_target.empty());
    EXPECT_TRUE(read->schema[1].compared.empty());
    // Neither TRUE nor 1 counts as true; both flags read as false.
    EXPECT_FALSE(read->child_products[0].bundle);
    EXPECT_FALSE(read->price_book_entries[0].standard);
    // One empty model with open and close tags and one self-closing model give a single empty name
    // in tagged_by.
    EXPECT_EQ(read->tagged_by, std::vector<std::string>{""});

    // A trailing comma and space leave an empty last item, unlike a text that is wholly empty or
    // blank.
    const auto trailing = read_product_bundle_document(product_bundle_document_wrap(
        R"(<schema><object name="O"><compared>A, </compared></object></schema>)"));
    ASSERT_TRUE(trailing.has_value());
    EXPECT_EQ(trailing->schema[0].compared, (std::vector<std::string>{"A", ""}));

    // A byte order mark, comments and processing instructions are passed over; prefixes bind.
    const auto prefixed = read_product_bundle_document(
        "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><p:ProductBundle "
        "xmlns:p=\"urn:tarnwick:revenue-cloud:product-bundle\"><?pi x?><p:product><p:Name>N"
        "<!-- inside -->ame &amp; <![CDATA[<raw>]]></p:Name></p:product></p:ProductBundle>");
    ASSERT_TRUE(prefixed.has_value()) << prefixed.error();
    // The comment inside the field is dropped, the entity is decoded and the CDATA text is kept
    // raw, all joined into one value.
    EXPECT_EQ(prefixed->fields.at("Name"), "Name & <raw>");
}

TEST(ProductBundleDocument, Refusals) {
    // Each case pins the text of the first fault. A count must be plain decimal digits within
    // uint64: a sign, a leading space and the value one past the maximum each get the same
    // refusal. A known element in the wrong section, or any element inside a field or model, is
    // refused as unexpected.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<ProductBundle/>", "root element must be ProductBundle in the product bundle namespace"},
        {R"(<Bundle xmlns="urn:tarnwick:revenue-cloud:product-bundle"/>)",
         "root element must be ProductBundle in the product bundle namespace"},
        {product_bundle_document_wrap(R"(<schema xmlns="urn:other"/>)"),
         "<schema> is outside the product bundle namespace"},
        {product_bundle_document_wrap("<extra/>"), "<extra> is not expected in this document"},
        {product_bundle_document_wrap("<product><Name><Inner/></Name></product>"),
         "<Inner> is not expected in this document"},
        {product_bundle_document_wrap("<taggedBy><model><x/></model></taggedBy>"),
         "<x> is not expected in this document"},
        {product_bundle_document_wrap("<groups><classification code=\"x\"/></groups>"),
         "<classification> is not expected in this document"},
        {product_bundle_document_wrap("<schema><unresolved object=\"O\"/></schema>"),
         "<unresolved> has no 'count' attribute"},
        {product_bundle_document_wrap("<schema><unresolved count=\"1\"/></schema>"),
         "<unresolved> has no 'object' attribute"},
        {product_bundle_document_wrap("<schema><unresolved object=\"O\" count=\"-1\"/></schema>"),
         "<unresolved> has a 'count' that is not a number"},
        {product_bundle_document_wrap("<schema><unresolved object=\"O\" count=\" 1\"/></schema>"),
         "<unresolved> has a 'count' that is not a number"},
        {product_bundle_document_wrap(
             "<schema><unresolved object=\"O\" count=\"18446744073709551616\"/></schema>"),
         "<unresolved> has a 'count' that is not a number"},
        {product_bundle_document_wrap(
             "<components><component childProduct=\"a\" childClassification=\"b\"/>"
             "</components>"),
         "<component> must carry exactly one of 'childProduct', 'childClassification'"},
        {product_bundle_document_wrap("<components><component group=\"g\"/></components>"),
         "<component> must carry exactly one of 'childProduct', 'childClassification'"},
        {product_bundle_document_wrap(
             "<schema><object name=\"O\"><omitted side=\"both\">A</omitted></object></schema>"),
         "<omitted> has an unknown side 'both'"},
        {product_bundle_document_wrap(
             "<schema><object name=\"O\"><omitted>A</omitted></object></schema>"),
         "<omitted> has no 'side' attribute"},
        {product_bundle_document_wrap(
             "<sellingModelOptions><sellingModelOption product=\"P\"/></sellingModelOptions>"),
         "<sellingModelOption> has no 'sellingModel' attribute"},
        {product_bundle_document_wrap("<product><Name>&nbsp;</Name></product>"),
         "unknown entity: nbsp"},
        {product_bundle_document_wrap("<product><Name>\xFF</Name></product>"),
         "text: invalid utf-8 sequence of 1 bytes from index 0"},
        {product_bundle_document_wrap("<groups><group name=\"&bogus;\"/></groups>"),
         "attribute: unknown entity: bogus"},
        {"<!DOCTYPE x>" + product_bundle_document_wrap(""), "doctype is not allowed"},
        {"", "document has no root element"},
        {"  <!-- only a comment -->", "document has no root element"},
        {std::string(kProductBundleDocumentOpen) + "<product>", "document is not properly closed"},
    };
    // An unknown entity in element text has no prefix, bad UTF-8 in element text gets "text: ",
    // and an error from an attribute gets "attribute: ". Each failing case prints its input.
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(product_bundle_document_read_error(text), error) << text;
    }
    // A second omitted element of one side replaces the first; a self-closing one records
    // nothing, even with an unknown side.
    const auto read = read_product_bundle_document(product_bundle_document_wrap(
        R"(<schema><object name="O"><omitted side="source">A</omitted><omitted side="both"/>)"
        R"(<omitted side="source">B</omitted></object></schema>)"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->schema[0].omitted_source, std::vector<std::string>{"B"});
}

// The scan ignores structure. Duplicates collapse and an empty model is dropped, unlike the
// reader, which keeps an empty name in tagged_by.
TEST(ProductBundleDocument, TaggingModelNamesIsAPlainScan) {
    EXPECT_EQ(tagging_model_names("<taggedBy><model>A</model><model>B&amp;Q</model>"
                                  "<model>A</model><model></model></taggedBy>"),
              (std::set<std::string>{"A", "B&Q"}));
    EXPECT_TRUE(tagging_model_names("<taggedBy/>").empty());
    // A model start tag with no end still yields its text up to the next tag. Entities are decoded
    // once, so &amp;lt; becomes the literal text &lt;, not <.
    EXPECT_EQ(tagging_model_names("<model>open<model>&amp;lt;&quot;</model>"),
              (std::set<std::string>{"&lt;\"", "open"}));
}

} // namespace
} // namespace wrenfold::data
