/*
 * Tests the fault finder on single texts, then the two document passes. Each pass reports the
 * first faulty field under its object-qualified name, replaces the faulty characters of every
 * value, and leaves a document that writes and reads back. The notes, worded per fault kind, are
 * checked too.
 */
#include "data/record_value_faults.h"

#include <gtest/gtest.h>

namespace wrenfold::data {
namespace {

TEST(RecordValueFaults, TextsADocumentCannotCarryAsTheyCame) {
    // Each text is paired with the fault expected first. Tab, LF and CR pass, and so do
    // well-formed multi-byte characters. A replacement mark already in the text counts as NotUtf8,
    // since it may stand for bytes that were lost.
    const std::vector<std::pair<std::string, std::optional<ValueFault>>> cases = {
        {"plain text", std::nullopt},
        {"tab\tline\ncarriage\r", std::nullopt},
        {"\xEF\xBF\xBC and \xF0\x9F\x98\x80", std::nullopt},
        {"\xff\xfe\xc0\xaf", ValueFault::NotUtf8},
        {"read as \xEF\xBF\xBD", ValueFault::NotUtf8},
        {std::string("nul ") + '\0', ValueFault::NotXmlCharacter},
        {"bell \x07", ValueFault::NotXmlCharacter},
        {"\xEF\xBF\xBE", ValueFault::NotXmlCharacter},
        {"\xEF\xBF\xBF", ValueFault::NotXmlCharacter},
        {"first \x01 then \xff", ValueFault::NotXmlCharacter},
    };
    // The last case holds both kinds and expects the control character, so the earlier fault wins
    // whatever its kind.
    for (const auto& [text, fault] : cases) {
        EXPECT_EQ(find_value_fault(text), fault) << text;
    }
}

TEST(RecordValueFaults, ABundleDocumentNamesItsFirstFaultyFieldAndStaysWellFormed) {
    ProductBundleDocument document;
    document.fields = {{"Description", "ok"}, {"Name", "Gold"}};
    BundleChildProduct ram;
    ram.name = "RAM";
    ram.fields = {{"Description", "\xff\xfe\xc0\xaf"}};
    document.child_products = {ram};
    BundlePriceBookEntry entry;
    entry.product = "Gold";
    entry.price_book = std::string("Std") + '\0';
    document.price_book_entries = {entry};
    // The child's Description is the first faulty value, so it is the one reported, as
    // Product2.Description. The nul in the price book entry comes later and is not reported, yet
    // it is still replaced.
    const auto fault = make_values_carriable(document);
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, (DocumentValueFault{"Product2.Description", ValueFault::NotUtf8}));
    EXPECT_EQ(value_fault_note(*fault, "src"),
              "The field Product2.Description in src holds bytes that are not UTF-8 text; the row "
              "is blocked so that nothing replaced is written.");
    // Every faulty character is marked, so the text reads back.
    EXPECT_EQ(document.child_products[0].fields.at("Description"),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // One mark is written per faulty byte: the four bytes of the Description gave four marks
    // above, and the trailing nul here gives one.
    EXPECT_EQ(document.price_book_entries[0].price_book, "Std\xEF\xBF\xBD");
    // Writing and then reading back succeeds because no faulty character is left in any value.
    EXPECT_TRUE(read_product_bundle_document(write_product_bundle_document(document)));

    // A value with only tab, CR and LF reports nothing and keeps every byte as it was.
    ProductBundleDocument clean;
    clean.fields = {{"Description", "a\tb\r\nc"}};
    EXPECT_EQ(make_values_carriable(clean), std::nullopt);
    EXPECT_EQ(clean.fields.at("Description"), "a\tb\r\nc");
}

TEST(RecordValueFaults, AModelDocumentChecksItsModelTextsAndTags) {
    ConstraintModelDocument document;
    // The last element of each version is its model text; only V2's holds a control character.
    document.versions = {{"V1", "Active", "", "type X;"}, {"V2", "Draft", "", "type \x01;"}};
    const auto fault = make_values_carriable(document);
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, (DocumentValueFault{"ExpressionSetDefinitionVersion.ConstraintModel",
                                          ValueFault::NotXmlCharacter}));
    // The note for this fault kind names the characters it covers and leaves out the clause about
    // replaced values that the UTF-8 note carries.
    EXPECT_EQ(value_fault_note(*fault, "tgt"),
              "The field ExpressionSetDefinitionVersion.ConstraintModel in tgt holds a character "
              "an XML document cannot carry (a control character, U+FFFE or U+FFFF); the row is "
              "blocked.");
    EXPECT_TRUE(read_constraint_model_document(write_constraint_model_document(document)));
}

} // namespace
} // namespace wrenfold::data
