/*
 * Decides, for each version row about to be prepared whose document says Active, whether to send
 * it Inactive because the target already runs a different version of the same definition as
 * active. Rows are walked in order. Each one's status is read, then its definition name, which
 * must pass the identifier check, and then the target's versions for that name, listed once and
 * kept in a map. The text is rewritten only when exactly one other version is active. Unreadable
 * documents become Failed outcome rows and their rows leave `rows` at the end; the other skipped
 * cases with a reason get a note.
 */
#include "app/deploy/version_status_rewrite.h"

#include <cstddef>
#include <map>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "app/comparison/expansion_steps.h"
#include "app/deploy/context_definition_step.h"
#include "app/deploy/package_preparation.h"
#include "app/deploy/preparation_record.h"
#include "app/deploy/version_targets.h"
#include "app/quick_deploy_results.h"
#include "domain/name_checks.h"
#include "metadata/merging/expression_set_definition_versions.h"

namespace wrenfold {
namespace {

// A definition's versions as the target listed them, or why they could not be read.
using Listing = std::variant<std::vector<ExpressionSetVersionRow>, std::string>;

// Builds a Failed outcome for the row that keeps the row's own change kind, with the failure text
// passed through the app's text sanitizer.
ComponentOutcomeRow unreadable_version_row(const App& app, const ComparisonRow& row,
                                           std::string_view failure) {
    return make_outcome(
        row.key(),
        fmt::format("The Expression Set Definition Version document could not be read: {}.",
                    sanitize_text_with(app.ports().text_sanitizer, failure)),
        row.change, OutcomeStatus::Failed);
}

} // namespace

AppResult<VersionStatusRewrite> rewrite_version_statuses(const App& app,
                                                         const ComparisonSession& comparison,
                                                         std::vector<ComparisonRow>& rows,
                                                         DeployMode mode,
                                                         const CancelCheck& cancel) {
    VersionStatusRewrite result;
    const auto version_type = metadata_type_from_id("ExpressionSetDefinitionVersion");
    // A missing type id or a mode or target that may not change versions returns the empty result
    // with `rows` untouched.
    if (!version_type || !version_changes_allowed(comparison, mode)) {
        return result;
    }
    const std::string target_org = version_target_org(comparison);
    // Keyed by definition name and holding failures too, so a second version of the same
    // definition reuses the listing, or the same failure note, without another call.
    std::map<std::string, Listing> listings;
    // Failed keys are gathered and removed only after the loop, because erasing from `rows` inside
    // the range-for would invalidate the iteration.
    FailedKeySet failed;
    for (ComparisonRow& row : rows) {
        if (!is_row_to_prepare(row, *version_type)) {
            continue;
        }
        const std::string& text = row.component->text;
        // Three outcomes: an error (unreadable), an empty optional (no status element, so the row
        // is skipped) or the status value.
        auto status = merging::read_expression_set_document(text, "status");
        if (!status) {
            result.failures.push_back(unreadable_version_row(app, row, status.error()));
            failed.insert(row.key());
            continue;
        }
        // Exact, case-sensitive match: "active" or "Inactive" leave the row as it is, with no note
        // and no listing.
        if (!*status || (*status)->text != "Active") {
            continue;
        }
        auto definition = merging::read_expression_set_definition(text);
        if (!definition) {
            result.failures.push_back(unreadable_version_row(app, row, definition.error()));
            failed.insert(row.key());
            continue;
        }
        if (!*definition) {
            result.notes.emplace(
                row.key(),
                "Status left as it is: the document names no expression set definition.");
            continue;
        }
        const std::string& name = **definition;
        if (!is_api_identifier(name)) {
            // The name goes into a query: anything but an identifier stays out of it.
            result.notes.emplace(
                row.key(), "Status left as it is: the definition name is not a valid API name.");
            continue;
        }
        auto cached = listings.find(name);
        if (cached == listings.end()) {
            // Cancellation is checked only before a new listing call; rows served from the map are
            // not checked.
            if (auto go_on = cancel_check(cancel); !go_on) {
                return std::unexpected(std::move(go_on.error()));
            }
            auto listed = app.ports().expression_set_version_listing(target_org, name, cancel);
            // Only a cancelled listing aborts the phase; any other error becomes a cached detail
            // string, so every row of that definition gets the same note.
            if (!listed && listed.error().kind == ErrorKind::Cancelled) {
                return std::unexpected(std::move(listed.error()));
            }
            Listing listing = listed ? Listing{std::move(*listed)}
                                     : Listing{preparation_failure_detail(app, listed.error())};
            cached = listings.emplace(name, std::move(listing)).first;
        }
        if (const auto* failure = std::get_if<std::string>(&cached->second)) {
            result.notes.emplace(
                row.key(),
                fmt::format("Status left as it is: the target's active version could not be read "
                            "({}).",
                            *failure));
            continue;
        }
        // The string alternative was handled just above, so the map entry holds the version list
        // here.
        const auto& versions = std::get<std::vector<ExpressionSetVersionRow>>(cached->second);
        // Counts every active version but keeps only the first, which is used only when the count
        // is exactly one.
        std::size_t active_count = 0;
        const ExpressionSetVersionRow* active = nullptr;
        for (const ExpressionSetVersionRow& version : versions) {
            if (version.is_active) {
                ++active_count;
                if (active == nullptr) {
                    active = &version;
                }
            }
        }
        // With no active version in the target there is nothing to clash with, so the row stays
        // Active and gets no note.
        if (active_count == 0) {
            continue;
        }
        if (active_count > 1) {
            result.notes.emplace(
                row.key(), fmt::format("Status left as it is: the target lists {} active versions "
                                       "of {}.",
                                       active_count, name));
            continue;
        }
        // The row is itself the target's active version, so it may stay Active.
        if (active->api_name == row.name()) {
            continue;
        }
        auto rewritten = merging::deactivate_version_status(text);
        if (!rewritten) {
            result.failures.push_back(unreadable_version_row(app, row, rewritten.error()));
            failed.insert(row.key());
            continue;
        }
        // An empty result means there was nothing to change, so the row is skipped without a note.
        if (!*rewritten) {
            continue;
        }
        // The new text replaces the row's document in place; callers see it in `rows` even if a
        // later row cancels the phase.
        row.component.modify(
            [&](ComponentDocument& document) { document.text = std::move((*rewritten)->text); });
        result.notes.emplace(
            row.key(), fmt::format("Status Active rewritten to Inactive: the target runs {} as "
                                   "active.",
                                   active->api_name));
        result.rewritten.push_back({row.key(), name, row.name(), active->api_name});
    }
    remove_rows_in_key_set(rows, failed);
    return result;
}

} // namespace wrenfold
