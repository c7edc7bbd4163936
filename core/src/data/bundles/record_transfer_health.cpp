/*
 * Surveys the target and reports, without writing, which bundle records a deploy could not save.
 * These are records whose target copy blocks matching, names matching several target records or an
 * unclaimed one, and catalogue entries the target lacks. Records are matched in set order against
 * a shared resolved map that receives planned creates and matched Ids, so later records see
 * earlier ones as resolvable. Constraint model tags are then counted for deletable records so the
 * fix text can say what a deletion removes. Findings come out unfixable first, then duplicates,
 * then missing catalogue entries.
 */
#include "data/bundles/record_transfer_health.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "cli/rest_call.h"
#include "data/bundles/soql.h"

namespace wrenfold::data {

namespace {

bool is_ready(const RecordReadiness& readiness) {
    return std::holds_alternative<ReadyToCreate>(readiness);
}

// Any reference other than a relationship type or selling model reads as a price book.
std::string_view catalogue_object(const TargetReference& reference) {
    if (std::holds_alternative<RelationshipTypeReference>(reference)) {
        return "ProductRelationshipType";
    }
    if (std::holds_alternative<SellingModelReference>(reference)) {
        return "ProductSellingModel";
    }
    return "Pricebook2";
}

// Ordered by kind, then name, then the standard flag (false first).
struct TargetReferenceLess {
    // Within one kind, only price books compare the standard flag; relationship types and selling
    // models compare by name alone. As the map's comparator this puts every row needing the same
    // reference under one finding.
    bool operator()(const TargetReference& a, const TargetReference& b) const {
        if (a.index() != b.index()) {
            return a.index() < b.index();
        }
        if (const auto* book = std::get_if<PriceBookReference>(&a)) {
            const auto& other = std::get<PriceBookReference>(b);
            return std::tie(book->name, book->standard) < std::tie(other.name, other.standard);
        }
        const auto name = [](const TargetReference& reference) -> const std::string& {
            if (const auto* type = std::get_if<RelationshipTypeReference>(&reference)) {
                return type->name;
            }
            return std::get<SellingModelReference>(reference).name;
        };
        return name(a) < name(b);
    }
};

// counts holds a per-Id map only when counting succeeded; otherwise the sentence says the number
// is unknown. An Id absent from the map means zero, since a grouped count returns no row for it. A
// count of 3 gives "3 constraint model tags in the target address it…".
std::string tag_sentence(const TagCounts& counts, const std::string& id) {
    const auto* counted = std::get_if<std::map<std::string, std::uint64_t>>(&counts);
    if (counted == nullptr) {
        return "The number of constraint model tags addressing it in the target is unknown; any "
               "such tag is deleted with the record.";
    }
    const auto found = counted->find(id);
    const std::uint64_t count = found == counted->end() ? 0 : found->second;
    if (count == 0) {
        return "No constraint model tag in the target addresses it.";
    }
    if (count == 1) {
        return "1 constraint model tag in the target addresses it and is deleted with it; deploy "
               "the model that carries it in the same run to recreate it.";
    }
    return fmt::format("{} constraint model tags in the target address it and are deleted with "
                       "it; deploy the models that carry them in the same run to recreate them.",
                       count);
}

std::vector<std::string> bundle_list(const std::set<std::string>& bundles) {
    return {bundles.begin(), bundles.end()};
}

// A count written as a non-negative integer without fraction or exponent.
std::optional<std::uint64_t> tag_count_of(const Json& record) {
    // A non-object row gives nullopt. The count is taken from tagCount, else from expr0. An
    // unsigned value is taken directly, a signed one only when at least zero, so -1, 2.5 or "2"
    // give nullopt.
    if (!record.is_object()) {
        return std::nullopt;
    }
    auto found = record.find("tagCount");
    if (found == record.end()) {
        found = record.find("expr0");
    }
    if (found == record.end()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned()) {
        return found->get<std::uint64_t>();
    }
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
    return std::nullopt;
}

// A finding about one bundle record: its kind, object, label and bundles.
TargetHealthFinding record_finding(FindingKind kind, const BundleRecord& record) {
    TargetHealthFinding finding;
    finding.kind = kind;
    finding.object = bundle_object_name(record.key.object());
    finding.label = bundle_record_label(record.key);
    finding.bundles = bundle_list(record.bundles);
    return finding;
}

// The reference fields, each with its relationship, the target's records of the object were read
// with: a record still points at a record the target does not have while one of them names one.
std::vector<std::pair<std::string, std::string>>
checked_reference_columns(const std::vector<BundleRecord>& records,
                          const BundleObjectSchemas& schemas, BundleObject object) {
    // Without a target description of the object there is nothing to check and the list is empty.
    // Otherwise the records' reference fields are narrowed to those the target describes and
    // paired with their relationships.
    const std::string name(bundle_object_name(object));
    const auto description = schemas.target_objects.find(name);
    if (description == schemas.target_objects.end()) {
        return {};
    }
    return relationship_fields(keep_described_fields(reference_field_names(records, object),
                                                     schemas, name, OrgSide::Target),
                               description->second);
}

// A leaf the deploy can create anew, whose target Id a delete request can carry.
bool is_fixable(const UnfixableCandidate& candidate) {
    // All three must hold: the object may be deleted without taking its own children, the record
    // could be created anew, and its target Id can be carried by a delete request.
    return is_fixable_by_deletion(candidate.record->key.object()) &&
           is_ready(candidate.readiness) && is_salesforce_id(candidate.target_id);
}

} // namespace

// Ids keep candidate order; only fixable candidates are counted, since only their fix text quotes
// a tag count.
std::vector<std::string> fixable_target_ids(const std::vector<UnfixableCandidate>& candidates) {
    std::vector<std::string> ids;
    for (const UnfixableCandidate& candidate : candidates) {
        if (is_fixable(candidate)) {
            ids.push_back(candidate.target_id);
        }
    }
    return ids;
}

RecordGatewayResult<TagCounts> count_constraint_model_tags(const RecordGateway& gateway,
                                                           std::string_view target_alias,
                                                           const std::vector<std::string>& ids,
                                                           const CancelCheck& cancel) {
    std::map<std::string, std::uint64_t> counts;
    // The Ids are queried in chunks and counts summed per ReferenceObjectId across chunks. A
    // cancellation fails the call. Any other failed query, or a count that does not read as a
    // non-negative integer, makes the whole result TagCountsUncounted rather than a partial map.
    // Rows without a readable Id are skipped.
    for (const std::string& chunk : soql_value_chunks(ids)) {
        auto answer = gateway.query_records(
            target_alias,
            fmt::format("SELECT ReferenceObjectId, COUNT(Id) tagCount FROM "
                        "ExpressionSetConstraintObj WHERE ReferenceObjectId IN ({}) GROUP BY "
                        "ReferenceObjectId",
                        chunk),
            cancel);
        if (!answer) {
            if (answer.error().is_cancelled()) {
                return std::unexpected(std::move(answer.error()));
            }
            return TagCountsUncounted{};
        }
        for (const Json& record : *answer) {
            const auto found = record.is_object() ? record.find("ReferenceObjectId") : record.end();
            const auto id = found == record.end() ? std::nullopt : record_value_text(*found);
            if (!id) {
                continue;
            }
            const auto count = tag_count_of(record);
            if (!count) {
                return TagCountsUncounted{};
            }
            counts[*id] += *count;
        }
    }
    return counts;
}

RecordGatewayResult<TargetHealthReport>
check_target_health(const RecordGateway& gateway, const SurveySides& sides,
                    const std::map<std::string, std::string>& documents,
                    const CountedPortProgressCallback& progress, const CancelCheck& cancel) {
    const TransferRecordSet set = bundle_records_from_documents(documents);
    if (set.records.empty()) {
        return TargetHealthReport{};
    }
    std::set<BundleObject> objects;
    for (const BundleRecord& record : set.records) {
        objects.insert(record.key.object());
    }
    // With two distinct objects the total is 3 × 2 + 16 = 22, clamped to fit 32 bits. The counter
    // below saturates at the maximum instead of wrapping.
    const std::uint64_t steps_total = 3 * static_cast<std::uint64_t>(objects.size()) + 16;
    const auto total = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(steps_total, std::numeric_limits<std::uint32_t>::max()));
    std::uint32_t current = 0;
    const StepReporter steps = [&](std::string_view text) {
        if (current < std::numeric_limits<std::uint32_t>::max()) {
            ++current;
        }
        progress(text, current, total);
    };

    auto survey = survey_bundle_records(gateway, sides, set, steps, cancel);
    if (!survey) {
        return std::unexpected(std::move(survey.error()));
    }
    ResolvedIds resolved;
    std::set<BundleRecordKey> blocked;
    std::set<BundleRecordKey> dependent;
    std::uint64_t dependents = 0;
    std::vector<UnfixableCandidate> unfixable;
    struct DuplicateCandidate {
        const BundleRecord* record;
        std::string message;
        std::vector<std::string> ids;
        // The target's one answer is a record the org matched only under folding, or one no
        // name of its own claims: nothing names two records to choose between.
        bool unclaimed = false;
    };
    std::vector<DuplicateCandidate> duplicates;
    std::map<TargetReference, std::vector<const BundleRecord*>, TargetReferenceLess> missing;

    for (const BundleRecord& record : set.records) {
        const MatchVerdict verdict = match_record_to_target(
            record, survey->schemas, survey->source, survey->target, survey->unclaimed,
            survey->external_ids, resolved, survey->catalogs);
        if (std::holds_alternative<CreateVerdict>(verdict)) {
            const RecordReadiness readiness = record_readiness(record, resolved, survey->catalogs);
            if (is_ready(readiness)) {
                // The placeholder marks a record the deploy would create, so later records
                // referencing it count as resolvable although no real Id exists.
                resolved[record.key] = "<planned>";
            } else if (const auto* reference = std::get_if<TargetReference>(&readiness)) {
                blocked.insert(record.key);
                missing[*reference].push_back(&record);
            } else {
                // The record waits on another bundle record. It counts as dependent only if that
                // record was already found blocked or dependent earlier in this loop, and each key
                // is counted once.
                const auto& link = std::get<BundleRecordKey>(readiness);
                if (blocked.contains(link) || dependent.contains(link)) {
                    if (dependent.insert(record.key).second) {
                        ++dependents;
                    }
                }
            }
        } else if (const auto* update = std::get_if<UpdateVerdict>(&verdict)) {
            resolved[record.key] = update->target_id;
        } else if (const auto* unchanged = std::get_if<UnchangedVerdict>(&verdict)) {
            resolved[record.key] = unchanged->target_id;
        } else if (const auto* refused = std::get_if<RefusedVerdict>(&verdict)) {
            // The transfer refuses such a row only once it reaches it, after the records written
            // before it: found here, it stops the bundle before its first write.
            if (refused->kind == RefusalKind::Ambiguous) {
                blocked.insert(record.key);
                duplicates.push_back({&record, refused->message, refused->record_ids});
            } else if (refused->kind == RefusalKind::UnclaimedMatch) {
                blocked.insert(record.key);
                duplicates.push_back({&record, refused->message, {}, true});
            }
        } else {
            // A blocked verdict becomes an unfixable candidate with its readiness, which later
            // decides whether deleting the target record would let the deploy recreate it.
            const auto& block = std::get<BlockedVerdict>(verdict);
            blocked.insert(record.key);
            unfixable.push_back({&record, block.target_id, block.problems,
                                 record_readiness(record, resolved, survey->catalogs)});
        }
    }

    steps(fmt::format("constraint model tags of {}", sides.target_label));
    // A cancellation here fails the check; any other failure only makes the tag sentences say the
    // count is unknown.
    auto counts = count_constraint_model_tags(gateway, sides.target_alias,
                                              fixable_target_ids(unfixable), cancel);
    if (!counts) {
        return std::unexpected(std::move(counts.error()));
    }

    TargetHealthReport report;
    report.dependents = dependents;
    for (const UnfixableCandidate& candidate : unfixable) {
        const BundleRecord& record = *candidate.record;
        TargetHealthFinding finding = record_finding(FindingKind::Unfixable, record);
        finding.problem = candidate.problems;
        // The fix texts are tried in this order, so a record failing several conditions hears
        // about the first: not deletable, then not creatable, then an Id no delete request can
        // carry. Only a record passing all three becomes fixable, with its Id, refusal key and
        // checked reference columns.
        if (!is_fixable_by_deletion(record.key.object())) {
            finding.fix = "No automatic fix: deleting this record would take its own children "
                          "with it, and it may hold data outside the Revenue Cloud "
                          "configuration; fix or delete it in the target by hand.";
        } else if (!is_ready(candidate.readiness)) {
            finding.fix = fmt::format(
                "No automatic fix: the deploy could not create it anew — {}; fix the reference "
                "in the source or the target by hand.",
                requirement_label(readiness_requirement(candidate.readiness)));
        } else if (!is_fixable(candidate)) {
            finding.fix = fmt::format("No automatic fix: its Id {} does not look like a "
                                      "Salesforce Id, so no delete request can carry it; delete "
                                      "it in the target by hand.",
                                      candidate.target_id);
        } else {
            finding.fix = fmt::format("Delete it in the target; the deploy then creates it anew "
                                      "from the source, under a new Id. {}",
                                      tag_sentence(*counts, candidate.target_id));
            finding.fixable = true;
            finding.record_ids = {candidate.target_id};
            finding.refusal_key = candidate.target_id;
            finding.reference_columns =
                checked_reference_columns(set.records, survey->schemas, record.key.object());
        }
        report.findings.push_back(std::move(finding));
    }
    for (DuplicateCandidate& candidate : duplicates) {
        TargetHealthFinding finding = record_finding(FindingKind::Duplicate, *candidate.record);
        finding.problem = std::move(candidate.message);
        finding.fix = candidate.unclaimed
                          ? "No automatic fix: rename the record in one org, then compare again; "
                            "this deploy refuses the row."
                          : "No automatic fix: pick the right record and remove or rename the "
                            "other in the target by hand; this deploy refuses the row.";
        finding.record_ids = std::move(candidate.ids);
        // Sorting makes the listed Ids independent of the order the refusal held them in.
        std::ranges::stable_sort(finding.record_ids);
        report.findings.push_back(std::move(finding));
    }
    // One finding per missing reference, in TargetReferenceLess order. Its bundles are the union
    // over the blocked records, e.g. three records from two bundles read "…; blocks 3 records of 2
    // bundles".
    for (const auto& [reference, records] : missing) {
        std::set<std::string> bundles;
        for (const BundleRecord* record : records) {
            bundles.insert(record->bundles.begin(), record->bundles.end());
        }
        TargetHealthFinding finding;
        finding.kind = FindingKind::MissingCatalog;
        finding.object = catalogue_object(reference);
        finding.label = reference_label(reference);
        finding.bundles = bundle_list(bundles);
        finding.problem =
            fmt::format("{}; blocks {} records of {} bundles", missing_reference_message(reference),
                        records.size(), bundles.size());
        finding.fix = "No automatic fix: the plugin never creates a relationship type, a selling "
                      "model or a price book; create it in the target by hand.";
        report.findings.push_back(std::move(finding));
    }
    return report;
}

} // namespace wrenfold::data
