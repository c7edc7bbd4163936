/*
 * Checks record values for text an XML document cannot carry, and makes such values carriable.
 * Each value is decoded one UTF-8 character at a time. A bad sequence, U+FFFD, a control character
 * other than tab, LF or CR, or U+FFFE or U+FFFF is a fault. find_value_fault only reports the
 * first fault of one text. make_values_carriable walks every value of a bundle or constraint model
 * document, replaces each faulty character in place and returns the first fault, labelled with its
 * object and field path. value_fault_note turns that fault into the user text for one side.
 */
#include "data/record_value_faults.h"

#include <fmt/format.h>

#include "domain/unicode_text.h"

namespace wrenfold::data {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Below U+0020 only tab, LF and CR pass, so 0x07 gives NotXmlCharacter and 0x09 gives no fault. A
// correctly decoded U+FFFD is reported as NotUtf8, the same as bytes that do not decode.
std::optional<ValueFault> fault_of(const DecodedChar& decoded) {
    if (!decoded.valid || decoded.code_point == 0xFFFD) {
        return ValueFault::NotUtf8;
    }
    const char32_t c = decoded.code_point;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) {
        return ValueFault::NotXmlCharacter;
    }
    return std::nullopt;
}

// Walks every record value of a document with the field it lies in; each value is checked and
// made carriable in place, and the first fault met is kept.
class ValueWalk {
public:
    // Builds a cleaned copy as it goes, but swaps it in only when a fault was met, so a clean
    // value is left untouched. Each faulty character becomes one replacement, whatever its decoded
    // length. Only the first fault of the whole walk is kept, while later faults are still
    // replaced. The loop relies on decode_utf8_at reporting a length of at least one.
    void text(std::string_view field, std::string& value) {
        std::string carried;
        bool faulty = false;
        for (std::size_t pos = 0; pos < value.size();) {
            const DecodedChar decoded = decode_utf8_at(value, pos);
            if (const auto fault = fault_of(decoded)) {
                if (!first_) {
                    first_ = DocumentValueFault{std::string(field), *fault};
                }
                carried += kReplacement;
                faulty = true;
            } else {
                carried.append(value, pos, decoded.length);
            }
            pos += decoded.length;
        }
        if (faulty) {
            value = std::move(carried);
        }
    }
    // An absent optional value is skipped, so it can never be the reported fault.
    void text(std::string_view field, std::optional<std::string>& value) {
        if (value) {
            text(field, *value);
        }
    }
    // Each field is labelled object.name; for example, a faulty Description on the bundle's
    // product is reported as Product2.Description. Fields go in map order, so among several faulty
    // fields of one map the first by name is reported.
    void fields(std::string_view object, BundleFields& fields) {
        for (auto& [name, value] : fields) {
            text(fmt::format("{}.{}", object, name), value);
        }
    }

    // Moves the kept fault out, so it belongs at the end of a walk and is called once.
    std::optional<DocumentValueFault> first() { return std::move(first_); }

private:
    std::optional<DocumentValueFault> first_;
};

} // namespace

// Changes nothing and stops at the first fault; having no field to name, it gives only the kind of
// fault.
std::optional<ValueFault> find_value_fault(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = decode_utf8_at(text, pos);
        if (const auto fault = fault_of(decoded)) {
            return fault;
        }
        pos += decoded.length;
    }
    return std::nullopt;
}

// The walk order decides which fault is reported: the bundle's own fields and based-on value
// first, then each section in document order, and tagged_by last. The bundle's based-on value and
// a child product's share the label Product2.BasedOn.Code.
std::optional<DocumentValueFault> make_values_carriable(ProductBundleDocument& document) {
    ValueWalk walk;
    walk.fields("Product2", document.fields);
    walk.text("Product2.BasedOn.Code", document.based_on);
    for (BundleClassification& item : document.classifications) {
        walk.text("ProductClassification.Code", item.code);
        walk.text("ProductClassification.ParentProductClassification.Code", item.parent);
        walk.fields("ProductClassification", item.fields);
    }
    for (BundleGroup& item : document.groups) {
        walk.text("ProductComponentGroup.Name", item.name);
        walk.text("ProductComponentGroup.ParentGroup.Name", item.parent);
        walk.fields("ProductComponentGroup", item.fields);
    }
    for (BundleComponent& item : document.components) {
        // A component's child name is either a product name or a classification code, so the label
        // follows the child's kind.
        walk.text(item.child.kind == ComponentChild::Kind::Product
                      ? "ProductRelatedComponent.ChildProduct.Name"
                      : "ProductRelatedComponent.ChildProductClassification.Code",
                  item.child.name);
        walk.text("ProductRelatedComponent.ProductComponentGroup.Name", item.group);
        walk.text("ProductRelatedComponent.ProductRelationshipType.Name", item.relationship_type);
        walk.text("ProductRelatedComponent.ParentSellingModel.Name", item.parent_selling_model);
        walk.text("ProductRelatedComponent.ChildSellingModel.Name", item.child_selling_model);
        walk.fields("ProductRelatedComponent", item.fields);
    }
    for (BundleChildProduct& item : document.child_products) {
        walk.text("Product2.Name", item.name);
        walk.text("Product2.BasedOn.Code", item.based_on);
        walk.fields("Product2", item.fields);
    }
    for (BundleSellingModelOption& item : document.selling_model_options) {
        walk.text("ProductSellingModelOption.Product2.Name", item.product);
        walk.text("ProductSellingModelOption.ProductSellingModel.Name", item.selling_model);
        walk.fields("ProductSellingModelOption", item.fields);
    }
    for (BundlePriceBookEntry& item : document.price_book_entries) {
        walk.text("PricebookEntry.Product2.Name", item.product);
        walk.text("PricebookEntry.Pricebook2.Name", item.price_book);
        walk.text("PricebookEntry.ProductSellingModel.Name", item.selling_model);
        walk.text("PricebookEntry.CurrencyIsoCode", item.currency);
        walk.fields("PricebookEntry", item.fields);
    }
    for (std::string& model : document.tagged_by) {
        walk.text("ExpressionSet.ApiName", model);
    }
    return walk.first();
}

// Each tag attribute is labelled with its name in parentheses after ReferenceObjectId, so faults
// in two attributes of one tag can be told apart; the unresolved value gets the bare label.
std::optional<DocumentValueFault> make_values_carriable(ConstraintModelDocument& document) {
    ValueWalk walk;
    for (ConstraintModelVersion& version : document.versions) {
        walk.text("ExpressionSetDefinitionVersion.ConstraintModel", version.constraint_model);
    }
    for (ConstraintModelTag& tag : document.tags) {
        walk.text("ExpressionSetConstraintObj.ConstraintModelTagType", tag.type);
        walk.text("ExpressionSetConstraintObj.ConstraintModelTag", tag.tag);
        for (auto& [name, value] : tag.attributes) {
            walk.text(fmt::format("ExpressionSetConstraintObj.ReferenceObjectId ({})", name),
                      value);
        }
        walk.text("ExpressionSetConstraintObj.ReferenceObjectId", tag.unresolved);
    }
    return walk.first();
}

// Both notes name the field and the caller's side label. Every fault other than NotUtf8 gets the
// XML-character text.
std::string value_fault_note(const DocumentValueFault& fault, std::string_view side_label) {
    if (fault.fault == ValueFault::NotUtf8) {
        return fmt::format("The field {} in {} holds bytes that are not UTF-8 text; the row is "
                           "blocked so that nothing replaced is written.",
                           fault.field, side_label);
    }
    return fmt::format("The field {} in {} holds a character an XML document cannot carry (a "
                       "control character, U+FFFE or U+FFFF); the row is blocked.",
                       fault.field, side_label);
}

} // namespace wrenfold::data
