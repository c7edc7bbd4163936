/*
 * Activates, after a deploy, each version that was rewritten on its way to the target org.
 * activate_rewritten_versions checks the guard, finds each version's first result row in one pass,
 * and calls activate_one for the versions in list order. It stops the whole phase as soon as
 * activate_one returns Stop. activate_one lists the definition's versions, deactivates the one
 * currently active, then activates the deployed one, appending one sentence for whichever step
 * ended it. The cancel check is asked before the listing and before each write. A later version of
 * the same definition lists again and so sees the earlier one as active.
 */
#include "app/deploy/version_activation.h"

#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "app/deploy/deploy_messages.h"
#include "app/deploy/preparation_record.h"
#include "app/deploy/version_targets.h"
#include "data/version_activation_texts.h"
#include "domain/component_key_hash.h"

namespace wrenfold {
namespace {

// The first result row of each rewritten version, found in one pass over the rows.
std::unordered_map<ComponentKey, ComponentOutcomeRow*, ComponentKeyHash>
first_rows_of(std::vector<ComponentOutcomeRow>& rows,
              const std::vector<RewrittenVersion>& versions) {
    // Every version key is seeded with null first. A version without a row then stays null, and
    // the later lookup finds every key.
    std::unordered_map<ComponentKey, ComponentOutcomeRow*, ComponentKeyHash> found;
    for (const RewrittenVersion& version : versions) {
        found.try_emplace(version.key, nullptr);
    }
    for (ComponentOutcomeRow& row : rows) {
        const auto entry = found.find(outcome_key(row));
        // The null check keeps the first row when a key appears more than once.
        if (entry != found.end() && entry->second == nullptr) {
            entry->second = &row;
        }
    }
    return found;
}

// Stop ends the phase for all remaining versions. Version moves on to the next one.
enum class Next { Version, Stop };

// One version from the listing to the activation; the text goes to the row's message. A failed
// activation fails the row: the component deployed, but not as the user asked (the definition
// may have no active version now), and a SUCCEEDED row would hide that in its message.
Next activate_one(const App& app, const ComparisonSession& comparison,
                  const std::string& target_org, const RewrittenVersion& version,
                  ComponentOutcomeRow& row, const CancelCheck& cancel) {
    std::string& message = row.message;
    // Nothing has been listed yet, so the sentence names the active version recorded at rewrite
    // time.
    if (cancel.is_cancelled()) {
        append_to_message(message, activation_cancelled_still_active_text(version.active_version));
        return Next::Stop;
    }
    auto listed =
        app.ports().expression_set_version_listing(target_org, version.definition, cancel);
    if (!listed) {
        // A cancelled listing stops the phase. Any other listing error skips only this version and
        // leaves its status alone.
        if (listed.error().kind == ErrorKind::Cancelled) {
            append_to_message(message,
                              activation_cancelled_still_active_text(version.active_version));
            return Next::Stop;
        }
        append_to_message(message,
                          fmt::format("Activation skipped: the target's versions could not be read "
                                      "({}); {} is still active.",
                                      preparation_failure_detail(app, listed.error()),
                                      version.active_version));
        return Next::Version;
    }
    const ExpressionSetVersionRow* current = nullptr;
    const ExpressionSetVersionRow* deployed = nullptr;
    // Takes the first active row and the first row named as the deployed version, in one pass over
    // the listing.
    for (const ExpressionSetVersionRow& row : *listed) {
        if (current == nullptr && row.is_active) {
            current = &row;
        }
        if (deployed == nullptr && row.api_name == version.version) {
            deployed = &row;
        }
    }
    // The name reported as still active: the listed active version if there is one, otherwise the
    // one recorded at rewrite. A listing with Pricing_V3 active gives Pricing_V3; an empty listing
    // gives Pricing_Old.
    const std::string& still_active =
        current != nullptr ? current->api_name : version.active_version;
    if (deployed == nullptr) {
        append_to_message(message, fmt::format("Activation skipped: the target lists no {} after "
                                               "the deploy; {} is still active.",
                                               version.version, still_active));
        return Next::Version;
    }
    // An already active version needs no writes, and its row stays as it was.
    if (deployed->is_active) {
        append_to_message(message, kVersionAlreadyActive);
        return Next::Version;
    }
    // This cancel check falls after the listing and before the first write.
    if (cancel.is_cancelled()) {
        append_to_message(message, activation_cancelled_still_active_text(still_active));
        return Next::Stop;
    }
    // Deactivate first: the definition is then briefly without an active version, which the
    // texts below say, rather than with two. A cancel check that passed does not mean a write
    // reached `sf`: the cancel may still land before the CLI starts. Only a write whose `sf` had
    // been started may have been sent, and the org may still apply it.
    if (current != nullptr) {
        auto deactivated = app.ports().expression_set_version_activation(
            target_org, comparison.api_version, current->id, false, cancel);
        if (!deactivated) {
            // process_started tells apart a write that may have reached the org from one cancelled
            // before its process began.
            if (deactivated.error().kind == ErrorKind::Cancelled) {
                append_to_message(
                    message, deactivated.error().process_started
                                 ? deactivation_cut_off_text(current->api_name, version.version,
                                                             version.definition)
                                 : activation_cancelled_still_active_text(current->api_name));
                return Next::Stop;
            }
            append_to_message(message, deactivation_failed_text(
                                           current->api_name,
                                           preparation_failure_detail(app, deactivated.error())));
            // A failed deactivation fails the row but does not stop the phase. The deployed
            // version is not activated.
            row.status = OutcomeStatus::Failed;
            return Next::Version;
        }
        // Once the deactivation is done, a cancel here leaves the definition with no active
        // version, and the sentence says so.
        if (cancel.is_cancelled()) {
            append_to_message(
                message, cancelled_after_deactivation_text(current->api_name, version.definition));
            return Next::Stop;
        }
    }
    auto activated = app.ports().expression_set_version_activation(
        target_org, comparison.api_version, deployed->id, true, cancel);
    // The success sentence names the deactivated version when one was deactivated.
    if (activated) {
        append_to_message(message, current == nullptr
                                       ? std::string(kVersionActivated)
                                       : activated_after_deactivation_text(current->api_name));
        return Next::Version;
    }
    if (activated.error().kind == ErrorKind::Cancelled) {
        // Null when nothing was deactivated, which picks the wording of the cut-off sentence.
        const auto deactivated =
            current == nullptr ? std::nullopt : std::optional<std::string_view>(current->api_name);
        if (activated.error().process_started) {
            append_to_message(
                message, activation_cut_off_text(deactivated, version.version, version.definition));
        } else if (deactivated) {
            append_to_message(message,
                              cancelled_after_deactivation_text(*deactivated, version.definition));
        } else {
            append_to_message(message, activation_cancelled_still_active_text(still_active));
        }
        return Next::Stop;
    }
    append_to_message(message,
                      activation_failed_text(version.version,
                                             preparation_failure_detail(app, activated.error()),
                                             version.definition));
    // As with a failed deactivation, the row fails and the next version still runs.
    row.status = OutcomeStatus::Failed;
    return Next::Version;
}

} // namespace

void activate_rewritten_versions(const App& app, const ComparisonSession& comparison,
                                 const std::vector<RewrittenVersion>& versions,
                                 std::vector<ComponentOutcomeRow>& rows, DeployMode mode,
                                 const CancelCheck& cancel) {
    // No versions, or a comparison and mode that may not change versions, means no port is called.
    if (versions.empty() || !version_changes_allowed(comparison, mode)) {
        return;
    }
    // Every version in this run goes to the same target org.
    const std::string target_org = version_target_org(comparison);
    const auto first_rows = first_rows_of(rows, versions);
    for (const RewrittenVersion& version : versions) {
        // at() finds every key because first_rows_of seeded each one. The value may still be null.
        ComponentOutcomeRow* row = first_rows.at(version.key);
        // Versions with no result row, or whose row did not succeed, are left untouched.
        if (row == nullptr || row->status != OutcomeStatus::Succeeded) {
            continue;
        }
        if (activate_one(app, comparison, target_org, version, *row, cancel) == Next::Stop) {
            return;
        }
    }
}

} // namespace wrenfold
