#include "domain/redaction.h"

#include <array>
#include <cctype>

#include <fmt/format.h>
#include <re2/re2.h>

#include "abort.h"
#include "domain/ascii_text.h"
#include "domain/json_reading.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// The CLI's own spellings, then the OAuth wire spellings of the same secrets, which appear in
// token answers and error texts of the CLI's HTTP layer.
constexpr std::array<std::string_view, 9> kSecretKeys = {
    "accessToken", "refreshToken", "authorization", "clientSecret", "sfdxAuthUrl",
    "set-cookie",  "access_token", "refresh_token", "client_secret"};

// The Unicode White_Space set, for the patterns' optional blanks around the separator.
constexpr std::string_view kWhiteSpaceClass =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

std::string escape_key(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '-') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

const RE2& secret_assignment_pattern() {
    static const RE2* pattern = [] {
        std::string keys;
        for (auto key : kSecretKeys) {
            if (!keys.empty()) {
                keys += '|';
            }
            keys += escape_key(key);
        }
        std::string text = fmt::format(R"((?i)(["']?(?:{})["']?[{}]*[:=][{}]*)[^\r\n]*)", keys,
                                       kWhiteSpaceClass, kWhiteSpaceClass);
        auto* compiled = new RE2(text);
        check_invariant(compiled->ok(), "secret assignment regex is valid");
        return compiled;
    }();
    return *pattern;
}

// Session ids and tokens that travel without a secret key in front: a bare session id (an org id,
// "!", then the token), and the value after "Bearer ", "sid=" (frontdoor links, "Cookie: sid=")
// and "x-sfdc-session:". Only the token goes; the word in front of it stays readable. "[" never
// starts a token, so a text already redacted is left as it is.
const RE2& session_token_pattern() {
    static const RE2* pattern = [] {
        auto* compiled =
            new RE2(R"((?i:(\bbearer[ \t]+|\bsid=|\bx-sfdc-session:[ \t]*))[^\s"'&;,<>()\[\]{}\\]+)"
                    R"(|00D[0-9A-Za-z]{12,15}![0-9A-Za-z._]+)");
        check_invariant(compiled->ok(), "session token regex is valid");
        return compiled;
    }();
    return *pattern;
}

void redact_session_tokens_in_place(std::string& text) {
    if (RE2::PartialMatch(text, session_token_pattern())) {
        RE2::GlobalReplace(&text, session_token_pattern(), R"(\1[REDACTED])");
    }
}

const RE2& field_listing_pattern() {
    static const RE2* pattern = [] {
        std::string text = fmt::format(
            R"((?i)((?:accessToken|refreshToken|authorization|clientSecret|sfdxAuthUrl)[{}]*[:=][{}]*)[^,;}}\]{}]+)",
            kWhiteSpaceClass, kWhiteSpaceClass, kWhiteSpaceClass);
        auto* compiled = new RE2(text);
        check_invariant(compiled->ok(), "field listing secret regex is valid");
        return compiled;
    }();
    return *pattern;
}

bool looks_like_record_id(std::string_view segment) {
    if (segment.size() != 15 && segment.size() != 18) {
        return false;
    }
    bool digit = false;
    for (char c : segment) {
        if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 0x7F) {
            return false;
        }
        digit = digit || std::isdigit(static_cast<unsigned char>(c));
    }
    return digit;
}

// Characters that end the authority of a URL in running text: white space and "/" only. A
// password may hold almost anything ("'", "?", "#", "@", '"', "\\", "<", ">", "`"), so the
// user-info reaches up to the last "@" before that end, and no character of a password can cut
// the scan short and leave the secret behind. Removing too much of a garbled text is the lesser
// harm.
bool ends_authority(char c) {
    return c == '/' || std::isspace(static_cast<unsigned char>(c));
}

} // namespace

bool is_secret_key(std::string_view key) {
    for (auto secret : kSecretKeys) {
        if (equals_ignoring_ascii_case(key, secret)) {
            return true;
        }
    }
    return false;
}

void redact_json_value(nlohmann::ordered_json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (is_secret_key(key)) {
                member = kRedacted;
            } else {
                redact_json_value(member);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            redact_json_value(element);
        }
    } else if (value.is_string()) {
        redact_session_tokens_in_place(value.get_ref<std::string&>());
    }
}

std::string redact_json_secrets(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    auto value = read_json_value(text);
    if (!value) {
        return redact_secret_assignments(text);
    }
    redact_json_value(*value);
    try {
        return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        abort_invariant("re-serializing sanitized JSON value must not fail");
    }
}

std::string redact_secret_assignments(std::string_view text) {
    std::string out(text);
    RE2::GlobalReplace(&out, secret_assignment_pattern(), R"(\1"[REDACTED]")");
    redact_session_tokens_in_place(out);
    return out;
}

std::string redact_session_tokens(std::string_view text) {
    std::string out(text);
    redact_session_tokens_in_place(out);
    return out;
}

std::string redact_field_listing_secrets(std::string_view text) {
    std::string out(text);
    RE2::GlobalReplace(&out, field_listing_pattern(), R"(\1[REDACTED])");
    return out;
}

std::string strip_url_credentials(std::string_view text) {
    constexpr std::string_view kSeparator = "://";
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t found = text.find(kSeparator, pos);
        if (found == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        std::size_t authority = found + kSeparator.size();
        out.append(text.substr(pos, authority - pos));
        std::size_t end = authority;
        std::size_t last_at = std::string_view::npos;
        while (end < text.size() && !ends_authority(text[end])) {
            if (text[end] == '@') {
                last_at = end;
            }
            ++end;
        }
        pos = last_at == std::string_view::npos ? authority : last_at + 1;
    }
}

std::string truncate_for_display(std::string_view text) {
    constexpr std::size_t kLimit = 200;
    std::string_view head = first_characters(text, kLimit);
    if (head.size() == text.size()) {
        return std::string(text);
    }
    return std::string(head) + "\u2026";
}

std::string mask_rest_path(std::string_view path) {
    std::size_t question = path.find('?');
    std::string_view route = path.substr(0, question);
    std::string out;
    out.reserve(path.size());
    std::size_t start = 0;
    while (true) {
        std::size_t slash = route.find('/', start);
        std::string_view segment = route.substr(start, slash - start);
        out.append(looks_like_record_id(segment) ? std::string_view("<id>") : segment);
        if (slash == std::string_view::npos) {
            break;
        }
        out += '/';
        start = slash + 1;
    }
    if (question == std::string_view::npos) {
        return out;
    }
    out += '?';
    std::string_view query = path.substr(question + 1);
    start = 0;
    while (true) {
        std::size_t amp = query.find('&', start);
        std::string_view pair = query.substr(start, amp - start);
        std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == "ids") {
            std::string_view values = pair.substr(equals + 1);
            std::size_t count = 0;
            std::size_t from = 0;
            while (true) {
                std::size_t comma = values.find(',', from);
                if (!values.substr(from, comma - from).empty()) {
                    ++count;
                }
                if (comma == std::string_view::npos) {
                    break;
                }
                from = comma + 1;
            }
            out += fmt::format("ids=<{} ids>", count);
        } else {
            out.append(pair);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        out += '&';
        start = amp + 1;
    }
    return out;
}

std::string auth_failure_message(bool no_local_authorization,
                                 std::optional<std::string_view> alias) {
    std::string_view trimmed = alias ? trim_white_space(*alias) : std::string_view();
    if (trimmed.empty()) {
        return no_local_authorization
                   ? "No local authorization was found for the Salesforce org used by this "
                     "operation. Use the + button next to the Source or Target dropdown to sign "
                     "in again, then retry."
                   : "The Salesforce session for an org used by this operation could not be "
                     "refreshed: its stored authorization may no longer be valid. Use the + button "
                     "next to the Source or Target dropdown to sign in again, then retry.";
    }
    constexpr std::size_t kAliasLimit = 64;
    std::string shown(first_characters(trimmed, kAliasLimit));
    if (shown.size() < trimmed.size()) {
        shown += "\u2026";
    }
    return no_local_authorization
               ? fmt::format("No local authorization was found for the org '{}'. Use the + button "
                             "next to the Source or Target dropdown to sign in again, then retry.",
                             shown)
               : fmt::format("The Salesforce session for the org '{}' could not be refreshed: its "
                             "stored authorization may no longer be valid. Use the + button next "
                             "to the Source or Target dropdown to sign in again, then retry.",
                             shown);
}

std::string sanitize_cli_error_text(std::string_view text) {
    const std::string redacted = redact_json_secrets(text);
    std::string collapsed;
    collapsed.reserve(redacted.size());
    bool in_run = false;
    for (const char c : redacted) {
        const bool breaks = c == '\t' || c == '\n' || c == '\r';
        if (breaks && !in_run) {
            collapsed.push_back(' ');
        } else if (!breaks) {
            collapsed.push_back(c);
        }
        in_run = breaks;
    }
    return std::string(trim_white_space(collapsed));
}

} // namespace wrenfold
