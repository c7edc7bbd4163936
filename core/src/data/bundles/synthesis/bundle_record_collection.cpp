#include "data/bundles/synthesis/bundle_record_collection.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "data/bundles/soql.h"
#include "domain/unicode_text.h"

namespace wrenfold::data {

namespace {

constexpr std::array<std::string_view, 1> kCollectionProductExtra{"BasedOn.Code"};
constexpr std::array<std::string_view, 3> kCollectionGroupExtra{
    "ParentProduct.Name", "ParentGroup.Name", "ParentProductId"};
constexpr std::array<std::string_view, 10> kCollectionComponentExtra{
    "ParentProduct.Name",
    "ParentProductId",
    "ChildProductId",
    "ChildProduct.Name",
    "ChildProduct.Type",
    "ChildProductClassification.Code",
    "ProductComponentGroup.Name",
    "ProductRelationshipType.Name",
    "ParentSellingModel.Name",
    "ChildSellingModel.Name"};
constexpr std::array<std::string_view, 3> kCollectionOptionExtra{
    "Product2.Name", "ProductSellingModel.Name", "Product2Id"};
constexpr std::array<std::string_view, 5> kCollectionEntryExtra{
    "Product2.Name", "Pricebook2.Name", "Pricebook2.IsStandard", "ProductSellingModel.Name",
    "Product2Id"};

// Record Id to the bundle names the record belongs to, in the order they were added.
using OwnerIndex = std::map<std::string, std::vector<std::string>, std::less<>>;

// Takes the rows one chunk's query returned, with the values the chunk asked for.
using RowsHandler = std::function<void(std::span<const std::string> asked, std::vector<Json>&&)>;

// One query per chunk of `values`: `head` and the quoted chunk and `tail` make the text.
RecordGatewayResult<void> collection_run_chunks(const RecordGateway& gateway,
                                                std::string_view alias, const CancelCheck& cancel,
                                                std::string_view head, std::string_view tail,
                                                std::span<const std::string> values,
                                                const RowsHandler& handle) {
    for (const std::span<const std::string> chunk : soql_value_spans(values)) {
        auto rows = gateway.query_records(
            alias, fmt::format("{}{}{}", head, soql_in_list(chunk), tail), cancel);
        if (!rows) {
            return std::unexpected(std::move(rows.error()));
        }
        handle(chunk, std::move(*rows));
    }
    return {};
}

std::string collection_select(std::span<const SchemaObject> table, std::string_view object,
                              std::span<const std::string_view> extra, std::string_view where) {
    return fmt::format("SELECT {} FROM {} WHERE {} IN (",
                       build_soql_field_list(table, object, extra), object, where);
}

// Copies of `row` appended to `lists[name]` for each name; the last one takes the row itself.
void collection_hand_out(Json&& row, const std::vector<std::string>& names,
                         std::map<std::string, std::vector<Json>, std::less<>>& lists) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i + 1 == names.size()) {
            lists[names[i]].push_back(std::move(row));
        } else {
            lists[names[i]].push_back(row);
        }
    }
}

// Groups and components: each row goes to the bundles of its parent product, and its own Id
// becomes owned by them.
void collection_take_children(std::vector<Json>&& rows, OwnerIndex& owners,
                              std::map<std::string, std::vector<Json>, std::less<>>& lists) {
    for (Json& row : rows) {
        const auto parent = text_field(row, "ParentProductId");
        if (!parent) {
            continue;
        }
        const auto owner = owners.find(*parent);
        if (owner == owners.end()) {
            continue;
        }
        const std::vector<std::string> names = owner->second;
        if (const auto id = text_field(row, "Id")) {
            auto& entry = owners[std::string(*id)];
            entry.insert(entry.end(), names.begin(), names.end());
        }
        collection_hand_out(std::move(row), names, lists);
    }
}

// Options, entries and tags: each row goes to the bundles that own the record named by `key`.
void collection_take_owned(std::vector<Json>&& rows, std::string_view key, const OwnerIndex& owners,
                           std::map<std::string, std::vector<Json>, std::less<>>& lists) {
    for (Json& row : rows) {
        const auto owned = text_field(row, key);
        if (!owned) {
            continue;
        }
        const auto owner = owners.find(*owned);
        if (owner == owners.end() || owner->second.empty()) {
            continue;
        }
        collection_hand_out(std::move(row), owner->second, lists);
    }
}

std::vector<Json> collection_take_list(std::map<std::string, std::vector<Json>, std::less<>>& lists,
                                       const std::string& name) {
    const auto found = lists.find(name);
    return found == lists.end() ? std::vector<Json>() : std::move(found->second);
}

// The lowest Id first, whatever order the rows came in; a row met twice (a name matched in two
// chunks) counts once.
void collection_lowest_id_first(std::vector<Json>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        return text_field(a, "Id") < text_field(b, "Id");
    });
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const Json& a, const Json& b) {
                               const auto id = text_field(a, "Id");
                               return id && id == text_field(b, "Id");
                           }),
               rows.end());
}

// One chunk's bundle rows (each with a "Name" text) that no name claims: a copy of each under the
// names of `asked` it is attributed to, and the text of those attributed to none for the names
// the chunk left without a row.
void collection_attribute(const InListAnswerReader& reader, std::span<const std::string> asked,
                          const std::vector<Json>& rows,
                          std::map<std::string, std::vector<Json>, std::less<>>& attributed,
                          std::map<std::string, std::string, std::less<>>& unmatched_texts) {
    std::vector<std::string_view> answered;
    answered.reserve(rows.size());
    for (const Json& row : rows) {
        answered.push_back(*text_field(row, "Name"));
    }
    const InListAnswerCheck check = reader.check(asked, answered);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (const std::size_t value : check.attributed[row]) {
            attributed[asked[value]].push_back(rows[row]);
        }
    }
    if (!check.unmatched.empty()) {
        const std::string text = unclaimed_match_text(check.unmatched);
        for (const std::string& name : check.unanswered) {
            unmatched_texts.insert_or_assign(name, text);
        }
    }
}

} // namespace

ClassificationCatalog::ClassificationCatalog(std::vector<Json> rows) : rows_(std::move(rows)) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (const auto code = text_field(rows_[i], "Code")) {
            by_code_.insert_or_assign(std::string(*code), i);
        }
    }
}

const Json* ClassificationCatalog::find(std::string_view code) const {
    const auto found = by_code_.find(code);
    return found == by_code_.end() ? nullptr : &rows_[found->second];
}

RecordGatewayResult<BundleRecordCollection>
collect_bundle_records(const RecordGateway& gateway, const BundleCollectionInputs& inputs,
                       const CancelCheck& cancel) {
    BundleRecordCollection collection;
    if (inputs.bundle_names.empty()) {
        return collection;
    }
    const std::span<const SchemaObject> table = inputs.field_table;
    const auto run = [&](std::string_view head, std::string_view tail,
                         std::span<const std::string> values, const RowsHandler& handle) {
        return collection_run_chunks(gateway, inputs.alias, cancel, head, tail, values, handle);
    };

    // Bundle products, grouped by name over all chunks. The org matches `Name IN (...)` without
    // regard to letter case, so the rows are grouped, and the selected names looked up, by their
    // lower-case form: a product the org returned under other letter case is that bundle's
    // product, never a bundle missing on this side. A row no name claims was matched by the org
    // under a folding of its own: on the target it counts for the names it folds to and never
    // becomes their product, and a row that folds to none speaks for the names of its chunk left
    // without a row (`decide_answer`).
    std::map<std::string, std::vector<Json>, std::less<>> by_name;
    std::map<std::string, std::vector<Json>, std::less<>> attributed;
    std::map<std::string, std::string, std::less<>> unmatched_texts;
    const InListAnswerReader reader(inputs.bundle_names);
    const std::string bundle_head =
        fmt::format("SELECT {} FROM Product2 WHERE Type = 'Bundle' AND Name IN (",
                    build_soql_field_list(table, "Product2", kCollectionProductExtra));
    if (auto done =
            run(bundle_head, ") ORDER BY Id", inputs.bundle_names,
                [&](std::span<const std::string> asked, std::vector<Json>&& rows) {
                    std::erase_if(
                        rows, [](const Json& row) { return !text_field(row, "Name").has_value(); });
                    if (inputs.attribute_unclaimed) {
                        collection_attribute(reader, asked, rows, attributed, unmatched_texts);
                    }
                    for (Json& row : rows) {
                        by_name[to_lower_full(*text_field(row, "Name"))].push_back(std::move(row));
                    }
                });
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    for (auto& [folded, rows] : by_name) {
        collection_lowest_id_first(rows);
    }
    for (auto& [name, rows] : attributed) {
        collection_lowest_id_first(rows);
    }
    OwnerIndex owners;
    std::map<std::string, Json, std::less<>> products;
    for (const std::string& name : inputs.bundle_names) {
        const auto found = by_name.find(to_lower_full(name));
        const std::vector<Json> none;
        const std::vector<Json>& rows = found == by_name.end() ? none : found->second;
        std::vector<std::string> attributed_texts;
        if (const auto more = attributed.find(name); more != attributed.end()) {
            for (const Json& row : more->second) {
                attributed_texts.emplace_back(*text_field(row, "Name"));
            }
        }
        const auto unmatched = unmatched_texts.find(name);
        const AnswerDecision decision =
            decide_answer(rows.size(), attributed_texts,
                          unmatched == unmatched_texts.end() ? nullptr : &unmatched->second);
        if (decision.verdict == AnswerVerdict::Blocked) {
            collection.unclaimed_match_notes.insert_or_assign(name, decision.blocked_text);
        }
        if (decision.verdict == AnswerVerdict::Ambiguous) {
            collection.ambiguity_notes[name] =
                fmt::format("Ambiguous product bundle name: {} ({} records in {}).", name,
                            decision.records, inputs.label);
        }
        if (rows.empty()) {
            continue; // an attributed row never becomes the bundle's product
        }
        if (const auto id = text_field(rows.front(), "Id")) {
            owners[std::string(*id)].push_back(name);
        }
        products.emplace(name, rows.front());
    }
    std::vector<std::string> bundle_ids;
    for (const auto& [id, names] : owners) {
        bundle_ids.push_back(id);
    }

    // Groups, then components, of the bundle products.
    std::map<std::string, std::vector<Json>, std::less<>> groups;
    std::map<std::string, std::vector<Json>, std::less<>> components;
    if (auto done = run(collection_select(table, "ProductComponentGroup", kCollectionGroupExtra,
                                          "ParentProductId"),
                        ")", bundle_ids,
                        [&](std::span<const std::string>, std::vector<Json>&& rows) {
                            collection_take_children(std::move(rows), owners, groups);
                        });
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    if (auto done = run(collection_select(table, "ProductRelatedComponent",
                                          kCollectionComponentExtra, "ParentProductId"),
                        ")", bundle_ids,
                        [&](std::span<const std::string>, std::vector<Json>&& rows) {
                            collection_take_children(std::move(rows), owners, components);
                        });
        !done) {
        return std::unexpected(std::move(done.error()));
    }

    // Child products, in the order each bundle's components first name them.
    std::map<std::string, std::vector<std::string>, std::less<>> child_ids;
    std::set<std::string> all_child_ids;
    for (const auto& [name, rows] : components) {
        std::vector<std::string>& ids = child_ids[name];
        for (const Json& row : rows) {
            const auto child = text_field(row, "ChildProductId");
            if (child && std::find(ids.begin(), ids.end(), *child) == ids.end()) {
                ids.emplace_back(*child);
                all_child_ids.emplace(*child);
            }
        }
    }
    const std::vector<std::string> child_values(all_child_ids.begin(), all_child_ids.end());
    std::map<std::string, Json, std::less<>> child_products;
    if (auto done = run(
            collection_select(table, "Product2", kCollectionProductExtra, "Id"), ")", child_values,
            [&](std::span<const std::string>, std::vector<Json>&& rows) {
                for (Json& row : rows) {
                    if (const auto id = text_field(row, "Id")) {
                        child_products.insert_or_assign(std::string(*id), std::move(row));
                    }
                }
            });
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    for (const auto& [name, ids] : child_ids) {
        for (const std::string& id : ids) {
            owners[id].push_back(name);
        }
    }

    // Selling model options and price book entries of the bundle and child products, chunk by
    // chunk.
    std::set<std::string> product_id_set(bundle_ids.begin(), bundle_ids.end());
    product_id_set.insert(all_child_ids.begin(), all_child_ids.end());
    const std::vector<std::string> product_ids(product_id_set.begin(), product_id_set.end());
    std::map<std::string, std::vector<Json>, std::less<>> options;
    std::map<std::string, std::vector<Json>, std::less<>> entries;
    const std::string option_head =
        collection_select(table, "ProductSellingModelOption", kCollectionOptionExtra, "Product2Id");
    const std::string entry_head =
        collection_select(table, "PricebookEntry", kCollectionEntryExtra, "Product2Id");
    for (const std::span<const std::string> chunk : soql_value_spans(product_ids)) {
        if (auto done = run(option_head, ")", chunk,
                            [&](std::span<const std::string>, std::vector<Json>&& rows) {
                                collection_take_owned(std::move(rows), "Product2Id", owners,
                                                      options);
                            });
            !done) {
            return std::unexpected(std::move(done.error()));
        }
        if (auto done = run(entry_head, ")", chunk,
                            [&](std::span<const std::string>, std::vector<Json>&& rows) {
                                collection_take_owned(std::move(rows), "Product2Id", owners,
                                                      entries);
                            });
            !done) {
            return std::unexpected(std::move(done.error()));
        }
    }

    // Constraint model tags of every owned record, only when there are models to name.
    std::map<std::string, std::vector<Json>, std::less<>> tags;
    const bool with_models = inputs.constraint_models && !inputs.constraint_models->empty();
    if (with_models) {
        std::vector<std::string> owned_ids;
        owned_ids.reserve(owners.size());
        for (const auto& [id, names] : owners) {
            owned_ids.push_back(id);
        }
        if (auto done = run("SELECT Id, ConstraintModelTag, ConstraintModelTagType, "
                            "ReferenceObjectId, ExpressionSetId FROM ExpressionSetConstraintObj "
                            "WHERE ReferenceObjectId IN (",
                            ")", owned_ids,
                            [&](std::span<const std::string>, std::vector<Json>&& rows) {
                                collection_take_owned(std::move(rows), "ReferenceObjectId", owners,
                                                      tags);
                            });
            !done) {
            return std::unexpected(std::move(done.error()));
        }
    }

    for (auto& [name, product] : products) {
        BundleRecordSet set;
        if (const auto ids = child_ids.find(name); ids != child_ids.end()) {
            for (const std::string& id : ids->second) {
                if (const auto row = child_products.find(id); row != child_products.end()) {
                    set.child_products.push_back(row->second);
                }
            }
        }
        set.classifications = inputs.classifications;
        set.groups = collection_take_list(groups, name);
        set.components = collection_take_list(components, name);
        set.selling_model_options = collection_take_list(options, name);
        set.price_book_entries = collection_take_list(entries, name);
        set.tag_rows = collection_take_list(tags, name);
        if (with_models) {
            set.constraint_models = inputs.constraint_models;
        }
        set.product = std::move(product);
        collection.record_sets.emplace(name, std::move(set));
    }
    return collection;
}

} // namespace wrenfold::data
