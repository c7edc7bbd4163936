// Runs the two sides of a retrieval at once, one scoped thread each, so that a two-sided call
// takes about as long as its slower side; the first side to fail stops the other side's `sf` at
// its next cancellation poll. The comparison retrieval and the permission container retrieval run
// their sides through it, and map a failed CLI call to a retrieve error the same way.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_error.h"
#include "cli/cli_output.h"
#include "metadata/retrieval/retrieve_error.h"
#include "model/cancel_check.h"

namespace wrenfold {

// Cancelled when the operation is, or once the other side has failed.
class SideCancelCheck final : public CancelCheck {
public:
    explicit SideCancelCheck(const CancelCheck& operation) : operation_(operation) {}
    bool is_cancelled() const override { return peer_failed_.load() || operation_.is_cancelled(); }
    // Only ever goes from "running" to "stopped".
    void stop() { peer_failed_.store(true); }

private:
    const CancelCheck& operation_;
    std::atomic<bool> peer_failed_{false};
};

// One side's work: the job gets the side's own cancellation check and returns its failure, if
// any. `alias` names the side in the failure of a job that ends by an exception.
struct SideWork {
    std::string alias;
    std::function<std::optional<RetrieveError>(const CancelCheck& cancel)> job;
};

// Runs each present side on its own scoped thread, the source's started first, and returns only
// after both have ended. The first failure recorded is the one returned and stops the other side;
// later ones are dropped. A job that throws fails its side with a run failure carrying
// `died_reason`.
std::optional<RetrieveError> run_both_sides(const std::optional<SideWork>& source,
                                            const std::optional<SideWork>& target,
                                            const CancelCheck& cancel,
                                            std::string_view died_reason);

// The retrieve error of a `sf` call that gave no usable answer: cancelled; a process that could
// not run; output that is not JSON, which is a failed retrieve when the exit code is not 0 or the
// time limit ran out and an invalid response ("malformed or missing JSON") otherwise.
RetrieveError retrieve_error_of_cli_failure(std::string_view alias, const CliError& error);

// The failure of a retrieve job that the org ended without success although the CLI answered
// status 0: `result.success` false, or a `result.status` other than "Succeeded" and
// "SucceededPartial". The org's `errorMessage` (else its `errorStatusCode`) is the reason, with
// secrets removed and cut for display. None for an answer that says neither.
std::optional<RetrieveError> org_retrieve_failure(const CliEnvelope& envelope,
                                                  std::string_view alias, bool source_side);

} // namespace wrenfold
