/*
 * Works out which constraint models without a namespace tag which of the chosen bundles, by
 * walking the org outward from the bundle names. It lists the usable models, then finds each
 * name's bundle product. It gives each group and component of those products, and each child
 * product a component names, the names of its owning bundle. Last, it reads the tags pointing at
 * any of those records and adds their names to the tagging model. GraphIndex maps of record Id to
 * bundle names carry the names from stage to stage, and each stage asks only about Ids the stage
 * before it produced, in chunks from soql_value_chunks. Because only sets and sorted maps collect
 * the answers, the order of rows and chunks cannot change the result.
 */
#include "data/bundles/bundle_graph.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "data/bundles/soql.h"
#include "domain/name_checks.h"

namespace wrenfold::data {

namespace {

using GraphIndex = std::map<std::string, std::set<std::string>, std::less<>>;

// The namespace prefix is selected so that rows from a namespace can be dropped below; the ORDER
// BY does not matter to the result, since models go into a map.
constexpr std::string_view kGraphModelQuery =
    "SELECT Id, Name, ApiName, ExpressionSetDefinition.NamespacePrefix FROM ExpressionSet WHERE "
    "UsageType = 'Constraint' ORDER BY ApiName";

// The Ids an index holds, in its sorted order, as the vector soql_value_chunks is given.
std::vector<std::string> graph_keys(const GraphIndex& index) {
    std::vector<std::string> keys;
    keys.reserve(index.size());
    for (const auto& [key, names] : index) {
        keys.push_back(key);
    }
    return keys;
}

// The names `index` holds for `id`, none when it has no entry.
const std::set<std::string>* graph_names(const GraphIndex& index, std::string_view id) {
    const auto found = index.find(id);
    return found == index.end() ? nullptr : &found->second;
}

// Creates the entry for `id` even when `names` is null, so the record is still asked about in the
// tag stage; the tag stage then skips it because its set is empty. Inserting into a set makes
// repeated rows harmless.
void graph_add(GraphIndex& index, std::string_view id, const std::set<std::string>* names) {
    auto& entry = index[std::string(id)];
    if (names != nullptr) {
        entry.insert(names->begin(), names->end());
    }
}

} // namespace

RecordGatewayResult<BundleGraph> read_bundle_graph(const RecordGateway& gateway,
                                                   std::string_view alias,
                                                   const std::set<std::string>& bundle_names,
                                                   const CancelCheck& cancel) {
    BundleGraph graph;
    // No names: return before any gateway call.
    if (bundle_names.empty()) {
        return graph;
    }
    auto described = gateway.describe_object(alias, "ExpressionSet", cancel);
    if (!described) {
        return std::unexpected(std::move(described.error()));
    }
    // The describe succeeded but the org has no ExpressionSet object, so there can be no model to
    // find.
    if (!described->has_value()) {
        return graph;
    }

    auto model_rows = gateway.query_records(alias, kGraphModelQuery, cancel);
    if (!model_rows) {
        return std::unexpected(std::move(model_rows.error()));
    }
    std::map<std::string, std::string, std::less<>> models; // ExpressionSet Id to API name
    for (const Json& row : *model_rows) {
        const auto id = text_field(row, "Id");
        const auto api_name = text_field(row, "ApiName");
        // A row is skipped when it lacks an Id or an ApiName, comes from a namespace, or has an
        // API name that is not a plain component name. For a repeated Id, the last row's name is
        // kept.
        if (!id || !api_name ||
            nested_text_field(row, "ExpressionSetDefinition", "NamespacePrefix") ||
            !is_plain_component_name(*api_name)) {
            continue;
        }
        models.insert_or_assign(std::string(*id), std::string(*api_name));
    }
    // With no usable model, no tag can count, so no product is asked for.
    if (models.empty()) {
        return graph;
    }

    // A product's name is free text: every selected name is asked for.
    const std::vector<std::string> names(bundle_names.begin(), bundle_names.end());

    // The bundle products: of several with one name in a chunk, the lowest Id.
    GraphIndex references;
    for (const std::string& chunk : soql_value_chunks(names)) {
        auto rows = gateway.query_records(
            alias,
            fmt::format(
                "SELECT Id, Name FROM Product2 WHERE Type = 'Bundle' AND Name IN ({}) ORDER BY Id",
                chunk),
            cancel);
        if (!rows) {
            return std::unexpected(std::move(rows.error()));
        }
        // For each name, the lowest Id among this chunk's rows by string comparison, whatever the
        // row order: for Laptop rows 01tA2 and 01tA1 it keeps 01tA1. The views point into `rows`,
        // which lives until the loop below has copied them into `references`.
        std::map<std::string_view, std::string_view> winners; // name to Id
        for (const Json& row : *rows) {
            const auto id = text_field(row, "Id");
            const auto name = text_field(row, "Name");
            if (!id || !name) {
                continue;
            }
            const auto [found, added] = winners.emplace(*name, *id);
            if (!added && *id < found->second) {
                found->second = *id;
            }
        }
        for (const auto& [name, id] : winners) {
            references[std::string(id)].emplace(name);
        }
    }

    // Groups and components take the names of their own bundle as the products gave them, so no
    // name a child product inherits reaches the components of that child, whatever the order of
    // the rows; only the child product's own entry inherits.
    const GraphIndex bundles = references;
    // Ids come from the frozen copy, so only the winning bundle products' groups and components
    // are asked for.
    const std::vector<std::string> bundle_ids = graph_keys(bundles);
    for (const std::string& chunk : soql_value_chunks(bundle_ids)) {
        if (auto done =
                for_each_record(gateway, alias,
                                fmt::format("SELECT Id, ParentProductId FROM ProductComponentGroup "
                                            "WHERE ParentProductId IN "
                                            "({})",
                                            chunk),
                                cancel,
                                [&](const Json& row) {
                                    const auto id = text_field(row, "Id");
                                    const auto parent = text_field(row, "ParentProductId");
                                    if (id && parent) {
                                        // A group takes the names of its parent bundle and nothing
                                        // else.
                                        graph_add(references, *id, graph_names(bundles, *parent));
                                    }
                                });
            !done) {
            return std::unexpected(std::move(done.error()));
        }
        if (auto done = for_each_record(
                gateway, alias,
                fmt::format(
                    "SELECT Id, ParentProductId, ChildProductId FROM ProductRelatedComponent "
                    "WHERE ParentProductId IN ({})",
                    chunk),
                cancel,
                [&](const Json& row) {
                    const auto id = text_field(row, "Id");
                    const auto parent = text_field(row, "ParentProductId");
                    if (!id || !parent) {
                        return;
                    }
                    // Owners come from `bundles`, not `references`. Say Parent 01tP has component
                    // 0dSp whose child is Child 01tC, and 01tC has component 0dSc. Then 01tC's
                    // entry grows to {Child, Parent}, while 0dSc still gets only {Child} from the
                    // copy, whichever row comes first.
                    const std::set<std::string>* owners = graph_names(bundles, *parent);
                    if (const auto child = text_field(row, "ChildProductId")) {
                        // A component with no child product still records its own Id below.
                        graph_add(references, *child, owners);
                    }
                    graph_add(references, *id, owners);
                });
            !done) {
            return std::unexpected(std::move(done.error()));
        }
    }

    // Every record that received an entry is asked for tags, including products reached only as a
    // component's child.
    const std::vector<std::string> reference_ids = graph_keys(references);
    for (const std::string& chunk : soql_value_chunks(reference_ids)) {
        if (auto done = for_each_record(
                gateway, alias,
                fmt::format(
                    "SELECT ExpressionSetId, ReferenceObjectId FROM ExpressionSetConstraintObj "
                    "WHERE ReferenceObjectId IN ({})",
                    chunk),
                cancel,
                [&](const Json& row) {
                    const auto model_id = text_field(row, "ExpressionSetId");
                    const auto reference = text_field(row, "ReferenceObjectId");
                    if (!model_id || !reference) {
                        return;
                    }
                    const auto model = models.find(*model_id);
                    const std::set<std::string>* tagged = graph_names(references, *reference);
                    // A tag adds nothing when its model was filtered out or never listed, or when
                    // its record got no names; this is what keeps every graph entry non-empty.
                    if (model == models.end() || tagged == nullptr || tagged->empty()) {
                        return;
                    }
                    // Keyed by the model's API name; tags from several records of one model merge
                    // into one set.
                    graph[model->second].insert(tagged->begin(), tagged->end());
                });
            !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    return graph;
}

} // namespace wrenfold::data
