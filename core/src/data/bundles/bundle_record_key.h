// How the record transfer and the target health check name the records of a product bundle: the
// six record objects in save order, the natural key of one record with its label, the reference
// data a record needs in the target with its "missing" message, what a record waits for, and the
// grouping of the transfer's record rows by object and depth.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wrenfold::data {

// The record objects of a product bundle, in the order their records are saved.
enum class BundleObject : std::uint8_t {
    ProductClassification = 0,
    Product2 = 1,
    ProductComponentGroup = 2,
    ProductRelatedComponent = 3,
    ProductSellingModelOption = 4,
    PricebookEntry = 5,
};

// The natural key of one bundle record; the parts each object uses, in order:
//   ProductClassification     code
//   Product2                  product name
//   ProductComponentGroup     parent product name, group name
//   ProductRelatedComponent   parent product name, child (product name or classification
//                             code), group name (optional)
//   ProductSellingModelOption product name, selling model name
//   PricebookEntry            product name, price book name, selling model name (optional),
//                             currency code (optional)
// Ordered by object, then part by part (texts by their bytes, an absent part first).
class BundleRecordKey {
public:
    static BundleRecordKey classification(std::string code);
    static BundleRecordKey product(std::string name);
    static BundleRecordKey group(std::string parent_product, std::string name);
    static BundleRecordKey component(std::string parent_product, std::string child,
                                     std::optional<std::string> group);
    static BundleRecordKey selling_model_option(std::string product, std::string selling_model);
    static BundleRecordKey price_book_entry(std::string product, std::string price_book,
                                            std::optional<std::string> selling_model,
                                            std::optional<std::string> currency);

    BundleObject object() const { return object_; }
    // The parts in the order above; the unused ones are empty or absent.
    const std::string& first() const { return first_; }
    const std::string& second() const { return second_; }
    const std::optional<std::string>& third() const { return third_; }
    const std::optional<std::string>& fourth() const { return fourth_; }

    // The key as the org matches it: every part in its full lower-case form, since the org
    // compares names and codes in a query without regard to letter case. Records of an org are
    // filed, and looked up, under this form.
    BundleRecordKey org_match_key() const;
    // The same key with `first` as its first part: a record filed under the text it was matched
    // to rather than the one it holds.
    BundleRecordKey with_first(std::string first) const;

    friend bool operator==(const BundleRecordKey&, const BundleRecordKey&) = default;
    friend std::strong_ordering operator<=>(const BundleRecordKey& a, const BundleRecordKey& b);

private:
    BundleRecordKey(BundleObject object, std::string first, std::string second,
                    std::optional<std::string> third, std::optional<std::string> fourth);

    BundleObject object_ = BundleObject::ProductClassification;
    std::string first_;
    std::string second_;
    std::optional<std::string> third_;
    std::optional<std::string> fourth_;
};

// Reference data that must exist in the target before a record can be saved.
struct RelationshipTypeReference {
    std::string name;
    friend bool operator==(const RelationshipTypeReference&,
                           const RelationshipTypeReference&) = default;
};
struct SellingModelReference {
    std::string name;
    friend bool operator==(const SellingModelReference&, const SellingModelReference&) = default;
};
// With `standard` set it stands for the target's standard price book, whatever the name.
struct PriceBookReference {
    std::string name;
    bool standard = false;
    friend bool operator==(const PriceBookReference&, const PriceBookReference&) = default;
};
using TargetReference =
    std::variant<RelationshipTypeReference, SellingModelReference, PriceBookReference>;

// What one record waits for: reference data the target lacks, or another record to be created
// first.
using RecordRequirement = std::variant<TargetReference, BundleRecordKey>;

// "ProductClassification {code}", "Product2 {name}", "ProductComponentGroup {group} of
// {parent}", "ProductRelatedComponent {child} [in group {group} ]of {parent}",
// "ProductSellingModelOption {product} / {selling model}", "PricebookEntry {product} in {price
// book}".
std::string bundle_record_label(const BundleRecordKey& key);
std::string reference_label(const TargetReference& reference);
std::string missing_reference_message(const TargetReference& reference);
// The missing reference's message, or "{record label} was not created".
std::string requirement_label(const RecordRequirement& requirement);

// The rows of one (object, depth) pair, referred to in their input order.
template <typename Row> struct RecordRowGroup {
    BundleObject object = BundleObject::ProductClassification;
    std::uint64_t depth = 0;
    std::vector<const Row*> rows;
};

// The rows grouped by the object of their `key` (a `BundleRecordKey`) and their `depth` (an
// unsigned 64-bit integer): groups by object in save order, then by depth ascending; rows keep
// their input order within a group.
template <typename Row>
std::vector<RecordRowGroup<Row>> group_rows_by_record(std::span<const Row> rows) {
    std::vector<const Row*> ordered;
    ordered.reserve(rows.size());
    for (const Row& row : rows) {
        ordered.push_back(&row);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Row* a, const Row* b) {
        if (a->key.object() != b->key.object()) {
            return a->key.object() < b->key.object();
        }
        return a->depth < b->depth;
    });
    std::vector<RecordRowGroup<Row>> groups;
    for (const Row* row : ordered) {
        if (groups.empty() || groups.back().object != row->key.object() ||
            groups.back().depth != row->depth) {
            groups.push_back(RecordRowGroup<Row>{row->key.object(), row->depth, {}});
        }
        groups.back().rows.push_back(row);
    }
    return groups;
}

} // namespace wrenfold::data
