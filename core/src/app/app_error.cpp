/*
 * Builds and renders the application's error values. Every message passes through push_non_blank,
 * which drops a text when is_blank_text finds only Unicode White_Space in it. is_blank_text reads
 * the text one UTF-8 sequence at a time through decode_next. make_app_error and its two wrappers
 * create errors with at most one message. app_error_text later joins the kept messages without
 * exact repeats, falling back to error_kind_name when none is left.
 */
#include "app/app_error.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace wrenfold {
namespace {

// The Unicode White_Space property, in full.
constexpr std::array<char32_t, 25> kWhiteSpaceCodePoints{
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// Decodes one UTF-8 sequence; an invalid one yields a value outside Unicode, which is not
// white space, so malformed text is never blank.
char32_t decode_next(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: 0xC3 has top bits 110 (0x6), so 2. A
    // continuation byte such as 0x80, or 0xFF, matches no pattern and gets 0.
    std::size_t length = b0 < 0x80           ? 1
                         : (b0 >> 5) == 0x6  ? 2
                         : (b0 >> 4) == 0xE  ? 3
                         : (b0 >> 3) == 0x1E ? 4
                                             : 0;
    // A bad lead byte, or a sequence cut off by the end of the text, advances one byte only, so
    // the caller's loop always makes progress.
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0x110000;
    }
    // Masks off the length marker: for a 2-byte lead, 0x7F >> 2 = 0x1F keeps the low five bits.
    char32_t cp = length == 1 ? b0 : b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0x110000;
        }
        // Each continuation byte adds six bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    i += length;
    return cp;
}

} // namespace

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Cancelled:
        return "Cancelled";
    case ErrorKind::Prerequisite:
        return "Prerequisite";
    case ErrorKind::Validation:
        return "Validation";
    case ErrorKind::Operation:
        return "Operation";
    }
    // Reached only by a value outside the four enumerators, which then reads as Operation.
    return "Operation";
}

bool is_blank_text(std::string_view text) {
    // i advances inside decode_next, so there is no increment here. An empty text skips the loop
    // and counts as blank.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decode_next(text, i);
        if (std::find(kWhiteSpaceCodePoints.begin(), kWhiteSpaceCodePoints.end(), cp) ==
            kWhiteSpaceCodePoints.end()) {
            return false;
        }
    }
    return true;
}

void push_non_blank(std::vector<std::string>& messages, std::string text) {
    if (!is_blank_text(text)) {
        messages.push_back(std::move(text));
    }
}

AppError make_app_error(ErrorKind kind, std::string message) {
    AppError error;
    error.kind = kind;
    push_non_blank(error.messages, std::move(message));
    return error;
}

AppError cancelled_error() {
    return make_app_error(ErrorKind::Cancelled, std::string(kCancelledText));
}

AppError app_error_from_workspace_error(std::string workspace_error_text) {
    return make_app_error(ErrorKind::Operation, std::move(workspace_error_text));
}

std::string app_error_text(const AppError& error) {
    std::string out;
    std::unordered_set<std::string_view> seen;
    for (const std::string& message : error.messages) {
        // The set holds views into error.messages, which live through the loop. A failed insert
        // marks a repeat, so only the first occurrence is written. Comparison is exact, so "a" and
        // "A" both stay.
        if (!seen.insert(message).second) {
            continue;
        }
        // After the insert, a size above one means this is not the first unique message, so a line
        // feed separates it from the previous one.
        if (seen.size() > 1) {
            out += '\n';
        }
        out += message;
    }
    if (seen.empty()) {
        return std::string(error_kind_name(error.kind));
    }
    return out;
}

} // namespace wrenfold
