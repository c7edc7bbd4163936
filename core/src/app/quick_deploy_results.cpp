/*
 * Turns a quick deploy answer into a deploy outcome and builds the single details text shown for
 * an outcome. `map_quick_deploy_answer` makes one row per component of a known type, showing
 * successes in a failed deploy as rolled-back failures. It then calls `format_deploy_outcome`,
 * which joins rows, permission results and notes into one sanitised text and empties both note
 * lists. Notes must therefore be added before formatting, and a second call no longer sees them.
 */
#include "app/quick_deploy_results.h"

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "model/permission_types.h"

namespace wrenfold {
namespace {

// "{head}: {message}", or the head alone when there is no message to follow the colon.
std::string outcome_result_line(std::string head, std::string_view message) {
    // A blank message, whether empty or only spaces, leaves the head without a trailing colon.
    if (is_blank(message)) {
        return head;
    }
    return fmt::format("{}: {}", head, message);
}

} // namespace

std::string sanitize_text_with(const TextSanitizerPort& sanitizer, std::string_view text) {
    // The cut counts characters, so the text must be valid UTF-8 first.
    const std::string cleaned = decode_utf8_lossy(sanitizer(text));
    return std::string(first_characters(cleaned, kDeployTextLimit));
}

DeployOutcome map_quick_deploy_answer(const QuickDeployAnswer& answer,
                                      const TextSanitizerPort& sanitizer) {
    DeployOutcome outcome;
    outcome.quick_deploy = true;
    for (const ComponentDeployRow& component : answer.rows) {
        OutcomeStatus status = OutcomeStatus::Failed;
        std::string message;
        // When the whole deploy failed, a component reported as succeeded was rolled back, so it
        // shows as failed with the fixed text and its own message is dropped. Any other component
        // keeps its sanitised message and its own status.
        if (!answer.success && component.succeeded) {
            message = std::string(kRolledBackText);
        } else {
            message = sanitize_text_with(sanitizer, component.message);
            status = component.succeeded ? OutcomeStatus::Succeeded : OutcomeStatus::Failed;
        }
        // A type name that does not map to a metadata type gets no row. It becomes a trailing note
        // with the same line shape, using the raw API type name.
        const auto type = metadata_type_from_api_type_name(component.type_name);
        if (!type) {
            outcome.trailing_notes.push_back(
                outcome_result_line(fmt::format("{} {} [{}]", component.type_name, component.name,
                                                outcome_status_word(status)),
                                    message));
            continue;
        }
        ComponentOutcomeRow row;
        row.name = component.name;
        row.metadata_type = *type;
        row.message = std::move(message);
        row.status = status;
        row.operation = component.created ? OutcomeOperation::Add : OutcomeOperation::Update;
        outcome.rows.push_back(std::move(row));
    }
    format_deploy_outcome(sanitizer, outcome);
    return outcome;
}

void format_deploy_outcome(const TextSanitizerPort& sanitizer, DeployOutcome& outcome) {
    std::string text;
    // Puts a newline only between lines, so the text never starts or ends with one.
    const auto add_line = [&](const std::string& line) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    };
    for (const ComponentOutcomeRow& row : outcome.rows) {
        add_line(
            outcome_result_line(fmt::format("{} {} [{}]", manifest_type_name_of(row.metadata_type),
                                            row.name, outcome_status_word(row.status)),
                                row.message));
    }
    for (const PermissionOutcomeRow& result : outcome.permission_results) {
        add_line(outcome_result_line(
            fmt::format("Permission {} {} [{}]",
                        permission_container_kind_wire_name(container_kind_of(result.profile)),
                        result.container_api_name, permission_status_word(result.status)),
            result.message));
    }
    // Each note is put in front of the text built so far, so notes {first, second} end up as
    // "second\nfirst\n...".
    for (const std::string& note : outcome.leading_notes) {
        text = text.empty() ? note : note + "\n" + text;
    }
    for (const std::string& note : outcome.trailing_notes) {
        add_line(note);
    }
    // The whole joined text is sanitised and cut again, so notes, names and type names pass
    // through the sanitiser too.
    outcome.sanitized_details = sanitize_text_with(sanitizer, text);
    outcome.leading_notes.clear();
    outcome.trailing_notes.clear();
}

} // namespace wrenfold
