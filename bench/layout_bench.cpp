// Layout reading speed: parsing and indexing a generated 2 MB layout and the sample project's
// layouts, beside a libxml2 SAX2 pass over the same bytes in the same run; and the layout element
// rows of 500 and 5 000 items, whose time per item should stay flat.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "bench_sample.h"
#include "metadata/layout_element_rows.h"
#include "metadata/layout_reader.h"
#include "metadata/merging/layout_index.h"
#include "metadata/xml_reader.h"

namespace {

// A layout of `items` field items in sections of 40, two columns each, and one related list per
// 100 items; `variant` changes every third behavior and drops every seventh item.
std::string generated_layout(std::size_t items, int variant = 0) {
    // The text is built by appending to one string; the header holds a single excludeButtons
    // element before any section, so every generated layout starts the same way.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                      "    <excludeButtons>Submit</excludeButtons>\n";
    // Each pass makes one section for items first to first+39; with 100 items the sections start
    // at 0, 40 and 80, and the last holds only 20 items.
    for (std::size_t first = 0; first < items; first += 40) {
        // The section number is first / 40, and the label carries an escaped ampersand, so a
        // reader must decode one entity per section.
        out += fmt::format("    <layoutSections>\n        <customLabel>false</customLabel>\n"
                           "        <detailHeading>true</detailHeading>\n"
                           "        <editHeading>true</editHeading>\n"
                           "        <label>Section {} &amp; more</label>\n",
                           first / 40);
        for (int column = 0; column < 2; ++column) {
            out += "        <layoutColumns>\n";
            // Column 0 takes the even offsets and column 1 the odd ones, stepping by two up to the
            // section end or to items, whichever is smaller: for first = 40, column 1 gets 41, 43,
            // … 79.
            for (std::size_t i = first + column; i < std::min(items, first + 40); i += 2) {
                // Only with a nonzero variant are items left out: those whose index leaves 3 after
                // division by 7 (3, 10, 17, …), so the target lacks some fields the source has.
                if (variant != 0 && i % 7 == 3) {
                    continue;
                }
                // With a nonzero variant, every index divisible by 3 gets Readonly instead of
                // Edit; index 3 never reaches this line because the rule above drops it, while 0,
                // 6 and 9 are kept and changed.
                const bool changed = variant != 0 && i % 3 == 0;
                out += fmt::format("            <layoutItems>\n"
                                   "                <behavior>{}</behavior>\n"
                                   "                <field>Field_{}__c</field>\n"
                                   "            </layoutItems>\n",
                                   changed ? "Readonly" : "Edit", i);
            }
            out += "        </layoutColumns>\n";
        }
        out += "        <style>TwoColumnsTopToBottom</style>\n    </layoutSections>\n";
    }
    // One related list per started hundred: 100 items give only list 0, 101 items give lists 0 and
    // 1; with a nonzero variant the even lists sort by NAME.
    for (std::size_t list = 0; list * 100 < items; ++list) {
        out += fmt::format("    <relatedLists>\n        <fields>NAME</fields>\n"
                           "        <fields>Field_{}__c</fields>\n"
                           "        <relatedList>Related_{}__r</relatedList>\n"
                           "        <sortField>{}</sortField>\n    </relatedLists>\n",
                           list, list, variant != 0 && list % 2 == 0 ? "NAME" : "CreatedDate");
    }
    out += "    <showEmailCheckbox>false</showEmailCheckbox>\n</Layout>\n";
    return out;
}

// The function-local static builds the text once, on the first call, so every generated benchmark
// measures the same bytes and none times the generation.
const std::string& two_megabyte_layout() {
    static const std::string text = [] {
        // Starts at 1000 items and rebuilds with 1000 more until the text reaches 2 MiB, so the
        // final size lies just above 2 MiB.
        std::size_t items = 1000;
        std::string layout = generated_layout(items);
        while (layout.size() < 2u * 1024 * 1024) {
            items += 1000;
            layout = generated_layout(items);
        }
        return layout;
    }();
    return text;
}

// The sample project's two layouts, joined for one measurement each pass.
const std::vector<std::string>& sample_layouts() {
    // Stays empty when the sample project is unavailable; on_sample treats empty as the reason to
    // skip.
    static const std::vector<std::string> layouts = [] {
        std::vector<std::string> texts;
        const auto& sample = wrenfold::bench::SampleProject::get();
        if (!sample.available()) {
            return texts;
        }
        // Each layout is taken from the branch main through git show, not from the working tree,
        // so the bytes don't depend on what is checked out.
        for (const char* name : {"Broker__c-Broker Layout", "Property__c-Property Layout"}) {
            texts.push_back(sample.git(
                {"show",
                 fmt::format("main:force-app/main/default/layouts/{}.layout-meta.xml", name)}));
        }
        return texts;
    }();
    return layouts;
}

// The total byte length of the texts, used to turn iterations into a bytes-per-second rate.
std::int64_t total_size(const std::vector<std::string>& texts) {
    std::int64_t size = 0;
    for (const std::string& text : texts) {
        size += static_cast<std::int64_t>(text.size());
    }
    return size;
}

// Each iteration reads every text in full; the first failure ends the benchmark with an error
// instead of timing a partial pass.
void read_and_index(benchmark::State& state, const std::vector<std::string>& texts) {
    for (auto _ : state) {
        for (const std::string& text : texts) {
            auto layout = wrenfold::read_layout_document("Bench-Layout", text, "bench");
            if (!layout) {
                state.SkipWithError("the layout did not parse");
                return;
            }
            benchmark::DoNotOptimize(layout);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_size(texts));
}

// Parsing and index building are called separately here, so this time can be set beside
// read_and_index's single call.
void parse_and_build_index(benchmark::State& state, const std::vector<std::string>& texts) {
    for (auto _ : state) {
        for (const std::string& text : texts) {
            auto document = wrenfold::parse_layout_document(text, "bench");
            if (!document) {
                state.SkipWithError("the layout did not parse");
                return;
            }
            auto index = wrenfold::merging::build_layout_index(*document);
            benchmark::DoNotOptimize(index);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_size(texts));
}

// The SAX callbacks write into these counts, which are passed to DoNotOptimize so the parse has an
// observable result.
struct SaxCounts {
    std::size_t elements = 0;
    std::size_t text_bytes = 0;
};

// The handler starts zeroed, and only the namespace-aware element callbacks and the character
// callback are set; XML_SAX2_MAGIC makes libxml2 call the SAX2 element callbacks.
void libxml2_sax(benchmark::State& state, const std::vector<std::string>& texts) {
    xmlInitParser();
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = [](void* context, const xmlChar*, const xmlChar*, const xmlChar* uri,
                                int, const xmlChar**, int, int, const xmlChar**) {
        // Counts only elements that have a namespace URI; the generated layout's default namespace
        // gives every element one.
        static_cast<SaxCounts*>(context)->elements += uri != nullptr ? 1 : 0;
    };
    handler.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    handler.characters = [](void* context, const xmlChar*, int length) {
        static_cast<SaxCounts*>(context)->text_bytes += static_cast<std::size_t>(length);
    };
    for (auto _ : state) {
        for (const std::string& text : texts) {
            // Counts start afresh for each text; a nonzero result from xmlSAXUserParseMemory means
            // the parse failed and ends the benchmark.
            SaxCounts counts;
            if (xmlSAXUserParseMemory(&handler, &counts, text.data(),
                                      static_cast<int>(text.size())) != 0) {
                state.SkipWithError("libxml2 refused the layout");
                return;
            }
            benchmark::DoNotOptimize(counts);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_size(texts));
}

// The XML reader alone over the same bytes: the floor under the layout model.
void pull_reader_only(benchmark::State& state, const std::vector<std::string>& texts) {
    for (auto _ : state) {
        for (const std::string& text : texts) {
            wrenfold::xml::XmlReader reader(text);
            wrenfold::xml::XmlEvent event;
            std::size_t events = 0;
            // The loop stops at whichever comes first, next returning false or the EndOfInput
            // event, which is not counted.
            while (reader.next(event) && event.kind != wrenfold::xml::XmlEventKind::EndOfInput) {
                ++events;
            }
            benchmark::DoNotOptimize(events);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_size(texts));
}

// Puts the single 2 MiB layout in a vector so that the runners, written for several texts, take it
// unchanged.
const std::vector<std::string>& generated() {
    static const std::vector<std::string> texts = {two_megabyte_layout()};
    return texts;
}

void generated_read_layout_document(benchmark::State& state) {
    read_and_index(state, generated());
}
void generated_parse_and_build_index(benchmark::State& state) {
    parse_and_build_index(state, generated());
}
void generated_libxml2_sax(benchmark::State& state) {
    libxml2_sax(state, generated());
}
BENCHMARK(generated_read_layout_document)->Unit(benchmark::kMillisecond);
BENCHMARK(generated_parse_and_build_index)->Unit(benchmark::kMillisecond);
BENCHMARK(generated_libxml2_sax)->Unit(benchmark::kMillisecond);
void generated_pull_reader_only(benchmark::State& state) {
    pull_reader_only(state, generated());
}
// Times the parse alone over the same text, with no index built, no failure check and no byte
// rate.
void generated_parse_only(benchmark::State& state) {
    for (auto _ : state) {
        auto document = wrenfold::parse_layout_document(generated().front(), "bench");
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(generated_parse_only)->Unit(benchmark::kMillisecond);
BENCHMARK(generated_pull_reader_only)->Unit(benchmark::kMillisecond);

// The runner is a template argument, so one wrapper serves all three sample registrations.
template <void (*Run)(benchmark::State&, const std::vector<std::string>&)>
void on_sample(benchmark::State& state) {
    if (sample_layouts().empty()) {
        state.SkipWithError(wrenfold::testing::kNoSampleReason);
        return;
    }
    Run(state, sample_layouts());
}
// The Name call replaces the template instance's name, and microseconds suit the small sample
// layouts.
BENCHMARK(on_sample<read_and_index>)
    ->Name("sample_read_layout_document")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(on_sample<parse_and_build_index>)
    ->Name("sample_parse_and_build_index")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(on_sample<libxml2_sax>)->Name("sample_libxml2_sax")->Unit(benchmark::kMicrosecond);

// Arg supplies the item count; source and target differ only in text, and variant 1 gives the
// target changed, dropped and resorted entries.
void element_rows(benchmark::State& state) {
    const auto items = static_cast<std::size_t>(state.range(0));
    wrenfold::ComponentDocument source;
    source.name = "Bench__c-Bench Layout";
    source.metadata_type = wrenfold::MetadataType::Layout;
    source.text = generated_layout(items);
    // Copying the source keeps name and metadata type identical, so only the text is replaced.
    wrenfold::ComponentDocument target = source;
    target.text = generated_layout(items, 1);
    const std::vector<wrenfold::ComponentDocument> sources = {source};
    const std::vector<wrenfold::ComponentDocument> targets = {target};
    for (auto _ : state) {
        auto rows = wrenfold::build_layout_element_rows(sources, targets);
        benchmark::DoNotOptimize(rows);
    }
    // Items processed is the item count per iteration, so per-item times at 500 and 5000 compare
    // directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(element_rows)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
