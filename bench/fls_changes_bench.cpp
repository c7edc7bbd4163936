// The change computation of a field-level security transfer over 50 and 200 profiles and 2,000
// selected fields, against the yardstick of the same work done by hand: reading both documents of
// every container and merging them. The computation must stay within 1.5 times the yardstick; the
// rows it explains are sorted with each container name lower-cased once.
#include "deployment/permission_transfer/fls_changes.h"
#include "metadata/permissions/permission_merger.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Fields are spread 40 to an object, so field 85 is written as O2__c.F85__c and the 2,000 fields
// fall under objects O0__c to O49__c.
constexpr int kFields = 2000;

// With offset 0 every field from 0 to 1999 is written; with offset 1 the step is 2, so only the
// odd fields 1, 3, …, 1999 appear (1,000 entries).
std::string fls_bench_document(int offset, bool all_editable) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
    // The step grows with the offset, so offset 0 steps by 1 and offset 1 by 2; no other offset is
    // used here.
    for (int field = offset; field < kFields; field += 1 + offset) {
        out += fmt::format("    <fieldPermissions>\n        <editable>{}</editable>\n"
                           "        <field>O{}__c.F{}__c</field>\n"
                           "        <readable>true</readable>\n    </fieldPermissions>\n",
                           all_editable || field % 3 == 0 ? "true" : "false", field / 40, field);
    }
    out += "    <userLicense>Salesforce</userLicense>\n</Profile>\n";
    return out;
}

// Every container's source grants every field; its target a half of them (some already equal).
struct FlsBenchFixture {
    // The retrieval maps hold paths to files written under this folder, so the folder must outlive
    // every read of them.
    platform::ScratchFolder folder;
    RetrievedPermissionContainers retrieval;
    std::vector<PermissionContainerEntry> containers;
    PermissionSelection selection;

    explicit FlsBenchFixture(int count) {
        const std::string source = fls_bench_document(0, true);
        const std::string target = fls_bench_document(1, false);
        for (int i = 0; i < count; ++i) {
            const std::string name = fmt::format("Profile{:03}", i);
            const PermissionComponentKey key(PermissionContainerKind::Profile, name);
            // Every container gets the same two texts; the side name picks both the subfolder and
            // which retrieval map records the path.
            for (auto [side, text] : {std::pair{"source", &source}, std::pair{"target", &target}}) {
                const fs::path path = folder.path() / side / (name + ".profile-meta.xml");
                fs::create_directories(path.parent_path());
                std::ofstream(path, std::ios::binary) << *text;
                (std::string_view(side) == "source" ? retrieval.source_files
                                                    : retrieval.target_files)
                    .emplace(key, path);
            }
            PermissionContainerEntry entry;
            // The index is zero-padded to twelve digits, so container 7 gets the id
            // "0PS000000000007".
            entry.id = fmt::format("0PS{:012}", i);
            entry.api_name = name;
            entry.label = name;
            entry.kind = PermissionContainerKind::Profile;
            entry.retrievable = true;
            containers.push_back(std::move(entry));
        }
        // The selection names every field the source document grants, using the same object and
        // field naming as the documents.
        for (int field = 0; field < kFields; ++field) {
            CustomFieldDefinition definition;
            definition.object_name = fmt::format("O{}__c", field / 40);
            definition.field_name = fmt::format("F{}__c", field);
            selection.fields.emplace(FieldKey{definition.object_name, definition.field_name},
                                     definition);
        }
    }
};

// One fixture per container count, made on first use.
const FlsBenchFixture& fls_bench_fixture(int count) {
    // Fixtures stay for the whole run, so each container count writes its files once, before any
    // timed loop reads them.
    static std::map<int, std::unique_ptr<const FlsBenchFixture>> fixtures;
    auto& fixture = fixtures[count];
    if (!fixture) {
        fixture = std::make_unique<const FlsBenchFixture>(count);
    }
    return *fixture;
}

void BM_FlsChangeComputation(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const FlsBenchFixture& fixture = fls_bench_fixture(count);
    FlsSynchronizationContext context;
    context.source_alias = "src";
    context.target_alias = "tgt";
    // The plan, including a copy of the retrieval, is rebuilt in every iteration, so that setup is
    // part of the measured time.
    for (auto _ : state) {
        FlsPlan plan;
        plan.rows_only = false;
        for (const PermissionContainerEntry& entry : fixture.containers) {
            const PermissionComponentKey key(entry.kind, entry.api_name);
            // Each container is matched with itself, the same key standing for both the source and
            // the target side.
            plan.matched.push_back(MatchedPermissionContainer{entry, key, key});
        }
        plan.retrieval = fixture.retrieval;
        auto computed = sync_field_permissions_core(context, plan, fixture.selection,
                                                    FlsMode::Additive, NeverCancelled{});
        // Each target lacks half the fields the source grants, so every container is expected to
        // yield a changed document.
        if (!computed || computed->documents.size() != fixture.containers.size()) {
            state.SkipWithError("the computation did not change every container");
            break;
        }
        // Sorting the rows is timed along with the computation, because the 1.5 limit covers both.
        sort_fls_result_rows(computed->rows);
        benchmark::DoNotOptimize(computed->rows.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FlsChangeComputation)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// The yardstick: the same files read and the same pairs merged, nothing else.
void BM_ReadAndMergePairs(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const FlsBenchFixture& fixture = fls_bench_fixture(count);
    for (auto _ : state) {
        // Only reading and merging are timed here, with no plan, rows or sorting, which gives the
        // floor the computation is measured against.
        for (const auto& [key, source_path] : fixture.retrieval.source_files) {
            auto source = read_permission_document_file(source_path, key);
            auto target =
                read_permission_document_file(fixture.retrieval.target_files.at(key), key);
            if (!source || !target) {
                state.SkipWithError("a document could not be read");
                return;
            }
            auto merged =
                merge_permission_document(*source, *target, fixture.selection, FlsMode::Additive);
            benchmark::DoNotOptimize(merged);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadAndMergePairs)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace wrenfold
