// Reading outside text (CLI output, answers) as exactly one JSON value, with the failure position
// the CLI gateway reports. Shared by the command gateway, the answer envelope and the redaction of
// captured texts.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wrenfold {

struct JsonReadFailure {
    std::size_t line = 1;   // 1-based
    std::size_t column = 1; // 1-based, in characters
};

// Deeper nesting is refused: the writers and walks over a value recurse.
inline constexpr std::size_t kMaxCliJsonNesting = 512;

// Exactly one value with only white space around it.
std::expected<nlohmann::ordered_json, JsonReadFailure> read_json_value(std::string_view text);

// `text` with every "\u" escape of a lone UTF-16 surrogate (one no escape beside it completes to
// a pair) written "\ufffd": the JSON library refuses such a text, where JavaScript's JSON.parse,
// which the CLI reads its files with, takes it and writes U+FFFD once the string becomes UTF-8.
// The length stays, so a position in the text stays too.
std::string replace_lone_surrogate_escapes(std::string_view text);

} // namespace wrenfold
