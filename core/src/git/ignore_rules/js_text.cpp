/*
 * Models how JavaScript reads text for the ignore-rule matcher: which units count as white space,
 * line terminators and word units, and how a case-insensitive expression without the unicode flag
 * folds each unit. canonical_table computes that fold for all 65,536 units on its first call, and
 * changed_units is derived from it by listing every unit the table moves. Both are function-local
 * statics, so later calls return the same objects. to_utf8 and utf16_as_node_decodes convert
 * between UTF-16 units and UTF-8 bytes, writing U+FFFD for lone surrogates and malformed byte
 * sequences.
 */
#include "git/ignore_rules/js_text.h"

#include <algorithm>
#include <utility>

#include <utf8proc.h>

#include "git/ignore_rules.h"

namespace wrenfold::git {
namespace ignore_rules_detail {

// ---------------------------------------------------------------------------------------------
// Letters and white space as JavaScript reads them.

bool is_js_white_space(char16_t c) {
    return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == ' ' || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_line_terminator(char16_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// Only ASCII letters, digits and underscore count; no unit beyond ASCII is a word unit, letter or
// not.
bool is_word_unit(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

namespace {

// The units whose full upper case is longer than one unit ("\u00DF" is "SS"): a case-insensitive
// expression leaves them as they are, while utf8proc's simple mapping may name one letter.
bool upper_case_is_long(char32_t c) {
    constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00DF, 0x00DF}, {0x0149, 0x0149}, {0x01F0, 0x01F0}, {0x0390, 0x0390}, {0x03B0, 0x03B0},
        {0x0587, 0x0587}, {0x1E96, 0x1E9A}, {0x1F50, 0x1F50}, {0x1F52, 0x1F52}, {0x1F54, 0x1F54},
        {0x1F56, 0x1F56}, {0x1F80, 0x1FAF}, {0x1FB2, 0x1FB4}, {0x1FB6, 0x1FB7}, {0x1FBC, 0x1FBC},
        {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FC7}, {0x1FCC, 0x1FCC}, {0x1FD2, 0x1FD3}, {0x1FD6, 0x1FD7},
        {0x1FE2, 0x1FE4}, {0x1FE6, 0x1FE7}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FF7}, {0x1FFC, 0x1FFC},
        {0xFB00, 0xFB06}, {0xFB13, 0xFB17}};
    return std::ranges::any_of(
        kRanges, [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// The unit a case-insensitive expression without the unicode flag compares `c` by: its upper
// case when that is one unit, unless that would make a unit beyond ASCII an ASCII one ("\u017F"
// stays). Surrogates, halves of a letter beyond the Basic Multilingual Plane, have no case.
char16_t canonical_of(char16_t c) {
    // ASCII is folded by hand and only a to z move, so 'a' (0x61) becomes 'A' (0x41) while digits
    // and punctuation stay.
    if (c < 0x80) {
        return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || upper_case_is_long(c)) {
        return c;
    }
    // Outside the surrogate range a single unit is its own code point, so utf8proc's simple
    // upper-case mapping can be applied to it directly.
    const auto upper = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    // A result in ASCII or beyond 0xFFFF is refused and the unit kept, so no unit beyond ASCII
    // ever folds onto an ASCII one or into a pair.
    return upper < 0x80 || upper > 0xFFFF ? c : static_cast<char16_t>(upper);
}

} // namespace

const std::array<char16_t, 0x10000>& canonical_table() {
    // The lambda runs once, on the first call, even if several threads make that call at once, as
    // the language guarantees for a local static.
    static const auto table = [] {
        std::array<char16_t, 0x10000> out{};
        // The counter is a size_t because a char16_t counter could never reach 0x10000 and the
        // loop would not end.
        for (std::size_t c = 0; c < out.size(); ++c) {
            out[c] = canonical_of(static_cast<char16_t>(c));
        }
        return out;
    }();
    return table;
}

// The units a case-insensitive comparison takes for another, in order.
const std::vector<char16_t>& changed_units() {
    static const auto units = [] {
        std::vector<char16_t> out;
        const auto& table = canonical_table();
        for (std::size_t c = 0; c < table.size(); ++c) {
            // The index equals its unit, so this keeps exactly the units whose folded form
            // differs, in ascending order.
            if (table[c] != c) {
                out.push_back(static_cast<char16_t>(c));
            }
        }
        return out;
    }();
    return units;
}

namespace {

void append_code_point(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // For example, U+1F600 less 0x10000 is 0xF600, giving the high unit 0xD800 + 0x3D = 0xD83D
        // and the low unit 0xDC00 + 0x200 = 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

} // namespace

std::string to_utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A pair forms only when a high surrogate is directly followed by a low one; the two are
        // combined into one code point and the low unit is skipped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone surrogate cannot be encoded in UTF-8, so it is written as U+FFFD.
            c = 0xFFFD;
        }
        std::array<utf8proc_uint8_t, 4> bytes{};
        const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes.data());
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
    }
    return out;
}

} // namespace ignore_rules_detail

// needed and seen count the continuation bytes that a sequence wants and has taken, code_point
// gathers their payload bits, and lower and upper bound the next continuation byte.
std::u16string utf16_as_node_decodes(std::string_view bytes) {
    std::u16string out;
    // One unit per byte is an upper bound, because every unit or surrogate pair written consumes
    // at least as many bytes.
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (b <= 0x7F) {
                out += static_cast<char16_t>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                // 0xC0, 0xC1 and bytes from 0xF5 up never start a sequence, because they could
                // only encode overlong forms or values above U+10FFFF, so they fall to U+FFFD.
                needed = 1;
                code_point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                lower = b == 0xE0 ? 0xA0 : 0x80;
                upper = b == 0xED ? 0x9F : 0xBF;
                needed = 2;
                code_point = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                lower = b == 0xF0 ? 0x90 : 0x80;
                upper = b == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                code_point = b & 0x07;
            } else {
                out += char16_t{0xFFFD};
            }
            continue;
        }
        // An out-of-range byte ends the pending sequence with one U+FFFD for all the bytes taken
        // so far; for example, E2 82 41 gives U+FFFD followed by 'A'.
        if (b < lower || b > upper) {
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out += char16_t{0xFFFD};
            // The loop's ++i brings i back to this same byte, which is then read as a possible
            // lead byte. i is at least 1 here because a lead byte came before it.
            --i; // the byte starts afresh
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (b & 0x3F);
        if (++seen == needed) {
            ignore_rules_detail::append_code_point(out, code_point);
            needed = seen = 0;
        }
    }
    // Input that ends partway through a sequence gets one U+FFFD for the unfinished part.
    if (needed != 0) {
        out += char16_t{0xFFFD};
    }
    return out;
}

} // namespace wrenfold::git
