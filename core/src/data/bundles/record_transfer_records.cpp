/*
 * Turns a map of bundle document texts into one record set with a single record per key, in a
 * fixed order. bundle_records_from_documents reads the documents in name order and lists any it
 * cannot read. It passes the rest to add_document_records, which builds a record for every
 * classification, product, group, component, selling model option and price book entry, with its
 * references, target references and depth. One RecordAccumulator serves all documents: it keeps
 * the first record of each key, adds later documents' names to that record's bundles, and lists
 * repeats within one document. begin_document must come before a document's adds, and take_sorted
 * is called once at the end.
 */
#include "data/bundles/record_transfer_records.h"

#include <algorithm>
#include <array>
#include <optional>

#include "data/product_bundle_document.h"

namespace wrenfold::data {

namespace {

// By `BundleObject` value.
constexpr std::array<std::string_view, 6> kBundleObjectNames = {
    "ProductClassification",     "Product2",
    "ProductComponentGroup",     "ProductRelatedComponent",
    "ProductSellingModelOption", "PricebookEntry"};

} // namespace

std::string_view bundle_object_name(BundleObject object) {
    // at() indexes the table by the enum's underlying value and throws std::out_of_range for a
    // value past the six names.
    return kBundleObjectNames.at(static_cast<std::size_t>(object));
}

std::optional<BundleObject> bundle_object_named(std::string_view name) {
    // The search is exact and case-sensitive, so "pricebookentry" finds nothing.
    const auto found = std::ranges::find(kBundleObjectNames, name);
    if (found == kBundleObjectNames.end()) {
        return std::nullopt;
    }
    // The table position is cast back to the enum, so the table order must match the BundleObject
    // values.
    return static_cast<BundleObject>(found - kBundleObjectNames.begin());
}

bool is_fixable_by_deletion(BundleObject object) {
    switch (object) {
    case BundleObject::ProductClassification:
    case BundleObject::Product2:
    case BundleObject::ProductComponentGroup:
        return false;
    case BundleObject::ProductRelatedComponent:
    case BundleObject::ProductSellingModelOption:
    case BundleObject::PricebookEntry:
        return true;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // counts as not fixable.
    return false;
}

std::uint64_t ancestor_count(const std::string& name,
                             const std::map<std::string, std::string>& parents) {
    std::set<std::string> visited;
    std::string current = name;
    std::uint64_t count = 0;
    for (;;) {
        const auto parent = parents.find(current);
        // The walk stops at a name with no parent entry, or at a name whose parent was already
        // followed. With A→B and B→A, starting at A counts 1, then B counts 2, then A is already
        // in visited, giving 2. A self-parent S→S gives 1.
        if (parent == parents.end() || !visited.insert(current).second) {
            return count;
        }
        current = parent->second;
        ++count;
    }
}

namespace {

// The records of one document, in the order they are made, for `add_document_records`.
class RecordAccumulator {
public:
    explicit RecordAccumulator(TransferRecordSet& set) : set_(set) {}

    // Only a pointer to name is kept, so name must outlive every add of this document. Clearing
    // keys_of_document_ restarts duplicate detection for the new document, while records_ carries
    // over from earlier documents.
    void begin_document(const std::string& name) {
        bundle_ = &name;
        keys_of_document_.clear();
    }

    void add(BundleRecord record) {
        // A record starts out held only by the current bundle.
        record.bundles = {*bundle_};
        // A key repeated within the same document is listed as a duplicate and the record is
        // dropped, so the document's first element wins.
        if (!keys_of_document_.insert(record.key).second) {
            set_.document_duplicates.push_back(DocumentDuplicate{*bundle_, record.key});
            return;
        }
        const auto existing = records_.find(record.key);
        if (existing != records_.end()) {
            // The key came from an earlier document: only this bundle's name is merged in, and
            // this copy's fields and references are discarded.
            existing->second.bundles.insert(*bundle_);
            return;
        }
        // The key is copied before emplace because record is moved in the same call, and the order
        // in which the arguments are evaluated is unspecified.
        BundleRecordKey key = record.key;
        records_.emplace(std::move(key), std::move(record));
    }

    // Moves the records out and leaves moved-from values in records_, so call it only once, after
    // the last document.
    std::vector<BundleRecord> take_sorted() {
        std::vector<BundleRecord> records;
        records.reserve(records_.size());
        for (auto& [key, record] : records_) {
            records.push_back(std::move(record));
        }
        // The map gives key order; a stable sort by (object, depth) keeps it within a depth.
        std::ranges::stable_sort(records, [](const BundleRecord& a, const BundleRecord& b) {
            if (a.key.object() != b.key.object()) {
                return a.key.object() < b.key.object();
            }
            return a.depth < b.depth;
        });
        return records;
    }

private:
    TransferRecordSet& set_;
    const std::string* bundle_ = nullptr;
    std::set<BundleRecordKey> keys_of_document_;
    std::map<BundleRecordKey, BundleRecord> records_;
};

BundleRecord record_of(BundleRecordKey key, const BundleFields& fields) {
    // Depth starts at 0 and references, target references and bundles start empty; callers fill in
    // the rest.
    BundleRecord record{std::move(key), 0, fields, {}, {}, {}};
    return record;
}

// Both the root product and child products go through this function; based_on becomes a BasedOnId
// link to a classification key.
void add_product(RecordAccumulator& records, const std::string& name,
                 const std::optional<std::string>& based_on, const BundleFields& fields) {
    BundleRecord record = record_of(BundleRecordKey::product(name), fields);
    if (based_on) {
        record.references.push_back({"BasedOnId", BundleRecordKey::classification(*based_on)});
    }
    records.add(std::move(record));
}

void add_document_records(RecordAccumulator& records, const std::string& bundle,
                          const ProductBundleDocument& document) {
    // Parents are gathered before any record is built, so a depth is right whether the parent
    // element comes earlier or later. For a repeated code, insert_or_assign keeps the last parent
    // given.
    std::map<std::string, std::string> classification_parents;
    for (const BundleClassification& classification : document.classifications) {
        if (classification.parent) {
            classification_parents.insert_or_assign(classification.code, *classification.parent);
        }
    }
    for (const BundleClassification& classification : document.classifications) {
        BundleRecord record =
            record_of(BundleRecordKey::classification(classification.code), classification.fields);
        // For example, Z→Y→X gives Z a depth of 2, and Orphan→Elsewhere gives 1 even though
        // Elsewhere is not in the document.
        record.depth = ancestor_count(classification.code, classification_parents);
        if (classification.parent) {
            record.references.push_back({"ParentProductClassificationId",
                                         BundleRecordKey::classification(*classification.parent)});
        }
        records.add(std::move(record));
    }
    add_product(records, bundle, document.based_on, document.fields);
    for (const BundleChildProduct& child : document.child_products) {
        add_product(records, child.name, child.based_on, child.fields);
    }
    std::map<std::string, std::string> group_parents;
    for (const BundleGroup& group : document.groups) {
        if (group.parent) {
            group_parents.insert_or_assign(group.name, *group.parent);
        }
    }
    for (const BundleGroup& group : document.groups) {
        // Group keys include the bundle, so groups with the same name in different bundles stay
        // distinct.
        BundleRecord record = record_of(BundleRecordKey::group(bundle, group.name), group.fields);
        record.depth = ancestor_count(group.name, group_parents);
        record.references.push_back({"ParentProductId", BundleRecordKey::product(bundle)});
        if (group.parent) {
            record.references.push_back(
                {"ParentGroupId", BundleRecordKey::group(bundle, *group.parent)});
        }
        records.add(std::move(record));
    }
    for (const BundleComponent& component : document.components) {
        // The key holds the child name and the optional group but not the child's kind. A product
        // and a classification with the same name in one group therefore collide as a document
        // duplicate.
        BundleRecord record =
            record_of(BundleRecordKey::component(bundle, component.child.name, component.group),
                      component.fields);
        record.references.push_back({"ParentProductId", BundleRecordKey::product(bundle)});
        if (component.child.kind == ComponentChild::Kind::Product) {
            record.references.push_back(
                {"ChildProductId", BundleRecordKey::product(component.child.name)});
        } else {
            record.references.push_back({"ChildProductClassificationId",
                                         BundleRecordKey::classification(component.child.name)});
        }
        if (component.group) {
            record.references.push_back(
                {"ProductComponentGroupId", BundleRecordKey::group(bundle, *component.group)});
        }
        if (component.relationship_type) {
            // Target references name reference data expected in the target org, not records of the
            // bundles, so they carry names rather than keys.
            record.target_references.emplace_back(
                "ProductRelationshipTypeId",
                RelationshipTypeReference{*component.relationship_type});
        }
        if (component.parent_selling_model) {
            record.target_references.emplace_back(
                "ParentSellingModelId", SellingModelReference{*component.parent_selling_model});
        }
        if (component.child_selling_model) {
            record.target_references.emplace_back(
                "ChildSellingModelId", SellingModelReference{*component.child_selling_model});
        }
        records.add(std::move(record));
    }
    for (const BundleSellingModelOption& option : document.selling_model_options) {
        BundleRecord record =
            record_of(BundleRecordKey::selling_model_option(option.product, option.selling_model),
                      option.fields);
        record.references.push_back({"Product2Id", BundleRecordKey::product(option.product)});
        record.target_references.emplace_back("ProductSellingModelId",
                                              SellingModelReference{option.selling_model});
        records.add(std::move(record));
    }
    for (const BundlePriceBookEntry& entry : document.price_book_entries) {
        BundleRecord record =
            record_of(BundleRecordKey::price_book_entry(entry.product, entry.price_book,
                                                        entry.selling_model, entry.currency),
                      entry.fields);
        record.references.push_back({"Product2Id", BundleRecordKey::product(entry.product)});
        record.target_references.emplace_back("Pricebook2Id",
                                              PriceBookReference{entry.price_book, entry.standard});
        if (entry.selling_model) {
            record.target_references.emplace_back("ProductSellingModelId",
                                                  SellingModelReference{*entry.selling_model});
        }
        records.add(std::move(record));
    }
}

} // namespace

TransferRecordSet
bundle_records_from_documents(const std::map<std::string, std::string>& documents) {
    TransferRecordSet set;
    RecordAccumulator records(set);
    // Documents are read in map key order, which decides whose copy of a shared record wins and
    // the order of the unreadable and duplicate lists.
    for (const auto& [name, text] : documents) {
        auto document = read_product_bundle_document(text);
        if (!document) {
            // An unreadable document gets no begin_document call and adds no records.
            set.unreadable_documents.emplace_back(name, std::move(document.error()));
            continue;
        }
        records.begin_document(name);
        add_document_records(records, name, *document);
    }
    set.records = records.take_sorted();
    return set;
}

} // namespace wrenfold::data
