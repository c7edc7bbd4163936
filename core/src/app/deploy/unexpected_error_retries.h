// The two retry passes of a Best Effort deploy over the rows that failed with Salesforce's
// generic "An unexpected error occurred.": first all of them again in one package without the
// rows that failed for a reason the target named, then (when the comparison asks for it) each row
// still failing that way on its own, or else a hint on how to ask for it. They resend the
// documents the package step delivered: merged layouts and tracking documents, never a
// tracking-only field's whole source or a layout element as a Layout. The deploy operation runs
// them after the per-type retries.
#pragma once

#include <cstddef>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/package_step.h"
#include "app/deploy/permission_retries.h"
#include "model/cancel_check.h"

namespace wrenfold {

inline constexpr std::string_view kUnexpectedErrorRetriedTogether =
    "Retried without the components the target gave a specific reason for, after Salesforce "
    "unexpected error.";
inline constexpr std::string_view kUnexpectedErrorRetriedAlone =
    "Retried alone, after Salesforce unexpected error.";
inline constexpr std::string_view kRetryAloneHint =
    "Turn on Retry rows alone after a Salesforce unexpected error in the Tarnwick settings and "
    "compare again to send such a row on its own.";

// Sends every package row whose outcome failed and whose message in `messages` (as the outcomes
// stood before the retry passes) holds the generic text, in one package; applies the new
// outcomes when that package deployed, and the cancel's when it cut the package off once `sf`
// had it (the outcome may then still complete). Returns the number of rows sent (0 when it did
// not run or the cancel came first).
std::size_t retry_without_failed_components(const App& app, const ComparisonSession& comparison,
                                            const PreparedPackage& package,
                                            PackageStepOutcome& outcome, DeployMode mode,
                                            const FailureMessages& messages,
                                            const CancelCheck& cancel);

// Only after the first pass sent at least two rows: each row still failing with the generic text
// is sent on its own (the cancel check asked before each) when the comparison's setting is on;
// otherwise it gets the hint.
void retry_rows_alone(const App& app, const ComparisonSession& comparison,
                      const PreparedPackage& package, PackageStepOutcome& outcome, DeployMode mode,
                      std::size_t sent_together, const CancelCheck& cancel);

} // namespace wrenfold
