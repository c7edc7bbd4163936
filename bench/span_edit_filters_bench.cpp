// Speed of the span editors on 1 MB documents built by tiling the elements of real metadata
// documents: the field history tracking merge, the deactivation of nested versions, the removal
// of release-gated elements and the context definition filter. Each case also reports `x_copy`,
// its processor time per run over that of one std::string copy of the same input, taken in the
// same run.
#include "metadata/merging/context_definition_filter.h"
#include "metadata/merging/expression_set_definition_versions.h"
#include "metadata/merging/release_gated_tags.h"
#include "metadata/merging/tracking_merger.h"
#include "metadata/xml_reader.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace wrenfold::merging;

// Each generated document grows by whole blocks until it reaches this size, so it ends a little
// past 1 MB; the byte rates given to SetBytesProcessed use the actual length, not this figure.
constexpr std::size_t target_size = 1024 * 1024;

// A picklist field with a long value set, its two tracking elements present.
const std::string& field_document() {
    // Built once on first use by the immediately invoked lambda and kept for the whole process, so
    // building the document is never inside a timed loop and every case reads the same bytes.
    static const std::string document = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                          "    <fullName>Status__c</fullName>\n"
                          "    <externalId>false</externalId>\n"
                          "    <label>Status</label>\n"
                          "    <required>false</required>\n"
                          "    <trackFeedHistory>false</trackFeedHistory>\n"
                          "    <trackHistory>false</trackHistory>\n"
                          "    <trackTrending>false</trackTrending>\n"
                          "    <type>Picklist</type>\n"
                          "    <valueSet>\n"
                          "        <restricted>true</restricted>\n"
                          "        <valueSetDefinition>\n"
                          "            <sorted>false</sorted>\n";
        // The size check runs before each block, so the last block appended is the one that
        // crosses the limit. The counter only numbers the blocks: the fourth block holds Value 3.
        // The &amp; in every label gives each block a reference to carry through.
        for (int i = 0; out.size() < target_size; ++i) {
            out += fmt::format("            <value>\n"
                               "                <fullName>Value {0}</fullName>\n"
                               "                <default>false</default>\n"
                               "                <label>Value &amp; label {0}</label>\n"
                               "            </value>\n",
                               i);
        }
        // The closing tags come after the loop, so the final length is target_size plus at most
        // one value block and this tail.
        out += "        </valueSetDefinition>\n    </valueSet>\n</CustomField>\n";
        return out;
    }();
    return document;
}

// One nested version whose name, label, rank, step and version number all carry `i`: for i = 4
// this gives Rules_V4 with rank 4. The status text is inserted as given.
std::string version_block(int i, std::string_view status) {
    return fmt::format("    <versions>\n"
                       "        <fullName>Rules_V{0}</fullName>\n"
                       "        <label>Rules V{0}</label>\n"
                       "        <rank>{0}</rank>\n"
                       "        <startDate>2024-01-01</startDate>\n"
                       "        <status>{1}</status>\n"
                       "        <steps>\n"
                       "            <description>Step of version {0}</description>\n"
                       "            <name>Step_{0}</name>\n"
                       "            <stepType>BusinessKnowledgeModel</stepType>\n"
                       "        </steps>\n"
                       "        <versionNumber>{0}</versionNumber>\n"
                       "    </versions>\n",
                       i, status);
}

// An expression set definition with many nested versions and one release-gated element.
const std::string& definition_document() {
    static const std::string document = [] {
        std::string out =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ExpressionSetDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
            "    <label>Rules</label>\n"
            "    <processType>Bre</processType>\n"
            "    <usageSubtype>RevenueCloud</usageSubtype>\n";
        // Even numbers get Active and odd ones Draft, so statuses alternate: Rules_V0 is Active
        // and Rules_V1 is Draft.
        for (int i = 0; out.size() < target_size; ++i)
            out += version_block(i, i % 2 == 0 ? "Active" : "Draft");
        out += "</ExpressionSetDefinition>\n";
        return out;
    }();
    return document;
}

// Holds Rules_V0, Rules_V3, Rules_V6 and so on up to Rules_V99999, one name for every third
// number. That range reaches far past the versions a 1 MB document holds, so each generated
// version whose number is a multiple of three is named, whether Active or Draft.
const std::set<std::string>& active_names() {
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        for (int i = 0; i < 100000; i += 3)
            out.insert(fmt::format("Rules_V{}", i));
        return out;
    }();
    return names;
}

// A context definition with many node mappings and hydration chains.
const std::string& context_document() {
    static const std::string document = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<ContextDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                          "    <developerName>Sales_Context</developerName>\n";
        for (int i = 0; out.size() < target_size; ++i) {
            // Each mapping names its object three times. It carries two levels of hydration
            // details, an outer one querying Field{i} and an inner one querying Inner{i}, all
            // numbered by `i`.
            out += fmt::format(
                "    <contextNodeMappings>\n"
                "        <object>Object{0}__c</object>\n"
                "        <contextAttrHydrationDetails>\n"
                "            <objectName>Object{0}__c</objectName>\n"
                "            <queryAttribute>Field{0}__c</queryAttribute>\n"
                "            <contextAttrHydrationDetails>\n"
                "                <objectName>Object{0}__c</objectName>\n"
                "                <queryAttribute>Inner{0}__c</queryAttribute>\n"
                "            </contextAttrHydrationDetails>\n"
                "        </contextAttrHydrationDetails>\n"
                "        <mappedContextDefinition>Shared_Context</mappedContextDefinition>\n"
                "    </contextNodeMappings>\n",
                i);
        }
        out += "</ContextDefinition>\n";
        return out;
    }();
    return document;
}

// Every reference asked about; every fifth object and every seventh inner field absent.
struct TargetAnswer {
    // Every reference parsed from the context document, given to the filter as the references
    // asked about.
    ContextReferenceSet queried;
    // The same references with some objects and some Inner fields erased, given to the filter as
    // the ones available.
    ContextReferenceSet available;
};

const TargetAnswer& target_answer() {
    static const TargetAnswer answer = [] {
        TargetAnswer out;
        // Parsed from the generated document itself, so the queried set matches exactly what the
        // filter meets. A parse failure aborts, since the context case has no input without it.
        auto references = parse_context_definition_references(context_document());
        if (!references)
            std::abort();
        out.queried = *references;
        out.available = *references;
        int i = 0;
        // Erases positions 0, 5, 10 and so on in the set's iteration order. erase returns the
        // following iterator, so each step advances either through erase or through std::next.
        // With six objects A to F, A and F are dropped.
        for (auto it = out.available.objects.begin(); it != out.available.objects.end(); ++i)
            it = i % 5 == 0 ? out.available.objects.erase(it) : std::next(it);
        // `i` is not reset, so it keeps counting on from the number of objects visited. A field
        // goes only when its position in that running count is a multiple of seven and its second
        // part starts with Inner; Field entries at those positions stay.
        for (auto it = out.available.fields.begin(); it != out.available.fields.end(); ++i)
            it = (it->second.starts_with("Inner") && i % 7 == 0) ? out.available.fields.erase(it)
                                                                 : std::next(it);
        return out;
    }();
    return answer;
}

// Processor time, not wall time: the machine the benchmarks run on is shared, and a case that
// waits for a processor would otherwise look slower than the copy measured a moment before.
double seconds_since(std::clock_t start) {
    // The clock() difference counts processor ticks, and dividing by CLOCKS_PER_SEC gives seconds:
    // 250000 ticks at 1000000 per second is 0.25 s.
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The time of one copy of `input`, the anchor every case is measured against.
double copy_seconds(const std::string& input) {
    // One copy of 1 MB is short, so 500 copies are timed together and averaged, keeping the figure
    // above the granularity of std::clock.
    constexpr int runs = 500;
    const auto start = std::clock();
    for (int i = 0; i < runs; ++i) {
        std::string copy = input;
        // Nothing reads the copy, so DoNotOptimize and ClobberMemory together keep the copy and
        // its writes from being dropped.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    return seconds_since(start) / runs;
}

template <class Body> void measure(benchmark::State& state, const std::string& input, Body&& body) {
    // Measured on each call of the case, just before its own timing, so the anchor and the case
    // run under the same machine load.
    const double anchor = copy_seconds(input);
    const auto start = std::clock();
    for (auto _ : state)
        body();
    // Average processor time per run across all iterations of this call, kept apart from the
    // library's own timing of the loop.
    const double per_run = seconds_since(start) / static_cast<double>(state.iterations());
    // Example: 3 ms per run against a 0.15 ms copy reports x_copy = 20.
    state.counters["x_copy"] = per_run / anchor;
    // Each run counts the whole input, so the rate reads as input bytes edited per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void copy_anchor(benchmark::State& state) {
    // Uses the definition document only. Its figure is the library-timed counterpart of the anchor
    // measured inside the cases on that document.
    const std::string& input = definition_document();
    for (auto _ : state) {
        std::string copy = input;
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// One bare pass of the XML reader over the same inputs: every editor reads its document whole at
// least once, so this is the floor of its figure.
void reader_pass(benchmark::State& state, const std::string& input) {
    measure(state, input, [&] {
        wrenfold::xml::XmlReader reader(input);
        wrenfold::xml::XmlEvent event;
        std::size_t events = 0;
        // The loop stops on a false return from next or on the EndOfInput event, so a read error
        // ends the pass early.
        while (reader.next(event) && event.kind != wrenfold::xml::XmlEventKind::EndOfInput)
            ++events;
        // Handing the event count to DoNotOptimize keeps the loop that produces it.
        benchmark::DoNotOptimize(events);
    });
}

void reader_pass_field(benchmark::State& state) {
    reader_pass(state, field_document());
}
void reader_pass_definition(benchmark::State& state) {
    reader_pass(state, definition_document());
}
void reader_pass_context(benchmark::State& state) {
    reader_pass(state, context_document());
}

void tracking_merge(benchmark::State& state) {
    const std::string& input = field_document();
    measure(state, input, [&] {
        auto merged = merge_field_tracking(input, true, true);
        // Any failure aborts the whole run, so an error result is never timed as if it were an
        // edit.
        if (!merged)
            std::abort();
        benchmark::DoNotOptimize(merged->data());
    });
}

void version_deactivation(benchmark::State& state) {
    const std::string& input = definition_document();
    measure(state, input, [&] {
        auto outcome = deactivate_nested_versions(input, active_names());
        // Aborts when the call fails or when `removed` is empty, so every timed run is one that
        // actually changed the document.
        if (!outcome || outcome->removed.empty())
            std::abort();
        benchmark::DoNotOptimize(outcome->text.data());
    });
}

void version_strip(benchmark::State& state) {
    const std::string& input = definition_document();
    measure(state, input, [&] {
        // Unlike the deactivation case, no name set is passed, and only a failure aborts.
        auto shell = strip_nested_versions(input);
        if (!shell)
            std::abort();
        benchmark::DoNotOptimize(shell->text.data());
    });
}

void release_gated_removal(benchmark::State& state) {
    const std::string& input = definition_document();
    measure(state, input, [&] {
        auto removal = remove_release_gated_tags(input, "ExpressionSetDefinition");
        // `removal` is checked at two levels: the outer test catches a failure and the inner one
        // an empty result, and either one aborts.
        if (!removal || !*removal)
            std::abort();
        benchmark::DoNotOptimize((*removal)->text.data());
    });
}

void context_filter(benchmark::State& state) {
    const std::string& input = context_document();
    // Fetched before measure, so the parse and erasures that target_answer does on first use fall
    // outside the timed region.
    const TargetAnswer& answer = target_answer();
    measure(state, input, [&] {
        auto summary = filter_context_definition(input, answer.queried, answer.available, {});
        // The erasures in target_answer remove at least the first object, so an empty
        // missing_objects list would mean the filter reported none of them.
        if (!summary || summary->missing_objects.empty())
            std::abort();
        benchmark::DoNotOptimize(summary->text.data());
    });
}

} // namespace

// Registration order sets the report order. Unit only changes how times are printed, not how they
// are measured.
BENCHMARK(copy_anchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(reader_pass_field)->Unit(benchmark::kMicrosecond);
BENCHMARK(reader_pass_definition)->Unit(benchmark::kMicrosecond);
BENCHMARK(reader_pass_context)->Unit(benchmark::kMicrosecond);
BENCHMARK(tracking_merge)->Unit(benchmark::kMicrosecond);
BENCHMARK(version_deactivation)->Unit(benchmark::kMicrosecond);
BENCHMARK(version_strip)->Unit(benchmark::kMicrosecond);
BENCHMARK(release_gated_removal)->Unit(benchmark::kMicrosecond);
BENCHMARK(context_filter)->Unit(benchmark::kMicrosecond);
