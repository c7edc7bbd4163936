// After the package deploy, a context definition that failed because an object or field it maps
// did not deploy, or that the target refused naming one, is sent again without those references,
// at most three times, and its result row tells what was left out. The deploy operation runs it
// after the permission set group retry.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/deploy_messages.h"
#include "metadata/merging/context_definition_filter.h"
#include "model/cancel_check.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

inline constexpr std::string_view kContextRetryLabel =
    "Retry of this Context Definition without the references that did not deploy in this run or "
    "that the target named";
inline constexpr std::string_view kContextRetryUnreached = "could not reach the target";
inline constexpr std::string_view kContextRetryRejected = "was rejected";
inline constexpr std::size_t kContextRetryPasses = 3;

// Only in BEST_EFFORT between two orgs after a package deploy that reported per-component
// results. The target's references are the objects and fields asked about (`queried`) and those
// it has (`available`), as the context definition step recorded them with the documents' texts
// before filtering (`base_texts`); `first_messages` are the result messages before the
// preparation notes (`notes`) were joined to them. Never fails; the result rows change in place.
// A retry the cancel cut off once `sf` had it ends the passes: a row that had deployed keeps its
// outcome with the retry's note and `kRetryCancelledNote`, any other becomes FAILED with
// `kPackageCancelledText`, and the outcome may still complete; one the cancel kept from `sf`
// changes nothing.
void retry_context_definitions(const App& app, const ComparisonSession& comparison,
                               const std::vector<ComparisonRow>& rows, DeployOutcome& outcome,
                               DeployMode mode, const merging::ContextReferenceSet& queried,
                               const merging::ContextReferenceSet& available,
                               const std::map<ComponentKey, std::string>& base_texts,
                               const std::map<ComponentKey, std::string>& first_messages,
                               const NotesByKey& notes, const CancelCheck& cancel);

// Whether `text` holds `name` as a whole token: neither neighbour a letter, a digit (Unicode
// included) or "_". With `no_dotted_suffix` an occurrence followed by "." and a letter or "_"
// does not count; with `no_dotted_prefix` one preceded by "." after a letter or "_" does not.
bool mentions_name(std::string_view text, std::string_view name, bool no_dotted_suffix,
                   bool no_dotted_prefix);

// Appends "{label} {verb}: {detail}" to the row's message.
void append_context_retry_note(ComponentOutcomeRow& row, std::string_view verb,
                               std::string_view detail);

} // namespace wrenfold
