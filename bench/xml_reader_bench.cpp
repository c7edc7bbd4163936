// XML reading speed over a generated 10 MB profile (thousands of field permissions) and over the
// XML files of the sample project, beside pugixml's parse and libxml2's SAX2 parser over the same
// bytes in the same run.
#include "metadata/document_reader.h"
#include "metadata/xml_reader.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <pugixml.hpp>

#include "bench_sample.h"

#include <string>
#include <vector>

namespace {

const std::string& profile_document() {
    static const std::string document = [] {
        // The &amp; in the description gives every read of the profile at least one reference to
        // decode.
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                          "    <custom>false</custom>\n"
                          "    <description>Sales &amp; service users</description>\n";
        for (int i = 0; i < 200; ++i) {
            out += fmt::format("    <classAccesses>\n        <apexClass>Service{}Controller"
                               "</apexClass>\n        <enabled>true</enabled>\n"
                               "    </classAccesses>\n",
                               i);
        }
        int field = 0;
        // Example: field 100 gives Object2__c.Field_100__c, editable true since 100 % 3 is 1.
        // Because 100 % 50 is 0, a layout and object permission block follows. Field objects use
        // field / 40, forty fields per name, while these blocks use field / 50.
        while (out.size() < 10u * 1024 * 1024) {
            out += fmt::format("    <fieldPermissions>\n        <editable>{}</editable>\n"
                               "        <field>Object{}__c.Field_{}__c</field>\n"
                               "        <readable>true</readable>\n    </fieldPermissions>\n",
                               field % 3 == 0 ? "false" : "true", field / 40, field);
            if (field % 50 == 0) {
                out += fmt::format(
                    "    <layoutAssignments>\n        <layout>Object{}__c-Object{} Layout"
                    "</layout>\n    </layoutAssignments>\n    <objectPermissions>\n"
                    "        <allowCreate>true</allowCreate>\n        <allowDelete>false"
                    "</allowDelete>\n        <object>Object{}__c</object>\n"
                    "    </objectPermissions>\n",
                    field / 50, field / 50, field / 50);
            }
            ++field;
        }
        out += "    <userLicense>Salesforce</userLicense>\n</Profile>\n";
        return out;
    }();
    return document;
}

// Reads every event of `document` as the metadata readers do: elements in the Metadata API
// namespace counted, text and references measured.
std::size_t pull_all(std::string_view document) {
    wrenfold::xml::XmlReader reader(document);
    std::size_t elements = 0;
    std::size_t text_bytes = 0;
    std::string decoded;
    while (true) {
        // A failed read or EndOfInput ends the loop, so a malformed document counts only what came
        // before the error.
        auto event = reader.next();
        if (!event || event->kind == wrenfold::xml::XmlEventKind::EndOfInput)
            break;
        switch (event->kind) {
        case wrenfold::xml::XmlEventKind::StartTag:
        case wrenfold::xml::XmlEventKind::EmptyElementTag:
            // Only elements in the Metadata API namespace are counted, matching what the metadata
            // readers look at.
            elements += event->ns.is(wrenfold::metadata_api_namespace) ? 1 : 0;
            break;
        case wrenfold::xml::XmlEventKind::Text:
            text_bytes += event->content.size();
            break;
        case wrenfold::xml::XmlEventKind::Reference:
            // decoded is reused and cleared for each reference, so only this reference's text is
            // measured. The decode status is dropped and only its output is counted.
            decoded.clear();
            (void)wrenfold::xml::decode_reference(event->content, decoded);
            text_bytes += decoded.size();
            break;
        default:
            break;
        }
    }
    // Elements and text bytes are added into one number only so the work yields a result that
    // DoNotOptimize can keep.
    return elements + text_bytes;
}

// pugixml's parse of `document` into its tree (its own copy of the bytes, as it needs one).
std::size_t pugixml_parse(const std::string& document) {
    pugi::xml_document tree;
    // parsed converts to true on success, giving 1 for a parsed document and 0 otherwise.
    const pugi::xml_parse_result parsed = tree.load_buffer(document.data(), document.size());
    return parsed ? 1 : 0;
}

void pull_reader(benchmark::State& state) {
    const std::string& document = profile_document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pull_all(document));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(pull_reader)->Unit(benchmark::kMillisecond);

void pugixml_profile(benchmark::State& state) {
    const std::string& document = profile_document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pugixml_parse(document));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(pugixml_profile)->Unit(benchmark::kMillisecond);

// The XML files of the sample project's newest commit, read once.
const std::vector<std::string>& sample_documents() {
    static const std::vector<std::string> documents = [] {
        std::vector<std::string> out;
        const auto& project = wrenfold::bench::SampleProject::get();
        if (!project.available())
            return out;
        // -z separates paths with NUL bytes, so names containing spaces or newlines split
        // correctly. If the final NUL is missing, find returns npos and the last path runs to the
        // end of the listing.
        const std::string listing = project.git({"ls-files", "-z", "--", "*.xml"});
        std::size_t from = 0;
        while (from < listing.size()) {
            const auto end = listing.find('\0', from);
            const std::string path = listing.substr(from, end - from);
            from = end == std::string::npos ? listing.size() : end + 1;
            // Each file is read as committed in HEAD, not from the working tree, and empty results
            // are skipped.
            std::string text = project.git({"show", "HEAD:" + path});
            if (!text.empty())
                out.push_back(std::move(text));
        }
        return out;
    }();
    return documents;
}

template <typename Read> void over_samples(benchmark::State& state, Read read) {
    const auto& documents = sample_documents();
    // Without the sample project the case is reported as skipped rather than timing an empty loop.
    if (documents.empty()) {
        state.SkipWithError("the sample project is absent");
        return;
    }
    std::size_t bytes = 0;
    // The total is computed once before timing, and each iteration reads every document, so each
    // counts all of these bytes.
    for (const auto& document : documents)
        bytes += document.size();
    for (auto _ : state) {
        for (const auto& document : documents)
            benchmark::DoNotOptimize(read(document));
    }
    state.counters["files"] = static_cast<double>(documents.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void pull_reader_samples(benchmark::State& state) {
    over_samples(state, [](const std::string& document) { return pull_all(document); });
}
BENCHMARK(pull_reader_samples)->Unit(benchmark::kMicrosecond);

void pugixml_samples(benchmark::State& state) {
    over_samples(state, [](const std::string& document) { return pugixml_parse(document); });
}
BENCHMARK(pugixml_samples)->Unit(benchmark::kMicrosecond);

void document_properties(benchmark::State& state) {
    const std::string& document = profile_document();
    // description and custom lie near the top, but userLicense comes only after the last field
    // permission, so seeing all three names means reading to the end of the 10 MiB document.
    static constexpr std::string_view wanted[] = {"description", "userLicense", "custom"};
    for (auto _ : state) {
        auto properties =
            wrenfold::read_document_properties(document, "bench.profile-meta.xml", "Profile",
                                               wrenfold::metadata_api_namespace, wanted);
        benchmark::DoNotOptimize(properties);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(document_properties)->Unit(benchmark::kMillisecond);

// Passed to libxml2 as the user context of each callback and cast back there; a fresh one is made
// in each iteration.
struct SaxCounts {
    std::size_t elements = 0;
    std::size_t text_bytes = 0;
};

void libxml2_sax(benchmark::State& state) {
    const std::string& document = profile_document();
    // Initialises libxml2's global parser state before any parse in this case.
    xmlInitParser();
    xmlSAXHandler handler{};
    // XML_SAX2_MAGIC tells libxml2 that this handler uses the SAX2 namespace-aware callbacks such
    // as startElementNs.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = [](void* context, const xmlChar*, const xmlChar*, const xmlChar* uri,
                                int, const xmlChar**, int, int, const xmlChar**) {
        // Counts every element that has a namespace URI, the libxml2 counterpart of pull_all's
        // namespace check. Every element of the generated profile is in its default namespace.
        static_cast<SaxCounts*>(context)->elements += uri != nullptr ? 1 : 0;
    };
    handler.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    // libxml2 may deliver one text run in several calls, and summing the lengths gives the same
    // total either way.
    handler.characters = [](void* context, const xmlChar*, int length) {
        static_cast<SaxCounts*>(context)->text_bytes += static_cast<std::size_t>(length);
    };
    for (auto _ : state) {
        SaxCounts counts;
        // The size is narrowed to int, which the 10 MiB profile fits.
        const int status = xmlSAXUserParseMemory(&handler, &counts, document.data(),
                                                 static_cast<int>(document.size()));
        if (status != 0)
            state.SkipWithError("libxml2 refused the document");
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(libxml2_sax)->Unit(benchmark::kMillisecond);

} // namespace
