// Hiding secrets in outside text before it is logged, kept in an error or shown, and the small
// display helpers for user-facing texts (length limits, REST paths with record ids masked, the
// authorization-failure messages). Used by the command gateway, the answer envelope, the REST and
// field readers, the workflow's failure screens and the git runner (URL credentials).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wrenfold {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// True for accessToken, refreshToken, authorization, clientSecret, sfdxAuthUrl, set-cookie and
// the OAuth spellings access_token, refresh_token and client_secret, in any ASCII letter case.
bool is_secret_key(std::string_view key);

// A JSON text comes back compact with every secret member's value replaced; any other text goes
// through `redact_secret_assignments`. Never fails.
std::string redact_json_secrets(std::string_view text);
// Replaces, in place, the value of every secret member at any depth, and the session tokens
// (`redact_session_tokens`) inside every other string value.
void redact_json_value(nlohmann::ordered_json& value);
// In plain text: everything after a secret key (optionally quoted) and its ":" or "=" up to the
// end of the line becomes "[REDACTED]" in double quotes; then `redact_session_tokens`.
std::string redact_secret_assignments(std::string_view text);
// A bare session id ("00D…!…") becomes "[REDACTED]", and so does the token after "Bearer ",
// "sid=" and "x-sfdc-session:" (the word in front stays).
std::string redact_session_tokens(std::string_view text);
// The narrower pass the object-field listing applies to its failure summaries: the value ends
// before a comma, semicolon, white space, "}" or "]".
std::string redact_field_listing_secrets(std::string_view text);

// An error text of a CLI call as failure messages quote it: secret values hidden, each run of
// tabs and line breaks made one space, white space trimmed; the result may be empty.
std::string sanitize_cli_error_text(std::string_view text);

// The user-information part of every URL removed ("https://user:pw@host" -> "https://host").
std::string strip_url_credentials(std::string_view text);

// At most 200 characters; a longer text is cut and ends with "…".
std::string truncate_for_display(std::string_view text);
// Record ids in path segments become "<id>" and an "ids=" pair becomes "ids=<{n} ids>".
std::string mask_rest_path(std::string_view path);
// `no_local_authorization`: the org has no stored authorization; otherwise its session could not
// be refreshed. The alias, when given and not blank, is named (at most 64 characters).
std::string auth_failure_message(bool no_local_authorization,
                                 std::optional<std::string_view> alias);

} // namespace wrenfold
