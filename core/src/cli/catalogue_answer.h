// The answer checks every catalogue reader of the CLI gateway shares: the "returned an invalid
// response" sentence, the member readers with their place names in the answer, the integer and
// blank-text tests, and the quoting of values placed in SOQL string literals. Used by the org,
// metadata, object, record and login readers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/cli_envelope.h"

namespace wrenfold {

using Json = nlohmann::ordered_json;

// "Salesforce CLI {context} returned an invalid response: {detail}. {hint}" as a message.
RestError invalid_response_error(std::string_view context, std::string_view hint,
                                 std::string_view detail);

// The fixed command name and advice of one catalogue, handed to the envelope check too.
struct CatalogueText {
    std::string_view context;
    std::string_view hint;

    RestError invalid(std::string_view detail) const {
        return invalid_response_error(context, hint, detail);
    }
};

// A member failure detail: "{path}.{key} {message}".
std::string member_detail(std::string_view path, std::string_view key, std::string_view message);

// The member readers give the member's detail on failure (see `member_detail`).
using MemberRead = std::expected<std::optional<std::string>, std::string>;

// A string that is not blank; anything else fails with "value must be non-blank text".
std::expected<std::string, std::string> read_required_text(const Json& object, std::string_view key,
                                                           std::string_view path);
// Absent, null or blank: no value; a string: the value; another type: "value must be text or
// null".
MemberRead read_optional_text(const Json& object, std::string_view key, std::string_view path);
// Absent or null: no value; any string, blank or not, is the value; another type fails.
MemberRead read_nullable_text(const Json& object, std::string_view key, std::string_view path);

// The member `key` of `value` when `value` is an object holding it, else null.
const Json* find_member(const Json& value, std::string_view key);
// `result.records` of an answer, or null when either is missing.
const Json* result_records(const Json& envelope);
// True for a JSON string that is not blank.
bool is_non_blank_string(const Json* value);
// The value of a JSON integer that fits a signed 64-bit integer; none for floats, other types
// and positive integers above the range.
std::optional<std::int64_t> json_int64(const Json& value);

// A SOQL string literal: the value with each backslash doubled and each single quote preceded by
// a backslash, enclosed in single quotes.
std::string soql_string_literal(std::string_view value);

} // namespace wrenfold
