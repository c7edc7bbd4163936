/*
 * Helpers over the org preparation report. They classify key states, pick one side of a row,
 * decide on which side an object needs the key field created, label a side's key state for the
 * selection screen, and look up a recorded outcome by object and side.
 */
#include "data/org_preparation_report.h"

#include <fmt/format.h>

namespace wrenfold {

bool is_present_and_customizable(KeyStateKind kind) {
    // ObjectAbsent and NotCustomizable are the only kinds that fail.
    return kind == KeyStateKind::OwnFieldPresent || kind == KeyStateKind::ForeignFieldAccepted ||
           kind == KeyStateKind::FieldMissing;
}

const PreparationSideState& side_state(const PreparationObjectRow& row, PreparationSide side) {
    return side == PreparationSide::Source ? row.source : row.target;
}

// For example, if the source is FieldMissing and the target OwnFieldPresent, only Source needs the
// field. If either side is NotCustomizable, neither side does.
bool needs_key_field(const PreparationObjectRow& row, PreparationSide side) {
    return is_present_and_customizable(row.source.key_state.kind) &&
           is_present_and_customizable(row.target.key_state.kind) &&
           side_state(row, side).key_state.kind == KeyStateKind::FieldMissing;
}

std::vector<std::string> collect_missing_key_objects(const OrgPreparationReport& report,
                                                     PreparationSide side) {
    std::vector<std::string> names;
    for (const auto& row : report.rows) {
        if (needs_key_field(row, side)) {
            names.push_back(row.api_name);
        }
    }
    return names;
}

std::string preparation_state_text(const PreparationSideState& side) {
    const auto& state = side.key_state;
    switch (state.kind) {
    case KeyStateKind::ObjectAbsent:
        return "Not present in this org";
    case KeyStateKind::NotCustomizable: {
        std::string fields;
        // Joins the fields with " + ", so {"Name", "Code"} gives "Name + Code". An empty list
        // leaves nothing after "by".
        for (std::size_t i = 0; i < state.match_fields.size(); ++i) {
            if (i != 0) {
                fields += " + ";
            }
            fields += state.match_fields[i];
        }
        return fmt::format("Not customizable — matched by {}", fields);
    }
    case KeyStateKind::OwnFieldPresent:
        return "Tarnwick external ID is already in place";
    case KeyStateKind::ForeignFieldAccepted:
        return fmt::format("Existing external ID {} will be used", state.accepted_field);
    case KeyStateKind::FieldMissing:
        return "Tarnwick external ID will be created";
    }
    // Reached only for a value outside the enumerators, which gives an empty label.
    return {};
}

const PreparationOutcome* find_preparation_outcome(const OrgPreparationReport& report,
                                                   std::string_view api_name,
                                                   PreparationSide side) {
    // The map key holds a std::string, so the view is copied into one for the lookup.
    const auto found = report.outcomes.find(std::pair{std::string(api_name), side});
    return found == report.outcomes.end() ? nullptr : &found->second;
}

} // namespace wrenfold
