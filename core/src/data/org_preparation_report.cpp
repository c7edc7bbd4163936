#include "data/org_preparation_report.h"

#include <fmt/format.h>

namespace wrenfold {

std::string preparation_state_text(const PreparationSideState& side) {
    const auto& state = side.key_state;
    switch (state.kind) {
    case KeyStateKind::ObjectAbsent:
        return "Not present in this org";
    case KeyStateKind::NotCustomizable: {
        std::string fields;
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
    return {};
}

const PreparationOutcome* find_preparation_outcome(const OrgPreparationReport& report,
                                                   std::string_view api_name,
                                                   PreparationSide side) {
    const auto found = report.outcomes.find(std::pair{std::string(api_name), side});
    return found == report.outcomes.end() ? nullptr : &found->second;
}

} // namespace wrenfold
