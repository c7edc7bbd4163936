// JSON text in and out of the JSON-RPC wire: strict parsing of one value with a nesting limit,
// and compact serialization for frames. Objects keep their members in insertion order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wrenfold {

using Json = nlohmann::ordered_json;

// Arrays and objects nested this deep or deeper are refused.
inline constexpr int kMaxJsonNesting = 128;

// Exactly one JSON value, optionally surrounded by white space. Refuses trailing text, invalid
// UTF-8 and nesting of kMaxJsonNesting levels or more; the error carries the parser's text.
std::expected<Json, std::string> parse_json_text(std::string_view text);

// Compact JSON (no white space between tokens). Bytes of a string that are not valid UTF-8 are
// written as U+FFFD, so a message carrying outside text is still delivered.
std::string to_compact_json(const Json& value);

} // namespace wrenfold
