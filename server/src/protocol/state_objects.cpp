/*
 * Maps each protocol enum to the fixed word or label the state writers emit, and decides which
 * permission containers start selected. Every word function indexes its own constexpr table with
 * the enum's underlying value. A value past the table's end stops in check_invariant instead of
 * being read. Each table's order must therefore match its enum's enumerator values; reordering
 * either side silently changes what goes on the wire.
 */
#include "protocol/state_objects.h"

#include <array>

#include "abort.h"
#include "protocol/state_object_writers.h"

namespace wrenfold {

namespace state_writers {

namespace {

// Shared lookup for all word tables. The enum is cast to std::size_t and bounds-checked before
// indexing. A negative underlying value wraps to a huge index and also fails the check. For
// example, a RowChange holding 3 gives index 3, which is not below N = 3, so check_invariant fires
// with the given message.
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
    // The array is sized by kMetadataCategoryCount. A label list longer than the enum will not
    // compile. The labels must stay in category value order, because the encoded category list
    // pairs each value with the label at that position.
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

// The selectable test comes first, so a scenario that names a locked container still cannot
// preselect it. An engaged but empty set preselects nothing, unlike std::nullopt. The kind is
// derived from the profile flag, so a profile and a permission set sharing one API name are told
// apart.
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

} // namespace wrenfold
