/*
 * Each encoder renders one nested object of the workflow state by running the matching
 * state_writers function into a JsonTextWriter over a local string, then parsing that text back
 * into an ordered JSON tree. All of them go through read_back, so a test compares against exactly
 * the text the state encoder emits, key order included, rather than a tree built separately. A
 * writer that emits text the parser rejects stops the run through check_invariant instead of
 * handing the test a partial value.
 */
#include "support/state_json.h"

#include "abort.h"
#include "protocol/json_codec.h"
#include "protocol/json_writers.h"
#include "protocol/state_object_writers.h"

namespace wrenfold {

namespace {

// The callable receives the writer by reference and fills `text` through it; parsing starts only
// after the callable has returned.
template <class Write> StateJson read_back(Write&& write) {
    std::string text;
    JsonTextWriter writer(text);
    write(writer);
    auto value = parse_json_text(text);
    // A malformed output is treated as a broken invariant, so callers never need to handle an
    // absent tree.
    check_invariant(value.has_value(), "the state writer produced text that is not JSON");
    // The parsed tree is moved out of the optional rather than copied.
    return std::move(*value);
}

} // namespace

StateJson encode_org_entry(const OrgSummary& org) {
    // Capturing by reference is sound in all of these lambdas because read_back calls them before
    // it returns.
    return read_back([&](auto& w) { state_writers::org_entry(w, org); });
}

StateJson encode_org_list(std::span<const OrgSummary> orgs) {
    return read_back([&](auto& w) { state_writers::org_list(w, orgs); });
}

StateJson encode_endpoint(const SideSelection& side) {
    return read_back([&](auto& w) { state_writers::endpoint(w, side); });
}

// The type picker and metadata categories take no input: their writers produce them from the
// built-in catalogues alone.
StateJson encode_type_picker() {
    return read_back([&](auto& w) { state_writers::type_picker(w); });
}

StateJson encode_metadata_categories() {
    return read_back([&](auto& w) { state_writers::metadata_categories(w); });
}

StateJson encode_component_list(std::span<const ComponentSummary> components) {
    return read_back([&](auto& w) { state_writers::component_list(w, components); });
}

StateJson encode_type_name_map(const ComponentSelection& selection) {
    return read_back([&](auto& w) { state_writers::type_name_map(w, selection); });
}

StateJson encode_preparation_objects(const OrgPreparationReport& report) {
    return read_back([&](auto& w) { state_writers::preparation_objects(w, report); });
}

StateJson encode_preparation_side(const OrgPreparationReport& report,
                                  const PreparationObjectRow& row, PreparationSide side) {
    return read_back([&](auto& w) { state_writers::preparation_side(w, report, row, side); });
}

StateJson encode_comparison_row(const ComparisonRow& row, const ComparisonRelations& relations,
                                bool target_is_org) {
    return read_back(
        [&](auto& w) { state_writers::comparison_row(w, row, relations, target_is_org); });
}

StateJson encode_component_keys(const std::set<ComponentKey>& keys) {
    return read_back([&](auto& w) { state_writers::component_keys(w, keys); });
}

StateJson encode_component_key(const ComponentKey& key) {
    return read_back([&](auto& w) { state_writers::component_key(w, key); });
}

StateJson encode_text_list(std::span<const std::string> texts) {
    return read_back([&](auto& w) { state_writers::text_list(w, texts); });
}

StateJson encode_test_candidates(std::span<const ApexTestCandidate> candidates) {
    return read_back([&](auto& w) { state_writers::test_candidates(w, candidates); });
}

// The optional scenario is passed unchanged, so the writer sees an absent scenario and an empty
// set as different inputs.
StateJson encode_container_choices(std::span<const PermissionContainerCandidate> containers,
                                   const std::optional<std::set<ContainerChoice>>& scenario) {
    return read_back([&](auto& w) { state_writers::container_choices(w, containers, scenario); });
}

StateJson encode_health_findings(std::span<const TargetHealthFinding> findings) {
    return read_back([&](auto& w) { state_writers::health_findings(w, findings); });
}

StateJson encode_component_outcomes(std::span<const ComponentOutcomeRow> outcomes) {
    return read_back([&](auto& w) { state_writers::component_outcomes(w, outcomes); });
}

StateJson encode_permission_outcomes(std::span<const PermissionOutcomeRow> outcomes) {
    return read_back([&](auto& w) { state_writers::permission_outcomes(w, outcomes); });
}

} // namespace wrenfold
