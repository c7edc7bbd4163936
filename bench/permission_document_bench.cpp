// Permission document speed over a generated 5 MB Profile (40,000 field permissions and 5,000
// other entries): the XML reader's own pass over the bytes as the anchor, the split and write of
// the unedited document, and a merge of 10,000 selected fields, all in the same run.
#include "metadata/permissions/permission_merger.h"
#include "metadata/xml_reader.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace {

using namespace wrenfold;

const PermissionComponentKey kKey(PermissionContainerKind::Profile, "Admin");

constexpr int kFields = 40000;
constexpr int kOthers = 5000;
constexpr int kMergedSubjects = 10000;

// Each entry names its field by number and groups forty fields per object: field 85 becomes
// O2__c.F85__c, and fields 0 to 39 all fall under O0__c.
std::string field_entry(int field, bool editable) {
    return fmt::format("    <fieldPermissions>\n        <editable>{}</editable>\n"
                       "        <field>O{}__c.F{}__c</field>\n"
                       "        <readable>true</readable>\n    </fieldPermissions>\n",
                       editable ? "true" : "false", field / 40, field);
}

// Entries in the order the Metadata API writes them; every third field editable.
const std::string& target_profile() {
    // Built once on first call and kept for the run, so the megabytes of formatting stay out of
    // every timed loop that reads it.
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
        // Each of the five other sections gets kOthers / 5 = 1,000 entries, which makes up the
        // 5,000 other entries; custom and userLicense sit between them so the sections keep their
        // alphabetical places.
        for (int i = 0; i < kOthers / 5; ++i) {
            out += fmt::format("    <classAccesses>\n        <apexClass>Service{}Controller"
                               "</apexClass>\n        <enabled>true</enabled>\n"
                               "    </classAccesses>\n",
                               i);
        }
        out += "    <custom>false</custom>\n";
        for (int field = 0; field < kFields; ++field) {
            // Only fields 0, 3, 6 and so on are editable in the target, so one field in three
            // already grants edit.
            out += field_entry(field, field % 3 == 0);
        }
        for (int i = 0; i < kOthers / 5; ++i) {
            out += fmt::format("    <layoutAssignments>\n        <layout>Object{}__c-Layout {}"
                               "</layout>\n    </layoutAssignments>\n",
                               i, i);
        }
        for (int i = 0; i < kOthers / 5; ++i) {
            out += fmt::format(
                "    <objectPermissions>\n        <allowCreate>true</allowCreate>\n"
                "        <allowDelete>false</allowDelete>\n        <allowEdit>true</allowEdit>\n"
                "        <allowRead>true</allowRead>\n        <modifyAllRecords>false"
                "</modifyAllRecords>\n        <object>Object{}__c</object>\n"
                "        <viewAllFields>false</viewAllFields>\n        <viewAllRecords>false"
                "</viewAllRecords>\n    </objectPermissions>\n",
                i);
        }
        for (int i = 0; i < kOthers / 5; ++i) {
            out += fmt::format("    <tabVisibilities>\n        <tab>Object{}__c</tab>\n"
                               "        <visibility>DefaultOn</visibility>\n"
                               "    </tabVisibilities>\n",
                               i);
        }
        out += "    <userLicense>Salesforce</userLicense>\n";
        for (int i = 0; i < kOthers / 5; ++i) {
            out += fmt::format("    <userPermissions>\n        <enabled>true</enabled>\n"
                               "        <name>Permission{}</name>\n    </userPermissions>\n",
                               i);
        }
        out += "</Profile>\n";
        return out;
    }();
    return text;
}

// Grants every field editable, so 2 in 3 of the first fields change; a quarter of the selected
// fields are new to the target and are inserted.
const std::string& source_profile() {
    static const std::string text = [] {
        std::string out = "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
        for (int field = 0; field < kMergedSubjects; ++field) {
            // Fields 0 to 7,499 share their numbers with the target; the last quarter is shifted
            // by kFields to 47,500 to 49,999, past the target's highest field 39,999, so the
            // target has no entry for them.
            out += field_entry(field < kMergedSubjects * 3 / 4 ? field : kFields + field, true);
        }
        out += "</Profile>\n";
        return out;
    }();
    return text;
}

PermissionSelection selection() {
    PermissionSelection selected;
    for (int field = 0; field < kMergedSubjects; ++field) {
        // Must number fields exactly as source_profile does, so that each selected field names an
        // entry the source document holds.
        const int number = field < kMergedSubjects * 3 / 4 ? field : kFields + field;
        CustomFieldDefinition definition;
        definition.object_name = fmt::format("O{}__c", number / 40);
        definition.field_name = fmt::format("F{}__c", number);
        FieldKey key{definition.object_name, definition.field_name};
        selected.fields.emplace(std::move(key), std::move(definition));
    }
    return selected;
}

// Throughput is always the target's size per iteration, including in the merge, which also reads
// the smaller source, so MB/s across these benchmarks compares against the same byte count.
void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(target_profile().size()));
}

void xml_reader_pass(benchmark::State& state) {
    const std::string& text = target_profile();
    for (auto _ : state) {
        xml::XmlReader reader(text);
        xml::XmlEvent event;
        std::size_t events = 0;
        // Stops either when next reports no further event or at EndOfInput, so a read error ends
        // the pass rather than spinning.
        while (reader.next(event) && event.kind != xml::XmlEventKind::EndOfInput) {
            ++events;
        }
        benchmark::DoNotOptimize(events);
    }
    set_bytes(state);
}
BENCHMARK(xml_reader_pass)->Unit(benchmark::kMillisecond);

void split_and_write(benchmark::State& state) {
    // Only the key and the target text are filled in; the other members stay empty.
    const PermissionDocument document{kKey, {}, target_profile(), {}, {}};
    for (auto _ : state) {
        auto parts = split_permission_document(document);
        auto text = serialize_permission_document(*parts);
        // The round trip of an unchanged document is expected to return text of the same length;
        // only the length is compared, and a mismatch or a failed write ends the benchmark with an
        // error.
        if (!text || text->size() != document.text.size()) {
            state.SkipWithError("the unedited document did not come back");
            break;
        }
        benchmark::DoNotOptimize(text->data());
    }
    set_bytes(state);
}
BENCHMARK(split_and_write)->Unit(benchmark::kMillisecond);

void merge_ten_thousand_fields(benchmark::State& state) {
    // Both documents are parsed once, before the loop, so the timed part is the merge alone.
    const auto source = parse_permission_document(kKey, source_profile());
    const auto target = parse_permission_document(kKey, target_profile());
    if (!source || !target) {
        state.SkipWithError("the generated documents do not read");
        return;
    }
    const PermissionSelection selected = selection();
    for (auto _ : state) {
        auto outcome = merge_permission_document(*source, *target, selected, FlsMode::Additive);
        // A missing outcome or a missing document both skip the run, since either would mean the
        // timing measured no written merge.
        if (!outcome || !outcome->document) {
            state.SkipWithError("the merge changed nothing");
            break;
        }
        benchmark::DoNotOptimize(outcome->document->text.data());
    }
    set_bytes(state);
}
BENCHMARK(merge_ten_thousand_fields)->Unit(benchmark::kMillisecond);

// The strict reader over the same bytes, for comparison: every merge reads both documents first.
void read_grants(benchmark::State& state) {
    const std::string& text = target_profile();
    for (auto _ : state) {
        // Reads the whole target on every iteration, giving the per-document read cost that each
        // merge pays twice.
        auto grants = read_permission_document(text, kKey);
        benchmark::DoNotOptimize(grants);
    }
    set_bytes(state);
}
BENCHMARK(read_grants)->Unit(benchmark::kMillisecond);

} // namespace
