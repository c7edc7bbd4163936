// The ProductBundle document: one product bundle with its records (product, classifications,
// component groups, related components, child products, selling model options, price book
// entries) and the constraint models that tag it, as one XML text of the system's own format.
// Bundle retrieval writes it into both sides of a comparison; the comparison, the dependency
// discovery, the record transfer and the target health check read it back.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::data {

// A field API name to its text value, in byte order of the names.
using BundleFields = std::map<std::string, std::string>;

struct SchemaObject {
    std::string name; // the object's API name
    std::vector<std::string> compared;
    std::vector<std::string> omitted_source;
    std::vector<std::string> omitted_target;

    friend bool operator==(const SchemaObject&, const SchemaObject&) = default;
};

// The number of the bundle's records of an object that were left out of the document.
struct UnresolvedReference {
    std::string object;
    std::uint64_t count = 0;

    friend bool operator==(const UnresolvedReference&, const UnresolvedReference&) = default;
};

struct BundleClassification {
    std::string code;
    std::optional<std::string> parent;
    BundleFields fields;

    friend bool operator==(const BundleClassification&, const BundleClassification&) = default;
};

struct BundleGroup {
    std::string name;
    std::optional<std::string> parent;
    BundleFields fields;

    friend bool operator==(const BundleGroup&, const BundleGroup&) = default;
};

// The child of a related component: a child product by name or a child classification by code.
struct ComponentChild {
    enum class Kind : std::uint8_t { Product, Classification };
    Kind kind = Kind::Product;
    std::string name;

    friend bool operator==(const ComponentChild&, const ComponentChild&) = default;
};

struct BundleComponent {
    ComponentChild child;
    std::optional<std::string> group;
    std::optional<std::string> relationship_type;
    std::optional<std::string> parent_selling_model;
    std::optional<std::string> child_selling_model;
    BundleFields fields;

    friend bool operator==(const BundleComponent&, const BundleComponent&) = default;
};

struct BundleChildProduct {
    std::string name;
    bool bundle = false; // the child product is itself a bundle
    std::optional<std::string> based_on;
    BundleFields fields;

    friend bool operator==(const BundleChildProduct&, const BundleChildProduct&) = default;
};

struct BundleSellingModelOption {
    std::string product;
    std::string selling_model;
    BundleFields fields;

    friend bool operator==(const BundleSellingModelOption&,
                           const BundleSellingModelOption&) = default;
};

struct BundlePriceBookEntry {
    std::string product;
    std::string price_book;
    std::optional<std::string> selling_model;
    std::optional<std::string> currency;
    bool standard = false; // the price book is the org's standard price book
    BundleFields fields;

    friend bool operator==(const BundlePriceBookEntry&, const BundlePriceBookEntry&) = default;
};

struct ProductBundleDocument {
    std::vector<SchemaObject> schema;
    std::vector<UnresolvedReference> unresolved;
    std::optional<std::string> based_on; // of the bundle's own product
    BundleFields fields;                 // of the bundle's own product
    std::vector<BundleClassification> classifications;
    std::vector<BundleGroup> groups;
    std::vector<BundleComponent> components;
    std::vector<BundleChildProduct> child_products;
    std::vector<BundleSellingModelOption> selling_model_options;
    std::vector<BundlePriceBookEntry> price_book_entries;
    std::vector<std::string> tagged_by; // the constraint models that tag the bundle

    friend bool operator==(const ProductBundleDocument&, const ProductBundleDocument&) = default;
};

// The document's text: every list in its order, fields in name order, all nine sections even
// when empty, LF line ends, four spaces per level.
std::string write_product_bundle_document(const ProductBundleDocument& document);

// Reads a text the writer made (in one pass, without an element tree); the first fault gives
// its text and nothing of the partial document.
std::expected<ProductBundleDocument, std::string>
read_product_bundle_document(std::string_view text);

// The distinct texts between "<model>" and "</model>", entities the writer makes decoded, in
// byte order. A plain text scan: it never fails.
std::set<std::string> tagging_model_names(std::string_view text);

} // namespace wrenfold::data
