/*
 * Turns the raw JSON rows of one bundle's record set into a ProductBundleDocument.
 * map_bundle_records walks each list of rows in turn. A row lacking a part its key needs is only
 * counted; every other row becomes an entry whose compared values come from bundle_record_fields
 * and the schema. Each list gathers (key, entry) pairs in a MappedList, and its sorted() call
 * fixes the entry order. Classifications are gathered apart from the lists, by following parent
 * codes through the set's catalog from the codes the rows name.
 */
#include "data/bundles/bundle_record_mapping.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data/bundles/soql.h"

namespace wrenfold::data {

namespace {

// Copies borrowed text into an owned string so the entry holds its own copy. An absent input stays
// absent.
std::optional<std::string> mapping_text(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    return std::string(*text);
}

// Gives the text at row[key][subkey] as nested_text_field reads it, copied. It is absent whenever
// that lookup gives none.
std::optional<std::string> mapping_nested(const Json& row, std::string_view key,
                                          std::string_view subkey) {
    return mapping_text(nested_text_field(row, key, subkey));
}

// The placed entries of one list, keyed, sorted stably by key; the rest are counted.
template <typename Entry, typename Key> struct MappedList {
    // Each entry is paired with the key it is sorted by. Several entries may share a key.
    std::vector<std::pair<Key, Entry>> placed;
    // Counts the rows skipped for lacking a key part; map_bundle_records reports it through
    // mapping_count.
    std::uint64_t unplaced = 0;

    // Sorts by key alone with stable_sort, so entries with equal keys keep their input order (two
    // groups both named Storage stay as read). It then moves the entries out, which leaves
    // `placed` holding moved-from entries, so it must be called only once.
    std::vector<Entry> sorted() {
        std::stable_sort(placed.begin(), placed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Entry> entries;
        entries.reserve(placed.size());
        for (auto& [key, entry] : placed) {
            entries.push_back(std::move(entry));
        }
        return entries;
    }
};

void mapping_count(std::vector<UnresolvedReference>& unresolved, std::string_view object,
                   std::uint64_t count) {
    // A count of zero adds nothing, so an object with no rows left out is absent from
    // `unresolved`. The order of the calls fixes the order of the list.
    if (count > 0) {
        unresolved.push_back(UnresolvedReference{std::string(object), count});
    }
}

// The classifications the bundle reaches: the product's and child products' BasedOn codes, the
// components' child classification codes, and every ancestor of a reached code the side knows.
std::vector<BundleClassification> mapping_classifications(const BundleRecordSet& set,
                                                          std::span<const SchemaObject> schema) {
    std::vector<BundleClassification> result;
    const ClassificationCatalog* catalog = set.classifications.get();
    // Without a catalog there are no classification rows to draw from, so the result is empty even
    // when rows name codes.
    if (catalog == nullptr) {
        return result;
    }
    // `reached` removes repeated codes and, being ordered, gives the result its order by code.
    // `pending` holds codes whose parent has not yet been looked up.
    std::set<std::string, std::less<>> reached;
    std::vector<std::string> pending;
    const auto reach = [&](std::optional<std::string_view> code) {
        // emplace reports true only the first time a code is inserted, so each code enters
        // `pending` at most once.
        if (code && reached.emplace(*code).second) {
            pending.emplace_back(*code);
        }
    };
    // These rows are read whether or not map_bundle_records places them, so a nameless child
    // product still contributes its BasedOn code.
    reach(nested_text_field(set.product, "BasedOn", "Code"));
    for (const Json& row : set.child_products) {
        reach(nested_text_field(row, "BasedOn", "Code"));
    }
    for (const Json& row : set.components) {
        reach(nested_text_field(row, "ChildProductClassification", "Code"));
    }
    // A chain that returns to a reached code ends there: each code is examined once.
    while (!pending.empty()) {
        const std::string code = std::move(pending.back());
        pending.pop_back();
        // A code the catalog has no row for stays in `reached` but offers no parent to follow.
        if (const Json* row = catalog->find(code)) {
            reach(nested_text_field(*row, "ParentProductClassification", "Code"));
        }
    }
    // The result runs ascending by code. Codes without a catalog row are dropped here: reaching
    // HW, ROOT, MEM, GONE and NOROW, with rows only for the first three, yields three entries.
    for (const std::string& code : reached) {
        const Json* row = catalog->find(code);
        if (row == nullptr) {
            continue;
        }
        BundleClassification entry;
        entry.code = code;
        // The parent is taken as the row states it, even when no row exists for that parent.
        entry.parent = mapping_nested(*row, "ParentProductClassification", "Code");
        entry.fields = bundle_record_fields(*row, schema, "ProductClassification");
        result.push_back(std::move(entry));
    }
    return result;
}

} // namespace

BundleFields bundle_record_fields(const Json& row, std::span<const SchemaObject> schema,
                                  std::string_view object) {
    BundleFields fields;
    const auto entry = std::find_if(schema.begin(), schema.end(),
                                    [object](const SchemaObject& o) { return o.name == object; });
    // A row that is not a JSON object, such as null, has no members to read. It gets empty fields,
    // just as an object name missing from the schema does.
    if (entry == schema.end() || !row.is_object()) {
        return fields;
    }
    for (const std::string& name : entry->compared) {
        const auto member = row.find(name);
        if (member == row.end()) {
            continue;
        }
        if (auto text = record_value_text(*member)) {
            fields.insert_or_assign(name, std::move(*text));
        }
    }
    return fields;
}

std::optional<ProductBundleDocument> map_bundle_records(const BundleRecordSet& set,
                                                        std::span<const SchemaObject> schema) {
    // A product without a name makes the whole set give none, before any other row is read.
    if (!text_field(set.product, "Name")) {
        return std::nullopt;
    }
    ProductBundleDocument document;

    MappedList<BundleGroup, std::string> groups;
    // A group is keyed by its name alone, so same-named groups keep their input order even when
    // their parents differ.
    for (const Json& row : set.groups) {
        const auto name = text_field(row, "Name");
        if (!name) {
            ++groups.unplaced;
            continue;
        }
        BundleGroup group;
        group.name = std::string(*name);
        group.parent = mapping_nested(row, "ParentGroup", "Name");
        group.fields = bundle_record_fields(row, schema, "ProductComponentGroup");
        groups.placed.emplace_back(group.name, std::move(group));
    }

    using MappingComponentKey =
        std::tuple<ComponentChild::Kind, std::string, std::optional<std::string>>;
    MappedList<BundleComponent, MappingComponentKey> components;
    for (const Json& row : set.components) {
        BundleComponent component;
        // A row naming both a child product and a child classification is taken as a product. Its
        // code is not kept on the component, though mapping_classifications still reaches it.
        if (const auto product = nested_text_field(row, "ChildProduct", "Name")) {
            component.child = ComponentChild{ComponentChild::Kind::Product, std::string(*product)};
        } else if (const auto code = nested_text_field(row, "ChildProductClassification", "Code")) {
            component.child =
                ComponentChild{ComponentChild::Kind::Classification, std::string(*code)};
        } else {
            ++components.unplaced;
            continue;
        }
        component.group = mapping_nested(row, "ProductComponentGroup", "Name");
        component.relationship_type = mapping_nested(row, "ProductRelationshipType", "Name");
        component.parent_selling_model = mapping_nested(row, "ParentSellingModel", "Name");
        component.child_selling_model = mapping_nested(row, "ChildSellingModel", "Name");
        component.fields = bundle_record_fields(row, schema, "ProductRelatedComponent");
        MappingComponentKey key{component.child.kind, component.child.name, component.group};
        components.placed.emplace_back(std::move(key), std::move(component));
    }

    MappedList<BundleChildProduct, std::string> children;
    for (const Json& row : set.child_products) {
        const auto name = text_field(row, "Name");
        if (!name) {
            ++children.unplaced;
            continue;
        }
        BundleChildProduct child;
        child.name = std::string(*name);
        // Only the exact, case-sensitive text "Bundle" sets this; "bundle" or a missing Type
        // leaves it false.
        child.bundle = text_field(row, "Type") == std::string_view("Bundle");
        child.based_on = mapping_nested(row, "BasedOn", "Code");
        child.fields = bundle_record_fields(row, schema, "Product2");
        children.placed.emplace_back(child.name, std::move(child));
    }

    using OptionKey = std::pair<std::string, std::string>;
    MappedList<BundleSellingModelOption, OptionKey> options;
    for (const Json& row : set.selling_model_options) {
        const auto product = nested_text_field(row, "Product2", "Name");
        const auto model = nested_text_field(row, "ProductSellingModel", "Name");
        // An option is keyed by product and selling model, so a row missing either one is counted
        // instead.
        if (!product || !model) {
            ++options.unplaced;
            continue;
        }
        BundleSellingModelOption option;
        option.product = std::string(*product);
        option.selling_model = std::string(*model);
        option.fields = bundle_record_fields(row, schema, "ProductSellingModelOption");
        OptionKey key{option.product, option.selling_model};
        options.placed.emplace_back(std::move(key), std::move(option));
    }

    using EntryKey = std::tuple<std::string, std::string, std::optional<std::string>,
                                std::optional<std::string>>;
    MappedList<BundlePriceBookEntry, EntryKey> entries;
    for (const Json& row : set.price_book_entries) {
        const auto product = nested_text_field(row, "Product2", "Name");
        const auto book = nested_text_field(row, "Pricebook2", "Name");
        if (!product || !book) {
            ++entries.unplaced;
            continue;
        }
        BundlePriceBookEntry entry;
        entry.product = std::string(*product);
        entry.price_book = std::string(*book);
        entry.selling_model = mapping_nested(row, "ProductSellingModel", "Name");
        // The currency is read from the row itself, not from a nested object.
        entry.currency = mapping_text(text_field(row, "CurrencyIsoCode"));
        // IsStandard is read only inside a Pricebook2 object and counts only as a JSON boolean
        // true. The string "true", or no such member, leaves the flag false.
        const auto pricebook = row.find("Pricebook2");
        if (pricebook != row.end() && pricebook->is_object()) {
            const auto standard = pricebook->find("IsStandard");
            entry.standard =
                standard != pricebook->end() && standard->is_boolean() && standard->get<bool>();
        }
        entry.fields = bundle_record_fields(row, schema, "PricebookEntry");
        // Keys compare product, then book, then selling model, then currency, with an absent part
        // before a present one. So the same product and book with no model or currency sorts
        // first.
        EntryKey key{entry.product, entry.price_book, entry.selling_model, entry.currency};
        entries.placed.emplace_back(std::move(key), std::move(entry));
    }

    // The fixed order here sets the order of `unresolved`, whatever order the lists were read in.
    mapping_count(document.unresolved, "ProductComponentGroup", groups.unplaced);
    mapping_count(document.unresolved, "ProductRelatedComponent", components.unplaced);
    mapping_count(document.unresolved, "Product2", children.unplaced);
    mapping_count(document.unresolved, "ProductSellingModelOption", options.unplaced);
    mapping_count(document.unresolved, "PricebookEntry", entries.unplaced);

    // An ordered set drops a model named by several tag rows and lists the names alphabetically.
    std::set<std::string> tagged_by;
    // Without a constraint model index no id can be resolved, so tagged_by stays empty.
    if (set.constraint_models) {
        for (const Json& row : set.tag_rows) {
            const auto id = text_field(row, "ExpressionSetId");
            if (!id) {
                continue;
            }
            // Rows whose id has no model in the index are skipped, not counted as unresolved.
            if (const auto model = set.constraint_models->find(*id);
                model != set.constraint_models->end()) {
                tagged_by.insert(model->second);
            }
        }
    }

    // The bundle's own product uses the Product2 schema entry, the same one the child products
    // use.
    document.fields = bundle_record_fields(set.product, schema, "Product2");
    document.based_on = mapping_nested(set.product, "BasedOn", "Code");
    document.classifications = mapping_classifications(set, schema);
    document.schema.assign(schema.begin(), schema.end());
    // Each list's sorted() runs exactly once here, as MappedList requires.
    document.groups = groups.sorted();
    document.components = components.sorted();
    document.child_products = children.sorted();
    document.selling_model_options = options.sorted();
    document.price_book_entries = entries.sorted();
    document.tagged_by.assign(tagged_by.begin(), tagged_by.end());
    return document;
}

} // namespace wrenfold::data
