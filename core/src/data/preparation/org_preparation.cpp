/*
 * Surveys a source and a target org for each object in the data record registry, then on apply
 * creates and fills key fields. survey_org_schema describes the registry objects in one org, and
 * decide_key_states turns the two descriptions into a key state per side. survey_org_preparation
 * counts records awaiting a key where both sides are customizable and builds the report.
 * apply_org_preparation reruns the survey, then handles the source and then the target: it deploys
 * the own key field where missing and fills keys object by object, recording an outcome per object
 * and side. Cancellation is checked between steps and ends the run with the cancelled text.
 */
#include "data/preparation/org_preparation.h"

#include <vector>

#include "abort.h"
#include "data/preparation/object_key_choice.h"

namespace wrenfold {
namespace {

// The registry size, used as the total for the schema-survey progress steps.
constexpr std::uint32_t kRegistrySize = static_cast<std::uint32_t>(data::kDataRecordTypeCount);

std::unexpected<std::string> preparation_cancelled() {
    return std::unexpected(std::string(kPreparationCancelledText));
}

bool has_own_field(const SObjectDescription& description) {
    return description.fields.contains(std::string(kOwnExternalIdField));
}

// Only the kind is set; the match fields and accepted field stay empty.
KeyState state_of(KeyStateKind kind) {
    return KeyState{kind, {}, {}};
}

// One org alone knows the object: its own field, else the field is to be made.
KeyState lone_state(const SObjectDescription& description) {
    return state_of(has_own_field(description) ? KeyStateKind::OwnFieldPresent
                                               : KeyStateKind::FieldMissing);
}

// The field whose empty values mark the records awaiting a key: none while the field is still
// to be created (every record awaits one).
std::optional<std::string> counted_key_field(const KeyState& state) {
    switch (state.kind) {
    case KeyStateKind::OwnFieldPresent:
        return std::string(kOwnExternalIdField);
    case KeyStateKind::ForeignFieldAccepted:
        return state.accepted_field;
    default:
        return std::nullopt;
    }
}

// The field the fill writes: the own field (created beforehand when missing) or the accepted one.
std::string filled_key_field(const KeyState& state) {
    return state.kind == KeyStateKind::ForeignFieldAccepted ? state.accepted_field
                                                            : std::string(kOwnExternalIdField);
}

// This same test chooses the count requests, the report rows that get counts and the fill
// candidates, so a count exists for every row that passes it.
bool customizable_in_both(const PreparationObjectRow& row) {
    return is_present_and_customizable(row.source.key_state.kind) &&
           is_present_and_customizable(row.target.key_state.kind);
}

// Null when the org had no description for the object; otherwise a pointer into schema that stays
// valid while schema lives.
const SObjectDescription* described(const OrgSchema& schema, std::string_view api_name) {
    const auto found = schema.find(api_name);
    return found == schema.end() ? nullptr : &found->second;
}

// One pending count, stored later under its object and side; object views the decided state's
// name.
struct CountRequest {
    std::optional<std::string> key_field;
    std::string_view object;
    PreparationSide side;
};

// A failure carries zero records and the reason text.
PreparationOutcome failed_outcome(std::string text) {
    return PreparationOutcome{PreparationOutcomeKind::Failed, 0, std::move(text)};
}

} // namespace

// Walks the registry in order, reporting step n of the registry size before each describe. A
// describe error ends the survey with the formatted REST error. A successful answer holding no
// description means the org lacks the object, which is then left out of the schema. Cancellation
// is checked at the start of each step and discards whatever was already described.
std::expected<OrgSchema, std::string> survey_org_schema(const PreparationGateway& gateway,
                                                        std::string_view alias,
                                                        const CancelCheck& cancel) {
    OrgSchema schema;
    std::uint32_t step = 0;
    for (const data::DataRecordType& row : data::data_record_types()) {
        ++step;
        if (cancel.is_cancelled()) {
            return preparation_cancelled();
        }
        gateway.report_stage(ProgressStage::InspectingOrgSchema, step, kRegistrySize, alias);
        auto description = gateway.describe_object(alias, row.api_name, cancel);
        if (!description) {
            return std::unexpected(format_rest_error(description.error()));
        }
        if (*description) {
            schema.emplace(std::string(row.api_name), std::move(**description));
        }
    }
    return schema;
}

DecidedKeyStates decide_key_states(const data::DataRecordType& record_type,
                                   const SObjectDescription* source,
                                   const SObjectDescription* target) {
    // Natural-key kinds are NotCustomizable on each side where the object exists and carry the
    // registry's key fields as match fields; a side lacking the object is ObjectAbsent.
    if (record_type.is_natural_key()) {
        KeyState fixed{KeyStateKind::NotCustomizable, {}, {}};
        for (const std::string_view field : record_type.key.fields) {
            fixed.match_fields.emplace_back(field);
        }
        return {source ? fixed : state_of(KeyStateKind::ObjectAbsent),
                target ? fixed : state_of(KeyStateKind::ObjectAbsent), record_type.api_name};
    }
    // With only one org holding the object, that side is decided on its own, OwnFieldPresent or
    // FieldMissing, and the other side is ObjectAbsent.
    if (!source || !target) {
        return {source ? lone_state(*source) : state_of(KeyStateKind::ObjectAbsent),
                target ? lone_state(*target) : state_of(KeyStateKind::ObjectAbsent),
                record_type.api_name};
    }
    // The target's own field wins first; the source is then decided on its own. If only the source
    // has the own field, the result is {OwnFieldPresent, FieldMissing}, so the field is created on
    // the target.
    if (has_own_field(*target)) {
        return {lone_state(*source), state_of(KeyStateKind::OwnFieldPresent), record_type.api_name};
    }
    if (has_own_field(*source)) {
        return {state_of(KeyStateKind::OwnFieldPresent), state_of(KeyStateKind::FieldMissing),
                record_type.api_name};
    }
    // Without the own field on either side, a shared external-ID field is accepted on both sides;
    // otherwise both sides need the own field created.
    if (const auto shared = shared_external_id_field(*source, *target)) {
        const KeyState accepted{KeyStateKind::ForeignFieldAccepted, {}, std::string(*shared)};
        return {accepted, accepted, record_type.api_name};
    }
    return {state_of(KeyStateKind::FieldMissing), state_of(KeyStateKind::FieldMissing),
            record_type.api_name};
}

std::expected<OrgPreparationReport, std::string>
survey_org_preparation(const PreparationGateway& gateway, std::string_view source_alias,
                       std::string_view target_alias, const CancelCheck& cancel) {
    // The source schema is surveyed, then the target, before any count; a failure in either ends
    // the survey with its text.
    auto source_schema = survey_org_schema(gateway, source_alias, cancel);
    if (!source_schema) {
        return std::unexpected(std::move(source_schema.error()));
    }
    auto target_schema = survey_org_schema(gateway, target_alias, cancel);
    if (!target_schema) {
        return std::unexpected(std::move(target_schema.error()));
    }

    std::vector<DecidedKeyStates> decided;
    for (const data::DataRecordType& row : data::data_record_types()) {
        decided.push_back(decide_key_states(row, described(*source_schema, row.api_name),
                                            described(*target_schema, row.api_name)));
    }

    // Two requests per qualifying object, source before target, so progress counts two steps per
    // object.
    std::vector<CountRequest> requests;
    for (const DecidedKeyStates& states : decided) {
        if (is_present_and_customizable(states.source.kind) &&
            is_present_and_customizable(states.target.kind)) {
            requests.push_back(
                {counted_key_field(states.source), states.api_name, PreparationSide::Source});
            requests.push_back(
                {counted_key_field(states.target), states.api_name, PreparationSide::Target});
        }
    }
    // Keyed by the object name view and side; the views stay valid while decided lives, which
    // covers the whole function.
    std::map<std::pair<std::string_view, PreparationSide>, std::uint32_t> counts;
    const auto total = static_cast<std::uint32_t>(requests.size());
    std::uint32_t step = 0;
    for (const CountRequest& request : requests) {
        ++step;
        if (cancel.is_cancelled()) {
            return preparation_cancelled();
        }
        const std::string_view alias =
            request.side == PreparationSide::Source ? source_alias : target_alias;
        gateway.report_stage(ProgressStage::CountingUnkeyedRecords, step, total, alias);
        const std::optional<std::string_view> key_field =
            request.key_field ? std::optional<std::string_view>(*request.key_field) : std::nullopt;
        auto count = gateway.count_records(alias, request.object, key_field, cancel);
        if (!count) {
            return std::unexpected(format_rest_error(count.error()));
        }
        counts[{request.object, request.side}] = *count;
    }

    OrgPreparationReport plan;
    plan.source_alias = std::string(source_alias);
    plan.target_alias = std::string(target_alias);
    for (DecidedKeyStates& states : decided) {
        const auto found = data::find_data_record_type(states.api_name);
        // Each decided entry came from the registry walk, so the lookup must succeed, and the
        // invariant check enforces that.
        check_invariant(found.found, "A decided preparation object is a registry row");
        const data::DataRecordType& row = data::data_record_type(found.position);
        PreparationObjectRow plan_row;
        plan_row.api_name = std::string(row.api_name);
        plan_row.display_name = std::string(row.plural_label);
        plan_row.load_order = row.transfer_rank;
        plan_row.source.key_state = std::move(states.source);
        plan_row.target.key_state = std::move(states.target);
        // Rows that fail the test keep the default records_awaiting_key. For rows that pass,
        // counts.at cannot miss, because the same test built the requests.
        if (customizable_in_both(plan_row)) {
            plan_row.source.records_awaiting_key =
                counts.at({row.api_name, PreparationSide::Source});
            plan_row.target.records_awaiting_key =
                counts.at({row.api_name, PreparationSide::Target});
        }
        plan.rows.push_back(std::move(plan_row));
    }
    return plan;
}

std::expected<OrgPreparationReport, std::string>
apply_org_preparation(const PreparationGateway& gateway, std::string_view source_alias,
                      std::string_view target_alias, const CancelCheck& cancel) {
    // Apply starts from a fresh survey, so its decisions and counts reflect the orgs as they are
    // now; a failed survey is returned unchanged.
    auto plan = survey_org_preparation(gateway, source_alias, target_alias, cancel);
    if (!plan) {
        return plan;
    }
    // The candidates point into plan->rows, which is not resized afterwards, so the pointers stay
    // valid.
    std::vector<const PreparationObjectRow*> candidates;
    for (const PreparationObjectRow& row : plan->rows) {
        if (customizable_in_both(row)) {
            candidates.push_back(&row);
        }
    }
    const auto total = static_cast<std::uint32_t>(candidates.size());
    auto& outcomes = plan->outcomes;

    // The source is handled completely, field creation and then fills, before the target.
    for (const PreparationSide side : {PreparationSide::Source, PreparationSide::Target}) {
        const std::string_view alias =
            side == PreparationSide::Source ? source_alias : target_alias;
        if (cancel.is_cancelled()) {
            return preparation_cancelled();
        }
        // All objects listed for field creation on this side go into one deploy. If the profile
        // listing or the deploy fails, every listed object is marked failed on this side and is
        // then skipped by the fill loop.
        const std::vector<std::string> missing = collect_missing_key_objects(*plan, side);
        if (!missing.empty()) {
            gateway.report_stage(ProgressStage::CreatingExternalIdField, std::nullopt, std::nullopt,
                                 alias);
            std::optional<std::string> failure;
            auto profile = gateway.list_profiles(alias, cancel);
            if (!profile) {
                failure = format_rest_error(profile.error());
            } else if (auto deployed = gateway.deploy_key_field(alias, missing, *profile, cancel);
                       !deployed) {
                failure = std::move(deployed.error());
            }
            if (failure) {
                for (const std::string& object : missing) {
                    outcomes[{object, side}] = failed_outcome(*failure);
                }
            } else {
                // Accumulates across both sides, counting only the fields of deploys that
                // succeeded.
                plan->key_fields_created += static_cast<std::uint32_t>(missing.size());
            }
        }
        if (cancel.is_cancelled()) {
            return preparation_cancelled();
        }

        std::uint32_t step = 0;
        for (const PreparationObjectRow* row : candidates) {
            // The step advances for skipped rows too, so progress numbers match positions in
            // candidates.
            ++step;
            if (cancel.is_cancelled()) {
                return preparation_cancelled();
            }
            // An object that already has an outcome on this side, such as one whose field deploy
            // failed, is not filled.
            if (outcomes.contains({row->api_name, side})) {
                continue;
            }
            const std::string key_field = filled_key_field(side_state(*row, side).key_state);
            gateway.report_stage(ProgressStage::FillingExternalId, step, total, row->api_name);
            // A query error fails only this object on this side, and the loop goes on to the next
            // candidate.
            auto ids = gateway.query_records(alias, row->api_name, key_field, cancel);
            if (!ids) {
                outcomes[{row->api_name, side}] = failed_outcome(format_rest_error(ids.error()));
                continue;
            }
            ExternalIdFillOutcome filled =
                gateway.fill_external_ids(alias, row->api_name, key_field, *ids, cancel);
            PreparationOutcome& outcome = outcomes[{row->api_name, side}];
            // NothingToFill becomes Skipped with the every-record-keyed text, Filled becomes a
            // success with its count, and FillFailed becomes a failure with its text. The
            // remaining alternative, FillCancelled, ends the whole apply as cancelled.
            if (std::holds_alternative<ExternalIdFillOutcome::NothingToFill>(filled.value)) {
                outcome = {PreparationOutcomeKind::Skipped, 0, std::string(kEveryRecordKeyedText)};
            } else if (const auto* keyed =
                           std::get_if<ExternalIdFillOutcome::Filled>(&filled.value)) {
                outcome = {PreparationOutcomeKind::Succeeded, keyed->count, std::nullopt};
            } else if (auto* fill_error =
                           std::get_if<ExternalIdFillOutcome::FillFailed>(&filled.value)) {
                outcome = failed_outcome(std::move(fill_error->text));
            } else {
                return preparation_cancelled();
            }
        }
    }
    // Set only when both sides ran to the end without cancellation, even if some outcomes failed.
    plan->applied = true;
    return plan;
}

} // namespace wrenfold
