// The Tooling API queries and the metadata listing through which the org dependency discovery
// learns about the source org: the query texts and their quoted value lists, the CLI calls and
// the checks on their answers, the reading of record fields, and the pool work that runs one
// chunk per CLI call on the bounded worker pool. Only the org dependency discovery uses it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"
#include "cli/command_gateway.h"
#include "cli/worker_pool.h"
#include "metadata_types/metadata_type.h"
#include "model/cancel_check.h"
#include "model/progress.h"

namespace wrenfold {

using DependencyJson = nlohmann::ordered_json;

// Values per query in every phase of the discovery.
inline constexpr std::size_t kDependencyChunkSize = 200;
inline constexpr std::string_view kDependencyPoolName = "dependency query";
inline constexpr std::string_view kDependencyQueryLabel = "dependency query command";
inline constexpr std::string_view kDependencyListingLabel = "dependency listing command";
inline constexpr std::string_view kDependencyHint =
    "Verify the selected Salesforce org is authenticated and retry the comparison.";

// Progress of the id look-ups: chunks finished and chunks planned so far. Both saturate at the
// largest unsigned 32-bit value; `total` never falls below `done` once a chunk is finished.
class IdChunkCounter {
public:
    void add(std::uint64_t chunks);
    // Counts one finished chunk; the counts after it.
    std::pair<std::uint32_t, std::uint32_t> finish();
    std::pair<std::uint32_t, std::uint32_t> counts() const;

private:
    mutable std::mutex mutex_;
    std::uint32_t done_ = 0;
    std::uint32_t total_ = 0;
};

// What one discovery runs with. The port adapter builds it for each call; the pool's workers
// share it read-only, the counter is guarded by its own lock.
struct DependencyQueryContext {
    DependencyQueryContext(const CliGateway& gateway, std::chrono::nanoseconds timeout)
        : gateway(gateway), timeout(timeout) {}
    DependencyQueryContext(const DependencyQueryContext&) = delete;
    DependencyQueryContext& operator=(const DependencyQueryContext&) = delete;

    // Attaches the reporter of the later stages, replacing any attached before.
    DependencyQueryContext& with_progress_reporter(std::shared_ptr<ProgressReporter> reporter) {
        progress = std::move(reporter);
        return *this;
    }

    const CliGateway& gateway;
    // The time limit of every CLI call of the discovery.
    std::chrono::nanoseconds timeout;
    std::shared_ptr<ProgressReporter> progress;
    IdChunkCounter id_chunk_counter;
};

void add_id_chunks(IdChunkCounter& counter, std::uint64_t chunks);
// Counts a finished look-up chunk, then reports resolvingDependencyIds with the counts.
void finish_id_chunk(DependencyQueryContext& context);

// The five queries of the discovery, in the order of its phases.
enum class DependencyQuery : std::uint8_t {
    ObjectsByName,      // EntityDefinition by QualifiedApiName
    FieldsByObject,     // CustomField by TableEnumOrId
    Dependencies,       // MetadataComponentDependency by MetadataComponentId
    FieldsById,         // CustomField by Id
    ObjectsByDurableId, // EntityDefinition by DurableId
};

// The fixed text of a query; it ends with the blank after "IN".
std::string_view dependency_query_prefix(DependencyQuery query);
// A single quote, the value, a single quote. Values are checked before they get here (see
// `is_dependency_id` and `is_api_identifier`); a quote in one is a programming fault.
std::string quote_id_literal(std::string_view value);
// Each value quoted, joined with ", ".
std::string join_quoted_ids(std::span<const std::string> values);
// The query's fixed text, "(", the joined values, ")".
std::string build_dependency_query(DependencyQuery query, std::span<const std::string> values);

// An org record id as the queries may carry it: 15 or 18 ASCII letters and digits.
bool is_dependency_id(std::string_view text);
// The first 15 characters of a text (the whole of a shorter one): the form in which the
// discovery stores and sends ids.
std::string first_15_characters(std::string_view id);
// Whether `TableEnumOrId` (or an EntityDefinition's DurableId) names an object by its id:
// "01I" and 15 or 18 characters. Standard objects are named by their API name instead.
bool is_object_id(std::string_view text);

// One answer of a query.
struct DependencyQueryResult {
    std::vector<DependencyJson> records;
    // `result.totalSize` when it is a non-negative integer, else the number of records.
    std::uint64_t total_size = 0;
    // The answer says rows are missing from it: fewer records than its total size, `done`
    // false, or a link to further records.
    bool more_rows = false;
};

// The text of a record's field: present only for a non-blank JSON string of a record that is
// an object; trimmed.
std::optional<std::string> record_text(const DependencyJson& record, std::string_view field);

// Checks an answer of a query: the envelope (`parse_cli_envelope`), `result` an object,
// `result.records` an array.
std::expected<DependencyQueryResult, DependencyQueryError>
read_dependency_query_answer(const CliOutput& output);
// Checks an answer of the listing: the envelope, `result` an array; its elements in order.
std::expected<std::vector<DependencyJson>, DependencyQueryError>
read_dependency_listing_answer(const CliOutput& output);

// `sf data query --query Q --use-tooling-api --target-org ALIAS --json`.
std::expected<DependencyQueryResult, DependencyQueryError>
run_dependency_query(const DependencyQueryContext& context, std::string_view alias,
                     const std::string& query, const CancelCheck& cancel);
// `sf org list metadata --metadata-type T --target-org ALIAS --json` for a type with a
// descriptor (a record kind aborts).
std::expected<std::vector<DependencyJson>, DependencyQueryError>
run_dependency_listing(const DependencyQueryContext& context, std::string_view alias,
                       MetadataType type, const CancelCheck& cancel);

// One item of a pool: a chunk of at most 200 values for one query, or one type to list.
struct DependencyChunk {
    DependencyQuery query = DependencyQuery::ObjectsByName;
    std::vector<std::string> values;
};
using DependencyLookupItem = std::variant<DependencyChunk, MetadataType>;

// Runs the items on the bounded worker pool ("dependency query"), one CLI call each. A listing
// comes back as a result whose records are the listed entries.
PoolResult<std::vector<DependencyQueryResult>>
run_dependency_items(const DependencyQueryContext& context, std::string_view alias,
                     std::vector<DependencyLookupItem> items, const CancelCheck& cancel);

// The values cut into chunks of at most 200, in order.
std::vector<std::vector<std::string>> chunk_values(std::span<const std::string> values);

// A row of the dependency query.
struct ComponentDependency {
    std::string component_id;  // first 15 characters
    std::string referenced_id; // first 15 characters
    std::string referenced_type;
    std::string referenced_name; // empty when absent
    std::optional<std::string> referenced_namespace;

    // By the fields in order, texts byte by byte, an absent namespace first.
    friend auto operator<=>(const ComponentDependency&, const ComponentDependency&) = default;
    friend bool operator==(const ComponentDependency&, const ComponentDependency&) = default;
};

// None when MetadataComponentId, RefMetadataComponentId or RefMetadataComponentType is absent.
std::optional<ComponentDependency> read_component_dependency(const DependencyJson& record);

} // namespace wrenfold
