/*
 * Runs a retrieval's source and target jobs side by side and turns failed CLI calls and
 * unsuccessful org answers into retrieve errors. Each side gets its own SideCancelCheck wrapping
 * the operation's check. A mutex-guarded slot shared by both threads keeps the first failure, and
 * recording it stops the other side's check. The CLI mapping switches on the error kind, and the
 * org check reads the envelope's `result` object and builds a cleaned message.
 */
#include "metadata/retrieval/side_runs.h"

#include <mutex>
#include <thread>

#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {

std::optional<RetrieveError> run_both_sides(const std::optional<SideWork>& source,
                                            const std::optional<SideWork>& target,
                                            const CancelCheck& cancel,
                                            std::string_view died_reason) {
    std::mutex slot_lock;
    // Both threads may fail at about the same time, so `slot` is only read or written under
    // `slot_lock`.
    std::optional<RetrieveError> slot;
    // Both checks wrap the same operation check but stop independently, so a failing side can stop
    // only its peer. They are declared before the threads so they outlive them.
    SideCancelCheck source_cancel(cancel);
    SideCancelCheck target_cancel(cancel);
    // Stores the first failure and stops the other side; a later failure (normally the other
    // side's cancellation) is dropped.
    const auto record = [&](RetrieveError error, SideCancelCheck& other) {
        std::lock_guard lock(slot_lock);
        if (!slot) {
            slot = std::move(error);
            other.stop();
        }
    };
    const auto run = [&](const SideWork& side, SideCancelCheck& own, SideCancelCheck& other) {
        std::optional<RetrieveError> failed;
        try {
            failed = side.job(own);
        } catch (...) {
            // No exception may leave a thread: the worker's death is its side's failure.
            failed = RetrieveRun{side.alias, std::string(died_reason)};
        }
        if (failed) {
            record(std::move(*failed), other);
        }
    };
    {
        // The jthreads join in their destructors at the end of this block, so `slot` is read only
        // after both have finished. The by-reference captures stay valid until then. An absent
        // side leaves its jthread empty, with nothing to join.
        std::jthread source_thread;
        std::jthread target_thread;
        if (source) {
            source_thread = std::jthread([&] { run(*source, source_cancel, target_cancel); });
        }
        if (target) {
            target_thread = std::jthread([&] { run(*target, target_cancel, source_cancel); });
        }
    } // both joined here
    return slot;
}

RetrieveError retrieve_error_of_cli_failure(std::string_view alias, const CliError& error) {
    const auto unreadable = [&](std::int32_t exit_code, bool timed_out, const std::string& out,
                                const std::string& err) -> RetrieveError {
        // A nonzero exit or a timeout explains the missing JSON, so the process outcome is
        // reported. With exit 0 and no timeout, the answer itself is faulted.
        if (exit_code != 0 || timed_out) {
            return RetrieveFailed{std::string(alias),
                                  exit_code,
                                  std::nullopt,
                                  timed_out,
                                  out,
                                  err,
                                  std::string("malformed or missing JSON")};
        }
        return RetrieveInvalidResponse{std::string(alias), "malformed or missing JSON"};
    };
    switch (error.kind()) {
    case CliError::Kind::Cancelled:
        return RetrieveCancelled{};
    case CliError::Kind::ProcessFailed:
        return RetrieveRun{std::string(alias), error.text()};
    case CliError::Kind::NoJson: {
        const auto& value = *error.get<CliNoJson>();
        return unreadable(value.exit_code, value.timed_out, value.stdout_text, value.stderr_text);
    }
    case CliError::Kind::MalformedJson: {
        const auto& value = *error.get<CliMalformedJson>();
        return unreadable(value.exit_code, value.timed_out, value.stdout_text, value.stderr_text);
    }
    }
    // Reached only if the kind holds a value none of the cases names.
    return RetrieveRun{std::string(alias), error.text()};
}

std::optional<RetrieveError> org_retrieve_failure(const CliEnvelope& envelope,
                                                  std::string_view alias, bool source_side) {
    // `find` is called only on an object, since the envelope may be any JSON value.
    const auto result = envelope.is_object() ? envelope.find("result") : envelope.end();
    if (!envelope.is_object() || result == envelope.end() || !result->is_object()) {
        return std::nullopt;
    }
    // The views point into `envelope` and are copied into `message` before return. A missing or
    // non-string field reads as empty.
    const auto text_of = [&](std::string_view name) -> std::string_view {
        const auto found = result->find(name);
        return found != result->end() && found->is_string()
                   ? std::string_view(found->get_ref<const std::string&>())
                   : std::string_view();
    };
    const auto success = result->find("success");
    // A missing or non-boolean `success` does not count as a failure.
    const bool unsuccessful =
        success != result->end() && success->is_boolean() && !success->get<bool>();
    const std::string_view status = text_of("status");
    // A present status that is empty or not a string still counts as unfinished. For example,
    // "InProgress" is unfinished, while a missing status is not.
    const bool unfinished =
        result->contains("status") && status != "Succeeded" && status != "SucceededPartial";
    if (!unsuccessful && !unfinished) {
        return std::nullopt;
    }
    // A whitespace-only `errorMessage` trims to empty and falls through to `errorStatusCode`.
    std::string_view reason = trim_white_space(text_of("errorMessage"));
    if (reason.empty()) {
        reason = trim_white_space(text_of("errorStatusCode"));
    }
    // With no reason and status "Failed", this gives "the org ended the retrieve as Failed". With
    // only `success` false and no status, it gives "the org reported no success".
    std::string message =
        reason.empty() ? (status.empty() ? std::string("the org reported no success")
                                         : "the org ended the retrieve as " + std::string(status))
                       : std::string(reason);
    // Truncation runs last, so the display limit applies to the already cleaned text.
    return RetrieveOrgFailed{std::string(alias), source_side ? "source" : "target",
                             truncate_for_display(redact_session_tokens(
                                 strip_url_credentials(sanitize_cli_error_text(message))))};
}

} // namespace wrenfold
