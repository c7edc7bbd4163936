// Span editing speed, each case beside a plain `std::string` copy of the same input in the same
// run: `splice_text` on 2 MB, `merge_container_children` of one label into CustomLabels files of
// 1 250 to 5 000 labels (about 2 MB at the top), and `merge_layout` of 20 elements into a layout of
// about 200 KB made by tiling the sample project's Property layout; n labels merged into a file
// of 10 n labels at n = 500 and 1,000.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench_sample.h"
#include "metadata/layout_reader.h"
#include "metadata/merging/container_child_reader.h"
#include "metadata/merging/layout_merger.h"
#include "metadata/merging/text_splice.h"

namespace {

// Built once on first call by the lambda and shared by `copy_2mb` and `splice_2mb`: one 73-byte
// line is repeated until the text reaches 2 MiB, so it ends at 28,729 lines, 2,097,217 bytes.
const std::string& two_megabytes() {
    static const std::string text = [] {
        std::string out;
        while (out.size() < 2u * 1024 * 1024) {
            out += "    <fieldPermissions><field>Account.Field__c</field></fieldPermissions>\n";
        }
        return out;
    }();
    return text;
}

// Bytes processed is iterations times the text's size, so its throughput sets beside
// `splice_2mb`'s directly.
void copy_2mb(benchmark::State& state) {
    const std::string& text = two_megabytes();
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(copy_2mb)->Unit(benchmark::kMicrosecond);

void splice_2mb(benchmark::State& state) {
    const std::string& text = two_megabytes();
    // Offset of the line that follows the first newline at or past the halfway point, so the
    // splice starts at a line boundary; the second offset passed is 10 bytes into that line.
    const std::size_t middle = text.find('\n', text.size() / 2) + 1;
    for (auto _ : state) {
        auto spliced = wrenfold::merging::splice_text(text, middle, middle + 10, "<x>y</x>");
        benchmark::DoNotOptimize(spliced);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(splice_2mb)->Unit(benchmark::kMicrosecond);

// Each label's name is padded to five digits, so label 42 is named Label_00042; every label
// carries the same fields with its number written in.
std::string custom_labels(std::int64_t count) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
    for (std::int64_t i = 0; i < count; ++i) {
        out += fmt::format("    <labels>\n        <fullName>Label_{:05}</fullName>\n"
                           "        <categories>Sales, Service</categories>\n"
                           "        <language>en_US</language>\n"
                           "        <protected>false</protected>\n"
                           "        <shortDescription>Label {} for the bench</shortDescription>\n"
                           "        <value>The value of label {} with some words &amp; more"
                           " words to fill a line of text</value>\n"
                           "    </labels>\n",
                           i, i, i);
    }
    out += "</CustomLabels>\n";
    return out;
}

void labels_copy(benchmark::State& state) {
    // The file is built before the loop; the "bytes" counter lets this copy time be set beside the
    // merge of the same size.
    const std::string text = custom_labels(state.range(0));
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(labels_copy)->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Merges the entries into the labels file once per iteration.
void merge_labels_into(benchmark::State& state, const std::string& text,
                       const std::vector<wrenfold::merging::ContainerEntry>& entries) {
    // Every iteration merges into the same unchanged text, so each one does the same work; a
    // failed merge stops the benchmark.
    for (auto _ : state) {
        auto merged = wrenfold::merging::merge_container_children(text, "CustomLabels", entries,
                                                                  "labels/bench");
        if (!merged) {
            state.SkipWithError("the merge failed");
            return;
        }
        benchmark::DoNotOptimize(merged);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void merge_container_children_one_label(benchmark::State& state) {
    const std::string text = custom_labels(state.range(0));
    // By name, Label_02000_new follows every label of the 1,250-label file, whose last is
    // Label_01249, and comes just after Label_02000 in the two larger files.
    const std::vector<wrenfold::merging::ContainerEntry> entries = {
        {"labels", "Label_02000_new",
         "<labels>\n        <fullName>Label_02000_new</fullName>\n"
         "        <value>new</value>\n    </labels>"}};
    merge_labels_into(state, text, entries);
}
BENCHMARK(merge_container_children_one_label)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

// n new labels merged into a file of 10 n labels (each goes after the last label placed before
// it): doubling both must cost about twice the time, not four times, as a merge that read the
// file again per label would.
void merge_container_children_many_labels(benchmark::State& state) {
    // For n = 500 the file holds 5,000 labels and the keys run Label_00000_new, Label_00010_new up
    // to Label_04990_new, each following an existing label by name and spread evenly over the
    // file.
    const std::int64_t count = state.range(0);
    const std::string text = custom_labels(count * 10);
    std::vector<wrenfold::merging::ContainerEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string key = fmt::format("Label_{:05}_new", i * 10);
        entries.push_back({"labels", key,
                           fmt::format("<labels>\n        <fullName>{}</fullName>\n"
                                       "        <value>new</value>\n    </labels>",
                                       key)});
    }
    merge_labels_into(state, text, entries);
}
BENCHMARK(merge_container_children_many_labels)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// The sample's Property layout with its sections repeated, relabelled, up to about 200 KB; the
// source holds every field, the target lacks the 20 that are merged.
struct LayoutCase {
    // Every tiled copy of the sections, each with its own numbered fields.
    std::string source_text;
    // The same tiling with the 20 chosen field items taken out of copy 0.
    std::string target_text;
    // The names of the removed fields, which `merge_layout` is asked to add to the target.
    std::vector<wrenfold::merging::SelectedLayoutElement> elements;
};

// Builds both layouts once, on first call; returns nullptr when the sample project is unavailable,
// and both layout benchmarks then skip.
const LayoutCase* layout_case() {
    static const std::optional<LayoutCase> value = []() -> std::optional<LayoutCase> {
        const auto& sample = wrenfold::bench::SampleProject::get();
        if (!sample.available()) {
            return std::nullopt;
        }
        const std::string original = sample.git(
            {"show",
             "main:force-app/main/default/layouts/Property__c-Property Layout.layout-meta.xml"});
        // `first` is where the first section starts; `last` is the end of the last section's
        // closing tag and its newline, 18 characters, so `sections` covers every section and
        // nothing around them.
        const std::size_t first = original.find("    <layoutSections>");
        const std::size_t last = original.rfind("</layoutSections>\n") + 18;
        const std::string sections = original.substr(first, last - first);
        LayoutCase out;
        std::string tiled;
        std::string pruned;
        // Copies are numbered from 0 and appended until the tiling reaches 200 KiB; the last copy
        // may pass it.
        for (int copy = 0; tiled.size() < 200u * 1024; ++copy) {
            std::string block = sections;
            // Every custom field and every section label gets the copy's number.
            for (const auto& [marker, format] :
                 {std::pair{"__c</field>", "_{}"}, std::pair{"</label>", " {}"}}) {
                const std::string_view needle = marker;
                for (std::size_t at = block.find(needle); at != std::string::npos;
                     at = block.find(needle, at + 1)) {
                    // The number goes in front of the marker, so in copy 3 a field Foo__c becomes
                    // Foo_3__c and a label Info becomes Info 3; stepping past the insertion and
                    // searching from one beyond stops the same marker from being found again.
                    const std::string inserted = fmt::format(fmt::runtime(format), copy);
                    block.insert(at, inserted);
                    at += inserted.size();
                }
            }
            tiled += block;
            // The target lacks the items of the first copy's custom fields.
            if (copy == 0) {
                std::string kept = block;
                std::size_t removed = 0;
                for (std::size_t at = kept.find("<layoutItems>");
                     at != std::string::npos && removed < 20;) {
                    // 14 is the length of the closing item tag, so `end` lands just after it.
                    const std::size_t end = kept.find("</layoutItems>", at) + 14;
                    const std::string item = kept.substr(at, end - at);
                    const std::size_t field = item.find("<field>");
                    if (field != std::string::npos &&
                        item.find("_0__c</field>") != std::string::npos) {
                        const std::size_t name_end = item.find("</field>");
                        // The name lies between "<field>" (7 characters) and "</field>": an item
                        // holding Foo_0__c adds a Field element named Foo_0__c.
                        out.elements.push_back({wrenfold::LayoutElementKind::Field,
                                                item.substr(field + 7, name_end - field - 7)});
                        const std::size_t line = kept.rfind('\n', at);
                        // Erases from the newline before the item to its end, taking the item's
                        // whole line with its indentation; the search then resumes where the
                        // erased text began.
                        kept.erase(line, end - line);
                        ++removed;
                        at = kept.find("<layoutItems>", line);
                    } else {
                        at = kept.find("<layoutItems>", end);
                    }
                }
                // Copy 0 goes into the target with up to 20 items removed; every later copy goes
                // in whole.
                pruned += kept;
            } else {
                pruned += block;
            }
        }
        // Both layouts keep the original's text before the first section and after the last,
        // around their own sections.
        out.source_text = original.substr(0, first) + tiled + original.substr(last);
        out.target_text = original.substr(0, first) + pruned + original.substr(last);
        return out;
    }();
    // The pointer refers to the function's static value and stays valid for the rest of the
    // program.
    return value ? &*value : nullptr;
}

// Baseline: copying the target text, the input that the merge reads.
void layout_copy(benchmark::State& state) {
    const LayoutCase* input = layout_case();
    if (input == nullptr) {
        state.SkipWithError(wrenfold::testing::kNoSampleReason);
        return;
    }
    for (auto _ : state) {
        std::string copy = input->target_text;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["bytes"] = static_cast<double>(input->target_text.size());
}
BENCHMARK(layout_copy)->Unit(benchmark::kMicrosecond);

void merge_layout_elements(benchmark::State& state) {
    const LayoutCase* input = layout_case();
    if (input == nullptr) {
        state.SkipWithError(wrenfold::testing::kNoSampleReason);
        return;
    }
    // The source layout is parsed once, outside the loop, so only the merge is timed.
    auto source =
        wrenfold::read_layout_document("Property__c-Property Layout", input->source_text, "source");
    if (!source) {
        state.SkipWithError("the source layout did not parse");
        return;
    }
    for (auto _ : state) {
        // Each iteration merges the same 20 elements into the unchanged target text; an error's
        // text becomes the skip reason.
        auto merged = wrenfold::merging::merge_layout(input->target_text, *source, input->elements);
        if (!merged) {
            state.SkipWithError(merged.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(merged);
    }
    // Items processed is iterations times elements: 20 elements over 100 iterations counts 2,000.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input->elements.size()));
    state.counters["elements"] = static_cast<double>(input->elements.size());
    state.counters["bytes"] = static_cast<double>(input->target_text.size());
}
BENCHMARK(merge_layout_elements)->Unit(benchmark::kMillisecond);

} // namespace
