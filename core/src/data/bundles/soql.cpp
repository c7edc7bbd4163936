/*
 * Builds the texts of SOQL queries and reads the rows the org sends back. Field lists come from a
 * schema entry plus extras, and value lists are cut into spans of kSoqlInListLimit that
 * soql_in_list quotes through soql_string_literal. One InListAnswerReader is built over every
 * value of a query, and check is then called once per chunk with that chunk's answered texts. Its
 * result feeds decide_answer, which uses unclaimed_match_text for blocked values. The JSON helpers
 * read trimmed non-blank text, print scalar values, and gate the API version by its major number.
 */
#include "data/bundles/soql.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "domain/api_version.h"
#include "domain/ascii_text.h"
#include "domain/unicode_text.h"

namespace wrenfold::data {

namespace {

// The major version that meets_minimum_api_version compares against: "67.0" passes and "66.9"
// fails.
constexpr std::uint32_t kRevenueCloudMinimumMajorVersion = 67;

// The result is a view into the Json's own string, so it is valid only while that value lives. Per
// the tests, a trailing no-break space is trimmed and a string holding only an em space counts as
// blank.
std::optional<std::string_view> soql_non_blank_text(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

std::string build_soql_field_list(std::span<const SchemaObject> table, std::string_view object,
                                  std::span<const std::string_view> extra) {
    // The org refuses a query that selects one field twice ("duplicate field selected"), and
    // field names are matched without regard to case there; a describe that reports a fixed
    // relation field among the writable ones would otherwise name it twice.
    std::vector<std::string_view> fields{"Id"};
    // A linear scan keeps each field at its first place. Because "Id" is seeded first, an "id" in
    // any ASCII case among the compared fields or extras is dropped.
    const auto add = [&fields](std::string_view field) {
        const bool listed = std::ranges::any_of(fields, [field](std::string_view known) {
            return equals_ignoring_ascii_case(known, field);
        });
        if (!listed) {
            fields.push_back(field);
        }
    };
    // Only the first entry whose name matches exactly, letter case included, is used. Later
    // entries of the same name, and entries differing only in case, are ignored.
    const auto entry = std::find_if(table.begin(), table.end(),
                                    [object](const SchemaObject& o) { return o.name == object; });
    if (entry != table.end()) {
        for (const std::string& field : entry->compared) {
            add(field);
        }
    }
    for (const std::string_view field : extra) {
        add(field);
    }
    std::string list;
    for (const std::string_view field : fields) {
        if (!list.empty()) {
            list += ", ";
        }
        list += field;
    }
    return list;
}

std::string escape_soql_text(std::string_view text) {
    // One escaping rule for every SOQL literal of the system: the literal without its quotes.
    std::string literal = soql_string_literal(text);
    // soql_string_literal returns the escaped text inside single quotes, as quote_soql_values
    // shows. Dropping the first and last characters leaves the escaped body, so O'Brien becomes
    // O\'Brien.
    return literal.substr(1, literal.size() - 2);
}

std::vector<std::string> quote_soql_values(std::span<const std::string> values) {
    std::vector<std::string> quoted;
    quoted.reserve(values.size());
    for (const std::string& value : values) {
        quoted.push_back(soql_string_literal(value));
    }
    return quoted;
}

std::vector<std::string> soql_value_chunks(std::span<const std::string> values) {
    std::vector<std::string> chunks;
    for (const std::span<const std::string> chunk : soql_value_spans(values)) {
        chunks.push_back(soql_in_list(chunk));
    }
    return chunks;
}

std::vector<std::span<const std::string>> soql_value_spans(std::span<const std::string> values) {
    std::vector<std::span<const std::string>> spans;
    // With 401 values, start takes 0, 200 and 400, giving spans of 200, 200 and 1. The min keeps
    // the last span inside the values, and an empty input gives no span.
    for (std::size_t start = 0; start < values.size(); start += kSoqlInListLimit) {
        spans.push_back(values.subspan(start, std::min(kSoqlInListLimit, values.size() - start)));
    }
    return spans;
}

std::string soql_in_list(std::span<const std::string> chunk) {
    std::string list;
    for (const std::string& literal : quote_soql_values(chunk)) {
        if (!list.empty()) {
            list += ", ";
        }
        list += literal;
    }
    return list;
}

// Built from every value of the whole query, not one chunk. A row that another chunk's value
// claims is therefore never attributed by check.
InListAnswerReader::InListAnswerReader(std::span<const std::string> asked) {
    for (const std::string& value : asked) {
        claiming_.insert(to_lower_full(value));
    }
}

InListAnswerCheck InListAnswerReader::check(std::span<const std::string> chunk,
                                            std::span<const std::string_view> answered) const {
    InListAnswerCheck check;
    check.attributed.resize(answered.size());
    std::set<std::string, std::less<>> claimed; // the lower-case forms of the claimed texts
    std::vector<bool> attributed(chunk.size(), false);
    std::vector<std::string> chunk_folded; // the chunk's case folding, made at the first need
    for (std::size_t row = 0; row < answered.size(); ++row) {
        const std::string_view text = answered[row];
        std::string lower = to_lower_full(text);
        // A row whose lower-case form equals any asked value's form is claimed and is never
        // folded. Recording it in claimed keeps the chunk value with that form off the unanswered
        // list.
        if (claiming_.contains(lower)) {
            claimed.insert(std::move(lower));
            continue;
        }
        // Folding happens once per check, at the first unclaimed row. With an empty chunk the
        // vector stays empty and the inner loop has nothing to match.
        if (chunk_folded.empty()) {
            for (const std::string& value : chunk) {
                chunk_folded.push_back(fold_case_full(value));
            }
        }
        const std::string folded = fold_case_full(text);
        // One row may be attributed to several chunk values whose folded forms coincide. In the
        // tests, "KİT PRO" counts for both "Kit Pro" and "Kıt Pro".
        for (std::size_t value = 0; value < chunk.size(); ++value) {
            if (chunk_folded[value] == folded) {
                check.attributed[row].push_back(value);
                attributed[value] = true;
            }
        }
        if (check.attributed[row].empty() &&
            std::ranges::find(check.unmatched, text) == check.unmatched.end()) {
            check.unmatched.emplace_back(text);
        }
    }
    for (std::size_t value = 0; value < chunk.size(); ++value) {
        // A value is unanswered only when no row was attributed to it and no claimed row shares
        // its lower-case form.
        if (!attributed[value] && !claimed.contains(to_lower_full(chunk[value]))) {
            check.unanswered.push_back(chunk[value]);
        }
    }
    return check;
}

AnswerDecision decide_answer(std::size_t claimed, std::span<const std::string> attributed_texts,
                             const std::string* unmatched_text) {
    AnswerDecision decision;
    decision.records = claimed + attributed_texts.size();
    // The count is checked first, so one claimed row plus one attributed row is Ambiguous with
    // records 2. Matched is reached only when no row is attributed.
    if (decision.records >= 2) {
        decision.verdict = AnswerVerdict::Ambiguous;
    } else if (claimed == 1) {
        decision.verdict = AnswerVerdict::Matched;
    } else if (!attributed_texts.empty()) {
        decision.verdict = AnswerVerdict::Blocked;
        decision.blocked_text = unclaimed_match_text(attributed_texts);
    } else if (unmatched_text != nullptr) {
        decision.verdict = AnswerVerdict::Blocked;
        decision.blocked_text = *unmatched_text;
    }
    return decision;
}

std::string unclaimed_match_text(std::span<const std::string> unclaimed) {
    std::string names;
    for (const std::string& name : unclaimed) {
        if (!names.empty()) {
            names += ", ";
        }
        names += name;
    }
    return "The target holds " + names +
           ", which it matched to the names asked; rename the record in one org, then compare "
           "again.";
}

std::optional<std::string_view> text_field(const Json& row, std::string_view key) {
    if (!row.is_object()) {
        return std::nullopt;
    }
    const auto found = row.find(key);
    if (found == row.end()) {
        return std::nullopt;
    }
    return soql_non_blank_text(*found);
}

std::optional<std::string_view> nested_text_field(const Json& row, std::string_view key,
                                                  std::string_view subkey) {
    if (!row.is_object()) {
        return std::nullopt;
    }
    const auto found = row.find(key);
    // row[key] must itself be an object: a string or number there gives none.
    if (found == row.end() || !found->is_object()) {
        return std::nullopt;
    }
    return text_field(*found, subkey);
}

std::optional<std::string> record_value_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return std::string(value.get<bool>() ? "true" : "false");
    }
    if (value.is_number()) {
        // The writer prints integers in decimal and floats in their shortest round-trip form,
        // keeping ".0" on a whole number that came as a fraction.
        return value.dump();
    }
    return std::nullopt;
}

bool meets_minimum_api_version(std::string_view version) {
    // Only the major number counts.
    const auto major =
        parse_api_version_number(version.substr(0, version.find('.')), ApiVersionSign::Allowed);
    return major && *major >= kRevenueCloudMinimumMajorVersion;
}

} // namespace wrenfold::data
