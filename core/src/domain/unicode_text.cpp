#include "domain/unicode_text.h"

#include <utf8proc.h>

#include <array>
#include <vector>

namespace wrenfold {
namespace {

// Only the first continuation byte uses second_low and second_high; decode_utf8_at holds every
// later continuation to 0x80–0xBF.
struct LeadRule {
    std::size_t continuations;
    unsigned char second_low;
    unsigned char second_high;
};

// The well-formed sequences of the Unicode standard (table 3-7): the lead byte fixes how many
// continuation bytes follow and the range of the first one, which excludes overlong forms,
// surrogates and values above U+10FFFF.
std::optional<LeadRule> lead_rule(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return LeadRule{1, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return LeadRule{2, 0xA0, 0xBF};
    }
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        return LeadRule{2, 0x80, 0xBF};
    }
    if (lead == 0xED) {
        return LeadRule{2, 0x80, 0x9F};
    }
    if (lead == 0xF0) {
        return LeadRule{3, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return LeadRule{3, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return LeadRule{3, 0x80, 0x8F};
    }
    return std::nullopt;
}

// Picks one to four bytes by code-point range. It does not check for surrogates or values above
// U+10FFFF, so callers pass decoded or utf8proc values. For example, 0xFFFD falls below 0x10000
// and gives EF BF BD.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kDottedCapitalI = 0x0130;
constexpr char32_t kDotlessSmallI = 0x0131;

// The Cased property: letters with a case, plus the few Other_Lowercase/Other_Uppercase
// characters, which utf8proc reports through its own case tests.
bool is_cased(char32_t c) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
           category == UTF8PROC_CATEGORY_LT || utf8proc_islower(static_cast<utf8proc_int32_t>(c)) ||
           utf8proc_isupper(static_cast<utf8proc_int32_t>(c));
}

// The Case_Ignorable property: marks, format characters, modifiers, and the word-internal
// punctuation of the word-break rules (MidLetter, MidNumLet, Single_Quote).
bool is_case_ignorable(char32_t c) {
    switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x055F:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
        return true;
    default:
        break;
    }
    // Apart from the values listed, case-ignorable is decided by general category alone:
    // nonspacing and enclosing marks, format characters, modifier letters and modifier symbols.
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
           category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_LM ||
           category == UTF8PROC_CATEGORY_SK;
}

// Final_Sigma: a cased letter before the sigma and none after it, skipping case-ignorable
// characters on both sides.
bool is_final_sigma(const std::vector<DecodedChar>& chars, std::size_t index) {
    bool cased_before = false;
    // The loop walks back from index-1 to 0, and the first character that is ill-formed or not
    // case-ignorable decides; an ill-formed one counts as not cased.
    for (std::size_t i = index; i-- > 0;) {
        if (!chars[i].valid || !is_case_ignorable(chars[i].code_point)) {
            cased_before = chars[i].valid && is_cased(chars[i].code_point);
            break;
        }
    }
    if (!cased_before) {
        return false;
    }
    // Looking forward, the first deciding character must not be cased; running off the end counts
    // as nothing cased after. For example, in "AΣ." the 'A' is cased and the '.' is ignorable
    // before the end, so the result is true, whereas "AΣB" gives false.
    for (std::size_t i = index + 1; i < chars.size(); ++i) {
        if (!chars[i].valid || !is_case_ignorable(chars[i].code_point)) {
            return !(chars[i].valid && is_cased(chars[i].code_point));
        }
    }
    return true;
}

} // namespace

// The caller must pass pos < text.size(). The returned length is always at least one, which is
// what keeps every scanning loop here moving forward.
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return DecodedChar{lead, 1, true};
    }
    const auto rule = lead_rule(lead);
    if (!rule) {
        return DecodedChar{0, 1, false};
    }
    // The lead's payload mask narrows as continuations grow: 0x1F for one, 0x0F for two, 0x07 for
    // three. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t value = lead & (0x3F >> rule->continuations);
    std::size_t length = 1;
    for (std::size_t k = 0; k < rule->continuations; ++k) {
        if (pos + length >= text.size()) {
            // The text ended inside the sequence, so the result is invalid, covers the bytes read
            // so far, and is built with a fourth field that the other failures here leave at its
            // default.
            return DecodedChar{0, length, false, true};
        }
        const auto byte = static_cast<unsigned char>(text[pos + length]);
        const unsigned char low = k == 0 ? rule->second_low : 0x80;
        const unsigned char high = k == 0 ? rule->second_high : 0xBF;
        if (byte < low || byte > high) {
            // The returned length covers only the bytes accepted, so the next step starts at the
            // offending byte, which may be a valid lead. For C3 41, this call returns length 1 and
            // the following call decodes 'A'.
            return DecodedChar{0, length, false};
        }
        value = (value << 6) | (byte & 0x3F);
        ++length;
    }
    return DecodedChar{value, length, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_utf8_at(text, pos);
        if (!decoded.valid) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

// Each invalid result becomes one U+FFFD replacement character covering its decoded length, so the
// output is valid UTF-8. For example, a trailing E2 82 is one truncated piece of length 2 and
// becomes a single replacement.
std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Copy runs of ASCII at once: captured CLI output and documents are mostly ASCII.
        std::size_t end = pos;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) {
            ++end;
        }
        if (end > pos) {
            out.append(bytes.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const auto decoded = decode_utf8_at(bytes, pos);
        if (decoded.valid) {
            out.append(bytes.substr(pos, decoded.length));
        } else {
            append_utf8(out, 0xFFFD);
        }
        pos += decoded.length;
    }
    return out;
}

// Unlike character_count, this returns nullopt at the first ill-formed piece; empty text gives 0.
std::optional<std::size_t> count_code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        const auto decoded = decode_utf8_at(text, pos);
        if (!decoded.valid) {
            return std::nullopt;
        }
        pos += decoded.length;
    }
    return count;
}

// A fixed list rather than a utf8proc query; only these code points count as white space for
// is_blank and the trimming helpers.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Empty text counts as blank; any ill-formed byte makes the text not blank.
bool is_blank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_utf8_at(text, pos);
        if (!decoded.valid || !is_unicode_white_space(decoded.code_point)) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

// Only empty text gives nullopt; otherwise the first character is returned even when it is
// invalid.
std::optional<DecodedChar> first_char(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return decode_utf8_at(text, 0);
}

std::optional<DecodedChar> last_char(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // A character is at most four bytes long: start at the furthest candidate so that the
    // decoding that ends exactly at the end of the text is the one found.
    const std::size_t earliest = text.size() > 4 ? text.size() - 4 : 0;
    for (std::size_t start = earliest; start < text.size(); ++start) {
        const auto decoded = decode_utf8_at(text, start);
        if (decoded.valid && start + decoded.length == text.size()) {
            return decoded;
        }
    }
    // No valid character ends exactly at the end, as with "ab\xFF", so a one-byte invalid
    // character is reported.
    return DecodedChar{0, 1, false};
}

std::string to_lower_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // If no byte is 0x80 or above, only A–Z change and nothing needs decoding.
    bool ascii = true;
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (char ch : text) {
            out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
        }
        return out;
    }
    // The whole text is decoded first because the final-sigma test needs neighbours on both sides;
    // offsets keep each character's start so ill-formed bytes can be copied unchanged.
    std::vector<DecodedChar> chars;
    std::vector<std::size_t> offsets;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_utf8_at(text, pos);
        chars.push_back(decoded);
        offsets.push_back(pos);
        pos += decoded.length;
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const auto& decoded = chars[i];
        if (!decoded.valid) {
            out.append(text.substr(offsets[i], decoded.length));
        } else if (decoded.code_point == kDottedCapitalI) {
            // U+0130 lowercases to "i" followed by combining dot U+0307, two characters, so the
            // output can be longer than the input.
            out.push_back('i');
            append_utf8(out, 0x0307);
        } else if (decoded.code_point == kCapitalSigma && is_final_sigma(chars, i)) {
            append_utf8(out, kFinalSigma);
        } else {
            // utf8proc_tolower maps one code point to one code point; the cases needing more
            // context or more characters are handled above.
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(
                                 static_cast<utf8proc_int32_t>(decoded.code_point))));
        }
    }
    return out;
}

namespace {

// The byte length of the white-space character that starts at `at`, or 0. Works on any bytes:
// an ill-formed sequence is never white space.
std::size_t white_space_at(std::string_view s, std::size_t at) {
    const auto decoded = decode_utf8_at(s, at);
    return decoded.valid && is_unicode_white_space(decoded.code_point) ? decoded.length : 0;
}

// The byte length of the white-space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Every listed white-space character is at most three bytes long, since the highest is below
    // 0x10000. Each length must match exactly, so for a trailing C2 A0 the one-byte try fails and
    // the two-byte try returns 2.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        if (white_space_at(s, end - length) == length) {
            return length;
        }
    }
    return 0;
}

} // namespace

// Returns a view into the input, so it is only valid while the input lives. When the text is all
// white space, the back loop stops at begin and the result is empty.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto length = white_space_at(text, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto length = white_space_before(text, end);
        if (length == 0) {
            break;
        }
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // An ill-formed piece counts as one character with whatever length decode gives it, and a
    // well-formed character is never cut; a count of zero gives an empty view.
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        pos += decode_utf8_at(text, pos).length;
    }
    return text.substr(0, pos);
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        // Unlike count_code_points, each ill-formed piece counts as one character instead of
        // making the whole call fail.
        pos += decode_utf8_at(text, pos).length;
    }
    return count;
}

std::string fold_case_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_utf8_at(text, pos);
        if (!decoded.valid) {
            out.append(text.substr(pos, decoded.length));
        } else if (decoded.code_point == kDottedCapitalI || decoded.code_point == kDotlessSmallI) {
            // Both U+0130 and U+0131 fold to plain "i", so either matches "i" after folding.
            out.push_back('i');
        } else {
            // A full folding is at most three characters long.
            std::array<utf8proc_int32_t, 4> folded{};
            int boundclass = 0;
            const auto count = utf8proc_decompose_char(
                static_cast<utf8proc_int32_t>(decoded.code_point), folded.data(),
                static_cast<utf8proc_ssize_t>(folded.size()), UTF8PROC_CASEFOLD, &boundclass);
            // A count below one is a utf8proc error, and one above the buffer size means not
            // everything was written; either way the character is kept unchanged.
            if (count < 1 || count > static_cast<utf8proc_ssize_t>(folded.size())) {
                append_utf8(out, decoded.code_point);
            } else {
                for (utf8proc_ssize_t k = 0; k < count; ++k) {
                    append_utf8(out, static_cast<char32_t>(folded[static_cast<std::size_t>(k)]));
                }
            }
        }
        pos += decoded.length;
    }
    return out;
}

std::string replace_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const DecodedChar c = decode_utf8_at(text, pos);
        // Each control character becomes one space whatever its byte length, and ill-formed bytes
        // are copied unchanged, so "a\tb" becomes "a b".
        if (c.valid && is_control_character(c.code_point)) {
            out += ' ';
        } else {
            out.append(text.substr(pos, c.length));
        }
        pos += c.length;
    }
    return out;
}

} // namespace wrenfold
