/*
 * Builds the Tooling API query texts, runs them and the metadata listing through the CLI gateway,
 * and turns each CLI answer into records or a `DependencyQueryError`. Values are cut by
 * `chunk_values` into `DependencyChunk` items, which `run_dependency_items` hands to the worker
 * pool; each worker builds the quoted query, runs one CLI call and checks the answer's shape.
 * Callers then read fields with `record_text` and dependency rows with
 * `read_component_dependency`, which cut ids to 15 characters to match the index. The pool's
 * workers share the context; only `IdChunkCounter` is written by them, under its own mutex.
 */
#include "dependency/dependency_queries.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "abort.h"
#include "cli/catalogue_answer.h"
#include "cli/cli_envelope.h"
#include "domain/ascii_text.h"
#include "domain/saturating_math.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// A CLI failure is kept as its structured error; any other REST error keeps only its text.
DependencyQueryError from_rest_error(RestError error) {
    if (const CliError* cli = error.cli_error()) {
        return DependencyQueryError(*cli);
    }
    return DependencyQueryError(error.text());
}

DependencyQueryError invalid_answer(std::string_view label, std::string_view detail) {
    return DependencyQueryError(invalid_response_error(label, kDependencyHint, detail).text());
}

// The answer's total size: a non-negative JSON integer, whatever its width.
std::optional<std::uint64_t> non_negative_integer(const DependencyJson* value) {
    // A missing member reads as absent, so the caller falls back to the record count.
    if (value == nullptr) {
        return std::nullopt;
    }
    // Unsigned is checked first so a value above the signed 64-bit range, e.g.
    // 18446744073709551615, is read whole.
    if (value->is_number_unsigned()) {
        return value->get<std::uint64_t>();
    }
    // A negative integer, a float such as 2000.0, a string, null or a boolean all fall through to
    // absent.
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number >= 0) {
            return static_cast<std::uint64_t>(number);
        }
    }
    return std::nullopt;
}

} // namespace

void IdChunkCounter::add(std::uint64_t chunks) {
    std::lock_guard lock(mutex_);
    // The 64-bit input saturates at the 32-bit maximum: adding 5,000,000,000 to 0 gives
    // 4294967295, and further adds keep it there.
    total_ = saturating_add_u32(total_, chunks);
}

std::pair<std::uint32_t, std::uint32_t> IdChunkCounter::finish() {
    std::lock_guard lock(mutex_);
    // Raising `total_` to `done_` keeps a chunk finished before its `add` from showing more done
    // than planned: a fresh counter's first `finish` gives {1, 1}; after `add(3)` the next gives
    // {2, 4}.
    done_ = saturating_add_u32(done_, 1);
    total_ = std::max(total_, done_);
    return {done_, total_};
}

std::pair<std::uint32_t, std::uint32_t> IdChunkCounter::counts() const {
    std::lock_guard lock(mutex_);
    return {done_, total_};
}

void add_id_chunks(IdChunkCounter& counter, std::uint64_t chunks) {
    counter.add(chunks);
}

void finish_id_chunk(DependencyQueryContext& context) {
    // Both counts come from one locked call, so the pair reported is from the same moment even
    // while other workers finish.
    const auto [done, total] = context.id_chunk_counter.finish();
    // Reported outside the counter's lock: the sink may block on the client.
    if (context.progress) {
        // Nothing is reported until a reporter is attached with `with_progress_reporter`.
        report_progress(*context.progress, ProgressStage::ResolvingDependencyIds, done, total);
    }
}

// Every prefix ends in "IN " so `build_dependency_query` can append the parenthesised list
// directly.
std::string_view dependency_query_prefix(DependencyQuery query) {
    switch (query) {
    case DependencyQuery::ObjectsByName:
        return "SELECT DurableId, QualifiedApiName FROM EntityDefinition WHERE QualifiedApiName "
               "IN ";
    case DependencyQuery::FieldsByObject:
        return "SELECT Id, DeveloperName, TableEnumOrId, NamespacePrefix FROM CustomField WHERE "
               "TableEnumOrId IN ";
    case DependencyQuery::Dependencies:
        return "SELECT MetadataComponentId, MetadataComponentType, MetadataComponentName, "
               "RefMetadataComponentId, RefMetadataComponentType, RefMetadataComponentName, "
               "RefMetadataComponentNamespace FROM MetadataComponentDependency WHERE "
               "MetadataComponentId IN ";
    case DependencyQuery::FieldsById:
        return "SELECT Id, DeveloperName, TableEnumOrId, NamespacePrefix FROM CustomField WHERE "
               "Id IN ";
    case DependencyQuery::ObjectsByDurableId:
        return "SELECT DurableId, QualifiedApiName FROM EntityDefinition WHERE DurableId IN ";
    }
    // Reached only for a value outside the five enumerators, e.g. one made by a cast.
    abort_invariant("a known dependency query");
}

std::string quote_id_literal(std::string_view value) {
    // Values are checked as ids or API names before a query is built; neither holds a quote or
    // a backslash, so nothing needs escaping.
    if (value.find('\'') != std::string_view::npos) {
        abort_invariant(fmt::format("SOQL literal must not contain a quote: {}", value));
    }
    check_invariant(value.find('\\') == std::string_view::npos,
                    "SOQL literal must not contain a backslash");
    return fmt::format("'{}'", value);
}

// E.g. {"Account", "Invoice__c"} gives "'Account', 'Invoice__c'"; an empty span gives an empty
// string.
std::string join_quoted_ids(std::span<const std::string> values) {
    std::string joined;
    for (const std::string& value : values) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += quote_id_literal(value);
    }
    return joined;
}

std::string build_dependency_query(DependencyQuery query, std::span<const std::string> values) {
    return fmt::format("{}({})", dependency_query_prefix(query), join_quoted_ids(values));
}

// Letters and digits only, so any id that passes also passes `quote_id_literal` without aborting.
bool is_dependency_id(std::string_view text) {
    return (text.size() == 15 || text.size() == 18) &&
           std::ranges::all_of(text, is_ascii_alphanumeric);
}

// An 18-character id is its 15-character form plus three trailing characters, so cutting makes
// both forms meet under one key.
std::string first_15_characters(std::string_view id) {
    return std::string(first_characters(id, 15));
}

// Only the prefix and the length are checked: "01I0000000000012" (16 characters) is false, and
// "Account" is false.
bool is_object_id(std::string_view text) {
    return text.starts_with("01I") && (text.size() == 15 || text.size() == 18);
}

std::optional<std::string> record_text(const DependencyJson& record, std::string_view field) {
    const DependencyJson* value = find_member(record, field);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    // Surrounding white space is dropped before the blank test, so "   " reads as absent and "  x
    // " as "x".
    const std::string_view trimmed = trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::expected<DependencyQueryResult, DependencyQueryError>
read_dependency_query_answer(const CliOutput& output) {
    // A failed command (non-zero status or exit code) comes back as an error naming the command,
    // e.g. "...dependency query command failed (exit code 1...".
    auto envelope = parse_cli_envelope(output, kDependencyQueryLabel, kDependencyHint);
    if (!envelope) {
        return std::unexpected(from_rest_error(std::move(envelope.error())));
    }
    const DependencyJson* result = find_member(envelope->get(), "result");
    if (result == nullptr || !result->is_object()) {
        return std::unexpected(
            invalid_answer(kDependencyQueryLabel, "result is missing or is not an object"));
    }
    const DependencyJson* records = find_member(*result, "records");
    if (records == nullptr || !records->is_array()) {
        return std::unexpected(
            invalid_answer(kDependencyQueryLabel, "result.records is missing or is not an array"));
    }
    DependencyQueryResult answer;
    // Records are copied whatever their element shape; readers skip what they cannot use.
    answer.records.assign(records->begin(), records->end());
    const std::uint64_t count = answer.records.size();
    const auto total = non_negative_integer(find_member(*result, "totalSize"));
    // E.g. two records with totalSize "2000" (a string) give total_size 2; with totalSize 2000
    // they give 2000.
    answer.total_size = total.value_or(count);
    // The CLI fetches every page itself; an answer that still says rows are missing (the
    // server's own cap, or a fetch that stopped) must not pass for a whole one.
    const DependencyJson* done = find_member(*result, "done");
    const DependencyJson* next = find_member(*result, "nextRecordsUrl");
    // Any one signal is enough: 1 record of totalSize 2000, `done` false, or a non-empty string
    // nextRecordsUrl; a null nextRecordsUrl is not a string and does not count.
    answer.more_rows =
        count < answer.total_size || (done != nullptr && *done == false) ||
        (next != nullptr && next->is_string() && !next->get_ref<const std::string&>().empty());
    return answer;
}

std::expected<std::vector<DependencyJson>, DependencyQueryError>
read_dependency_listing_answer(const CliOutput& output) {
    auto envelope = parse_cli_envelope(output, kDependencyListingLabel, kDependencyHint);
    if (!envelope) {
        return std::unexpected(from_rest_error(std::move(envelope.error())));
    }
    const DependencyJson* result = find_member(envelope->get(), "result");
    if (result == nullptr || !result->is_array()) {
        return std::unexpected(invalid_answer(
            kDependencyListingLabel, "result is missing or is not an array of metadata entries"));
    }
    return std::vector<DependencyJson>(result->begin(), result->end());
}

std::expected<DependencyQueryResult, DependencyQueryError>
run_dependency_query(const DependencyQueryContext& context, std::string_view alias,
                     const std::string& query, const CancelCheck& cancel) {
    const std::vector<std::string> command{
        "data", "query", "--query", query, "--use-tooling-api", "--target-org", std::string(alias)};
    // A gateway failure (start, timeout, cancel) is passed on as the error without reading any
    // answer.
    auto output = context.gateway.run_sf_command(command, std::nullopt, context.timeout, cancel);
    if (!output) {
        return std::unexpected(DependencyQueryError(std::move(output.error())));
    }
    return read_dependency_query_answer(*output);
}

std::expected<std::vector<DependencyJson>, DependencyQueryError>
run_dependency_listing(const DependencyQueryContext& context, std::string_view alias,
                       MetadataType type, const CancelCheck& cancel) {
    const std::vector<std::string> command{"org",
                                           "list",
                                           "metadata",
                                           "--metadata-type",
                                           std::string(manifest_type_name_of(type)),
                                           "--target-org",
                                           std::string(alias)};
    auto output = context.gateway.run_sf_command(command, std::nullopt, context.timeout, cancel);
    if (!output) {
        return std::unexpected(DependencyQueryError(std::move(output.error())));
    }
    return read_dependency_listing_answer(*output);
}

PoolResult<std::vector<DependencyQueryResult>>
run_dependency_items(const DependencyQueryContext& context, std::string_view alias,
                     std::vector<DependencyLookupItem> items, const CancelCheck& cancel) {
    // The work of every pool thread: one CLI call per item, its answer unchanged.
    const std::function<PoolResult<DependencyQueryResult>(const DependencyLookupItem&,
                                                          const CancelCheck&)>
        dependency_query_worker =
            [&](const DependencyLookupItem& item,
                const CancelCheck& pool_cancel) -> PoolResult<DependencyQueryResult> {
        // Each item runs with the pool's own cancel check, so a stop asked of the pool reaches the
        // CLI call in progress.
        if (const auto* chunk = std::get_if<DependencyChunk>(&item)) {
            return run_dependency_query(
                context, alias, build_dependency_query(chunk->query, chunk->values), pool_cancel);
        }
        auto listed =
            run_dependency_listing(context, alias, std::get<MetadataType>(item), pool_cancel);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        DependencyQueryResult result;
        // A listing has no paging, so its total is its entry count and `more_rows` stays false.
        result.total_size = listed->size();
        result.records = std::move(*listed);
        return result;
    };
    // The pool takes the items by value; its results are one `DependencyQueryResult` per item.
    return run_worker_pool(std::move(items), dependency_query_worker, kDependencyPoolName, cancel);
}

std::vector<std::vector<std::string>> chunk_values(std::span<const std::string> values) {
    std::vector<std::vector<std::string>> chunks;
    // E.g. 401 values give ranges [0, 200), [200, 400) and [400, 401); no values give no chunks.
    for (std::size_t start = 0; start < values.size(); start += kDependencyChunkSize) {
        const std::size_t end = std::min(values.size(), start + kDependencyChunkSize);
        // Offsets are cast to the iterator's signed difference type before the addition.
        chunks.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(start),
                            values.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

std::optional<ComponentDependency> read_component_dependency(const DependencyJson& record) {
    auto component = record_text(record, "MetadataComponentId");
    auto referenced = record_text(record, "RefMetadataComponentId");
    auto type = record_text(record, "RefMetadataComponentType");
    if (!component || !referenced || !type) {
        return std::nullopt;
    }
    // E.g. "01p000000000001AAA" and "00N000000000002AAB" become "01p000000000001" and
    // "00N000000000002"; a blank name becomes "", and a blank or null namespace stays absent.
    return ComponentDependency{first_15_characters(*component), first_15_characters(*referenced),
                               std::move(*type),
                               record_text(record, "RefMetadataComponentName").value_or(""),
                               record_text(record, "RefMetadataComponentNamespace")};
}

} // namespace wrenfold
