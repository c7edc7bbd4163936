/*
 * Shared checks for reading Salesforce CLI catalogue answers held as ordered JSON. The member
 * readers look a key up with `find_member` and report failures as "{path}.{key} {message}" text,
 * which a caller can wrap with `invalid_response_error`. The three text readers differ only in how
 * they treat absent, null, blank and non-string members. Integer reading and SOQL quoting are
 * independent helpers.
 */
#include "cli/catalogue_answer.h"

#include <limits>

#include <fmt/format.h>

#include "domain/unicode_text.h"

namespace wrenfold {

RestError invalid_response_error(std::string_view context, std::string_view hint,
                                 std::string_view detail) {
    return RestError::message(fmt::format("Salesforce CLI {} returned an invalid response: {}. {}",
                                          context, detail, hint));
}

std::string member_detail(std::string_view path, std::string_view key, std::string_view message) {
    return fmt::format("{}.{} {}", path, key, message);
}

const Json* find_member(const Json& value, std::string_view key) {
    // A value that is not an object gives null, so a chain of lookups through a scalar or array
    // just ends in null.
    if (!value.is_object()) {
        return nullptr;
    }
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const Json* result_records(const Json& envelope) {
    const Json* result = find_member(envelope, "result");
    return result == nullptr ? nullptr : find_member(*result, "records");
}

bool is_non_blank_string(const Json* value) {
    return value != nullptr && value->is_string() &&
           !is_blank(value->get_ref<const std::string&>());
}

std::expected<std::string, std::string> read_required_text(const Json& object, std::string_view key,
                                                           std::string_view path) {
    const Json* member = find_member(object, key);
    // Absent, null, non-string and blank members all give the same detail, so the message does not
    // say which case it was.
    if (!is_non_blank_string(member)) {
        return std::unexpected(member_detail(path, key, "value must be non-blank text"));
    }
    return member->get<std::string>();
}

MemberRead read_optional_text(const Json& object, std::string_view key, std::string_view path) {
    const Json* member = find_member(object, key);
    if (member == nullptr || member->is_null()) {
        return std::nullopt;
    }
    if (!member->is_string()) {
        return std::unexpected(member_detail(path, key, "value must be text or null"));
    }
    const auto& text = member->get_ref<const std::string&>();
    // A blank string reads as absent here, unlike `read_nullable_text`, which returns it
    // unchanged.
    if (is_blank(text)) {
        return std::nullopt;
    }
    return text;
}

MemberRead read_nullable_text(const Json& object, std::string_view key, std::string_view path) {
    const Json* member = find_member(object, key);
    if (member == nullptr || member->is_null()) {
        return std::nullopt;
    }
    if (!member->is_string()) {
        return std::unexpected(member_detail(path, key, "value must be text or null"));
    }
    return member->get<std::string>();
}

std::optional<std::int64_t> json_int64(const Json& value) {
    // The unsigned case is checked first because non-negative integers may be held as unsigned.
    // For example, 9223372036854775808 is one above the int64 maximum, so it gives none.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

std::string soql_string_literal(std::string_view value) {
    std::string literal;
    literal.reserve(value.size() + 2);
    literal += '\'';
    for (const char byte : value) {
        // Escaping works byte by byte, which is enough for UTF-8 because multibyte sequences never
        // contain these ASCII bytes. For example, O'Brien becomes 'O\'Brien'.
        if (byte == '\\' || byte == '\'') {
            literal += '\\';
        }
        literal += byte;
    }
    literal += '\'';
    return literal;
}

} // namespace wrenfold
