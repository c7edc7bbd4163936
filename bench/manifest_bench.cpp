// package.xml speed: writing and parsing a manifest of 100 000 members, beside a libxml2 SAX2
// parse of the same text in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <string>

#include "metadata/package_manifest.h"

namespace {

// Member count shared by the generated selection and the items-processed rate.
constexpr std::size_t kMembers = 100000;

// Built once: members go round-robin over five types, 20 000 each, and layout names include an
// ampersand the writer must escape.
const wrenfold::ComponentSelection& selection() {
    static const wrenfold::ComponentSelection value = [] {
        wrenfold::ComponentSelection out;
        const wrenfold::MetadataType types[] = {
            wrenfold::MetadataType::ApexClass, wrenfold::MetadataType::CustomField,
            wrenfold::MetadataType::Layout, wrenfold::MetadataType::Flow,
            *wrenfold::metadata_type_from_api_type_name("CustomLabel")};
        for (std::size_t i = 0; i < kMembers; ++i) {
            // i % 5 picks the type, and each name includes i, so all members within a type are
            // distinct and none collapse in the set.
            const auto type = types[i % std::size(types)];
            out[type].insert(type == wrenfold::MetadataType::Layout
                                 ? fmt::format("Object{}__c-Layout & {}", i % 97, i)
                                 : fmt::format("Member_{}_{}", i % 89, i));
        }
        return out;
    }();
    return value;
}

const std::string& manifest_text() {
    // Written once and reused: the parse benchmarks take it as input, and manifest_write takes its
    // size for its byte rate.
    static const std::string text = wrenfold::write_package_manifest("65.0", selection()).value();
    return text;
}

void manifest_write(benchmark::State& state) {
    for (auto _ : state) {
        auto text = wrenfold::write_package_manifest("65.0", selection());
        benchmark::DoNotOptimize(text);
    }
    // Items and bytes are credited per iteration, so the write and parse rates compare directly
    // with the libxml2 pass.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMembers));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(manifest_text().size()));
}
BENCHMARK(manifest_write)->Unit(benchmark::kMillisecond);

void manifest_parse(benchmark::State& state) {
    const std::string& text = manifest_text();
    for (auto _ : state) {
        auto manifest = wrenfold::parse_manifest(text);
        if (!manifest) {
            state.SkipWithError("the manifest did not parse");
            return;
        }
        benchmark::DoNotOptimize(manifest);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMembers));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(manifest_parse)->Unit(benchmark::kMillisecond);

void manifest_libxml2_sax(benchmark::State& state) {
    const std::string& text = manifest_text();
    xmlInitParser();
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    // One counter takes both element starts and text bytes; its value only keeps the parse
    // observable.
    handler.startElementNs = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*, int,
                                const xmlChar**, int, int,
                                const xmlChar**) { ++*static_cast<std::size_t*>(context); };
    handler.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    handler.characters = [](void* context, const xmlChar*, int length) {
        *static_cast<std::size_t*>(context) += static_cast<std::size_t>(length);
    };
    for (auto _ : state) {
        std::size_t counted = 0;
        // A nonzero result means libxml2 rejected the text, which ends the benchmark with an
        // error.
        if (xmlSAXUserParseMemory(&handler, &counted, text.data(), static_cast<int>(text.size())) !=
            0) {
            state.SkipWithError("libxml2 refused the manifest");
            return;
        }
        benchmark::DoNotOptimize(counted);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMembers));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(manifest_libxml2_sax)->Unit(benchmark::kMillisecond);

} // namespace
