/*
 * Builds and compares the keys that identify bundle records by their values in an org, and turns
 * keys and target references into the labels and messages shown for them. Each factory places one
 * object's identifying values in the key's four slots; the first two are text and the last two
 * optional. org_match_key lowercases every slot for matching against an org. Ordering goes by
 * object first, then by compare_bundle_record_keys over the slots. The label functions read the
 * slots back in each object's own wording.
 */
#include "data/bundles/bundle_record_key.h"

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "model/display_order.h"

namespace wrenfold::data {

namespace {

// An overload set for std::visit: it inherits each lambda's call operator, so one visitor handles
// every alternative of the variant.
template <typename... Ts> struct RecordKeyVisitor : Ts... { using Ts::operator()...; };
// gcc deduces the aggregate's arguments on its own; clang 16 needs the guide.
template <typename... Ts> RecordKeyVisitor(Ts...) -> RecordKeyVisitor<Ts...>;

// A view into the key's own string, valid only while that key lives; operator<=> uses it for both
// keys within one call.
std::optional<std::string_view> record_key_view(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return std::string_view(*text);
}

} // namespace

BundleRecordKey::BundleRecordKey(BundleObject object, std::string first, std::string second,
                                 std::optional<std::string> third,
                                 std::optional<std::string> fourth)
    : object_(object), first_(std::move(first)), second_(std::move(second)),
      third_(std::move(third)), fourth_(std::move(fourth)) {}

BundleRecordKey BundleRecordKey::classification(std::string code) {
    // A classification uses only the first slot; the second is empty text and the last two are
    // absent.
    return {BundleObject::ProductClassification, std::move(code), {}, std::nullopt, std::nullopt};
}

BundleRecordKey BundleRecordKey::product(std::string name) {
    return {BundleObject::Product2, std::move(name), {}, std::nullopt, std::nullopt};
}

// The parent product goes first and the group's name second.
BundleRecordKey BundleRecordKey::group(std::string parent_product, std::string name) {
    return {BundleObject::ProductComponentGroup, std::move(parent_product), std::move(name),
            std::nullopt, std::nullopt};
}

// The group slot is absent for a component in no group, and bundle_record_label words the two
// cases differently.
BundleRecordKey BundleRecordKey::component(std::string parent_product, std::string child,
                                           std::optional<std::string> group) {
    return {BundleObject::ProductRelatedComponent, std::move(parent_product), std::move(child),
            std::move(group), std::nullopt};
}

BundleRecordKey BundleRecordKey::selling_model_option(std::string product,
                                                      std::string selling_model) {
    return {BundleObject::ProductSellingModelOption, std::move(product), std::move(selling_model),
            std::nullopt, std::nullopt};
}

// Selling model and currency sit in the third and fourth slots, and either may be absent.
BundleRecordKey BundleRecordKey::price_book_entry(std::string product, std::string price_book,
                                                  std::optional<std::string> selling_model,
                                                  std::optional<std::string> currency) {
    return {BundleObject::PricebookEntry, std::move(product), std::move(price_book),
            std::move(selling_model), std::move(currency)};
}

// Each text slot is folded with to_lower_full; absent slots stay absent and the object is kept as
// it is.
BundleRecordKey BundleRecordKey::org_match_key() const {
    const auto fold = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        return text ? std::optional<std::string>(to_lower_full(*text)) : std::nullopt;
    };
    return {object_, to_lower_full(first_), to_lower_full(second_), fold(third_), fold(fourth_)};
}

// The same key with only the first slot replaced; the other slots are copied unchanged.
BundleRecordKey BundleRecordKey::with_first(std::string first) const {
    return {object_, std::move(first), second_, third_, fourth_};
}

// The object decides first, by BundleObject's underlying value, so all keys of one object sort
// together; only for equal objects are the four slots compared.
std::strong_ordering operator<=>(const BundleRecordKey& a, const BundleRecordKey& b) {
    if (const auto order = a.object_ <=> b.object_; order != 0) {
        return order;
    }
    return compare_bundle_record_keys(
        {a.first_, a.second_, record_key_view(a.third_), record_key_view(a.fourth_)},
        {b.first_, b.second_, record_key_view(b.third_), record_key_view(b.fourth_)});
}

// group("Laptop", "Memory") reads "ProductComponentGroup Memory of Laptop", and
// component("Laptop", "RAM", "Memory") reads "ProductRelatedComponent RAM in group Memory of
// Laptop". A price book entry's selling model and currency are not shown.
std::string bundle_record_label(const BundleRecordKey& key) {
    switch (key.object()) {
    case BundleObject::ProductClassification:
        return fmt::format("ProductClassification {}", key.first());
    case BundleObject::Product2:
        return fmt::format("Product2 {}", key.first());
    case BundleObject::ProductComponentGroup:
        return fmt::format("ProductComponentGroup {} of {}", key.second(), key.first());
    case BundleObject::ProductRelatedComponent:
        if (key.third()) {
            return fmt::format("ProductRelatedComponent {} in group {} of {}", key.second(),
                               *key.third(), key.first());
        }
        return fmt::format("ProductRelatedComponent {} of {}", key.second(), key.first());
    case BundleObject::ProductSellingModelOption:
        return fmt::format("ProductSellingModelOption {} / {}", key.first(), key.second());
    case BundleObject::PricebookEntry:
        return fmt::format("PricebookEntry {} in {}", key.first(), key.second());
    }
    // Reached only for a value outside the six named objects, and gives empty text.
    return {};
}

std::string reference_label(const TargetReference& reference) {
    return std::visit(RecordKeyVisitor{
                          [](const RelationshipTypeReference& r) {
                              return fmt::format("product relationship type {}", r.name);
                          },
                          [](const SellingModelReference& r) {
                              return fmt::format("product selling model {}", r.name);
                          },
                          [](const PriceBookReference& r) {
                              // The standard price book is named by its flag alone, whatever
                              // `name` holds.
                              return r.standard ? std::string("standard price book")
                                                : fmt::format("price book {}", r.name);
                          },
                      },
                      reference);
}

std::string missing_reference_message(const TargetReference& reference) {
    return std::visit(
        RecordKeyVisitor{
            [](const RelationshipTypeReference& r) {
                return fmt::format("no product relationship type named {} in the target", r.name);
            },
            [](const SellingModelReference& r) {
                return fmt::format("no product selling model named {} in the target", r.name);
            },
            [](const PriceBookReference& r) {
                // As in reference_label, the standard flag takes precedence over the name.
                return r.standard ? std::string("the target has no standard price book")
                                  : fmt::format("no price book named {} in the target", r.name);
            },
        },
        reference);
}

std::string requirement_label(const RecordRequirement& requirement) {
    // A reference gives the message for a target lacking it. Otherwise the requirement is read as
    // a key, giving for example "Product2 Laptop was not created".
    if (const auto* reference = std::get_if<TargetReference>(&requirement)) {
        return missing_reference_message(*reference);
    }
    return fmt::format("{} was not created",
                       bundle_record_label(std::get<BundleRecordKey>(requirement)));
}

} // namespace wrenfold::data
