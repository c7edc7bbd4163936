#include "data/bundles/soql.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "domain/api_version.h"
#include "domain/ascii_text.h"
#include "domain/unicode_text.h"

namespace wrenfold::data {

namespace {

constexpr std::uint32_t kRevenueCloudMinimumMajorVersion = 67;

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
    const auto add = [&fields](std::string_view field) {
        const bool listed = std::ranges::any_of(fields, [field](std::string_view known) {
            return equals_ignoring_ascii_case(known, field);
        });
        if (!listed) {
            fields.push_back(field);
        }
    };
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

InListAnswerCheck check_in_list_answer(std::span<const std::string> asked,
                                       std::span<const std::string_view> answered) {
    std::set<std::string, std::less<>> asked_folded;
    for (const std::string& value : asked) {
        asked_folded.insert(to_lower_full(value));
    }
    std::set<std::string, std::less<>> answered_folded;
    InListAnswerCheck check;
    for (const std::string_view text : answered) {
        std::string folded = to_lower_full(text);
        if (!asked_folded.contains(folded) &&
            std::ranges::find(check.unclaimed, text) == check.unclaimed.end()) {
            check.unclaimed.emplace_back(text);
        }
        answered_folded.insert(std::move(folded));
    }
    for (const std::string& value : asked) {
        if (!answered_folded.contains(to_lower_full(value))) {
            check.unanswered.push_back(value);
        }
    }
    return check;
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
