// The bundle record survey, the verdicts and the report over many bundles whose records the target
// already holds (a rerun: nothing is written): 400 bundles of 100 records each beside 200, in the
// same iteration, so their ratio is taken under the same load. Work that walks every record once
// per bundle would make the ratio near 4; the goal is at most 2.5.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "data/bundles/record_transfer.h"
#include "support/bundle_transfer_fixture.h"

namespace {

using wrenfold::Json;
using wrenfold::RecordGatewayResult;
namespace data = wrenfold::data;

// Both orgs' records, answered through indexes on the lookup field of each query.
class IndexedRecordOrg {
public:
    // Each bundle's document holds one group "Core", a chain of 20 classifications where C{b}-{c}
    // has C{b}-{c-1} as parent, 30 child products each classified C{b}-{k % 20} with one component
    // apiece in "Core", and 18 price book entries for the bundle, one per book "Book 0" to "Book
    // 17".
    explicit IndexedRecordOrg(std::size_t bundles) {
        for (std::size_t b = 0; b < bundles; ++b) {
            const std::string bundle = fmt::format("Bundle {:05d}", b);
            data::ProductBundleDocument document;
            document.fields = {{"Description", "A bundle"}};
            document.groups = {{"Core", std::nullopt, {{"Name", "Core"}}}};
            for (std::size_t c = 0; c < 20; ++c) {
                document.classifications.push_back(
                    {fmt::format("C{}-{}", b, c),
                     c == 0 ? std::nullopt
                            : std::optional<std::string>(fmt::format("C{}-{}", b, c - 1)),
                     {{"Name", fmt::format("Class {}", c)}}});
            }
            for (std::size_t k = 0; k < 30; ++k) {
                const std::string part = fmt::format("Part {} {}", b, k);
                document.child_products.push_back(
                    {part, false, fmt::format("C{}-{}", b, k % 20), {{"Description", "part"}}});
                data::BundleComponent component;
                component.child = {data::ComponentChild::Kind::Product, part};
                component.group = "Core";
                component.fields = {{"Quantity", "2"}};
                document.components.push_back(std::move(component));
            }
            for (std::size_t e = 0; e < 18; ++e) {
                document.price_book_entries.push_back({bundle,
                                                       fmt::format("Book {}", e),
                                                       std::nullopt,
                                                       std::nullopt,
                                                       false,
                                                       {{"UnitPrice", "100.5"}}});
            }
            // Documents are keyed by bundle name and stored as text, the form the transfer reads.
            documents.emplace(bundle, wrenfold::testing::bundle_text(document));
        }
        // The price books are answered whole; their Ids come from record_id with numbers 1 to 18,
        // and only "Book 0" is standard.
        for (std::size_t e = 0; e < 18; ++e) {
            books.push_back(
                Json{{"Id", wrenfold::testing::record_id("01s", static_cast<int>(e + 1))},
                     {"Name", fmt::format("Book {}", e)},
                     {"IsStandard", e == 0}});
        }
        // Both orgs hold every record with the same Id, fields and links: nothing differs.
        const auto records = data::bundle_records_from_documents(documents).records;
        // Ids go out in the order of the records, the first key getting record_id("REC", 1).
        // emplace leaves a key that is already there with its first Id.
        std::map<data::BundleRecordKey, std::string> ids;
        for (const data::BundleRecord& record : records) {
            ids.emplace(record.key,
                        wrenfold::testing::record_id("REC", static_cast<int>(ids.size() + 1)));
        }
        // A second pass, because a reference may name a record later in the list; ids.at needs
        // every Id to be assigned before any row is built.
        for (const data::BundleRecord& record : records) {
            Json row = wrenfold::testing::key_row(record.key, ids.at(record.key));
            for (const auto& [field, value] : record.fields) {
                row[field] = value;
            }
            for (const data::BundleReference& reference : record.references) {
                row[reference.field] = ids.at(reference.target);
            }
            for (const auto& [field, reference] : record.target_references) {
                const auto& book = std::get<data::PriceBookReference>(reference);
                // The book's number follows its five-character "Book " prefix, so "Book 7"
                // resolves to the Id of books[7], the same Id the Pricebook2 query returns.
                row[field] = books[std::stoul(book.name.substr(5))]["Id"];
            }
            // Rows are filed by object name and by the first part of their key, the value that the
            // queries list.
            indexes_[std::string(data::bundle_object_name(record.key.object()))][record.key.first()]
                .push_back(std::move(row));
        }
    }

    // Unlike the collection benchmark's org, the lookup ignores the WHERE field: any IN value is
    // matched against the first key part of the object's rows. A query without an IN list, or for
    // an object with no rows, gets no rows.
    RecordGatewayResult<std::vector<Json>> answer(std::string_view soql) const {
        std::vector<Json> rows;
        const auto from = soql.find(" FROM ") + 6;
        const std::string object(soql.substr(from, soql.find(' ', from) - from));
        if (object == "Pricebook2") {
            return books;
        }
        const auto in = soql.find(" IN (");
        const auto index = indexes_.find(object);
        if (in == std::string_view::npos || index == indexes_.end()) {
            return rows;
        }
        for (const std::string& value : wrenfold::testing::soql_literals(soql.substr(in))) {
            if (const auto found = index->second.find(value); found != index->second.end()) {
                rows.insert(rows.end(), found->second.begin(), found->second.end());
            }
        }
        return rows;
    }

    std::map<std::string, std::string> documents;
    std::vector<Json> books;

private:
    // Object → lookup text → rows.
    std::map<std::string, std::map<std::string, std::vector<Json>>> indexes_;
};

// Survey, verdicts and report of one transfer that finds everything in place; the number of
// records reported unchanged.
std::size_t survey_and_report(const IndexedRecordOrg& org) {
    // Source and target queries reach the same org, so both sides hold identical records and the
    // transfer finds nothing to write.
    wrenfold::testing::BundleOrgs orgs;
    orgs.gateway.handle(
        [&org](std::string_view,
               std::string_view soql) -> std::optional<RecordGatewayResult<std::vector<Json>>> {
            return org.answer(soql);
        });
    const wrenfold::NeverCancelled never;
    auto outcomes = data::transfer_bundle_records(
        orgs.gateway, {"src", "src", "tgt", "tgt"}, org.documents, [](std::string_view) {}, never);
    if (!outcomes) {
        return 0;
    }
    // The benchmark treats this count as one per bundle and checks it against the bundle count.
    std::size_t succeeded = 0;
    for (const auto& outcome : *outcomes) {
        succeeded += outcome.succeeded ? 1 : 0;
    }
    return succeeded;
}

void BM_BundleSurvey400Beside200(benchmark::State& state) {
    // Building both orgs, and their documents, happens before the loop and outside the measured
    // time.
    const IndexedRecordOrg small(200);
    const IndexedRecordOrg large(400);
    std::chrono::nanoseconds small_time{};
    std::chrono::nanoseconds large_time{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t few = survey_and_report(small);
        const auto middle = std::chrono::steady_clock::now();
        const std::size_t many = survey_and_report(large);
        const auto end = std::chrono::steady_clock::now();
        // Only the outcome count is checked: fewer successes than bundles stops the run with an
        // error instead of reporting times.
        if (few != 200 || many != 400) {
            state.SkipWithError("a bundle was not reported unchanged");
            break;
        }
        small_time += middle - start;
        large_time += end - middle;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["bundles_200_ms"] =
        std::chrono::duration<double, std::milli>(small_time).count() / iterations;
    state.counters["bundles_400_ms"] =
        std::chrono::duration<double, std::milli>(large_time).count() / iterations;
    // A zero small time gives a ratio of 0 instead of a division by zero.
    state.counters["ratio"] = small_time.count() > 0 ? static_cast<double>(large_time.count()) /
                                                           static_cast<double>(small_time.count())
                                                     : 0.0;
}
BENCHMARK(BM_BundleSurvey400Beside200)->Unit(benchmark::kMillisecond);

} // namespace
