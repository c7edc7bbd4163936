/*
 * Reads outside text as one JSON value in two stages: a byte scan refuses nesting deeper than
 * kMaxCliJsonNesting, then the library parses the whole text. Either failure becomes a 1-based
 * line and character column, counted from the start of the text. A separate pass rewrites escapes
 * of lone UTF-16 surrogates in place and keeps the length, so a text JavaScript accepts also
 * parses here.
 */
#include "domain/json_reading.h"

#include <charconv>
#include <optional>
#include <system_error>

namespace wrenfold {
namespace {

JsonReadFailure position_of(std::string_view text, std::size_t offset) {
    JsonReadFailure at;
    offset = std::min(offset, text.size());
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++at.line;
            at.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++at.column;
        }
    }
    return at;
}

// The offset at which nesting first goes deeper than the limit, if it does.
std::optional<std::size_t> too_deep_at(std::string_view text) {
    // Only brackets and braces outside strings count, with backslash escapes tracked so that an
    // escaped quote does not end a string. The scan checks no matching; the parser does that. For
    // 513 opening brackets in a row it answers 512, the offset of the one past the limit.
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxCliJsonNesting) {
                return i;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// The value of the four hexadecimal digits at `at`, if they are there.
std::optional<unsigned> hex4_at(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    const char* first = text.data() + at;
    const char* last = first + 4;
    unsigned value = 0;
    // The end must reach `last`, so fewer than four digits, as in "d80\"", are refused.
    const auto [end, error] = std::from_chars(first, last, value, 16);
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

// The UTF-16 unit of the "\uXXXX" escape at `at`, if one stands there.
std::optional<unsigned> unit_escape_at(std::string_view text, std::size_t at) {
    if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    return hex4_at(text, at + 2);
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
    std::string out(text);
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            ++i;
        } else if (c == '"') {
            in_string = false;
            ++i;
        } else if (c != '\\') {
            ++i;
        } else if (const auto unit = unit_escape_at(text, i)) {
            if (is_high_surrogate(*unit)) {
                const auto next = unit_escape_at(text, i + 6);
                if (next && is_low_surrogate(*next)) {
                    // A high half directly followed by a low-half escape is a valid pair: both
                    // escapes, twelve bytes, are skipped unchanged.
                    i += 12;
                    continue;
                }
            }
            if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
                // Only the four digits are replaced, so the text keeps its length and any later
                // offset still points at the same character.
                out.replace(i + 2, 4, "fffd");
            }
            i += 6;
        } else {
            i += 2; // any other escape: the character after it never ends the string
        }
    }
    return out;
}

std::expected<nlohmann::ordered_json, JsonReadFailure> read_json_value(std::string_view text) {
    // The depth scan runs before the parser, so too deep a text is never handed to it.
    if (auto deep = too_deep_at(text)) {
        return std::unexpected(position_of(text, *deep));
    }
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        // `byte` counts from 1 and points just past the offending character.
        return std::unexpected(position_of(text, error.byte > 0 ? error.byte - 1 : 0));
    }
}

} // namespace wrenfold
