/*
 * Composes and cleans the messages of deploy result rows so that text written by one phase and a
 * note added by another join with exactly one space. Trailing white space is found by decoding
 * characters from the end, so multi-byte spaces count and broken bytes stop the trim. The row
 * helpers index outcome rows by key, turn failed comparison rows into failed results and then drop
 * them, and attach per-key notes. They can also replace a carrier's row with the row of the
 * component it carried. The finished messages then go through a sanitiser.
 */
#include "app/deploy/deploy_messages.h"

#include <algorithm>

#include <fmt/format.h>

#include "abort.h"
#include "app/quick_deploy_results.h"
#include "deployment/single_package_outcomes.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// The text without its trailing White_Space characters; ill-formed bytes are never white space.
std::string_view trim_trailing_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::optional<DecodedChar> last = last_char(text);
        if (!last || !last->valid || !is_unicode_white_space(last->code_point)) {
            break;
        }
        text.remove_suffix(last->length);
    }
    return text;
}

} // namespace

ComponentKey outcome_key(const ComponentOutcomeRow& row) {
    return ComponentKey{row.metadata_type, row.name};
}

// The pointers point into `rows`, so the index is only usable while that vector is neither resized
// nor destroyed.
std::unordered_map<ComponentKey, const ComponentOutcomeRow*, ComponentKeyHash>
first_outcomes_by_key(const std::vector<ComponentOutcomeRow>& rows) {
    std::unordered_map<ComponentKey, const ComponentOutcomeRow*, ComponentKeyHash> index;
    index.reserve(rows.size());
    for (const ComponentOutcomeRow& row : rows) {
        // try_emplace leaves an existing entry alone, so for two rows keyed ApexClass "A" the
        // index keeps the first one.
        index.try_emplace(outcome_key(row), &row);
    }
    return index;
}

// The mutable twin, for callers that edit the indexed rows in place through the pointers.
std::unordered_map<ComponentKey, ComponentOutcomeRow*, ComponentKeyHash>
first_outcomes_by_key(std::vector<ComponentOutcomeRow>& rows) {
    std::unordered_map<ComponentKey, ComponentOutcomeRow*, ComponentKeyHash> index;
    index.reserve(rows.size());
    for (ComponentOutcomeRow& row : rows) {
        index.try_emplace(outcome_key(row), &row);
    }
    return index;
}

bool outcome_has_key(const ComponentOutcomeRow& row, const ComponentKey& key) {
    return row.metadata_type == key.metadata_type && row.name == key.name;
}

ComponentOutcomeRow make_outcome(const ComponentKey& key, std::string message, RowChange change,
                                 OutcomeStatus status) {
    // The key's name comes first to match the row's member order, and the comparison row's change
    // is translated into the outcome operation.
    return ComponentOutcomeRow{key.name, key.metadata_type, std::move(message),
                               outcome_operation_of(change), status};
}

std::string prefix_message(std::string_view label, std::string_view message) {
    // A blank label returns the message as given, leading white space included: " \t\n" and
    // "message" give "message".
    if (is_blank(label)) {
        return std::string(message);
    }
    const std::string_view kept = trim_trailing_white_space(label);
    std::string out;
    out.reserve(kept.size() + 1 + message.size());
    out.append(kept);
    // The space is added even when the message is empty, so "Label" and "" give "Label ".
    out += ' ';
    out.append(message);
    return out;
}

void append_to_message(std::string& message, std::string_view addition) {
    // A blank message is replaced outright, so no stray leading space appears.
    if (is_blank(message)) {
        message.assign(addition);
        return;
    }
    // Trimming only drops a suffix, so shrinking to the trimmed length keeps the same prefix:
    // "Deployed.  " becomes "Deployed." before " Note." is added.
    message.resize(trim_trailing_white_space(message).size());
    message += ' ';
    message.append(addition);
}

std::string join_sentences(std::string_view first, std::string_view second) {
    const std::string_view kept = trim_trailing_white_space(first);
    if (kept.empty()) {
        // Only white space was left: the first text is blank.
        return std::string(second);
    }
    std::string out;
    out.reserve(kept.size() + 2 + second.size());
    out.append(kept);
    // Only the last byte is tested. "Deployed:" or a broken trailing byte such as 0xC3 therefore
    // still gets a full stop, as in "Deployed:. ".
    const char last = kept.back();
    if (last != '.' && last != '!' && last != '?') {
        out += '.';
    }
    // The space is written even when the second text is empty.
    out += ' ';
    out.append(second);
    return out;
}

std::string_view reference_kind_type_name(PermissionReferenceKind kind) {
    switch (kind) {
    case PermissionReferenceKind::Field:
        return "CustomField";
    case PermissionReferenceKind::Object:
        return "CustomObject";
    case PermissionReferenceKind::ApexClass:
        return "ApexClass";
    case PermissionReferenceKind::ApexPage:
        return "ApexPage";
    case PermissionReferenceKind::Tab:
        return "CustomTab";
    case PermissionReferenceKind::RecordType:
        return "RecordType";
    case PermissionReferenceKind::Layout:
        return "Layout";
    case PermissionReferenceKind::Application:
        return "CustomApplication";
    case PermissionReferenceKind::CustomPermission:
        return "CustomPermission";
    case PermissionReferenceKind::Flow:
        return "Flow";
    case PermissionReferenceKind::CustomMetadataType:
        return "CustomMetadataType";
    case PermissionReferenceKind::CustomSetting:
        return "CustomSetting";
    }
    // Reached only by a value outside the listed enumerators, since every listed one returns.
    abort_invariant("unknown permission reference kind");
}

std::optional<std::string> reference_filter_note(const ProfileReferenceFilterResult& result) {
    if (result.removed.empty()) {
        return std::nullopt;
    }
    // A std::set orders the labels by byte and keeps a repeated label once.
    std::set<std::string> labels;
    for (const PermissionReference& reference : result.removed) {
        labels.insert(
            fmt::format("{} {}", reference_kind_type_name(reference.kind), reference.name));
    }
    std::string note =
        fmt::format("Kept {} of {} component references; left out (not among the "
                    "components the target org lists): {}.",
                    result.kept_references, result.total_references, join_names_with_more(labels));
    // Clamped at zero when the kept count exceeds the total: kept 12 of 10 gives 0 here, so no
    // extra sentence follows.
    const std::size_t removed = result.total_references > result.kept_references
                                    ? result.total_references - result.kept_references
                                    : 0;
    // Blocks that went out with a layout assignment although no cut reference named them.
    if (removed > result.removed.size()) {
        note += fmt::format(" {} more removed with their layout assignment.",
                            removed - result.removed.size());
    }
    return note;
}

std::optional<std::string> user_permission_filter_note(const UserPermissionFilterResult& result) {
    if (result.removed.empty()) {
        return std::nullopt;
    }
    // Total 5 with 2 removed gives 3; total 1 with 2 removed clamps to 0 instead of wrapping
    // around.
    const std::size_t kept =
        result.total_names > result.removed.size() ? result.total_names - result.removed.size() : 0;
    return fmt::format("Kept {} of {} user permissions; left out (not among the user permissions "
                       "the target org reports): {}.",
                       kept, result.total_names, join_names_with_more(result.removed));
}

ComparisonRow clone_deploy_row(const ComparisonRow& row) {
    // Copies share the immutable source document; a phase that changes a copy's document
    // replaces the shared one (`RowDocument::modify`), so the copy stays independent.
    return row;
}

void remove_rows_in_key_set(std::vector<ComparisonRow>& rows, const FailedKeySet& keys) {
    // An empty set skips the pass over the rows.
    if (keys.empty()) {
        return;
    }
    // std::erase_if on a vector keeps the surviving rows in their original order.
    std::erase_if(rows, [&](const ComparisonRow& row) { return keys.contains(row.key()); });
}

void fail_rows_in_key_set(std::vector<ComponentOutcomeRow>& results,
                          std::vector<ComparisonRow>& rows, const FailedKeySet& keys,
                          std::string message) {
    // Results are written before the removal below, while the rows still exist. They follow row
    // order, not key order, and keys that no row has yield nothing.
    for (const ComparisonRow& row : rows) {
        if (keys.contains(row.key())) {
            results.push_back(make_outcome(row.key(), message, row.change, OutcomeStatus::Failed));
        }
    }
    remove_rows_in_key_set(rows, keys);
}

void merge_phase_notes(DeployOutcome& outcome, const NotesByKey& notes,
                       std::vector<ComponentOutcomeRow> extra_rows) {
    // A note goes to every row with its key, not just the first. Notes whose key no row has are
    // dropped.
    if (!notes.empty()) {
        for (ComponentOutcomeRow& row : outcome.rows) {
            if (const auto note = notes.find(outcome_key(row)); note != notes.end()) {
                append_to_message(row.message, note->second);
            }
        }
    }
    // Extra rows join after the notes are applied, so a note never reaches them even when their
    // key matches.
    outcome.rows.insert(outcome.rows.end(), std::make_move_iterator(extra_rows.begin()),
                        std::make_move_iterator(extra_rows.end()));
}

void fold_carrier_rows(DeployOutcome& outcome, const CarrierMap& carriers,
                       std::vector<ComponentOutcomeRow> extra_rows) {
    std::vector<ComponentOutcomeRow> folded;
    folded.reserve(outcome.rows.size() + extra_rows.size());
    // Rows without a carrier entry move across unchanged and in their original place.
    for (ComponentOutcomeRow& row : outcome.rows) {
        const auto carrier = carriers.find(outcome_key(row));
        if (carrier == carriers.end()) {
            folded.push_back(std::move(row));
            continue;
        }
        const PendingRow& pending = carrier->second;
        // The pending text is copied because the map is const and its entry could serve more than
        // one row.
        std::string message = pending.message;
        // An empty pending message leaves only the appended text, so a failed carrier with ""
        // pending shows just its own message.
        append_to_message(message, row.status == OutcomeStatus::Succeeded
                                       ? fmt::format("Definition {} deployed.", row.name)
                                       : row.message);
        // The carried component's key and change replace the carrier's; only the status comes from
        // the carrier.
        folded.push_back(ComponentOutcomeRow{pending.key.name, pending.key.metadata_type,
                                             std::move(message), pending.change, row.status});
    }
    folded.insert(folded.end(), std::make_move_iterator(extra_rows.begin()),
                  std::make_move_iterator(extra_rows.end()));
    outcome.rows = std::move(folded);
}

void sanitize_result_messages(const TextSanitizerPort& sanitizer,
                              std::vector<ComponentOutcomeRow>& rows) {
    for (ComponentOutcomeRow& row : rows) {
        // Each message is replaced by sanitize_text_with's result. The name, type, operation and
        // status stay as they are.
        row.message = sanitize_text_with(sanitizer, row.message);
    }
}

void sanitize_permission_result_messages(const TextSanitizerPort& sanitizer,
                                         std::vector<PermissionOutcomeRow>& results) {
    for (PermissionOutcomeRow& result : results) {
        // Only the message changes; fields such as container_api_name stay untouched.
        result.message = sanitize_text_with(sanitizer, result.message);
    }
}

} // namespace wrenfold
