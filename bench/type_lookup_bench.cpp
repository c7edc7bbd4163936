// Type lookups over every name of the catalogue: the identifiers clients and saved files send,
// and the Metadata API type names of deploy results, manifests and listings.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "metadata_types/metadata_type.h"

namespace {

using wrenfold::MetadataType;

// Owned copies, so that lookups compare against texts outside the catalogue's own storage.
std::vector<std::string> all_identifiers() {
    std::vector<std::string> ids;
    for (MetadataType type : wrenfold::all_metadata_types()) {
        ids.emplace_back(type.id());
    }
    return ids;
}

void BM_LookupByIdentifier(benchmark::State& state) {
    const std::vector<std::string> ids = all_identifiers();
    for (auto _ : state) {
        for (const std::string& id : ids) {
            benchmark::DoNotOptimize(wrenfold::metadata_type_from_id(id));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ids.size()));
}
BENCHMARK(BM_LookupByIdentifier);

// All 197 names as Metadata API type names: fixed and generic names hit, the identifiers of
// CustomMetadataType, PlatformEvent, the two Revenue Cloud document types and the record kinds
// miss after a full search.
void BM_LookupByMetadataApiName(benchmark::State& state) {
    const std::vector<std::string> names = all_identifiers();
    for (auto _ : state) {
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(wrenfold::metadata_type_from_api_type_name(name));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_LookupByMetadataApiName);

void BM_LookupUnknownIdentifier(benchmark::State& state) {
    const std::vector<std::string> misses = {"customfield", "Weblink", "product2", "Zzz", ""};
    for (auto _ : state) {
        for (const std::string& name : misses) {
            benchmark::DoNotOptimize(wrenfold::metadata_type_from_id(name));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(misses.size()));
}
BENCHMARK(BM_LookupUnknownIdentifier);

void BM_ObjectTypeOfApiName(benchmark::State& state) {
    const std::vector<std::string> names = {"Account", "Invoice__c", "Setting__mdt",
                                            "pkg__Thing__c", "Order_Event__e"};
    for (auto _ : state) {
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(wrenfold::object_type_of_api_name(name));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_ObjectTypeOfApiName);

} // namespace
