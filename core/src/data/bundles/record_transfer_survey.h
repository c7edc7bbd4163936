// The record survey that the target health check and the bundle record transfer share: the six
// bundle objects described in both orgs with the key that matches their records, the target's
// catalogues (relationship types, selling models, price books), the records each org already
// holds by natural key and by external ID, and a verdict per record in save order. Also the body
// of one record as the transfer writes it. Everything reaches the orgs through a `RecordGateway`,
// one call after another; a failure or a cancellation of any call ends the survey unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/bundles/record_transfer_records.h"
#include "data/preparation/object_key_choice.h"
#include "data/record_gateway.h"
#include "model/org_side.h"

namespace wrenfold::data {

// Receives one progress text per step; the health check counts them, the transfer ignores them.
using StepReporter = std::function<void(std::string_view text)>;

// Both orgs' descriptions of the six bundle objects, and how their records are matched. Only
// moved, never copied: the key choices borrow field names from the descriptions.
struct BundleObjectSchemas {
    std::map<std::string, SObjectDescription> target_objects; // all six
    std::map<std::string, SObjectDescription> source_objects; // those the source has
    // Only objects both orgs have, keyed by a field (own or foreign); none: the natural key.
    std::map<std::string, ObjectKeyChoice> key_choices;

    BundleObjectSchemas() = default;
    BundleObjectSchemas(BundleObjectSchemas&&) = default;
    BundleObjectSchemas& operator=(BundleObjectSchemas&&) = default;
    BundleObjectSchemas(const BundleObjectSchemas&) = delete;
    BundleObjectSchemas& operator=(const BundleObjectSchemas&) = delete;
};

// Describes each object in the target, then in the source, one step before each describe. An
// object the target lacks ends it with "The object {} does not exist in {}.".
RecordGatewayResult<BundleObjectSchemas>
describe_bundle_objects(const RecordGateway& gateway, std::string_view source_alias,
                        std::string_view source_label, std::string_view target_alias,
                        std::string_view target_label, const StepReporter& steps,
                        const CancelCheck& cancel);

// The target's reference data by trimmed name, and its standard price book.
struct TargetCatalogs {
    std::optional<std::string> standard_price_book_id;
    std::map<std::string, std::string> relationship_types;
    std::map<std::string, std::string> selling_models;
    std::map<std::string, std::string> price_books;
};

RecordGatewayResult<TargetCatalogs> load_target_reference_data(const RecordGateway& gateway,
                                                               std::string_view target_alias,
                                                               std::string_view target_label,
                                                               const StepReporter& steps,
                                                               const CancelCheck& cancel);

// The target Id of the reference data, when the target has it.
std::optional<std::string> catalog_id_for(const TargetReference& reference,
                                          const TargetCatalogs& catalogs);

// The key our own key field holds for a record: its 18-character Id with the characters in
// reverse order; none for an Id of another length.
std::optional<std::string> external_key_for_id(std::string_view id);

// A record of an org found under a key.
struct ExistingRecord {
    std::string id; // trimmed, never blank
    std::vector<std::string> unresolved_references;
    std::optional<std::string> external_id;
    std::map<std::string, std::string> field_values;
    std::map<std::string, std::string> reference_values;

    bool operator==(const ExistingRecord&) const = default;
};

// The records an org holds, under the `org_match_key` of their natural key; look a record up by
// the `org_match_key` of its own key.
using ExistingRecordIndex = std::map<BundleRecordKey, std::vector<ExistingRecord>>;

struct ExternalIdKey {
    std::string object;
    std::string field;
    std::string external_id;

    auto operator<=>(const ExternalIdKey&) const = default;
};
using ExternalIdIndex = std::map<ExternalIdKey, std::vector<ExistingRecord>>;

// A target record no lookup text claims by its full lower-case form, attributed to one its case
// folding matches (`InListAnswerReader`).
struct AttributedRecord {
    std::string id;
    std::string text; // its lookup text as the target holds it
};

// What the target's record queries could not place by the full lower-case form; with the records
// filed by it, `decide_answer` gives each record's match.
struct UnclaimedMatches {
    // (object, a lookup text's full lower-case form) to `unclaimed_match_text` of the records no
    // text matches, for the lookup texts a chunk left without a record while it brought such
    // records. The target may hold such a record under a name it matched but neither folding
    // does, so it is never created there.
    std::map<std::pair<BundleObject, std::string>, std::string> unanswered;
    // The records attributed to a lookup text, under the `org_match_key` of their natural key
    // with that text in the lookup's place: records the target matched beside the ones filed
    // under that key.
    std::map<BundleRecordKey, std::vector<AttributedRecord>> attributed;
};

// Column functions of the record queries.
std::vector<std::pair<BundleObject, std::vector<std::string>>>
natural_key_texts_by_object(const std::vector<BundleRecord>& records);
std::vector<std::string> record_field_names(const std::vector<BundleRecord>& records,
                                            BundleObject object);
std::vector<std::string> reference_field_names(const std::vector<BundleRecord>& records,
                                               BundleObject object);
std::vector<std::string> keep_described_fields(const std::vector<std::string>& names,
                                               const BundleObjectSchemas& schemas,
                                               std::string_view object, OrgSide side);
// (reference field, relationship name) of the names described as references with a relationship.
std::vector<std::pair<std::string, std::string>>
relationship_fields(const std::vector<std::string>& names, const SObjectDescription& description);
void add_relationship_id_fields(std::vector<std::string>& select_list,
                                const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<std::string>
unresolved_reference_fields(const std::vector<std::pair<std::string, std::string>>& pairs,
                            const Json& record);

// The records of one side under their natural keys, one step per object, 200 values a query;
// with `unclaimed` (the target), what the answers could not place by the full lower-case form is
// added there.
RecordGatewayResult<ExistingRecordIndex>
query_existing_records(const RecordGateway& gateway, std::string_view alias, std::string_view label,
                       OrgSide side, const TransferRecordSet& set,
                       const BundleObjectSchemas& schemas, const StepReporter& steps,
                       const CancelCheck& cancel, UnclaimedMatches* unclaimed = nullptr);

// The target's natural-key matches that carry an external ID, by (object, key field, value).
ExternalIdIndex index_by_external_id(const ExistingRecordIndex& matches,
                                     const BundleObjectSchemas& schemas);
// Adds the findings; a record already listed under a key (same Id) stands once.
void merge_external_id_index(ExternalIdIndex& index, ExternalIdIndex findings);

// The external IDs to look for in the target: the source records' own values and the keys of
// their Ids, per object with a key choice.
std::map<BundleObject, std::set<std::string>>
external_ids_to_look_for(const std::map<std::string, ObjectKeyChoice>& key_choices,
                         const ExistingRecordIndex& source);

// The target records carrying those external IDs, one step per object, 200 values a query.
RecordGatewayResult<ExternalIdIndex> query_records_by_external_id(
    const RecordGateway& gateway, std::string_view target_alias, std::string_view target_label,
    const std::vector<BundleRecord>& records, const BundleObjectSchemas& schemas,
    const std::map<BundleObject, std::set<std::string>>& external_ids, const StepReporter& steps,
    const CancelCheck& cancel);

// What the target needs for one source record.
struct CreateVerdict {
    bool operator==(const CreateVerdict&) const = default;
};
struct UpdateVerdict {
    std::string target_id;
    std::vector<std::string> fields_left_out;
    std::vector<std::string> repointed_links;
    std::vector<std::string> unresolved_links;
    std::map<std::string, std::string> changes;
    bool operator==(const UpdateVerdict&) const = default;
};
struct UnchangedVerdict {
    std::string target_id;
    std::vector<std::string> fields_left_out;
    std::vector<std::string> repointed_links;
    std::vector<std::string> unresolved_links;
    bool operator==(const UnchangedVerdict&) const = default;
};
// `UnclaimedMatch`: the target's one match for the record is attributed to it, or the target
// left the record's lookup text without a record but answered with records no asked text matches
// (`UnclaimedMatches`). `Ambiguous` counts attributed records too.
enum class RefusalKind : std::uint8_t {
    Ambiguous = 0,
    FieldMissing = 1,
    GoneFromSource = 2,
    UnclaimedMatch = 3
};
struct RefusedVerdict {
    std::string message;
    std::vector<std::string> record_ids; // the target's records of an ambiguous match
    RefusalKind kind = RefusalKind::Ambiguous;
    bool operator==(const RefusedVerdict&) const = default;
};
struct BlockedVerdict {
    std::string target_id;
    std::string problems;
    std::string hints;
    bool operator==(const BlockedVerdict&) const = default;
};
using MatchVerdict =
    std::variant<CreateVerdict, UpdateVerdict, UnchangedVerdict, RefusedVerdict, BlockedVerdict>;

// Record key → target Id of the records settled so far in a run.
using ResolvedIds = std::map<BundleRecordKey, std::string>;

std::string ambiguous_match_message(const BundleRecordKey& key, std::string_view side,
                                    std::size_t count);

// By natural key, the records filed under the record's key and those `unclaimed` attributes to
// it decide (`decide_answer`): one claimed record is compared, two or more of either kind refuse
// the record as ambiguous, one attributed record refuses it, and none creates it unless its lookup
// text is among the target's `unclaimed` unanswered ones.
MatchVerdict match_record_to_target(const BundleRecord& record, const BundleObjectSchemas& schemas,
                                    const ExistingRecordIndex& source,
                                    const ExistingRecordIndex& target,
                                    const UnclaimedMatches& unclaimed,
                                    const ExternalIdIndex& external_ids,
                                    const ResolvedIds& resolved, const TargetCatalogs& catalogs);

MatchVerdict compare_matched_record(const BundleRecord& record, const BundleObjectSchemas& schemas,
                                    std::string_view source_id, const ExistingRecord& target,
                                    const ResolvedIds& resolved, const TargetCatalogs& catalogs);

// Whether a record can be created now: the first unresolved link, else the first reference data
// the target lacks, else ready.
struct ReadyToCreate {
    bool operator==(const ReadyToCreate&) const = default;
};
using RecordReadiness = std::variant<ReadyToCreate, BundleRecordKey, TargetReference>;

RecordReadiness record_readiness(const BundleRecord& record, const ResolvedIds& resolved,
                                 const TargetCatalogs& catalogs);

// The requirement a readiness other than ready names, for `requirement_label`.
RecordRequirement readiness_requirement(const RecordReadiness& readiness);

// The JSON body of one record write: an insert (no target Id) carries its fields, resolvable
// links and reference data; an update its Id and the given texts; both the key stamp when the
// object is keyed by our own field.
Json build_record_body(const BundleRecord& record,
                       const std::map<std::string, std::string>& field_texts,
                       const std::optional<std::string>& target_id, const ResolvedIds& known_ids,
                       const TargetCatalogs& catalogs, const BundleObjectSchemas& schemas,
                       const ExistingRecordIndex& source_records);

// What the survey leaves its driver, once the set has records.
struct RecordSurvey {
    BundleObjectSchemas schemas;
    TargetCatalogs catalogs;
    ExistingRecordIndex source;
    ExistingRecordIndex target;
    UnclaimedMatches unclaimed; // of the target
    ExternalIdIndex external_ids;
};

struct SurveySides {
    std::string_view source_alias;
    std::string_view source_label;
    std::string_view target_alias;
    std::string_view target_label;
};

// The stages from the describes to the merged external-ID index, over a set with records.
RecordGatewayResult<RecordSurvey> survey_bundle_records(const RecordGateway& gateway,
                                                        const SurveySides& sides,
                                                        const TransferRecordSet& set,
                                                        const StepReporter& steps,
                                                        const CancelCheck& cancel);

} // namespace wrenfold::data
