/*
 * Implements the deploy helpers declared in the header: row and key equality, fixed note texts,
 * name splitting and filtering, JSON and document readers, and the retry package deploy. Most are
 * pure functions over their arguments. Only deploy_retry_package calls out, through the app's
 * single-package deploy port; it maps the port's report to a Fate and keys the outcomes by
 * component. The filters keep input order and skip items that do not match, so an empty input
 * gives an empty result.
 */
#include "app/deploy/deploy_services.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/permission_inventory.h"
#include "app/deploy/permission_retries.h"
#include "app/deploy/preparation_record.h"
#include "domain/ascii_text.h"
#include "domain/name_checks.h"

namespace wrenfold {
namespace {} // namespace

// Compares the type value and the name byte for byte, so "A" and "a" are different keys.
bool component_keys_equal(const ComponentKey& left, const ComponentKey& right) {
    // The type compares tag and index; fixed types carry index 0.
    return left.metadata_type == right.metadata_type && left.name == right.name;
}

// Rows compare by their key parts only, so a differing change or scope does not make two rows
// unequal.
bool component_keys_equal(const ComparisonRow& left, const ComparisonRow& right) {
    return left.metadata_type() == right.metadata_type() && left.name() == right.name();
}

std::string format_failed_permission_sets(const std::set<std::string>& referenced,
                                          const std::set<std::string_view>& failed) {
    // Keeps the referenced names that are absent from `failed`, and set order keeps the list
    // sorted. For example, referenced {A, B} with A failed lists only B.
    std::set<std::string> deployed;
    for (const std::string& name : referenced) {
        if (!failed.contains(name)) {
            deployed.insert(name);
        }
    }
    // When every referenced set failed, or none was referenced, the fixed sentence replaces the
    // list.
    if (deployed.empty()) {
        return "Every referenced Permission Set failed in this deployment.";
    }
    // join_names_with_more shows ten names and then a count: eleven names give the first ten and
    // then "... and 1 more".
    return fmt::format("no reference was left out; {} deployed on its own retry in this run.",
                       join_names_with_more(deployed));
}

std::string_view bundle_not_reported_text() {
    return "The record transfer did not report this bundle.";
}

bool is_unexpected_error_outcome(const ComponentOutcomeRow& row) {
    // Compares the whole message, unlike the substring test of holds_unexpected_error. A message
    // that lacks the final full stop, or has text after it such as an ErrorId, does not match.
    return equals_ignoring_ascii_case(row.message, kUnexpectedErrorText);
}

bool permission_set_retry_note(std::string_view text) {
    // A case-sensitive substring test, so the note may follow other text such as "Deployed.".
    return text.find(kPermissionSetRetryText) != std::string_view::npos;
}

std::optional<std::pair<std::string, std::string>> split_reference_name(std::string_view name) {
    // Copies both views out as owned strings; "Account.Tier__c" gives ("Account", "Tier__c").
    const auto parts = split_at_first_dot(name);
    if (!parts) {
        return std::nullopt;
    }
    return std::pair<std::string, std::string>(parts->first, parts->second);
}

std::optional<std::string> layout_name_of_element(std::string_view row_name) {
    // The parsed element owns its layout name, so the name is moved out rather than copied.
    auto element = split_layout_element_name(row_name);
    if (!element) {
        return std::nullopt;
    }
    return std::move(element->layout_name);
}

bool has_active_version(const ComparisonRow& row) {
    // A document that fails to read counts as having no active version, not as an error.
    const auto document = data::read_constraint_model_document(row.component->text);
    return document && !collect_version_entries(*document).empty();
}

std::vector<data::ConstraintModelVersion>
collect_version_entries(const data::ConstraintModelDocument& document) {
    std::vector<data::ConstraintModelVersion> active;
    for (const auto& version : document.versions) {
        // An exact, case-sensitive match, so a status of "active" is not counted.
        if (version.status == "Active") {
            active.push_back(version);
        }
    }
    return active;
}

PermissionSubject clone_selected_subject(const PermissionSubject& subject) {
    return subject;
}

OrgSummary clone_org_summary(const OrgSummary& entry) {
    return entry;
}

std::vector<std::string> chain_two_name_sets(const std::optional<std::set<std::string>>& first,
                                             const std::optional<std::set<std::string>>& second) {
    std::vector<std::string> names;
    // Iterates over pointers to the two optionals, and an empty optional adds nothing. Nothing
    // merges the sets, so a name present in both appears twice.
    for (const auto* set : {&first, &second}) {
        if (*set) {
            names.insert(names.end(), (*set)->begin(), (*set)->end());
        }
    }
    return names;
}

std::vector<std::string> clone_text_list(std::span<const std::string> texts) {
    return {texts.begin(), texts.end()};
}

std::optional<std::string> json_value_as_text(const nlohmann::json& object, std::string_view key) {
    // Arrays and scalars have no members, so they give none rather than throwing.
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(std::string(key));
    if (found == object.end()) {
        return std::nullopt;
    }
    // Only booleans and strings become text; numbers, null, arrays and objects give none.
    if (found->is_boolean()) {
        return found->get<bool>() ? "true" : "false";
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    return std::nullopt;
}

bool find_name_in_ordered_set(std::string_view name, const std::set<std::string>& names) {
    // Builds a std::string key for the lookup, and the match is case-sensitive.
    return names.contains(std::string(name));
}

std::string_view print_row_status(OutcomeStatus status) {
    switch (status) {
    case OutcomeStatus::Succeeded:
        return "Succeeded";
    case OutcomeStatus::Failed:
        return "Failed";
    case OutcomeStatus::NotAttempted:
        return "NotAttempted";
    }
    // Reached only for a value outside the enumerators, which then prints as NotAttempted.
    return "NotAttempted";
}

std::vector<std::string> tracking_only_row_names(std::span<const ComparisonRow> rows) {
    std::vector<std::string> names;
    for (const ComparisonRow& row : rows) {
        if (row.scope == DeployScope::TrackingOnly) {
            names.push_back(row.name());
        }
    }
    return names;
}

std::vector<std::string> layout_names_of_element_rows(std::span<const ComparisonRow> rows) {
    std::vector<std::string> names;
    for (const ComparisonRow& row : rows) {
        // Rows whose names do not parse as layout elements are skipped.
        if (auto layout = layout_name_of_element(row.name())) {
            names.push_back(std::move(*layout));
        }
    }
    return names;
}

std::string expression_set_status_text(std::string_view failure) {
    return std::string(failure);
}

std::vector<std::string>
names_of_flagged_items(std::span<const std::pair<std::string, std::size_t>> items) {
    std::vector<std::string> names;
    for (const auto& [name, count] : items) {
        // A zero count drops the item: {B,2}, {A,0}, {C,1} gives B, C.
        if (count != 0) {
            names.push_back(name);
        }
    }
    return names;
}

bool selection_has_objects(const PermissionReferenceMap& subjects) {
    return !collect_object_names_of_selection(subjects).empty();
}

std::optional<std::set<std::string>> names_of_kind(const PermissionReferenceMap& references,
                                                   PermissionReferenceKind kind) {
    const auto found = references.find(kind);
    if (found == references.end()) {
        return std::nullopt;
    }
    // Returns a copy of the set, so the caller can keep it after the map changes.
    return found->second;
}

std::string session_side_label(const SideSelection& side) {
    // Wraps the side as an org endpoint named by its alias, or as a git endpoint, then lets
    // endpoint_label word it.
    return endpoint_label(side.is_org() ? WorkflowEndpoint::org(side.as_org().alias)
                                        : WorkflowEndpoint::git(side.as_git()));
}

RetryPackageAnswer deploy_retry_package(const App& app, const ComparisonSession& comparison,
                                        std::vector<ComparisonRow> retry_rows,
                                        const CancelCheck& cancel) {
    using Fate = RetryPackageAnswer::Fate;
    RetryPackageAnswer answer;
    // The retried keys are filled before any early return, so even a NotSent answer lists every
    // row the package held.
    answer.retried.reserve(retry_rows.size());
    for (const ComparisonRow& row : retry_rows) {
        answer.retried.push_back(row.key());
    }
    // No rows, or a cancel already set, leaves the fate NotSent with no outcomes.
    if (retry_rows.empty() || cancel.is_cancelled()) {
        return answer;
    }
    // The cut-off outcomes are built here because retry_rows is moved into the request below and
    // cannot be read afterwards.
    std::vector<ComponentOutcomeRow> cut_off;
    cut_off.reserve(retry_rows.size());
    for (const ComparisonRow& row : retry_rows) {
        cut_off.push_back(make_outcome(row.key(), std::string(kPackageCancelledText), row.change,
                                       OutcomeStatus::Failed));
    }
    auto report = app.ports().single_package_deploy(
        retry_deploy_request(comparison, std::move(retry_rows)), cancel);
    std::vector<ComponentOutcomeRow>* outcomes = nullptr;
    if (!report) {
        // The port fails only before `sf` has the package: a cancel there sent nothing.
        if (report.error().kind == ErrorKind::Cancelled) {
            return answer;
        }
        // Any other port error becomes Failed, with the detail that preparation_failure_detail
        // makes of it.
        answer.fate = Fate::Failed;
        answer.failure = preparation_failure_detail(app, report.error());
        return answer;
    }
    // may_still_complete is tested before package_deployed. A report with both flags set therefore
    // counts as cut off, and the report's own outcomes are ignored.
    if (report->may_still_complete) {
        answer.fate = Fate::CutOff;
        outcomes = &cut_off;
    } else if (report->package_deployed) {
        answer.fate = Fate::Answered;
        outcomes = &report->outcomes;
    } else if (cancel.is_cancelled()) {
        // Not cut off, so the cancel kept `sf` from starting: the rows keep their outcomes.
        return answer;
    } else {
        answer.fate = Fate::Failed;
        // The first reported outcome's message becomes the failure. With no outcome, or a blank
        // message, the fixed unexpected-failure text keeps `failure` non-empty.
        const bool blank =
            report->outcomes.empty() || is_blank_text(report->outcomes.front().message);
        answer.failure = blank ? std::string(kUnexpectedFailureText)
                               : app.sanitize_text(report->outcomes.front().message);
        return answer;
    }
    // Each outcome is moved out of the report or out of cut_off into the keyed map.
    answer.outcomes.reserve(outcomes->size());
    for (ComponentOutcomeRow& row : *outcomes) {
        // The first outcome of a key counts; try_emplace leaves a later one unmoved.
        const ComponentKey key = outcome_key(row);
        answer.outcomes.try_emplace(key, std::move(row));
    }
    return answer;
}

} // namespace wrenfold
