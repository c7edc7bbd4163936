#include "protocol/state_objects.h"

#include <array>

#include "abort.h"
#include "protocol/json_codec.h"
#include "protocol/json_writers.h"
#include "protocol/state_object_writers.h"

namespace wrenfold {

namespace state_writers {

namespace {

template <std::size_t N, class Enum>
std::string_view word_of(const std::array<std::string_view, N>& words, Enum value,
                         const char* what) {
    const auto index = static_cast<std::size_t>(value);
    check_invariant(index < N, what);
    return words[index];
}

} // namespace

std::string_view row_change_word(RowChange change) {
    static constexpr std::array<std::string_view, 3> kWords{"ADD", "UPDATE", "NO_CHANGE"};
    return word_of(kWords, change, "row change out of range");
}

std::string_view deploy_scope_word(DeployScope scope) {
    static constexpr std::array<std::string_view, 4> kWords{"FULL", "TRACKING_ONLY",
                                                            "PERMISSIONS_ONLY", "RECORDS"};
    return word_of(kWords, scope, "deploy scope out of range");
}

std::string_view category_label(MetadataCategory category) {
    static constexpr std::array<std::string_view, kMetadataCategoryCount> kLabels{
        "Core",
        "Objects & Fields",
        "Code",
        "UI & Navigation",
        "Automation",
        "Security & Sharing",
        "Integration & Auth",
        "Service Cloud",
        "Experience Cloud",
        "Analytics",
        "Sales Cloud",
        "Email & Templates",
        "Localization",
        "Mobile",
        "Marketing & Data Cloud",
        "Revenue Cloud",
        "Legacy",
    };
    return word_of(kLabels, category, "metadata category out of range");
}

std::string_view key_state_word(KeyStateKind kind) {
    static constexpr std::array<std::string_view, 5> kWords{"objectAbsent", "notCustomizable",
                                                            "ownFieldPresent",
                                                            "foreignFieldAccepted", "fieldMissing"};
    return word_of(kWords, kind, "key state out of range");
}

std::string_view preparation_outcome_word(PreparationOutcomeKind outcome) {
    static constexpr std::array<std::string_view, 3> kWords{"succeeded", "skipped", "failed"};
    return word_of(kWords, outcome, "preparation outcome out of range");
}

std::string_view finding_kind_word(FindingKind kind) {
    static constexpr std::array<std::string_view, 3> kWords{"unfixable", "duplicate",
                                                            "missingCatalog"};
    return word_of(kWords, kind, "finding kind out of range");
}

std::string_view outcome_operation_word(OutcomeOperation operation) {
    static constexpr std::array<std::string_view, 3> kWords{"ADD", "UPDATE", "NO_CHANGE"};
    return word_of(kWords, operation, "outcome operation out of range");
}

} // namespace state_writers

bool is_container_preselected(const PermissionContainerCandidate& container,
                              const std::optional<std::set<ContainerChoice>>& scenario) {
    if (!container.selectable) {
        return false;
    }
    if (!scenario) {
        return true;
    }
    return scenario->contains(
        ContainerChoice{container_kind_of(container.profile), container.api_name});
}

namespace {

// A single object is read back from the text the state encoder would write for it, so it can
// never differ from its place in a state.
template <class Write> StateJson build(Write&& write) {
    std::string text;
    JsonTextWriter writer(text);
    write(writer);
    auto value = parse_json_text(text);
    check_invariant(value.has_value(), "the state writer produced text that is not JSON");
    return std::move(*value);
}

} // namespace

using namespace state_writers;

StateJson encode_org_entry(const OrgSummary& org) {
    return build([&](auto& w) { org_entry(w, org); });
}

StateJson encode_org_list(std::span<const OrgSummary> orgs) {
    return build([&](auto& w) { org_list(w, orgs); });
}

StateJson encode_endpoint(const SideSelection& side) {
    return build([&](auto& w) { endpoint(w, side); });
}

StateJson encode_type_picker() {
    return build([&](auto& w) { type_picker(w); });
}

StateJson encode_metadata_categories() {
    return build([&](auto& w) { metadata_categories(w); });
}

StateJson encode_component_list(std::span<const ComponentSummary> components) {
    return build([&](auto& w) { component_list(w, components); });
}

StateJson encode_type_name_map(const ComponentSelection& selection) {
    return build([&](auto& w) { type_name_map(w, selection); });
}

StateJson encode_name_set(const std::set<std::string>& names) {
    return build([&](auto& w) { name_set(w, names); });
}

StateJson encode_preparation_objects(const OrgPreparationReport& report) {
    return build([&](auto& w) { preparation_objects(w, report); });
}

StateJson encode_preparation_side(const OrgPreparationReport& report,
                                  const PreparationObjectRow& row, PreparationSide side) {
    return build([&](auto& w) { preparation_side(w, report, row, side); });
}

StateJson encode_comparison_rows(std::span<const ComparisonRow> rows,
                                 const ComparisonRelations& relations, bool target_is_org) {
    return build([&](auto& w) { comparison_rows(w, rows, relations, target_is_org); });
}

StateJson encode_comparison_row(const ComparisonRow& row, const ComparisonRelations& relations,
                                bool target_is_org) {
    return build([&](auto& w) { comparison_row(w, row, relations, target_is_org); });
}

StateJson encode_attribute_differences(std::span<const AttributeDifference> differences) {
    return build([&](auto& w) { attribute_differences(w, differences); });
}

StateJson encode_unresolved_dependencies(std::span<const UnresolvedReference> unresolved) {
    return build([&](auto& w) { unresolved_dependencies(w, unresolved); });
}

StateJson encode_component_keys(const std::set<ComponentKey>& keys) {
    return build([&](auto& w) { component_keys(w, keys); });
}

StateJson encode_component_key(const ComponentKey& key) {
    return build([&](auto& w) { component_key(w, key); });
}

StateJson encode_text_list(std::span<const std::string> texts) {
    return build([&](auto& w) { text_list(w, texts); });
}

StateJson encode_test_candidates(std::span<const ApexTestCandidate> candidates) {
    return build([&](auto& w) { test_candidates(w, candidates); });
}

StateJson encode_container_choices(std::span<const PermissionContainerCandidate> containers,
                                   const std::optional<std::set<ContainerChoice>>& scenario) {
    return build([&](auto& w) { container_choices(w, containers, scenario); });
}

StateJson encode_health_findings(std::span<const TargetHealthFinding> findings) {
    return build([&](auto& w) { health_findings(w, findings); });
}

StateJson collect_record_ids(std::span<const std::string> ids) {
    return build([&](auto& w) { record_ids(w, ids); });
}

StateJson encode_component_outcomes(std::span<const ComponentOutcomeRow> outcomes) {
    return build([&](auto& w) { component_outcomes(w, outcomes); });
}

StateJson encode_permission_outcomes(std::span<const PermissionOutcomeRow> outcomes) {
    return build([&](auto& w) { permission_outcomes(w, outcomes); });
}

} // namespace wrenfold
