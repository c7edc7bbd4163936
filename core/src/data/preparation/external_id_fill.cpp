/*
 * Fills an object's key field through one Salesforce CLI bulk upsert and, when the job does not
 * fully succeed, turns its failed-records file into a short reason. fill_external_ids builds the
 * keys CSV (each Id paired with its reversed text), writes it atomically into the working folder
 * and runs `data upsert bulk` matched on Id. It counts success only when the envelope status, exit
 * code, timeout flag and reports_unfinished_job all agree. Otherwise it takes the job Id from the
 * envelope, and bulk_failure_messages fetches that job's results. read_bulk_failure_values then
 * collects the distinct sf__Error values, using CsvRecordCutter to find records across read chunks
 * and split_csv_record to split their fields.
 */
#include "data/preparation/external_id_fill.h"

#include <algorithm>
#include <array>
#include <limits>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "cli/catalogue_answer.h"
#include "cli/rest_call.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/file_contents.h"
#include "platform/file_system.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// The fixed details that fill_failure_text appends after the object sentence.
constexpr std::string_view kKeysFileNotWritten =
    "the CSV file could not be written on this machine";
constexpr std::string_view kBulkJobNotComplete = "the bulk job did not complete";
// 64 × 1024 = 65,536 bytes per read, so the 67,108,864-byte limit takes at most 1,024 reads.
constexpr std::size_t kBulkFailureReadChunk = 64 * 1024;

ExternalIdFillOutcome fill_failed(std::string_view object_name, std::string_view detail) {
    return ExternalIdFillOutcome{
        ExternalIdFillOutcome::FillFailed{fill_failure_text(object_name, detail)}};
}

// Walks the keys one nesting level at a time and returns null as soon as a level lacks the key.
// For example, {"result":{}} looked up with {"result","jobInfo","state"} stops at jobInfo.
const Json* envelope_member(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* current = &value;
    for (std::string_view key : keys) {
        current = find_member(*current, key);
        if (current == nullptr) {
            return nullptr;
        }
    }
    return current;
}

// A status-0 answer can still carry a job that failed rows or never finished: the CLI reports
// those only inside `result`, and counting them as keyed would overstate what the org holds.
bool reports_unfinished_job(const Json& envelope) {
    // Three checks in order: a positive failed count, then a non-empty failedResults array, then
    // any state other than "JobComplete". A count that json_int64 cannot read is ignored, and with
    // no state present and no failures the job counts as finished.
    if (const Json* failed_count =
            envelope_member(envelope, {"result", "jobInfo", "numberRecordsFailed"})) {
        const auto count = json_int64(*failed_count);
        if (count && *count > 0) {
            return true;
        }
    }
    if (const Json* failed_rows =
            envelope_member(envelope, {"result", "records", "failedResults"})) {
        if (failed_rows->is_array() && !failed_rows->empty()) {
            return true;
        }
    }
    if (const Json* state = envelope_member(envelope, {"result", "jobInfo", "state"})) {
        // A state that is present but not a string also counts as unfinished.
        return !(state->is_string() && state->get_ref<const std::string&>() == "JobComplete");
    }
    return false;
}

std::optional<std::string> envelope_text(const Json& envelope,
                                         std::initializer_list<std::string_view> keys) {
    // Gives nothing when the path is missing or its value is not a string, so a numeric jobId is
    // treated as absent.
    const Json* value = envelope_member(envelope, keys);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// The key written for each record is its Id reversed; for example, "001A" becomes "A100".
std::string reversed_id(std::string_view id) {
    return std::string(id.rbegin(), id.rend());
}

// Cuts a CSV text into records as the failed-records file is read: outside quotes a line feed
// ends a record and carriage returns are dropped; a quote toggles and is kept.
class CsvRecordCutter {
public:
    // Feeds bytes; `on_record` returns false to stop. Returns false once stopped.
    template <typename OnRecord> bool feed(std::string_view bytes, OnRecord&& on_record) {
        for (const char byte : bytes) {
            // Quotes are kept in the record so split_csv_record can undo the quoting later. An
            // escaped quote "" toggles the state twice, leaving it as it was, so a quoted field
            // holding quotes stays whole.
            if (byte == '"') {
                inside_quotes_ = !inside_quotes_;
                record_ += byte;
            } else if (!inside_quotes_ && byte == '\r') {
                // A CR is dropped only outside quotes; inside a quoted field it stays part of the
                // value.
                continue;
            } else if (!inside_quotes_ && byte == '\n') {
                // The view points into record_ and is valid only during the callback, so on_record
                // copies any value it keeps.
                if (!on_record(std::string_view(record_))) {
                    return false;
                }
                record_.clear();
            } else {
                record_ += byte;
            }
        }
        return true;
    }
    template <typename OnRecord> void finish(OnRecord&& on_record) {
        // Delivers a last record that had no closing line feed; an empty buffer means the text
        // ended on a line feed.
        if (!record_.empty()) {
            on_record(std::string_view(record_));
        }
    }

private:
    // This state carries across feed calls, so a record or quoted field split between two 64 KiB
    // chunks is rebuilt whole.
    std::string record_;
    bool inside_quotes_ = false;
};

} // namespace

std::string quote_csv_field(std::string_view value) {
    // A value without those bytes comes back unchanged; `a"b` becomes `"a""b"`.
    if (value.find_first_of("\n\r\",") == std::string_view::npos) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (const char byte : value) {
        quoted += byte;
        if (byte == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> build_keys_csv(std::string_view key_field,
                                          std::span<const std::string> record_ids) {
    // Nothing rather than a header-only file, so the caller reports NothingToFill without writing
    // anything.
    if (record_ids.empty()) {
        return std::nullopt;
    }
    // The header is "Id," plus the key field, quoted if needed. Each row is the Id, a comma and
    // its reversed Id, ended by LF to match the `--line-ending LF` argument.
    std::string text = fmt::format("Id,{}\n", quote_csv_field(key_field));
    for (const std::string& id : record_ids) {
        text += quote_csv_field(id);
        text += ',';
        text += quote_csv_field(reversed_id(id));
        text += '\n';
    }
    return text;
}

std::vector<std::string> split_csv_record(std::string_view record) {
    // Starts with one field, so an empty text gives [""] and "a," gives ["a", ""].
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char byte = record[i];
        if (quoted) {
            if (byte != '"') {
                fields.back() += byte;
            } else if (i + 1 < record.size() && record[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (byte == '"') {
            quoted = true;
        } else if (byte == ',') {
            fields.emplace_back();
        } else {
            fields.back() += byte;
        }
    }
    return fields;
}

std::string fill_failure_text(std::string_view object_name, std::string_view detail) {
    // With a blank detail the sentence ends after the object name, with no trailing space.
    const std::string_view trimmed = trim_white_space(detail);
    if (trimmed.empty()) {
        return fmt::format("The external ID could not be filled in for {}.", object_name);
    }
    return fmt::format("The external ID could not be filled in for {}. {}", object_name, trimmed);
}

std::vector<std::string> read_bulk_failure_values(std::istream& input, std::uint64_t byte_limit,
                                                  std::size_t wanted) {
    std::vector<std::string> values;
    std::optional<std::size_t> column;
    bool header_seen = false;
    bool unreadable = false;
    // Returning false stops the cutter. That happens on a record that is not valid UTF-8 (which
    // discards everything gathered so far), on a header without sf__Error, and once `wanted`
    // distinct values are held.
    const auto on_record = [&](std::string_view record) {
        if (!is_valid_utf8(record)) {
            unreadable = true;
            return false;
        }
        if (!header_seen) {
            header_seen = true;
            const auto fields = split_csv_record(record);
            // The header field must equal "sf__Error" exactly; the first match gives the column.
            const auto found = std::find(fields.begin(), fields.end(), "sf__Error");
            if (found == fields.end()) {
                return false;
            }
            column = static_cast<std::size_t>(found - fields.begin());
            return true;
        }
        // Blank lines are skipped rather than read as rows.
        if (trim_white_space(record).empty()) {
            return true;
        }
        const auto fields = split_csv_record(record);
        // A row with fewer fields than the column index adds nothing.
        if (*column < fields.size()) {
            const std::string_view value = trim_white_space(fields[*column]);
            // Values are compared after trimming. The list holds at most `wanted` entries, so the
            // linear search stays short.
            if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end()) {
                values.emplace_back(value);
            }
        }
        return values.size() < wanted;
    };

    CsvRecordCutter cutter;
    std::array<char, kBulkFailureReadChunk> buffer{};
    std::uint64_t read_total = 0;
    bool going = true;
    // The loop ends when a callback stops it, when the limit is reached, or when the stream ends
    // or fails.
    while (going && read_total < byte_limit && input) {
        // Never asks for more than the limit leaves; with a limit of 100,000 it reads 65,536 bytes
        // and then 34,464.
        const auto room = std::min<std::uint64_t>(buffer.size(), byte_limit - read_total);
        input.read(buffer.data(), static_cast<std::streamsize>(room));
        // gcount gives the size of a partial last read at end of file; zero means nothing is left.
        const auto got = static_cast<std::size_t>(input.gcount());
        if (got == 0) {
            break;
        }
        read_total += got;
        going = cutter.feed(std::string_view(buffer.data(), got), on_record);
    }
    // The last record counts only when the whole file was read: past the limit it is cut.
    if (going && read_total < byte_limit) {
        cutter.finish(on_record);
    }
    // An empty column means the header was never seen (empty input) or had no sf__Error; either
    // way no values are returned.
    if (unreadable || !column) {
        return {};
    }
    return values;
}

std::vector<std::string> bulk_failure_messages(const OrgCommandContext& context,
                                               std::string_view alias, std::string_view job_id,
                                               const fs::path& working_folder,
                                               const CancelCheck& cancel) {
    // Runs `data bulk results` for the job. Any command failure, cancellation included, gives no
    // messages.
    const std::vector<std::string> arguments{"data",
                                             "bulk",
                                             "results",
                                             "--job-id",
                                             std::string(job_id),
                                             "--target-org",
                                             std::string(alias)};
    if (!context.gateway.run_sf_command(arguments, working_folder, context.command_timeout,
                                        cancel)) {
        return {};
    }
    // The CLI wrote the file into our workspace; it is read as every workspace file is: a link
    // planted in its place is not followed, and a FIFO there cannot hold the preparation.
    auto bytes = platform::read_regular_file_no_follow(
        working_folder / platform::path_from_text(fmt::format("{}-failed-records.csv", job_id)),
        kBulkFailureReadLimit);
    // Any failure to read the file gives no messages rather than an error.
    if (!bytes) {
        return {};
    }
    std::istringstream file(std::move(*bytes));
    // A job's error may span lines (the org's messages carry CR LF); it is shown on one line, as
    // every other CLI text is, and a text that then reads as an earlier one is shown once.
    std::vector<std::string> texts;
    // Uses the same byte limit, and `wanted` defaults to three. Because the check here compares
    // the cleaned texts, three distinct raw values can end up as fewer messages.
    for (const std::string& value : read_bulk_failure_values(file, kBulkFailureReadLimit)) {
        std::string text = truncate_for_display(sanitize_cli_error_text(value));
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

ExternalIdFillOutcome fill_external_ids(const OrgCommandContext& context, std::string_view alias,
                                        std::string_view object_name, std::string_view key_field,
                                        std::span<const std::string> record_ids,
                                        const fs::path& working_folder, const CancelCheck& cancel) {
    const std::optional<std::string> keys = build_keys_csv(key_field, record_ids);
    // With no Ids there is no folder, no file and no CLI call.
    if (!keys) {
        return ExternalIdFillOutcome{ExternalIdFillOutcome::NothingToFill{}};
    }
    // Both the folder creation and the atomic write must succeed; a failure in either gives the
    // same fixed detail.
    const bool made = platform::create_folders(working_folder).has_value();
    const std::string file_name = fmt::format("{}-keys.csv", object_name);
    if (!made || !platform::write_file_atomically(working_folder, file_name, *keys)) {
        return fill_failed(object_name, kKeysFileNotWritten);
    }

    const std::string file_path =
        to_utf8_lossy(platform::path_text(working_folder / platform::path_from_text(file_name)));
    // Matching rows on Id updates the existing records; the LF and COMMA arguments agree with what
    // build_keys_csv writes.
    const std::vector<std::string> arguments{"data",
                                             "upsert",
                                             "bulk",
                                             "--sobject",
                                             std::string(object_name),
                                             "--external-id",
                                             "Id",
                                             "--file",
                                             file_path,
                                             "--line-ending",
                                             "LF",
                                             "--column-delimiter",
                                             "COMMA",
                                             "--wait",
                                             "10",
                                             "--target-org",
                                             std::string(alias)};
    auto output =
        context.gateway.run_sf_command(arguments, working_folder, context.bulk_timeout, cancel);
    if (!output) {
        // A cancelled command becomes its own outcome, unredacted, rather than a failure of the
        // object.
        if (output.error().kind() == CliError::Kind::Cancelled) {
            return ExternalIdFillOutcome{
                ExternalIdFillOutcome::FillCancelled{format_cli_error(output.error())}};
        }
        // Every other CLI error has its secrets redacted before it is shown.
        return fill_failed(object_name, redact_json_secrets(format_cli_error(output.error())));
    }
    const Json& envelope = output->envelope;
    // Success needs all four conditions: status 0, exit code 0, no timeout and no sign of an
    // unfinished job.
    if (envelope_status_is_zero(envelope) && output->exit_code == 0 && !output->timed_out &&
        !reports_unfinished_job(envelope)) {
        // The count is the number of Ids sent, clamped to the uint32 range; 5,000,000,000 Ids
        // would report 4,294,967,295.
        const auto count =
            std::min<std::size_t>(record_ids.size(), std::numeric_limits<std::uint32_t>::max());
        return ExternalIdFillOutcome{
            ExternalIdFillOutcome::Filled{static_cast<std::uint32_t>(count)}};
    }

    // The job Id is looked for under data.jobId first and then under result.jobInfo.id.
    std::optional<std::string> job_id = envelope_text(envelope, {"data", "jobId"});
    if (!job_id) {
        job_id = envelope_text(envelope, {"result", "jobInfo", "id"});
    }
    const std::optional<std::string> cli_message = envelope_text(envelope, {"message"});
    // The CLI's message is redacted; without one, the fixed "the bulk job did not complete" is
    // used.
    const std::string message =
        cli_message ? redact_json_secrets(*cli_message) : std::string(kBulkJobNotComplete);
    // The Id names a file and goes on a command line: anything but a record Id is not used.
    if (!job_id || !is_salesforce_id(*job_id)) {
        return fill_failed(object_name, message);
    }
    // Uses the same cancel check. If results are cancelled or unreadable, the texts are empty and
    // the message alone is reported.
    const std::vector<std::string> texts =
        bulk_failure_messages(context, alias, *job_id, working_folder, cancel);
    if (texts.empty()) {
        return fill_failed(object_name, message);
    }
    // Texts are joined with single spaces after the message; message "M" with texts "A" and "B"
    // gives "M A B".
    std::string joined;
    for (const std::string& text : texts) {
        joined += joined.empty() ? "" : " ";
        joined += text;
    }
    return fill_failed(object_name, fmt::format("{} {}", message, joined));
}

} // namespace wrenfold
