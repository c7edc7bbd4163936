/*
 * Checks a Salesforce CLI run and, on failure, builds one message with the best details available.
 * `parse_cli_envelope` accepts only a status of 0, exit code 0 and no timeout; otherwise it states
 * all three and appends details from `cli_failure_details`. That function prefers a JSON message
 * on stdout, then stderr with warning blocks removed, then raw stdout, then raw stderr. It then
 * strips URL credentials and secret assignments and cuts the result to 2,048 characters. Warning
 * removal carries a flag from line to line, so `is_outside_warning_block` must see lines in order
 * and share one flag.
 */
#include "cli/cli_envelope.h"

#include <fmt/format.h>

#include "domain/json_reading.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

constexpr std::size_t kDetailsLimit = 2048;

// Drops terminal control sequences: ESC and "[" up to and including the first ASCII letter, such
// as colour codes. This lets markers and "Warning:" be recognised in coloured output.
std::string without_escape_sequences(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < line.size() && !std::isalpha(static_cast<unsigned char>(line[j]))) {
                ++j;
            }
            i = j; // the letter itself goes too (or the end of the line was reached)
            continue;
        }
        out += line[i];
    }
    return out;
}

// Removes any run of leading "›" and "»" markers written back to back. A space between two markers
// stops the loop.
std::string_view skip_markers(std::string_view text) {
    constexpr std::string_view kSingle = "\u203A";
    constexpr std::string_view kDouble = "\u00BB";
    while (true) {
        if (text.starts_with(kSingle)) {
            text.remove_prefix(kSingle.size());
        } else if (text.starts_with(kDouble)) {
            text.remove_prefix(kDouble.size());
        } else {
            return text;
        }
    }
}

std::optional<std::string> trimmed_string_member(const nlohmann::ordered_json& value,
                                                 const char* key) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) {
        return std::nullopt;
    }
    std::string_view trimmed = trim_white_space(found->get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// Only a JSON value on stdout with a non-blank "message" counts. The name is put in front unless
// the message already starts with the part of the name before its first colon. For example, name
// "NoOrgFound" with message "No org" gives "NoOrgFound: No org", while a message "NoOrgFound: x"
// is kept as it is.
std::optional<std::string> details_from_message(std::string_view stdout_text) {
    auto value = read_json_value(stdout_text);
    if (!value) {
        return std::nullopt;
    }
    auto message = trimmed_string_member(*value, "message");
    if (!message) {
        return std::nullopt;
    }
    auto name = trimmed_string_member(*value, "name");
    if (!name) {
        return message;
    }
    std::string_view lead = std::string_view(*name).substr(0, name->find(':'));
    if (message->starts_with(lead)) {
        return message;
    }
    return *name + ": " + *message;
}

std::string stderr_without_warnings(std::string_view text) {
    std::string out;
    bool inside = false;
    bool first = true;
    std::size_t start = 0;
    // Runs once more for the text after the last newline, so a final line without a newline is
    // still read. A text ending in a newline gives a last empty piece, which is kept. A carriage
    // return is removed only from lines that end in a newline.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (is_outside_warning_block(line, inside)) {
            if (!first) {
                out += '\n';
            }
            out.append(line);
            first = false;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

} // namespace

// A CLI error gives its own text; otherwise the variant holds the plain message string.
std::string RestError::text() const {
    if (const auto* error = std::get_if<CliError>(&value_)) {
        return error->text();
    }
    return std::get<std::string>(value_);
}

// A line is inside a warning block when, after any markers, it starts with "Warning:", or when it
// starts with a marker and the previous line was inside. Any other line ends the block. For
// example, "Warning: x", "› more", "done" keeps only "done".
bool is_outside_warning_block(std::string_view line, bool& inside_warning_block) {
    std::string test = without_escape_sequences(line);
    std::string_view trimmed = trim_white_space(test);
    bool marker = trimmed.starts_with("\u203A") || trimmed.starts_with("\u00BB");
    bool warning = trim_white_space(skip_markers(trimmed)).starts_with("Warning:");
    bool was_inside = inside_warning_block;
    inside_warning_block = warning || (marker && was_inside);
    return !(warning || (marker && was_inside));
}

bool envelope_status_is_zero(const CliEnvelope& envelope) {
    if (!envelope.is_object()) {
        return false;
    }
    auto found = envelope.find("status");
    // Only an integer or unsigned number equal to 0 counts, so a status of 0.0, false or "0"
    // fails.
    return found != envelope.end() && (found->is_number_integer() || found->is_number_unsigned()) &&
           *found == 0;
}

std::string describe_envelope_status(const CliEnvelope& envelope) {
    if (!envelope.is_object()) {
        return "missing";
    }
    auto found = envelope.find("status");
    if (found == envelope.end() || found->is_null()) {
        return "missing";
    }
    switch (found->type()) {
    case nlohmann::json::value_t::number_integer:
        return std::to_string(found->get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return std::to_string(found->get<std::uint64_t>());
    case nlohmann::json::value_t::boolean:
        return "invalid boolean";
    case nlohmann::json::value_t::number_float:
        return "invalid number";
    case nlohmann::json::value_t::string:
        return "invalid string";
    case nlohmann::json::value_t::array:
        return "invalid array";
    default:
        return "invalid object";
    }
}

// The first source that is not blank wins. An empty result means every source was blank.
std::string cli_failure_details(const CliOutput& output) {
    std::string details;
    if (auto message = details_from_message(output.stdout_text)) {
        details = std::move(*message);
    } else if (auto rest = stderr_without_warnings(output.stderr_text); !is_blank(rest)) {
        details = std::move(rest);
    } else if (!is_blank(output.stdout_text)) {
        details = output.stdout_text;
    } else if (!is_blank(output.stderr_text)) {
        details = output.stderr_text;
    }
    // Redaction runs on the whole chosen text, before the cut to 2,048 characters.
    details = redact_secret_assignments(strip_url_credentials(details));
    return std::string(first_characters(details, kDetailsLimit));
}

std::expected<std::reference_wrapper<const CliEnvelope>, RestError>
parse_cli_envelope(const CliOutput& output, std::string_view context, std::string_view hint) {
    // On success the result refers to the envelope inside `output`, so `output` must outlive it.
    if (envelope_status_is_zero(output.envelope) && output.exit_code == 0 && !output.timed_out) {
        return std::cref(output.envelope);
    }
    // For example, a run that timed out reads "(exit code 1, status missing, timed out: true)",
    // since the flag prints as true or false.
    std::string text =
        fmt::format("Salesforce CLI {} failed (exit code {}, status {}, timed out: "
                    "{}). {}",
                    context, output.exit_code, describe_envelope_status(output.envelope),
                    output.timed_out, hint);
    std::string details = cli_failure_details(output);
    if (!details.empty()) {
        text += " CLI details: ";
        text += details;
    }
    return std::unexpected(RestError::message(std::move(text)));
}

} // namespace wrenfold
