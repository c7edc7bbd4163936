/*
 * Decodes captured bytes into UTF-8 with replacements, and walks valid UTF-8 by scalar value to
 * trim white space and to cut or count characters. decode_utf8_lossy checks every byte, including
 * the narrowed range of each lead's first continuation byte. The other helpers assume valid input
 * and rely on next_code_point and previous_start, which check nothing and only stop at the text's
 * end.
 */
#include "cli/cli_text.h"

#include <cstdint>

namespace wrenfold {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one scalar value of valid UTF-8 at `pos`; advances `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = static_cast<unsigned char>(text[pos]);
    // The length comes from the lead byte alone; for example, C3 A9 gives length 2 and value (0x03
    // << 6) | 0x29 = 0xE9.
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t value = length == 1   ? byte
                     : length == 2 ? byte & 0x1F
                     : length == 3 ? byte & 0x0F
                                   : byte & 0x07;
    // Stops at the text's end, so a truncated last sequence yields a partial value while pos still
    // moves by the full length, possibly past size.
    for (std::size_t i = 1; i < length && pos + i < text.size(); ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    pos += length;
    return value;
}

// Decodes backwards the scalar value that ends at `end`; returns its first byte's offset.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Steps back over continuation bytes (top bits 10) to the lead byte; requires end > 0.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

} // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    const std::size_t size = bytes.size();
    while (pos < size) {
        auto lead = static_cast<unsigned char>(bytes[pos]);
        if (lead < 0x80) {
            // Copy a run of ASCII at once: captured CLI output is mostly ASCII.
            std::size_t end = pos + 1;
            while (end < size && static_cast<unsigned char>(bytes[end]) < 0x80) {
                ++end;
            }
            out.append(bytes.substr(pos, end - pos));
            pos = end;
            continue;
        }
        std::size_t need = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Leads C0, C1 and F5 to FF, and stray continuation bytes, fall to the else branch and
        // become one replacement each.
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            // Only the first continuation byte has a narrowed range: E0 and F0 raise its low bound
            // to rule out overlong forms, while ED and F4 lower its high bound.
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F; // no surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            out.append(kReplacement);
            ++pos;
            continue;
        }
        std::size_t taken = 1;
        bool valid = true;
        // On failure, taken counts the lead plus the continuations accepted so far, so pos skips
        // exactly that prefix and the offending byte is read again as a possible lead. For
        // example, with ED A0 80, A0 exceeds 9F at taken 1, giving one replacement, and then A0
        // and 80 each give one more.
        for (; taken <= need; ++taken) {
            // A sequence cut short by the end of input, such as E2 82, runs out here with taken 2
            // and becomes one replacement.
            if (pos + taken >= size) {
                valid = false;
                break;
            }
            auto next = static_cast<unsigned char>(bytes[pos + taken]);
            unsigned char lo = taken == 1 ? low : 0x80;
            unsigned char hi = taken == 1 ? high : 0xBF;
            if (next < lo || next > hi) {
                valid = false;
                break;
            }
        }
        if (valid) {
            out.append(bytes.substr(pos, need + 1));
            pos += need + 1;
        } else {
            // The maximal subpart read so far becomes one replacement character.
            out.append(kReplacement);
            pos += taken;
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    // Each step decodes one scalar value and moves begin past it only when it is white space.
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_white_space(next_code_point(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    // The end > begin bound keeps the backward scan from reaching the trimmed front, so an
    // all-blank text yields an empty view.
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        std::size_t probe = start;
        if (!is_unicode_white_space(next_code_point(text, probe))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        next_code_point(text, pos);
    }
    // The minimum keeps the cut inside the text when a truncated last sequence moved pos beyond
    // its size.
    return text.substr(0, std::min(pos, text.size()));
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    // Counts every byte not of the form 10xxxxxx; for valid UTF-8 this equals the number of scalar
    // values, so "a", é and an emoji count 3.
    for (char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

} // namespace wrenfold
