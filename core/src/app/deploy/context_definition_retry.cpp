/*
 * After a deploy between two orgs that keeps partial success, this sends context definitions again
 * without the object and field references that did not deploy or that the target named. Each pass
 * adds to a per-key leave-out set the references whose creation did not succeed in this run. For a
 * key with a failed row, it also adds those that the key's latest message names as whole tokens.
 * It then rebuilds each grown definition from its base text and sends them all as one package. The
 * answers replace or annotate each key's first result row and feed the next pass. Passes stop when
 * nothing grows, when the retry fails, is not sent or is cut off, or after kContextRetryPasses.
 */
#include "app/deploy/context_definition_retry.h"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "app/deploy/context_definition_step.h"
#include "app/deploy/deploy_selectors.h"
#include "app/deploy/deploy_services.h"
#include "app/deploy/permission_retries.h"
#include "app/deploy/version_targets.h"
#include "deployment/mode_rules.h"
#include "domain/component_key_hash.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

using merging::ContextReferenceSet;

// Used as the retry note when filtering yields no summary, as when every reference to leave out
// was already missing from the base text, so the row still tells that a retry happened.
constexpr std::string_view kNothingNewLeftOut =
    "Every reference that did not deploy in this run or that the target named was already absent "
    "from this document.";

bool is_ascii_letter_code_point(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ASCII letters, digits and "_" are part of a token, and so is any Unicode letter or number
// category beyond ASCII. ASCII punctuation such as "." or "'" is not, which lets quoted or dotted
// names match.
bool is_word_character(char32_t c) {
    if (c == '_' || is_ascii_letter_code_point(c) || (c >= '0' && c <= '9')) {
        return true;
    }
    // Below 0x80 only the cases above count, so ASCII never reaches the category lookup.
    if (c < 0x80) {
        return false;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

// The character that ends just before `end`; none at the text's start or for ill-formed bytes.
std::optional<char32_t> char_before(std::string_view text, std::size_t end) {
    if (end == 0) {
        return std::nullopt;
    }
    // Walks back over UTF-8 continuation bytes (10xxxxxx), at most to end - 4, where a four-byte
    // sequence starts.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    const DecodedChar decoded = decode_utf8_at(text, start);
    // The decoded character must end exactly at `end`. A stray continuation byte or a sequence
    // overrunning the gap yields none, and callers then see no neighbour, which counts as a token
    // boundary.
    if (!decoded.valid || start + decoded.length != end) {
        return std::nullopt;
    }
    return decoded.code_point;
}

std::optional<char32_t> char_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return std::nullopt;
    }
    const DecodedChar decoded = decode_utf8_at(text, pos);
    return decoded.valid ? std::optional<char32_t>(decoded.code_point) : std::nullopt;
}

// The letter categories Lu, Ll, Lt, Lm and Lo are consecutive in utf8proc's category enum, so one
// range test covers them.
bool is_letter(char32_t c) {
    if (c < 0x80) {
        return is_ascii_letter_code_point(c);
    }
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

// None, at a text edge or on an ill-formed byte, is not a letter.
bool is_letter_or_underscore(std::optional<char32_t> c) {
    return c && (*c == '_' || is_letter(*c));
}

// Names with one of these suffixes are matched even without their object prefix. For example
// "Region__c" can match alone, while a standard name like "Industry" never does.
bool has_custom_suffix(std::string_view name) {
    if (name.size() < 3) {
        return false;
    }
    for (const std::string_view suffix : {"__c", "__mdt", "__e", "__x", "__b"}) {
        if (name.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

// Fields plus objects; comparing this before and after a pass shows whether the pass left out
// anything new.
std::size_t reference_count(const ContextReferenceSet& set) {
    return set.fields.size() + set.objects.size();
}

// The first result row of each key.
using FirstRows = std::unordered_map<ComponentKey, ComponentOutcomeRow*, ComponentKeyHash>;

// Each key maps to its first row only, because try_emplace keeps the earliest. The pointers point
// into `rows`, so the vector must not grow or shrink while the index is in use.
FirstRows index_first_rows(std::vector<ComponentOutcomeRow>& rows) {
    FirstRows index;
    index.reserve(rows.size());
    for (ComponentOutcomeRow& row : rows) {
        index.try_emplace(outcome_key(row), &row);
    }
    return index;
}

// The keys of which some result row failed (not only the first).
std::unordered_set<ComponentKey, ComponentKeyHash>
failed_keys(const std::vector<ComponentOutcomeRow>& rows) {
    std::unordered_set<ComponentKey, ComponentKeyHash> failed;
    for (const ComponentOutcomeRow& row : rows) {
        if (row.status == OutcomeStatus::Failed) {
            failed.insert(outcome_key(row));
        }
    }
    return failed;
}

// A field is named either as "Object.Field" or, if custom-suffixed, alone but not after "X.", so
// "Contact.Region__c" does not name Account's Region__c. An object counts only if custom-suffixed
// and not joined by a dot to a name on either side, so "Invoice__c.Total__c" names the field, not
// the object.
void add_named_references(const ContextReferenceSet& document, std::string_view text,
                          ContextReferenceSet& left_out) {
    for (const auto& [object, field] : document.fields) {
        const bool named = mentions_name(text, fmt::format("{}.{}", object, field), false, false) ||
                           (has_custom_suffix(field) && mentions_name(text, field, false, true));
        if (named) {
            left_out.fields.emplace(object, field);
        }
    }
    for (const std::string& object : document.objects) {
        if (has_custom_suffix(object) && mentions_name(text, object, true, true)) {
            left_out.objects.insert(object);
        }
    }
}

} // namespace

bool mentions_name(std::string_view text, std::string_view name, bool no_dotted_suffix,
                   bool no_dotted_prefix) {
    if (name.empty()) {
        return false;
    }
    // Every occurrence is tried, overlapping ones included, so an embedded one as in "MyRegion__c"
    // does not hide a later standalone "Region__c".
    for (std::size_t at = text.find(name); at != std::string_view::npos;
         at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        const auto before = char_before(text, at);
        const auto after = char_at(text, end);
        // A word character on either side makes the hit part of a longer token, as in "Region__cX"
        // or "_Region__c".
        if ((before && is_word_character(*before)) || (after && is_word_character(*after))) {
            continue;
        }
        // "Invoice__c.Total__c" is rejected here, while "Invoice__c.9" and "Invoice__c. Next"
        // still count.
        if (no_dotted_suffix && after == U'.' && is_letter_or_underscore(char_at(text, end + 1))) {
            continue;
        }
        // `before` is '.', so at >= 1 and at - 1 is in range. "Order.Invoice__c" is rejected,
        // while "1.Invoice__c" and " .Invoice__c" are not.
        if (no_dotted_prefix && before == U'.' &&
            is_letter_or_underscore(char_before(text, at - 1))) {
            continue;
        }
        return true;
    }
    return false;
}

void append_context_retry_note(ComponentOutcomeRow& row, std::string_view verb,
                               std::string_view detail) {
    append_to_message(row.message, fmt::format("{} {}: {}", kContextRetryLabel, verb, detail));
}

void retry_context_definitions(const App& app, const ComparisonSession& comparison,
                               const std::vector<ComparisonRow>& rows, DeployOutcome& outcome,
                               DeployMode mode, const merging::ContextReferenceSet& queried,
                               const merging::ContextReferenceSet& available,
                               const std::map<ComponentKey, std::string>& base_texts,
                               const std::map<ComponentKey, std::string>& first_messages,
                               const NotesByKey& notes, const CancelCheck& cancel) {
    const auto type = metadata_type_from_id("ContextDefinition");
    // Nothing happens unless the mode keeps partial success, both sides are orgs, the package
    // deployed and the type is known.
    if (!keeps_partial_success(mode) || !comparison.source.is_org() ||
        !comparison.target.is_org() || !outcome.package_deployed || !type) {
        return;
    }
    // Only unedited definitions take part. Each pass reparses these texts and overwrites them with
    // what it sends, so names are checked against the text last sent.
    std::map<ComponentKey, std::string> current_texts = unedited_documents_of_type(rows, *type);
    if (current_texts.empty()) {
        return;
    }
    // The references that did not arrive: fields and objects this deploy was to create.
    const ContextReferenceSet failed_new{unsucceeded_field_additions(outcome.rows),
                                         unsucceeded_object_additions(outcome.rows)};
    // Latest message per key: at first the messages from before the notes were joined, later each
    // retry's sanitized answer.
    std::map<ComponentKey, std::string> messages = first_messages;
    // Kept across passes, so each retry leaves out everything found so far.
    std::map<ComponentKey, ContextReferenceSet> left_out;

    for (std::size_t pass = 0; pass < kContextRetryPasses; ++pass) {
        // Recomputed each pass, because the previous pass may have changed a row's status.
        const auto failed = failed_keys(outcome.rows);
        NotesByKey retry_notes;
        std::vector<ComparisonRow> retry_rows;
        for (const ComparisonRow& row : rows) {
            if (!is_row_to_prepare(row, *type)) {
                continue;
            }
            const ComponentKey key = row.key();
            const auto current = current_texts.find(key);
            if (current == current_texts.end()) {
                continue;
            }
            auto document = merging::parse_context_definition_references(current->second);
            if (!document) {
                continue;
            }
            ContextReferenceSet& leave_out = left_out[key];
            // A definition is retried only if this pass grows its set; a reference that was
            // already left out does not trigger another send.
            const std::size_t before = reference_count(leave_out);
            for (const auto& [object, field] : document->fields) {
                if (merging::reference_set_contains_field(failed_new, object, field)) {
                    leave_out.fields.emplace(object, field);
                }
            }
            for (const std::string& object : document->objects) {
                if (merging::reference_set_contains_object(failed_new, object)) {
                    leave_out.objects.insert(object);
                }
            }
            // The message is searched only when some result row of the key failed, so a succeeded
            // definition's message never adds names.
            if (const auto message = messages.find(key);
                message != messages.end() && failed.contains(key)) {
                add_named_references(*document, message->second, leave_out);
            }
            const auto base = base_texts.find(key);
            if (reference_count(leave_out) == before || base == base_texts.end()) {
                continue;
            }
            // The text is rebuilt from the base text, not the current one, so references the first
            // filter cut using `queried` and `available` stay cut and the summary counts them too.
            auto rebuilt =
                merging::filter_context_definition(base->second, queried, available, leave_out);
            if (!rebuilt) {
                continue;
            }
            auto summary = merging::format_context_filter_summary(*rebuilt);
            retry_notes.insert_or_assign(key, summary ? std::move(*summary)
                                                      : std::string(kNothingNewLeftOut));
            // The next pass parses this text and tests names against it.
            current->second = rebuilt->text;
            // The row is cloned so that the caller's rows keep their original text.
            ComparisonRow retry = clone_deploy_row(row);
            retry.component.modify(
                [&](ComponentDocument& doc) { doc.text = std::move(rebuilt->text); });
            retry_rows.push_back(std::move(retry));
        }
        // No definition grew its leave-out set, so a further pass would only resend the same
        // texts.
        if (retry_rows.empty()) {
            return;
        }
        const RetryPackageAnswer report =
            deploy_retry_package(app, comparison, std::move(retry_rows), cancel);
        // The index is built after the deploy returns. outcome.rows is not resized below, so the
        // pointers stay valid for this pass.
        FirstRows first_rows = index_first_rows(outcome.rows);
        // Nothing reached the target, so the rows keep their outcomes without any note.
        if (report.fate == RetryPackageAnswer::Fate::NotSent) {
            return;
        }
        // The package failed as a whole. Only rows that had succeeded are told, and failed rows
        // keep their first message.
        if (report.fate == RetryPackageAnswer::Fate::Failed) {
            for (const ComponentKey& key : report.retried) {
                const auto found = first_rows.find(key);
                if (found != first_rows.end() &&
                    found->second->status == OutcomeStatus::Succeeded) {
                    append_context_retry_note(*found->second, kContextRetryUnreached,
                                              report.failure);
                }
            }
            return;
        }
        // The answers of a cut-off retry are still applied below, and then the passes end.
        const bool cut_off = report.fate == RetryPackageAnswer::Fate::CutOff;
        for (const ComponentKey& key : report.retried) {
            const auto answer = report.outcomes.find(key);
            if (answer == report.outcomes.end()) {
                continue;
            }
            // The message is sanitized before it is stored, so the next pass searches the same
            // text the row reports.
            std::string message = app.sanitize_text(answer->second.message);
            messages.insert_or_assign(key, message);
            const auto found = first_rows.find(key);
            if (found == first_rows.end()) {
                continue;
            }
            ComponentOutcomeRow& result = *found->second;
            const std::string& note = retry_notes.at(key);
            if (result.status == OutcomeStatus::Succeeded && cut_off) {
                // What deployed stands; the retry the org may still take would change it.
                append_to_message(result.message, fmt::format("{}: {}", kContextRetryLabel, note));
                append_to_message(result.message, kRetryCancelledNote);
                continue;
            }
            // A definition that had deployed keeps its success when the retry fails; the summary
            // note and the rejection are appended instead.
            if (result.status == OutcomeStatus::Succeeded &&
                answer->second.status != OutcomeStatus::Succeeded) {
                append_to_message(result.message, note);
                append_context_retry_note(result, kContextRetryRejected, message);
                continue;
            }
            // Otherwise the answer replaces the row. For example, a failed row becomes Succeeded
            // with the message "label: summary", then the preparation note, then the answer.
            result.operation = answer->second.operation;
            result.status = answer->second.status;
            const auto context_note = notes.find(key);
            std::string body = context_note == notes.end()
                                   ? message
                                   : prefix_message(context_note->second, message);
            result.message = prefix_message(fmt::format("{}: {}", kContextRetryLabel, note), body);
        }
        // A cut-off retry may still be applied, so no further pass is sent.
        if (cut_off) {
            outcome.may_still_complete = true;
            return;
        }
    }
}

} // namespace wrenfold
