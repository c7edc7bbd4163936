// What the org preparation found in, or did to, a pair of orgs before Revenue Cloud records can
// travel between them: per object, how its records are keyed on each side. The selection screen
// keeps the report; the state encoding reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfold {

inline constexpr std::string_view kOwnExternalIdField = "TarnwickExternalId__c";

enum class KeyStateKind : std::uint8_t {
    ObjectAbsent = 0,         // the object does not exist in this org
    NotCustomizable = 1,      // no custom field possible; records matched by `match_fields`
    OwnFieldPresent = 2,      // our external ID field is in place
    ForeignFieldAccepted = 3, // another external ID field (`accepted_field`) keys the records
    FieldMissing = 4,         // our external ID field has to be created
};

struct KeyState {
    KeyStateKind kind = KeyStateKind::ObjectAbsent;
    std::vector<std::string> match_fields; // NotCustomizable only
    std::string accepted_field;            // ForeignFieldAccepted only

    bool operator==(const KeyState&) const = default;
};

struct PreparationSideState {
    KeyState key_state;
    std::optional<std::uint32_t> records_awaiting_key;

    bool operator==(const PreparationSideState&) const = default;
};

struct PreparationObjectRow {
    PreparationSideState source;
    PreparationSideState target;
    std::string api_name;
    std::string display_name;
    std::uint8_t load_order = 0;

    bool operator==(const PreparationObjectRow&) const = default;
};

enum class PreparationOutcomeKind : std::uint8_t { Succeeded = 0, Skipped = 1, Failed = 2 };

struct PreparationOutcome {
    PreparationOutcomeKind outcome = PreparationOutcomeKind::Succeeded;
    std::uint32_t records_keyed = 0;
    std::optional<std::string> message;

    bool operator==(const PreparationOutcome&) const = default;
};

enum class PreparationSide : std::uint8_t { Source = 0, Target = 1 };

struct OrgPreparationReport {
    std::string source_alias;
    std::string target_alias;
    std::vector<PreparationObjectRow> rows; // at most one per Revenue Cloud object, survey order
    // By (object API name, side); names compare byte-wise.
    std::map<std::pair<std::string, PreparationSide>, PreparationOutcome> outcomes;
    bool applied = false; // the outcome of applying the preparation, not of a survey alone
    // How many key fields the apply created (objects of the deployments that succeeded); the rows
    // keep the states found before it.
    std::uint32_t key_fields_created = 0;

    bool operator==(const OrgPreparationReport&) const = default;
};

// Whether an object with this key state exists in the org and can take custom fields.
bool is_present_and_customizable(KeyStateKind kind);

const PreparationSideState& side_state(const PreparationObjectRow& row, PreparationSide side);

// Whether the key field is to be created for the object on `side`: it is missing there and the
// object is present and customizable in both orgs.
bool needs_key_field(const PreparationObjectRow& row, PreparationSide side);

// Objects whose external ID field is missing on `side`, in row order. An object that is absent
// or not customizable in either org never counts: no field is made for it in the other org.
std::vector<std::string> collect_missing_key_objects(const OrgPreparationReport& report,
                                                     PreparationSide side);

// The label of one side's key state as the selection screen shows it.
std::string preparation_state_text(const PreparationSideState& side);

// The outcome recorded for the object on that side, if any (exact name comparison).
const PreparationOutcome* find_preparation_outcome(const OrgPreparationReport& report,
                                                   std::string_view api_name, PreparationSide side);

} // namespace wrenfold
