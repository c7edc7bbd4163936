/*
 * Writes a product bundle document to XML and reads one back. The writer emits a fixed layout: the
 * XML declaration, the namespaced root, then all nine sections in the order of `kBundleSections`,
 * each present even when empty, indented four spaces per level. The reader is `BundleReader`, a
 * `DocumentReader` specialisation whose `place` runs on each start tag and whose `close` runs on
 * each end tag with the element's text. Both decide by the depth and names of the enclosing
 * elements. Items are appended to the document on their start tag, and field elements closing
 * inside an item are stored into the last appended item. `omitted_side_` carries an `<omitted>`
 * side from its start tag to its end tag.
 */
#include "data/product_bundle_document.h"

#include <array>
#include <charconv>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include "data/bundle_document_text.h"
#include "metadata/document_reader.h"

namespace wrenfold::data {
namespace {

// ---- Writing ----

class Writer {
public:
    // Indents by four spaces per level. For example, level 3 gives 12 spaces before the text.
    void line(int level, std::string_view text) {
        out_.append(static_cast<std::size_t>(level) * 4, ' ');
        out_ += text;
        out_ += '\n';
    }
    // Writes one element per field, in the map's iteration order. Only the value is escaped; the
    // name is written as it stands.
    void fields(int level, const BundleFields& fields) {
        for (const auto& [name, value] : fields) {
            line(level, fmt::format("<{}>{}</{}>", name, escape_element_text(value), name));
        }
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Joins with ", " and escapes the joined text once. For example, {"Name", "Code"} becomes "Name,
// Code". `split_list` undoes this join when reading.
std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            text += ", ";
        }
        text += names[i];
    }
    return escape_element_text(text);
}

// ` name="value"` when the value is present.
std::string optional_attribute(std::string_view name, const std::optional<std::string>& value) {
    if (!value) {
        return {};
    }
    return fmt::format(" {}=\"{}\"", name, escape_attribute_value(*value));
}

// The leading space lets calls be concatenated straight after an element name. For example,
// attribute("name", "Box") gives ` name="Box"`.
std::string attribute(std::string_view name, std::string_view value) {
    return fmt::format(" {}=\"{}\"", name, escape_attribute_value(value));
}

// ---- Reading ----

constexpr std::array<std::string_view, 9> kBundleSections = {
    "schema",     "product",       "classifications",     "groups",
    "components", "childProducts", "sellingModelOptions", "priceBookEntries",
    "taggedBy"};

// The item element of each list section, in the order of `kBundleSections` from "classifications".
struct ItemSection {
    // The list section's element name, as written under the root.
    std::string_view section;
    std::string_view item;
};
// Maps each list section to the only element allowed directly inside it. "schema", "product" and
// "taggedBy" have no entry because `place_in_section` handles their children itself.
constexpr std::array<ItemSection, 6> kItemSections = {{
    {"classifications", "classification"},
    {"groups", "group"},
    {"components", "component"},
    {"childProducts", "childProduct"},
    {"sellingModelOptions", "sellingModelOption"},
    {"priceBookEntries", "priceBookEntry"},
}};

// A linear scan of the nine section names. Any other element directly under the root is rejected
// by `place`.
bool is_section(std::string_view name) {
    for (const std::string_view section : kBundleSections) {
        if (section == name) {
            return true;
        }
    }
    return false;
}

// Returns null for "schema", "product", "taggedBy" and unknown names. Callers then reject the
// element or treat the section specially.
const ItemSection* item_section(std::string_view section) {
    for (const ItemSection& entry : kItemSections) {
        if (entry.section == section) {
            return &entry;
        }
    }
    return nullptr;
}

// For example, ("unresolved", "count") gives "<unresolved> has no 'count' attribute".
std::string missing_attribute(std::string_view element, std::string_view attribute) {
    return fmt::format("<{}> has no '{}' attribute", element, attribute);
}

// An unsigned decimal that fits 64 bits, with an optional leading "+".
std::optional<std::uint64_t> parse_count(std::string_view text) {
    // One leading "+" is dropped, so "+12" reads as 12. A "+" alone leaves an empty text and is
    // rejected.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Once this loop passes, only digits remain, so "-1", " 3" and "3a" never reach `from_chars`.
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `from_chars` reports out of range when the value exceeds 64 bits, such as
    // 18446744073709551616, and that count is rejected.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A list written as text: empty when blank, else split at every ", " (empty pieces kept).
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> names;
    // A blank or whitespace-only text is an empty list. That is how an empty `<compared>` written
    // by the writer reads back as no names.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return names;
    }
    std::size_t from = 0;
    while (true) {
        // Splits only at comma followed by space. "A, , B" gives {"A", "", "B"}, while "A,B" stays
        // one piece "A,B".
        const std::size_t comma = text.find(", ", from);
        if (comma == std::string_view::npos) {
            names.emplace_back(text.substr(from));
            return names;
        }
        names.emplace_back(text.substr(from, comma - from));
        // Steps past both characters of the ", " separator.
        from = comma + 2;
    }
}

// The root element name and namespace given here are the same ones that
// `write_product_bundle_document` emits.
constexpr DocumentFormat kBundleFormat{"ProductBundle", product_bundle_namespace, "product bundle"};

// Uses the base's read loop, which calls back into this class's private `place` and `close`. The
// friend declaration below is what allows those calls.
class BundleReader : public DocumentReader<BundleReader, ProductBundleDocument> {
public:
    explicit BundleReader(std::string_view text) : DocumentReader(text, kBundleFormat) {}

private:
    friend DocumentReader;

    // `find_attribute` yields an error, no value, or a value. An error passes through unchanged,
    // and no value becomes the missing-attribute message.
    std::expected<std::string, std::string>
    required(const xml::XmlEvent& tag, std::string_view element, std::string_view name) {
        auto value = find_attribute(tag, name);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        if (!*value) {
            return std::unexpected(missing_attribute(element, name));
        }
        return std::move(**value);
    }

    // Checks the element's position and records what its start tag carries.
    Result place(const xml::XmlEvent& tag, const std::string& name) {
        // `stack_` holds the open enclosing elements, root first. With one entry the element sits
        // directly under the root and must be a section name. Four or more entries mean nesting
        // deeper than an item's field, which is rejected.
        switch (stack_.size()) {
        case 1:
            if (!is_section(name)) {
                return std::unexpected(not_expected(name));
            }
            return {};
        case 2:
            return place_in_section(tag, name);
        case 3:
            return place_in_item(tag, name);
        default:
            return std::unexpected(not_expected(name));
        }
    }

    Result place_in_section(const xml::XmlEvent& tag, const std::string& name) {
        const std::string& section = stack_[1];
        // Any element is allowed directly in the product section; its text is stored when it
        // closes.
        if (section == "product") {
            return {};
        }
        if (section == "schema" && name == "object") {
            auto object = required(tag, "object", "name");
            if (!object) {
                return std::unexpected(std::move(object.error()));
            }
            // The object's name lists start empty and are filled when its `<compared>` and
            // `<omitted>` children close.
            document_.schema.push_back(SchemaObject{std::move(*object), {}, {}, {}});
            return {};
        }
        if (section == "schema" && name == "unresolved") {
            auto object = required(tag, "unresolved", "object");
            if (!object) {
                return std::unexpected(std::move(object.error()));
            }
            auto count = required(tag, "unresolved", "count");
            if (!count) {
                return std::unexpected(std::move(count.error()));
            }
            // The count must be a plain unsigned decimal. For example, "7" gives 7, while "seven"
            // or "-1" fails here.
            const auto parsed = parse_count(*count);
            if (!parsed) {
                return std::unexpected(
                    std::string("<unresolved> has a 'count' that is not a number"));
            }
            document_.unresolved.push_back(UnresolvedReference{std::move(*object), *parsed});
            return {};
        }
        // The model's name is taken from its text when the element closes, not from an attribute.
        if (section == "taggedBy" && name == "model") {
            return {};
        }
        const ItemSection* items = item_section(section);
        // A list section accepts only its own item element. For example, `<group>` inside
        // `<classifications>` is rejected.
        if (items == nullptr || items->item != name) {
            return std::unexpected(not_expected(name));
        }
        return add_item(tag, name);
    }

    // The item's attributes by name, required ones checked in order; optional ones may be
    // absent.
    std::expected<std::vector<std::optional<std::string>>, std::string>
    item_attributes(const xml::XmlEvent& tag, std::string_view element,
                    std::initializer_list<std::pair<std::string_view, bool>> wanted) {
        // Values come back in the order of `wanted`, so callers index them by position. The first
        // malformed or missing required attribute stops the scan.
        std::vector<std::optional<std::string>> values;
        for (const auto& [name, needed] : wanted) {
            auto value = find_attribute(tag, name);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            if (needed && !*value) {
                return std::unexpected(missing_attribute(element, name));
            }
            values.push_back(std::move(*value));
        }
        return values;
    }

    Result add_item(const xml::XmlEvent& tag, const std::string& name) {
        if (name == "component") {
            return add_component(tag);
        }
        if (name == "priceBookEntry") {
            return add_price_book_entry(tag);
        }
        // Only sellingModelOption reaches the final branch. The other two item names that
        // `place_in_section` passes here return above.
        std::expected<std::vector<std::optional<std::string>>, std::string> values;
        if (name == "classification") {
            values = item_attributes(tag, name, {{"code", true}, {"parent", false}});
        } else if (name == "group") {
            values = item_attributes(tag, name, {{"name", true}, {"parent", false}});
        } else if (name == "childProduct") {
            values = item_attributes(tag, name, {{"name", true}, {"bundle", false}});
        } else {
            values = item_attributes(tag, name, {{"product", true}, {"sellingModel", true}});
        }
        if (!values) {
            return std::unexpected(std::move(values.error()));
        }
        auto& v = *values;
        if (name == "classification") {
            // `*v[0]` is safe because the first attribute was required. Optional attributes stay
            // optional in the item.
            document_.classifications.push_back({std::move(*v[0]), std::move(v[1]), {}});
        } else if (name == "group") {
            document_.groups.push_back({std::move(*v[0]), std::move(v[1]), {}});
        } else if (name == "childProduct") {
            // The flag is true only for exactly "true"; "True", "1" or an absent attribute give
            // false.
            document_.child_products.push_back({std::move(*v[0]), v[1] == "true", {}, {}});
        } else {
            document_.selling_model_options.push_back({std::move(*v[0]), std::move(*v[1]), {}});
        }
        return {};
    }

    Result add_component(const xml::XmlEvent& tag) {
        auto found = item_attributes(tag, "component",
                                     {{"childProduct", false},
                                      {"childClassification", false},
                                      {"group", false},
                                      {"relationshipType", false},
                                      {"parentSellingModel", false},
                                      {"childSellingModel", false}});
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        auto& values = *found;
        // A component carrying both attributes, or neither, fails here. This keeps the component's
        // child kind unambiguous.
        if (values[0].has_value() == values[1].has_value()) {
            return std::unexpected(std::string(
                "<component> must carry exactly one of 'childProduct', 'childClassification'"));
        }
        BundleComponent component;
        // The kind follows whichever of the two attributes is present, and the name is that
        // attribute's value.
        component.child =
            values[0] ? ComponentChild{ComponentChild::Kind::Product, std::move(*values[0])}
                      : ComponentChild{ComponentChild::Kind::Classification, std::move(*values[1])};
        component.group = std::move(values[2]);
        component.relationship_type = std::move(values[3]);
        component.parent_selling_model = std::move(values[4]);
        component.child_selling_model = std::move(values[5]);
        document_.components.push_back(std::move(component));
        return {};
    }

    Result add_price_book_entry(const xml::XmlEvent& tag) {
        auto values = item_attributes(tag, "priceBookEntry",
                                      {{"product", true},
                                       {"priceBook", true},
                                       {"sellingModel", false},
                                       {"currency", false},
                                       {"standard", false}});
        if (!values) {
            return std::unexpected(std::move(values.error()));
        }
        auto& v = *values;
        // `standard` is true only for exactly "true", as with childProduct's `bundle`.
        document_.price_book_entries.push_back({std::move(*v[0]),
                                                std::move(*v[1]),
                                                std::move(v[2]),
                                                std::move(v[3]),
                                                v[4] == "true",
                                                {}});
        return {};
    }

    Result place_in_item(const xml::XmlEvent& tag, const std::string& name) {
        const std::string& section = stack_[1];
        const std::string& parent = stack_[2];
        // Inside a schema object, only `<compared>` and `<omitted>` may appear. Elements under
        // `<unresolved>` fall through and are rejected.
        if (section == "schema" && parent == "object") {
            if (name == "compared") {
                return {};
            }
            if (name == "omitted") {
                auto side = required(tag, "omitted", "side");
                if (!side) {
                    return std::unexpected(std::move(side.error()));
                }
                // Holds only the latest `<omitted>`'s side, which its end tag reads back. The side
                // is checked there, so an unknown side passes the start tag and fails at the end
                // tag.
                omitted_side_ = std::move(*side);
                return {};
            }
            return std::unexpected(not_expected(name));
        }
        const ItemSection* items = item_section(section);
        if (items != nullptr && items->item == parent) {
            // Inside a list item, any element name is accepted as a field. `end_in_item` stores
            // its text.
            return {}; // a field of the item
        }
        return std::unexpected(not_expected(name));
    }

    Result close(const std::string& name, std::string text) {
        // With two enclosing elements, the closing element sits directly in a section. Only
        // product fields and taggedBy models keep their text. A later field with the same name
        // overwrites an earlier one.
        if (stack_.size() == 2) {
            const std::string& section = stack_[1];
            if (section == "product") {
                if (name == "basedOn") {
                    // `basedOn` goes to its own member rather than the field map, matching where
                    // the writer puts it.
                    document_.based_on = std::move(text);
                } else {
                    document_.fields.insert_or_assign(name, std::move(text));
                }
            } else if (section == "taggedBy" && name == "model") {
                document_.tagged_by.push_back(std::move(text));
            }
        } else if (stack_.size() == 3) {
            return end_in_item(name, std::move(text));
        }
        return {};
    }

    // `back()` is the item or object that `place` appended on the enclosing start tag, so the list
    // is never empty here.
    Result end_in_item(const std::string& name, std::string text) {
        const std::string& section = stack_[1];
        if (section == "schema") {
            SchemaObject& object = document_.schema.back();
            if (name == "compared") {
                object.compared = split_list(text);
            } else if (name == "omitted") {
                // The side string is compared exactly, so only "source" or "target" are accepted.
                if (omitted_side_ == "source") {
                    object.omitted_source = split_list(text);
                } else if (omitted_side_ == "target") {
                    object.omitted_target = split_list(text);
                } else {
                    return std::unexpected(
                        fmt::format("<omitted> has an unknown side '{}'", omitted_side_));
                }
            }
            return {};
        }
        if (section == "classifications") {
            document_.classifications.back().fields.insert_or_assign(name, std::move(text));
        } else if (section == "groups") {
            document_.groups.back().fields.insert_or_assign(name, std::move(text));
        } else if (section == "components") {
            document_.components.back().fields.insert_or_assign(name, std::move(text));
        } else if (section == "childProducts") {
            // As in the product section, a child product's `basedOn` is kept apart from its other
            // fields.
            BundleChildProduct& child = document_.child_products.back();
            if (name == "basedOn") {
                child.based_on = std::move(text);
            } else {
                child.fields.insert_or_assign(name, std::move(text));
            }
        } else if (section == "sellingModelOptions") {
            document_.selling_model_options.back().fields.insert_or_assign(name, std::move(text));
        } else if (section == "priceBookEntries") {
            document_.price_book_entries.back().fields.insert_or_assign(name, std::move(text));
        }
        return {};
    }

    std::string omitted_side_;
};

} // namespace

// Every section is written even when empty, in the order of `kBundleSections`, so the output shape
// depends only on the data.
std::string write_product_bundle_document(const ProductBundleDocument& document) {
    Writer w;
    w.line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
    w.line(0, fmt::format(R"(<ProductBundle xmlns="{}">)", product_bundle_namespace));

    w.line(1, "<schema>");
    for (const SchemaObject& object : document.schema) {
        w.line(2, fmt::format("<object{}>", attribute("name", object.name)));
        // `<compared>` is always written, even when empty, while `<omitted>` is written only when
        // it has names. An empty `<compared>` reads back as an empty list.
        w.line(3, fmt::format("<compared>{}</compared>", joined_names(object.compared)));
        if (!object.omitted_source.empty()) {
            w.line(3, fmt::format(R"(<omitted side="source">{}</omitted>)",
                                  joined_names(object.omitted_source)));
        }
        if (!object.omitted_target.empty()) {
            w.line(3, fmt::format(R"(<omitted side="target">{}</omitted>)",
                                  joined_names(object.omitted_target)));
        }
        w.line(2, "</object>");
    }
    for (const UnresolvedReference& entry : document.unresolved) {
        // The count is written as an unsigned decimal, which `parse_count` reads back.
        w.line(2, fmt::format("<unresolved{} count=\"{}\"/>", attribute("object", entry.object),
                              entry.count));
    }
    w.line(1, "</schema>");

    w.line(1, "<product>");
    w.fields(2, document.fields);
    // `basedOn` is written after the fields, and the reader routes it to `based_on` rather than
    // into `fields`.
    if (document.based_on) {
        w.line(2, fmt::format("<basedOn>{}</basedOn>", escape_element_text(*document.based_on)));
    }
    w.line(1, "</product>");

    w.line(1, "<classifications>");
    for (const BundleClassification& item : document.classifications) {
        w.line(2, fmt::format("<classification{}{}>", attribute("code", item.code),
                              optional_attribute("parent", item.parent)));
        w.fields(3, item.fields);
        w.line(2, "</classification>");
    }
    w.line(1, "</classifications>");

    w.line(1, "<groups>");
    for (const BundleGroup& item : document.groups) {
        w.line(2, fmt::format("<group{}{}>", attribute("name", item.name),
                              optional_attribute("parent", item.parent)));
        w.fields(3, item.fields);
        w.line(2, "</group>");
    }
    w.line(1, "</groups>");

    w.line(1, "<components>");
    for (const BundleComponent& item : document.components) {
        // The kind picks the attribute name, so exactly one of childProduct and
        // childClassification is written, as `add_component` requires.
        const bool product = item.child.kind == ComponentChild::Kind::Product;
        w.line(2, fmt::format(
                      "<component{}{}{}{}{}>",
                      attribute(product ? "childProduct" : "childClassification", item.child.name),
                      optional_attribute("group", item.group),
                      optional_attribute("relationshipType", item.relationship_type),
                      optional_attribute("parentSellingModel", item.parent_selling_model),
                      optional_attribute("childSellingModel", item.child_selling_model)));
        w.fields(3, item.fields);
        w.line(2, "</component>");
    }
    w.line(1, "</components>");

    w.line(1, "<childProducts>");
    for (const BundleChildProduct& item : document.child_products) {
        w.line(2, fmt::format("<childProduct{}{}>", attribute("name", item.name),
                              item.bundle ? R"( bundle="true")" : ""));
        w.fields(3, item.fields);
        if (item.based_on) {
            w.line(3, fmt::format("<basedOn>{}</basedOn>", escape_element_text(*item.based_on)));
        }
        w.line(2, "</childProduct>");
    }
    w.line(1, "</childProducts>");

    w.line(1, "<sellingModelOptions>");
    for (const BundleSellingModelOption& item : document.selling_model_options) {
        w.line(2, fmt::format("<sellingModelOption{}{}>", attribute("product", item.product),
                              attribute("sellingModel", item.selling_model)));
        w.fields(3, item.fields);
        w.line(2, "</sellingModelOption>");
    }
    w.line(1, "</sellingModelOptions>");

    w.line(1, "<priceBookEntries>");
    for (const BundlePriceBookEntry& item : document.price_book_entries) {
        w.line(2, fmt::format("<priceBookEntry{}{}{}{}{}>", attribute("product", item.product),
                              attribute("priceBook", item.price_book),
                              optional_attribute("sellingModel", item.selling_model),
                              optional_attribute("currency", item.currency),
                              item.standard ? R"( standard="true")" : ""));
        w.fields(3, item.fields);
        w.line(2, "</priceBookEntry>");
    }
    w.line(1, "</priceBookEntries>");

    w.line(1, "<taggedBy>");
    for (const std::string& model : document.tagged_by) {
        w.line(2, fmt::format("<model>{}</model>", escape_element_text(model)));
    }
    w.line(1, "</taggedBy>");
    w.line(0, "</ProductBundle>");
    return w.take();
}

std::expected<ProductBundleDocument, std::string>
read_product_bundle_document(std::string_view text) {
    // Each call builds a fresh reader over the text and runs the base read loop. The document, or
    // the first error message, comes back.
    return BundleReader(text).read();
}

// Collects the texts written between "<model>" and "</model>" markers. The writer emits those only
// inside `<taggedBy>`.
std::set<std::string> tagging_model_names(std::string_view text) {
    return written_names_between(text, "<model>", "</model>");
}

} // namespace wrenfold::data
