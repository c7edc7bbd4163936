/*
 * Checks a typed alias and instance URL, runs `sf org login web`, and reads the username and org
 * id from the answer. Both input checks run inside login_org_web before the command, so bad input
 * never starts a process. Cancellation, time-outs with or without an answer, and envelope messages
 * that carry known CLI markers become fixed sentences. Every other failure passes through
 * unchanged.
 */
#include "cli/org_login.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <utf8proc.h>

#include "domain/ascii_text.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

constexpr std::string_view kLoginCancelled =
    "The org login was cancelled. You can close the browser tab it opened.";
constexpr std::string_view kLoginTimedOut =
    "The browser sign-in was not completed within 10 minutes. "
    "Retry when you are ready to finish it in the browser.";
constexpr std::string_view kNoBrowser =
    "A browser login is not available in this environment. Authenticate the org in a terminal "
    "instead.";
constexpr std::string_view kPortBusy = "Another Salesforce login is already running on the local "
                                       "OAuth port. Wait for it to finish, then retry.";

// Up to three substrings that point to one kind of login failure; an empty slot is padding and
// never matches.
struct FailureMarkers {
    std::array<std::string_view, 3> markers;
    std::string_view message;
};

// Searched in this order, so when one text carries markers from two groups, the earlier group's
// message wins.
constexpr std::array<FailureMarkers, 3> kLoginFailureMarkers{{
    {{"headlessWebAuth", "DEVICE_WARNING", "headless environment"}, kNoBrowser},
    {{"portInUse", "OAuth redirect server", ""}, kPortBusy},
    {{"authTimeout", "AUTH_TIMEOUT", ""}, kLoginTimedOut},
}};

RestError message(std::string_view text) {
    return RestError::message(std::string(text));
}

// C0 controls, DEL and the C1 range. U+0085 also falls in this range, but check_new_alias tests
// white space first, so it gets the spaces message.
bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Code points of a UTF-8 text; an invalid byte stands for itself (never white space or control).
template <class Visit> void for_each_code_point(std::string_view text, Visit&& visit) {
    // utf8proc_iterate reports an invalid or truncated sequence with a length of 0 or less. That
    // one byte then counts as U+FFFD and the walk moves on a single byte, so it always ends.
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t position = 0;
    while (position < text.size()) {
        utf8proc_int32_t code_point = 0;
        auto length = utf8proc_iterate(
            bytes + position, static_cast<utf8proc_ssize_t>(text.size() - position), &code_point);
        if (length <= 0) {
            code_point = 0xFFFD;
            length = 1;
        }
        // A visitor returning false stops the walk; check_new_alias always returns true so every
        // code point is counted.
        if (!visit(static_cast<char32_t>(code_point))) {
            return;
        }
        position += static_cast<std::size_t>(length);
    }
}

// Plain substring search over the whole error text, so a marker in either the error name or its
// message matches. For example, "authTimeout reached" maps to the time-out sentence.
std::optional<std::string_view> replacement_for(const std::string& failure) {
    for (const auto& group : kLoginFailureMarkers) {
        for (const auto marker : group.markers) {
            if (!marker.empty() && failure.find(marker) != std::string::npos) {
                return group.message;
            }
        }
    }
    return std::nullopt;
}

} // namespace

// Checks run in a fixed order: blank, white space, control characters, length, duplicate alias,
// leading "-". A text that fails several checks gets the earliest message.
std::expected<std::string, RestError> check_new_alias(std::string_view alias,
                                                      std::span<const OrgSummary> known_orgs) {
    const std::string_view trimmed = trim_white_space(alias);
    if (trimmed.empty()) {
        return std::unexpected(message("Enter a name for the new org alias."));
    }
    // All three facts come from one pass, so the reported failure depends on the check order, not
    // on where the offending character sits.
    bool white_space = false;
    bool control = false;
    std::size_t characters = 0;
    for_each_code_point(trimmed, [&](char32_t c) {
        white_space = white_space || is_unicode_white_space(c);
        control = control || is_control(c);
        ++characters;
        return true;
    });
    if (white_space) {
        return std::unexpected(message("An org alias must not contain spaces or tabs."));
    }
    if (control) {
        return std::unexpected(message("An org alias must not contain control characters."));
    }
    // Counts code points, not bytes: 200 "é" are 400 bytes and pass, while 256 ASCII letters fail.
    if (characters > 255) {
        return std::unexpected(message("An org alias must be 255 characters or shorter."));
    }
    // Full Unicode lower-casing on both sides, so "Été" clashes with a known "été", although the
    // catalogue merges aliases byte for byte. The message quotes the trimmed alias as typed.
    const std::string lower = to_lower_full(trimmed);
    for (const auto& org : known_orgs) {
        if (to_lower_full(org.alias) == lower) {
            return std::unexpected(RestError::message(fmt::format(
                "Alias \"{}\" already exists. Choose another name, or reload orgs.", trimmed)));
        }
    }
    // The CLI would read such an alias as one of its own options.
    if (trimmed.starts_with('-')) {
        return std::unexpected(message("An org alias must not start with \"-\"."));
    }
    return std::string(trimmed);
}

std::expected<std::string, RestError> validate_instance_url(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    constexpr std::string_view kScheme = "https://";
    if (!trimmed.starts_with(kScheme)) {
        return std::unexpected(message("The instance URL must start with https://."));
    }
    const std::string_view rest = trimmed.substr(kScheme.size());
    if (rest.find('@') != std::string_view::npos) {
        return std::unexpected(RestError::message(
            fmt::format("The instance URL must not carry a user name or a password. Enter the "
                        "host alone, for example https://example{}.",
                        kMyDomainSuffix)));
    }
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (trim_white_space(host).empty()) {
        return std::unexpected(message("The instance URL must contain a host name."));
    }
    // ASCII-lowercased so "acme.LIGHTNING.FORCE.COM" is caught; a suffix anywhere in the host is
    // enough.
    if (ascii_lower(host).find(kLightningDomainSuffix) != std::string::npos) {
        return std::unexpected(RestError::message(
            fmt::format("Enter the My Domain URL of the org (\u2026{}), not its Lightning URL.",
                        kMyDomainSuffix)));
    }
    return std::string(trimmed);
}

std::expected<OrgLoginResult, RestError>
login_org_web(const CliGateway& gateway, std::chrono::nanoseconds timeout, std::string_view alias,
              std::string_view instance_url, std::span<const OrgSummary> known_orgs,
              const CancelCheck& cancel) {
    auto checked_alias = check_new_alias(alias, known_orgs);
    if (!checked_alias) {
        return std::unexpected(std::move(checked_alias.error()));
    }
    auto url = validate_instance_url(instance_url);
    if (!url) {
        return std::unexpected(std::move(url.error()));
    }

    const std::vector<std::string> arguments{
        "org", "login", "web", "--alias", *checked_alias, "--instance-url", *url, "--no-prompt"};
    // 600000 ms is ten minutes, the span named in kLoginTimedOut.
    const std::array<EnvironmentPair, 2> environment{
        EnvironmentPair{"SF_WEB_OAUTH_SERVER_TIMEOUT", "600000"},
        EnvironmentPair{"SF_TEMP_SHOW_SECRETS", "false"}};
    // No standard input is given; --no-prompt keeps the CLI from asking for any.
    auto output = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel, environment);
    if (!output) {
        const CliError& error = output.error();
        if (error.kind() == CliError::Kind::Cancelled) {
            return std::unexpected(message(kLoginCancelled));
        }
        // A process that ran out of time without a usable answer still gets the sign-in time-out
        // sentence instead of a generic CLI error.
        const auto* no_json = error.get<CliNoJson>();
        const auto* malformed = error.get<CliMalformedJson>();
        if ((no_json != nullptr && no_json->timed_out) ||
            (malformed != nullptr && malformed->timed_out)) {
            return std::unexpected(message(kLoginTimedOut));
        }
        return std::unexpected(RestError::cli(error));
    }
    // Even a complete answer is refused when the run timed out.
    if (output->timed_out) {
        return std::unexpected(message(kLoginTimedOut));
    }
    auto envelope = parse_cli_envelope(*output, kOrgLoginText.context, kOrgLoginText.hint);
    if (!envelope) {
        // Only message-kind errors are searched for markers; any other kind passes through
        // untouched.
        if (envelope.error().kind() == RestError::Kind::Message) {
            if (auto replacement = replacement_for(envelope.error().text())) {
                return std::unexpected(message(*replacement));
            }
        }
        return std::unexpected(std::move(envelope.error()));
    }
    const Json* result = find_member(envelope->get(), "result");
    if (result == nullptr || !result->is_object()) {
        return std::unexpected(kOrgLoginText.invalid("result is missing or is not an object"));
    }
    // The alias is the trimmed one from check_new_alias, not the CLI's answer.
    OrgLoginResult login{*checked_alias, {}, {}};
    // Username is checked before orgId, so an answer missing both reports the username. Any other
    // result members, such as a token, are ignored.
    for (auto [key, field] :
         {std::pair{"username", &login.username}, std::pair{"orgId", &login.org_id}}) {
        const Json* member = find_member(*result, key);
        if (!is_non_blank_string(member)) {
            return std::unexpected(
                kOrgLoginText.invalid(fmt::format("result.{} must be non-blank text", key)));
        }
        *field = member->get<std::string>();
    }
    return login;
}

} // namespace wrenfold
