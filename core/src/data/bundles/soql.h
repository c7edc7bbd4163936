// The SOQL texts of the product bundle and constraint model queries and the reading of the rows
// they bring back: the SELECT list, escaped and quoted literals, IN lists cut into chunks, the
// text of a record field or of a nested field, the printed value of a field, and the API version
// gate of the Revenue Cloud types. The bundle retrieval, record collection, record mapping and
// bundle graph use it, and so does the record transfer.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/catalogue_answer.h"
#include "data/product_bundle_document.h"

namespace wrenfold::data {

// The most values one IN list carries; longer lists are sent in several queries.
inline constexpr std::size_t kSoqlInListLimit = 200;

// "Id", then the `compared` names of the first table entry named exactly `object` (when there
// is one), then `extra`, joined with ", "; each field once (without regard to ASCII case), at
// its first place; nothing is sorted.
std::string build_soql_field_list(std::span<const SchemaObject> table, std::string_view object,
                                  std::span<const std::string_view> extra);

// Every backslash doubled and every single quote preceded by a backslash; no quotes around.
std::string escape_soql_text(std::string_view text);

// Each value escaped and enclosed in single quotes, in order.
std::vector<std::string> quote_soql_values(std::span<const std::string> values);

// The IN lists of `values`: chunks of at most `kSoqlInListLimit` values in their order, each
// quoted and joined with ", ". No chunk for an empty list.
std::vector<std::string> soql_value_chunks(std::span<const std::string> values);

// The values of each IN list of `soql_value_chunks`, in the same order.
std::vector<std::span<const std::string>> soql_value_spans(std::span<const std::string> values);

// One chunk's IN list: each value quoted, joined with ", ".
std::string soql_in_list(std::span<const std::string> chunk);

// The answer to one IN list held against the values asked, each text compared by its full
// lower-case form. The org may match a value under a letter case that folding does not give (a
// dotted or dotless i, a final sigma): an answered text that no asked value claims is such a
// match, and it cannot be told which asked value it stands for.
struct InListAnswerCheck {
    std::vector<std::string> unclaimed;  // answered texts no asked value claims, each once, in
                                         // answer order
    std::vector<std::string> unanswered; // asked values no answered text claims, in asked order
};
InListAnswerCheck check_in_list_answer(std::span<const std::string> asked,
                                       std::span<const std::string_view> answered);

// Why an asked value the answer left without a record is never created: "The target holds {the
// unclaimed texts joined with ", "}, which it matched to the names asked; rename the record in
// one org, then compare again."
std::string unclaimed_match_text(std::span<const std::string> unclaimed);

// The text of a field of a record row: a JSON string that is not blank, trimmed of white space
// at both ends. Any other value, or a missing field, gives none. The view lies in `row`.
std::optional<std::string_view> text_field(const Json& row, std::string_view key);

// The text of the member `subkey` of the JSON object `row[key]`, read as `text_field` does.
std::optional<std::string_view> nested_text_field(const Json& row, std::string_view key,
                                                  std::string_view subkey);

// The text that stands for a field value in a document or a record comparison: a string
// unchanged (not trimmed), true/false as "true"/"false", a number as the JSON writer prints it
// (an integer in decimal, a fraction in its shortest form that reads back the same, "1.0" kept);
// null, arrays and objects give none.
std::optional<std::string> record_value_text(const Json& value);

// Whether the Revenue Cloud types can be read at this Metadata API version: the text before the
// first "." (all of it without one) is a decimal number of at most 32 bits, optionally after
// "+", and at least 67.
bool meets_minimum_api_version(std::string_view version);

} // namespace wrenfold::data
