// The SOQL texts of the product bundle and constraint model queries and the reading of the rows
// they bring back: the SELECT list, escaped and quoted literals, IN lists cut into chunks, which
// asked value each answered row stands for, the text of a record field or of a nested field, the
// printed value of a field, and the API version gate of the Revenue Cloud types. The bundle
// retrieval, record collection, record mapping and bundle graph use it, and so does the record
// transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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

// One chunk's answer held against the values asked. The org matches a value under letter rules
// of its own. A row whose text a value asked claims by its full lower-case form (`to_lower_full`)
// is that value's record; only a row no value of the whole query claims is attributed, to the
// values of its own chunk that its full case folding (`fold_case_full`) matches: a record the org
// matched beside them. A row neither reaches cannot be told which value it stands for.
struct InListAnswerCheck {
    // Per answered text, in the order given: the positions in the chunk of the values it is
    // attributed to; none for a claimed text and for an unmatched one.
    std::vector<std::vector<std::size_t>> attributed;
    std::vector<std::string> unmatched;  // texts no value claims or is attributed, each once, in
                                         // answer order
    std::vector<std::string> unanswered; // values of the chunk no text claims or is attributed
                                         // to, in asked order
};

// Checks the answers to the chunks of one query over `asked` (every value of every chunk, so
// that a row one chunk brings and another chunk's value claims stays claimed).
class InListAnswerReader {
public:
    explicit InListAnswerReader(std::span<const std::string> asked);
    InListAnswerCheck check(std::span<const std::string> chunk,
                            std::span<const std::string_view> answered) const;

private:
    std::set<std::string, std::less<>> claiming_; // the full lower-case forms of `asked`
};

// What an org's rows for one asked value (or for one record key under it) make of it. Rows
// claimed and rows attributed count alike: two or more are ambiguous; one claimed row is the
// value's record; one attributed row blocks the value with `unclaimed_match_text` of its text; no
// row leaves it absent, unless its chunk brought rows no value matches (`unmatched_text`, made of
// the chunk's `unmatched`), which block it with that text. The comparison and the record survey
// both decide by it. `attributed_texts` holds the text of each attributed row.
enum class AnswerVerdict : std::uint8_t { Absent, Matched, Ambiguous, Blocked };
struct AnswerDecision {
    AnswerVerdict verdict = AnswerVerdict::Absent;
    std::size_t records = 0; // claimed and attributed
    std::string blocked_text;
};
AnswerDecision decide_answer(std::size_t claimed, std::span<const std::string> attributed_texts,
                             const std::string* unmatched_text);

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
