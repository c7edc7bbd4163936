// Speed of the profile reference filter over a generated 5 MB Profile of 40,000 blocks: listing
// its references, and cutting half of its blocks, beside the XML reader's bare pass over the same
// bytes in the same run (the filters should stay within twice its time).
#include "metadata/document_reader.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/xml_reader.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace {

using wrenfold::PermissionReferenceKind;
using wrenfold::PermissionReferenceMap;

struct Profile {
    std::string text;
    // Filled by the add helper below: one name per even-numbered block, 20,000 of the 40,000.
    PermissionReferenceMap half; // the references of every second block
};

// Blocks as a retrieved Profile lists them: sections in a fixed order, names sorted within them,
// four-space indentation, LF line ends.
const Profile& profile() {
    static const Profile generated = [] {
        Profile p;
        p.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                 "    <custom>false</custom>\n";
        // Appends the block's text and, for even running indexes, records its name under its kind;
        // index runs across all four sections, and since each section has an even count, every
        // section gives exactly half its blocks.
        const auto add = [&](int index, PermissionReferenceKind kind, const std::string& name,
                             const std::string& block) {
            p.text += block;
            if (index % 2 == 0)
                p.half[kind].insert(name);
        };
        int index = 0;
        for (int i = 0; i < 12000; ++i, ++index) {
            // Zero-padding keeps the names' text order the same as their numeric order, matching
            // the sorted listing.
            const std::string name = fmt::format("Svc{:05}Ctl", i);
            add(index, PermissionReferenceKind::ApexClass, name,
                fmt::format("    <classAccesses>\n        <apexClass>{}</apexClass>\n"
                            "        <enabled>true</enabled>\n    </classAccesses>\n",
                            name));
        }
        for (int i = 0; i < 18000; ++i, ++index) {
            // i / 200 puts two hundred fields on each object, so the 18,000 fields spread over
            // Obj00__c to Obj89__c.
            const std::string name = fmt::format("Obj{:02}__c.F{:05}__c", i / 200, i);
            add(index, PermissionReferenceKind::Field, name,
                fmt::format("    <fieldPermissions>\n        <editable>{}</editable>\n"
                            "        <field>{}</field>\n        <readable>true</readable>\n"
                            "    </fieldPermissions>\n",
                            i % 3 == 0 ? "false" : "true", name));
        }
        for (int i = 0; i < 2000; ++i, ++index) {
            // Layout 7, for example, is Obj0007__c-Obj0007 Layout, and its block also names the
            // record type Obj0007__c.Kind.
            const std::string layout = fmt::format("Obj{:04}__c-Obj{:04} Layout", i, i);
            add(index, PermissionReferenceKind::Layout, layout,
                fmt::format("    <layoutAssignments>\n        <layout>{}</layout>\n"
                            "        <recordType>Obj{:04}__c.Kind</recordType>\n"
                            "    </layoutAssignments>\n",
                            layout, i));
        }
        for (int i = 0; i < 8000; ++i, ++index) {
            const std::string name = fmt::format("Obj{:04}__c", i);
            add(index, PermissionReferenceKind::Tab, name,
                fmt::format("    <tabVisibilities>\n        <tab>{}</tab>\n"
                            "        <visibility>DefaultOn</visibility>\n"
                            "    </tabVisibilities>\n",
                            name));
        }
        p.text += "    <userLicense>Salesforce</userLicense>\n</Profile>\n";
        return p;
    }();
    return generated;
}

void filter_anchor_reader_pass(benchmark::State& state) {
    const std::string& text = profile().text;
    for (auto _ : state) {
        wrenfold::xml::XmlReader reader(text);
        wrenfold::xml::XmlEvent event;
        std::size_t elements = 0;
        while (reader.next(event) && event.kind != wrenfold::xml::XmlEventKind::EndOfInput) {
            // Counts only start tags in the Metadata API namespace, so the anchor also pays for
            // one namespace test per element, as a filter would.
            if (event.kind == wrenfold::xml::XmlEventKind::StartTag)
                elements += event.ns.is(wrenfold::metadata_api_namespace) ? 1 : 0;
        }
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void list_references(benchmark::State& state) {
    const std::string& text = profile().text;
    std::size_t kinds = 0;
    for (auto _ : state) {
        auto listed = wrenfold::list_profile_references(text);
        if (!listed) {
            // A failed listing ends the benchmark with the listing's own error text instead of
            // timing a failed pass.
            state.SkipWithError(listed.error().c_str());
            return;
        }
        // Kept from the last iteration and reported as the number of reference kinds the listing
        // found.
        kinds = listed->size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["kinds"] = static_cast<double>(kinds);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void cut_half_of_the_blocks(benchmark::State& state) {
    const Profile& p = profile();
    std::size_t removed = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        // Cuts the blocks whose names the half map holds, so about half the input's blocks should
        // be removed on each pass.
        auto filtered = wrenfold::filter_profile_references(p.text, p.half);
        if (!filtered) {
            state.SkipWithError(filtered.error().c_str());
            return;
        }
        removed = filtered->removed.size();
        size = filtered->text.size();
        benchmark::DoNotOptimize(filtered);
    }
    state.counters["removed"] = static_cast<double>(removed);
    // Output and input sizes are reported side by side, so the size of the cut can be seen beside
    // the removed count.
    state.counters["output_bytes"] = static_cast<double>(size);
    state.counters["input_bytes"] = static_cast<double>(p.text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.text.size()));
}

} // namespace

// Registered at file scope after the namespace, by the same names as the functions above.
BENCHMARK(filter_anchor_reader_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(list_references)->Unit(benchmark::kMillisecond);
BENCHMARK(cut_half_of_the_blocks)->Unit(benchmark::kMillisecond);
