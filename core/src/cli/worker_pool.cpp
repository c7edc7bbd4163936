/*
 * Implements the failure handling used by `run_worker_pool`. A `DependencyQueryError` holds either
 * a CLI error or plain text. A `FailureSlot` ranks the failures its threads record, under a mutex,
 * and raises the stop flag on each one. The pool's cancellation and panic failures are built here
 * from the pool's name.
 */
#include "cli/worker_pool.h"

#include <fmt/format.h>

namespace wrenfold {

// Only a CLI error of kind `Cancelled` counts as a cancellation. A plain message never does.
bool DependencyQueryError::is_cancellation() const {
    const CliError* error = std::get_if<CliError>(&value_);
    return error && error->kind() == CliError::Kind::Cancelled;
}

std::string DependencyQueryError::text() const {
    if (const CliError* error = std::get_if<CliError>(&value_)) {
        return error->text();
    }
    return std::get<std::string>(value_);
}

void FailureSlot::record_first_failure(std::size_t index, DependencyQueryError failure) {
    std::lock_guard lock(mutex_);
    if (!stored_) {
        stored_.emplace(index, std::move(failure));
    } else {
        // The old failure is kept if it is real and the new one is a cancellation, or if the new
        // index is not lower. Example: stored (4, cancellation) and new (1, real) gives a
        // replacement. Stored (1, cancellation) and new (4, real) keeps the old one, because 4 ≥
        // 1.
        const bool keep = (!stored_->second.is_cancellation() && failure.is_cancellation()) ||
                          index >= stored_->first;
        if (!keep) {
            stored_.emplace(index, std::move(failure));
        }
    }
    // The flag is raised even when the new failure was discarded, so a lower-ranked failure still
    // stops the pool.
    stop_.store(true);
}

std::optional<DependencyQueryError> FailureSlot::take() {
    std::lock_guard lock(mutex_);
    if (!stored_) {
        return std::nullopt;
    }
    DependencyQueryError error = std::move(stored_->second);
    // Clearing the slot makes a second `take` return nothing. The stop flag stays raised.
    stored_.reset();
    return error;
}

DependencyQueryError pool_cancelled_error(std::string_view pool_name) {
    return CliError(CliCancelled{fmt::format("Salesforce {} was cancelled", pool_name)});
}

DependencyQueryError pool_panic_error(std::string_view pool_name) {
    return DependencyQueryError(fmt::format("a {} worker panicked", pool_name));
}

} // namespace wrenfold
