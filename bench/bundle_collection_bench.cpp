// Collecting and mapping the records of many product bundles of one org side: 1,000 bundles with
// 5,000 classifications beside 500 with 2,500 in the same iteration, so their ratio is taken under
// the same load. The side's classifications are shared by every bundle; a copy or an index built
// per bundle would make the work grow with bundles times classifications (a ratio near 4).
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "data/bundles/bundle_record_mapping.h"
#include "data/bundles/synthesis/bundle_record_collection.h"
#include "support/record_org.h"

namespace {

using wrenfold::Json;
using wrenfold::RecordGatewayResult;
namespace data = wrenfold::data;

// One org's records, answered through indexes on the field each query filters by, so the fake
// org costs the same per row whatever its size.
class IndexedBundleOrg {
public:
    // Builds every classification row first, with codes C0, C1, … whose parent is C{c/2}, so they
    // form a binary tree rooted at C0 (C5's parent is C2, C1's is C0). Then, for each bundle, it
    // files rows under the field the collection queries by: the bundle by Name, its group, three
    // components, price book entry and constraint object by the bundle's Id, and each child
    // product by its own Id.
    IndexedBundleOrg(std::size_t bundles, std::size_t classifications) {
        for (std::size_t c = 0; c < classifications; ++c) {
            Json row = {{"Id", fmt::format("11B{:015d}", c)},
                        {"Code", fmt::format("C{}", c)},
                        {"Name", fmt::format("Class {}", c)}};
            row["ParentProductClassification"] =
                c == 0 ? Json(nullptr) : Json{{"Code", fmt::format("C{}", c / 2)}};
            classification_rows.push_back(std::move(row));
        }
        for (std::size_t b = 0; b < bundles; ++b) {
            const std::string id = fmt::format("01tB{:014d}", b);
            const std::string name = fmt::format("Bundle {:05d}", b);
            names.push_back(name);
            // A bundle is classified C{(b*5) % classifications}, and its children take the next
            // three codes; for bundle 3 of 2,500 classifications that is C15, then C16, C17 and
            // C18, so bundles spread over the catalog rather than sharing one classification.
            add("Product2", "Name", name,
                {{"Id", id},
                 {"Name", name},
                 {"Type", "Bundle"},
                 {"Description", "A bundle"},
                 {"BasedOn", {{"Code", fmt::format("C{}", (b * 5) % classifications)}}}});
            add("ProductComponentGroup", "ParentProductId", id,
                {{"Id", fmt::format("0yG{:015d}", b)},
                 {"Name", "Core"},
                 {"ParentProductId", id},
                 {"ParentProduct", {{"Name", name}}}});
            for (std::size_t k = 0; k < 3; ++k) {
                const std::string child = fmt::format("01tC{:013d}{}", b, k);
                add("ProductRelatedComponent", "ParentProductId", id,
                    {{"Id", fmt::format("0dS{:014d}{}", b, k)},
                     {"ParentProductId", id},
                     {"ChildProductId", child},
                     {"ChildProduct", {{"Name", fmt::format("Part {} {}", b, k)}}},
                     {"ProductComponentGroup", {{"Name", "Core"}}},
                     {"Quantity", 2}});
                add("Product2", "Id", child,
                    {{"Id", child},
                     {"Name", fmt::format("Part {} {}", b, k)},
                     {"BasedOn",
                      {{"Code", fmt::format("C{}", (b * 5 + k + 1) % classifications)}}}});
            }
            add("PricebookEntry", "Product2Id", id,
                {{"Id", fmt::format("01u{:015d}", b)},
                 {"Product2Id", id},
                 {"UnitPrice", 100.5},
                 {"Product2", {{"Name", name}}},
                 {"Pricebook2", {{"Name", "Standard"}, {"IsStandard", true}}}});
            add("ExpressionSetConstraintObj", "ReferenceObjectId", id,
                {{"Id", fmt::format("0yT{:015d}", b)},
                 {"ReferenceObjectId", id},
                 {"ExpressionSetId", "9QL000000000000001"}});
        }
    }

    // Answers a query from its text alone: the object is the word after " FROM ", and the field is
    // the text between " WHERE " and " IN (", less a leading bundle-type filter. For "SELECT Id
    // FROM Product2 WHERE Type = 'Bundle' AND Name IN ('Bundle 00003')" the lookup key is
    // "Product2.Name". Each value that soql_literals takes from the IN list adds every row filed
    // under it. A value with no rows adds nothing.
    RecordGatewayResult<std::vector<Json>> answer(std::string_view soql) const {
        std::vector<Json> rows;
        const auto from = soql.find(" FROM ") + 6;
        const std::string object(soql.substr(from, soql.find(' ', from) - from));
        // Classification queries get the whole list, whatever their filter.
        if (object == "ProductClassification") {
            return classification_rows;
        }
        const auto where = soql.find(" WHERE ");
        const auto in = soql.find(" IN (");
        std::string field(soql.substr(where + 7, in - where - 7));
        if (field.starts_with("Type = 'Bundle' AND ")) {
            // 20 is the length of the "Type = 'Bundle' AND " prefix, so only the field name
            // remains.
            field = field.substr(20);
        }
        const auto index = indexes_.find(object + "." + field);
        if (index == indexes_.end()) {
            // An object and field pair that was never filed answers with no rows instead of
            // failing.
            return rows;
        }
        for (const std::string& value : wrenfold::testing::soql_literals(soql.substr(in))) {
            if (const auto found = index->second.find(value); found != index->second.end()) {
                rows.insert(rows.end(), found->second.begin(), found->second.end());
            }
        }
        return rows;
    }

    std::vector<std::string> names;
    std::vector<Json> classification_rows;

private:
    // Appends rather than replaces, so several rows filed under one value, such as a bundle's
    // three components under its Id, are all returned.
    void add(const std::string& object, const std::string& field, const std::string& value,
             Json row) {
        indexes_[object + "." + field][value].push_back(std::move(row));
    }

    // "Object.field" → field value → the rows holding that value.
    std::map<std::string, std::map<std::string, std::vector<Json>>> indexes_;
};

// The same field table goes to the collection and to each bundle's mapping, so both work from the
// same fields.
const std::vector<data::SchemaObject> kBenchSchema{
    {"Product2", {"Description", "Name"}, {}, {}},
    {"ProductClassification", {"Code", "Name"}, {}, {}},
    {"ProductComponentGroup", {"Name"}, {}, {}},
    {"ProductRelatedComponent", {"Quantity"}, {}, {}},
    {"PricebookEntry", {"UnitPrice"}, {}, {}},
};

// One side's work after its classifications were read: the catalog, the collection, and every
// bundle's document content.
std::size_t collect_and_map(const IndexedBundleOrg& org) {
    // Every query, whatever the first argument passed with it, is answered by the indexed org.
    wrenfold::testing::ScriptedRecordGateway gateway;
    gateway.handle(
        [&org](std::string_view,
               std::string_view soql) -> std::optional<RecordGatewayResult<std::vector<Json>>> {
            return org.answer(soql);
        });
    data::BundleCollectionInputs inputs;
    inputs.alias = "bench";
    inputs.label = "bench";
    inputs.bundle_names = org.names;
    inputs.field_table = kBenchSchema;
    // The catalog is built inside the timed call, once per side, and handed to the collection as
    // one shared const object.
    inputs.classifications =
        std::make_shared<const data::ClassificationCatalog>(org.classification_rows);
    inputs.constraint_models = std::make_shared<const data::ConstraintModelIndex>(
        data::ConstraintModelIndex{{"9QL000000000000001", "Rules"}});
    const wrenfold::NeverCancelled never;
    auto collection = data::collect_bundle_records(gateway, inputs, never);
    std::size_t classifications = 0;
    // Zero doubles as the failure signal; the benchmark stops on it.
    if (!collection) {
        return 0;
    }
    // A bundle whose mapping yields no document adds nothing to the total rather than failing the
    // run.
    for (const auto& [name, set] : collection->record_sets) {
        if (auto document = data::map_bundle_records(set, kBenchSchema)) {
            classifications += document->classifications.size();
        }
    }
    return classifications;
}

void BM_BundleCollection1000Beside500(benchmark::State& state) {
    // Both orgs are built before the loop, so filling their indexes is outside the measured time.
    const IndexedBundleOrg small(500, 2500);
    const IndexedBundleOrg large(1000, 5000);
    std::chrono::nanoseconds small_time{};
    std::chrono::nanoseconds large_time{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t few = collect_and_map(small);
        const auto middle = std::chrono::steady_clock::now();
        const std::size_t many = collect_and_map(large);
        const auto end = std::chrono::steady_clock::now();
        // A failed collection would measure an early return, so the run stops with an error
        // instead of reporting its times.
        if (few == 0 || many == 0) {
            state.SkipWithError("the collection failed");
            break;
        }
        benchmark::DoNotOptimize(few);
        benchmark::DoNotOptimize(many);
        small_time += middle - start;
        large_time += end - middle;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["bundles_500_ms"] =
        std::chrono::duration<double, std::milli>(small_time).count() / iterations;
    state.counters["bundles_1000_ms"] =
        std::chrono::duration<double, std::milli>(large_time).count() / iterations;
    // With no measured small time the ratio is reported as 0 rather than dividing by zero.
    state.counters["ratio"] = small_time.count() > 0 ? static_cast<double>(large_time.count()) /
                                                           static_cast<double>(small_time.count())
                                                     : 0.0;
}
BENCHMARK(BM_BundleCollection1000Beside500)->Unit(benchmark::kMillisecond);

} // namespace
