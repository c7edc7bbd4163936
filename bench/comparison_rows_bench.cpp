// The comparison's row work at the sizes of a large org: comparing one type's documents (against
// the sort and hash join any comparison needs), restricting the rows to the selection and what it
// requires (10k against 50k rows, to show no quadratic work), and the row copies the review screen
// takes on every publication (against copying the keys alone).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/comparison/comparison_session.h"
#include "app/comparison/component_comparison.h"
#include "app/comparison/row_restriction.h"
#include "domain/component_key_hash.h"

namespace {

using namespace wrenfold;

constexpr std::size_t kDocuments = 20000;

// A custom field document of about 1 KB with its eight compared properties.
ComponentDocument field_document(std::size_t i, bool changed) {
    ComponentDocument document;
    // The object part cycles through 200 values (i % 200), so about a hundred fields share each
    // object, while the field part keeps every name unique. For example, i = 4203 gives
    // Object_3__c.Field_4203__c.
    document.name = "Object_" + std::to_string(i % 200) + "__c.Field_" + std::to_string(i) + "__c";
    document.metadata_type = MetadataType::CustomField;
    const std::string label =
        changed ? "Changed label " + std::to_string(i) : "Label " + std::to_string(i);
    // Only the eighth property, the label, depends on `changed`, so a changed document differs
    // from its unchanged twin in that one property and in the label line of its text.
    document.properties = {PropertyValue::text("Text"), PropertyValue::absent(),
                           PropertyValue::absent(),     PropertyValue::absent(),
                           PropertyValue::number(255),  PropertyValue::absent(),
                           PropertyValue::absent(),     PropertyValue::text(label)};
    document.path = "objects/Object/fields/Field.field-meta.xml";
    document.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomField "
                    "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    <fullName>" +
                    document.name + "</fullName>\n    <label>" + label +
                    "</label>\n    <length>255</length>\n    <type>Text</type>\n";
    // Padding is appended line by line until the text reaches at least 1000 bytes, and the closing
    // tag goes on after it, so every document lands slightly above 1 KB whatever its name length.
    while (document.text.size() < 1000) {
        document.text += "    <description>padding of a realistic field document</description>\n";
    }
    document.text += "</CustomField>\n";
    return document;
}

struct Sides {
    std::vector<ComponentDocument> source;
    std::vector<ComponentDocument> target;
};

// Both sides are built once, on the first call, through a function-local static. Every benchmark
// then reads the same vectors, and generating 40,000 documents is never part of a timed loop.
const Sides& sides() {
    static const Sides made = [] {
        Sides s;
        // The fixed seed makes the shuffle, and so the document order, the same on every run.
        // Timings stay comparable between runs.
        std::mt19937 random(7);
        std::vector<std::size_t> order(kDocuments);
        for (std::size_t i = 0; i < kDocuments; ++i) {
            order[i] = i;
        }
        // The readers return documents in folder order, not sorted by name.
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t i : order) {
            // Both sides are filled in the same shuffled order. Only the source is changed, on
            // every tenth index (i % 10 == 0), which gives 2,000 of the 20,000 pairs a different
            // label.
            s.source.push_back(field_document(i, i % 10 == 0));
            s.target.push_back(field_document(i, false));
        }
        return s;
    }();
    return made;
}

void BM_CompareTypeDocuments(benchmark::State& state) {
    const Sides& s = sides();
    const TypeDescriptor& descriptor = MetadataType::CustomField.descriptor();
    std::size_t changed = 0;
    for (auto _ : state) {
        // The `changed` counter is recomputed each iteration, but only the last iteration's count
        // is reported. It counts the rows that came back marked as updates.
        auto rows = compare_type_documents(descriptor, s.source, s.target, {});
        changed = static_cast<std::size_t>(std::ranges::count_if(
            rows, [](const ComparisonRow& row) { return row.change == RowChange::Update; }));
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_CompareTypeDocuments)->Unit(benchmark::kMillisecond);

// The least any comparison of the two sides does: take the source documents, sort them by name,
// index the target by key and compare each pair's text.
void BM_SortAndHashJoinBaseline(benchmark::State& state) {
    const Sides& s = sides();
    std::size_t changed = 0;
    for (auto _ : state) {
        // The source is copied inside the timed loop because the sort reorders it. The copy cost
        // is therefore part of the baseline, as is building the index.
        std::vector<ComponentDocument> source = s.source;
        std::ranges::stable_sort(
            source,
            [](const ComponentDocument& a, const ComponentDocument& b) { return a.name < b.name; });
        // The index holds pointers into the static target vector, which lives for the whole
        // program, so they never dangle. insert_or_assign lets a later document with a duplicate
        // key replace an earlier one.
        std::unordered_map<ComponentKey, const ComponentDocument*, ComponentKeyHash> targets;
        targets.reserve(s.target.size());
        for (const ComponentDocument& document : s.target) {
            targets.insert_or_assign(ComponentKey{document.metadata_type, document.name},
                                     &document);
        }
        changed = 0;
        for (const ComponentDocument& document : source) {
            const auto found = targets.find(ComponentKey{document.metadata_type, document.name});
            // A source document counts as changed only when its key exists in the target and the
            // full texts differ. With these sides that is the 2,000 relabelled fields.
            changed += found != targets.end() && found->second->text != document.text ? 1 : 0;
        }
        benchmark::DoNotOptimize(source.data());
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_SortAndHashJoinBaseline)->Unit(benchmark::kMillisecond);

struct Restriction {
    std::vector<ComparisonRow> rows;
    ComponentSelection selection;
    DependencyEdges edges;
};

// Apex classes, every twentieth selected, each requiring four others at random.
Restriction restriction(std::size_t count) {
    Restriction r;
    std::mt19937 random(11);
    std::vector<ComponentKey> keys;
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back(ComponentKey{MetadataType::ApexClass, "Class_" + std::to_string(i)});
        ComparisonRow row;
        row.component = RowDocument::for_key(keys.back());
        row.change = RowChange::Update;
        row.deployable = true;
        r.rows.push_back(std::move(row));
        if (i % 20 == 0) {
            r.selection[MetadataType::ApexClass].insert(keys.back().name);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto& required = r.edges[keys[i]];
        // Random keys are inserted until the set holds four. Repeats don't grow the set, and a
        // class may draw itself. With fewer than four classes the loop could never finish, so
        // count must be at least 4.
        while (required.size() < 4) {
            required.insert(keys[random() % count]);
        }
    }
    return r;
}

void BM_RestrictRowsToSelection(benchmark::State& state) {
    const Restriction made = restriction(static_cast<std::size_t>(state.range(0)));
    std::size_t kept = 0;
    for (auto _ : state) {
        // restrict_rows_to_selection changes rows in place, and edges are passed along with them.
        // Each iteration therefore gets fresh copies, made with the timer paused so only the
        // restriction is measured.
        state.PauseTiming();
        std::vector<ComparisonRow> rows = made.rows;
        DependencyEdges edges = made.edges;
        UnresolvedReferences unresolved;
        state.ResumeTiming();
        restrict_rows_to_selection(rows, made.selection, edges, unresolved, {});
        // Only the last iteration's surviving row count is reported as `kept`.
        kept = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["kept"] = static_cast<double>(kept);
}
// The second size has five times the rows. Its time should stay near five times the first rather
// than twenty-five.
BENCHMARK(BM_RestrictRowsToSelection)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// 20,000 rows carrying 10 KB documents each: 200 MB in all.
std::shared_ptr<ComparisonSession> large_session() {
    std::vector<ComparisonRow> rows;
    for (std::size_t i = 0; i < kDocuments; ++i) {
        ComponentDocument document;
        document.name = "Layout_" + std::to_string(i) + "-Account Layout";
        document.metadata_type = MetadataType::Layout;
        // Each text is 10,000 copies of one letter, cycling a to z by index. 20,000 rows of this
        // come to about 200 MB of document text.
        document.text.assign(10000, static_cast<char>('a' + i % 26));
        ComparisonRow row;
        row.component = std::move(document);
        row.change = RowChange::Update;
        row.deployable = true;
        row.definition_changed = true;
        rows.push_back(std::move(row));
    }
    // The rows are moved into the session, so building it makes no second copy of the 200 MB.
    return std::make_shared<ComparisonSession>(1, nullptr, std::move(rows));
}

void BM_CollectRowsLocked(benchmark::State& state) {
    // Each benchmark has its own function-local static, so running both builds two separate 200 MB
    // sessions, each only once.
    static const auto session = large_session();
    for (auto _ : state) {
        // The returned rows are destroyed at the end of each iteration, so both copying them and
        // freeing them are inside the timed loop.
        auto rows = collect_rows_locked(*session);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_CollectRowsLocked)->Unit(benchmark::kMillisecond);

void BM_CopyKeysBaseline(benchmark::State& state) {
    static const auto session = large_session();
    std::vector<ComponentKey> keys;
    // The keys are gathered once, outside the loop. Only copying the key vector is timed.
    for (const ComparisonRow& row : session->rows()) {
        keys.push_back(row.key());
    }
    for (auto _ : state) {
        std::vector<ComponentKey> copy = keys;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyKeysBaseline)->Unit(benchmark::kMillisecond);

} // namespace
