/*
 * Works out which org components the given components depend on, through one
 * OrgDependencyDiscovery object whose phases run in a fixed order. group sorts the components into
 * object names, objects whose fields are wanted and other types to list. Phase 1 looks objects up
 * by name and lists the other types, phase 2 lists custom fields per object, and register_listings
 * maps listed names to ids. Phase 3 asks for dependency rows in waves and splits chunks whose
 * answer is cut off. Phases 4 and 5 resolve referenced fields and objects the index does not know
 * yet, and every phase reads the index, rows and warnings that earlier ones filled.
 */
#include "dependency/org_dependency_discovery.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "abort.h"
#include "dependency/dependency_id_index.h"
#include "dependency/dependency_selection.h"
#include "domain/name_checks.h"
#include "domain/redaction.h"
#include "domain/saturating_math.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// Upper bound used when the queue length is narrowed to the 32-bit progress counts in
// query_dependencies.
constexpr std::uint32_t kCountLimit = std::numeric_limits<std::uint32_t>::max();

// Number of chunks that values split into, rounded up: with a chunk size of 200, 201 values give
// (201 + 199) / 200 = 2, and 0 values give 0; it only feeds the progress totals.
std::uint64_t chunk_count(std::size_t values) {
    return (values + kDependencyChunkSize - 1) / kDependencyChunkSize;
}

// The pool's cancellation error, returned when the cancel check fires before a batch starts.
DependencyQueryError cancelled() {
    return pool_cancelled_error(kDependencyPoolName);
}

// A value a query may carry: an org id, or a name by the API identifier rule. Either rules
// out quotes and backslashes, so no value can change the meaning of a query.
bool is_query_value(std::string_view value) {
    return is_dependency_id(value) || is_api_identifier(value);
}

// One discovery: its index, rows and warnings live for one call and only this thread uses them.
class OrgDependencyDiscovery {
public:
    // Holds references only: context and cancel must outlive the object, and the text alias views
    // must stay valid while run works.
    OrgDependencyDiscovery(DependencyQueryContext& context, std::string_view alias,
                           const CancelCheck& cancel)
        : context_(context), alias_(alias), cancel_(cancel) {}

    // Called once by discover_org_dependencies; the sets, index and rows it fills are never
    // cleared, and warnings_ is moved out at its end.
    std::expected<DependencyOutcome, DependencyQueryError>
    run(std::span<const ComponentKey> components);

private:
    // Phase 1 results are read after phase 2 (listings), so they are kept apart.
    struct LookupResults {
        // Answers of the ObjectsByName chunks, in chunk order.
        std::vector<DependencyQueryResult> name_chunks;
        // Each listed type with its listing answer, in the set order of types_to_list_.
        std::vector<std::pair<MetadataType, DependencyQueryResult>> listings;
    };

    void group(std::span<const ComponentKey> components);
    // Values that may go into a query; each other one is named in one warning and left out.
    std::vector<std::string> checked(std::vector<std::string> values,
                                     bool (*test)(std::string_view));
    PoolResult<std::vector<DependencyQueryResult>>
    run_items(std::vector<DependencyLookupItem> items);
    PoolResult<std::vector<DependencyQueryResult>> run_chunks(DependencyQuery query,
                                                              std::span<const std::string> values);
    void warn_if_incomplete(const DependencyQueryResult& result, std::string_view what);
    void register_objects(const DependencyQueryResult& result);

    std::expected<LookupResults, DependencyQueryError> look_up_objects_and_listings();
    std::expected<void, DependencyQueryError> look_up_object_fields();
    void register_listings(const LookupResults& results);
    std::vector<std::string> ids_to_query(std::span<const ComponentKey> components);
    std::expected<void, DependencyQueryError> query_dependencies(std::vector<std::string> ids);
    void take_rows(const DependencyQueryResult& result);
    std::expected<std::vector<DependencyJson>, DependencyQueryError> look_up_referenced_fields();
    std::expected<void, DependencyQueryError>
    look_up_referenced_objects(const std::vector<DependencyJson>& field_records);

    DependencyQueryContext& context_;
    std::string_view alias_;
    const CancelCheck& cancel_;

    // Objects to look up by API name in phase 1: object folder components and the object part of
    // each custom field name.
    std::set<std::string> object_names_;
    // Objects whose custom fields phase 2 lists; each is also in object_names_.
    std::set<std::string> field_objects_;
    // Every other metadata type, listed once each in phase 1.
    std::set<MetadataType> types_to_list_;
    DependencyIdIndex index_;
    // Dependency rows kept so far, at most one per component and referenced id pair.
    std::vector<ComponentDependency> rows_;
    // Pairs already in rows_, so a row that comes again in another answer or a split re-ask is
    // dropped.
    std::set<std::pair<std::string, std::string>> taken_pairs_;
    DependencyWarnings warnings_;
};

void OrgDependencyDiscovery::group(std::span<const ComponentKey> components) {
    for (const ComponentKey& key : components) {
        check_invariant(key.metadata_type.tag() != MetadataType::Tag::DataRecord,
                        "the org dependency discovery never sees a record kind");
        if (key.metadata_type == MetadataType::CustomField) {
            // A custom field name with no dot is left out without a warning, so that field gets no
            // id and no query; the text before the first dot is its object, which is both looked
            // up and has its fields listed.
            const auto parts = split_at_first_dot(key.name);
            if (!parts) {
                continue;
            }
            object_names_.emplace(parts->first);
            field_objects_.emplace(parts->first);
        } else if (is_object_folder_type(key.metadata_type)) {
            object_names_.insert(key.name);
        } else {
            types_to_list_.insert(key.metadata_type);
        }
    }
}

std::vector<std::string> OrgDependencyDiscovery::checked(std::vector<std::string> values,
                                                         bool (*test)(std::string_view)) {
    std::vector<std::string> usable;
    usable.reserve(values.size());
    for (std::string& value : values) {
        if (test(value)) {
            usable.push_back(std::move(value));
        } else {
            push_dependency_warning(
                warnings_, fmt::format("Dependency lookup skipped '{}': not a valid Salesforce "
                                       "name or id.",
                                       value));
        }
    }
    return usable;
}

PoolResult<std::vector<DependencyQueryResult>>
OrgDependencyDiscovery::run_items(std::vector<DependencyLookupItem> items) {
    // Checked before each batch, so a cancellation between phases starts no further CLI call; the
    // pool gets the same check for the calls it runs.
    if (cancel_.is_cancelled()) {
        return std::unexpected(cancelled());
    }
    return run_dependency_items(context_, alias_, std::move(items), cancel_);
}

PoolResult<std::vector<DependencyQueryResult>>
OrgDependencyDiscovery::run_chunks(DependencyQuery query, std::span<const std::string> values) {
    std::vector<DependencyLookupItem> items;
    // One item per chunk, all run in one pool batch; callers read the answers by the same index as
    // the items.
    for (std::vector<std::string>& chunk : chunk_values(values)) {
        items.emplace_back(DependencyChunk{query, std::move(chunk)});
    }
    return run_items(std::move(items));
}

void OrgDependencyDiscovery::warn_if_incomplete(const DependencyQueryResult& result,
                                                std::string_view what) {
    // The look-ups are used as they come, but an answer that says it is partial is told: the
    // components it missed are silently left without dependencies otherwise.
    if (result.more_rows) {
        push_dependency_warning(
            warnings_, fmt::format("Dependency lookup of {} may be incomplete: the API did not "
                                   "return every record.",
                                   what));
    }
}

void OrgDependencyDiscovery::register_objects(const DependencyQueryResult& result) {
    for (const DependencyJson& record : result.records) {
        const auto durable_id = record_text(record, "DurableId");
        const auto name = record_text(record, "QualifiedApiName");
        // Records missing either field are passed over; one incompleteness warning covers the
        // whole chunk answer.
        if (durable_id && name) {
            register_object_entity(index_, object_durable_id(*durable_id), *name);
        }
    }
    warn_if_incomplete(result, "objects");
}

std::expected<OrgDependencyDiscovery::LookupResults, DependencyQueryError>
OrgDependencyDiscovery::look_up_objects_and_listings() {
    // The set yields the names sorted and without repeats, as in the test's {"Account",
    // "Invoice__c"}; names failing the API identifier rule are warned about and dropped.
    const std::vector<std::string> names =
        checked({object_names_.begin(), object_names_.end()}, is_api_identifier);
    std::vector<DependencyLookupItem> items;
    std::vector<std::vector<std::string>> chunks = chunk_values(names);
    // Kept before the chunks are moved into items, to tell name answers from listing answers
    // afterwards.
    const std::size_t name_chunks = chunks.size();
    for (std::vector<std::string>& chunk : chunks) {
        items.emplace_back(DependencyChunk{DependencyQuery::ObjectsByName, std::move(chunk)});
    }
    // Listings join the same batch, so phase 1 is one pool call; their answers follow the name
    // chunks in set order, which the loop below relies on when it pairs them with types.
    for (const MetadataType type : types_to_list_) {
        items.emplace_back(type);
    }
    LookupResults results;
    if (items.empty()) {
        return results;
    }
    // An error from any item fails the phase, and nothing of this batch is registered.
    auto answers = run_items(std::move(items));
    if (!answers) {
        return std::unexpected(std::move(answers.error()));
    }
    auto type = types_to_list_.begin();
    for (std::size_t i = 0; i < answers->size(); ++i) {
        if (i < name_chunks) {
            results.name_chunks.push_back(std::move((*answers)[i]));
        } else {
            results.listings.emplace_back(*type++, std::move((*answers)[i]));
        }
    }
    // Only the object answers are registered now: object_id_by_name must be filled before
    // look_up_object_fields, while the listings wait in results for register_listings.
    for (const DependencyQueryResult& chunk : results.name_chunks) {
        register_objects(chunk);
        finish_id_chunk(context_);
    }
    return results;
}

std::expected<void, DependencyQueryError> OrgDependencyDiscovery::look_up_object_fields() {
    std::vector<std::string> tables;
    for (const std::string& object : field_objects_) {
        // Uses the id phase 1 found for the name; a name phase 1 did not find stays as the name
        // itself, as a standard object's does.
        const auto id = index_.object_id_by_name.find(object);
        // Standard objects are named by their API name in TableEnumOrId.
        tables.push_back(id != index_.object_id_by_name.end() ? id->second : object);
    }
    // A table may be named by id or by name, so either passes; anything else is warned about and
    // dropped.
    tables = checked(std::move(tables), is_query_value);
    // No field objects, or none that passed, means no call and no chunk finished.
    if (tables.empty()) {
        return {};
    }
    auto answers = run_chunks(DependencyQuery::FieldsByObject, tables);
    if (!answers) {
        return std::unexpected(std::move(answers.error()));
    }
    // Each answer registers its fields in the index, may warn, and marks one id chunk finished.
    for (const DependencyQueryResult& answer : *answers) {
        register_custom_fields(index_, answer.records);
        warn_if_incomplete(answer, "custom fields");
        finish_id_chunk(context_);
    }
    return {};
}

void OrgDependencyDiscovery::register_listings(const LookupResults& results) {
    // One id chunk is finished per listed type, even for an empty listing, which matches the
    // types_to_list_.size() that run added.
    for (const auto& [type, listing] : results.listings) {
        for (const DependencyJson& entry : listing.records) {
            const auto id = record_text(entry, "id");
            const auto full_name = record_text(entry, "fullName");
            if (id && full_name) {
                // Keys get the first 15 characters of the listed id, the form the dependency
                // queries carry (01p000000000001 in the tests).
                register_component_id(index_, ComponentKey{type, *full_name},
                                      first_15_characters(*id));
            }
        }
        finish_id_chunk(context_);
    }
}

std::vector<std::string>
OrgDependencyDiscovery::ids_to_query(std::span<const ComponentKey> components) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    // Walks components in their given order so queries follow it; a component with no registered
    // id, such as a standard object or a field name without a dot, is left out, and an id shared
    // by two keys is asked once.
    for (const ComponentKey& key : components) {
        const auto id = index_.id_by_key.find(key);
        if (id != index_.id_by_key.end() && seen.insert(id->second).second) {
            ids.push_back(id->second);
        }
    }
    return checked(std::move(ids), is_dependency_id);
}

void OrgDependencyDiscovery::take_rows(const DependencyQueryResult& result) {
    for (const DependencyJson& record : result.records) {
        auto row = read_component_dependency(record);
        // Records read_component_dependency rejects are skipped, and for a pair seen before only
        // the first row stays.
        if (row && taken_pairs_.emplace(row->component_id, row->referenced_id).second) {
            rows_.push_back(std::move(*row));
        }
    }
}

std::expected<void, DependencyQueryError>
OrgDependencyDiscovery::query_dependencies(std::vector<std::string> ids) {
    // Chunks wait in a queue: each loop takes up to kDependencyWaveWidth of them from the front as
    // one wave and waits for the whole wave before the next starts.
    std::deque<std::vector<std::string>> queue;
    for (std::vector<std::string>& chunk : chunk_values(ids)) {
        queue.push_back(std::move(chunk));
    }
    std::uint32_t finished = 0;
    while (!queue.empty()) {
        const std::size_t width = std::min(queue.size(), kDependencyWaveWidth);
        std::vector<std::vector<std::string>> wave;
        for (std::size_t i = 0; i < width; ++i) {
            wave.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        std::vector<DependencyLookupItem> items;
        for (const std::vector<std::string>& chunk : wave) {
            // Copied, not moved, because the wave still needs the chunk after the answers come
            // back, to split it or name it in a warning.
            items.emplace_back(DependencyChunk{DependencyQuery::Dependencies, chunk});
        }
        auto answers = run_items(std::move(items));
        if (!answers) {
            return std::unexpected(std::move(answers.error()));
        }
        // Chunks still queued before this wave's splits are added; split halves only count toward
        // the total from the next wave on.
        const std::uint32_t remaining =
            static_cast<std::uint32_t>(std::min<std::size_t>(queue.size(), kCountLimit));
        for (std::size_t i = 0; i < wave.size(); ++i) {
            std::vector<std::string>& chunk = wave[i];
            const DependencyQueryResult& answer = (*answers)[i];
            finished = saturating_add_u32(finished, 1);
            if (context_.progress) {
                // total = queued + answers of this wave not yet counted + finished. With 5 chunks
                // and width 4, one is queued in the first wave: answer 0 gives 1 + 3 + 1 = 5 and
                // answer 3 gives 1 + 0 + 4 = 5; the second wave gives 0 + 0 + 5 = 5.
                const std::uint32_t total = saturating_add_u32(
                    saturating_add_u32(remaining, wave.size() - 1 - i), finished);
                report_progress(*context_.progress, ProgressStage::QueryingDependencies, finished,
                                total);
            }
            // An answer of exactly the row cap counts as cut off even when more_rows is false.
            const bool capped = answer.total_size == kDependencyRowCap;
            // A cut-off answer for more than one id is thrown away and its ids asked again in two
            // halves, the front one holding size / 2: 200 gives 100 + 100, 25 gives 12 + 13, 3
            // gives 1 + 2. Halving stops at one id, so the queue empties.
            if ((capped || answer.more_rows) && chunk.size() > 1) {
                // Halves go to the back of the queue and run in a later wave.
                const auto middle = chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() / 2);
                queue.emplace_back(std::make_move_iterator(chunk.begin()),
                                   std::make_move_iterator(middle));
                queue.emplace_back(std::make_move_iterator(middle),
                                   std::make_move_iterator(chunk.end()));
                continue;
            }
            // A single id still cut off cannot be split: its rows are kept, and the warning names
            // its component, or the raw id when no key is registered for it.
            if (capped || answer.more_rows) {
                const auto known = index_.key_by_id.find(chunk.front());
                const std::string& name =
                    known != index_.key_by_id.end() ? known->second.name : chunk.front();
                push_dependency_warning(
                    warnings_,
                    capped ? fmt::format("Dependency list for {} may be incomplete: the API "
                                         "returned the 2000-row cap.",
                                         name)
                           : fmt::format("Dependency list for {} may be incomplete: the API did "
                                         "not return every row.",
                                         name));
            }
            take_rows(answer);
        }
    }
    return {};
}

std::expected<std::vector<DependencyJson>, DependencyQueryError>
OrgDependencyDiscovery::look_up_referenced_fields() {
    std::set<std::string> wanted;
    for (const ComponentDependency& row : rows_) {
        // Only custom fields that no earlier phase mapped to a key are looked up; the set drops
        // repeats and sorts the ids.
        if (row.referenced_type == "CustomField" && !index_.key_by_id.contains(row.referenced_id)) {
            wanted.insert(row.referenced_id);
        }
    }
    const std::vector<std::string> ids = checked({wanted.begin(), wanted.end()}, is_dependency_id);
    // The progress total grows by this phase's chunks before any of them runs; in the five-phase
    // test one id takes the total from 3 to 4.
    add_id_chunks(context_.id_chunk_counter, chunk_count(ids.size()));
    std::vector<DependencyJson> records;
    if (ids.empty()) {
        return records;
    }
    auto answers = run_chunks(DependencyQuery::FieldsById, ids);
    if (!answers) {
        return std::unexpected(std::move(answers.error()));
    }
    // Answers are merged into one list, their records moved out.
    for (DependencyQueryResult& answer : *answers) {
        warn_if_incomplete(answer, "custom fields");
        records.insert(records.end(), std::make_move_iterator(answer.records.begin()),
                       std::make_move_iterator(answer.records.end()));
        finish_id_chunk(context_);
    }
    return records;
}

std::expected<void, DependencyQueryError> OrgDependencyDiscovery::look_up_referenced_objects(
    const std::vector<DependencyJson>& field_records) {
    std::set<std::string> wanted;
    for (const ComponentDependency& row : rows_) {
        if (row.referenced_type == "CustomObject" &&
            !index_.key_by_id.contains(row.referenced_id)) {
            wanted.insert(row.referenced_id);
        }
    }
    // Objects named by id in a field record's TableEnumOrId are resolved too; a standard object's
    // table is a name, fails is_object_id and needs no look-up.
    for (const DependencyJson& record : field_records) {
        const auto table = record_text(record, "TableEnumOrId");
        if (table && is_object_id(*table)) {
            // Cut to 15 characters before it is checked against object_name_by_id.
            std::string id = first_15_characters(*table);
            if (!index_.object_name_by_id.contains(id)) {
                wanted.insert(std::move(id));
            }
        }
    }
    const std::vector<std::string> ids = checked({wanted.begin(), wanted.end()}, is_dependency_id);
    add_id_chunks(context_.id_chunk_counter, chunk_count(ids.size()));
    if (ids.empty()) {
        return {};
    }
    auto answers = run_chunks(DependencyQuery::ObjectsByDurableId, ids);
    if (!answers) {
        return std::unexpected(std::move(answers.error()));
    }
    for (const DependencyQueryResult& answer : *answers) {
        register_objects(answer);
        finish_id_chunk(context_);
    }
    return {};
}

std::expected<DependencyOutcome, DependencyQueryError>
OrgDependencyDiscovery::run(std::span<const ComponentKey> components) {
    group(components);
    // Id-resolving progress totals are set up front: one per name chunk, one per field-object
    // chunk and one per listed type; phases 4 and 5 add theirs once they know their counts.
    add_id_chunks(context_.id_chunk_counter, chunk_count(object_names_.size()));
    add_id_chunks(context_.id_chunk_counter, chunk_count(field_objects_.size()));
    add_id_chunks(context_.id_chunk_counter, types_to_list_.size());

    auto lookups = look_up_objects_and_listings();
    if (!lookups) {
        return std::unexpected(std::move(lookups.error()));
    }
    if (auto fields = look_up_object_fields(); !fields) {
        return std::unexpected(std::move(fields.error()));
    }
    // Listed ids must be in the index before ids_to_query reads it; coming after phase 2, the
    // listings finish their progress chunks after the field chunks.
    register_listings(*lookups);
    if (auto queried = query_dependencies(ids_to_query(components)); !queried) {
        return std::unexpected(std::move(queried.error()));
    }
    // Gives the selection the same row order whatever order the waves and splits returned.
    std::ranges::sort(rows_);
    // The referenced field records are registered below, only after phase 5 has registered the
    // objects their TableEnumOrId ids point at.
    auto field_records = look_up_referenced_fields();
    if (!field_records) {
        return std::unexpected(std::move(field_records.error()));
    }
    if (auto objects = look_up_referenced_objects(*field_records); !objects) {
        return std::unexpected(std::move(objects.error()));
    }
    register_custom_fields(index_, *field_records);
    // warnings_ is moved into the outcome.
    return select_dependencies(rows_, index_, std::move(warnings_));
}

} // namespace

std::expected<DependencyOutcome, DependencyQueryError>
discover_org_dependencies(DependencyQueryContext& context, std::string_view alias,
                          std::span<const ComponentKey> components, const CancelCheck& cancel) {
    // A fresh discovery per call, so nothing from an earlier call carries over.
    return OrgDependencyDiscovery(context, alias, cancel).run(components);
}

DependencyDisabled disabled_dependency_selection(std::string_view failure_text) {
    // Cleaned before it is cut, so a cut can never leave half a secret behind; the cut counts
    // characters, so the text is made valid UTF-8 first.
    const std::string cleaned = to_utf8_lossy(redact_json_secrets(failure_text));
    return DependencyDisabled{fmt::format("Dependency auto-selection is disabled: {}",
                                          first_characters(cleaned, kDisabledReasonLimit))};
}

std::expected<DependencyAutoSelection, CliError>
auto_select_dependencies(DependencyQueryContext& context, std::string_view alias,
                         std::span<const ComponentKey> components, const CancelCheck& cancel) {
    // A blank alias aborts.
    check_invariant(!is_blank(alias), "the source alias of the dependency discovery is not blank");
    // An empty list answers with an empty outcome before any CLI call or progress event.
    if (components.empty()) {
        return DependencyAutoSelection{DependencyOutcome{}};
    }
    auto outcome = discover_org_dependencies(context, alias, components, cancel);
    if (outcome) {
        return DependencyAutoSelection{std::move(*outcome)};
    }
    // A cancellation is passed up as the CliError the error holds; any other failure gives
    // Disabled with the failure's text, and whatever was found before it is dropped.
    if (outcome.error().is_cancellation()) {
        return std::unexpected(std::get<CliError>(outcome.error().value()));
    }
    return DependencyAutoSelection{disabled_dependency_selection(outcome.error().text())};
}

} // namespace wrenfold
