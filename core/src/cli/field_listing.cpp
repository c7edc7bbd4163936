/*
 * Lists the fields an org holds on a set of objects by running `sf data query` against
 * FieldDefinition through a CliGateway. Both public listings hand a ListingKind and a row callback
 * to run_batches. run_batches drops names that are not identifiers, queues the rest in batches,
 * and sends each batch through run_field_query, which is run_once plus at most one retry. Each
 * answer must pass read_field_query_records, and a batch whose answer reaches the row limit is
 * split into halves that go to the back of the queue. CLI text reaches error messages only through
 * summarize_cli_failure_text, and cancellation is checked before each batch and before a retry.
 */
#include "cli/field_listing.h"

#include <deque>
#include <optional>

#include <fmt/format.h>
#include <utf8proc.h>

#include "domain/name_checks.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// Cap handed to first_characters for every summary, so one long CLI output cannot swell an error
// message.
constexpr std::size_t kSummaryLimit = 2000;

// One listing's settings: the SELECT prefix that the IN list is appended to, the message for a
// blank alias, the subject named in the overflow message, and whether names go in batches of
// kFieldListingBatchSize or all in one batch.
struct ListingKind {
    std::string_view select;
    std::string_view blank_alias;
    std::string_view overflow_subject;
    // When false, batch_size becomes names.size(), so all names go in one query, which is split
    // only if its answer overflows.
    bool batch_in_tens;
};

// Selects only object and field names, in batches of ten.
constexpr ListingKind kObjectFields{
    "SELECT EntityDefinition.QualifiedApiName, QualifiedApiName FROM FieldDefinition WHERE "
    "EntityDefinitionId IN ",
    "The org username is empty, so its object fields cannot be listed.", "object-field listing",
    true};
// Adds DataType so the key listing's callback can look for "(External ID)"; every name goes into a
// single first batch.
constexpr ListingKind kExternalKeys{
    "SELECT EntityDefinition.QualifiedApiName, QualifiedApiName, DataType FROM FieldDefinition "
    "WHERE EntityDefinitionId IN ",
    "The org username is empty, so its external key fields cannot be listed.",
    "external key listing", false};

// Marks failures where a second attempt may help: unreadable JSON, or a JSON answer with a bad
// status, a nonzero exit or a timeout. Cancellation and process failures are not retried.
struct QueryFailure {
    FieldListingError error;
    bool retryable = false;
};

FieldListingError failed(std::string message) {
    return FieldListingError{FieldListingError::Kind::Failed, std::move(message)};
}

// Prefers the stderr summary and falls back to stdout only when stderr holds nothing but white
// space or nothing at all; nullopt tells with_summary to keep the bare sentence.
std::optional<std::string> output_summary(std::string_view stderr_text,
                                          std::string_view stdout_text) {
    if (auto summary = summarize_cli_failure_text(stderr_text); !summary.empty()) {
        return summary;
    }
    if (auto summary = summarize_cli_failure_text(stdout_text); !summary.empty()) {
        return summary;
    }
    return std::nullopt;
}

// For example, the sentence "The object-field query failed." with the summary "bad org" gives "The
// object-field query failed. bad org".
std::string with_summary(std::string_view sentence, const std::optional<std::string>& summary) {
    return summary ? fmt::format("{} {}", sentence, *summary) : std::string(sentence);
}

// Produces, for example, kind.select + "('A', 'B') LIMIT 2000"; the names keep the order they have
// in the batch.
std::string build_query(const ListingKind& kind, const std::vector<std::string>& names) {
    std::string query(kind.select);
    query += '(';
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) {
            query += ", ";
        }
        // Names passed the identifier test: they cannot hold a quote.
        query += '\'';
        query += names[index];
        query += '\'';
    }
    // The LIMIT equals kFieldListingRowLimit, so an answer holding exactly that many rows may have
    // been cut, which is why run_batches treats that count as overflow.
    query += fmt::format(") LIMIT {}", kFieldListingRowLimit);
    return query;
}

// Runs the command once and sorts the outcome into success, a final failure or a retryable
// failure.
std::expected<CliOutput, QueryFailure> run_once(const CliGateway& gateway,
                                                const std::vector<std::string>& arguments,
                                                std::chrono::nanoseconds timeout,
                                                const CancelCheck& cancel) {
    auto output = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel);
    if (!output) {
        const CliError& error = output.error();
        switch (error.kind()) {
        case CliError::Kind::Cancelled:
            return std::unexpected(QueryFailure{{FieldListingError::Kind::Cancelled, {}}, false});
        // A process failure is final; its message falls back to "unknown error" when the summary
        // of its text is empty.
        case CliError::Kind::ProcessFailed: {
            auto summary = summarize_cli_failure_text(error.get<CliProcessFailed>()->message);
            return std::unexpected(
                QueryFailure{failed(fmt::format("Could not query the org's object fields. {}",
                                                summary.empty() ? "unknown error" : summary)),
                             false});
        }
        // Output with no JSON is retryable; both streams are offered for the summary.
        case CliError::Kind::NoJson: {
            const auto* no_json = error.get<CliNoJson>();
            return std::unexpected(
                QueryFailure{failed(with_summary(
                                 "Salesforce CLI returned an invalid object-field query response.",
                                 output_summary(no_json->stderr_text, no_json->stdout_text))),
                             true});
        }
        case CliError::Kind::MalformedJson: {
            const auto* malformed = error.get<CliMalformedJson>();
            return std::unexpected(
                QueryFailure{failed(with_summary(
                                 "Salesforce CLI returned an invalid object-field query response.",
                                 output_summary(malformed->stderr_text, malformed->stdout_text))),
                             true});
        }
        }
    }
    // JSON counts as success only when status reads as the integer 0, the exit code is 0 and the
    // run did not time out. A missing or non-integer status also fails, as a retryable failure.
    const Json* status = find_member(output->envelope, "status");
    if (status == nullptr || json_int64(*status) != 0 || output->exit_code != 0 ||
        output->timed_out) {
        return std::unexpected(QueryFailure{
            failed(with_summary("The object-field query failed.",
                                output_summary(output->stderr_text, output->stdout_text))),
            true});
    }
    // The envelope is not yet checked for completeness: run_batches does that, and read failures
    // are not retried.
    return std::move(*output);
}

// One query with its single retry; the second attempt's outcome is final.
std::expected<CliOutput, FieldListingError>
run_field_query(const CliGateway& gateway, std::chrono::nanoseconds timeout, std::string_view alias,
                const std::string& query, const CancelCheck& cancel) {
    // The same argv is used for both attempts, so the retry repeats the exact query.
    const std::vector<std::string> arguments{"data", "query",        "--query",
                                             query,  "--target-org", std::string(alias)};
    auto first = run_once(gateway, arguments, timeout, cancel);
    if (first) {
        return std::move(*first);
    }
    // Cancellation and process failures come back at once, without a second process.
    if (!first.error().retryable) {
        return std::unexpected(std::move(first.error().error));
    }
    // Checked between attempts so that a cancel arriving during the first run does not start a
    // second one.
    if (cancel.is_cancelled()) {
        return std::unexpected(FieldListingError{FieldListingError::Kind::Cancelled, {}});
    }
    auto second = run_once(gateway, arguments, timeout, cancel);
    if (!second) {
        return std::unexpected(std::move(second.error().error));
    }
    return std::move(*second);
}

// Missing, non-string and all-white-space values all yield the given failure sentence; otherwise
// the value comes back trimmed, so " Obj01 " becomes "Obj01".
std::expected<std::string, std::string> trimmed_name(const Json* value, std::string_view failure) {
    if (value == nullptr || !value->is_string()) {
        return std::unexpected(std::string(failure));
    }
    const std::string_view name = trim_white_space(value->get_ref<const std::string&>());
    if (name.empty()) {
        return std::unexpected(std::string(failure));
    }
    return std::string(name);
}

// Runs the batches; `take_row` receives each row's trimmed object and field names.
template <class TakeRow>
std::expected<void, FieldListingError>
run_batches(const ListingKind& kind, const CliGateway& gateway, std::chrono::nanoseconds timeout,
            std::string_view alias, const std::set<std::string>& object_names,
            const CancelCheck& cancel, TakeRow&& take_row) {
    // Checked before the names are filtered, so a blank alias fails even when no name would have
    // been queried.
    if (is_blank(alias)) {
        return std::unexpected(failed(std::string(kind.blank_alias)));
    }
    // object_names is a std::set, so names arrive sorted and unique. Non-identifiers are dropped
    // without error; if none remain, no query runs and the listing succeeds empty.
    std::vector<std::string> names;
    for (const auto& name : object_names) {
        if (is_api_identifier(name)) {
            names.push_back(name);
        }
    }
    // A FIFO queue: halves of a full batch are appended at the back, so batches already waiting
    // run before them.
    std::deque<std::vector<std::string>> queue;
    // For example, 25 names give batches of 10, 10 and 5 for fields, and one batch of 25 for keys.
    // With no names, the loop below never runs, so a batch_size of 0 does no harm.
    const std::size_t batch_size = kind.batch_in_tens ? kFieldListingBatchSize : names.size();
    for (std::size_t start = 0; start < names.size(); start += batch_size) {
        const auto end = std::min(names.size(), start + batch_size);
        queue.emplace_back(names.begin() + static_cast<std::ptrdiff_t>(start),
                           names.begin() + static_cast<std::ptrdiff_t>(end));
    }

    while (!queue.empty()) {
        std::vector<std::string> batch = std::move(queue.front());
        queue.pop_front();
        // Checked before every batch, the first included, so an already-cancelled run makes no
        // call.
        if (cancel.is_cancelled()) {
            return std::unexpected(FieldListingError{FieldListingError::Kind::Cancelled, {}});
        }
        auto output = run_field_query(gateway, timeout, alias, build_query(kind, batch), cancel);
        if (!output) {
            return std::unexpected(std::move(output.error()));
        }
        // A refused answer, such as one with done false or a warning, fails the whole listing and
        // is not retried.
        auto rows = read_field_query_records(output->envelope);
        if (!rows) {
            return std::unexpected(failed(std::move(rows.error())));
        }
        // The rows of a full answer are dropped, not passed on. For example, a batch of 10 becomes
        // 5 and 5, and a batch of 3 becomes 1 and 2, since half rounds down. A single name cannot
        // be split, so its batch fails and the message names that object.
        if (rows->size() >= kFieldListingRowLimit) {
            if (batch.size() == 1) {
                return std::unexpected(failed(fmt::format(
                    "The {} of '{}' does not fit one batch of {} rows, so it cannot be complete.",
                    kind.overflow_subject, batch.front(), kFieldListingRowLimit)));
            }
            const auto half = static_cast<std::ptrdiff_t>(batch.size() / 2);
            queue.emplace_back(batch.begin(), batch.begin() + half);
            queue.emplace_back(batch.begin() + half, batch.end());
            continue;
        }
        // Any bad row fails the listing. Rows handed to take_row before it are lost with the
        // partial listing, which the callers drop.
        for (const Json& row : *rows) {
            const Json* definition = find_member(row, "EntityDefinition");
            auto object = trimmed_name(
                definition != nullptr ? find_member(*definition, "QualifiedApiName") : nullptr,
                "Salesforce field listing record has no "
                "EntityDefinition.QualifiedApiName");
            if (!object) {
                return std::unexpected(failed(std::move(object.error())));
            }
            auto field = trimmed_name(find_member(row, "QualifiedApiName"),
                                      "Salesforce field listing record has no QualifiedApiName");
            if (!field) {
                return std::unexpected(failed(std::move(field.error())));
            }
            // The raw row is passed as well, so the key listing can read DataType.
            take_row(row, std::move(*object), std::move(*field));
        }
    }
    return {};
}

} // namespace

// Redacts JSON secrets, then field-listing secrets, and then rebuilds the text word by word. Each
// run of Unicode white space becomes one space, and leading and trailing runs vanish.
std::string summarize_cli_failure_text(std::string_view text) {
    const std::string redacted = redact_field_listing_secrets(redact_json_secrets(text));
    std::string joined;
    std::string word;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(redacted.data());
    std::size_t position = 0;
    auto flush = [&] {
        if (!word.empty()) {
            if (!joined.empty()) {
                joined += ' ';
            }
            joined += word;
            word.clear();
        }
    };
    while (position < redacted.size()) {
        utf8proc_int32_t code_point = 0;
        // utf8proc_iterate gives the byte length of the next code point, or a value of zero or
        // below for bytes it cannot decode.
        auto length = utf8proc_iterate(bytes + position,
                                       static_cast<utf8proc_ssize_t>(redacted.size() - position),
                                       &code_point);
        // Bytes that do not decode are taken one at a time and tested as U+FFFD, which is not
        // white space, so the raw byte is kept inside the current word.
        if (length <= 0) {
            length = 1;
            code_point = 0xFFFD;
        }
        if (is_unicode_white_space(static_cast<char32_t>(code_point))) {
            flush();
        } else {
            word.append(redacted, position, static_cast<std::size_t>(length));
        }
        position += static_cast<std::size_t>(length);
    }
    // Emits the last word, which has no white space after it to trigger a flush.
    flush();
    return std::string(first_characters(joined, kSummaryLimit));
}

// Checks run in a fixed order and the first problem's sentence is returned. records may be an
// array of objects or a single object, which counts as one row.
std::expected<std::vector<Json>, std::string> read_field_query_records(const Json& envelope) {
    const Json* result = find_member(envelope, "result");
    if (result == nullptr || !result->is_object()) {
        return std::unexpected("Salesforce query response has no result object");
    }
    const Json* records = find_member(*result, "records");
    if (records == nullptr) {
        return std::unexpected("Salesforce query response has no result.records");
    }
    std::vector<Json> rows;
    if (records->is_array()) {
        for (const Json& record : *records) {
            if (!record.is_object()) {
                return std::unexpected("Salesforce query returned a non-object record");
            }
        }
        // Rows are copied only after every record has passed the object check.
        rows.assign(records->begin(), records->end());
    } else if (records->is_object()) {
        rows.push_back(*records);
    } else {
        return std::unexpected("Salesforce query returned invalid result.records");
    }
    const Json* done = find_member(*result, "done");
    if (done == nullptr || !done->is_boolean()) {
        return std::unexpected("Salesforce query response has no valid result.done");
    }
    const Json* total = find_member(*result, "totalSize");
    // A negative or non-integer totalSize, 1.0 included, is refused.
    const auto total_size = total != nullptr ? json_int64(*total) : std::nullopt;
    if (!total_size || *total_size < 0) {
        return std::unexpected("Salesforce query response has no valid result.totalSize");
    }
    bool warned = false;
    // The envelope is looked at first, then result. A missing or empty warnings array moves on to
    // the next holder; the first non-empty one ends the search, so result's warnings are then not
    // checked for shape.
    for (const Json* holder : {&envelope, result}) {
        const Json* warnings = find_member(*holder, "warnings");
        if (warnings == nullptr) {
            continue;
        }
        if (!warnings->is_array()) {
            return std::unexpected("Salesforce query response has malformed warnings");
        }
        if (!warnings->empty()) {
            warned = true;
            break;
        }
    }
    // For example, done true with totalSize 2 and one record is refused, and so is any answer with
    // a warning.
    if (!done->get<bool>() || static_cast<std::int64_t>(rows.size()) != *total_size || warned) {
        return std::unexpected("Salesforce object-field query result is incomplete or truncated");
    }
    return rows;
}

std::expected<ObjectFieldListing, FieldListingError>
list_object_fields(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                   std::string_view alias, const std::set<std::string>& object_names,
                   const CancelCheck& cancel) {
    ObjectFieldListing listing;
    auto ran = run_batches(kObjectFields, gateway, timeout, alias, object_names, cancel,
                           [&](const Json&, std::string object, std::string field) {
                               // The object is copied here before it is moved on the next line;
                               // swapping the two lines would insert an empty name.
                               listing.objects.insert(object);
                               listing.fields.emplace(std::move(object), std::move(field));
                           });
    if (!ran) {
        return std::unexpected(std::move(ran.error()));
    }
    return listing;
}

std::expected<ExternalKeyFieldListing, FieldListingError>
list_external_key_fields(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                         std::string_view alias, const std::set<std::string>& object_names,
                         const CancelCheck& cancel) {
    ExternalKeyFieldListing listing;
    auto ran = run_batches(
        kExternalKeys, gateway, timeout, alias, object_names, cancel,
        [&](const Json& row, std::string object, std::string field) {
            // Every object with at least one row is recorded here, while key_fields gets only
            // objects with a matching field. The copy must happen before the move below.
            listing.objects.insert(object);
            const Json* data_type = find_member(row, "DataType");
            // A key candidate needs a string DataType that contains "(External ID)"; a missing or
            // numeric DataType does not qualify.
            const bool external_id =
                data_type != nullptr && data_type->is_string() &&
                data_type->get_ref<const std::string&>().find("(External ID)") != std::string::npos;
            // A field named kExternalKeyFieldName qualifies whatever its DataType. Any other field
            // must end in "__c" and be an external ID, so "Legacy_Key__c" with "Text(80) (External
            // ID)" counts, while a standard field such as "StockKeepingUnit" does not, even with
            // that DataType.
            if (field == kExternalKeyFieldName || (field.ends_with("__c") && external_id)) {
                listing.key_fields[std::move(object)].insert(std::move(field));
            }
        });
    if (!ran) {
        return std::unexpected(std::move(ran.error()));
    }
    return listing;
}

} // namespace wrenfold
