// The result rows of a deploy and the routines every deploy phase shares to compose their texts
// and to build, narrow, annotate and clean row lists, so that a note one phase adds reads as the
// continuation of the message another phase wrote. The deploy phases, the comparison rows and
// the permission filters use them.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app_ports.h"
#include "domain/component_key_hash.h"
#include "domain/name_list_text.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/permissions/user_permission_filter.h"
#include "metadata_types/metadata_type.h"
#include "model/comparison_row.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// The outcome of the metadata package step, which the later deploy phases change in place: the
// deploy's own outcome from the package on.
using PackageStepOutcome = DeployOutcome;

// The row of a constraint model a cancel stopped before any request of its transfer went out.
inline constexpr std::string_view kModelNothingSentText =
    "The transfer was cancelled before anything was sent for this model.";

// The keys of the rows one phase failed, in key order.
using FailedKeySet = std::set<ComponentKey>;
// One note per key, appended to that key's final message before the retry of its type.
using NotesByKey = std::map<ComponentKey, std::string>;

// The row a component that travelled on behalf of another one (its carrier) hands to the
// component it carries.
struct PendingRow {
    ComponentKey key;
    std::string message;
    OutcomeOperation change = OutcomeOperation::Add;

    friend bool operator==(const PendingRow&, const PendingRow&) = default;
};
// Carrier key to the pending row of the component it carries.
using CarrierMap = std::map<ComponentKey, PendingRow>;

ComponentKey outcome_key(const ComponentOutcomeRow& row);
// The first outcome of each key among `rows`, by key; later outcomes of a key are passed over.
std::unordered_map<ComponentKey, const ComponentOutcomeRow*, ComponentKeyHash>
first_outcomes_by_key(const std::vector<ComponentOutcomeRow>& rows);
std::unordered_map<ComponentKey, ComponentOutcomeRow*, ComponentKeyHash>
first_outcomes_by_key(std::vector<ComponentOutcomeRow>& rows);
// Same type (index included) and byte-equal name, without copying the name.
bool outcome_has_key(const ComponentOutcomeRow& row, const ComponentKey& key);
ComponentOutcomeRow make_outcome(const ComponentKey& key, std::string message, RowChange change,
                                 OutcomeStatus status);

// A copy of `message` when `label` is blank; else the label without its trailing white space,
// one space and the message untrimmed. White space is Unicode's White_Space set.
std::string prefix_message(std::string_view label, std::string_view message);

// The same text as `prefix_message(message, addition)`, put in place of `message`.
void append_to_message(std::string& message, std::string_view addition);

// The first text without its trailing white space, a full stop unless it then ends with ".", "!"
// or "?", one space and the second; the second alone when the first is blank.
std::string join_sentences(std::string_view first, std::string_view second);

// The Metadata API type name a permission document's reference kind names ("CustomField",
// "CustomTab", ...).
std::string_view reference_kind_type_name(PermissionReferenceKind kind);

// "Kept {} of {} component references; left out (not among the components the target org
// lists): {}." with the removed references as "{type} {name}", and the count of the blocks that
// went out with a layout assignment only; none when nothing was removed.
std::optional<std::string> reference_filter_note(const ProfileReferenceFilterResult& result);

// "Kept {} of {} user permissions; left out (not among the user permissions the target org
// reports): {}."; none when nothing was removed.
std::optional<std::string> user_permission_filter_note(const UserPermissionFilterResult& result);

// An independent copy of every member, documents and verdict included.
ComparisonRow clone_deploy_row(const ComparisonRow& row);

// Removes every row whose key is in `keys`, keeping the order of the others.
void remove_rows_in_key_set(std::vector<ComparisonRow>& rows, const FailedKeySet& keys);

// One FAILED result with `message` for each row whose key is in `keys`, in row order; then the
// rows leave the list.
void fail_rows_in_key_set(std::vector<ComponentOutcomeRow>& results,
                          std::vector<ComparisonRow>& rows, const FailedKeySet& keys,
                          std::string message);

// Every result row whose key has a note gets it appended (`append_to_message`); then the extra
// rows are appended as they are. Only the result rows change.
void merge_phase_notes(DeployOutcome& outcome, const NotesByKey& notes,
                       std::vector<ComponentOutcomeRow> extra_rows);

// Every result row of a carrier becomes the row of the component it carries: that key and
// change, the carrier's status, and the pending message followed by "Definition {} deployed."
// when the carrier succeeded, by the carrier's own message otherwise. Then the extra rows.
void fold_carrier_rows(DeployOutcome& outcome, const CarrierMap& carriers,
                       std::vector<ComponentOutcomeRow> extra_rows);

// Every message through the sanitiser and cut after 65,536 characters, in place.
void sanitize_result_messages(const TextSanitizerPort& sanitizer,
                              std::vector<ComponentOutcomeRow>& rows);
void sanitize_permission_result_messages(const TextSanitizerPort& sanitizer,
                                         std::vector<PermissionOutcomeRow>& results);

} // namespace wrenfold
